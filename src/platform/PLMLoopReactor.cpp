#include "platform/PLMLoopReactor.h"

#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace {
constexpr int kEventsPerWait = 64;
// Tasks run per turn before descriptors and timers get theirs again.
constexpr int kTasksPerTurn = 256;
constexpr uint32_t kReadEvents = EPOLLIN | EPOLLRDHUP;
constexpr uint32_t kReadyToRead = EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR;
constexpr uint32_t kReadyToWrite = EPOLLOUT | EPOLLHUP | EPOLLERR;

uint64_t eventData(int fd, uint32_t generation) {
  return (uint64_t(generation) << 32) | uint32_t(fd);
}
}  // namespace

PLMLoopReactor::PLMLoopReactor() {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_ < 0) {
    const int error = errno;
    ::close(epoll_);
    throw std::system_error(error, std::generic_category(), "eventfd");
  }
  // Edge-triggered and never read: every write is an edge, so a wake-up costs the
  // poster one write and the loop nothing.
  epoll_event event{};
  event.events = EPOLLIN | EPOLLET;
  event.data.u64 = eventData(wake_, 0);
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) != 0) {
    const int error = errno;
    ::close(wake_);
    ::close(epoll_);
    throw std::system_error(error, std::generic_category(), "epoll_ctl");
  }
}

PLMLoopReactor::~PLMLoopReactor() {
  // Tasks and handlers still held may hold what owns this loop; let them go first.
  tasks_.clear();
  turnEnd_.clear();
  timers_.clear();
  spareTimers_.clear();
  deadlines_.clear();
  watched_.clear();
  ::close(wake_);
  ::close(epoll_);
}

void PLMLoopReactor::post(Task task) {
  if (onThread()) {
    tasks_.push_back(std::move(task));
    return;
  }
  {
    std::lock_guard<std::mutex> l(m_);
    incoming_.push_back(std::move(task));
    hasIncoming_.store(true);
  }
  wake();
}

void PLMLoopReactor::wake() {
  if (sleeping_.exchange(false)) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
  }
}

void PLMLoopReactor::release() {
  {
    std::lock_guard<std::mutex> l(m_);
    released_ = true;
    hasIncoming_.store(true);  // the loop looks again before it sleeps
  }
  wake();
}

void PLMLoopReactor::takeIncoming() {
  if (!hasIncoming_.load()) return;
  std::vector<Task> taken;
  {
    std::lock_guard<std::mutex> l(m_);
    taken.swap(incoming_);
    hasIncoming_.store(false);
  }
  for (auto& task : taken) tasks_.push_back(std::move(task));
}

bool PLMLoopReactor::idle() {
  if (!tasks_.empty() || !timers_.empty() || !deadlines_.empty() || inSet_ > 0) return false;
  std::lock_guard<std::mutex> l(m_);
  return released_ && incoming_.empty();
}

namespace {
constexpr size_t kSpareTimers = 16;
}  // namespace

PLMLoopReactor::TimerKey PLMLoopReactor::addTimer(Clock::time_point at, Task fire) {
  TimerKey key{at, ++timerSequence_};
  if (spareTimers_.empty()) {
    timers_.emplace(key, std::move(fire));
    return key;
  }
  auto node = std::move(spareTimers_.back());
  spareTimers_.pop_back();
  node.key() = key;
  node.mapped() = std::move(fire);
  timers_.insert(std::move(node));
  return key;
}

void PLMLoopReactor::spareTimer(std::map<TimerKey, Task>::node_type node) {
  if (spareTimers_.size() >= kSpareTimers) return;
  // What the task holds goes now, not when the node is taken again.
  node.mapped() = nullptr;
  spareTimers_.push_back(std::move(node));
}

void PLMLoopReactor::cancelTimer(const TimerKey& key) {
  auto found = timers_.find(key);
  if (found == timers_.end()) return;
  auto node = timers_.extract(found);
  spareTimer(std::move(node));
}

bool PLMLoopReactor::earlier(const PLMLoopDeadline* a, const PLMLoopDeadline* b) {
  return a->at_ < b->at_ || (a->at_ == b->at_ && a->sequence_ < b->sequence_);
}

void PLMLoopReactor::placeDeadline(PLMLoopDeadline* deadline, size_t slot) {
  deadlines_[slot] = deadline;
  deadline->slot_ = slot;
}

