#include "platform/PLMDispatch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PLMTestSupport.h"
#include "platform/PLMDispatchDeadline.h"

#if defined(__SANITIZE_ADDRESS__)
#define PLM_LEAK_CHECK_AT_EXIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLM_LEAK_CHECK_AT_EXIT 1
#endif
#endif

using namespace std::chrono_literals;

TEST(PLMDispatchQueue, SerialQueueRunsBlocksInOrderOneAtATime) {
  auto q = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.serial");
  std::vector<int> seen;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  PLMDispatchGroup group;
  for (int i = 0; i < 500; i++) {
    group.async(q, [&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      seen.push_back(i);
      running.fetch_sub(1);
    });
  }
  ASSERT_TRUE(group.wait(10s));
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(seen.size(), 500u);
  for (int i = 0; i < 500; i++) EXPECT_EQ(seen[i], i);
}

TEST(PLMDispatchQueue, SyncWaitsForEarlierBlocksAndRunsInlineWhenReentered) {
  auto q = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.sync");
  std::vector<int> order;
  q->async([&] {
    std::this_thread::sleep_for(50ms);
    order.push_back(1);
  });
  q->sync([&] {
    order.push_back(2);
    EXPECT_TRUE(q->isCurrent());
    // Re-entering the queue from its own block must not deadlock.
    q->sync([&] { order.push_back(3); });
  });
  EXPECT_FALSE(q->isCurrent());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// An idle serial queue runs the block at once on the caller's thread, as its block;
// blocks queued meanwhile run after it. A busy queue, the caller's own, the main queue
// and a concurrent one leave it to the caller.
TEST(PLMDispatchQueue, RunIfIdleRunsOnTheCallersThreadOnlyWhenTheQueueIsIdle) {
  auto q = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.run-if-idle");
  std::vector<int> order;
  bool current = false;
  std::thread::id ranOn;
  EXPECT_TRUE(q->runIfIdle([&] {
    ranOn = std::this_thread::get_id();
    current = q->isCurrent();
    std::thread other([&] { q->async([&] { order.push_back(2); }); });
    other.join();
    order.push_back(1);
    EXPECT_FALSE(q->runIfIdle([&] { order.push_back(-1); })) << "the caller is on the queue";
  }));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(current);
  q->sync([&] { order.push_back(3); });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

  PLMSemaphore holding, release;
  q->async([&] {
    holding.signal();
    release.wait();
  });
  ASSERT_TRUE(holding.wait(std::chrono::seconds(5)));
  bool ran = false;
  EXPECT_FALSE(q->runIfIdle([&] { ran = true; })) << "a block holds the queue";
  release.signal();
  q->sync([] {});
  EXPECT_FALSE(ran);
  EXPECT_TRUE(q->runIfIdle([&] { ran = true; })) << "idle again";
  EXPECT_TRUE(ran);

  auto concurrent = PLMDispatchQueue::concurrent("com.ambrelio.pellumo.test.run-if-idle-concurrent");
  EXPECT_FALSE(concurrent->runIfIdle([] {}));
  EXPECT_FALSE(PLMDispatchQueue::main()->runIfIdle([] {}));
}

TEST(PLMDispatchQueue, SyncFromManyThreadsKeepsTheQueueSerial) {
  auto q = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.sync-many");
  int counter = 0;  // guarded by the queue only
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; i++) {
        if (i % 2) {
          q->sync([&] { counter++; });
        } else {
          q->async([&] { counter++; });
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  q->sync([] {});
  EXPECT_EQ(counter, 8000);
}

TEST(PLMDispatchQueue, NestedSyncAcrossQueuesDoesNotDeadlock) {
  auto a = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.a");
  auto b = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.b");
  int value = a->syncValue([&] { return b->syncValue([&] { return a->isCurrent() && b->isCurrent() ? 7 : 0; }); });
  EXPECT_EQ(value, 7);
}

TEST(PLMDispatchQueue, AfterRunsLaterOnTheQueue) {
  auto q = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.after");
  PLMSemaphore done;
  auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration elapsed{};
  bool onQueue = false;
  q->after(100ms, [&] {
    elapsed = std::chrono::steady_clock::now() - start;
    onQueue = q->isCurrent();
    done.signal();
  });
  ASSERT_TRUE(done.wait(5s));
  EXPECT_GE(elapsed, 100ms);
  EXPECT_TRUE(onQueue);
}

TEST(PLMDispatchQueue, ConcurrentQueueRunsBlocksInParallel) {
  auto q = PLMDispatchQueue::concurrent("com.ambrelio.pellumo.test.concurrent");
  std::atomic<int> running{0}, peak{0};
  PLMDispatchGroup group;
  for (int i = 0; i < 4; i++) {
    group.async(q, [&] {
      int now = ++running;
      int p = peak.load();
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      std::this_thread::sleep_for(100ms);
      --running;
    });
  }
  ASSERT_TRUE(group.wait(5s));
  EXPECT_GE(peak.load(), 2);
}

// Workers start as blocks need them: blocks that wait for one another all get one, and
// while they all wait a timer still fires. Fewer blocks than the smallest bound (8).
TEST(PLMDispatchQueue, WorkersStartWhileBlocksHoldTheOthers) {
  constexpr int kBlocks = 6;
  auto q = PLMDispatchQueue::concurrent("com.ambrelio.pellumo.test.waiting-blocks");
  auto timerQueue = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.waiting-timer");
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  bool fired = false;
  PLMDispatchGroup group;
  for (int i = 0; i < kBlocks; i++) {
    group.async(q, [&] {
      std::unique_lock<std::mutex> l(m);
      started++;
      cv.notify_all();
      cv.wait_for(l, 10s, [&] { return started == kBlocks && fired; });
    });
  }
  {
    std::unique_lock<std::mutex> l(m);
    EXPECT_TRUE(cv.wait_for(l, 10s, [&] { return started == kBlocks; })) << started << " of the blocks started";
  }
  auto timer = PLMDispatchTimer::create(timerQueue, [&] {
    std::lock_guard<std::mutex> l(m);
    fired = true;
    cv.notify_all();
  });
  timer->schedule(1ms, PLMDuration::zero());
  timer->resume();
  // The blocks give up after 10 s each: they are gone before the test's state.
  ASSERT_TRUE(group.wait(30s));
  timer->cancel();
  std::lock_guard<std::mutex> l(m);
  EXPECT_TRUE(fired) << "the timer found no worker while the blocks waited";
}

// A block delayed from the loop's own thread, or from another, runs once on the loop,
// not before its time, and lets go of what it captured once it has run.
TEST(PLMDispatchQueue, ALoopsDelayedBlockRunsOnceOnItsTimeWhereverItWasAskedFrom) {
  for (const bool fromLoop : {true, false}) {
    SCOPED_TRACE(fromLoop ? "asked on the loop" : "asked from another thread");
    auto q = PLMDispatchQueue::loop("com.ambrelio.pellumo.test.after");
    auto token = std::make_shared<int>(0);
    std::atomic<int> runs{0};
    std::atomic<bool> onQueue{false};
    std::chrono::steady_clock::time_point asked, ran;
    auto ask = [&] {
      asked = std::chrono::steady_clock::now();
      q->after(80ms, [&, token] {
        onQueue = q->isCurrent();
        ran = std::chrono::steady_clock::now();
        runs++;
      });
    };
    if (fromLoop) {
      q->sync(ask);
    } else {
      ask();
    }
    for (int i = 0; i < 500 && runs == 0; i++) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(runs, 1);
    q->sync([] {});
    EXPECT_TRUE(onQueue.load());
    EXPECT_GE(ran - asked, 80ms);
    EXPECT_EQ(token.use_count(), 1) << "the delayed block's captures outlived it";
  }
}

// A loop queue runs everything of its own on one thread: blocks in the order they came
// (from any thread, and those it queues for itself), timers, `after` and descriptor
// readiness. `sync` from elsewhere runs on the loop; from the loop's thread it runs at
// once, also between blocks (where what a block held is let go).
TEST(PLMDispatchQueue, LoopQueueRunsItsBlocksTimersAndSourcesOnItsOwnThread) {
  auto q = PLMDispatchQueue::loop("com.ambrelio.pellumo.test.loop");
  EXPECT_TRUE(q->isLoop() && q->isSerial());
  EXPECT_FALSE(PLMDispatchQueue::serial("com.ambrelio.pellumo.test.plain")->isLoop());
  std::mutex m;
  std::set<std::thread::id> threads;
  auto note = [&] {
    std::lock_guard<std::mutex> l(m);
    threads.insert(std::this_thread::get_id());
  };
  std::vector<int> order;
  PLMDispatchGroup group;
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; t++)
    posters.emplace_back([&, t] {
      for (int i = 0; i < 100; i++)
        group.async(q, [&, t, i] {
          note();
          order.push_back(t * 1000 + i);
        });
    });
  for (auto& p : posters) p.join();
  ASSERT_TRUE(group.wait(10s));
  ASSERT_EQ(order.size(), 400u);
  for (int t = 0; t < 4; t++) {
    int last = -1;
    for (int v : order)
      if (v / 1000 == t) {
        EXPECT_GT(v, last) << "blocks of one poster out of order";
        last = v;
      }
  }

  // A block queued from the loop for itself runs after everything queued before it.
  std::vector<std::string> steps;
  q->sync([&] {
    q->async([&] { steps.push_back("second"); });
    steps.push_back("first");
  });
  q->async([&] { steps.push_back("third"); });
  q->sync([] {});
  EXPECT_EQ(steps, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_FALSE(q->runIfIdle([] {})) << "a loop's blocks never run on the caller's thread";

  PLMSemaphore fired, timed, readable;
  auto timer = PLMDispatchTimer::create(q, [&] {
    note();
    EXPECT_TRUE(q->isCurrent());
    fired.signal();
  });
  timer->schedule(1ms, PLMDuration::zero());
  timer->resume();
  q->after(2ms, [&] {
    note();
    timed.signal();
  });
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto source = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, fds[0], q, [&] {
    note();
    EXPECT_TRUE(q->isCurrent());
    char c;
    if (read(fds[0], &c, 1) == 1) readable.signal();
  });
  source->resume();
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  ASSERT_TRUE(fired.wait(5s) && timed.wait(5s) && readable.wait(5s));
  PLMSemaphore cancelled;
  source->cancel([&] { cancelled.signal(); });
  ASSERT_TRUE(cancelled.wait(5s));
  timer->cancel();
  close(fds[0]);
  close(fds[1]);

  // What a finished block held may re-enter the queue synchronously as it goes.
  struct SyncsOnExit {
    PLMDispatchQueuePtr queue;
    std::atomic<bool>* ran = nullptr;
    ~SyncsOnExit() {
      if (queue) queue->sync([r = ran] { *r = true; });
    }
  };
  std::atomic<bool> ranOnExit{false};
  auto holder = std::make_shared<SyncsOnExit>();
  holder->queue = q;
  holder->ran = &ranOnExit;
  q->async([holder = std::move(holder)] {});
  for (int i = 0; i < 500 && !ranOnExit; i++) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(ranOnExit) << "the loop waited for itself";
  std::lock_guard<std::mutex> l(m);
  EXPECT_EQ(threads.size(), 1u) << "the loop's work ran on more than one thread";
}

// A loop runs a long run of waiting blocks in order, lets go of what each held before
// the next one runs, and lets a readiness in between its turns instead of after all
// (more blocks wait than the loop's turn takes in its batches).
TEST(PLMDispatchQueue, ALoopsWaitingBlocksRunInOrderEachLetGoFirstAndReadinessGetsIn) {
  auto q = PLMDispatchQueue::loop("com.ambrelio.pellumo.test.loop-drain");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::atomic<int> ranBeforeReadable{-1};
  std::vector<int> order;
  auto source = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, fds[0], q, [&] {
    char c;
    if (read(fds[0], &c, 1) == 1) ranBeforeReadable = int(order.size());
  });
  constexpr int kBlocks = 40000;
  std::weak_ptr<int> previous;
  bool heldTooLong = false;
  PLMSemaphore gate, done;
  // The loop is held by the first block while the rest are queued from here.
  q->async([&] { gate.wait(); });
  for (int i = 0; i < kBlocks; i++) {
    auto token = std::make_shared<int>(i);
    q->async([&, i, token] {
      if (!previous.expired()) heldTooLong = true;
      previous = token;
      order.push_back(i);
      if (i == kBlocks - 1) done.signal();
    });
  }
  source->resume();
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  std::this_thread::sleep_for(20ms);  // the descriptor is ready before the blocks run
  gate.signal();
  ASSERT_TRUE(done.wait(10s));
  q->sync([] {});
  ASSERT_EQ(order.size(), size_t(kBlocks));
  for (int i = 0; i < kBlocks; i++) ASSERT_EQ(order[size_t(i)], i);
  EXPECT_FALSE(heldTooLong) << "a block's captures outlived it into the next block";
  EXPECT_GT(ranBeforeReadable.load(), 0);
  EXPECT_LT(ranBeforeReadable.load(), kBlocks) << "the readiness waited for every queued block";
  PLMSemaphore cancelled;
  source->cancel([&] { cancelled.signal(); });
  ASSERT_TRUE(cancelled.wait(5s));
  close(fds[0]);
  close(fds[1]);
}

