#include "tunnel/PLMFlowBudget.h"

#include <algorithm>

PLMFlowBudget::PLMFlowBudget(uint64_t budget, uint64_t floor, uint64_t ceiling)
    : budget_(budget), floor_(std::min(floor, ceiling)), ceiling_(ceiling) {}

void PLMFlowBudget::change(uint64_t before, uint64_t after) {
  if (before == after) return;
  held_ = held_ - std::min(held_, before) + after;
  if (before == 0) holding_++;
  if (after == 0 && holding_ > 0) holding_--;
}

uint64_t PLMFlowBudget::share(uint64_t ceiling) const {
  const uint64_t most = std::min(ceiling, ceiling_);
  const uint64_t even = budget_ / std::max<uint64_t>(1, holding_);
  return std::clamp(even, std::min(floor_, most), most);
}

bool PLMFlowBudget::hasRoom(uint64_t held, uint64_t block, uint64_t ceiling) const {
  if (held == 0) return true;
  const uint64_t most = std::min(ceiling, ceiling_);
  const uint64_t mine = share(most);
  return held < mine && (mine >= most || held + block <= mine);
}

uint64_t PLMFlowBudget::grant(uint64_t mine, uint64_t written) const {
  // A flow holding nothing yet shares with the others all the same.
  const size_t flows = std::max<size_t>(1, holding_ + (mine == 0 ? 1 : 0));
  const uint64_t share = std::clamp(budget_ / flows, floor_, ceiling_);
  const uint64_t most = std::min(ceiling_, std::max(share, mine + left()));
  return std::min(most, std::max(floor_, mine + 2 * written));
}
