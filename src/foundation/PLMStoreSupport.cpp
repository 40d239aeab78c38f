#include "foundation/PLMStoreSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "platform/PLMFiles.h"

std::optional<std::vector<PLMDatedEntry>> plm_entriesByCreationDate(const std::string& directory,
                                                                    std::string_view suffix) {
  auto names = PLMFiles::listDirectory(directory);
  if (!names) return std::nullopt;
  std::vector<PLMDatedEntry> out;
  for (auto& name : *names) {
    if (name.empty() || name[0] == '.') continue;
    if (!suffix.empty() && !std::string_view(name).ends_with(suffix)) continue;
    std::string path = PLMFiles::joinPath(directory, name);
    if (auto created = PLMFiles::creationDate(path)) out.push_back({std::move(path), *created});
  }
  // Equal dates keep a fixed order, so every process picks the same "newest".
  std::sort(out.begin(), out.end(), [](const PLMDatedEntry& a, const PLMDatedEntry& b) {
    if (a.created.secondsSinceReferenceDate != b.created.secondsSinceReferenceDate) {
      return a.created.secondsSinceReferenceDate < b.created.secondsSinceReferenceDate;
    }
    return a.path < b.path;
  });
  return out;
}

void plm_removeDatabaseFiles(const std::string& path) {
  PLMFiles::removeItem(path);
  if (!std::string_view(path).ends_with("db")) return;
  std::string stem = path.substr(0, path.size() - 2);
  for (const char* companion : {"db-journal", "db-shm", "db-wal"}) PLMFiles::removeItem(stem + companion);
}

PLMLocalDate plm_localDate(PLMDate date) {
  time_t t = static_cast<time_t>(date.unixSeconds());
  struct tm tm {};
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900L, tm.tm_mon + 1L, long(tm.tm_mday), long(tm.tm_hour), long(tm.tm_min), long(tm.tm_sec)};
}

bool plm_appendToFile(const std::string& path, const void* bytes, size_t size, bool create) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
  if (fd < 0) return false;
  bool ok = PLMFiles::writeAll(fd, bytes, size);
  ok = ::fdatasync(fd) == 0 && ok;
  return ::close(fd) == 0 && ok;
}

std::vector<std::string> plm_lines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0, i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\n' || c == '\r') {
      out.emplace_back(text.substr(start, i - start));
      i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      i++;
    }
  }
  if (start < text.size()) out.emplace_back(text.substr(start));
  return out;
}
