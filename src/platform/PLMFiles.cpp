#include "platform/PLMFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace PLMFiles {

namespace {
void posixError(PLMError* error, int err, const std::string& what) {
  plm_setError(error, kPLMPOSIXErrorDomain, err, what + ": " + std::strerror(err));
}

PLMDate fromTimespec(int64_t sec, uint32_t nsec) {
  return PLMDate::fromUnix(double(sec) + nsec / 1e9);
}

struct timespec toTimespec(PLMDate date) {
  double unix = date.unixSeconds();
  double whole = std::floor(unix);
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(whole);
  ts.tv_nsec = static_cast<long>((unix - whole) * 1e9);
  return ts;
}

bool statxPath(const std::string& path, struct statx& st, unsigned mask) {
  return statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, mask, &st) == 0;
}

constexpr const char* kCreationDateAttribute = "pellumo.creation-date";
}  // namespace

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool createDirectories(const std::string& path, mode_t mode, PLMError* error) {
  if (path.empty()) return false;
  if (isDirectory(path)) return true;
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty() || isDirectory(partial)) continue;
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
      posixError(error, errno, "Cannot create directory " + partial);
      return false;
    }
  }
  if (!isDirectory(path)) {
    posixError(error, ENOTDIR, "Cannot create directory " + path);
    return false;
  }
  return true;
}

bool removeItem(const std::string& path, PLMError* error) {
  std::error_code ec;
  auto n = std::filesystem::remove_all(path, ec);
  if (ec) {
    posixError(error, ec.value(), "Cannot remove " + path);
    return false;
  }
  if (n == 0) {
    posixError(error, ENOENT, "Cannot remove " + path);
    return false;
  }
  return true;
}

std::optional<PLMData> readFile(const std::string& path, PLMError* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    posixError(error, errno, "Cannot open " + path);
    return std::nullopt;
  }
  PLMData out;
  struct stat st;
  // What the file claims is reserved only up to a bound: a sparse file claims terabytes.
  constexpr off_t kMostReserved = 64 << 20;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<size_t>(std::min(st.st_size, kMostReserved)));
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    posixError(error, EISDIR, "Cannot read " + path);
    return std::nullopt;
  }
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      posixError(error, err, "Cannot read " + path);
      return std::nullopt;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

std::optional<std::string> readText(const std::string& path, PLMError* error) {
  auto d = readFile(path, error);
  if (!d) return std::nullopt;
  return std::string(d->begin(), d->end());
}

bool writeAll(int fd, const void* bytes, size_t size) {
  auto* p = static_cast<const uint8_t*>(bytes);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool writeFileAtomically(const std::string& path, const void* bytes, size_t size, mode_t mode, PLMError* error,
                         bool durable) {
  std::string dir = deletingLastPathComponent(path);
  std::string tmpl = joinPath(dir.empty() ? "." : dir, "." + lastPathComponent(path) + ".XXXXXX");
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    posixError(error, errno, "Cannot write " + path);
    return false;
  }
  bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes, size) && (!durable || ::fdatasync(fd) == 0);
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(name.data(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(name.data());
    posixError(error, err, "Cannot write " + path);
  }
  return ok;
}

bool writeFile(const std::string& path, const void* bytes, size_t size, mode_t mode, PLMError* error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    posixError(error, errno, "Cannot write " + path);
    return false;
  }
  bool ok = writeAll(fd, bytes, size);
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) posixError(error, err, "Cannot write " + path);
  return ok;
}

namespace {

// A received file opened for reading: its descriptor and size, or -1 with the reason.
int openReceived(const std::string& path, struct stat& st, PLMError* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    posixError(error, errno, "Cannot open " + path);
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    posixError(error, ENOTSUP, path + " is no regular file");
    return -1;
  }
  return fd;
}

void tooLarge(PLMError* error, const std::string& path, uint64_t limit) {
  plm_setError(error, kPLMPOSIXErrorDomain, EFBIG,
               path + " holds more than " + std::to_string(limit) + " bytes, more than is taken in");
}

// Reads the descriptor to its end in blocks, each handed to `take`, spending at most
// `limit` bytes; false with the reason. A size past the limit is refused before a read;
// one that grows meanwhile is stopped at the limit.
template <typename Take>
bool readBlocks(int fd, const struct stat& st, const std::string& path, uint64_t limit, PLMError* error, Take&& take) {
  if (uint64_t(st.st_size) > limit) {
    tooLarge(error, path, limit);
    return false;
  }
  uint8_t block[65536];
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      posixError(error, errno, "Cannot read " + path);
      return false;
    }
    if (n == 0) return true;
    total += uint64_t(n);
    if (total > limit) {
      tooLarge(error, path, limit);
      return false;
    }
    if (!take(block, size_t(n))) return false;
  }
}

}  // namespace

std::optional<PLMData> readReceivedFile(const std::string& path, uint64_t limit, PLMError* error) {
  struct stat st {};
  const int fd = openReceived(path, st, error);
  if (fd < 0) return std::nullopt;
  PLMData out;
  const bool read = readBlocks(fd, st, path, limit, error, [&](const uint8_t* bytes, size_t n) {
    out.insert(out.end(), bytes, bytes + n);
    return true;
  });
  ::close(fd);
  if (!read) return std::nullopt;
  return out;
}

