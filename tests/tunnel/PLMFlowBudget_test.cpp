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
  EXPECT_FALSE(budget.hasRoom(333));
  EXPECT_TRUE(budget.hasRoom(332));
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
  EXPECT_TRUE(budget.hasRoom(0));
}

}  // namespace