// What a turn leaves for its end runs once the loop has run every block queued in the
// turn (and those they queued), before any readiness of the next turn; one queued from
// a turn-end block waits for the next turn's end. Off the loop's thread, and on other
// queues, it is an ordinary block.
TEST(PLMDispatchQueue, ATurnEndBlockRunsAfterTheTurnsBlocksAndBeforeItsNextReadiness) {
  auto q = PLMDispatchQueue::loop("com.ambrelio.pellumo.test.turn-end");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<std::string> steps;
  PLMSemaphore done;
  auto source = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, fds[0], q, [&] {
    char c;
    if (read(fds[0], &c, 1) != 1) return;
    steps.push_back(std::string("ready ") + c);
  });
  q->sync([&] {
    source->resume();
    q->atTurnEnd([&] {
      steps.push_back("end");
      q->atTurnEnd([&] {
        steps.push_back("next end");
        done.signal();
      });
      // Ready from now on: seen in the next turn, after this turn's end.
      EXPECT_EQ(write(fds[1], "b", 1), 1);
    });
    q->async([&] {
      steps.push_back("queued");
      q->async([&] { steps.push_back("queued by it"); });
    });
    steps.push_back("block");
  });
  ASSERT_TRUE(done.wait(5s));
  EXPECT_EQ(steps, (std::vector<std::string>{"block", "queued", "queued by it", "end", "ready b", "next end"}));

  std::atomic<int> ran{0};
  PLMDispatchGroup group;
  group.enter();
  q->atTurnEnd([&] {
    EXPECT_TRUE(q->isCurrent());
    ran++;
    group.leave();
  });
  auto serial = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.turn-end-serial");
  group.enter();
  serial->atTurnEnd([&] {
    EXPECT_TRUE(serial->isCurrent());
    ran++;
    group.leave();
  });
  ASSERT_TRUE(group.wait(5s));
  EXPECT_EQ(ran, 2);
  PLMSemaphore cancelled;
  source->cancel([&] { cancelled.signal(); });
  ASSERT_TRUE(cancelled.wait(5s));
  close(fds[0]);
  close(fds[1]);
}

