#include "platform/PLMLoopReactor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

struct Counter final : PLMLoopReactor::Readiness {
  std::atomic<int> calls{0};
  void ready() override { calls++; }
};

// A reactor running on a thread of its own; tasks reach it through post().
class LoopThread {
 public:
  LoopThread() {
    thread_ = std::thread([this] { reactor.run(); });
  }
  ~LoopThread() {
    reactor.release();
    thread_.join();
  }
  template <typename F>
  auto onLoop(F f) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto done = task.get_future();
    reactor.post([&task] { task(); });
    return done.get();
  }
  PLMLoopReactor reactor;

 private:
  std::thread thread_;
};

bool waitFor(const std::function<bool()>& what, std::chrono::milliseconds bound = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!what()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace

// A change of one direction of a watched descriptor that the kernel refuses (the number
// was closed under the watch while a duplicate keeps its socket open, so the set still
// reports it) fails for that direction alone: the direction already watched goes on
// firing as the set reports it.
TEST(PLMLoopReactor, AFailedChangeOfOneDirectionLeavesTheOtherWatched) {
  struct Case {
    const char* name;
    bool addWriter;  // true: a writer asked for after the close; false: a writer let go after it
  };
  for (const Case c : {Case{"a writer asked for", true}, Case{"a writer let go", false}}) {
    SCOPED_TRACE(c.name);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    // A number far above what the process opens meanwhile: once closed, nothing takes it
    // again before the watch is changed.
    const int watched = ::fcntl(pair[0], F_DUPFD_CLOEXEC, 900);
    ASSERT_GE(watched, 900);
    auto reader = std::make_shared<Counter>();
    auto writer = std::make_shared<Counter>();
    {
      LoopThread loop;
      ASSERT_TRUE(loop.onLoop([&] { return loop.reactor.watch(watched, false, reader); }));
      if (!c.addWriter) ASSERT_TRUE(loop.onLoop([&] { return loop.reactor.watch(watched, true, writer); }));
      const bool changed = loop.onLoop([&] {
        ::close(watched);
        if (c.addWriter) return loop.reactor.watch(watched, true, writer);
        loop.reactor.unwatch(watched, true, writer.get());
        return true;
      });
      if (c.addWriter) EXPECT_FALSE(changed) << "a closed number cannot be watched for writing";
      const int before = reader->calls.load();
      ASSERT_EQ(::write(pair[1], "x", 1), 1);
      EXPECT_TRUE(waitFor([&] { return reader->calls.load() > before; })) << "the reader was dropped with the change";
      loop.onLoop([&] {
        loop.reactor.unwatch(watched, false, reader.get());
        return true;
      });
    }
    ::close(pair[0]);
    ::close(pair[1]);
  }
}

// A handler that watches another descriptor while an event that is ready both ways is
// handed out (the table of watched descriptors grows under the dispatch) costs the
// other direction of that event nothing: its handler is called as well.
TEST(PLMLoopReactor, AWatchMadeInsideAHandlerLosesNoReadinessOfTheEventBeingHandedOut) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
  int other[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, other), 0);
  // Far above every number watched so far: watching it makes the table grow.
  const int far = ::fcntl(other[0], F_DUPFD_CLOEXEC, 2000);
  ASSERT_GE(far, 2000);
  ASSERT_EQ(::write(pair[1], "x", 1), 1);  // pair[0] is readable and writable at once
  auto farReader = std::make_shared<Counter>();
  auto writer = std::make_shared<Counter>();
  struct WatchesFar final : PLMLoopReactor::Readiness {
    PLMLoopReactor* reactor = nullptr;
    int fd = -1;
    std::shared_ptr<Counter> target;
    std::atomic<int> calls{0};
    void ready() override {
      if (calls++ == 0) reactor->watch(fd, false, target);
    }
  };
  auto reader = std::make_shared<WatchesFar>();
  reader->fd = far;
  reader->target = farReader;
  {
    LoopThread loop;
    reader->reactor = &loop.reactor;
    loop.onLoop([&] {
      loop.reactor.watch(pair[0], false, reader);
      loop.reactor.watch(pair[0], true, writer);
      return true;
    });
    EXPECT_TRUE(waitFor([&] { return reader->calls.load() > 0 && writer->calls.load() > 0; }))
        << "the writer's readiness was lost";
    loop.onLoop([&] {
      loop.reactor.unwatch(pair[0], false, reader.get());
      loop.reactor.unwatch(pair[0], true, writer.get());
      loop.reactor.unwatch(far, false, farReader.get());
      return true;
    });
  }
  ::close(far);
  for (int fd : {pair[0], pair[1], other[0], other[1]}) ::close(fd);
}
