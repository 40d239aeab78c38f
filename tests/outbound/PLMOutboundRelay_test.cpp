// The relay's list of client writes on their way: first in, first out, whatever the
// mix of pushes and pops and however long it stays non-empty.
#include "outbound/PLMOutboundRelay.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

TEST(PLMOutboundRelayInFlight, CountsComeOutInTheOrderTheyWentIn) {
  struct Case {
    std::string name;
    // Before each pop, this many pushes (the pops stop once the list is empty).
    std::vector<int> pushesBeforePops;
  };
  std::vector<int> backlog(400, 1);
  backlog.front() = 5;
  const std::vector<Case> cases = {
      {"one at a time", {1, 1, 1, 1}},
      {"two on their way", {2, 1, 1, 1, 0, 0}},
      // Five on their way for hundreds of pops: the read front is dropped on the way.
      {"a long backlog", backlog},
      {"bursts", {50, 0, 0, 70, 0, 0, 0, 100, 1, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PLMOutboundRelay::InFlight list;
    std::deque<uint64_t> expected;
    uint64_t next = 1;
    auto push = [&] {
      list.push_back(next);
      expected.push_back(next++);
    };
    // A first write in flight before the pattern, so the long backlog never empties.
    push();
    for (const int pushes : c.pushesBeforePops) {
      for (int i = 0; i < pushes; i++) push();
      if (expected.empty()) break;
      ASSERT_FALSE(list.empty());
      ASSERT_EQ(list.pop_front(), expected.front());
      expected.pop_front();
    }
    while (!expected.empty()) {
      ASSERT_FALSE(list.empty());
      ASSERT_EQ(list.pop_front(), expected.front());
      expected.pop_front();
    }
    EXPECT_TRUE(list.empty());
    // Emptied, it takes new counts as a new list.
    list.push_back(7);
    list.push_back(8);
    EXPECT_EQ(list.pop_front(), 7u);
    EXPECT_EQ(list.pop_front(), 8u);
    EXPECT_TRUE(list.empty());
  }
}

}  // namespace
