#include "tunnel/PLMTunnelNetworkSettings.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> texts(const std::vector<PLMRoute>& routes) {
  std::vector<std::string> out;
  for (const auto& r : routes) out.push_back(r.destinationAddress + "/" + r.destinationSubnetMask);
  return out;
}

TEST(PLMTunnelNetworkSettings, ThreeSettings) {
  const std::vector<PLMRoute> included{PLMRoute("100.64.0.0", "255.192.0.0")};
  const std::vector<PLMRoute> excluded{PLMRoute("10.0.0.0", "255.0.0.0")};
  const std::vector<std::string> fixed{"198.19.0.0/255.255.255.0", "198.19.0.3/255.255.255.255",
                                       "198.18.0.0/255.255.0.0", "198.19.0.0/255.255.0.0"};
  const std::vector<std::string> covering{"1.0.0.0/255.0.0.0",  "2.0.0.0/254.0.0.0",  "4.0.0.0/252.0.0.0",
                                          "8.0.0.0/248.0.0.0",  "16.0.0.0/240.0.0.0", "32.0.0.0/224.0.0.0",
                                          "64.0.0.0/192.0.0.0", "128.0.0.0/128.0.0.0"};
  for (bool hidden : {false, true}) {
    auto unsatisfied = PLMTunnelNetworkSettings::unsatisfiedSettings(excluded, hidden);
    auto satisfied = PLMTunnelNetworkSettings::satisfiedSettings(included, excluded, hidden);
    auto compatible = PLMTunnelNetworkSettings::noDefaultRouteSettings(included, excluded);

    EXPECT_EQ(texts(unsatisfied.includedRoutes), fixed);
    std::vector<std::string> expectedExcluded{"10.0.0.0/255.0.0.0"};
    if (hidden) expectedExcluded.push_back("0.0.0.0/255.255.255.254");
    expectedExcluded.push_back("255.255.255.255/255.255.255.255");
    EXPECT_EQ(texts(unsatisfied.excludedRoutes), expectedExcluded);
    EXPECT_EQ(texts(satisfied.excludedRoutes), expectedExcluded);
    EXPECT_EQ(texts(compatible.excludedRoutes),
              (std::vector<std::string>{"10.0.0.0/255.0.0.0", "255.255.255.255/255.255.255.255"}));
    EXPECT_EQ(unsatisfied.matchDomains, (std::vector<std::string>{"co", "com", "net", "org"}));

    std::vector<std::string> expected{"0.0.0.0/0.0.0.0"};
    expected.insert(expected.end(), covering.begin(), covering.end());
    expected.insert(expected.end(), fixed.begin(), fixed.end());
    expected.push_back("100.64.0.0/255.192.0.0");
    EXPECT_EQ(texts(satisfied.includedRoutes), expected);
    expected.erase(expected.begin());
    EXPECT_EQ(texts(compatible.includedRoutes), expected);
    for (const auto* s : {&unsatisfied, &satisfied, &compatible}) {
      EXPECT_EQ(s->MTU, 4064);
      EXPECT_EQ(s->address, "198.19.0.1");
      EXPECT_EQ(s->subnetMask, "255.255.255.0");
      EXPECT_EQ(s->dnsServers, std::vector<std::string>{"198.19.0.3"});
    }
    EXPECT_EQ(satisfied.matchDomains, std::vector<std::string>{""});
  }
}

}  // namespace
