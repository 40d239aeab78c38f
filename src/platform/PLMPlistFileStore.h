#pragma once
// A dictionary kept in one binary property-list file that several processes read and
// write at once. Every change is a locked read-modify-write (flock on a lock file
// beside it, then an atomic rename), so concurrent writers never lose each other's
// keys. Readers reload only when the file changed on disk. The lock file is never
// opened through a link, and one that is no regular file of the process's own user is
// refused: a write then fails, a read goes on unlocked.
#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>

#include "platform/PLMError.h"
#include "platform/PLMValue.h"

class PLMPlistFileStore {
 public:
  explicit PLMPlistFileStore(std::string path, mode_t mode = 0600);

  const std::string& path() const { return path_; }
  PLMDictionary snapshot();
  PLMValue valueForKey(const std::string& key);
  // Applies the change to the newest content on disk; answers false (and leaves the
  // file as it was) when the file cannot be written.
  bool update(const std::function<void(PLMDictionary&)>& change, PLMError* error = nullptr);

 private:
  struct Stamp {
    uint64_t ino = 0, size = 0;
    int64_t mtimeSec = 0;
    uint32_t mtimeNsec = 0;
    bool present = false;
    bool operator==(const Stamp&) const = default;
  };
  Stamp stampOnDisk() const;
  // With mutex_ held. Reads the file when its stamp changed (always when forced) and
  // parses it only when its bytes differ from the ones `cache_` came from.
  void reloadLocked(bool force = false);
  int openLock(int operation) const;

  std::string path_;
  mode_t mode_;
  std::mutex mutex_;
  PLMDictionary cache_;
  PLMData raw_;  // the file's bytes that `cache_` was read from or written as
  Stamp stamp_;
  bool loaded_ = false;
};
