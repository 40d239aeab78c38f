// The check that keeps one test's queued work from running in the next test: work
// left on the main queue by a test whose fixture is gone is caught, named and not run;
// a fixture's end drains what its test queued.
#include "PLMQueuedWorkCheck.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/PLMDispatch.h"
#include "platform/PLMDispatchWatch.h"

using namespace std::chrono_literals;

namespace plm::test {
namespace {

// The shape of the failure seen in CI: a block hands the main queue a raw pointer to
// its test's fixture, the test ends without running the main queue, and the next test's
// main-loop drain runs the block on the freed fixture.
TEST(QueuedWorkCheck, BlockQueuedByAnEndedTestIsCaughtNamedAndNotRun) {
  struct Fixture {
    int checks = 0;
  };
  auto fixture = std::make_unique<Fixture>();
  std::atomic<int> ran{0};
  {
    QueuedWorkCheck earlier("EarlierTest.LeavesACheckQueued");
    Fixture* f = fixture.get();
    PLMDispatchQueue::main()->async([f, &ran] {
      f->checks++;
      ran++;
    });
  }
  fixture.reset();
  EXPECT_NONFATAL_FAILURE(PLMMainLoop::runReady(), "EarlierTest.LeavesACheckQueued");
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(PLMDispatchWatch::mainQueued(), 0u);
}

// A delayed block whose test ended before it was due is dropped without a failure: its
// timer went with the test.
TEST(QueuedWorkCheck, DelayedBlockOfAnEndedTestIsDropped) {
  std::atomic<int> ran{0};
  {
    QueuedWorkCheck earlier("EarlierTest.LeavesATimer");
    PLMDispatchQueue::main()->after(20ms, [&ran] { ran++; });
    PLMDispatchQueue::global()->after(20ms, [&ran] { ran++; });
  }
  PLMMainLoop::runUntil([] { return false; }, 150ms);
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(PLMDispatchWatch::globalUnfinished(), 0u);
}

// The drain runs what the test queued on the main queue, also what that work queues in
// turn, and waits for the global queues, so nothing of the test is left when it ends.
TEST(QueuedWorkCheck, DrainRunsTheTestsWorkBeforeItEnds) {
  std::atomic<int> ran{0};
  {
    QueuedWorkCheck test("ThisTest.QueuesWork");
    PLMDispatchQueue::main()->async([&ran] {
      ran++;
      PLMDispatchQueue::global()->async([&ran] {
        std::this_thread::sleep_for(20ms);
        PLMDispatchQueue::main()->async([&ran] { ran++; });
      });
    });
    QueuedWorkCheck::drain();
    EXPECT_EQ(ran.load(), 2);
  }
  EXPECT_EQ(PLMDispatchWatch::mainQueued(), 0u);
  EXPECT_EQ(PLMDispatchWatch::globalUnfinished(), 0u);
}

// The shape seen in CI: the end of a test releases an object whose observer hops onto a
// long-lived private serial queue, and that block posts to the main queue. The drain
// waits for the private block and runs what it posts, so nothing reaches the next test.
TEST(QueuedWorkCheck, DrainWaitsForWorkAPrivateQueueHandsTheMainQueue) {
  auto privateQueue = PLMDispatchQueue::serial("test.private");
  std::atomic<int> ran{0};
  {
    QueuedWorkCheck test("ThisTest.ReleasesAnObservedObject");
    privateQueue->async([&ran] {
      std::this_thread::sleep_for(30ms);
      PLMDispatchQueue::main()->async([&ran] { ran++; });
    });
    QueuedWorkCheck::drain();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(PLMDispatchWatch::privateUnfinished(), 0u);
  }
  EXPECT_EQ(PLMDispatchWatch::mainQueued(), 0u);
}

// A private block queued by a test keeps that test as owner of what it queues, even when
// it runs after the test ended: its main-queue block is caught and named, not run in the
// later test as that test's own.
TEST(QueuedWorkCheck, WorkAPrivateQueueQueuesKeepsTheOwnerThatQueuedIt) {
  auto privateQueue = PLMDispatchQueue::serial("test.private");
  PLMSemaphore go;
  std::atomic<int> ran{0};
  {
    QueuedWorkCheck earlier("EarlierTest.LeavesPrivateWork");
    privateQueue->async([&go, &ran] {
      go.wait();
      PLMDispatchQueue::main()->async([&ran] { ran++; });
    });
  }
  QueuedWorkCheck later("LaterTest.RunsTheMainLoop");
  go.signal();
  privateQueue->sync([] {});
  EXPECT_NONFATAL_FAILURE(PLMMainLoop::runReady(), "EarlierTest.LeavesPrivateWork");
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(PLMDispatchWatch::privateUnfinished(), 0u);
}

// Work still running when the bound passes fails the test that queued it.
TEST(QueuedWorkCheck, WorkStillRunningAfterTheBoundFailsTheTest) {
  std::atomic<bool> release{false};
  {
    QueuedWorkCheck test("ThisTest.LeavesWorkRunning");
    PLMDispatchQueue::global()->async([&release] {
      while (!release) std::this_thread::sleep_for(1ms);
    });
    EXPECT_NONFATAL_FAILURE(QueuedWorkCheck::drain(50ms), "1 on the global queues");
    release = true;
    QueuedWorkCheck::drain();
  }
  EXPECT_EQ(PLMDispatchWatch::globalUnfinished(), 0u);
}

}  // namespace
}  // namespace plm::test
