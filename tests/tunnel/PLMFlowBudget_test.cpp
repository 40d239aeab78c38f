#include "tunnel/PLMFlowBudget.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Flows' held bytes, in order; the share any of them may hold afterwards.
struct ShareCase {
  const char* name;
  std::vector<uint64_t> held;
  uint64_t share;
};

TEST(PLMFlowBudget, ShareIsTheBudgetOverTheHoldingFlowsWithinFloorAndCeiling) {
  const std::vector<ShareCase> cases = {
      {"no flow holds: the ceiling", {}, 512},
      {"one flow: the ceiling, not the whole budget", {100}, 512},
      {"two flows", {100, 7}, 500},
      {"four flows", {1, 1, 1, 1}, 250},
      {"flows holding nothing are not counted", {1, 0, 0, 1}, 500},
      {"forty flows: the floor", std::vector<uint64_t>(40, 9), 64},
  };
  for (const auto& c : cases) {
    PLMFlowBudget budget(1000, 64, 512);
    uint64_t total = 0;
    size_t holding = 0;
    for (uint64_t held : c.held) {
      budget.change(0, held);
      total += held;
      holding += held > 0;
    }
    EXPECT_EQ(budget.share(), c.share) << c.name;
    EXPECT_EQ(budget.held(), total) << c.name;
    EXPECT_EQ(budget.holdingFlows(), holding) << c.name;
  }
}

// A flow's changes move the totals; a flow that drains to nothing leaves the count,
// and the others' shares grow back.
TEST(PLMFlowBudget, ChangesKeepTheTotalAndTheHoldingCount) {
  PLMFlowBudget budget(1000, 64, 512);
  budget.change(0, 300);
  budget.change(0, 300);
  budget.change(0, 300);
  EXPECT_EQ(budget.share(), 333u);
  EXPECT_FALSE(budget.hasRoom(333, 1));
  EXPECT_TRUE(budget.hasRoom(332, 1));
  budget.change(300, 450);
  EXPECT_EQ(budget.held(), 1050u);
  EXPECT_EQ(budget.holdingFlows(), 3u);
  budget.change(450, 0);
  budget.change(300, 0);
  EXPECT_EQ(budget.holdingFlows(), 1u);
  EXPECT_EQ(budget.held(), 300u);
  EXPECT_EQ(budget.share(), 512u);
  budget.change(300, 0);
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_EQ(budget.holdingFlows(), 0u);
  EXPECT_TRUE(budget.hasRoom(0, 1));
}

// Whether a flow holding `mine` beside the others may ask for a block of `block` more.
// Budget 1000, floor 64, ceiling 512.
struct RoomCase {
  const char* name;
  std::vector<uint64_t> others;
  uint64_t mine;
  uint64_t block;
  bool room;
};

TEST(PLMFlowBudget, AFlowAsksForABlockOnlyWhenItFitsWithinItsShare) {
  const std::vector<RoomCase> cases = {
      {"beside one flow: the block fits the half", {300}, 300, 200, true},
      {"beside one flow: under the half, but the block does not fit", {300}, 301, 200, false},
      {"at its share", {300}, 500, 1, false},
      {"three flows: 333 each", {300, 300}, 133, 200, true},
      {"three flows: a byte more does not fit", {300, 300}, 134, 200, false},
      {"alone at the ceiling: under it, a whole block beside", {}, 500, 200, true},
      {"alone, its send buffer full", {}, 512, 200, false},
      {"the share under one block: a flow holding nothing asks", std::vector<uint64_t>(40, 9), 0, 200, true},
      {"the share under one block: a flow holding a byte waits", std::vector<uint64_t>(40, 9), 1, 200, false},
  };
  for (const auto& c : cases) {
    PLMFlowBudget budget(1000, 64, 512);
    for (uint64_t held : c.others) budget.change(0, held);
    budget.change(0, c.mine);
    EXPECT_EQ(budget.hasRoom(c.mine, c.block), c.room) << c.name;
  }
}

// Credit (open windows): the others' credit, then what a flow holding `mine` that has
// just written `written` bytes may hold. Budget 1000, floor 64, ceiling 512.
struct GrantCase {
  const char* name;
  std::vector<uint64_t> others;
  uint64_t mine;
  uint64_t written;
  uint64_t grant;
};

TEST(PLMFlowBudget, CreditGrowsByWhatAFlowWritesWithinTheBudgetsRestOrTheShare) {
  const std::vector<GrantCase> cases = {
      {"alone, written a window: the ceiling", {}, 100, 500, 512},
      {"alone, written a few bytes: only those more", {}, 100, 10, 120},
      {"a few bytes under the floor: back to the floor", {}, 20, 10, 64},
      {"beside one flow: the share", {700}, 100, 300, 500},
      {"the budget's rest beyond the share", {200, 200, 200}, 100, 400, 400},
      {"spent: the share, not what the budget lacks", {700, 300}, 100, 300, 333},
      {"over its share with the budget spent: what it has, no more", {900}, 510, 10, 510},
      {"holding nothing yet: still one of the flows sharing", {600, 200}, 0, 200, 333},
      {"a burst of flows: the floor", std::vector<uint64_t>(40, 64), 10, 10, 64},
  };
  for (const auto& c : cases) {
    PLMFlowBudget budget(1000, 64, 512);
    for (uint64_t credit : c.others) budget.change(0, credit);
    EXPECT_EQ(budget.start(), 64u) << c.name << ": a new flow starts at the floor";
    budget.change(0, c.mine);
    EXPECT_EQ(budget.grant(c.mine, c.written), c.grant) << c.name;
  }
}

// A flow's own ceiling (its send buffer, which grows only on a long path) bounds its
// share below the budget's: flows of the machine itself keep to their smaller buffer.
TEST(PLMFlowBudget, AFlowsOwnCeilingBoundsItsShare) {
  PLMFlowBudget budget(1000, 64, 800);
  budget.change(0, 100);
  EXPECT_EQ(budget.share(), 800u);
  EXPECT_EQ(budget.share(512), 512u);
  EXPECT_TRUE(budget.hasRoom(511, 100, 512)) << "at its ceiling a flow reads while under it";
  EXPECT_FALSE(budget.hasRoom(512, 100, 512));
  EXPECT_TRUE(budget.hasRoom(700, 50, 800));
  budget.change(0, 100);
  EXPECT_EQ(budget.share(512), 500u);
  EXPECT_FALSE(budget.hasRoom(450, 100, 512)) << "below its ceiling the block must fit";
  EXPECT_EQ(budget.share(32), 32u) << "a ceiling under the floor";
}

}  // namespace
