#include "foundation/PLMRunningMode.h"

#include <gtest/gtest.h>

TEST(PLMRunningMode, ParsesValidLines) {
  using M = std::map<std::string, uint64_t>;
  struct Case {
    const char* value;
    uint64_t expensive, cheap;
    M names;
  } cases[] = {
      {"all_proxy,filter", 2, 3, {}},
      {"ALL_DIRECT , Filter", 1, 3, {}},
      {"\tfilter\t,all_proxy ", 3, 2, {}},
      {"filter, all_proxy, Home:all_direct, Office:filter", 3, 2, {{"Home", 1}, {"Office", 3}}},
      {"filter,all_proxy,Home:all_direct,Home:filter", 3, 2, {{"Home", 1}}},
      {"filter,all_proxy, My Wi-Fi : ALL_PROXY", 3, 2, {{"My Wi-Fi", 2}}},
  };
  for (auto& c : cases) {
    auto mode = PLMRunningMode::initWithConfigurationString(c.value);
    ASSERT_TRUE(mode) << c.value;
    EXPECT_EQ(mode->expensiveState(), c.expensive) << c.value;
    EXPECT_EQ(mode->cheapState(), c.cheap) << c.value;
    EXPECT_EQ(mode->SSIDState(), c.names) << c.value;
  }
}

TEST(PLMRunningMode, RefusesInvalidLines) {
  for (const char* value : {"", "filter", "filter,none", "none,filter", "filter,all_proxy,Home",
                            "filter,all_proxy,Home:", "filter,all_proxy,:filter", "filter,all_proxy,a:b:all_direct",
                            "filter,all_proxy,Home:proxy", "filter,all_proxy,", "filter,,all_proxy"}) {
    EXPECT_FALSE(PLMRunningMode::initWithConfigurationString(value)) << "'" << value << "'";
  }
}

TEST(PLMRunningMode, StatesAndOutboundModes) {
  EXPECT_EQ(PLMRunningMode::stateFromString("All_Proxy"), 2u);
  EXPECT_EQ(PLMRunningMode::stateFromString("direct"), 0u);
  EXPECT_EQ(PLMRunningMode::outboundModeFromRunningModeState(1), 0);
  EXPECT_EQ(PLMRunningMode::outboundModeFromRunningModeState(2), 1);
  EXPECT_EQ(PLMRunningMode::outboundModeFromRunningModeState(3), 2);
  EXPECT_EQ(PLMRunningMode::outboundModeFromRunningModeState(0), 2);
}

TEST(PLMRunningMode, StateForTheCurrentNetwork) {
  auto mode = *PLMRunningMode::initWithConfigurationString("all_proxy, filter, Home:all_direct");
  using N = PLMRunningMode::Network;
  EXPECT_EQ(mode.stateForNetwork(N::Cheap, "Home"), 1u);
  EXPECT_EQ(mode.stateForNetwork(N::Cheap, "Cafe"), 3u);
  EXPECT_EQ(mode.stateForNetwork(N::Cheap, std::nullopt), 3u);  // wired
  EXPECT_EQ(mode.stateForNetwork(N::Expensive, std::nullopt), 2u);
  EXPECT_EQ(mode.stateForNetwork(N::None, std::nullopt), 0u);
}

TEST(PLMRunningMode, CopiesAreIndependent) {
  auto mode = *PLMRunningMode::initWithConfigurationString("filter,all_proxy,Home:all_direct");
  PLMRunningMode copy = mode;
  EXPECT_EQ(copy, mode);
  auto names = copy.SSIDState();
  names["Office"] = 3;
  copy.setSSIDState(names);
  EXPECT_EQ(mode.SSIDState().size(), 1u);
  PLMRunningMode empty;
  EXPECT_EQ(empty.expensiveState(), 0u);
  EXPECT_TRUE(empty.SSIDState().empty());
}
