#include "platform/PLMDispatch.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <asio/bind_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <semaphore>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/PLMDispatchDeadline.h"
#include "platform/PLMDispatchExit.h"
#include "platform/PLMDispatchWatch.h"
#include "platform/PLMLoopReactor.h"

namespace {

// Blocks run per drain before a serial queue yields its worker to other queues.
constexpr int kDrainBatch = 64;

// The worker pool every queue, timer and source runs on. Never destroyed: blocks may
// still be running while static destructors run at exit. A program may end its workers
// as its last step (PLMDispatchEndWorkersForExit).
//
// Workers start as blocks need them: every queue block posted counts until it has run,
// and a post that leaves no worker free for the reactor (timers and descriptor
// readiness, which never block) starts one more, up to the bound. An idle engine thus
// keeps the few workers its peak concurrency needed instead of a fixed pool per core.
class Pool {
 public:
  static Pool& shared() {
    static Pool* pool = new Pool();
    return *pool;
  }
  asio::io_context& io() { return io_; }

  // Runs a queue block on a worker.
  template <class F>
  void post(F&& block) {
    const unsigned outstanding = ++outstanding_;
    if (outstanding >= workers_.load(std::memory_order_relaxed) && workers_.load(std::memory_order_relaxed) < bound_)
      grow(outstanding);
    asio::post(io_, [this, block = std::forward<F>(block)]() mutable {
      struct Done {
        std::atomic<unsigned>& count;
        ~Done() { --count; }
      } done{outstanding_};
      block();
    });
  }

 private:
  static constexpr unsigned kFirstWorkers = 2;

  Pool() : guard_(asio::make_work_guard(io_)), bound_(std::max(8u, std::thread::hardware_concurrency() * 2)) {
    std::lock_guard<std::mutex> l(growing_);
    for (unsigned i = 0; i < kFirstWorkers; i++) start();
  }

  void grow(unsigned outstanding) {
    std::lock_guard<std::mutex> l(growing_);
    while (workers_.load() <= outstanding && workers_.load() < bound_)
      if (!start()) return;
  }

  // With growing_ held.
  bool start() {
    if (ending_) return false;
    // Returns once the worker runs: a process that exits right after its first blocks (a
    // command-line run) then never leaves a thread created but not yet started, whose
    // start-up state and first block the leak check at exit cannot see.
    struct Start {
      Pool* pool;
      std::binary_semaphore running{0};
    } start{this};
    pthread_t thread;
    const int made = pthread_create(
        &thread, nullptr,
        [](void* argument) -> void* {
          auto* start = static_cast<Start*>(argument);
          Pool* pool = start->pool;
          pthread_setname_np(pthread_self(), "plm-worker");
          start->running.release();
          pool->io_.run();
          return nullptr;
        },
        &start);
    if (made != 0) return false;  // the workers there are carry on
    start.running.acquire();
    threads_.push_back(thread);
    workers_++;
    return true;
  }

 public:
  void endWorkers(std::chrono::milliseconds wait) {
    std::vector<pthread_t> threads;
    {
      std::lock_guard<std::mutex> l(growing_);
      ending_ = true;
      threads.swap(threads_);
    }
    io_.stop();
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    const long long total = deadline.tv_nsec + std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    deadline.tv_sec += time_t(total / 1000000000);
    deadline.tv_nsec = long(total % 1000000000);
    // A worker still in a block past the wait is left running.
    for (pthread_t thread : threads)
      if (pthread_timedjoin_np(thread, nullptr, &deadline) != 0) pthread_detach(thread);
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  const unsigned bound_;
  std::mutex growing_;
  // The workers' threads, joined at the program's end (endWorkers).
  std::vector<pthread_t> threads_;
  bool ending_ = false;
  std::atomic<unsigned> workers_{0};
  // Queue blocks posted and not yet finished.
  std::atomic<unsigned> outstanding_{0};
};

// Queues the calling thread runs blocks of, innermost last.
thread_local std::vector<const PLMDispatchQueue*> tHeld;

struct HeldScope {
  explicit HeldScope(const PLMDispatchQueue* q) { tHeld.push_back(q); }
  ~HeldScope() { tHeld.pop_back(); }
};

// Hand-off of a serial queue to a thread waiting in sync().
struct HandOff {
  std::mutex m;
  std::condition_variable cv;
  bool granted = false;
  void grant() {
    std::lock_guard<std::mutex> l(m);
    granted = true;
    cv.notify_one();
  }
  void wait() {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [this] { return granted; });
  }
};

struct MainLoopState {
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  bool stopped = false;
  int eventFd = -1;
  std::atomic<pthread_t> mainThread{};
  std::atomic<bool> hasMainThread{false};

