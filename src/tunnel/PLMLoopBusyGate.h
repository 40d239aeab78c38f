#pragma once
#include <chrono>

// Whether a loop had no time left over its last whole spans: its thread ran on a
// processor for at least a share of each of `spansInARow` spans in a row (a loop with
// time left still has spans of a burst's work now and then). A helper thread beside the loop (the device
// reader) lifts a flow only while the loop's own work is the limit; with time left, the
// thread's hand-overs cost wake-ups on both sides and carry nothing more.
class PLMLoopBusyGate {
 public:
  using Clock = std::chrono::steady_clock;
  PLMLoopBusyGate(std::chrono::nanoseconds span, int workedPercentAtLeast, int spansInARow = 1)
      : span_(span), workedPercentAtLeast_(workedPercentAtLeast), spansInARow_(spansInARow) {}

  // Whether a span ended since the last note (or none was made): only then does note()
  // need the loop's time worked, which costs a system call to read.
  bool due(Clock::time_point now) const { return !marked_ || now - markTime_ >= span_; }
  // `worked`: the loop thread's processor time since it began. Answers the verdict of
  // the last spans that ended (false until enough have).
  bool note(Clock::time_point now, std::chrono::nanoseconds worked) {
    if (!marked_) {
      marked_ = true;
    } else {
      const auto elapsed = now - markTime_;
      if (elapsed < span_) return busy_;
      const bool full = (worked - markWorked_) * 100 >= elapsed * workedPercentAtLeast_;
      fullInARow_ = full ? fullInARow_ + 1 : 0;
      busy_ = fullInARow_ >= spansInARow_;
    }
    markTime_ = now;
    markWorked_ = worked;
    return busy_;
  }
  bool busy() const { return busy_; }
  // Judges afresh from the next note on (a span with the helper running tells nothing
  // of the loop alone).
  void reset() {
    marked_ = false;
    busy_ = false;
    fullInARow_ = 0;
  }

 private:
  const std::chrono::nanoseconds span_;
  const int workedPercentAtLeast_;
  const int spansInARow_;
  int fullInARow_ = 0;
  bool marked_ = false;
  bool busy_ = false;
  Clock::time_point markTime_{};
  std::chrono::nanoseconds markWorked_{0};
};
