#pragma once
// Another process on its way out: one that was killed or is exiting keeps its process
// id (and, until it reached its files, its locks) for a moment, and a zombie keeps its
// id until its parent reaps it. A start that finds such a process waits for it to be
// gone before it decides that another one runs.
#include <sys/types.h>

#include <chrono>

namespace PLMDyingProcess {

// Whether the process is ending: a zombie, exiting, or with SIGKILL pending. False for
// a process that is gone or cannot be read.
bool isEnding(pid_t pid);
// Waits, at most `limit`, until the process has exited (reaped or not), by its pidfd.
// True when it has, or when there was no such process.
bool waitUntilGone(pid_t pid, std::chrono::milliseconds limit);
// The process that holds a flock on the file open at `fd` (from /proc/locks), or 0.
pid_t flockHolder(int fd);

}  // namespace PLMDyingProcess