  MainLoopState() { eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
  void signal() {
    {
      std::lock_guard<std::mutex> l(m);
      ready = true;
    }
    cv.notify_all();
    uint64_t one = 1;
    ssize_t r = ::write(eventFd, &one, sizeof one);
    (void)r;
  }
  void markMainThread() {
    mainThread.store(pthread_self());
    hasMainThread.store(true);
  }
};

MainLoopState& mainState() {
  static auto* s = new MainLoopState();
  return *s;
}

// The event loop of a loop queue. Its thread holds it until the loop has no work
// left, which happens once the queue let it go.
using Loop = PLMLoopReactor;

struct WatchState {
  std::atomic<bool> used{false};
  std::atomic<uint64_t> owner{0};
  std::atomic<size_t> globalUnfinished{0};
  std::atomic<size_t> privateUnfinished{0};
  std::mutex m;
  PLMDispatchWatch::StaleHandler onStale;
};

WatchState& watchState() {
  static auto* s = new WatchState();
  return *s;
}

// The owner of the marked block this thread runs now (0: none). Work it queues carries
// that owner rather than the one set now, so what a test's block on a private queue
// queues later is still that test's.
thread_local uint64_t tRunningOwner = 0;

// The owner a block queued now on this thread is marked with.
uint64_t queuingOwner() {
  return tRunningOwner ? tRunningOwner : watchState().owner.load();
}

struct RunningOwnerScope {
  explicit RunningOwnerScope(uint64_t owner) : previous(tRunningOwner) {
    if (owner) tRunningOwner = owner;
  }
  ~RunningOwnerScope() { tRunningOwner = previous; }
  uint64_t previous;
};

// The block marked with the owner it is queued under (see PLMDispatchWatch).
PLMBlock watched(PLMBlock block, uint64_t owner, bool global, bool delayed) {
  auto& w = watchState();
  if (global) w.globalUnfinished++;
  return [block = std::move(block), owner, global, delayed] {
    auto& w = watchState();
    struct Done {
      bool global;
      ~Done() {
        if (global) watchState().globalUnfinished--;
      }
    } done{global};
    if (owner && owner != w.owner.load()) {
      if (delayed) return;
      PLMDispatchWatch::StaleHandler handler;
      {
        std::lock_guard<std::mutex> l(w.m);
        handler = w.onStale;
      }
      if (handler) handler(owner);
      return;
    }
    RunningOwnerScope running(owner);
    block();
  };
}

// A block of a private queue queued under an owner: it always runs, and counts as that
// owner's unfinished work until it has run or its queue dropped it.
PLMBlock watchedPrivate(PLMBlock block, uint64_t owner) {
  struct Pending {
    Pending() { watchState().privateUnfinished++; }
    ~Pending() { watchState().privateUnfinished--; }
  };
  return [block = std::move(block), owner, pending = std::make_shared<Pending>()] {
    RunningOwnerScope running(owner);
    block();
  };
}

}  // namespace

struct PLMDispatchQueue::Impl {
  struct Item {
    PLMBlock block;
    HandOff* handOff = nullptr;
  };

  std::string label;
  bool serial = true;
  bool main = false;
  bool global = false;
  // Set for a loop queue.
  std::shared_ptr<Loop> loop;
  std::mutex m;
  std::deque<Item> items;
  // A loop's drain only: the blocks it took from items and has not run yet, ahead of
  // any in items.
  std::deque<Item> taken;
  bool owned = false;  // a drainer or a sync caller holds the queue
  std::weak_ptr<PLMDispatchQueue> self;
  // A loop queue with a drain posted and not yet started.
  PLMDispatchQueuePtr posted;

  // Called by whoever holds the queue (owned), so one at a time.
  void schedule() {
    if (main) {
      mainState().signal();
      return;
    }
    auto strong = self.lock();
    // A loop drains on its own thread; a block it queues for itself while draining
    // is taken by the same drain. Its task carries the bare address, which a loop
    // task holds without an allocation; the queue holds itself until the drain starts.
    if (loop) {
      posted = std::move(strong);
      return loop->post([impl = this] {
        auto held = std::move(impl->posted);
        impl->drain(held.get());
      });
    }
    Pool::shared().post([strong] { strong->impl_->drain(strong.get()); });
  }

  // Runs queued blocks until the queue is empty, a batch is done, or a sync caller
  // takes the queue over.
  void drain(const PLMDispatchQueue* q) {
    if (loop) return drainLoop(q);
    HeldScope held(q);
    for (int n = 0;; n++) {
      Item item;
      {
        std::lock_guard<std::mutex> l(m);
        if (items.empty()) {
          owned = false;
          return;
        }
        if (n >= kDrainBatch && !main) break;  // yield; still owned
        item = std::move(items.front());
        items.pop_front();
      }
      if (item.handOff) {
        item.handOff->grant();  // ownership passes to the waiting caller
        return;
      }
      item.block();
    }
    schedule();
  }

  // A loop's drain: no sync caller waits in its list (a loop runs their blocks itself),
  // so it takes all that waits under one lock and runs it in order, each block let go
  // before the next runs.
  void drainLoop(const PLMDispatchQueue* q) {
    HeldScope held(q);
    for (int n = 0;; n++) {
      if (taken.empty()) {
        std::lock_guard<std::mutex> l(m);
        if (items.empty()) {
          owned = false;
          return;
        }
        if (n >= kDrainBatch) break;  // yield; still owned
        taken.swap(items);
      } else if (n >= kDrainBatch) {
        break;
      }
      Item item = std::move(taken.front());
      taken.pop_front();
      item.block();
    }
    schedule();
  }

  // The event loop that runs the timers and sources of a queue other than a loop.
  static asio::io_context& io() { return Pool::shared().io(); }
  static Loop* loopOf(const PLMDispatchQueue& q) { return q.impl_->loop.get(); }

  ~Impl() {
    if (loop) loop->release();
  }

  // Queues a block as it is, unmarked.
  static void enqueue(PLMDispatchQueue& q, PLMBlock block);

  static size_t queued(const PLMDispatchQueue& q) {
    std::lock_guard<std::mutex> l(q.impl_->m);
    return q.impl_->items.size();
  }

  // Whether blocks queued on q now are marked with their owner.
  static bool watches(const PLMDispatchQueue& q) {
    return (q.impl_->main || q.impl_->global) && watchState().used.load(std::memory_order_relaxed);
  }
  // Whether blocks queued on q, a private queue, now count for their owner.
  static bool countsPrivate(const PLMDispatchQueue& q) {
    return !q.impl_->main && !q.impl_->global && watchState().used.load(std::memory_order_relaxed);
  }