TEST(PLMMainLoop, MainQueueBlocksRunOnTheLoopThread) {
  std::thread::id loopThread = std::this_thread::get_id();
  std::thread::id ranOn;
  bool done = false;
  std::thread other([&] {
    PLMDispatchQueue::main()->async([&] {
      ranOn = std::this_thread::get_id();
      done = true;
    });
  });
  other.join();
  ASSERT_TRUE(PLMMainLoop::runUntil([&] { return done; }, 5s));
  EXPECT_EQ(ranOn, loopThread);
  EXPECT_TRUE(PLMMainLoop::isMainThread());
}

TEST(PLMDispatchTimer, RepeatsUntilCancelled) {
  auto q = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.timer");
  std::atomic<int> fires{0};
  auto timer = PLMDispatchTimer::create(q, [&] { fires++; });
  timer->schedule(10ms, 10ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(fires.load(), 0) << "a timer starts suspended";
  timer->resume();
  for (int i = 0; i < 200 && fires.load() < 5; i++) std::this_thread::sleep_for(10ms);
  EXPECT_GE(fires.load(), 5);
  timer->cancel();
  q->sync([] {});
  int after = fires.load();
  std::this_thread::sleep_for(60ms);
  q->sync([] {});
  EXPECT_EQ(fires.load(), after);
}

TEST(PLMDispatchTimer, OneShotFiresOnce) {
  auto q = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.oneshot");
  std::atomic<int> fires{0};
  auto timer = PLMDispatchTimer::create(q, [&] { fires++; });
  timer->schedule(5ms, PLMDuration::zero());
  timer->resume();
  std::this_thread::sleep_for(80ms);
  q->sync([] {});
  EXPECT_EQ(fires.load(), 1);
  timer->cancel();
}

TEST(PLMDispatchSource, ReadSourceFiresWhileDataWaitsAndStopsOnCancel) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto q = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.source");
  std::string received;
  PLMSemaphore got, cancelled;
  auto source = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, fds[0], q, [&] {
    char buf[3];  // small reads: the source must fire again for the rest
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) received.append(buf, static_cast<size_t>(n));
    if (received.size() == 10) got.signal();
  });
  source->resume();
  ASSERT_EQ(write(fds[1], "0123456789", 10), 10);
  ASSERT_TRUE(got.wait(5s));
  EXPECT_EQ(received, "0123456789");
  source->cancel([&] { cancelled.signal(); });
  ASSERT_TRUE(cancelled.wait(5s));
  // The descriptor is still ours.
  EXPECT_EQ(write(fds[1], "x", 1), 1);
  close(fds[0]);
  close(fds[1]);
}

