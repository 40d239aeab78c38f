#include "hub/PLMFavoriteRecords.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <unordered_map>

#include "config/PLMConfigurationCaches.h"
#include "config/PLMConfigurationManager.h"
#include "foundation/PLMFileManager.h"
#include "hub/PLMTypedName.h"
#include "platform/PLMArchiver.h"
#include "platform/PLMFiles.h"
#include "platform/PLMURL.h"

namespace {

constexpr const char* kFields[] = {"absoluteURLString", "requestHeader", "requestBody", "responseHeader",
                                   "responseBody"};

std::vector<std::string> visibleEntries(const std::string& directory) {
  std::vector<std::string> out;
  if (auto names = PLMFiles::listDirectory(directory))
    for (const auto& name : *names)
      if (!name.empty() && name[0] != '.') out.push_back(name);
  return out;
}

std::optional<PLMData> nonEmpty(std::optional<PLMData> data) {
  if (!data || data->empty()) return std::nullopt;
  return data;
}

}  // namespace

PLMData PLMReplayHTTPRecord::archive() const {
  PLMDictionary fields;
  if (absoluteURLString) fields[kFields[0]] = *absoluteURLString;
  if (requestHeader) fields[kFields[1]] = *requestHeader;
  if (requestBody) fields[kFields[2]] = *requestBody;
  if (responseHeader) fields[kFields[3]] = *responseHeader;
  if (responseBody) fields[kFields[4]] = *responseBody;
  return PLMArchiver::archivedDataWithRootObject(PLMValue(fields));
}

std::optional<PLMReplayHTTPRecord> PLMReplayHTTPRecord::unarchive(const PLMData& data) {
  auto root = PLMArchiver::unarchiveObjectWithData(data);
  if (!root || !root->dictionary()) return std::nullopt;
  const auto& fields = *root->dictionary();
  PLMReplayHTTPRecord record;
  auto bytes = [&](const char* key) -> std::optional<PLMData> {
    const PLMValue& v = plm_value(fields, key);
    if (auto d = v.data()) return *d;
    return std::nullopt;
  };
  if (const auto* url = plm_value(fields, kFields[0]).string()) record.absoluteURLString = *url;
  record.requestHeader = bytes(kFields[1]);
  record.requestBody = bytes(kFields[2]);
  record.responseHeader = bytes(kFields[3]);
  record.responseBody = bytes(kFields[4]);
  return record;
}

bool PLMReplayHTTPRecord::dumpToDirectoryOfURL(const std::string& directory) const {
  const std::string folder =
      PLMFiles::joinPath(directory, !tag.empty() && PLMFavoriteRecords::isAcceptableName(tag) ? tag : std::string("0"));
  if (!PLMFiles::createDirectories(folder, 0700)) return false;
  auto write = [&](const char* name, const std::optional<PLMData>& data) {
    const PLMData empty;
    const PLMData& bytes = data ? *data : empty;
    return PLMFiles::writeFileAtomically(PLMFiles::joinPath(folder, name), bytes);
  };
  const auto url = absoluteURLString
                       ? std::optional<PLMData>(PLMData(absoluteURLString->begin(), absoluteURLString->end()))
                       : std::nullopt;
  return write("basic", url) && write("request_headers", requestHeader) && write("request_body", requestBody) &&
         write("response_headers", responseHeader) && write("response_body", responseBody);
}

PLMFavoriteRecords::PLMFavoriteRecords(PLMConfigurationManager& configuration) : configuration_(configuration) {}

bool PLMFavoriteRecords::isAcceptableName(std::string_view name) {
  const PLMTypedName checked = PLMTypedName::check(name);
  return checked && checked.name() == name;
}

bool PLMFavoriteRecords::save(const PLMReplayHTTPRecord& record, const std::string& typedName) {
  const PLMTypedName name = PLMTypedName::check(typedName);
  if (!name) return false;
  return announced(configuration_.caches().updateReplayHTTPRecord(record.archive(), name.name()));
}

bool PLMFavoriteRecords::announced(bool changedSomething) {
  if (changedSomething) changed.emit();
  return changedSomething;
}

std::vector<PLMReplayHTTPRecord> PLMFavoriteRecords::load() const {
  auto directory = PLMFileManager::replayHTTPRecordDirectoryURL();
  if (!directory) return {};
  struct Entry {
    std::string name;
    double created;
  };
  std::vector<Entry> entries;
  for (auto& name : visibleEntries(*directory)) {
    auto created = PLMFiles::creationDate(PLMFiles::joinPath(*directory, name));
    entries.push_back({name, created ? created->secondsSinceReferenceDate : 0});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.created > b.created; });
  std::vector<PLMReplayHTTPRecord> out;
  for (const auto& e : entries) {
    auto data = PLMFiles::readFile(PLMFiles::joinPath(*directory, e.name));
    auto record = data ? PLMReplayHTTPRecord::unarchive(*data) : std::nullopt;
    if (!record) continue;
    record->tag = e.name;
    if (record->requestHeader) {
      std::string head(record->requestHeader->begin(), record->requestHeader->end());
      const size_t end = head.find("\r\n");
      const std::string line = head.substr(0, end);
      if (const size_t blank = line.find(' '); blank != std::string::npos && blank > 0)
        record->requestMethod = line.substr(0, blank);
    }
    out.push_back(std::move(*record));
  }
  return out;
}

bool PLMFavoriteRecords::remove(const std::string& name) {
  // Favourites saved under an older rule are still removed by their names.
  if (!PLMFiles::isSafeFileName(name)) return false;
  return announced(configuration_.caches().removeReplayHTTPRecordWithName(name));
}

