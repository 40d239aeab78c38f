#pragma once
// Inside the socket library only: the sends of a loop's bulk sockets, off the loop. A
// send into a local peer does more than copy: the kernel runs the receiver's TCP input
// within it, on the sending thread, and for an upload through the tunnel that is most
// of the loop's time. While one or two sockets of a loop write in bulk (the last 64
// writes of 16 KiB or more came from them within 8 ms), a thread of the loop's own
// sends their writes, so the loop reads the device and runs the stack meanwhile. A
// socket whose kernel holds 64 KiB unsent keeps writing in place (its peer sets the pace).
//
// Contract
// --------
// * One sender per loop thread (forThisLoop), alive while a socket holds it (the owner
//   of a lane holds its sender too, and lets go of the lane first).
//   A lane is one socket's writes: the thread sends them in the order handed, each
//   from its own buffer (not copied), joining a lane's consecutive writes into one
//   sendmsg, and waits for writability itself.
// * A write is done once all of its bytes are in the kernel: the lane's `done` runs on
//   the loop with the buffers of the writes done since (oldest first) and the errno
//   that stopped the lane (0 while none did). A lane stopped by an error sends nothing
//   more; the writes after the failed one are dropped.
// * drop() ends the lane: what was not sent is dropped, `done` is not called again, and
//   once it returns the thread no longer touches the descriptor (it waits for a send
//   under way, and wakes a wait for writability), so the socket may close it then. The
//   descriptor is the socket's own, never copied: the loop's descriptor sources rely on
//   a close taking it out of their set.
// * One socket at a time hands writes to the thread (take/release, on the loop): the
//   thread sends a lane's writes before the next lane's, so a socket whose peer stops
//   reading would hold up every write handed behind it; another bulk socket writes on
//   the loop meanwhile.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/PLMDispatch.h"
#include "platform/PLMValue.h"
#include "socket/PLMBulkGate.h"

class PLMStreamSocketSender : public std::enable_shared_from_this<PLMStreamSocketSender> {
 public:
  // Writes of at least this size count toward the gate.
  static constexpr size_t kBulkWrite = 16384;
  static constexpr size_t kBulkSeen = 64;
  static constexpr std::chrono::microseconds kBulkWindow{8000};
  // At most this many writes (or bytes) of a lane go in one sendmsg.
  static constexpr size_t kJoined = 16;
  static constexpr size_t kJoinedBytes = 1 << 20;

  class Lane : public std::enable_shared_from_this<Lane> {
   public:
    using Done = std::function<void(std::vector<PLMData> buffers, int error)>;
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;
    // On the loop: hands one write (its bytes from `offset` on).
    void hand(PLMData bytes, size_t offset);
    // The writes not sent are dropped and `done` is heard no more (from any thread);
    // the thread has let go of the descriptor once it returns.
    void drop();
    bool valid() const { return fd_ >= 0; }

   private:
    friend class PLMStreamSocketSender;
    Lane(PLMStreamSocketSender* sender, int fd, Done done) : sender_(sender), fd_(fd), done_(std::move(done)) {}

    // The owner holds the sender while it holds the lane; the thread's jobs hold the
    // lane alone (the thread never holds its sender).
    PLMStreamSocketSender* sender_;
    const int fd_;
    const Done done_;  // called on the loop only
    std::atomic<bool> dropped_{false};
    // Held by the thread while it sends on or waits for the descriptor.
    std::mutex use_;
    // Under the sender's mutex: the buffers sent since the loop last took them, the
    // error that stopped the lane, whether the lane waits in the sender's ready list.
    std::vector<PLMData> sent_;
    int error_ = 0;
    bool listed_ = false;
  };

  // The sender of the calling loop thread (made at first use); nullptr off a loop.
  static std::shared_ptr<PLMStreamSocketSender> forThisLoop(const PLMDispatchQueuePtr& queue);
  // Notes a write of `length` bytes by the socket `key` (nonzero); answers whether the
  // loop's bulk writes now come from one or two sockets fast enough to send off the loop.
  static bool noteWrite(uint32_t key, size_t length);
  // The calling loop thread's gate counts its 64 writes within `window` from now on
  // (tests widen it so the gate does not hang on a loaded machine's timing, or shut it).
  static void setBulkWindow(std::chrono::microseconds window);

  ~PLMStreamSocketSender();
  PLMStreamSocketSender(const PLMStreamSocketSender&) = delete;
  PLMStreamSocketSender& operator=(const PLMStreamSocketSender&) = delete;

  // A lane for the socket's descriptor `fd`.
  std::shared_ptr<Lane> lane(int fd, Lane::Done done);
  // On the loop: whether `owner` may hand writes now (no other owner's are with the
  // thread); it then holds the thread until release(owner), once none of its writes is
  // left there.
  bool take(const void* owner) {
    if (holder_ && holder_ != owner) return false;
    holder_ = owner;
    return true;
  }
  void release(const void* owner) {
    if (holder_ == owner) holder_ = nullptr;
  }

 private:
  struct Job {
    std::shared_ptr<Lane> lane;
    PLMData bytes;
    size_t offset = 0;
  };
  explicit PLMStreamSocketSender(PLMDispatchQueuePtr queue);
  void push(Job job);
  void run();
  // On the thread, locked: the front job's lane has bytes written (or failed).
  void advance(size_t written, std::unique_lock<std::mutex>& lock);
  void list(const std::shared_ptr<Lane>& lane);
  void wakeThread();
  // On the loop: hands the lanes' sent writes to their owners.
  void deliver();

  PLMDispatchQueuePtr queue_;
  const int notifier_;  // readable: a lane has writes done
  const int wake_;      // readable: the thread stops waiting for writability
  std::shared_ptr<PLMDispatchSource> source_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<Job> jobs_;
  std::vector<std::shared_ptr<Lane>> ready_;
  std::atomic<bool> signalled_{false};
  bool sleeping_ = false;
  bool stopping_ = false;
  const void* holder_ = nullptr;  // on the loop only (take/release)
};
