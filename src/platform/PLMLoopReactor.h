#pragma once
// The event loop of a loop queue's thread: one epoll set, the loop's own timers and
// its tasks, with nothing between a ready descriptor and its handler.
//
// A descriptor is added once, for as long as something on the loop wants one of its
// directions, and watched level-triggered: a handler that leaves bytes behind is
// called again on the next turn, and an idle connection costs no system call per
// turn. Timers wait in the loop's own ordered set (the wait's timeout, no timer
// descriptor), deadlines that their owners hold wait in a heap beside them (see
// PLMLoopDeadline.h), and tasks from the loop's own thread are queued without a wake-up.
//
// post() may be called from any thread; every other call is the loop thread's.
#include <sys/epoll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/PLMLoopDeadline.h"

class PLMLoopReactor {
 public:
  using Clock = std::chrono::steady_clock;
  using Task = std::function<void()>;

  // What a watched descriptor calls when it is ready in the direction it was watched
  // for (an error or hang-up counts as ready both ways).
  struct Readiness {
    virtual void ready() = 0;

   protected:
    ~Readiness() = default;
  };

  // Answers a key that cancelTimer() takes; a timer that has fired or been cancelled
  // is simply not found.
  using TimerKey = std::pair<Clock::time_point, uint64_t>;

  PLMLoopReactor();
  ~PLMLoopReactor();
  PLMLoopReactor(const PLMLoopReactor&) = delete;
  PLMLoopReactor& operator=(const PLMLoopReactor&) = delete;

  // Runs on the calling thread, which becomes the loop's (`started` runs first, on it),
  // until release() was called and no task, timer or watched descriptor is left.
  void run(const Task& started = {});
  bool onThread() const { return tRunning == this; }

  // Queues a task behind every task queued before it (from any thread).
  void post(Task task);
  // Lets run() return once the loop has nothing left (from any thread).
  void release();
  // How long the loop has waited for work since it began (from any thread): a loop
  // that slept little over a while had no time left for more.
  std::chrono::nanoseconds slept() const;

  // Runs `task` once the loop has run what is ready now, before it waits again: what
  // several handlers of one turn leave behind is then done once (loop thread only).
  void atTurnEnd(Task task) { turnEnd_.push_back(std::move(task)); }

  TimerKey addTimer(Clock::time_point at, Task fire);
  void cancelTimer(const TimerKey& key);
  // Makes `deadline` due at `at` (moved there when it already waits); it waits until it
  // is due or disarmed, and its owner disarms it before it goes.
  void arm(PLMLoopDeadline& deadline, Clock::time_point at);
  void disarm(PLMLoopDeadline& deadline);
  // Inside a watched descriptor's handler: the epoll events it was handed out with (0
  // elsewhere), so a connect answered with no error or hang-up needs no question to the
  // kernel about its result.
  uint32_t handedEvents() const { return handed_; }
  // Timers and deadlines that wait now (for tests: what a closed connection leaves).
  size_t timersWaiting() const { return timers_.size() + deadlines_.size(); }

  // Watches fd for reading or writing; `ready` stays held until unwatch(). Answers
  // false when another handler already watches that direction of fd on this loop, or
  // the descriptor cannot be watched.
  bool watch(int fd, bool write, std::shared_ptr<Readiness> ready);
  // Stops watching that direction of fd if `ready` still holds it; the loop lets go of
  // the descriptor (it is removed from the set) before this returns when nothing else
  // watches it. With `atTurnEnd`, for a descriptor of which no copy is open that the
  // loop is not told of (duplicated()), it leaves the set at the turn's end instead: one
  // handed from one handler to another in one turn (a connect's write watch to the
  // connection's read watch) costs one change, not a removal and an addition, and one
  // closed meanwhile is taken out by its close.
  void unwatch(int fd, bool write, const Readiness* ready, bool atTurnEnd = false);
  // The owner closes fd next, and no other copy of it is open: one waiting to leave the
  // set is forgotten with no system call (the close takes it out). With a copy open it
  // leaves at once.
  void forget(int fd);
  // A copy of fd was opened (true) or closed (false) to watch one direction apart: while
  // one is open, fd's registration must be removed before fd is closed.
  void duplicated(int fd, bool opened);

 private:
  struct Watched {
    std::shared_ptr<Readiness> read;
    std::shared_ptr<Readiness> write;
    uint32_t events = 0;  // what the set holds for it (0: not in the set)
    uint32_t generation = 0;
    uint32_t copies = 0;   // open duplicates of fd (duplicated())
    bool leaving = false;  // in the set with no handler: removed at the turn's end
  };

  bool update(int fd, Watched& w);
  void remove(int fd, Watched& w);
  void removeLeaving();
  void dispatch(const epoll_event& event);
  void takeIncoming();
  void runDueTimers();
  // The first of the timers and deadlines, or none.
  std::optional<Clock::time_point> nextDue() const;
  static bool earlier(const PLMLoopDeadline* a, const PLMLoopDeadline* b);
  void siftUp(size_t slot);
  void siftDown(size_t slot);
  void placeDeadline(PLMLoopDeadline* deadline, size_t slot);
  void spareTimer(std::map<TimerKey, Task>::node_type node);
  void runTurnEnd();
  // Writes the wake-up descriptor if the loop sleeps (from any thread).
  void wake();
  bool idle();

  int epoll_ = -1;
  int wake_ = -1;
  // The loop whose run() this thread is in: asked on every queue check, so a read of
  // the thread's own slot rather than a thread-id comparison.
  static constinit thread_local const PLMLoopReactor* tRunning;

  std::mutex m_;
  std::vector<Task> incoming_;  // under m_
  bool released_ = false;       // under m_
  std::atomic<bool> hasIncoming_{false};
  std::atomic<bool> sleeping_{false};
  // Nanoseconds of the loop's waits that ended (the loop thread's), and what slept()
  // reads: twice that total, or during a wait twice (total - its start) plus one.
  int64_t sleptTotal_ = 0;
  std::atomic<int64_t> sleptState_{0};

  // The loop thread's own.
  std::deque<Task> tasks_;
  std::vector<Task> turnEnd_;
  std::vector<Task> turnEndRunning_;
  std::map<TimerKey, Task> timers_;
  // Nodes of fired or cancelled timers, for the next ones: a connection arms a few
  // time-outs, and each would allocate a node.
  std::vector<std::map<TimerKey, Task>::node_type> spareTimers_;
  uint64_t timerSequence_ = 0;
  // Armed deadlines, a binary heap by (time, sequence); each knows its slot.
  std::vector<PLMLoopDeadline*> deadlines_;
  // By descriptor number (the kernel hands out the lowest free one, so the table stays
  // about as long as the most descriptors open at once); an entry with neither handler
  // is not watched.
  std::vector<Watched> watched_;
  // Descriptors that lost their last handler this turn (with the generation they had).
  std::vector<std::pair<int, uint32_t>> leaving_;
  uint32_t generation_ = 0;
  size_t inSet_ = 0;
  uint32_t handed_ = 0;
  // When the last wait that may have slept ended, for the turn's due timers.
  Clock::time_point wokeAt_{};
  bool wokeAtValid_ = false;
};