bool PLMFavoriteRecords::removeAll() {
  return announced(configuration_.caches().removeAllFavoriteHTTPRecords());
}

// Free names for imported favourites: the tag itself, else "-00001", "-00002" ... the
// first free one, counted on from the last one given for that tag, so an import of many
// exchanges of one name looks at each name once.
class PLMFavoriteRecords::FreeNames {
 public:
  explicit FreeNames(std::string directory) : directory_(std::move(directory)) {}
  std::string next(const std::string& tag) {
    auto it = next_.find(tag);
    if (it == next_.end()) {
      it = next_.emplace(tag, 1).first;
      if (!PLMFiles::exists(PLMFiles::joinPath(directory_, tag))) return tag;
    }
    for (;;) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, "-%05llu", it->second++);
      std::string name = tag + suffix;
      if (!PLMFiles::exists(PLMFiles::joinPath(directory_, name))) return name;
    }
  }

 private:
  std::string directory_;
  std::unordered_map<std::string, unsigned long long> next_;
};

bool PLMFavoriteRecords::importRecord(const PLMReplayHTTPRecord& record, FreeNames& names) {
  if (!isAcceptableName(record.tag)) return false;
  return configuration_.caches().updateReplayHTTPRecord(record.archive(), names.next(record.tag));
}

bool PLMFavoriteRecords::importFromFolder(const std::string& folder, PLMError* error) {
  auto directory = PLMFileManager::replayHTTPRecordDirectoryURL();
  if (!directory) {
    plm_setError(error, kPLMPOSIXErrorDomain, ENOENT, "The favourites folder cannot be had.");
    return false;
  }
  FreeNames names(*directory);
  bool added = false;
  for (const auto& name : visibleEntries(folder)) {
    const std::string path = PLMFiles::joinPath(folder, name);
    if (!PLMFiles::isRealDirectory(path)) continue;
    // Each file read as the session import copies it: a regular file, never through a
    // link, never past the limit.
    std::optional<PLMError> refusal;
    auto read = [&](const char* file) -> std::optional<PLMData> {
      PLMError failure;
      auto bytes = PLMFiles::readReceivedFile(PLMFiles::joinPath(path, file), kImportedFileLimit, &failure);
      if (!bytes && failure.code == EFBIG) refusal = failure;
      return bytes;
    };
    PLMReplayHTTPRecord record{.tag = name, .requestHeader = read("request_headers")};
    if (record.requestHeader) {
      if (auto url = read("basic");
          url && plm_isValidUTF8(std::string_view(reinterpret_cast<const char*>(url->data()), url->size())))
        record.absoluteURLString = std::string(url->begin(), url->end());
      record.requestBody = nonEmpty(read("request_body"));
      record.responseHeader = read("response_headers");
      record.responseBody = nonEmpty(read("response_body"));
    }
    if (refusal) {
      if (error) *error = *refusal;
      announced(added);
      return false;
    }
    if (record.requestHeader && importRecord(record, names)) added = true;
  }
  announced(added);
  return true;
}

std::optional<size_t> PLMFavoriteRecords::importFromArchive(const std::vector<ArchivedFile>& files) {
  auto directory = PLMFileManager::replayHTTPRecordDirectoryURL();
  if (!directory) return std::nullopt;
  // The exchange folders in the order their first file comes, each with its five files.
  struct Folder {
    std::string path;
    std::map<std::string, PLMData> files;
  };
  std::vector<Folder> folders;
  std::unordered_map<std::string, size_t> folderAt;
  for (const auto& file : files) {
    std::string path = file.path;
    while (path.size() > 2 && path.compare(0, 2, "./") == 0) path.erase(0, 2);
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) continue;
    const std::string folder = path.substr(0, slash), leaf = path.substr(slash + 1);
    if (leaf != "basic" && leaf != "request_headers" && leaf != "request_body" && leaf != "response_headers" &&
        leaf != "response_body")
      continue;
    auto [at, added] = folderAt.emplace(folder, folders.size());
    if (added) folders.push_back(Folder{folder, {}});
    folders[at->second].files[leaf] = file.bytes;
  }
  FreeNames names(*directory);
  size_t added = 0;
  for (const auto& folder : folders) {
    // As a folder on disk: without a request head there is no exchange.
    if (!folder.files.count("request_headers")) continue;
    auto file = [&](const char* name) -> std::optional<PLMData> {
      auto it = folder.files.find(name);
      return it == folder.files.end() ? std::nullopt : std::optional<PLMData>(it->second);
    };
    // Heads as they are, bodies only when they hold bytes (as a folder on disk reads).
    PLMReplayHTTPRecord record{.tag = PLMFiles::lastPathComponent(folder.path),
                               .requestHeader = file("request_headers"),
                               .requestBody = nonEmpty(file("request_body")),
                               .responseHeader = file("response_headers"),
                               .responseBody = nonEmpty(file("response_body"))};
    if (auto url = file("basic")) record.absoluteURLString = std::string(url->begin(), url->end());
    if (importRecord(record, names)) added++;
  }
  announced(added > 0);
  return added;
}

bool PLMFavoriteRecords::dumpRecords(const std::vector<PLMReplayHTTPRecord>& records,
                                     const std::string& directory) const {
  if (records.empty()) return false;
  bool written = true;
  for (size_t i = 0; i < records.size(); i++) {
    PLMReplayHTTPRecord record = records[i];
    if (record.tag.empty()) record.tag = std::to_string(i);
    written = record.dumpToDirectoryOfURL(directory) && written;
  }
  return written;
}