bool copyReceivedFile(const std::string& from, const std::string& to, mode_t mode, uint64_t& budget, PLMError* error) {
  struct stat st {};
  const int in = openReceived(from, st, error);
  if (in < 0) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (out < 0) {
    posixError(error, errno, "Cannot write " + to);
    ::close(in);
    return false;
  }
  uint64_t copied = 0;
  bool ok = readBlocks(in, st, from, budget, error, [&](const uint8_t* bytes, size_t n) {
    copied += n;
    if (writeAll(out, bytes, n)) return true;
    posixError(error, errno, "Cannot write " + to);
    return false;
  });
  ::close(in);
  if (::close(out) != 0 && ok) {
    posixError(error, errno, "Cannot write " + to);
    ok = false;
  }
  if (!ok) {
    ::unlink(to.c_str());
    return false;
  }
  budget -= copied;
  return true;
}

bool isRealDirectory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::vector<std::string>> listDirectory(const std::string& path, PLMError* error) {
  DIR* d = ::opendir(path.c_str());
  if (!d) {
    posixError(error, errno, "Cannot list " + path);
    return std::nullopt;
  }
  std::vector<std::string> out;
  while (auto* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    out.push_back(std::move(n));
  }
  ::closedir(d);
  return out;
}

std::optional<PLMDate> creationDate(const std::string& path) {
  if (auto attr = extendedAttribute(path, kCreationDateAttribute)) {
    std::string text(attr->begin(), attr->end());
    char* end = nullptr;
    double unix = std::strtod(text.c_str(), &end);
    if (end && end != text.c_str()) return PLMDate::fromUnix(unix);
  }
  struct statx st;
  if (!statxPath(path, st, STATX_BTIME | STATX_MTIME)) return std::nullopt;
  if (st.stx_mask & STATX_BTIME) return fromTimespec(st.stx_btime.tv_sec, st.stx_btime.tv_nsec);
  return fromTimespec(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
}

bool setCreationDate(const std::string& path, PLMDate date) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%.6f", date.unixSeconds());
  return setExtendedAttribute(path, kCreationDateAttribute, PLMData(buf, buf + n));
}

std::optional<PLMDate> modificationDate(const std::string& path) {
  struct statx st;
  if (!statxPath(path, st, STATX_MTIME)) return std::nullopt;
  return fromTimespec(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
}

bool setModificationDate(const std::string& path, PLMDate date) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = toTimespec(date);
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

std::optional<PLMDate> accessDate(const std::string& path) {
  struct statx st;
  if (!statxPath(path, st, STATX_ATIME)) return std::nullopt;
  return fromTimespec(st.stx_atime.tv_sec, st.stx_atime.tv_nsec);
}

bool setExtendedAttribute(const std::string& path, const std::string& name, const PLMData& value) {
  std::string full = "user." + name;
  return ::setxattr(path.c_str(), full.c_str(), value.data(), value.size(), 0) == 0;
}

std::optional<PLMData> extendedAttribute(const std::string& path, const std::string& name) {
  std::string full = "user." + name;
  ssize_t n = ::getxattr(path.c_str(), full.c_str(), nullptr, 0);
  if (n < 0) return std::nullopt;
  PLMData out(static_cast<size_t>(n));
  n = ::getxattr(path.c_str(), full.c_str(), out.data(), out.size());
  if (n < 0) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  return out;
}

bool removeExtendedAttribute(const std::string& path, const std::string& name) {
  std::string full = "user." + name;
  return ::removexattr(path.c_str(), full.c_str()) == 0;
}

bool setExcludedFromBackup(const std::string& path, bool excluded) {
  return setExtendedAttribute(path, "pellumo.exclude-from-backup", plm_data(excluded ? "1" : "0"));
}

bool isExcludedFromBackup(const std::string& path) {
  auto v = extendedAttribute(path, "pellumo.exclude-from-backup");
  return v && plm_string(*v) == "1";
}

bool setHidden(const std::string& path, bool hidden) {
  return setExtendedAttribute(path, "pellumo.hidden", plm_data(hidden ? "1" : "0"));
}

bool isHidden(const std::string& path) {
  if (lastPathComponent(path).rfind('.', 0) == 0) return true;
  auto v = extendedAttribute(path, "pellumo.hidden");
  return v && plm_string(*v) == "1";
}

bool isSafeFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::optional<std::string> safeChildPath(const std::string& directory, std::string_view relative) {
  if (relative.empty() || relative.front() == '/') return std::nullopt;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t slash = relative.find('/', start);
    std::string_view part =
        relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!isSafeFileName(part)) return std::nullopt;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return joinPath(directory, relative);
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  if (out.back() != '/') out += '/';
  while (!b.empty() && b.front() == '/') b.remove_prefix(1);
  out += b;
  return out;
}

std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string deletingLastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace PLMFiles