// Sources take one of two roads: the pool's reactor, or a loop queue's own loop, which
// watches the descriptor itself (no duplicate) and shares it between a reader and a
// writer. Both behave alike: a reader and a writer of one descriptor and a second reader
// of it all fire; a suspended reader stays quiet with bytes waiting and takes them once
// resumed; after the cancel handler has closed the descriptor, its number reused at once
// by a new socket fires for the new source only.
class SourceRoads : public ::testing::TestWithParam<bool> {
 protected:
  PLMDispatchQueuePtr queue() {
    return GetParam() ? PLMDispatchQueue::loop("com.ambrelio.pellumo.test.source-loop")
                      : PLMDispatchQueue::serial("com.ambrelio.pellumo.test.source-pool");
  }
  // Polls `done` for up to five seconds.
  static bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); i++) std::this_thread::sleep_for(10ms);
    return done();
  }
};

TEST_P(SourceRoads, ReaderWriterAndSecondReaderShareADescriptorSuspendAndCancelCleanly) {
  auto q = queue();
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
  std::mutex m;
  std::string got;  // one byte per fire: the reader must fire again for the rest
  std::atomic<int> reads{0}, writable{0}, seconds{0};
  std::shared_ptr<PLMDispatchSource> reader, writer, second;
  reader = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, sv[0], q, [&] {
    EXPECT_TRUE(q->isCurrent());
    reads++;
    char c;
    if (read(sv[0], &c, 1) == 1) {
      std::lock_guard<std::mutex> l(m);
      got += c;
    }
  });
  writer = PLMDispatchSource::create(PLMDispatchSource::Kind::Write, sv[0], q, [&] {
    writable++;
    writer->suspend();
  });
  auto text = [&] {
    std::lock_guard<std::mutex> l(m);
    return got;
  };
  reader->resume();
  writer->resume();
  ASSERT_EQ(write(sv[1], "abc", 3), 3);
  ASSERT_TRUE(eventually([&] { return text() == "abc" && writable == 1; })) << text();

  reader->suspend();
  q->sync([] {});
  const int readsBefore = reads;
  ASSERT_EQ(write(sv[1], "d", 1), 1);
  std::this_thread::sleep_for(50ms);
  q->sync([] {});
  EXPECT_EQ(reads, readsBefore) << "a suspended reader fired";
  reader->resume();
  ASSERT_TRUE(eventually([&] { return text() == "abcd"; })) << text();

  writer->resume();
  ASSERT_TRUE(eventually([&] { return writable == 2; })) << "the writer did not fire again once resumed";

  second = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, sv[0], q, [&] {
    seconds++;
    second->suspend();
  });
  second->resume();
  q->sync([] {});  // a resume from elsewhere reaches the loop in order, not at once
  ASSERT_EQ(write(sv[1], "e", 1), 1);
  ASSERT_TRUE(eventually([&] { return seconds == 1 && text() == "abcde"; })) << text();

  PLMSemaphore cancelled;
  second->cancel();
  writer->cancel();
  reader->cancel([&] {
    close(sv[0]);
    cancelled.signal();
  });
  ASSERT_TRUE(cancelled.wait(5s));
  const int readsAtCancel = reads;
  int again[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, again), 0);
  std::atomic<int> fresh{0};
  auto next = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, again[0], q, [&] {
    char c;
    if (read(again[0], &c, 1) == 1) fresh++;
  });
  next->resume();
  ASSERT_EQ(write(again[1], "f", 1), 1);
  ASSERT_TRUE(eventually([&] { return fresh == 1; })) << "a source on a reused descriptor number did not fire";
  ASSERT_EQ(send(sv[1], "g", 1, MSG_NOSIGNAL), -1) << "the cancel handler's close did not take";
  q->sync([] {});
  EXPECT_EQ(reads, readsAtCancel) << "a cancelled reader fired";
  EXPECT_EQ(text(), "abcde");
  next->cancel();
  q->sync([] {});
  close(again[0]);
  close(again[1]);
  close(sv[1]);
}

