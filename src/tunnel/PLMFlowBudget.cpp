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

uint64_t PLMFlowBudget::share() const {
  const uint64_t even = budget_ / std::max<uint64_t>(1, holding_);
  return std::clamp(even, floor_, ceiling_);
}
