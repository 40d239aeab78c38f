#include "platform/PLMLoopReactor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

std::set<int> epollDescriptors() {
  std::set<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string() == "anon_inode:[eventpoll]") found.insert(std::stoi(entry.path().filename().string()));
  }
  return found;
}

// The descriptor numbers the kernel holds registered in the epoll set `ep`.
std::set<int> registeredIn(int ep) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(ep));
  std::set<int> numbers;
  std::string line;
  while (std::getline(info, line)) {
    if (line.rfind("tfd:", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    int fd = -1;
    fields >> fd;
    numbers.insert(fd);
  }
  return numbers;
}

// A loop thread and its epoll set, to read what the kernel holds registered.
struct SeenLoop {
  SeenLoop() {
    const auto before = epollDescriptors();
    loop = std::make_unique<LoopThread>();
    for (int fd : epollDescriptors())
      if (!before.count(fd)) ep = fd;
  }
  std::set<int> registered() {
    // After a turn has ended (a task runs in the next one).
    loop->onLoop([] { return true; });
    return registeredIn(ep);
  }
  std::unique_ptr<LoopThread> loop;
  int ep = -1;
};

}  // namespace

// A descriptor whose last handler ends at the turn's end stays in the set until then, so
// one handed to another handler in the same turn costs one change. Watched again in that
// turn it is watched whatever it is by then: the same descriptor, or a new one that took
// the number of one closed meanwhile.
TEST(PLMLoopReactor, ADescriptorWatchedAgainInTheTurnItWasLetGoIsWatchedWhateverItIsByThen) {
  struct Case {
    const char* name;
    bool firstWrite;  // the direction let go
    bool replaced;    // closed and its number taken by a new socket before the new watch
  };
  for (const Case c : {Case{"write let go, read asked, same socket", true, false},
                       Case{"read let go, read asked, same socket", false, false},
                       Case{"read let go, number taken by a new socket", false, true},
                       Case{"write let go, number taken by a new socket", true, true}}) {
    SCOPED_TRACE(c.name);
    int first[2], second[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, first), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, second), 0);
    const int number = ::fcntl(first[0], F_DUPFD_CLOEXEC, 700);
    ASSERT_GE(number, 700);
    ::close(first[0]);
    auto letGo = std::make_shared<Counter>();
    auto reader = std::make_shared<Counter>();
    SeenLoop seen;
    auto& loop = *seen.loop;
    ASSERT_TRUE(loop.onLoop([&] { return loop.reactor.watch(number, c.firstWrite, letGo); }));
    const int peer = c.replaced ? second[1] : first[1];
    ASSERT_TRUE(loop.onLoop([&] {
      loop.reactor.unwatch(number, c.firstWrite, letGo.get(), true);
      if (c.replaced) {
        ::close(number);
        if (::dup3(second[0], number, O_CLOEXEC) != number) return false;
      }
      return loop.reactor.watch(number, false, reader);
    }));
    EXPECT_EQ(seen.registered().count(number), 1u) << "the watched descriptor is not in the set";
    ASSERT_EQ(::write(peer, "x", 1), 1);
    EXPECT_TRUE(waitFor([&] { return reader->calls.load() > 0; })) << "the new watch never fired";
    loop.onLoop([&] {
      loop.reactor.unwatch(number, false, reader.get(), true);
      return true;
    });
    EXPECT_EQ(seen.registered().count(number), 0u) << "left in the set after the turn's end";
    seen.loop.reset();
    for (int fd : {number, first[1], second[0], second[1]}) ::close(fd);
  }
}

// However a watch ends, a descriptor its owner closes next leaves no registration behind
// that its number, taken again, could meet, also while another copy of its socket is
// open (the close alone takes a registration out only with the socket's last copy).
TEST(PLMLoopReactor, ADescriptorClosedAfterItsWatchLeavesNoRegistrationBehind) {
  enum class End { Forgotten, ForgottenWithCopy, AtTurnEndWithCopy, NowWithCopy };
  struct Case {
    const char* name;
    End end;
  };
  for (const Case c : {Case{"forgotten", End::Forgotten}, Case{"forgotten, a copy open", End::ForgottenWithCopy},
                       Case{"left to the turn's end, a copy open", End::AtTurnEndWithCopy},
                       Case{"taken out now, a copy open", End::NowWithCopy}}) {
    SCOPED_TRACE(c.name);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    const int number = ::fcntl(pair[0], F_DUPFD_CLOEXEC, 800);
    ASSERT_GE(number, 800);
    ::close(pair[0]);
    const bool copy = c.end != End::Forgotten;
    const int copyFD = copy ? ::fcntl(number, F_DUPFD_CLOEXEC, 0) : -1;
    auto reader = std::make_shared<Counter>();
    SeenLoop seen;
    auto& loop = *seen.loop;
    ASSERT_TRUE(loop.onLoop([&] {
      // Readable throughout: a registration left behind would be reported every turn.
      if (::write(pair[1], "x", 1) != 1) return false;
      // A copy this loop's sources made is told (here before the watch ends, or after
      // it, before the forget); the one only the owner knows of is not.
      if (c.end == End::AtTurnEndWithCopy) loop.reactor.duplicated(number, true);
      return loop.reactor.watch(number, false, reader);
    }));
    ASSERT_EQ(seen.registered().count(number), 1u);
    loop.onLoop([&] {
      loop.reactor.unwatch(number, false, reader.get(), c.end != End::NowWithCopy);
      if (c.end == End::ForgottenWithCopy) loop.reactor.duplicated(number, true);
      if (c.end == End::Forgotten || c.end == End::ForgottenWithCopy) loop.reactor.forget(number);
      ::close(number);
      return true;
    });
    EXPECT_EQ(seen.registered().count(number), 0u) << "a closed number is still registered";
    if (copy && c.end != End::NowWithCopy)
      loop.onLoop([&] {
        loop.reactor.duplicated(number, false);
        return true;
      });
    seen.loop.reset();
    if (copyFD >= 0) ::close(copyFD);
    ::close(pair[1]);
  }
}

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

