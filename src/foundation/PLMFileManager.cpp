#include "foundation/PLMFileManager.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMUserDefaults.h"

namespace {

enum class Backup { Untouched, Excluded, BackedUp };

std::string groupDocuments() {
  return PLMProcessInfo::groupContainerDirectory() + "/Documents";
}

// Creates the directory when missing and sets its backup flag; the creation error is
// ignored (the path is answered anyway), as most callers expect.
std::string directory(const std::string& path, Backup backup = Backup::Excluded) {
  if (!PLMFiles::exists(path)) PLMFiles::createDirectories(path, 0700);
  if (backup != Backup::Untouched) PLMFiles::setExcludedFromBackup(path, backup == Backup::Excluded);
  return path;
}

// As directory(), but a failed creation is logged and answers nothing.
std::optional<std::string> strictDirectory(const std::string& path, bool intermediates, Backup backup) {
  if (!PLMFiles::exists(path)) {
    PLMError error;
    bool ok;
    if (intermediates) {
      ok = PLMFiles::createDirectories(path, 0700, &error);
    } else {
      ok = PLMFiles::isDirectory(PLMFiles::deletingLastPathComponent(path)) &&
           PLMFiles::createDirectories(path, 0700, &error);
      if (!ok && error.message.empty()) error.message = "No such parent directory: " + path;
    }
    if (!ok) {
      std::fprintf(stderr, "%s: <error> [PLMFileManager] %s\n", program_invocation_short_name, error.message.c_str());
      return std::nullopt;
    }
  }
  if (backup != Backup::Untouched) PLMFiles::setExcludedFromBackup(path, backup == Backup::Excluded);
  return path;
}

std::string sharedFolder(const char* name) {
  if (PLMSystemInfo::isiCloudFolderEnabled()) {
    if (auto root = PLMSystemInfo::defaultUbiquityContainerURL()) {
      return directory(*root + "/Documents/" + name, Backup::Untouched);
    }
  }
  return directory(PLMProcessInfo::documentsDirectory() + "/" + name, Backup::Untouched);
}

constexpr const char* kFilterLAN =
    "ip-cidr, 10.0.0.0/8, direct\n"
    "ip-cidr, 127.0.0.0/8, direct\n"
    "ip-cidr, 172.16.0.0/12, direct\n"
    "ip-cidr, 192.168.0.0/16, direct\n"
    "ip-cidr, 224.0.0.0/24, direct\n";
constexpr const char* kFilterRegion = "geoip, cn, direct\n";

constexpr int64_t kPurgeLimit = 10000;

}  // namespace

std::string plm_stringToHashTag(const std::string& text) {
  auto hash = text.find('#');
  return hash == std::string::npos ? text : text.substr(0, hash);
}

std::optional<std::string> PLMFileManager::configurationFileURLForName(const std::string& name) {
  if (!PLMFiles::isSafeFileName(name)) return std::nullopt;
  auto dir = strictDirectory(groupDocuments() + "/configuration", true, Backup::Untouched);
  if (!dir) return std::nullopt;
  return *dir + "/" + name;
}

std::string PLMFileManager::logDirectoryURL() {
  return directory(groupDocuments() + "/logs");
}
std::string PLMFileManager::dnsCacheDatabaseURL() {
  return directory(groupDocuments() + "/dns_cache");
}
std::string PLMFileManager::requestLogCacheDatabaseURL() {
  return directory(groupDocuments() + "/request_log_cache");
}
std::string PLMFileManager::HTTPRecordDirectoryURL() {
  return directory(groupDocuments() + "/http_record");
}
std::string PLMFileManager::serverPoolDatabaseURL() {
  return directory(groupDocuments() + "/server_pool");
}
std::string PLMFileManager::filterPoolDatabaseURL() {
  return directory(groupDocuments() + "/filter_pool");
}
std::string PLMFileManager::MMDBDirectoryURL() {
  return directory(groupDocuments() + "/GeoLite2");
}
std::string PLMFileManager::ASNMMDBDirectoryURL() {
  return directory(groupDocuments() + "/ASNGeoLite2");
}
std::string PLMFileManager::remoteServerCacheDirectoryURL() {
  return directory(groupDocuments() + "/remote_server_cache");
}
std::string PLMFileManager::remoteFilterCacheDirectoryURL() {
  return directory(groupDocuments() + "/remote_filter_cache");
}
std::string PLMFileManager::remoteRewriteCacheDirectoryURL() {
  return directory(groupDocuments() + "/remote_rewrite_cache");
}
std::string PLMFileManager::scriptCacheDirectoryURL() {
  return directory(groupDocuments() + "/script_cache");
}
std::string PLMFileManager::dataCacheDirectoryURL() {
  return directory(groupDocuments() + "/data_cache");
}