  // Called when a sync caller is done with the queue it owned.
  void release() {
    bool more;
    {
      std::lock_guard<std::mutex> l(m);
      more = !items.empty();
      if (!more) owned = false;
    }
    if (more) schedule();
  }
};

PLMDispatchQueue::PLMDispatchQueue(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PLMDispatchQueue::~PLMDispatchQueue() = default;

PLMDispatchQueuePtr PLMDispatchQueue::serial(std::string label, PLMQos) {
  auto impl = std::make_unique<Impl>();
  impl->label = std::move(label);
  auto q = PLMDispatchQueuePtr(new PLMDispatchQueue(std::move(impl)));
  q->impl_->self = q;
  return q;
}

PLMDispatchQueuePtr PLMDispatchQueue::concurrent(std::string label, PLMQos qos) {
  auto q = serial(std::move(label), qos);
  q->impl_->serial = false;
  return q;
}

PLMDispatchQueuePtr PLMDispatchQueue::loop(std::string label) {
  auto q = serial(label);
  auto loop = std::make_shared<Loop>();
  q->impl_->loop = loop;
  std::binary_semaphore running{0};
  std::thread([loop, &running] {
    pthread_setname_np(pthread_self(), "plm-loop");
    loop->run([&running] { running.release(); });
  }).detach();
  running.acquire();
  return q;
}

void PLMDispatchEndWorkersForExit(PLMDuration wait) {
  Pool::shared().endWorkers(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
}

const PLMDispatchQueuePtr& PLMDispatchQueue::main() {
  static auto* q = [] {
    auto p = new PLMDispatchQueuePtr(serial("pellumo.main-thread"));
    (*p)->impl_->main = true;
    return p;
  }();
  return *q;
}

const PLMDispatchQueuePtr& PLMDispatchQueue::global(PLMQos qos) {
  static auto* queues = [] {
    auto* v = new std::vector<PLMDispatchQueuePtr>();
    const char* names[] = {"background", "utility", "default", "user-initiated", "user-interactive"};
    for (int i = 0; i < 5; i++) {
      v->push_back(concurrent(std::string("pellumo.root.") + names[i] + "-qos"));
      v->back()->impl_->global = true;
    }
    return v;
  }();
  return (*queues)[static_cast<int>(qos)];
}

const std::string& PLMDispatchQueue::label() const {
  return impl_->label;
}
bool PLMDispatchQueue::isSerial() const {
  return impl_->serial;
}
bool PLMDispatchQueue::isMain() const {
  return impl_->main;
}
bool PLMDispatchQueue::isLoop() const {
  return impl_->loop != nullptr;
}
std::optional<PLMDuration> PLMDispatchQueue::loopSleptTime() const {
  if (!impl_->loop) return std::nullopt;
  return impl_->loop->slept();
}

bool PLMDispatchQueue::isCurrent() const {
  // A loop's thread runs nothing but the loop's work, also between its blocks (where
  // what a finished block held is let go). Asked first: it needs no look at the
  // thread's held queues.
  if (impl_->loop && impl_->loop->onThread()) return true;
  return std::find(tHeld.begin(), tHeld.end(), this) != tHeld.end();
}

PLMDispatchQueue* PLMDispatchQueue::current() {
  return tHeld.empty() ? nullptr : const_cast<PLMDispatchQueue*>(tHeld.back());
}

void PLMDispatchQueue::async(PLMBlock block) {
  if (!block) return;
  if (Impl::watches(*this)) {
    block = watched(std::move(block), queuingOwner(), impl_->global, false);
  } else if (Impl::countsPrivate(*this)) {
    if (uint64_t owner = queuingOwner()) block = watchedPrivate(std::move(block), owner);
  }
  Impl::enqueue(*this, std::move(block));
}

void PLMDispatchQueue::atTurnEnd(PLMBlock block) {
  if (!block) return;
  if (!impl_->loop || !impl_->loop->onThread()) return async(std::move(block));
  if (Impl::countsPrivate(*this)) {
    if (uint64_t owner = queuingOwner()) block = watchedPrivate(std::move(block), owner);
  }
  impl_->loop->atTurnEnd([strong = shared_from_this(), block = std::move(block)] {
    HeldScope held(strong.get());
    block();
  });
}

void PLMDispatchQueue::Impl::enqueue(PLMDispatchQueue& q, PLMBlock block) {
  auto& impl_ = q.impl_;
  if (!impl_->serial) {
    auto strong = q.shared_from_this();
    Pool::shared().post([strong, block = std::move(block)] {
      HeldScope held(strong.get());
      block();
    });
    return;
  }
  bool needSchedule = false;
  {
    std::lock_guard<std::mutex> l(impl_->m);
    impl_->items.push_back(Impl::Item{std::move(block), nullptr});
    if (!impl_->owned) {
      impl_->owned = true;
      needSchedule = true;
    }
  }
  if (needSchedule) impl_->schedule();
}

void PLMDispatchQueue::sync(const PLMBlock& block) {
  if (!block) return;
  if (isCurrent() || !impl_->serial) {
    HeldScope held(this);
    block();
    return;
  }
  if (impl_->main && PLMMainLoop::isMainThread()) {
    // Earlier blocks first, then this one, all on the main thread.
    PLMMainLoop::runReady();
    HeldScope held(this);
    block();
    return;
  }
  if (impl_->main || impl_->loop) {
    // Blocks of the main queue run on the main thread, a loop's on its own.
    PLMSemaphore done;
    Impl::enqueue(*this, [&] {
      block();
      done.signal();
    });
    done.wait();
    return;
  }
  HandOff handOff;
  bool mustWait = false;
  {
    std::lock_guard<std::mutex> l(impl_->m);
    if (!impl_->owned) {
      impl_->owned = true;
    } else {
      impl_->items.push_back(Impl::Item{{}, &handOff});
      mustWait = true;
    }
  }
  if (mustWait) handOff.wait();
  {
    HeldScope held(this);
    block();
  }
  impl_->release();
}

bool PLMDispatchQueue::runIfIdle(const PLMBlock& block) {
  if (!block || !impl_->serial || impl_->main || impl_->loop || isCurrent()) return false;
  {
    std::lock_guard<std::mutex> l(impl_->m);
    if (impl_->owned) return false;
    impl_->owned = true;
  }
  {
    HeldScope held(this);
    block();
  }
  impl_->release();
  return true;
}

void PLMDispatchQueue::after(PLMDuration delay, PLMBlock block) {
  if (delay <= PLMDuration::zero()) {
    async(std::move(block));
    return;
  }
  auto strong = shared_from_this();
  if (impl_->loop) {
    const auto at = std::chrono::steady_clock::now() + delay;
    auto fire = [strong, block = std::move(block)] {
      HeldScope held(strong.get());
      block();
    };
    // On the loop's own thread the timer is added there and then, with no task.
    if (impl_->loop->onThread()) {
      impl_->loop->addTimer(at, std::move(fire));
      return;
    }
    impl_->loop->post(
        [loop = impl_->loop.get(), at, fire = std::move(fire)]() mutable { loop->addTimer(at, std::move(fire)); });
    return;
  }
  auto timer = std::make_shared<asio::steady_timer>(Impl::io(), delay);
  const bool watch = Impl::watches(*this);
  const uint64_t owner = watch ? queuingOwner() : 0;
  timer->async_wait([timer, strong, watch, owner, block = std::move(block)](const asio::error_code&) mutable {
    if (watch) return Impl::enqueue(*strong, watched(std::move(block), owner, strong->impl_->global, true));
    strong->async(std::move(block));
  });
}

// ---- main loop

bool PLMMainLoop::isMainThread() {
  auto& s = mainState();
  return s.hasMainThread.load() && pthread_equal(s.mainThread.load(), pthread_self());
}

size_t PLMMainLoop::runReady() {
  auto& s = mainState();
  if (!s.hasMainThread.load()) s.markMainThread();
  {
    std::lock_guard<std::mutex> l(s.m);
    s.ready = false;
  }
  uint64_t drained;
  ssize_t r = ::read(s.eventFd, &drained, sizeof drained);
  (void)r;
  auto& q = PLMDispatchQueue::main();
  size_t before;
  {
    std::lock_guard<std::mutex> l(q->impl_->m);
    before = q->impl_->items.size();
  }
  if (before) q->impl_->drain(q.get());
  return before;
}

void PLMMainLoop::run() {
  auto& s = mainState();
  s.markMainThread();
  {
    std::lock_guard<std::mutex> l(s.m);
    s.stopped = false;
  }
  for (;;) {
    {
      std::unique_lock<std::mutex> l(s.m);
      s.cv.wait(l, [&] { return s.ready || s.stopped; });
      if (s.stopped) return;
    }
    runReady();
  }
}

void PLMMainLoop::stop() {
  auto& s = mainState();
  {
    std::lock_guard<std::mutex> l(s.m);
    s.stopped = true;
  }
  s.cv.notify_all();
}

bool PLMMainLoop::runUntil(const std::function<bool()>& done, PLMDuration timeout) {
  auto& s = mainState();
  s.markMainThread();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    runReady();
    if (done()) return true;
    std::unique_lock<std::mutex> l(s.m);
    if (!s.cv.wait_until(l, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(10)),
                         [&] { return s.ready; })) {
      if (std::chrono::steady_clock::now() >= deadline) {
        l.unlock();
        runReady();
        return done();
      }
    }
  }
}

int PLMMainLoop::wakeupDescriptor() {
  return mainState().eventFd;
}

// ---- the watch of who queued what

void PLMDispatchWatch::setOwner(uint64_t owner) {
  auto& w = watchState();
  if (owner) w.used.store(true);
  w.owner.store(owner);
}

uint64_t PLMDispatchWatch::owner() {
  return watchState().owner.load();
}

void PLMDispatchWatch::setStaleHandler(StaleHandler handler) {
  auto& w = watchState();
  std::lock_guard<std::mutex> l(w.m);
  w.onStale = std::move(handler);
}

size_t PLMDispatchWatch::mainQueued() {
  return PLMDispatchQueue::Impl::queued(*PLMDispatchQueue::main());
}

size_t PLMDispatchWatch::globalUnfinished() {
  return watchState().globalUnfinished.load();
}

size_t PLMDispatchWatch::privateUnfinished() {
  return watchState().privateUnfinished.load();
}

size_t PLMDispatchWatch::loopTimersWaiting(PLMDispatchQueue& loop) {
  auto* reactor = PLMDispatchQueue::Impl::loopOf(loop);
  if (!reactor) return 0;
  return loop.syncValue([reactor] { return reactor->timersWaiting(); });
}

// ---- timers

struct PLMDispatchTimer::Impl {
  PLMDispatchQueuePtr queue;
  PLMBlock handler;
  // A loop queue's own loop runs the fields below and the fires, there and then;
  // elsewhere a strand on the pool does.
  Loop* loop = nullptr;
  std::optional<asio::strand<asio::io_context::executor_type>> strand;
  std::optional<asio::steady_timer> timer;
  std::optional<PLMLoopReactor::TimerKey> loopTimer;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> pending{false};
  // Touched on the loop or the strand only.
  bool active = false;
  bool scheduled = false;
  std::chrono::steady_clock::time_point next;
  PLMDuration interval{0};
  uint64_t generation = 0;
  // While the loop holds a fire: the timer, which the loop's task does not hold (it
  // carries the bare address, so arming allocates no task).
  std::shared_ptr<PLMDispatchTimer> armed;

