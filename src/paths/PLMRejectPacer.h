#pragma once
// PLMRejectPacer: how long a reject waits before it answers. Each destination's rejects
// are counted within a window of 30 seconds (all counters start again once the window
// is over); the first five answer at once, later ones wait longer and longer (see
// delayForCount), so a client that retries at once cannot spin the engine. The clock
// is the caller's (Unix seconds), so tests set it. One owner, one queue.
#include <cstdint>
#include <map>
#include <string>

class PLMRejectPacer {
 public:
  static constexpr int64_t kWindow = 30;

  explicit PLMRejectPacer(int64_t now) : windowStart_(now) {}
  // Counts a reject of `key` at `now` and answers the seconds it waits.
  double delayFor(const std::string& key, int64_t now);
  // Seconds a reject waits once its destination was rejected `count` times (this one
  // included) within the window.
  static double delayForCount(uint64_t count);

 private:
  std::map<size_t, uint64_t> counts_;
  int64_t windowStart_;
};
