// The sends of a loop's bulk sockets, off the loop (see the header).
#include "socket/PLMStreamSocketSender.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

thread_local std::weak_ptr<PLMStreamSocketSender> tLoopSender;
thread_local PLMBulkGate tWrites{PLMStreamSocketSender::kBulkSeen, PLMStreamSocketSender::kBulkWindow};

}  // namespace

std::shared_ptr<PLMStreamSocketSender> PLMStreamSocketSender::forThisLoop(const PLMDispatchQueuePtr& queue) {
  if (!queue || !queue->isLoop() || !queue->isCurrent()) return nullptr;
  if (auto sender = tLoopSender.lock()) return sender;
  std::shared_ptr<PLMStreamSocketSender> sender(new PLMStreamSocketSender(queue));
  if (sender->notifier_ < 0 || sender->wake_ < 0) return nullptr;
  std::weak_ptr<PLMStreamSocketSender> weak = sender;
  sender->source_ = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, sender->notifier_, queue, [weak] {
    if (auto self = weak.lock()) self->deliver();
  });
  sender->source_->resume();
  tLoopSender = sender;
  return sender;
}

bool PLMStreamSocketSender::noteWrite(uint32_t key, size_t length) {
  if (length < kBulkWrite) return false;
  return tWrites.note(key, std::chrono::steady_clock::now());
}

void PLMStreamSocketSender::setBulkWindow(std::chrono::microseconds window) {
  tWrites = PLMBulkGate(kBulkSeen, window);
}

PLMStreamSocketSender::PLMStreamSocketSender(PLMDispatchQueuePtr queue)
    : queue_(std::move(queue)),
      notifier_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

PLMStreamSocketSender::~PLMStreamSocketSender() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_one();
  wakeThread();
  if (thread_.joinable()) thread_.join();
  jobs_.clear();
  ready_.clear();
  // The loop lets go of the notifier before the cancel handler closes it.
  if (source_) {
    const int notifier = notifier_;
    source_->cancel([notifier] { ::close(notifier); });
  } else if (notifier_ >= 0) {
    ::close(notifier_);
  }
  if (wake_ >= 0) ::close(wake_);
}

std::shared_ptr<PLMStreamSocketSender::Lane> PLMStreamSocketSender::lane(int fd, Lane::Done done) {
  return std::shared_ptr<Lane>(new Lane(this, fd, std::move(done)));
}

void PLMStreamSocketSender::Lane::hand(PLMData bytes, size_t offset) {
  sender_->push(Job{shared_from_this(), std::move(bytes), offset});
}

void PLMStreamSocketSender::Lane::drop() {
  dropped_.store(true, std::memory_order_release);
  // A thread waiting for this lane's writability moves on; a send under way ends.
  sender_->wakeThread();
  std::lock_guard done(use_);
}

void PLMStreamSocketSender::push(Job job) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    wake = sleeping_;
    sleeping_ = false;
  }
  if (!thread_.joinable())
    thread_ = std::thread([this] { run(); });
  else if (wake)
    work_.notify_one();
}

void PLMStreamSocketSender::wakeThread() {
  const uint64_t one = 1;
  if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
}

void PLMStreamSocketSender::list(const std::shared_ptr<Lane>& lane) {
  if (!lane->listed_) {
    lane->listed_ = true;
    ready_.push_back(lane);
  }
  if (signalled_.exchange(true)) return;
  const uint64_t one = 1;
  (void)!::write(notifier_, &one, sizeof one);
}

void PLMStreamSocketSender::run() {
  pthread_setname_np(pthread_self(), "plm-socket-out");
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return;
    if (jobs_.empty()) {
      // Sleeps at once: a wait awake for the next write cost a processor more than the
      // loop's wake-ups it spared (a 64 KiB write comes every 50-70 us at 8-10 Gbit/s).
      sleeping_ = true;
      work_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
      continue;
    }
    std::shared_ptr<Lane> lane = jobs_.front().lane;
    if (lane->dropped_.load(std::memory_order_acquire) || lane->error_ != 0) {
      // Released unlocked: the job's buffer is freed here.
      Job gone = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      gone = Job{};
      lane.reset();
      lock.lock();
      continue;
    }
    // The lane's consecutive writes go in one call. Only this thread pops, and the
    // loop's pushes behind leave the front jobs (and their buffers) where they are.
    iovec pieces[kJoined];
    size_t count = 0, bytes = 0;
    for (auto it = jobs_.begin(); it != jobs_.end() && count < kJoined && bytes < kJoinedBytes; ++it) {
      if (it->lane != lane) break;
      const size_t length = it->bytes.size() - it->offset;
      pieces[count++] = {it->bytes.data() + it->offset, length};
      bytes += length;
    }
    lock.unlock();
    std::unique_lock use(lane->use_);
    // Dropped meanwhile: the descriptor may be closed once the loop holds use_.
    if (lane->dropped_.load(std::memory_order_acquire)) {
      use.unlock();
      lock.lock();
      continue;
    }
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = count;
    const ssize_t n = ::sendmsg(lane->fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    const int code = errno;
    if (n < 0 && (code == EAGAIN || code == EWOULDBLOCK)) {
      // The peer's window or our send buffer is full: wait for room, or for a drop.
      pollfd waits[2] = {{lane->fd_, POLLOUT, 0}, {wake_, POLLIN, 0}};
      ::poll(waits, 2, -1);
      if (waits[1].revents & POLLIN) {
        uint64_t count = 0;
        (void)!::read(wake_, &count, sizeof count);
      }
      use.unlock();
      lock.lock();
      continue;
    }
    use.unlock();
    lock.lock();
    if (n < 0 && code == EINTR) continue;
    if (n < 0) {
      lane->error_ = code;
      list(lane);
      continue;
    }
    advance(size_t(n), lock);
  }
}

void PLMStreamSocketSender::advance(size_t written, std::unique_lock<std::mutex>&) {
  std::shared_ptr<Lane> lane = jobs_.front().lane;
  bool any = false;
  while (!jobs_.empty() && jobs_.front().lane == lane) {
    Job& job = jobs_.front();
    const size_t left = job.bytes.size() - job.offset;
    if (written < left) {
      job.offset += written;
      break;
    }
    written -= left;
    lane->sent_.push_back(std::move(job.bytes));
    jobs_.pop_front();
    any = true;
  }
  if (any) list(lane);
}

void PLMStreamSocketSender::deliver() {
  uint64_t count = 0;
  (void)!::read(notifier_, &count, sizeof count);
  signalled_.store(false);
  struct Ready {
    std::shared_ptr<Lane> lane;
    std::vector<PLMData> sent;
    int error;
  };
  std::vector<Ready> ready;
  {
    std::lock_guard lock(mutex_);
    for (auto& lane : ready_) {
      lane->listed_ = false;
      ready.push_back({lane, std::move(lane->sent_), lane->error_});
      lane->sent_.clear();
    }
    ready_.clear();
  }
  // An owner's callback may drop its lane, or another's: each is asked afresh.
  auto self = shared_from_this();
  for (auto& r : ready) {
    if (!r.lane->dropped_.load(std::memory_order_acquire) && r.lane->done_) r.lane->done_(std::move(r.sent), r.error);
  }
}