std::string PLMFileManager::persistentDatabaseURL() {
  return directory(groupDocuments() + "/persistent_database", Backup::Untouched) + "/persistent.db";
}

std::string PLMFileManager::persistentStorageURL() {
  return directory(groupDocuments() + "/persistent_storage", Backup::Untouched);
}

std::optional<std::string> PLMFileManager::persistentStorageFileURLForMD5Key(const std::string& hash) {
  if (!isPersistentStorageName(hash)) return std::nullopt;
  return persistentStorageURL() + "/" + hash;
}

std::string PLMFileManager::sealedPersistentStorageFileURL() {
  return groupDocuments() + "/sealed_persistent_storage";
}

std::string PLMFileManager::accountResponseCacheDirectoryURL() {
  return directory(groupDocuments() + "/account_response_cache", Backup::Untouched);
}

std::optional<std::string> PLMFileManager::syncDirectoryURL() {
  return strictDirectory(groupDocuments() + "/sync", true, Backup::Untouched);
}

std::optional<std::string> PLMFileManager::syncSubDirectoryProfileDirectoryURL() {
  return strictDirectory(groupDocuments() + "/sync/profile", true, Backup::Untouched);
}

std::string PLMFileManager::groupTempDirectoryURL() {
  return directory(PLMProcessInfo::groupContainerDirectory() + "/Temp/data_cache");
}

std::string PLMFileManager::sharedScriptsDirectoryURL() {
  return sharedFolder("Scripts");
}
std::string PLMFileManager::sharedConfigurationProfilesDirectoryURL() {
  return sharedFolder("Profiles");
}
std::string PLMFileManager::sharedImagesDirectoryURL() {
  return sharedFolder("Images");
}
std::string PLMFileManager::sharedDataDirectoryURL() {
  return sharedFolder("Data");
}

std::optional<std::string> PLMFileManager::iCloudProfileDirectoryURL() {
  auto root = PLMSystemInfo::defaultUbiquityContainerURL();
  if (!root) return std::nullopt;
  return directory(*root + "/Documents/Profiles", Backup::Untouched);
}

std::optional<std::string> PLMFileManager::iCloudDataDirectoryURL() {
  auto root = PLMSystemInfo::defaultUbiquityContainerURL();
  if (!root) return std::nullopt;
  return directory(*root + "/Documents/Data", Backup::Untouched);
}

std::optional<std::string> PLMFileManager::iCloudStorageFileURLForPath(const std::string& relativePath) {
  if (relativePath.empty()) return std::nullopt;
  auto data = iCloudDataDirectoryURL();
  if (!data) return std::nullopt;
  return PLMFiles::safeChildPath(*data, relativePath);
}

std::optional<std::string> PLMFileManager::syncSelectedConfigurationProfileURL() {
  auto linked = PLMUserDefaults::group()->stringForKey(kPLMProfileLinkedURL);
  if (!linked) return std::nullopt;
  std::string location = plm_stringToHashTag(*linked);
  // A URL with a scheme is a remote profile.
  auto colon = location.find(':');
  if (colon != std::string::npos && colon > 0) {
    bool scheme = true;
    for (size_t i = 0; i < colon; i++) {
      char c = location[i];
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) scheme = false;
    }
    if (scheme && std::isalpha(static_cast<unsigned char>(location[0]))) return std::nullopt;
  }
  if (!PLMFiles::isSafeFileName(*linked)) return std::nullopt;
  return sharedConfigurationProfilesDirectoryURL() + "/" + *linked;
}

std::optional<std::string> PLMFileManager::assetsResourceFileURLForName(const std::string& name) {
  if (!PLMFiles::isSafeFileName(name)) return std::nullopt;
  auto dir = strictDirectory(PLMProcessInfo::libraryDirectory() + "/resource", false, Backup::Excluded);
  if (!dir) return std::nullopt;
  return *dir + "/" + name;
}

std::string PLMFileManager::tunnelAddressPoolDatabaseURL() {
  return directory(PLMProcessInfo::libraryDirectory() + "/tunnel_address_pool_v2");
}

std::string PLMFileManager::memHelperCacheDirectoryURL() {
  return directory(PLMProcessInfo::libraryDirectory() + "/.caches");
}

