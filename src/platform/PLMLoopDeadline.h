#pragma once
// A time-out that its owner holds and a loop keeps in its own heap (PLMLoopReactor::arm):
// arming it costs no allocation and no task. Touched on the loop's thread only.
#include <chrono>
#include <cstddef>
#include <cstdint>

class PLMLoopDeadline {
 public:
  PLMLoopDeadline() = default;
  PLMLoopDeadline(const PLMLoopDeadline&) = delete;
  PLMLoopDeadline& operator=(const PLMLoopDeadline&) = delete;

  // Runs on the loop once the deadline has passed; it no longer waits by then.
  virtual void due() = 0;
  bool waiting() const { return slot_ != kNotWaiting; }
  std::chrono::steady_clock::time_point at() const { return at_; }

 protected:
  ~PLMLoopDeadline() = default;
  // When it is due; an owner that keeps its own wait elsewhere may keep its time here.
  std::chrono::steady_clock::time_point at_{};

 private:
  friend class PLMLoopReactor;
  static constexpr size_t kNotWaiting = SIZE_MAX;
  // Orders deadlines (and timers) due at the same moment by when they were armed.
  uint64_t sequence_ = 0;
  size_t slot_ = kNotWaiting;  // its place in the loop's heap
};