  struct Whole;

  // A change made on the loop's own thread is made at once, its handler's too: a timer
  // armed and disarmed for every request of a connection then costs no block, and of
  // two changes in one turn the later one wins.
  template <class F>
  void run(F&& change) {
    if (loop) {
      if (loop->onThread()) return change();
      return loop->post(std::forward<F>(change));
    }
    asio::post(*strand, std::forward<F>(change));
  }
  void stopWaiting() {
    generation++;
    if (!loop) {
      timer->cancel();
      return;
    }
    if (loopTimer) loop->cancelTimer(*loopTimer);
    loopTimer.reset();
    // Every caller holds the timer itself.
    armed.reset();
  }
};

// The timer, its state and the shared count in one allocation: the state lives beside
// the timer, which lends it to impl_ and takes it back before it goes.
struct PLMDispatchTimer::Impl::Whole final : PLMDispatchTimer {
  Impl parts;
  Whole() { impl_.reset(&parts); }
  ~Whole() { [[maybe_unused]] auto* lent = impl_.release(); }
};

std::shared_ptr<PLMDispatchTimer> PLMDispatchTimer::create(PLMDispatchQueuePtr queue, PLMBlock handler) {
  std::shared_ptr<PLMDispatchTimer> t = std::make_shared<Impl::Whole>();
  t->impl_->loop = PLMDispatchQueue::Impl::loopOf(*queue);
  if (!t->impl_->loop) {
    t->impl_->strand.emplace(asio::make_strand(PLMDispatchQueue::Impl::io()));
    t->impl_->timer.emplace(PLMDispatchQueue::Impl::io());
  }
  t->impl_->queue = std::move(queue);
  t->impl_->handler = std::move(handler);
  return t;
}

PLMDispatchTimer::~PLMDispatchTimer() = default;

namespace {
void armTimer(const std::shared_ptr<PLMDispatchTimer>& self, PLMDispatchTimer::Impl* impl);

void fireTimer(const std::shared_ptr<PLMDispatchTimer>& self, PLMDispatchTimer::Impl* impl, uint64_t gen) {
  if (gen != impl->generation || !impl->active || impl->cancelled.load()) return;
  impl->loopTimer.reset();
  // The fire's own bookkeeping comes first, so a change the handler makes (at once, on a
  // loop) is not undone by it.
  const bool repeats = impl->interval > PLMDuration::zero();
  if (repeats) {
    auto now = std::chrono::steady_clock::now();
    impl->next += impl->interval;
    if (impl->next <= now) {
      auto behind = (now - impl->next) / impl->interval + 1;
      impl->next += behind * impl->interval;
    }
  } else {
    impl->scheduled = false;
  }
  if (impl->loop) {
    HeldScope held(impl->queue.get());
    impl->handler();
  } else if (!impl->pending.exchange(true)) {
    std::weak_ptr<PLMDispatchTimer> weak = self;
    PLMDispatchQueue::Impl::enqueue(*impl->queue, [weak, impl] {
      auto strong = weak.lock();
      if (!strong) return;
      impl->pending.store(false);
      if (!impl->cancelled.load()) impl->handler();
    });
  }
  // A handler that scheduled, suspended or cancelled the timer has moved its generation
  // on and armed what it wanted.
  if (repeats && gen == impl->generation) armTimer(self, impl);
}

void armTimer(const std::shared_ptr<PLMDispatchTimer>& self, PLMDispatchTimer::Impl* impl) {
  if (!impl->active || !impl->scheduled || impl->cancelled.load()) return;
  impl->stopWaiting();
  const uint64_t gen = impl->generation;
  if (impl->loop) {
    impl->armed = self;
    impl->loopTimer = impl->loop->addTimer(impl->next, [impl, gen] {
      const auto held = std::move(impl->armed);
      fireTimer(held, impl, gen);
    });
    return;
  }
  impl->timer->expires_at(impl->next);
  impl->timer->async_wait(asio::bind_executor(*impl->strand, [self, impl, gen](const asio::error_code& ec) {
    if (!ec) fireTimer(self, impl, gen);
  }));
}
}  // namespace

void PLMDispatchTimer::schedule(PLMDuration start, PLMDuration interval, PLMDuration) {
  auto self = shared_from_this();
  impl_->run([self, start, interval] {
    auto* impl = self->impl_.get();
    impl->interval = interval;
    impl->next = std::chrono::steady_clock::now() + start;
    impl->scheduled = true;
    impl->stopWaiting();
    armTimer(self, impl);
  });
}

void PLMDispatchTimer::resume() {
  auto self = shared_from_this();
  impl_->run([self] {
    auto* impl = self->impl_.get();
    if (impl->active) return;
    impl->active = true;
    armTimer(self, impl);
  });
}

void PLMDispatchTimer::suspend() {
  auto self = shared_from_this();
  impl_->run([self] {
    auto* impl = self->impl_.get();
    impl->active = false;
    impl->stopWaiting();
  });
}

void PLMDispatchTimer::cancel() {
  if (impl_->cancelled.exchange(true)) return;
  auto self = shared_from_this();
  impl_->run([self] {
    auto* impl = self->impl_.get();
    impl->active = false;
    impl->stopWaiting();
  });
}

bool PLMDispatchTimer::isCancelled() const {
  return impl_->cancelled.load();
}

// ---- deadlines

void PLMDispatchDeadline::set(const PLMDispatchQueuePtr& queue, PLMDuration after) {
  place(queue, Clock::now() + after, after);
}

void PLMDispatchDeadline::setAt(const PLMDispatchQueuePtr& queue, Clock::time_point at) {
  // A loop needs no duration; only a timer elsewhere reads the clock again.
  place(queue, at, PLMDuration::zero());
}

void PLMDispatchDeadline::place(const PLMDispatchQueuePtr& queue, Clock::time_point at, PLMDuration after) {
  if (queue_ != queue.get()) {
    clear();
    queue_ = queue.get();
    loop_ = PLMDispatchQueue::Impl::loopOf(*queue);
    if (timer_) timer_->cancel();
    timer_.reset();
  }
  set_ = true;
  // The loop sets the time itself: it tells a move earlier from one later by it.
  if (loop_) return loop_->arm(*this, at);
  if (after == PLMDuration::zero())
    after = std::max(PLMDuration::zero(), std::chrono::duration_cast<PLMDuration>(at - Clock::now()));
  at_ = at;
  if (!timer_) {
    // Elsewhere than a loop the owner's object may end off the queue once cleared: the
    // timer's fire looks at it only while the timer is not cancelled.
    timer_ = PLMDispatchTimer::create(queue, [this] { timerFired(); });
  }
  timer_->schedule(after, PLMDuration::zero());
  if (!timerRuns_) timer_->resume();
  timerRuns_ = true;
}

void PLMDispatchDeadline::clear() {
  set_ = false;
  if (loop_) return loop_->disarm(*this);
  if (timer_ && timerRuns_) timer_->suspend();
  timerRuns_ = false;
}

PLMDispatchDeadline::~PLMDispatchDeadline() {
  if (loop_ && waiting()) {
    // Owners clear it on the loop; one that did not is taken out there.
    if (loop_->onThread()) {
      loop_->disarm(*this);
    } else {
      queue_->sync([this] { loop_->disarm(*this); });
    }
  }
  if (timer_) timer_->cancel();
}

void PLMDispatchDeadline::due() {
  set_ = false;
  HeldScope held(queue_);
  handler_();
}

void PLMDispatchDeadline::timerFired() {
  if (!set_) return;
  // A fire of an earlier setting, queued before the deadline moved on.
  const auto now = Clock::now();
  if (now < at_) {
    timer_->schedule(at_ - now, PLMDuration::zero());
    return;
  }
  set_ = false;
  handler_();
}

// ---- descriptor sources

// On the pool, the source's state and its descriptor's calls are under one lock rather
// than on a strand: readiness goes from the reactor to the queue in one hop, and the
// handler's queue arms the next wait itself (a descriptor becomes ready once per socket
// event). On a loop queue the loop watches the descriptor itself (see PLMLoopReactor)
// and calls the handler there and then.
struct PLMDispatchSource::Impl final : PLMLoopReactor::Readiness {
  Kind kind = Kind::Read;
  int fd = -1;
  PLMDispatchQueuePtr queue;
  PLMBlock handler;
  Loop* loop = nullptr;
  std::unique_ptr<asio::posix::stream_descriptor> descriptor;
  // A duplicate of fd that the pool's reactor watches, so a read and a write source can
  // share one descriptor and the reactor never sees a number the owner has closed. A
  // loop watches fd itself, and a duplicate only when another source of the same
  // direction on that loop holds fd.
  int watchFd = -1;
  bool watchTried = false;
  // Holding::Sole: nothing but this process's owner holds fd.
  bool sole = false;
  std::atomic<bool> cancelled{false};
  // Resumed and not suspended. On the pool it changes under m; on a loop, whose thread
  // alone watches the descriptor, it is read there without the lock.
  std::atomic<bool> active{false};
  // Guards the fields below and every call on the descriptor.
  std::mutex m;
  bool waiting = false;
  bool handlerQueued = false;
  // The loop's thread only: whether the loop holds this source's watch, and on what.
  bool watched = false;
  int loopKey = -1;
  // A loop's cancel handler and the source itself, while the block that runs it waits.
  PLMBlock cancelHandler;
  std::shared_ptr<PLMDispatchSource> keep;
  // The source's queue only: the handler runs now, and the one a retarget made meanwhile
  // takes over once it returns (the running one must not be destroyed under itself).
  bool running = false;
  bool handlerChanges = false;
  PLMBlock nextHandler;
  // The source's queue only, during a loop's handler call: no error or hang-up came with it.
  bool clean = false;

