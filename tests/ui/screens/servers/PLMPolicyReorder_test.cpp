// The order of the policy lines, driven headless on a state hub: a swap writes the lines
// into each other's rows (byte for byte) and is announced as a reorder the engine does
// not reload for; an order moved back writes nothing; a permutation of a file changed
// meanwhile is refused, shown, and keeps the sheet.
#include <gtest/gtest.h>

#include "HubTestSupport.h"
#include "UIHubTest.h"
#include "UIListById.h"
#include "foundation/PLMFileManager.h"
#include "hub/PLMDashboardLook.h"
#include "hub/PLMEngineControl.h"
#include "hub/PLMPolicyEntries.h"
#include "platform/PLMFiles.h"
#include "platform/PLMNotificationCenter.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMText.h"
#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/screens/panels/PLMPanelReorderViewCell.h"
#include "ui/screens/servers/PLMPolicyReorderViewController.h"

namespace plm::test {
namespace policy_reorder {

// Nine lines before the policies, so theirs are rows 10 to 12.
std::string configuration(const std::string& policies) {
  return "[general]\n# 2\n# 3\n# 4\n# 5\n[dns]\n# 7\n# 8\n[policy]\n" + policies +
         "[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
         "shadowsocks=192.0.2.1:8388, method=aes-128-gcm, password=pw, tag=s1\n"
         "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n";
}
const std::string kP1 = "static=P1, s1, direct\n", kP2 = "static=P2, direct, s1\n", kP3 = "static=P3, reject, s1\n";

std::string defaultConf() {
  return PLMFiles::readText(*PLMFileManager::configurationFileURLForName("default.conf")).value_or("");
}

class PolicyReorderTest : public UIHubTest {
 protected:
  void SetUp() override {
    UIHubTest::SetUp();
    edits_.emplace(hub_);
  }
  void TearDown() override {
    edits_.reset();
    UIHubTest::TearDown();
  }
  std::shared_ptr<PLMPolicyReorderViewController> open() {
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    auto screen = made<PLMPolicyReorderViewController>(PLMTo::PolicyOrder{});
    ui_->present(screen);
    ui_->advance(1);
    return screen;
  }
  // The saved and reordered policies the stores announced.
  std::vector<PLMConfigurationEdit> posts() {
    std::vector<PLMConfigurationEdit> out;
    for (auto edit : edits_->edits())
      if (edit == PLMConfigurationEdit::PolicyReordered || edit == PLMConfigurationEdit::Saved) out.push_back(edit);
    return out;
  }
  std::optional<EditLog> edits_;
};

TEST_F(PolicyReorderTest, ASwapWritesTheLinesIntoEachOthersRowsWithoutAReload) {
  useConfiguration(configuration(kP1 + kP2 + kP3));
  std::vector<int32_t> rows;
  for (const auto& policy : hub_->policies()->linePolicies()) rows.push_back(policy.row);
  ASSERT_EQ(rows, (std::vector<int32_t>{10, 11, 12}));
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(eventually([&] { return hub_->engine()->tunnelStatus() == PLMEngineStatus::Connected; }));
  const size_t messagesBefore = TestEngineFiles::messages().size();

  auto screen = open();
  screen->movePolicy(0, 2);  // P2 P3 P1
  screen->movePolicy(1, 0);  // P3 P2 P1
  screen->doneButtonClicked();
  ui_->advance(1);
  EXPECT_EQ(ui_->alert(), nullptr);
  EXPECT_FALSE(screen->presentingViewController()) << "the sheet closed";
  EXPECT_EQ(defaultConf(), configuration(kP3 + kP2 + kP1));
  EXPECT_EQ(posts(), std::vector{PLMConfigurationEdit::PolicyReordered});
  // Settle the hub's answer; the engine hears nothing of an order.
  ui_->advance(3);
  EXPECT_EQ(TestEngineFiles::messages().size(), messagesBefore);
}

// Each row shows its policy's icon on the backdrop the server list gives it: the theme's
// colour without a choice, the colour picked for it, the default picture without one.
TEST_F(PolicyReorderTest, ARowShowsThePolicysIconOnItsBackdrop) {
  useConfiguration(
      configuration("static=P1, s1, direct\nstatic=P2, direct, s1, img-url=globe.system\n"
                    "static=P3, reject, s1, img-url=globe.system\n"));
  hub_->look()->policyBackgroundColorMap() = {{"P3", PLMValue(3)}};
  auto screen = open();
  struct Case {
    const char* name;
    const char* icon;
    PLMRGBA backdrop;
  } cases[] = {{"P1", "proxy-policy-colorful", PLMColorPanel::policyColor()->cgColor()},
               {"P2", "globe", PLMColorPanel::policyColor()->cgColor()},
               {"P3", "globe", PLMColorPanel::policyBackgroundColorWithIndex(3)->cgColor()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cell = cellById<PLMPanelReorderViewCell>(*ui_, *screen, PLMPolicyReorderViewController::kOrderId, c.name);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->panelNameLabel()->text(), c.name);
    ASSERT_TRUE(cell->panelImageView()->image());
    EXPECT_EQ(cell->panelImageView()->image()->name(), c.icon);
    EXPECT_EQ(cell->panelImageContainerView()->backgroundColor()->cgColor(), c.backdrop);
    // A symbol shows white on its backdrop, not in the backdrop's own colour.
    if (std::string(c.icon) == "globe")
      EXPECT_EQ(cell->panelImageView()->tintColor()->cgColor(), PLMUIColor::whiteColor()->cgColor());
  }
  hub_->look()->policyBackgroundColorMap().clear();
}

TEST_F(PolicyReorderTest, AnOrderMovedBackWritesNothing) {
  useConfiguration(configuration(kP1 + kP2 + kP3));
  const std::string before = defaultConf();
  auto screen = open();
  screen->movePolicy(0, 2);
  screen->movePolicy(2, 0);
  screen->doneButtonClicked();
  ui_->advance(1);
  EXPECT_FALSE(screen->presentingViewController());
  EXPECT_EQ(defaultConf(), before);
  EXPECT_TRUE(posts().empty());
}

// The file lost a policy line after the order was taken: the rows no longer are the
// policy lines, so nothing is written, the error shows and the sheet stays.
TEST_F(PolicyReorderTest, APermutationOfAChangedFileIsRefusedAndKeepsTheSheet) {
  useConfiguration(configuration(kP1 + kP2 + kP3));
  auto screen = open();
  useConfiguration(configuration(kP1 + kP2));
  const std::string before = defaultConf();
  screen->movePolicy(0, 2);
  screen->doneButtonClicked();
  ui_->advance(1);
  auto* alert = ui_->alert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->message(), PLMText("MESSAGE_UNKNOWN_ERROR_MESSAGE").resolved());
  EXPECT_TRUE(ui_->answerAlert(PLMText("ACTION_DONE").resolved()));
  ui_->advance(1);
  EXPECT_TRUE(screen->presentingViewController());
  EXPECT_EQ(defaultConf(), before);
  EXPECT_TRUE(posts().empty());
}

}  // namespace policy_reorder
}  // namespace plm::test
