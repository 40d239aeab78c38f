// The rewrite panel on the main screen: the strip's Rewrite tile shows it with its list
// and its tool bar, whose items follow the dashboard settings and open the rewrite
// browser, the rule editor on a new rule and the rewrite resources.
#include <gtest/gtest.h>

#include "UIHubTest.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "platform/PLMUserDefaults.h"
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

}  // namespace
}  // namespace plm::test