// A descriptor closed by the cancel handler of its last source (cancelAndClose), with
// its reader cancelled just before, is watched afresh under its number: a new socket that
// takes the number at once fires for its own source, and the old socket's peer wakes no
// one. Whether the writer's watch was armed or never resumed, it ends alike.
TEST_P(SourceRoads, ADescriptorClosedByItsLastSourceIsWatchedAfreshUnderItsNumber) {
  for (const bool writerArmed : {false, true}) {
    SCOPED_TRACE(writerArmed ? "writer armed" : "writer never resumed");
    auto q = queue();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
    std::atomic<int> oldFires{0}, fresh{0};
    // The reader never reads: a byte left waiting keeps the old socket ready.
    // Made here and never copied, as a socket's own.
    const auto sole = PLMDispatchSource::Holding::Sole;
    auto reader = PLMDispatchSource::create(
        PLMDispatchSource::Kind::Read, sv[0], q, [&] { oldFires++; }, sole);
    std::shared_ptr<PLMDispatchSource> writer;
    writer = PLMDispatchSource::create(
        PLMDispatchSource::Kind::Write, sv[0], q, [&] { writer->suspend(); }, sole);
    reader->resume();
    if (writerArmed) writer->resume();
    q->sync([] {});
    ASSERT_EQ(write(sv[1], "x", 1), 1);
    ASSERT_TRUE(eventually([&] { return oldFires > 0; }));
    const int number = sv[0];
    int again[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, again), 0);
    PLMSemaphore reopened;
    std::shared_ptr<PLMDispatchSource> next;
    q->async([&] {
      reader->cancel();
      writer->cancelAndClose([&] {
        close(number);
        // The number is taken again before the loop waits once more.
        if (dup3(again[0], number, O_CLOEXEC) == number) {
          next = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, number, q, [&] {
            char c;
            if (read(number, &c, 1) == 1) fresh++;
          });
          next->resume();
        }
        reopened.signal();
      });
    });
    ASSERT_TRUE(reopened.wait(5s));
    ASSERT_TRUE(next) << "the number could not be taken again";
    const int oldAtClose = oldFires;
    ASSERT_EQ(write(again[1], "f", 1), 1);
    ASSERT_TRUE(eventually([&] { return fresh == 1; })) << "the new socket under the old number did not fire";
    q->sync([] {});
    EXPECT_EQ(oldFires, oldAtClose) << "a cancelled reader fired";
    next->cancel();
    q->sync([] {});
    close(number);
    close(again[0]);
    close(again[1]);
    close(sv[1]);
  }
}

// A reader suspended while a second reader of its descriptor starts, then resumed,
// fires again: the descriptor's entry for reading is the second one's by then.
TEST_P(SourceRoads, AReaderResumedAfterAnotherTookItsDescriptorFiresAgain) {
  auto q = queue();
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
  std::atomic<int> firstFires{0}, secondFires{0};
  std::shared_ptr<PLMDispatchSource> first, second;
  // Neither reads: each notes the byte once and steps aside.
  first = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, sv[0], q, [&] {
    firstFires++;
    first->suspend();
  });
  second = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, sv[0], q, [&] {
    secondFires++;
    second->suspend();
  });
  first->resume();
  q->sync([] {});
  first->suspend();
  q->sync([] {});
  second->resume();
  q->sync([] {});
  first->resume();
  q->sync([] {});
  ASSERT_EQ(write(sv[1], "x", 1), 1);
  ASSERT_TRUE(eventually([&] { return firstFires == 1 && secondFires == 1; })) << firstFires << " " << secondFires;
  first->cancel();
  second->cancel();
  q->sync([] {});
  close(sv[0]);
  close(sv[1]);
}

