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
