#include "paths/PLMLocalProxySteering.h"

size_t PLMLocalProxySteering::tick(const std::vector<Sample>& samples) {
  size_t taking = 0;
  uint64_t accepted = 0;
  double load = 0;
  for (const auto& sample : samples) {
    if (sample.accepted == 0) continue;
    taking++;
    accepted += sample.accepted;
    load += sample.busy;
  }
  idle_ = accepting_ == 1 && accepted == 0;
  if (settling_) {
    settling_ = false;
    return accepting_;
  }
  // A shard more helps only when the clients already spread over every accepting
  // shard: clients on fewer processors than that keep to as many shards whatever the
  // count.
  if (accepting_ < shards_ && taking >= accepting_ && load >= kJoinBusy * double(taking)) {
    accepting_++;
    quietTicks_ = 0;
    settling_ = true;
    return accepting_;
  }
  if (accepting_ > 1 && load < kLeaveBusy * double(accepting_ - 1)) {
    if (++quietTicks_ >= kLeaveTicks) {
      accepting_--;
      quietTicks_ = 0;
      settling_ = true;
    }
  } else {
    quietTicks_ = 0;
  }
  return accepting_;
}