// A source moved from watching writes to watching reads (a connect's source taken over
// by the connection's reads) reports reads, to its new handler only. Moved inside its
// own handler, the running handler finishes with its captures intact and is let go
// after; moved while suspended, it stays quiet until resumed.
TEST_P(SourceRoads, ARetargetedSourceReportsTheNewDirectionToItsNewHandlerOnly) {
  for (const bool inHandler : {true, false}) {
    SCOPED_TRACE(inHandler ? "inside its own handler" : "while suspended, from its queue");
    auto q = queue();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
    std::atomic<int> writeFires{0}, idleReads{0};
    std::mutex m;
    std::string got;
    auto text = [&] {
      std::lock_guard<std::mutex> l(m);
      return got;
    };
    // One byte per fire; a fire with nothing to read is a readiness of the other way.
    PLMBlock onRead = [&] {
      char c;
      if (read(sv[0], &c, 1) == 1) {
        std::lock_guard<std::mutex> l(m);
        got += c;
      } else {
        idleReads++;
      }
    };
    auto token = std::make_shared<int>(0);
    std::shared_ptr<PLMDispatchSource> source;
    source = PLMDispatchSource::create(
        PLMDispatchSource::Kind::Write, sv[0], q,
        [&, token] {
          writeFires++;
          if (inHandler) {
            source->retarget(PLMDispatchSource::Kind::Read, onRead);
          } else {
            source->suspend();
          }
          (*token)++;
        },
        PLMDispatchSource::Holding::Sole);
    source->resume();
    ASSERT_TRUE(eventually([&] { return writeFires == 1; }));
    if (!inHandler) {
      q->sync([&] { source->retarget(PLMDispatchSource::Kind::Read, onRead); });
      ASSERT_EQ(write(sv[1], "abc", 3), 3);
      std::this_thread::sleep_for(50ms);
      q->sync([] {});
      EXPECT_EQ(text(), "") << "a suspended source fired";
      source->resume();
    } else {
      ASSERT_EQ(write(sv[1], "abc", 3), 3);
    }
    EXPECT_TRUE(eventually([&] { return text() == "abc"; })) << text();
    std::this_thread::sleep_for(50ms);
    q->sync([] {});
    EXPECT_EQ(writeFires, 1);
    EXPECT_EQ(idleReads, 0) << "the source still watched writes";
    EXPECT_EQ(token.use_count(), 1) << "the old handler was kept";
    source->cancel();
    q->sync([] {});
    close(sv[0]);
    close(sv[1]);
  }
}

// A one-shot timer scheduled again from its own handler fires again: the fire's own
// bookkeeping must not undo the new schedule.
TEST_P(SourceRoads, AOneShotTimerScheduledAgainFromItsHandlerFiresAgain) {
  auto q = queue();
  std::atomic<int> fires{0};
  std::shared_ptr<PLMDispatchTimer> timer;
  timer = PLMDispatchTimer::create(q, [&] {
    if (++fires == 1) timer->schedule(1ms, PLMDuration::zero());
  });
  timer->schedule(1ms, PLMDuration::zero());
  timer->resume();
  ASSERT_TRUE(eventually([&] { return fires == 2; })) << fires;
  std::this_thread::sleep_for(20ms);
  q->sync([] {});
  EXPECT_EQ(fires, 2);
  timer->cancel();
  q->sync([] {});
}

// A timer disarmed and armed again for a later time from its own queue, as a socket's
// time-out is for each request, fires once, at the later time.
TEST_P(SourceRoads, ATimerSuspendedAndScheduledAgainOnItsQueueFiresOnceAtTheNewTime) {
  auto q = queue();
  std::atomic<int> fires{0};
  std::chrono::steady_clock::time_point armed, fired;
  auto timer = PLMDispatchTimer::create(q, [&] {
    fired = std::chrono::steady_clock::now();
    fires++;
  });
  q->sync([&] {
    timer->schedule(20ms, PLMDuration::zero());
    timer->resume();
    timer->suspend();
    armed = std::chrono::steady_clock::now();
    timer->schedule(150ms, PLMDuration::zero());
    timer->resume();
  });
  ASSERT_TRUE(eventually([&] { return fires == 1; })) << fires;
  std::this_thread::sleep_for(50ms);
  q->sync([] {});
  EXPECT_EQ(fires, 1);
  EXPECT_GE(fired - armed, 150ms);
  timer->cancel();
  q->sync([] {});
}

// Of two changes to a timer in one turn, one in its own handler and one after it (at the
// turn's end, as the TCP stack arms its fine timer), the later one wins.
TEST_P(SourceRoads, TheLastChangeToATimerInATurnWinsOverOneMadeInItsHandler) {
  using Change = void (*)(PLMDispatchTimer&);
  const Change soon = [](PLMDispatchTimer& t) { t.schedule(5ms, PLMDuration::zero()); };
  const Change never = [](PLMDispatchTimer& t) { t.schedule(std::chrono::hours(1), PLMDuration::zero()); };
  const Change pause = [](PLMDispatchTimer& t) { t.suspend(); };
  const Change soonAgain = [](PLMDispatchTimer& t) {
    t.schedule(5ms, PLMDuration::zero());
    t.resume();
  };
  struct Case {
    const char* name;
    Change inHandler;
    Change later;
    bool firesAgain;
  };
  const Case cases[] = {
      {"far in the handler, soon later", never, soon, true},
      {"soon in the handler, far later", soon, never, false},
      {"suspended in the handler, armed and resumed later", pause, soonAgain, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto q = queue();
    std::atomic<int> fires{0};
    std::shared_ptr<PLMDispatchTimer> timer;
    timer = PLMDispatchTimer::create(q, [&] {
      if (++fires != 1) return;
      c.inHandler(*timer);
      q->atTurnEnd([&] { c.later(*timer); });
    });
    timer->schedule(1ms, PLMDuration::zero());
    timer->resume();
    ASSERT_TRUE(eventually([&] { return fires >= 1; }));
    if (c.firesAgain) {
      EXPECT_TRUE(eventually([&] { return fires == 2; })) << fires;
    } else {
      std::this_thread::sleep_for(200ms);
      q->sync([] {});
      EXPECT_EQ(fires, 1);
    }
    timer->cancel();
    q->sync([] {});
  }
}

// A cancel handler runs once the source has let go, also when nobody holds the source
// any more, and what it captured is let go once it has run, not kept with the source.
TEST_P(SourceRoads, ACancelHandlerRunsWhoeverHoldsTheSourceAndLetsGoOfItsCaptures) {
  for (const bool keepSource : {true, false}) {
    SCOPED_TRACE(keepSource ? "the source kept" : "the source dropped at once");
    auto q = queue();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
    auto source = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, sv[0], q, [] {});
    auto token = std::make_shared<int>(0);
    std::atomic<int> ran{0};
    q->sync([&] {
      source->resume();
      source->cancel([token, &ran] { ran++; });
      if (!keepSource) source.reset();
    });
    ASSERT_TRUE(eventually([&] { return ran == 1; }));
    q->sync([] {});
    EXPECT_EQ(token.use_count(), 1) << "the cancel handler's captures outlived it";
    source.reset();
    close(sv[0]);
    close(sv[1]);
  }
}

