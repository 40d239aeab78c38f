#pragma once
// The bytes the engine holds for its TCP flows in one direction, shared by the flows
// holding any. A flow alone may hold up to the ceiling (its full send buffer); as more
// flows hold bytes, each one's share shrinks toward the floor, so the memory of many
// busy flows stays near the budget instead of growing with the number of flows. A flow
// whose next block would not fit within its share stops asking for more until what it
// holds drains enough; as it still holds bytes, its own drain wakes it. Plain
// arithmetic, used on one queue.
#include <cstddef>
#include <cstdint>

class PLMFlowBudget {
 public:
  PLMFlowBudget(uint64_t budget, uint64_t floor, uint64_t ceiling);

  // One flow's held bytes went from `before` to `after`.
  void change(uint64_t before, uint64_t after);
  // What one flow may hold now: the budget over the flows holding bytes, never below
  // the floor nor above the ceiling.
  uint64_t share() const { return share(ceiling_); }
  // The same for a flow whose own ceiling (its send buffer) is lower.
  uint64_t share(uint64_t ceiling) const;
  // Whether a flow holding `held` bytes may ask for a block of up to `block` more: only
  // when the block fits within its share, so the flows' blocks still on their way do not
  // come on top of the budget. A flow holding nothing may always ask (a share under one
  // block still moves), and a flow whose share is the ceiling asks while under it: its
  // send buffer bounds it, and a block's rest waiting beside the buffer keeps it full.
  bool hasRoom(uint64_t held, uint64_t block) const { return hasRoom(held, block, ceiling_); }
  bool hasRoom(uint64_t held, uint64_t block, uint64_t ceiling) const;
  // For credit a flow can spend at once (an open window): what a flow holding `mine`,
  // which has just written `written` bytes, may hold now. Its share, or more while the
  // budget has some left; never above the ceiling. Beyond the floor it grows by at most
  // what it wrote (its window at most doubles per window written), so flows that write
  // a few bytes each while a burst opens do not take full windows beside the floors of
  // those still to come. Once the budget is spent nobody gets beyond the share, so
  // however much each flow was given, busy flows drift back to the budget.
  uint64_t grant(uint64_t mine, uint64_t written) const;
  // A new flow's credit: the floor. It grows as the flow writes; the budget's rest
  // would give the first flows of a burst full windows beside the floors of the rest.
  uint64_t start() const { return floor_; }

  uint64_t held() const { return held_; }
  uint64_t ceiling() const { return ceiling_; }
  size_t holdingFlows() const { return holding_; }

 private:
  uint64_t left() const { return budget_ > held_ ? budget_ - held_ : 0; }

  uint64_t budget_, floor_, ceiling_;
  uint64_t held_ = 0;
  size_t holding_ = 0;
};
