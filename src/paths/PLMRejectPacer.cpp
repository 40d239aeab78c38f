#include "paths/PLMRejectPacer.h"

#include <functional>

double PLMRejectPacer::delayFor(const std::string& key, int64_t now) {
  if (now - windowStart_ > kWindow) {
    counts_.clear();
    windowStart_ = now;
  }
  return delayForCount(++counts_[std::hash<std::string>{}(key)]);
}

double PLMRejectPacer::delayForCount(uint64_t count) {
  // Five rejects of one destination within the window answer at once; the sixth to
  // ninth wait a second, the tenth to fourteenth three, from the fifteenth on five.
  if (count <= 5) return 0;
  if (count < 10) return 1;
  if (count < 15) return 3;
  return 5;
}