// A deadline fires once, on its queue, at the time it was last moved to (earlier or
// later), never once cleared, and again when set from its own handler.
TEST_P(SourceRoads, ADeadlineFiresOnceOnItsQueueAtTheTimeItWasLastSetTo) {
  using Step = void (*)(PLMDispatchDeadline&, const PLMDispatchQueuePtr&);
  const Step none = [](PLMDispatchDeadline&, const PLMDispatchQueuePtr&) {};
  const Step toSoon = [](PLMDispatchDeadline& d, const PLMDispatchQueuePtr& q) { d.set(q, 60ms); };
  const Step toLater = [](PLMDispatchDeadline& d, const PLMDispatchQueuePtr& q) { d.set(q, 250ms); };
  const Step cleared = [](PLMDispatchDeadline& d, const PLMDispatchQueuePtr&) { d.clear(); };
  struct Case {
    const char* name;
    PLMDuration first;
    Step then;
    bool againInHandler;
    int fires;
    PLMDuration notBefore;
  };
  const Case cases[] = {
      {"as set", 60ms, none, false, 1, 60ms},
      {"moved earlier", 2s, toSoon, false, 1, 60ms},
      {"moved later", 60ms, toLater, false, 1, 250ms},
      {"cleared", 60ms, cleared, false, 0, 0ms},
      {"set again from its handler", 30ms, none, true, 2, 30ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto q = queue();
    std::atomic<int> fires{0};
    std::atomic<bool> offQueue{false};
    std::chrono::steady_clock::time_point armed, firstFire;
    std::unique_ptr<PLMDispatchDeadline> deadline;
    deadline = std::make_unique<PLMDispatchDeadline>([&] {
      if (!q->isCurrent()) offQueue = true;
      if (fires == 0) firstFire = std::chrono::steady_clock::now();
      if (++fires == 1 && c.againInHandler) deadline->set(q, 20ms);
    });
    q->sync([&] {
      armed = std::chrono::steady_clock::now();
      deadline->set(q, c.first);
      c.then(*deadline, q);
    });
    if (c.fires > 0) ASSERT_TRUE(eventually([&] { return fires == c.fires; })) << fires;
    std::this_thread::sleep_for(c.fires > 0 ? 100ms : 400ms);
    q->sync([&] {
      EXPECT_EQ(fires, c.fires);
      EXPECT_FALSE(deadline->isSet());
      deadline.reset();
    });
    EXPECT_FALSE(offQueue.load()) << "the handler ran off its queue";
    if (c.fires > 0) EXPECT_GE(firstFire - armed, c.notBefore);
  }
}

// Of deadlines waiting on one queue, one moved earlier than the rest fires first.
TEST_P(SourceRoads, ADeadlineMovedEarlierThanTheOthersFiresFirst) {
  auto q = queue();
  std::mutex m;
  std::vector<int> order;
  std::vector<std::unique_ptr<PLMDispatchDeadline>> deadlines;
  for (int i = 0; i < 3; i++) {
    deadlines.push_back(std::make_unique<PLMDispatchDeadline>([&, i] {
      std::lock_guard<std::mutex> l(m);
      order.push_back(i);
    }));
  }
  q->sync([&] {
    deadlines[0]->set(q, 900ms);
    deadlines[1]->set(q, 300ms);
    deadlines[2]->set(q, 600ms);
    deadlines[0]->set(q, 20ms);
  });
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> l(m);
    return order.size() == 3;
  }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  q->sync([&] { deadlines.clear(); });
}

// A deadline its owner ends while it waits, on its queue or from another thread, is
// taken out: it never fires (the sanitizer build reports a use after free otherwise).
TEST_P(SourceRoads, ADeadlineEndedWhileItWaitsNeverFires) {
  for (const bool onQueue : {true, false}) {
    SCOPED_TRACE(onQueue ? "ended on its queue" : "ended from another thread");
    auto q = queue();
    std::atomic<int> fires{0};
    auto deadline = std::make_unique<PLMDispatchDeadline>([&] { fires++; });
    q->sync([&] { deadline->set(q, 30ms); });
    if (onQueue) {
      q->sync([&] { deadline.reset(); });
    } else {
      deadline.reset();
    }
    std::this_thread::sleep_for(150ms);
    q->sync([] {});
    EXPECT_EQ(fires, 0);
  }
}

