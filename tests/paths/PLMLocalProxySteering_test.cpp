// How many of a port's shards take its new connections, tick by tick.
#include "paths/PLMLocalProxySteering.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Sample = PLMLocalProxySteering::Sample;
using Tick = std::vector<Sample>;

constexpr Sample kSaturated{0.95, 40};
constexpr Sample kHalf{0.5, 20};
constexpr Sample kLight{0.2, 10};
constexpr Sample kIdle{0.0, 0};
// Busy with flows it accepted before, taking none now.
constexpr Sample kBusyNotTaking{0.95, 0};

struct Case {
  std::string name;
  size_t shards;
  // Each entry: a tick repeated `times`, then the number taking connections.
  struct Step {
    Tick tick;
    int times;
    size_t accepting;
  };
  std::vector<Step> steps;
};

TEST(LocalProxySteering, TakesAShardMoreOnlyWhileEveryAcceptingShardIsBusyAndOneFewerOnceTheRestSuffice) {
  const auto L = PLMLocalProxySteering::kLeaveTicks;
  const Case cases[] = {
      {"a light shard stays alone", 4, {{{kLight, kIdle, kIdle, kIdle}, 50, 1}, {{kHalf, kIdle, kIdle, kIdle}, 50, 1}}},
      {"a saturated shard brings a second, and the tick after the change is not judged",
       4,
       {{{kSaturated, kIdle, kIdle, kIdle}, 1, 2}, {{kSaturated, kSaturated, kIdle, kIdle}, 1, 2}}},
      {"grows one shard a tick while all are saturated, up to the group",
       3,
       {{{kSaturated, kIdle, kIdle}, 1, 2},
        {{kSaturated, kSaturated, kIdle}, 1, 2},
        {{kSaturated, kSaturated, kIdle}, 1, 3},
        {{kSaturated, kSaturated, kSaturated}, 10, 3}}},
      {"clients that keep to one of two accepting shards bring no third",
       4,
       {{{kSaturated, kIdle, kIdle, kIdle}, 1, 2}, {{kSaturated, kIdle, kIdle, kIdle}, 50, 2}}},
      {"one saturated and one light accepting shard bring no third",
       4,
       {{{kSaturated, kIdle, kIdle, kIdle}, 2, 2}, {{kSaturated, kLight, kIdle, kIdle}, 50, 2}}},
      {"a shard busy with flows it took before brings none",
       4,
       {{{kLight, kBusyNotTaking, kBusyNotTaking, kIdle}, 50, 1}}},
      {"the load gone, a shard leaves after the quiet ticks, one by one",
       4,
       {{{kSaturated, kIdle, kIdle, kIdle}, 2, 2},
        {{kSaturated, kSaturated, kIdle, kIdle}, 2, 3},
        {{kLight, kLight, kIdle, kIdle}, 1, 3},
        {{kLight, kLight, kIdle, kIdle}, L - 2, 3},
        {{kLight, kLight, kIdle, kIdle}, 1, 2},
        {{kLight, kLight, kIdle, kIdle}, 1, 2},
        {{kLight, kIdle, kIdle, kIdle}, L - 1, 2},
        {{kLight, kIdle, kIdle, kIdle}, 1, 1},
        {{kLight, kIdle, kIdle, kIdle}, 50, 1}}},
      {"a load that would fill the rest past half keeps the shard",
       4,
       {{{kSaturated, kIdle, kIdle, kIdle}, 2, 2}, {{kHalf, kHalf, kIdle, kIdle}, 50, 2}}},
      {"a busy tick restarts the quiet count",
       4,
       {{{kSaturated, kIdle, kIdle, kIdle}, 2, 2},
        {{kLight, kIdle, kIdle, kIdle}, L - 1, 2},
        {{kHalf, kHalf, kIdle, kIdle}, 1, 2},
        {{kLight, kIdle, kIdle, kIdle}, L - 1, 2},
        {{kLight, kIdle, kIdle, kIdle}, 1, 1}}},
      {"no clients at all: back to one", 2, {{{kSaturated, kIdle}, 2, 2}, {{kIdle, kIdle}, L, 1}}},
      {"a port of one shard stays one", 1, {{{kSaturated}, 10, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PLMLocalProxySteering steering(c.shards);
    EXPECT_EQ(steering.accepting(), 1u);
    int tick = 0;
    for (const auto& step : c.steps) {
      for (int i = 0; i < step.times; i++) steering.tick(step.tick);
      tick += step.times;
      EXPECT_EQ(steering.accepting(), step.accepting) << "after tick " << tick;
    }
  }
}

TEST(LocalProxySteering, IsIdleOnlyWithOneShardAndNoNewConnection) {
  PLMLocalProxySteering steering(2);
  steering.tick({kLight, kIdle});
  EXPECT_FALSE(steering.isIdle());
  steering.tick({kIdle, kIdle});
  EXPECT_TRUE(steering.isIdle());
  steering.tick({kSaturated, kIdle});
  EXPECT_FALSE(steering.isIdle());
  // Two shards take connections: the port watches on though none came.
  steering.tick({kIdle, kIdle});
  EXPECT_EQ(steering.accepting(), 2u);
  EXPECT_FALSE(steering.isIdle());
}

}  // namespace
