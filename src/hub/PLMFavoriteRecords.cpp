#include "hub/PLMFavoriteRecords.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "config/PLMConfigurationCaches.h"
#include "config/PLMConfigurationManager.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMRequestLogManager.h"
#include "hub/PLMTypedName.h"
#include "platform/PLMArchiver.h"
#include "platform/PLMFiles.h"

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

namespace PLMFavoriteRecords {

bool isAcceptableName(std::string_view name) {
  const PLMTypedName checked = PLMTypedName::check(name);
  return checked && checked.name() == name;
}

bool save(const PLMReplayHTTPRecord& record, const std::string& typedName) {
  const PLMTypedName name = PLMTypedName::check(typedName);
  if (!name) return false;
  return PLMConfigurationManager::sharedManager().caches().updateReplayHTTPRecord(record.archive(), name.name());
}

std::vector<PLMReplayHTTPRecord> load() {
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

bool remove(const std::string& name) {
  // Favourites saved under an older rule are still removed by their names.
  if (!PLMFiles::isSafeFileName(name)) return false;
  return PLMConfigurationManager::sharedManager().caches().removeReplayHTTPRecordWithName(name);
}

bool removeAll() {
  return PLMConfigurationManager::sharedManager().caches().removeAllFavoriteHTTPRecords();
}

namespace {

// Adds the records under their tags; a name in use gets "-00001", "-00002" ... and a
// refused name adds nothing. nullopt when the favourites folder cannot be had.
std::optional<size_t> importRecords(const std::vector<PLMReplayHTTPRecord>& records) {
  auto directory = PLMFileManager::replayHTTPRecordDirectoryURL();
  if (!directory) return std::nullopt;
  size_t added = 0;
  for (const auto& record : records) {
    if (!isAcceptableName(record.tag)) continue;
    std::string name = record.tag;
    for (unsigned long long n = 1; PLMFiles::exists(PLMFiles::joinPath(*directory, name)); n++) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, "-%05llu", n);
      name = record.tag + suffix;
    }
    if (PLMConfigurationManager::sharedManager().caches().updateReplayHTTPRecord(record.archive(), name)) added++;
  }
  return added;
}

}  // namespace

bool importFromFolder(const std::string& folder) {
  std::vector<PLMReplayHTTPRecord> records;
  for (const auto& name : visibleEntries(folder)) {
    const std::string path = PLMFiles::joinPath(folder, name);
    if (visibleEntries(path).empty() || !PLMFiles::exists(path + "/request_headers")) continue;
    auto captured = PLMRequestLogManager::sharedManager().getFullHTTPRecordOfSessionDirectory(path);
    PLMReplayHTTPRecord record{.tag = name,
                               .absoluteURLString = captured.absoluteURL,
                               .requestHeader = captured.requestHeaders,
                               .requestBody = nonEmpty(PLMFiles::readFile(path + "/request_body")),
                               .responseHeader = captured.responseHeaders,
                               .responseBody = nonEmpty(PLMFiles::readFile(path + "/response_body"))};
    records.push_back(std::move(record));
  }
  return importRecords(records).has_value();
}

std::optional<size_t> importFromArchive(const std::vector<ArchivedFile>& files) {
  // The exchange folders in the order their first file comes, each with its five files.
  struct Folder {
    std::string path;
    std::map<std::string, PLMData> files;
  };
  std::vector<Folder> folders;
  for (const auto& file : files) {
    std::string path = file.path;
    while (path.size() > 2 && path.compare(0, 2, "./") == 0) path.erase(0, 2);
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) continue;
    const std::string folder = path.substr(0, slash), leaf = path.substr(slash + 1);
    if (leaf != "basic" && leaf != "request_headers" && leaf != "request_body" && leaf != "response_headers" &&
        leaf != "response_body")
      continue;
    auto it = std::find_if(folders.begin(), folders.end(), [&](const Folder& f) { return f.path == folder; });
    if (it == folders.end()) it = folders.insert(folders.end(), Folder{folder, {}});
    it->files[leaf] = file.bytes;
  }
  std::vector<PLMReplayHTTPRecord> records;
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
    records.push_back(std::move(record));
  }
  return importRecords(records);
}

bool dumpRecords(const std::vector<PLMReplayHTTPRecord>& records, const std::string& directory) {
  if (records.empty()) return false;
  bool written = true;
  for (size_t i = 0; i < records.size(); i++) {
    PLMReplayHTTPRecord record = records[i];
    if (record.tag.empty()) record.tag = std::to_string(i);
    written = record.dumpToDirectoryOfURL(directory) && written;
  }
  return written;
}

}  // namespace PLMFavoriteRecords