// Inside its handler a source tells whether the readiness came with an error: a loop
// knows (a connect answered by the listener, or refused), the pool does not and says so.
TEST_P(SourceRoads, AConnectsWriteReadinessTellsWhetherAnErrorCameWithIt) {
  for (const bool listening : {true, false}) {
    SCOPED_TRACE(listening ? "answered" : "refused");
    // Bound without listening, a port answers a SYN with a reset.
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
    if (listening) ASSERT_EQ(listen(server, 4), 0);
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    const int connected = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ASSERT_TRUE(connected == 0 || errno == EINPROGRESS) << errno;
    auto q = queue();
    std::atomic<int> fires{0}, clean{-1};
    std::shared_ptr<PLMDispatchSource> source;
    source = PLMDispatchSource::create(PLMDispatchSource::Kind::Write, client, q, [&] {
      if (fires++ > 0) return;
      clean = source->readyWithoutError() ? 1 : 0;
      source->suspend();
    });
    source->resume();
    ASSERT_TRUE(eventually([&] { return fires > 0; }));
    EXPECT_EQ(clean.load(), GetParam() && listening ? 1 : 0);
    q->sync([&] { EXPECT_FALSE(source->readyWithoutError()) << "outside the handler"; });
    source->cancel();
    q->sync([] {});
    close(client);
    close(server);
  }
}

INSTANTIATE_TEST_SUITE_P(PLMDispatchSource, SourceRoads, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Loop" : "Pool"; });

// The waiter ends the semaphore as soon as its wait returns, as a sync on a loop queue
// does with the one on its stack; the signal must be done with it by then (the sanitizer
// build reports a use after free otherwise).
TEST(PLMSemaphore, AWaiterMayEndItAsSoonAsItsWaitReturns) {
  for (int i = 0; i < 6000; i++) {
    auto semaphore = std::make_unique<PLMSemaphore>();
    std::atomic<bool> go{false};
    std::thread signaller([&go, s = semaphore.get()] {
      while (!go) {
      }
      s->signal();
    });
    go = true;
    // Spin until the count is there, so the waiter often takes it between the signal's
    // count and its wake-up.
    while (!semaphore->wait(std::chrono::microseconds(0))) {
    }
    semaphore.reset();
    signaller.join();
  }
}

TEST(PLMSemaphore, WaitTimesOutWithoutSignal) {
  PLMSemaphore s;
  EXPECT_FALSE(s.wait(20ms));
  s.signal();
  EXPECT_TRUE(s.wait(20ms));
}

TEST(PLMDispatchGroup, NotifyRunsAfterEveryMemberLeft) {
  PLMDispatchGroup group;
  auto q = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.group");
  std::atomic<int> done{0};
  PLMSemaphore notified;
  int seenAtNotify = -1;
  for (int i = 0; i < 10; i++) {
    group.async(PLMDispatchQueue::global(), [&] {
      std::this_thread::sleep_for(5ms);
      done++;
    });
  }
  group.notify(q, [&] {
    seenAtNotify = done.load();
    notified.signal();
  });
  ASSERT_TRUE(notified.wait(5s));
  EXPECT_EQ(seenAtNotify, 10);
}

// The time a loop slept, asked from another thread: a wait with no end in sight counts
// while it lasts (a loop asleep a whole while would otherwise read as never asleep),
// and time spent running a block does not count.
TEST(PLMDispatchQueue, ALoopsSleptTimeCountsTheWaitUnderWayAndNotItsWork) {
  EXPECT_FALSE(PLMDispatchQueue::serial("com.ambrelio.pellumo.test.not-a-loop")->loopSleptTime());
  auto loop = PLMDispatchQueue::loop("com.ambrelio.pellumo.test.slept");
  loop->sync([] {});
  // No timer and no descriptor: the loop waits without a time-out.
  const auto idleFrom = *loop->loopSleptTime();
  std::this_thread::sleep_for(300ms);
  EXPECT_GE(*loop->loopSleptTime() - idleFrom, 250ms);

  const auto busyFrom = *loop->loopSleptTime();
  loop->sync([] {
    const auto until = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < until) {
    }
  });
  EXPECT_LT(*loop->loopSleptTime() - busyFrom, 150ms);
}

// The leak check at exit looks threads up by their id; a live thread whose id an ended
// thread of the process had before is not found, and what only its stack and
// thread-locals hold (the pool's cached handler memory, the queues it runs) is reported
// as leaked. Made here on purpose in a pid namespace: a program that ends the workers
// before its exit leaves the check nothing of theirs; one that does not is reported.
TEST(PLMDispatchQueue, WorkersEndedBeforeTheExitLeaveTheLeakCheckNothing) {
  PLM_REQUIRE_PROGRAM("unshare");
  struct Case {
    const char* mode;
    bool reported;
  };
  for (const Case c : {Case{"end", false}, Case{"", true}}) {
    SCOPED_TRACE(std::string("mode '") + c.mode + "'");
    std::string out;
    const int status =
        plm::test::runCommand("unshare --pid --fork --mount-proc '" + plm::test::binaryPath("plm-platform-helper") +
                                  "' worker-with-a-used-thread-id " + c.mode + " 2>&1",
                              &out);
    ASSERT_NE(out.find("reused\n"), std::string::npos) << out;
    ASSERT_EQ(out.find("not reused"), std::string::npos) << out;
    const bool reported = out.find("LeakSanitizer") != std::string::npos;
#ifdef PLM_LEAK_CHECK_AT_EXIT
    EXPECT_EQ(reported, c.reported) << out;
    EXPECT_EQ(status == 0, !c.reported) << out;
#else
    EXPECT_FALSE(reported) << out;
    EXPECT_EQ(status, 0) << out;
#endif
  }
}
