#include "paths/PLMPolicyRouteArchive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/PLMGroupSuiteMessage.h"

namespace {

std::vector<std::string> namesIn(const PLMData& archive) {
  std::vector<std::string> names;
  const auto root = PLMFoundation::unarchiveObjectWithData(archive);
  if (!root || !root->array()) return names;
  for (const auto& name : *root->array()) names.push_back(name.stringValue());
  return names;
}

}  // namespace

// Routes archived one after another on a thread, a route coming back after another
// among them: each archive holds the names of its own route.
TEST(PLMPolicyRouteArchive, EachArchiveHoldsItsOwnRoute) {
  const std::vector<std::vector<std::string>> routes = {
      {"Proxy", "HK"}, {"Proxy", "HK"}, {"DIRECT"}, {"Proxy", "HK"}, {}, {"Proxy", "JP"}, {"Proxy"}};
  for (const auto& route : routes) {
    const auto archive = PLMPolicyRouteArchive::archivedRoute(route);
    ASSERT_TRUE(archive);
    EXPECT_EQ(namesIn(*archive), route);
  }
}
