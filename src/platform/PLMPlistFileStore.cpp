#include "platform/PLMPlistFileStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/PLMArchiver.h"
#include "platform/PLMFiles.h"

PLMPlistFileStore::PLMPlistFileStore(std::string path, mode_t mode) : path_(std::move(path)), mode_(mode) {}

PLMPlistFileStore::Stamp PLMPlistFileStore::stampOnDisk() const {
  Stamp s;
  struct stat st;
  if (::stat(path_.c_str(), &st) == 0) {
    s.present = true;
    s.ino = st.st_ino;
    s.size = static_cast<uint64_t>(st.st_size);
    s.mtimeSec = st.st_mtim.tv_sec;
    s.mtimeNsec = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  }
  return s;
}

int PLMPlistFileStore::openLock(int operation) const {
  std::string lockPath = path_ + ".lock";
  // The engine runs as root beside homes others may write: a link planted as the lock
  // would have it create files elsewhere, and a lock file of another user is not ours.
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode_);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

void PLMPlistFileStore::reloadLocked(bool force) {
  Stamp now = stampOnDisk();
  if (loaded_ && !force && now == stamp_) return;
  PLMData bytes;
  if (now.present) bytes = PLMFiles::readFile(path_).value_or(PLMData());
  // Unchanged bytes (typically our own last write) need no new parse: otherwise every
  // locked write of one key parses the whole dictionary once more.
  if (loaded_ && bytes == raw_) {
    stamp_ = now;
    return;
  }
  cache_.clear();
  if (auto v = PLMPropertyList::fromData(bytes); v && v->dictionary()) cache_ = std::move(*v->dictionary());
  raw_ = std::move(bytes);
  stamp_ = now;
  loaded_ = true;
}

PLMDictionary PLMPlistFileStore::snapshot() {
  std::lock_guard<std::mutex> l(mutex_);
  if (!loaded_ || stampOnDisk() != stamp_) {
    // A shared lock keeps us from reading while a writer renames (harmless, but it
    // also orders us after a writer that has just finished).
    int fd = openLock(LOCK_SH);
    reloadLocked();
    if (fd >= 0) ::close(fd);
  }
  return cache_;
}

PLMValue PLMPlistFileStore::valueForKey(const std::string& key) {
  std::lock_guard<std::mutex> l(mutex_);
  if (!loaded_ || stampOnDisk() != stamp_) {
    int fd = openLock(LOCK_SH);
    reloadLocked();
    if (fd >= 0) ::close(fd);
  }
  auto it = cache_.find(key);
  return it == cache_.end() ? PLMValue() : it->second;
}

bool PLMPlistFileStore::update(const std::function<void(PLMDictionary&)>& change, PLMError* error) {
  std::lock_guard<std::mutex> l(mutex_);
  PLMFiles::createDirectories(PLMFiles::deletingLastPathComponent(path_), 0700);
  int fd = openLock(LOCK_EX);
  if (fd < 0) {
    plm_setError(error, kPLMPOSIXErrorDomain, errno, "Cannot lock " + path_ + ": " + std::strerror(errno));
    return false;
  }
  // A stamp can repeat (inode reuse within one clock tick), so the bytes decide.
  reloadLocked(/*force=*/true);
  PLMDictionary next = cache_;
  change(next);
  bool ok = true;
  if (next != cache_) {
    PLMValue root(std::move(next));
    PLMData bytes = PLMPropertyList::binaryData(root);
    ok = !bytes.empty() && PLMFiles::writeFileAtomically(path_, bytes, mode_, error, /*durable=*/false);
    if (ok) {
      cache_ = std::move(*root.dictionary());
      raw_ = std::move(bytes);
      stamp_ = stampOnDisk();
    }
  }
  ::close(fd);
  return ok;
}
