// The user's own policy colours kept by the hub's look: which may be deleted (not the
// chosen swatch, not one a configured policy uses) and what a deletion does to the
// policies' colour map (names on it drop their entry, later ones follow it down).
#include <gtest/gtest.h>

#include "UIHubTest.h"
#include "hub/PLMDashboardLook.h"
#include "hub/PLMDashboardManager.h"

namespace plm::test {
namespace policy_colors {

class PolicyColorsTest : public UIHubTest {
 protected:
  PLMDashboardLook& look() { return *hub_->look(); }
  void prepare() {
    look().customizedColors() = {PLMValue("c0"), PLMValue("c1"), PLMValue("c2"), PLMValue("c3")};
    look().policyBackgroundColorMap() = {{"Old", PLMValue(52)}, {"B", PLMValue(53)}, {"C", PLMValue(7)}};
  }
};

TEST_F(PolicyColorsTest, DeletingAColourKeepsEveryPolicysColour) {
  prepare();
  // Old is no configured policy any more: colour 2 (index 52) may go.
  const std::vector<std::string> configured = {"B", "C"};
  EXPECT_TRUE(look().canDeleteCustomizedColor(2, std::nullopt, configured));
  look().deleteCustomizedColor(2);
  EXPECT_EQ(look().customizedColors(), (PLMArray{PLMValue("c0"), PLMValue("c1"), PLMValue("c3")}));
  EXPECT_EQ(look().policyBackgroundColorMap(), (PLMDictionary{{"B", PLMValue(52)}, {"C", PLMValue(7)}}));
  EXPECT_EQ(look().customizedPolicyBackgroundColor(52), PLMValue("c3"));
}

TEST_F(PolicyColorsTest, TheChosenSwatchAndColoursInUseCannotBeDeleted) {
  prepare();
  struct Case {
    const char* name;
    size_t position;
    std::optional<int64_t> selected;
    std::vector<std::string> configured;
    bool deletable;
  } cases[] = {
      {"used by nobody", 0, std::nullopt, {"B", "C"}, true},
      {"the chosen swatch", 0, 50, {"B", "C"}, false},
      {"used by a configured policy", 3, std::nullopt, {"B", "C"}, false},
      {"used only under a name no longer configured", 2, std::nullopt, {"B", "C"}, true},
      {"used under a name still configured", 2, std::nullopt, {"Old"}, false},
      {"past the list", 4, std::nullopt, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(look().canDeleteCustomizedColor(c.position, c.selected, c.configured), c.deletable);
  }
}

}  // namespace policy_colors
}  // namespace plm::test