void PLMLoopReactor::siftUp(size_t slot) {
  PLMLoopDeadline* moving = deadlines_[slot];
  while (slot > 0) {
    const size_t parent = (slot - 1) / 2;
    PLMLoopDeadline* above = deadlines_[parent];
    if (!earlier(moving, above)) break;
    placeDeadline(above, slot);
    slot = parent;
  }
  placeDeadline(moving, slot);
}

void PLMLoopReactor::siftDown(size_t slot) {
  PLMLoopDeadline* moving = deadlines_[slot];
  const size_t size = deadlines_.size();
  for (;;) {
    size_t child = 2 * slot + 1;
    if (child >= size) break;
    PLMLoopDeadline* first = deadlines_[child];
    if (child + 1 < size) {
      PLMLoopDeadline* second = deadlines_[child + 1];
      if (earlier(second, first)) {
        child++;
        first = second;
      }
    }
    if (!earlier(first, moving)) break;
    placeDeadline(first, slot);
    slot = child;
  }
  placeDeadline(moving, slot);
}

void PLMLoopReactor::arm(PLMLoopDeadline& deadline, Clock::time_point at) {
  const auto was = deadline.at_;
  deadline.at_ = at;
  deadline.sequence_ = ++timerSequence_;
  if (!deadline.waiting()) {
    deadlines_.push_back(&deadline);
    deadline.slot_ = deadlines_.size() - 1;
    siftUp(deadline.slot_);
    return;
  }
  // Moved later (a fresh sequence counts as later at the same time) or earlier.
  if (at < was) {
    siftUp(deadline.slot_);
  } else {
    siftDown(deadline.slot_);
  }
}

void PLMLoopReactor::disarm(PLMLoopDeadline& deadline) {
  if (!deadline.waiting()) return;
  const size_t slot = deadline.slot_;
  deadline.slot_ = PLMLoopDeadline::kNotWaiting;
  PLMLoopDeadline* last = deadlines_.back();
  deadlines_.pop_back();
  if (last == &deadline) return;
  placeDeadline(last, slot);
  // The one moved into the hole may belong above it or below it.
  if (slot > 0) {
    PLMLoopDeadline* parent = deadlines_[(slot - 1) / 2];
    if (earlier(last, parent)) {
      siftUp(slot);
      return;
    }
  }
  siftDown(slot);
}

std::optional<PLMLoopReactor::Clock::time_point> PLMLoopReactor::nextDue() const {
  if (timers_.empty() && deadlines_.empty()) return std::nullopt;
  if (timers_.empty()) return deadlines_.front()->at_;
  if (deadlines_.empty()) return timers_.begin()->first.first;
  return std::min(timers_.begin()->first.first, deadlines_.front()->at_);
}

void PLMLoopReactor::runDueTimers() {
  const bool woke = wokeAtValid_;
  wokeAtValid_ = false;
  if (timers_.empty() && deadlines_.empty()) return;
  // The time the wait ended stands for the turn's: a timer that came due while the
  // turn's handlers ran is run next turn, whose wait then does not sleep.
  const auto now = woke ? wokeAt_ : Clock::now();
  // Only those due now: one that a handler adds for now waits for the next turn. Timers
  // and deadlines run in the order of their times, then of their arming.
  const uint64_t last = timerSequence_;
  for (;;) {
    const bool timer = !timers_.empty() && timers_.begin()->first.first <= now && timers_.begin()->first.second <= last;
    PLMLoopDeadline* deadline = deadlines_.empty() ? nullptr : deadlines_.front();
    if (deadline && (deadline->at_ > now || deadline->sequence_ > last)) deadline = nullptr;
    if (!timer && !deadline) break;
    if (timer && (!deadline || timers_.begin()->first < TimerKey{deadline->at_, deadline->sequence_})) {
      auto node = timers_.extract(timers_.begin());
      node.mapped()();
      spareTimer(std::move(node));
      continue;
    }
    disarm(*deadline);
    deadline->due();
  }
}

void PLMLoopReactor::runTurnEnd() {
  // Most turns leave nothing for their end: such a turn touches none of it.
  if (!turnEnd_.empty()) {
    // One that a turn-end task adds waits for the next turn.
    turnEndRunning_.swap(turnEnd_);
    for (auto& task : turnEndRunning_) task();
    turnEndRunning_.clear();
  }
  // Before the loop waits: a descriptor left in the set with no handler would be
  // reported (level-triggered) to no one.
  if (!leaving_.empty()) removeLeaving();
}

