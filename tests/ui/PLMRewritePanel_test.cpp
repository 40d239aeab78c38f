// The rewrite panel on the main screen: the strip's Rewrite tile shows it with its list
// and its tool bar, whose items follow the dashboard settings and open the rewrite
// browser, the rule editor on a new rule and the rewrite resources.
#include <gtest/gtest.h>

#include "UIHubTest.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "hub/PLMDashboardLook.h"
#include "hub/PLMSwitches.h"
#include "platform/PLMUserDefaults.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/screens/resources/PLMRemoteResourceSelectionViewController.h"
#include "ui/screens/rewrites/PLMRewriteContentViewController.h"
#include "ui/screens/rewrites/PLMRewriteDetailViewController.h"
#include "ui/screens/rewrites/PLMRewriteListViewController.h"
#include "ui/screens/rewrites/PLMRewriteSearchViewController.h"
#include "ui/shell/PLMMainViewController.h"

namespace plm::test {
namespace {

class RewritePanelTest : public UIHubTest {};

TEST_F(RewritePanelTest, TheRewriteTileShowsThePanelWhoseToolBarOpensItsScreens) {
  useConfiguration(
      "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
      "[filter_local]\nfinal, direct\n[rewrite_local]\n^https://a\\.test/ url reject\n[mitm]\n");
  if (!PLMUserDefaults::group()->hasValueForKey(kPLMOutboundMode))
    PLMUserDefaults::group()->setInteger(kPLMOutboundMode, 1);
  auto defaults = PLMUserDefaults::standard();
  defaults->setInteger(kPLMPanelToolbarItem2PreferAlternateAction, 1);
  defaults->setInteger(kPLMPanelToolbarItem3PreferAlternateAction, 1);
  defaults->setInteger(kPLMPanelToolbarItem5PreferAlternateAction, 2);
  auto main = std::make_shared<PLMMainViewController>(hub_);
  ui_->setRoot(main);
  ui_->advance(1);
  ASSERT_TRUE(ui_->tapText(PLMLanguageManager::text("PELLUMO_0303")));
  ui_->advance(1);
  auto panel = std::dynamic_pointer_cast<PLMRewriteContentViewController>(main->shownContentController());
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(panel->list(), nullptr);
  EXPECT_EQ(panel->list()->numberOfRewrites(), 1u);
  EXPECT_EQ(panel->toolbarActions(), (std::vector<std::string>{"search", "list", "speed", "dns", "add", "fixed"}));
  for (const auto* key : {kPLMPanelToolbarItem2PreferAlternateAction, kPLMPanelToolbarItem3PreferAlternateAction,
                          kPLMPanelToolbarItem5PreferAlternateAction})
    defaults->removeObjectForKey(key);

  struct Case {
    const char* action;
    std::function<bool(const PLMUIViewControllerPtr&)> opened;
  } cases[] = {
      {"search",
       [](const PLMUIViewControllerPtr& c) {
         auto browser = std::dynamic_pointer_cast<PLMRewriteSearchViewController>(c);
         return browser && !browser->resourceMode() && browser->shownRewrites().size() == 1;
       }},
      {"add",
       [](const PLMUIViewControllerPtr& c) {
         auto editor = std::dynamic_pointer_cast<PLMRewriteDetailViewController>(c);
         return editor && editor->isCreatingNewRewrite();
       }},
      {"list",
       [](const PLMUIViewControllerPtr& c) {
         return std::dynamic_pointer_cast<PLMRemoteResourceSelectionViewController>(c) != nullptr;
       }},
  };
  for (const auto& c : cases) {
    panel->runToolbarAction(c.action);
    ui_->advance(1);
    EXPECT_TRUE(c.opened(main->presentedViewController())) << c.action;
    main->dismissViewControllerAnimated(false);
    ui_->advance(1);
  }
}

// A section the user unfolded stays so in the next rewrite panel (the main screen makes a
// new one each time the panel is shown); a folded one stays folded.
TEST_F(RewritePanelTest, AnUnfoldedSectionStaysSoInTheNextPanel) {
  useConfiguration(
      "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
      "[filter_local]\nfinal, direct\n[rewrite_local]\n^https://a\\.test/ url reject\n[mitm]\n");
  auto main = std::make_shared<PLMMainViewController>(hub_);
  ui_->setRoot(main);
  ui_->advance(1);
  auto shown = [&] {
    EXPECT_TRUE(ui_->tapText(PLMLanguageManager::text("PELLUMO_0303")));
    ui_->advance(1);
    auto panel = std::dynamic_pointer_cast<PLMRewriteContentViewController>(main->shownContentController());
    return panel ? panel->list() : nullptr;
  };
  auto first = shown();
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->isUnfolded("")) << "folded at first";
  first->toggleFold("");
  main->selectServerPanel();
  ui_->advance(1);
  auto second = shown();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_TRUE(second->isUnfolded(""));
  EXPECT_TRUE(ui_->findText("^https://a\\.test/ url reject"));
  second->foldSection("");
  main->selectServerPanel();
  ui_->advance(1);
  EXPECT_FALSE(shown()->isUnfolded(""));
}

// On a wide screen a rule's row shows its whole line: the line breaks where the row
// ends, not where a narrower first layout of the row ended (a switched-off rule showed
// only its first 27 characters).
TEST_F(RewritePanelTest, AWideRowShowsTheWholeLine) {
  useConfiguration(
      "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
      "[filter_local]\nfinal, direct\n[rewrite_local]\n^https://local\\.test/json -url reject\n"
      "^https://a\\.test/ url reject\n[mitm]\n");
  PLMUIApplication::shared().setIdiom(PLMUIUserInterfaceIdiom::Pad);
  PLMUIApplication::shared().setScreenSize({1280, 800});
  hub_->look()->setUnfoldedRewriteSections({""});
  auto main = std::make_shared<PLMMainViewController>(hub_);
  ui_->setRoot(main);
  ui_->advance(1);
  ASSERT_TRUE(ui_->tapText(PLMLanguageManager::text("PELLUMO_0303")));
  ui_->advance(1);
  auto panel = std::dynamic_pointer_cast<PLMRewriteContentViewController>(main->shownContentController());
  ASSERT_TRUE(panel && panel->list());
  for (const char* line : {"^https://local\\.test/json url reject", "^https://a\\.test/ url reject"}) {
    SCOPED_TRACE(line);
    auto* label = dynamic_cast<PLMUILabel*>(ui_->findText(line));
    ASSERT_NE(label, nullptr);
    std::string shown;
    for (const auto& l : label->displayedLines()) shown += l.text;
    EXPECT_EQ(shown, line);
  }
}

// Rewrites switched off (as on a fresh home), the panel says no rule applies and holds
// the Rewrite switch, and a rule saved in the editor is told with the same words and a
// button that switches rewrites on. Switched on, both say nothing more.
TEST_F(RewritePanelTest, SwitchedOffThePanelAndTheEditorSaySoWithTheSwitch) {
  useConfiguration(
      "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
      "[filter_local]\nfinal, direct\n[rewrite_local]\n^https://a\\.test/ url reject\n[mitm]\n");
  hub_->switches()->setRewriteEnabled(false);
  auto main = std::make_shared<PLMMainViewController>(hub_);
  ui_->setRoot(main);
  ui_->advance(1);
  ASSERT_TRUE(ui_->tapText(PLMLanguageManager::text("PELLUMO_0303")));
  ui_->advance(1);
  const std::string off = PLMLanguageManager::text("MESSAGE_REWRITES_SWITCHED_OFF");
  EXPECT_NE(ui_->findText(off), nullptr) << "the panel does not say rewrites are off";
  auto* toggle = ui_->findKind<PLMUISwitch>([&](PLMUISwitch& s) { return ui_->isVisible(&s) && !s.isOn(); });
  ASSERT_NE(toggle, nullptr) << "no switch at hand";

  // A new rule saved while off: the alert tells it and switches rewrites on.
  auto panel = std::dynamic_pointer_cast<PLMRewriteContentViewController>(main->shownContentController());
  ASSERT_NE(panel, nullptr);
  panel->runToolbarAction("add");
  ui_->advance(1);
  auto editor = std::dynamic_pointer_cast<PLMRewriteDetailViewController>(main->presentedViewController());
  ASSERT_NE(editor, nullptr);
  editor->fields = {.action = 1, .url = "^https://b\\.test/"};
  ASSERT_TRUE(ui_->tap(
      ui_->find([&](PLMUIView& v) { return v.accessibilityLabel() == PLMText("ACCESSIBILITY_SAVE").resolved(); })));
  ui_->advance(2);
  auto* told = ui_->alert();
  ASSERT_NE(told, nullptr) << "the save was not told";
  EXPECT_NE(told->message().find(off), std::string::npos) << told->message();
  ASSERT_TRUE(ui_->answerAlert(PLMLanguageManager::text("ACTION_SWITCH_ON_REWRITES")));
  ui_->advance(1);
  EXPECT_TRUE(hub_->switches()->rewriteEnabled());
  EXPECT_EQ(ui_->alert(), nullptr);
  EXPECT_EQ(ui_->findText(off), nullptr) << "still told as off once switched on";

  // Switched on, a save is told with its line alone.
  panel = std::dynamic_pointer_cast<PLMRewriteContentViewController>(main->shownContentController());
  ASSERT_NE(panel, nullptr);
  panel->runToolbarAction("add");
  ui_->advance(1);
  editor = std::dynamic_pointer_cast<PLMRewriteDetailViewController>(main->presentedViewController());
  ASSERT_NE(editor, nullptr);
  editor->fields = {.action = 1, .url = "^https://c\\.test/"};
  ASSERT_TRUE(ui_->tap(
      ui_->find([&](PLMUIView& v) { return v.accessibilityLabel() == PLMText("ACCESSIBILITY_SAVE").resolved(); })));
  ui_->advance(2);
  told = ui_->alert();
  ASSERT_NE(told, nullptr);
  EXPECT_EQ(told->message().find(off), std::string::npos) << told->message();
}

}  // namespace
}  // namespace plm::test
