#pragma once
// The work one test queues on the main queue and the global queues, marked with the
// test's name while the object lives (PLMDispatchWatch). HomeTest opens one for every
// test and, in its TearDown (the last step of a derived fixture's), drains it. Such work
// that comes to run after the object is gone is not run: it fails the test then running
// (or the program, between tests), naming the test that queued it. Objects nest: the
// previous owner is put back when one goes.
//
// A fixture whose own tear-down queues work that uses its members calls drain() once
// more before it lets them go.
#include <chrono>
#include <cstdint>
#include <string>

namespace plm::test {

class QueuedWorkCheck {
 public:
  explicit QueuedWorkCheck(std::string testName);
  ~QueuedWorkCheck();
  QueuedWorkCheck(const QueuedWorkCheck&) = delete;
  QueuedWorkCheck& operator=(const QueuedWorkCheck&) = delete;
  // Runs the main queue (on the calling thread, the main one) and waits for the global
  // queues and the blocks queued under an owner on private queues until all are empty;
  // what is still there after `bound` fails the current test.
  static void drain(std::chrono::milliseconds bound = std::chrono::seconds(10));

 private:
  uint64_t id_ = 0;
  uint64_t previous_ = 0;
};

}  // namespace plm::test