void PLMLoopReactor::remove(int fd, Watched& w) {
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  w.events = 0;
  w.leaving = false;
  inSet_--;
}

bool PLMLoopReactor::update(int fd, Watched& w) {
  const uint32_t want = (w.read ? kReadEvents : 0) | (w.write ? uint32_t(EPOLLOUT) : 0);
  if (want == 0) {
    if (w.events != 0) remove(fd, w);
    return true;
  }
  epoll_event event{};
  event.events = want;
  if (w.leaving) {
    // Watched again in the turn it lost its last handler: the same descriptor, or a new
    // one under the number of one closed meanwhile (which the close took out of the
    // set), so the kernel is asked whatever the entry says it holds.
    w.leaving = false;
    w.generation = ++generation_;
    event.data.u64 = eventData(fd, w.generation);
    if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) == 0 ||
        (errno == ENOENT && ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0)) {
      w.events = want;
      return true;
    }
    remove(fd, w);
    return false;
  }
  if (want == w.events) return true;
  if (w.events == 0) {
    w.generation = ++generation_;
    event.data.u64 = eventData(fd, w.generation);
    // A descriptor closed without its watch ended may have left the set on its own.
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0 &&
        (errno != EEXIST || ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) != 0))
      return false;
    inSet_++;
  } else {
    event.data.u64 = eventData(fd, w.generation);
    if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) != 0) {
      // A failed change leaves the set as it was: the direction already watched stays
      // watched (it is not the asked one's to drop). Only a descriptor that left the set
      // on its own (closed and its number taken again) is added afresh.
      if (errno != ENOENT) return false;
      if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
        w.events = 0;
        inSet_--;
        return false;
      }
    }
  }
  w.events = want;
  return true;
}

bool PLMLoopReactor::watch(int fd, bool write, std::shared_ptr<Readiness> ready) {
  if (fd < 0 || !ready) return false;
  if (size_t(fd) >= watched_.size()) watched_.resize(std::max(size_t(fd) + 1, watched_.size() * 2));
  auto& w = watched_[size_t(fd)];
  auto& slot = write ? w.write : w.read;
  if (slot) return slot == ready;
  slot = std::move(ready);
  if (update(fd, w)) return true;
  auto failed = std::move(slot);
  update(fd, w);
  return false;
}

void PLMLoopReactor::unwatch(int fd, bool write, const Readiness* ready, bool atTurnEnd) {
  if (fd < 0 || size_t(fd) >= watched_.size()) return;
  auto& w = watched_[size_t(fd)];
  auto& slot = write ? w.write : w.read;
  if (slot.get() != ready) return;
  // Let go of the handler only once the entry is settled: it may own what calls us.
  auto held = std::move(slot);
  if (w.read || w.write || w.events == 0) {
    update(fd, w);
    return;
  }
  if (!atTurnEnd || w.copies > 0) {
    remove(fd, w);
    return;
  }
  w.leaving = true;
  leaving_.emplace_back(fd, w.generation);
}

void PLMLoopReactor::forget(int fd) {
  if (fd < 0 || size_t(fd) >= watched_.size()) return;
  auto& w = watched_[size_t(fd)];
  if (!w.leaving) return;
  if (w.copies > 0) {
    remove(fd, w);
    return;
  }
  w.leaving = false;
  w.events = 0;
  inSet_--;
}

void PLMLoopReactor::duplicated(int fd, bool opened) {
  if (fd < 0) return;
  if (size_t(fd) >= watched_.size()) watched_.resize(std::max(size_t(fd) + 1, watched_.size() * 2));
  auto& w = watched_[size_t(fd)];
  if (opened) {
    w.copies++;
    return;
  }
  if (w.copies > 0) w.copies--;
}

void PLMLoopReactor::removeLeaving() {
  for (const auto& [fd, generation] : leaving_) {
    auto& w = watched_[size_t(fd)];
    if (w.leaving && w.generation == generation) remove(fd, w);
  }
  leaving_.clear();
}

