#include "socket/PLMBulkGate.h"

bool PLMBulkGate::note(uint32_t ports, std::chrono::steady_clock::time_point now) {
  times_[at_ % seen_] = now;
  ports_[at_++ % seen_] = ports;
  // The slot written next holds the oldest of the last seen_ (unset until as many came).
  const auto oldest = times_[at_ % seen_];
  if (oldest == std::chrono::steady_clock::time_point{} || now - oldest > window_) return false;
  uint32_t first = ports_[0], second = 0;
  for (size_t i = 0; i < seen_; i++) {
    const uint32_t seen = ports_[i];
    if (seen == 0 || seen == first) continue;
    if (second == 0)
      second = seen;
    else if (seen != second)
      return false;
  }
  return true;
}
