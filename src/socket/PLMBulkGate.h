#pragma once
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

// Whether the last `seen` bulk packets (or writes) of one direction came from at most
// two flows (their ports, or another nonzero key) within a window: under many busy flows the shard's processors, not
// its loop, are the limit, and a flow slower than the loop (one paced by its server) gains nothing from a thread beside
// it while its wake-ups cost CPU.
class PLMBulkGate {
 public:
  static constexpr size_t kMostSeen = 64;
  PLMBulkGate(size_t seen, std::chrono::microseconds window) : seen_(std::min(seen, kMostSeen)), window_(window) {}
  // Notes one bulk packet; answers whether the last `seen` (this one among them) were
  // such (false until as many came).
  bool note(uint32_t ports, std::chrono::steady_clock::time_point now);

 private:
  size_t seen_;
  std::chrono::microseconds window_;
  uint32_t ports_[kMostSeen] = {};
  std::chrono::steady_clock::time_point times_[kMostSeen] = {};
  size_t at_ = 0;
};
