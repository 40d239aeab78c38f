#pragma once
// Favourites: saved copies of captured HTTP exchanges, one archive file each in the
// application's own favourites folder, named by the favourite's name. The capture
// screens and the opened files save, list, delete and import them through this store
// (hub->favorites()), which writes them through the configuration's caches.
//
// A typed or received name becomes a file name under the typed-name rule
// (hub/PLMTypedName.h).
//
// Contract: any one thread at a time (the screens call from the main queue, and run the
// imports on a worker queue); every call reads or writes the folder at once. A save, a
// removal or an import that changed the folder emits `changed`, on the thread that
// made the change.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PLMError.h"
#include "platform/PLMSignal.h"
#include "platform/PLMValue.h"

class PLMConfigurationManager;

struct PLMReplayHTTPRecord {
  std::string tag;                           // the name (file name); not archived
  std::optional<std::string> requestMethod;  // read from the head when loaded; not archived
  std::optional<std::string> absoluteURLString;
  std::optional<PLMData> requestHeader, requestBody, responseHeader, responseBody;

  PLMData archive() const;
  static std::optional<PLMReplayHTTPRecord> unarchive(const PLMData& data);
  // Writes the five files of an exchange folder into `directory`/<tag or "0">.
  bool dumpToDirectoryOfURL(const std::string& directory) const;
};

class PLMFavoriteRecords {
 public:
  // `configuration`: whose caches write the files.
  explicit PLMFavoriteRecords(PLMConfigurationManager& configuration);

  // Whether the name is one the rule takes as it stands (received names are not trimmed).
  static bool isAcceptableName(std::string_view name);
  // Saves under the typed name, trimmed; an older favourite of that name is replaced.
  // False for an empty or refused name or a failed write.
  bool save(const PLMReplayHTTPRecord& record, const std::string& typedName);
  // Every favourite, newest first; files that do not read back are left out.
  std::vector<PLMReplayHTTPRecord> load() const;
  bool remove(const std::string& name);
  bool removeAll();
  // The exchange folders inside `folder` (a dump) added as favourites named by their
  // folders; a name in use gets "-00001", "-00002" ... Existing favourites stay. The
  // received folder is read without following a link (a folder or file that is one is
  // left out, as the session import leaves it out) and no file past kImportedFileLimit is
  // taken. False with the reason when the favourites folder cannot be had or a file is
  // too large (what was added before stays).
  static constexpr uint64_t kImportedFileLimit = 256u << 20;
  bool importFromFolder(const std::string& folder, PLMError* error = nullptr);
  // The same for the files of an uploaded archive of such folders, given by their paths
  // inside it ("<dump>/<name>/request_headers"): the folder holding a file names the
  // favourite. Answers how many favourites were added, or nullopt when the favourites
  // folder cannot be had.
  struct ArchivedFile {
    std::string path;
    PLMData bytes;
  };
  std::optional<size_t> importFromArchive(const std::vector<ArchivedFile>& files);
  // Writes every record into `directory`/<tag, else its index> (several favourites
  // shared at once). False, writing nothing, for no records.
  bool dumpRecords(const std::vector<PLMReplayHTTPRecord>& records, const std::string& directory) const;

  // The favourites folder changed through this store.
  PLMSignal<> changed;

 private:
  class FreeNames;
  // Adds a record under a free name for its tag; a refused tag adds nothing.
  bool importRecord(const PLMReplayHTTPRecord& record, FreeNames& names);
  bool announced(bool changedSomething);

  PLMConfigurationManager& configuration_;
};
