// Captured HTTP sessions: one directory of five files per request under the run's
// session folder, written by the tunnel and read back by the application.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "foundation/PLMFileManager.h"
#include "foundation/PLMRequestLogManager.h"
#include "foundation/PLMRequestLogManagerImpl.h"
#include "foundation/PLMStoreSupport.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMURL.h"

namespace {

using Text = PLMRequestLogManager::Text;

constexpr const char* kSessionFiles[] = {"basic", "request_headers", "request_body", "response_headers",
                                         "response_body"};
constexpr double kImportedAge = 315360000;  // ten years: imports never look newer than a run

std::vector<std::string> visibleNames(const std::string& directory) {
  std::vector<std::string> out;
  if (auto names = PLMFiles::listDirectory(directory)) {
    for (auto& n : *names) {
      if (!n.empty() && n[0] != '.') out.push_back(n);
    }
  }
  return out;
}

// The folder's directories and regular files under `to`, nothing else: a received folder
// may hold links to files outside it (a key), and what is copied here leaves again with
// a later export. Files are opened without following a link put in place meanwhile, and
// copied in blocks, at most kImportLimit bytes in all: a sparse file may claim a
// terabyte.
bool copyRegularFiles(const std::string& from, const std::string& to, PLMError* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  uint64_t budget = PLMRequestLogManager::kImportLimit;
  for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    const std::string target = (fs::path(to) / it->path().lexically_relative(from)).string();
    if (fs::is_directory(status)) {
      if (::mkdir(target.c_str(), 0700) != 0) {
        plm_setError(error, kPLMPOSIXErrorDomain, errno, "Cannot make " + target);
        return false;
      }
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    PLMError failure;
    if (PLMFiles::copyReceivedFile(it->path().string(), target, 0600, budget, &failure)) continue;
    // A file that became a link or something else meanwhile is left out, as it would
    // have been.
    if (failure.code == ELOOP || failure.code == ENOTSUP) continue;
    if (failure.code == EFBIG)
      failure.message = "The folder holds more than " + std::to_string(PLMRequestLogManager::kImportLimit >> 30) +
                        " GiB of files, more than an import takes.";
    if (error) *error = failure;
    return false;
  }
  if (ec) plm_setError(error, kPLMPOSIXErrorDomain, ec.value(), "Cannot read " + from + ": " + ec.message());
  return !ec;
}

// A name read as a decimal number the way the capture list reads it: leading digits.
std::optional<uint64_t> leadingNumber(const std::string& name) {
  const char* s = name.c_str();
  while (*s == ' ' || *s == '\t') s++;
  if (*s == '+') s++;
  if (*s < '0' || *s > '9') return std::nullopt;
  return std::strtoull(s, nullptr, 10);
}

int64_t fileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

Text readUTF8(const std::string& path) {
  auto text = PLMFiles::readText(path);
  if (text && !plm_isValidUTF8(*text)) return std::nullopt;
  return text;
}

// The session's request time as the list shows it.
Text requestDateText(const std::string& session, const PLMDateFormatter* formatter) {
  auto created = PLMFiles::creationDate(session);
  if (!created || !formatter) return std::nullopt;
  return formatter->stringFromDate(*created);
}

}  // namespace

PLMRequestLogManager::Text PLMRequestLogManager::addHTTPRecord(uint64_t index, const std::string& absoluteURL,
                                                               PLMDate requestTime) {
  (void)requestTime;
  Text answer;
  impl_->queue->sync([&] {
    if (!impl_->subHTTPRecordDirectory) return;
    std::string directory = *impl_->subHTTPRecordDirectory + "/" + std::to_string(index);
    // A number already taken keeps its record: nothing stored is ever emptied.
    if (PLMFiles::exists(directory)) {
      PLMLogError("[PLMRequestLogManager] HTTP record {} exists already; the new exchange is not captured.", index);
      return;
    }
    if (!PLMFiles::createDirectories(directory, 0700)) return;
    answer = directory;
    for (const char* name : kSessionFiles) {
      if (!PLMFiles::writeFile(directory + "/" + name, "", 0)) return;
    }
    plm_appendToFile(directory + "/basic", absoluteURL.data(), absoluteURL.size(), false);
  });
  return answer;
}

namespace {
bool appendToSession(PLMRequestLogManager::Impl& d, uint64_t index, const char* file, const PLMData& data) {
  bool written = false;
  d.queue->sync([&] {
    if (!d.subHTTPRecordDirectory) return;
    std::string path = *d.subHTTPRecordDirectory + "/" + std::to_string(index) + "/" + file;
    written = plm_appendToFile(path, data.data(), data.size(), false);
  });
  return written;
}
}  // namespace

bool PLMRequestLogManager::updateHTTPRecordRequestHeaders(uint64_t index, const PLMData& data) {
  return appendToSession(*impl_, index, "request_headers", data);
}

bool PLMRequestLogManager::updateHTTPRecordRequestBody(uint64_t index, const PLMData& data) {
  return appendToSession(*impl_, index, "request_body", data);
}

bool PLMRequestLogManager::updateHTTPRecordResponseHeaders(uint64_t index, const PLMData& data) {
  return appendToSession(*impl_, index, "response_headers", data);
}