// A timer cancelled or fired lets go of its task there and then (the loop keeps its
// node for the next timer, not what the task held), and the next timer runs its own
// task on its own time, fired or cancelled before it.
TEST(PLMLoopReactor, ATimerLetsGoOfItsTaskWhenItEndsAndTheNextRunsItsOwn) {
  for (const bool fired : {false, true}) {
    SCOPED_TRACE(fired ? "first fired" : "first cancelled");
    LoopThread loop;
    auto held = std::make_shared<int>(0);
    std::atomic<int> firstRuns{0}, secondRuns{0};
    const auto key = loop.onLoop([&] {
      return loop.reactor.addTimer(PLMLoopReactor::Clock::now() + (fired ? 1ms : 1h),
                                   [held, &firstRuns] { firstRuns++; });
    });
    if (fired) {
      ASSERT_TRUE(waitFor([&] { return firstRuns.load() == 1; }));
    } else {
      loop.onLoop([&] {
        loop.reactor.cancelTimer(key);
        return true;
      });
    }
    EXPECT_EQ(held.use_count(), 1) << "the ended timer's task still holds what it captured";
    const auto start = std::chrono::steady_clock::now();
    loop.onLoop([&] {
      loop.reactor.addTimer(PLMLoopReactor::Clock::now() + 50ms, [&secondRuns] { secondRuns++; });
      return true;
    });
    ASSERT_TRUE(waitFor([&] { return secondRuns.load() == 1; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms) << "the next timer fired before its time";
    EXPECT_EQ(firstRuns.load(), fired ? 1 : 0);
  }
}

namespace {
struct Noted final : PLMLoopDeadline {
  std::vector<int>* order = nullptr;
  int name = 0;
  void due() override { order->push_back(name); }
};
}  // namespace

// Deadlines and timers that are due run in the order of their times, those of one time
// in the order they were armed; one disarmed never runs, one armed again runs at its
// new time only. Many, armed, moved and disarmed in a scrambled order, so the heap's
// every road (up, down, the hole a disarm leaves) is taken.
TEST(PLMLoopReactor, DueDeadlinesAndTimersRunInTheOrderOfTheirTimesThenOfTheirArming) {
  LoopThread loop;
  constexpr int kDeadlines = 300;
  std::vector<Noted> deadlines(kDeadlines);
  std::vector<int> order;
  std::vector<int> expected;
  loop.onLoop([&] {
    // All in the past, so they run in the turn that follows; times repeat (i % 37) so
    // some share one.
    const auto base = PLMLoopReactor::Clock::now() - 1h;
    struct Armed {
      PLMLoopReactor::Clock::time_point at;
      uint64_t arming;
      int name;
      bool disarmed = false;
    };
    std::vector<Armed> live(kDeadlines);
    uint64_t arming = 0;
    for (int i = 0; i < kDeadlines; i++) {
      const int k = (i * 7919) % kDeadlines;  // scrambled
      deadlines[k].order = &order;
      deadlines[k].name = k;
      const auto at = base + std::chrono::milliseconds((k * 31) % 37);
      loop.reactor.arm(deadlines[k], at);
      live[k] = {at, ++arming, k};
    }
    for (int k = 0; k < kDeadlines; k += 3) {
      loop.reactor.disarm(deadlines[k]);
      live[k].disarmed = true;
    }
    for (int k = 1; k < kDeadlines; k += 5) {
      const auto at = base + std::chrono::milliseconds((k * 13) % 41);
      loop.reactor.arm(deadlines[k], at);
      live[k] = {at, ++arming, k};
    }
    // Timers keep their own set: ordered among the deadlines all the same.
    for (int t = 0; t < 10; t++) {
      const auto at = base + std::chrono::milliseconds(t * 4);
      loop.reactor.addTimer(at, [&order, t] { order.push_back(-1 - t); });
      live.push_back({at, ++arming, -1 - t});
    }
    std::erase_if(live, [](const Armed& a) { return a.disarmed; });
    std::stable_sort(live.begin(), live.end(), [](const Armed& a, const Armed& b) {
      return a.at < b.at || (a.at == b.at && a.arming < b.arming);
    });
    for (const auto& a : live) expected.push_back(a.name);
    return true;
  });
  // The turn after the task ran them; this task follows it.
  loop.onLoop([] { return true; });
  loop.onLoop([&] {
    EXPECT_EQ(order, expected);
    for (const auto& d : deadlines) EXPECT_FALSE(d.waiting());
    return true;
  });
}
