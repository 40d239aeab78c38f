#pragma once
// A time-out held by value (see the class), beside the dispatch queues it runs on.
#include <chrono>
#include <memory>

#include "platform/PLMDispatch.h"
#include "platform/PLMLoopDeadline.h"

class PLMLoopReactor;

// A one-shot time-out that its owner holds, for work on one serial queue: set and
// cleared from that queue's blocks, its handler runs there as a block of it. On a loop
// queue it waits in the loop's own heap (no allocation, no shared count, no task per
// change), elsewhere a timer carries it. The owner clears it (or ends it) on the queue,
// where no fire can be under way; one the pool has queued meanwhile then does nothing.
class PLMDispatchDeadline final : private PLMLoopDeadline {
 public:
  using Clock = std::chrono::steady_clock;
  explicit PLMDispatchDeadline(PLMBlock handler) : handler_(std::move(handler)) {}
  ~PLMDispatchDeadline();

  // Due `after` from now on `queue` (moved there when already set).
  void set(const PLMDispatchQueuePtr& queue, PLMDuration after);
  // Due at `at` (an owner that just read the clock for its own deadline).
  void setAt(const PLMDispatchQueuePtr& queue, Clock::time_point at);
  void clear();
  bool isSet() const { return set_; }
  // When it is due, while it is set.
  Clock::time_point dueAt() const { return at_; }

 private:
  void due() override;
  void place(const PLMDispatchQueuePtr& queue, Clock::time_point at, PLMDuration after);
  void timerFired();

  PLMBlock handler_;
  // The owner keeps the queue while the deadline is set.
  PLMDispatchQueue* queue_ = nullptr;
  PLMLoopReactor* loop_ = nullptr;
  std::shared_ptr<PLMDispatchTimer> timer_;
  bool set_ = false;
  bool timerRuns_ = false;
};