bool PLMRequestLogManager::updateHTTPRecordResponseBody(uint64_t index, const std::optional<PLMData>& data) {
  if (!data) return false;
  return appendToSession(*impl_, index, "response_body", *data);
}

PLMHTTPRecord PLMRequestLogManager::getHTTPRecordOfSessionDirectory(const Text& directory) const {
  PLMHTTPRecord r;
  if (!directory) return r;
  const std::string& dir = *directory;
  r.requestDateString = requestDateText(dir, milliSecondDateFormatter());
  r.absoluteURL = readUTF8(dir + "/basic");
  r.requestHeaders = PLMFiles::readFile(dir + "/request_headers");
  r.responseHeaders = PLMFiles::readFile(dir + "/response_headers");
  r.requestBodyFileURL = dir + "/request_body";
  r.responseBodyFileURL = dir + "/response_body";
  return r;
}

PLMHTTPRecord PLMRequestLogManager::getFullHTTPRecordOfSessionDirectory(const Text& directory) const {
  PLMHTTPRecord r = getHTTPRecordOfSessionDirectory(directory);
  if (!directory) return r;
  r.requestDateString.reset();
  if (auto created = PLMFiles::creationDate(*directory)) {
    r.requestDate = *created;
    if (secondDateFormatter()) r.requestDateString = secondDateFormatter()->stringFromDate(*created);
  }
  r.requestBodySize = fileSize(*r.requestBodyFileURL);
  r.upSize = static_cast<int64_t>(r.requestHeaders ? r.requestHeaders->size() : 0) + r.requestBodySize;
  r.responseBodySize = fileSize(*r.responseBodyFileURL);
  r.downSize = static_cast<int64_t>(r.responseHeaders ? r.responseHeaders->size() : 0) + r.responseBodySize;
  return r;
}

PLMHTTPRecord PLMRequestLogManager::getSimpleHTTPRecordOfSessionDirectory(const Text& directory) const {
  PLMHTTPRecord full = getHTTPRecordOfSessionDirectory(directory);
  PLMHTTPRecord r;
  r.requestDateString = full.requestDateString;
  r.absoluteURL = full.absoluteURL;
  r.requestHeaders = full.requestHeaders;
  r.responseHeaders = full.responseHeaders;
  return r;
}

namespace {
Text sessionOfIndex(const Text& runDirectory, uint64_t index) {
  if (!runDirectory) return std::nullopt;
  for (auto& name : visibleNames(*runDirectory)) {
    if (leadingNumber(name) == index) return *runDirectory + "/" + name;
  }
  return std::nullopt;
}
}  // namespace

PLMHTTPRecord PLMRequestLogManager::getHTTPRecordOfIndex(uint64_t index) const {
  auto session = sessionOfIndex(subHTTPRecordDirectory(), index);
  if (!session) return PLMHTTPRecord();
  PLMHTTPRecord r = getHTTPRecordOfSessionDirectory(session);
  r.index = static_cast<int64_t>(index);
  return r;
}

PLMHTTPRecord PLMRequestLogManager::getSimpleHTTPRecordOfIndex(uint64_t index) const {
  auto session = sessionOfIndex(subHTTPRecordDirectory(), index);
  if (!session) return PLMHTTPRecord();
  // Only the time and the URL: the header files are not read.
  PLMHTTPRecord r;
  r.requestDateString = requestDateText(*session, milliSecondDateFormatter());
  r.absoluteURL = readUTF8(*session + "/basic");
  r.index = static_cast<int64_t>(index);
  return r;
}

int64_t PLMRequestLogManager::numberOfRowsInHTTPRecords() const {
  auto run = subHTTPRecordDirectory();
  return run ? static_cast<int64_t>(visibleNames(*run).size()) : 0;
}

bool PLMRequestLogManager::validateDumpedHTTPRecordOfURL(const Text& folder) const {
  if (!folder) return false;
  auto names = visibleNames(*folder);
  if (names.empty()) return false;
  for (auto& name : names) {
    std::string entry = *folder + "/" + name;
    if (!PLMFiles::exists(entry + "/basic") || !PLMFiles::exists(entry + "/request_headers")) return false;
  }
  return true;
}

bool PLMRequestLogManager::importHTTPRecordFromURL(const std::string& folder, PLMError* error) {
  PLMDate now = PLMDate::now();
  auto t = plm_localDate(now);
  char name[96];
  std::snprintf(name, sizeof name, "%s-%04ld-%02ld-%02ld-%02ld%02ld%02ld", PLMFileManagerImportedHTTPRecordPrefix,
                t.year, t.month, t.day, t.hour, t.minute, t.second);
  std::string target = PLMFileManager::HTTPRecordDirectoryURL() + "/" + name;
  // Claim the name first: a second import in the same second fails instead of merging.
  if (::mkdir(target.c_str(), 0700) != 0) {
    plm_setError(error, kPLMPOSIXErrorDomain, errno, "Cannot make " + target);
    return false;
  }
  if (!copyRegularFiles(folder, target, error) ||
      !PLMFiles::setCreationDate(target, PLMDate{now.secondsSinceReferenceDate - kImportedAge})) {
    PLMLogError("[PLMRequestLogManager] The sessions of {} were not imported: {}", folder,
                error ? error->message : std::string("a copy failed"));
    PLMFiles::removeItem(target);
    return false;
  }
  return true;
}
