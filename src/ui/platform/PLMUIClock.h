#pragma once
// The clock of the view layer: timers, delayed blocks and animation completions of
// the screens run on the main thread by this clock. In real mode it follows the
// monotonic clock through the main queue; in virtual mode (the headless face's tests)
// time stands still until advance() moves it, running every block that falls due in
// time order. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>

class PLMUIClock {
 public:
  static PLMUIClock& shared();

  // Seconds on this clock (a monotonic origin).
  double now() const;
  // Runs the block on the main thread after the delay; the answer cancels it.
  uint64_t after(double seconds, std::function<void()> block);
  void cancel(uint64_t token);

  void setVirtual(bool isVirtual);
  bool isVirtual() const;
  // Virtual mode: moves time forward, running due blocks (and the main queue's ready
  // work between them) in order.
  void advance(double seconds);
  // Virtual mode: blocks still waiting.
  size_t pendingCount() const;

  struct Impl;

 private:
  PLMUIClock();
  std::unique_ptr<Impl> impl_;
};

// A timer on the UI clock (repeating or once), as the main run loop's timers.
class PLMUITimer : public std::enable_shared_from_this<PLMUITimer> {
 public:
  static std::shared_ptr<PLMUITimer> scheduledTimer(double interval, bool repeats,
                                                    std::function<void(PLMUITimer&)> block);
  ~PLMUITimer();
  void invalidate();
  bool isValid() const { return valid_; }
  void fire();
  double timeInterval() const { return interval_; }

  PLMUITimer() = default;

 private:
  void schedule();
  double interval_ = 0;
  bool repeats_ = false;
  bool valid_ = true;
  uint64_t token_ = 0;
  std::function<void(PLMUITimer&)> block_;
};