std::optional<std::string> PLMFileManager::replayHTTPRecordDirectoryURL() {
  return strictDirectory(PLMProcessInfo::libraryDirectory() + "/replay_http_record", false, Backup::BackedUp);
}

std::string PLMFileManager::tempImagesDirectoryURL() {
  return directory(PLMProcessInfo::temporaryDirectory() + "/Images", Backup::Untouched);
}

PLMDispatchQueuePtr PLMFileManager::fileManagerQueue() {
  if (PLMSystemInfo::isPacketTunnelExtensionApp()) return nullptr;
  static PLMDispatchQueuePtr& queue = *new PLMDispatchQueuePtr(
      PLMDispatchQueue::serial("com.ambrelio.pellumo.file-manager-queue", PLMQos::UserInitiated));
  return queue;
}

void PLMFileManager::asyncInitSharedResourceDrive() {
  auto queue = fileManagerQueue();
  if (!queue) return;
  queue->async([] {
    auto root = PLMSystemInfo::defaultUbiquityContainerURL();
    for (const char* folder : {"Scripts", "Profiles", "Images"}) {
      if (root) PLMFiles::createDirectories(*root + "/Documents/" + folder, 0700);
      PLMFiles::createDirectories(PLMProcessInfo::documentsDirectory() + "/" + folder, 0700);
    }
  });
}

void PLMFileManager::removeContentsOfTemporaryDirectoryBeforeDate(std::optional<PLMDate> date,
                                                                  std::function<void(bool, int64_t)> handler) {
  PLMDate cutoff = date.value_or(PLMDate::now());
  std::string own = PLMProcessInfo::temporaryDirectory();
  std::string shared = groupTempDirectoryURL();
  PLMDispatchQueue::global()->async([cutoff, own, shared, handler = std::move(handler)] {
    int64_t removed = 0;
    bool finished = true;
    for (const auto& dir : {own, shared}) {
      auto names = PLMFiles::listDirectory(dir);
      if (!names) continue;
      for (auto& name : *names) {
        std::string path = dir + "/" + name;
        bool hidden = !name.empty() && name[0] == '.';
        if (!hidden && !PLMFiles::isDirectory(path)) {
          auto accessed = PLMFiles::accessDate(path);
          if (accessed && *accessed < cutoff) {
            PLMFiles::removeItem(path);  // counted whether or not it worked
            removed++;
          }
        }
        if (removed >= kPurgeLimit) {
          finished = false;
          break;
        }
      }
      if (!finished) break;
    }
    if (handler) handler(finished, removed);
  });
}

void PLMFileManager::removeOldAssetsResourceDirectory() {
  std::string p = PLMProcessInfo::documentsDirectory() + "/resource";
  if (PLMFiles::exists(p)) PLMFiles::removeItem(p);
}

void PLMFileManager::removeCurrentAssetsResourceDirectory() {
  std::string p = PLMProcessInfo::libraryDirectory() + "/resource";
  if (PLMFiles::exists(p)) PLMFiles::removeItem(p);
}

int64_t PLMFileManager::purgeTempImages() {
  std::string dir = tempImagesDirectoryURL();
  int64_t removed = 0;
  if (auto names = PLMFiles::listDirectory(dir)) {
    for (auto& n : *names) removed += PLMFiles::removeItem(dir + "/" + n) ? 1 : 0;
  }
  return removed;
}

void PLMFileManager::sealPersistentStorage() {
  PLMFiles::removeItem(sealedPersistentStorageFileURL());
}

void PLMFileManager::createSampleSnippet() {
  std::string dir = sharedConfigurationProfilesDirectoryURL();
  if (dir.empty()) return;
  const std::pair<const char*, const char*> snippets[] = {{"FILTER_LAN", kFilterLAN}, {"FILTER_REGION", kFilterRegion}};
  for (auto& [name, text] : snippets) {
    std::string path = dir + "/" + name;
    if (PLMFiles::exists(path)) continue;
    if (PLMFiles::writeFile(path, text, std::strlen(text))) PLMFiles::setHidden(path, true);
  }
}

std::optional<PLMDate> PLMFileManager::getCreationDateOfFile(const std::string& path) {
  return PLMFiles::creationDate(path);
}

std::optional<PLMDate> PLMFileManager::getModifiedDateOfFile(const std::string& path) {
  return PLMFiles::modificationDate(path);
}

void PLMFileManager::updateModifiedDate(PLMDate date, const std::string& path) {
  PLMFiles::setModificationDate(path, date);
}

std::optional<std::string> PLMFileManager::MD5FromString(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return PLMSystemInfo::md5HexLowercaseForString(text);
}