void PLMLoopReactor::dispatch(const epoll_event& event) {
  const int fd = int(uint32_t(event.data.u64));
  const uint32_t generation = uint32_t(event.data.u64 >> 32);
  if (fd == wake_ && generation == 0) return;
  if (fd < 0 || size_t(fd) >= watched_.size()) return;
  const Watched& w = watched_[size_t(fd)];
  if (w.generation != generation || w.events == 0) return;
  // Held across the calls: either handler may end either watch (and a watch made meanwhile
  // may move the table).
  std::shared_ptr<Readiness> read = (event.events & kReadyToRead) ? w.read : nullptr;
  std::shared_ptr<Readiness> write = (event.events & kReadyToWrite) ? w.write : nullptr;
  handed_ = event.events;
  if (read) read->ready();
  if (write && read) {
    const Watched& now = watched_[size_t(fd)];
    if (now.generation != generation || now.write != write) write = nullptr;
  }
  if (write) write->ready();
  handed_ = 0;
}

namespace {
int64_t nanosecondsOf(PLMLoopReactor::Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}
int64_t nowNanoseconds() {
  return nanosecondsOf(PLMLoopReactor::Clock::now());
}
}  // namespace

std::chrono::nanoseconds PLMLoopReactor::slept() const {
  // One word holds the whole answer, so a wait that begins or ends meanwhile is never
  // counted twice or missed: twice the total, or, during a wait, twice (total - its
  // start) plus one, the clock's reading then adding the part under way.
  const int64_t state = sleptState_.load();
  return std::chrono::nanoseconds((state & 1) ? nowNanoseconds() + (state >> 1) : state >> 1);
}

thread_local const PLMLoopReactor* PLMLoopReactor::tRunning = nullptr;

void PLMLoopReactor::run(const Task& started) {
  const PLMLoopReactor* const outer = tRunning;
  tRunning = this;
  if (started) started();
  epoll_event events[kEventsPerWait];
  for (;;) {
    takeIncoming();
    for (int n = 0; n < kTasksPerTurn && !tasks_.empty(); n++) {
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      task();
    }
    runDueTimers();
    runTurnEnd();
    takeIncoming();
    if (tasks_.empty() && turnEnd_.empty() && idle()) break;

    // Wait only with nothing to run; a task queued from elsewhere after the look
    // below finds sleeping_ set and wakes us.
    timespec timeout{0, 0};
    const timespec* wait = &timeout;
    // One reading of the clock before the wait, for its timeout and for its start.
    std::optional<Clock::time_point> before;
    if (tasks_.empty() && turnEnd_.empty()) {
      const auto due = nextDue();
      if (!due) {
        wait = nullptr;
      } else {
        before = Clock::now();
        const auto left = *due - *before;
        if (left > Clock::duration::zero()) {
          const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
          timeout = {time_t(ns / 1000000000), long(ns % 1000000000)};
        }
      }
      if (wait != &timeout || timeout.tv_sec || timeout.tv_nsec) {
        sleeping_.store(true);
        if (hasIncoming_.load()) {
          sleeping_.store(false);
          timeout = {0, 0};
          wait = &timeout;
        }
      }
    }
    // Only a wait that may sleep is timed: what the loop slept is what it could take on.
    const bool mayWait = wait != &timeout || timeout.tv_sec || timeout.tv_nsec;
    const int64_t waitStart = !mayWait ? 0 : before ? nanosecondsOf(*before) : nowNanoseconds();
    if (mayWait) sleptState_.store(((sleptTotal_ - waitStart) << 1) | 1);
    int n = ::epoll_pwait2(epoll_, events, kEventsPerWait, wait, nullptr);
    if (n < 0 && errno == ENOSYS) {
      // Kernels before 5.11: whole milliseconds, rounded up.
      int ms = -1;
      if (wait) ms = int(wait->tv_sec * 1000 + (wait->tv_nsec + 999999) / 1000000);
      n = ::epoll_wait(epoll_, events, kEventsPerWait, ms);
    }
    sleeping_.store(false);
    if (mayWait) {
      wokeAt_ = Clock::now();
      wokeAtValid_ = true;
      sleptTotal_ += nanosecondsOf(wokeAt_) - waitStart;
      sleptState_.store(sleptTotal_ << 1);
    }
    for (int i = 0; i < n; i++) dispatch(events[i]);
  }
  tRunning = outer;
}
