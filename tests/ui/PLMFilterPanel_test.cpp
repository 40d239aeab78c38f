// The filter panel on the main screen: the strip's Filter tile shows it with its list
// and its tool bar, whose search opens the filter browser, add the rule editor on a new
// rule, and their long-press alternates the configuration editor and the filter resources.
#include <gtest/gtest.h>

#include "UIHubTest.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "platform/PLMUserDefaults.h"
#include "ui/screens/filters/PLMFilterContentViewController.h"
#include "ui/screens/filters/PLMFilterDetailViewController.h"
#include "ui/screens/filters/PLMFilterListViewController.h"
#include "ui/screens/filters/PLMFilterSearchViewController.h"
#include "ui/screens/resources/PLMConfigurationEditViewController.h"
#include "ui/screens/resources/PLMRemoteResourceSelectionViewController.h"
#include "ui/shell/PLMMainViewController.h"

namespace plm::test {
namespace {

class FilterPanelTest : public UIHubTest {};

TEST_F(FilterPanelTest, TheFilterTileShowsThePanelWhoseToolBarOpensBrowserAndEditor) {
  useConfiguration(
      "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
      "[filter_local]\nhost-suffix, a.test, reject\nfinal, direct\n[rewrite_local]\n[mitm]\n");
  if (!PLMUserDefaults::group()->hasValueForKey(kPLMOutboundMode))
    PLMUserDefaults::group()->setInteger(kPLMOutboundMode, 1);
  // Position 2 stored out of range shows its first choice.
  PLMUserDefaults::standard()->setInteger(kPLMPanelToolbarItem2PreferAlternateAction, 7);
  auto main = std::make_shared<PLMMainViewController>(hub_);
  ui_->setRoot(main);
  ui_->advance(1);
  ASSERT_TRUE(ui_->tapText(PLMLanguageManager::text("PELLUMO_0071")));
  ui_->advance(1);
  auto panel = std::dynamic_pointer_cast<PLMFilterContentViewController>(main->shownContentController());
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(panel->list(), nullptr);
  EXPECT_EQ(panel->list()->numberOfFilters(), 2u);
  EXPECT_EQ(panel->toolbarActions(), (std::vector<std::string>{"search", "add", "traffic", "dns", "task", "fixed"}));

  panel->runToolbarAction("search");
  ui_->advance(1);
  EXPECT_NE(std::dynamic_pointer_cast<PLMFilterSearchViewController>(main->presentedViewController()), nullptr);
  main->dismissViewControllerAnimated(false);
  ui_->advance(1);
  panel->runToolbarAction("add");
  ui_->advance(1);
  auto editor = std::dynamic_pointer_cast<PLMFilterDetailViewController>(main->presentedViewController());
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->creating());
  main->dismissViewControllerAnimated(false);
  ui_->advance(1);
  // The alternates of search and add: the configuration editor and the filter resources.
  panel->runToolbarAction("edit");
  ui_->advance(1);
  auto configuration = std::dynamic_pointer_cast<PLMConfigurationEditViewController>(main->presentedViewController());
  ASSERT_NE(configuration, nullptr);
  EXPECT_TRUE(configuration->quickJumpEnabled());
  main->dismissViewControllerAnimated(false);
  ui_->advance(1);
  panel->runToolbarAction("list");
  ui_->advance(1);
  auto resources = std::dynamic_pointer_cast<PLMRemoteResourceSelectionViewController>(main->presentedViewController());
  ASSERT_NE(resources, nullptr);
  EXPECT_EQ(resources->controllerType(), 1);
  main->dismissViewControllerAnimated(false);
  ui_->advance(1);
}

}  // namespace
}  // namespace plm::test