  void callHandler() {
    running = true;
    handler();
    running = false;
    if (!handlerChanges) return;
    handlerChanges = false;
    handler = std::exchange(nextHandler, nullptr);
  }

  void ready() override {
    if (!active.load(std::memory_order_acquire) || cancelled.load()) return;
    HeldScope held(queue.get());
    clean = (loop->handedEvents() & (EPOLLERR | EPOLLHUP)) == 0;
    callHandler();
    clean = false;
  }

  // On the loop's thread: the loop watches the descriptor exactly while the source is
  // resumed and not cancelled. Changes from other threads arrive in order, and each
  // brings the watch to the state the source has by then.
  void settle(const std::shared_ptr<PLMDispatchSource>& self);

  // Runs `change` on the loop: now when called there, else queued behind earlier ones.
  // Taken as it is, so a change made there and then costs no task (whose captures, a
  // shared pointer among them, a task would keep on the heap).
  template <class F>
  void onLoop(F&& change) {
    if (loop->onThread()) return change();
    loop->post(PLMLoopReactor::Task(std::forward<F>(change)));
  }

  static void cancel(const std::shared_ptr<PLMDispatchSource>& self, PLMBlock cancelHandler, bool closes);

  struct Whole;
};

// The source, its state and the shared count in one allocation (as the timer's).
struct PLMDispatchSource::Impl::Whole final : PLMDispatchSource {
  Impl parts;
  Whole() { impl_.reset(&parts); }
  ~Whole();
};

std::shared_ptr<PLMDispatchSource> PLMDispatchSource::create(Kind kind, int fd, PLMDispatchQueuePtr queue,
                                                             PLMBlock handler, Holding holding) {
  std::shared_ptr<PLMDispatchSource> s = std::make_shared<Impl::Whole>();
  s->impl_->kind = kind;
  s->impl_->fd = fd;
  s->impl_->sole = holding == Holding::Sole;
  s->impl_->loop = PLMDispatchQueue::Impl::loopOf(*queue);
  s->impl_->queue = std::move(queue);
  s->impl_->handler = std::move(handler);
  if (!s->impl_->loop)
    s->impl_->descriptor = std::make_unique<asio::posix::stream_descriptor>(PLMDispatchQueue::Impl::io());
  return s;
}

namespace {
// With impl->m held. The reactor watches the descriptor from the first arming on, so a
// source that is never resumed (a socket's write source while every write goes out at
// once) costs no system call at all.
bool startWatching(PLMDispatchSource::Impl* impl) {
  if (impl->watchFd >= 0) return true;
  if (impl->watchTried) return false;
  impl->watchTried = true;
  impl->watchFd = ::fcntl(impl->fd, F_DUPFD_CLOEXEC, 0);
  if (impl->watchFd < 0) return false;
  asio::error_code ec;
  impl->descriptor->assign(impl->watchFd, ec);
  if (ec) {
    ::close(impl->watchFd);
    impl->watchFd = -1;
    return false;
  }
  return true;
}

void releaseWatch(PLMDispatchSource::Impl* impl) {
  if (impl->descriptor && impl->descriptor->is_open()) impl->descriptor->release();
  if (impl->watchFd >= 0) ::close(impl->watchFd);
  impl->watchFd = -1;
}
}  // namespace

void PLMDispatchSource::Impl::settle(const std::shared_ptr<PLMDispatchSource>& self) {
  const bool want = active.load(std::memory_order_acquire) && !cancelled.load();
  const bool write = kind == Kind::Write;
  if (want && !watched) {
    std::shared_ptr<PLMLoopReactor::Readiness> readiness(self, this);
    if (loop->watch(fd, write, readiness)) {
      loopKey = fd;
      watched = true;
    } else {
      // Another source of this direction holds fd (also one that took it while this
      // one was suspended).
      if (watchFd < 0) {
        watchFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (watchFd >= 0) loop->duplicated(fd, true);
      }
      if (watchFd >= 0 && loop->watch(watchFd, write, readiness)) {
        loopKey = watchFd;
        watched = true;
      }
    }
  } else if (!want && watched) {
    watched = false;
    // A copy (closed right after, or maybe) leaves at once, fd itself stays open.
    loop->unwatch(loopKey, write, this, sole && loopKey == fd);
  }
  if (cancelled.load()) {
    if (watchFd >= 0) loop->duplicated(fd, false);
    releaseWatch(this);
  }
}

PLMDispatchSource::Impl::Whole::~Whole() {
  // A loop's watch holds the source, so none is left here.
  releaseWatch(&parts);
  [[maybe_unused]] auto* lent = impl_.release();
}

PLMDispatchSource::~PLMDispatchSource() = default;

namespace {
void onReady(const std::shared_ptr<PLMDispatchSource>& self, PLMDispatchSource::Impl* impl, const asio::error_code& ec);

// With impl->m held.
void armSource(const std::shared_ptr<PLMDispatchSource>& self, PLMDispatchSource::Impl* impl) {
  if (!impl->active || impl->waiting || impl->handlerQueued || impl->cancelled.load()) return;
  if (!startWatching(impl)) return;
  impl->waiting = true;
  auto what = impl->kind == PLMDispatchSource::Kind::Read ? asio::posix::stream_descriptor::wait_read
                                                          : asio::posix::stream_descriptor::wait_write;
  impl->descriptor->async_wait(what, [self, impl](const asio::error_code& ec) { onReady(self, impl, ec); });
}

void onReady(const std::shared_ptr<PLMDispatchSource>& self, PLMDispatchSource::Impl* impl,
             const asio::error_code& ec) {
  std::unique_lock<std::mutex> l(impl->m);
  impl->waiting = false;
  // Compared by value: a category comparison may run during exit, after the library's
  // category objects are gone.
  if (ec && ec.value() == asio::error::operation_aborted) {
    // A suspend cancelled this wait; a resume that came in between found it still
    // pending and left the arming to us.
    armSource(self, impl);
    return;
  }
  if (ec || !impl->active || impl->cancelled.load()) return;
  impl->handlerQueued = true;
  l.unlock();
  PLMDispatchQueue::Impl::enqueue(*impl->queue, [self, impl] {
    if (!impl->cancelled.load()) impl->callHandler();
    std::lock_guard<std::mutex> relock(impl->m);
    impl->handlerQueued = false;
    armSource(self, impl);
  });
}
}  // namespace

void PLMDispatchSource::resume() {
  auto self = shared_from_this();
  if (!impl_->loop) {
    std::lock_guard<std::mutex> l(impl_->m);
    if (impl_->active) return;
    impl_->active = true;
    return armSource(self, impl_.get());
  }
  // The loop brings its watch to the state in force when each change arrives there.
  if (impl_->active.exchange(true)) return;
  impl_->onLoop([self = std::move(self)] { self->impl_->settle(self); });
}

void PLMDispatchSource::suspend() {
  auto self = shared_from_this();
  if (!impl_->loop) {
    std::lock_guard<std::mutex> l(impl_->m);
    impl_->active = false;
    asio::error_code ec;
    impl_->descriptor->cancel(ec);
    return;
  }
  impl_->active = false;
  impl_->onLoop([self = std::move(self)] { self->impl_->settle(self); });
}

void PLMDispatchSource::retarget(Kind kind, PLMBlock handler) {
  auto* impl = impl_.get();
  if (impl->running) {
    impl->nextHandler = std::move(handler);
    impl->handlerChanges = true;
  } else {
    impl->handler = std::move(handler);
  }
  if (!impl->loop) {
    std::lock_guard<std::mutex> l(impl->m);
    if (impl->kind == kind) return;
    impl->kind = kind;
    // A wait under way ends and is armed again for the new direction.
    asio::error_code ec;
    if (impl->waiting) impl->descriptor->cancel(ec);
    return;
  }
  impl->onLoop([self = shared_from_this(), kind] {
    auto* impl = self->impl_.get();
    if (impl->kind == kind) return;
    if (impl->watched) {
      // Left to the turn's end, so the watch that follows is one change of the entry.
      impl->watched = false;
      impl->loop->unwatch(impl->loopKey, impl->kind == Kind::Write, impl, impl->sole && impl->loopKey == impl->fd);
    }
    impl->kind = kind;
    impl->settle(self);
  });
}

void PLMDispatchSource::cancel(PLMBlock cancelHandler) {
  if (impl_->cancelled.exchange(true)) return;
  Impl::cancel(shared_from_this(), std::move(cancelHandler), false);
}

void PLMDispatchSource::cancelAndClose(PLMBlock closeHandler) {
  if (impl_->cancelled.exchange(true)) return;
  Impl::cancel(shared_from_this(), std::move(closeHandler), true);
}

void PLMDispatchSource::Impl::cancel(const std::shared_ptr<PLMDispatchSource>& self, PLMBlock cancelHandler,
                                     bool closes) {
  auto* impl = self->impl_.get();
  // Queued behind any handler already waiting on the queue; no handler, no block.
  auto queueHandler = [](const std::shared_ptr<PLMDispatchSource>& self, PLMBlock cancelHandler) {
    if (!cancelHandler) return;
    PLMDispatchQueue::Impl::enqueue(*self->impl_->queue,
                                    [self, cancelHandler = std::move(cancelHandler)] { cancelHandler(); });
  };
  if (!impl->loop) {
    {
      std::lock_guard<std::mutex> l(impl->m);
      impl->active = false;
      asio::error_code ec;
      impl->descriptor->cancel(ec);
      // Leave the reactor before the cancel handler, which may close the descriptor.
      releaseWatch(impl);
    }
    return queueHandler(self, std::move(cancelHandler));
  }
  impl->active = false;
  // The loop lets go of the descriptor before the cancel handler is queued; one the
  // handler closes it forgets, the close taking it out of the set.
  auto leave = [](const std::shared_ptr<PLMDispatchSource>& self, bool closes) {
    auto* impl = self->impl_.get();
    impl->settle(self);
    if (closes) impl->loop->forget(impl->fd);
  };
  if (impl->loop->onThread()) {
    leave(self, closes);
    if (!cancelHandler) return;
    // The loop has let go of the last source of the descriptor, and no copy of it is
    // open: no handler can run for it any more, so the close needs no block of its own.
    if (closes) return cancelHandler();
    // A loop runs every block it was given: the block carries the bare address, and the
    // source holds itself and its cancel handler until it has run (no allocation).
    impl->cancelHandler = std::move(cancelHandler);
    impl->keep = self;
    return PLMDispatchQueue::Impl::enqueue(*impl->queue, [impl] {
      const auto held = std::move(impl->keep);
      const PLMBlock handler = std::move(impl->cancelHandler);
      handler();
    });
  }
  impl->loop->post([self, leave, queueHandler, closes, cancelHandler = std::move(cancelHandler)]() mutable {
    leave(self, closes);
    queueHandler(self, std::move(cancelHandler));
  });
}

bool PLMDispatchSource::isCancelled() const {
  return impl_->cancelled.load();
}
int PLMDispatchSource::descriptor() const {
  return impl_->fd;
}
bool PLMDispatchSource::readyWithoutError() const {
  return impl_->clean;
}

// ---- semaphores

struct PLMSemaphore::Impl {
  std::mutex m;
  std::condition_variable cv;
  long value = 0;
};

PLMSemaphore::PLMSemaphore(long value) : impl_(std::make_unique<Impl>()) {
  impl_->value = value;
}
PLMSemaphore::~PLMSemaphore() = default;

void PLMSemaphore::signal() {
  // Notified under the lock: a waiter that takes the count may destroy the semaphore as
  // soon as it returns (a sync's lives on the waiting caller's stack), so nothing of it
  // may be touched once the lock is given up.
  std::lock_guard<std::mutex> l(impl_->m);
  impl_->value++;
  impl_->cv.notify_one();
}

bool PLMSemaphore::wait(std::optional<PLMDuration> timeout) {
  std::unique_lock<std::mutex> l(impl_->m);
  auto ready = [this] { return impl_->value > 0; };
  if (timeout) {
    if (!impl_->cv.wait_for(l, *timeout, ready)) return false;
  } else {
    impl_->cv.wait(l, ready);
  }
  impl_->value--;
  return true;
}

// ---- groups

struct PLMDispatchGroup::Impl {
  std::mutex m;
  std::condition_variable cv;
  long count = 0;
  std::vector<std::pair<PLMDispatchQueuePtr, PLMBlock>> notifications;
};

PLMDispatchGroup::PLMDispatchGroup() : impl_(std::make_shared<Impl>()) {}

void PLMDispatchGroup::enter() {
  std::lock_guard<std::mutex> l(impl_->m);
  impl_->count++;
}

void PLMDispatchGroup::leave() {
  std::vector<std::pair<PLMDispatchQueuePtr, PLMBlock>> fire;
  {
    std::lock_guard<std::mutex> l(impl_->m);
    if (impl_->count > 0) impl_->count--;
    if (impl_->count == 0) fire.swap(impl_->notifications);
  }
  impl_->cv.notify_all();
  for (auto& [q, b] : fire) q->async(std::move(b));
}

void PLMDispatchGroup::async(const PLMDispatchQueuePtr& queue, PLMBlock block) {
  enter();
  auto self = *this;
  queue->async([self, block = std::move(block)]() mutable {
    block();
    self.leave();
  });
}

void PLMDispatchGroup::notify(const PLMDispatchQueuePtr& queue, PLMBlock block) {
  {
    std::lock_guard<std::mutex> l(impl_->m);
    if (impl_->count != 0) {
      impl_->notifications.emplace_back(queue, std::move(block));
      return;
    }
  }
  queue->async(std::move(block));
}

bool PLMDispatchGroup::wait(std::optional<PLMDuration> timeout) {
  std::unique_lock<std::mutex> l(impl_->m);
  auto done = [this] { return impl_->count == 0; };
  if (timeout) return impl_->cv.wait_for(l, *timeout, done);
  impl_->cv.wait(l, done);
  return true;
}
