// A process on its way out as a start sees it: a zombie is ending and already gone, a
// running one is neither, and the holder of a flock is found by the lock's file.
#include "platform/PLMDyingProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A child that takes a flock on the file at `lockPath` when given (an open of its own:
// a flock belongs to the open file), tells the parent through the pipe, and waits until
// it is killed.
pid_t startChild(const char* lockPath = nullptr) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    if (lockPath) {
      const int fd = open(lockPath, O_RDWR);
      if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    }
    const char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    while (true) pause();
  }
  char byte = 0;
  close(ready[1]);
  if (pid > 0 && read(ready[0], &byte, 1) != 1) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(ready[0]);
    return -1;
  }
  close(ready[0]);
  return pid;
}

// Kills the child and waits until it is a zombie (not reaped).
bool makeZombie(pid_t pid) {
  kill(pid, SIGKILL);
  siginfo_t info{};
  return waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) == 0;
}

TEST(PLMDyingProcessTest, AZombieIsEndingAndGoneARunningProcessIsNeither) {
  const pid_t running = startChild();
  ASSERT_GT(running, 0);
  EXPECT_FALSE(PLMDyingProcess::isEnding(running));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(PLMDyingProcess::waitUntilGone(running, 200ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms) << "the wait did not wait";

  ASSERT_TRUE(makeZombie(running));
  EXPECT_EQ(kill(running, 0), 0) << "a zombie keeps its process id";
  EXPECT_TRUE(PLMDyingProcess::isEnding(running));
  EXPECT_TRUE(PLMDyingProcess::waitUntilGone(running, 5s));
  waitpid(running, nullptr, 0);

  EXPECT_FALSE(PLMDyingProcess::isEnding(running)) << "a reaped process is nothing";
  EXPECT_TRUE(PLMDyingProcess::waitUntilGone(running, 5s));
  EXPECT_FALSE(PLMDyingProcess::isEnding(0));
}

TEST(PLMDyingProcessTest, TheHolderOfAFlockIsFoundByItsFile) {
  char path[] = "/tmp/plm-dying-lock-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(PLMDyingProcess::flockHolder(fd), 0) << "nobody holds it yet";
  const pid_t holder = startChild(path);
  ASSERT_GT(holder, 0);
  // Another open of the file: the holder is found by the file, not the descriptor.
  const int other = open(path, O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(PLMDyingProcess::flockHolder(other), holder);
  // Once the holder has exited (a zombie still), the lock is free.
  ASSERT_TRUE(makeZombie(holder));
  EXPECT_TRUE(PLMDyingProcess::waitUntilGone(holder, 5s));
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  waitpid(holder, nullptr, 0);
  close(other);
  close(fd);
  unlink(path);
}

}  // namespace
