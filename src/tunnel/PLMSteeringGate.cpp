#include "tunnel/PLMSteeringGate.h"

bool PLMSteeringGate::note(Write write, uint32_t ports, std::chrono::steady_clock::time_point now) {
  if (now - windowStart_ >= kWindow) {
    closeWindow();
    windowStart_ = now;
    writes_ = 0;
    data_ = 0;
    handed_ = 0;
    flows_[0] = flows_[1] = 0;
    manyFlows_ = false;
  }
  writes_++;
  if (write == Write::kHanded) handed_++;
  if (write != Write::kDataInPlace) return steers_;
  data_++;
  if (ports == flows_[0] || ports == flows_[1]) return steers_;
  if (flows_[0] == 0)
    flows_[0] = ports;
  else if (flows_[1] == 0)
    flows_[1] = ports;
  else
    manyFlows_ = true;
  return steers_;
}

void PLMSteeringGate::closeWindow() {
  const bool mostlyData = (data_ + handed_) * 4 >= writes_ * 3;
  // The writer thread flips with the loop on one flow near its gate's rate: a window
  // counts while it carries a quarter of the data.
  const bool fast = data_ + handed_ >= kDataPerWindow && (manyFlows_ || handed_ * 4 >= data_ + handed_);
  if (steers_) {
    dataWindows_ = mostlyData && fast ? dataWindows_ + 1 : 0;
    if (dataWindows_ < kWindowsToStop) return;
    steers_ = false;
    slowWindows_ = 0;
    return;
  }
  if (writes_ >= kJudged && !mostlyData) {
    steers_ = true;
  } else if (!fast) {
    steers_ = ++slowWindows_ >= kSlowWindows;
  } else {
    slowWindows_ = 0;
  }
  if (steers_) dataWindows_ = 0;
}
