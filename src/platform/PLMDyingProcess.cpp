#include "platform/PLMDyingProcess.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The kernel's task flag for a task inside exit (include/linux/sched.h).
constexpr unsigned long kTaskExiting = 0x00000004;
constexpr unsigned long long kSIGKILLBit = 1ull << (9 - 1);

// The state letter and the flags of /proc/<pid>/stat; false when it cannot be read.
bool readProcessStat(pid_t pid, char* state, unsigned long* flags) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(file, text)) return false;
  // The command name stands in parentheses and may hold blanks: the fields follow its end.
  const auto end = text.rfind(')');
  if (end == std::string::npos) return false;
  std::istringstream fields(text.substr(end + 1));
  int parent = 0, group = 0, session = 0, terminal = 0, terminalGroup = 0;
  return bool(fields >> *state >> parent >> group >> session >> terminal >> terminalGroup >> *flags);
}

// Whether SIGKILL is pending for the process (its own or its group's).
bool killPending(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(file, line);) {
    if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
    if (std::strtoull(line.c_str() + 7, nullptr, 16) & kSIGKILLBit) return true;
  }
  return false;
}

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return int(syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

bool PLMDyingProcess::isEnding(pid_t pid) {
  if (pid <= 0) return false;
  char state = 0;
  unsigned long flags = 0;
  if (!readProcessStat(pid, &state, &flags)) return false;
  return state == 'Z' || state == 'X' || (flags & kTaskExiting) || killPending(pid);
}

bool PLMDyingProcess::waitUntilGone(pid_t pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return true;
  const int pidfd = openPidfd(pid);
  if (pidfd < 0) return errno == ESRCH;
  // A pidfd turns readable once the process has exited, before any reaping.
  pollfd p{pidfd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, int(limit.count()));
  } while (ready < 0 && errno == EINTR);
  close(pidfd);
  return ready == 1;
}

pid_t PLMDyingProcess::flockHolder(int fd) {
  struct stat file {};
  if (fstat(fd, &file) != 0) return 0;
  char identity[64];
  std::snprintf(identity, sizeof identity, "%02x:%02x:%llu", major(file.st_dev), minor(file.st_dev),
                static_cast<unsigned long long>(file.st_ino));
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, where;
    long pid = 0;
    if (!(fields >> number >> kind)) continue;
    if (kind == "->") fields >> kind;  // a waiter's line
    if (kind != "FLOCK" || !(fields >> mode >> access >> pid >> where)) continue;
    if (where == identity) return pid_t(pid);
  }
  return 0;
}
