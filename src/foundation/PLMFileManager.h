#pragma once
// Where every directory and file of the system lives: the app group's container,
// this program's own Documents/Library/tmp, and the sync folder (the cloud container's
// stand-in). A location that is a directory is created when missing.
//
// Paths are plain strings. Class operations only; callable from any thread.
#include <functional>
#include <optional>
#include <string>

#include "platform/PLMDispatch.h"
#include "platform/PLMValue.h"

class PLMFileManager {
 public:
  // Group container.
  static std::optional<std::string> configurationFileURLForName(const std::string& name);
  static std::string logDirectoryURL();
  static std::string dnsCacheDatabaseURL();
  static std::string requestLogCacheDatabaseURL();
  static std::string HTTPRecordDirectoryURL();
  static std::string serverPoolDatabaseURL();
  static std::string filterPoolDatabaseURL();
  static std::string MMDBDirectoryURL();
  static std::string ASNMMDBDirectoryURL();
  static std::string remoteServerCacheDirectoryURL();
  static std::string remoteFilterCacheDirectoryURL();
  static std::string remoteRewriteCacheDirectoryURL();
  static std::string scriptCacheDirectoryURL();
  static std::string dataCacheDirectoryURL();
  static std::string persistentDatabaseURL();
  static std::string persistentStorageURL();
  static std::optional<std::string> persistentStorageFileURLForMD5Key(const std::string& hash);
  static std::string sealedPersistentStorageFileURL();
  static std::string accountResponseCacheDirectoryURL();
  static std::optional<std::string> syncDirectoryURL();
  static std::optional<std::string> syncSubDirectoryProfileDirectoryURL();
  static std::string groupTempDirectoryURL();

  // Shared user folders: in the sync folder when it is in use, else own Documents.
  static std::string sharedScriptsDirectoryURL();
  static std::string sharedConfigurationProfilesDirectoryURL();
  static std::string sharedImagesDirectoryURL();
  static std::string sharedDataDirectoryURL();
  static std::optional<std::string> iCloudProfileDirectoryURL();
  static std::optional<std::string> iCloudDataDirectoryURL();
  // A relative path under the sync folder's Data; nullopt when it would leave it.
  static std::optional<std::string> iCloudStorageFileURLForPath(const std::string& relativePath);
  static std::optional<std::string> syncSelectedConfigurationProfileURL();

  // Own containers.
  static std::optional<std::string> assetsResourceFileURLForName(const std::string& name);
  static std::string tunnelAddressPoolDatabaseURL();
  static std::string memHelperCacheDirectoryURL();
  static std::optional<std::string> replayHTTPRecordDirectoryURL();
  static std::string tempImagesDirectoryURL();

  // Chores.
  static PLMDispatchQueuePtr fileManagerQueue();  // nullptr in the tunnel
  static void asyncInitSharedResourceDrive();
  // Removes top-level files of own tmp and of the group's Temp/data_cache last
  // accessed before `date` (now when absent), at most 10,000. The handler gets
  // (finished, removed count) on the purge's queue.
  static void removeContentsOfTemporaryDirectoryBeforeDate(std::optional<PLMDate> date,
                                                           std::function<void(bool, int64_t)> handler);
  static void removeOldAssetsResourceDirectory();
  static void removeCurrentAssetsResourceDirectory();
  static int64_t purgeTempImages();
  static void sealPersistentStorage();
  static void createSampleSnippet();

  // Dates.
  static std::optional<PLMDate> getCreationDateOfFile(const std::string& path);
  static std::optional<PLMDate> getModifiedDateOfFile(const std::string& path);
  static void updateModifiedDate(PLMDate date, const std::string& path);

  // Naming: the MD5 of the UTF-8 text as 32 lower-case hex digits; nullopt for "".
  static std::optional<std::string> MD5FromString(const std::string& text);

  // Persistent script storage, file store (in persistentStorageURL): one file per key,
  // named by the key's MD5, holding the value's UTF-8 text. Names from outside are used
  // only when they are exactly 32 lower-case hexadecimal digits.
  static constexpr size_t kPersistentStorageMaximumLength = 524288;
  static bool isPersistentStorageName(const std::string& name);
  static std::optional<std::string> persistentStorageValueForKey(const std::string& key);
  // Replaces the key's file atomically (temporary file, then rename): readers and a
  // failed write never see a part of a value.
  static bool persistentStorageSetValue(const std::optional<std::string>& value, const std::string& key);
  static bool persistentStorageRemoveValueForKey(const std::string& key);
  static bool persistentStorageRemoveAllValues();
  // The key's name kept beside a storage file (extended attribute).
  static bool setPersistentFileProperty(const std::string& name, const std::optional<std::string>& fileURL);
  static std::optional<std::string> persistentFilePropertyForFileURL(const std::string& fileURL);
  // A storage file as "<name>\n<text>", and such a text back into the store.
  static std::optional<PLMData> persistentStorageArchiveDataForResource(const std::string& fileURL);
  static bool persistentStorageUnarchiveData(const PLMData& data);
};

// The text before the first "#", or the whole text when it has none.
std::string plm_stringToHashTag(const std::string& text);
