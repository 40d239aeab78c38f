// The dashboard settings, driven headless on a state hub: the clash of tool-bar items
// refused, a save storing through the hub, the edge pan as its only gesture, and a
// panel dragged by its row's handle.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "HubTestSupport.h"
#include "UIHubTest.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "platform/PLMNotificationCenter.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMGenericCells.h"
#include "ui/kit/PLMTableHeaderFooterViews.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/screens/panels/PLMPanelReorderViewCell.h"
#include "ui/screens/panels/PLMPanelReorderViewController.h"

namespace plm::test {
namespace {

const PLMDashboardLook::PanelOrder kDefaultOrder(kPLMPanelKinds.begin(), kPLMPanelKinds.end());
const PLMDashboardLook::PanelOrder kReversed(kPLMPanelKinds.rbegin(), kPLMPanelKinds.rend());

std::string text(const char* key) {
  return PLMLanguageManager::text(key);
}

class PanelReorderTest : public UIHubTest {
 protected:
  // The alert shown once its presentation finished.
  PLMUIAlertController* shownAlert() {
    ui_->advance(1);
    return ui_->alert();
  }
};

// Saving with tool-bar items 2 and 5 naming one action refuses and stores nothing; a
// save without a clash stores the order and announces it once.
TEST_F(PanelReorderTest, DashboardSettingsClashRefusesAndStoresNothing) {
  auto settings = made<PLMPanelReorderViewController>(PLMTo::PanelSettings{});
  ui_->setRoot(std::make_shared<PLMUIViewController>());
  ui_->present(settings);
  SignalCounter orders(hub_->look()->panelOrderChanged);
  const PLMValue storedOrder = PLMUserDefaults::standard()->objectForKey(kPLMPanelOrder);
  SignalCounter items(hub_->look()->toolbarItemsChanged);
  settings->allPanels = kReversed;
  settings->interfaceSizeStyle = PLMInterfaceSize::Tiny;
  // Item 2 "collapse all" (2) against item 5's stored "collapse all" (0), chosen in the
  // item's sheet.
  ASSERT_TRUE(ui_->tapText(text("PELLUMO_0803")));
  ASSERT_NE(shownAlert(), nullptr);
  ASSERT_TRUE(ui_->answerAlert(text("PELLUMO_0818")));
  EXPECT_EQ(settings->toolbarItem2StateOn, 2);
  settings->doneButtonClicked();
  ASSERT_NE(shownAlert(), nullptr);
  EXPECT_EQ(ui_->alert()->message(), text("PELLUMO_0821"));
  EXPECT_TRUE(ui_->answerAlert(text("ACTION_DONE")));
  ui_->advance(0.5);
  EXPECT_EQ(PLMUserDefaults::standard()->objectForKey(kPLMPanelOrder), storedOrder);
  EXPECT_FALSE(PLMUserDefaults::standard()->hasValueForKey(kPLMPanelToolbarItem2PreferAlternateAction));
  EXPECT_EQ(hub_->look()->panelNames(), kDefaultOrder);
  EXPECT_EQ(hub_->look()->currentInterfaceSize(), PLMInterfaceSize::Full);
  EXPECT_EQ(orders.count(), 0);
  // Item 3 alone changed: stored, and each change announced once.
  settings->toolbarItem2StateOn = 0;
  settings->toolbarItem3StateOn = 1;
  settings->interfaceSizeStyle = PLMInterfaceSize::Full;
  settings->doneButtonClicked();
  ui_->advance(0.5);
  EXPECT_EQ(hub_->look()->panelNames(), kReversed);
  EXPECT_EQ(PLMUserDefaults::standard()->integerForKey(kPLMPanelToolbarItem3PreferAlternateAction), 1);
  EXPECT_EQ(orders.count(), 1);
  EXPECT_EQ(items.count(), 1);
  // The screen has left once its side transition ends.
  ui_->advance(1);
  EXPECT_EQ(settings->presentingViewController(), nullptr);
}

// The settings come in from the side; a pan from the left edge closes them with a soft
// haptic and stores nothing, a rightward drag across the rows does not.
TEST_F(PanelReorderTest, DashboardSettingsCloseByTheEdgePanOnly) {
  struct Case {
    const char* name;
    PLMPoint from, to;
    bool closed;
  };
  for (const Case& c : {Case{"edge pan", {5, 400}, {125, 400}, true}, Case{"drag", {100, 500}, {330, 500}, false}}) {
    SCOPED_TRACE(c.name);
    auto root = std::make_shared<PLMUIViewController>();
    ui_->setRoot(root);
    auto settings = made<PLMPanelReorderViewController>(PLMTo::PanelSettings{});
    ui_->present(settings);
    ASSERT_TRUE(settings->animatedTransitioning());
    EXPECT_TRUE(settings->isModalInPresentation());
    settings->allPanels = kReversed;
    PLMUIApplication::shared().clearHaptics();
    ui_->drag(c.from, c.to, 10, 3.0);
    ui_->advance(1);
    EXPECT_EQ(root->presentedViewController() == nullptr, c.closed);
    const auto& haptics = ui_->haptics();
    EXPECT_EQ(std::count(haptics.begin(), haptics.end(), "impact.soft"), c.closed ? 1 : 0);
    EXPECT_EQ(hub_->look()->panelNames(), kDefaultOrder);
  }
}

// The three sections carry the kit's header views with their titles alone; the
// tool-bar section's footer explains the items, the interface-size one stays empty.
TEST_F(PanelReorderTest, DashboardSettingsSectionsUseTheKitsHeadersAndFooters) {
  auto settings = made<PLMPanelReorderViewController>(PLMTo::PanelSettings{});
  ui_->setRoot(std::make_shared<PLMUIViewController>());
  ui_->present(settings);
  ui_->advance(1);
  struct Case {
    int64_t section;
    const char* title;
    const char* footer;  // none: the section has no footer
  };
  for (const Case& c :
       {Case{0, "PELLUMO_0633", nullptr}, Case{1, "PELLUMO_0800", ""}, Case{2, "PELLUMO_0801", "PELLUMO_0807"}}) {
    SCOPED_TRACE(c.title);
    auto& table = settings->tableView();
    // The section is scrolled to, so its header and footer are laid out.
    table.scrollToRow({c.section, 0}, PLMUITableViewScrollPosition::Middle, false);
    ui_->settle();
    auto header = std::dynamic_pointer_cast<PLMTableViewHeaderView>(table.headerViewForSection(c.section));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->reuseIdentifier(), kPLMTableViewHeaderViewInsetGroupWithoutImageReuseIdentifier);
    EXPECT_EQ(header->primaryLabel()->text(), text(c.title));
    EXPECT_EQ(header->descriptionLabel()->text(), "");
    EXPECT_TRUE(header->rightButton()->isHidden());
    auto footer = std::dynamic_pointer_cast<PLMTableViewSimpleFooterView>(table.footerViewForSection(c.section));
    if (!c.footer) {
      EXPECT_FALSE(footer);
      continue;
    }
    ASSERT_TRUE(footer);
    EXPECT_TRUE(footer->isInsetGroupStyle());
    EXPECT_EQ(footer->descriptionLabel()->text(), *c.footer ? text(c.footer) : "");
  }
}

// A drag that starts on a row's handle moves that panel to where it is let go (the
// order is stored on save); a drag that starts on the row's name scrolls and moves
// nothing. After the drag every row shows its panel's image and name, and only the last
// row lacks the line under it.
TEST_F(PanelReorderTest, DraggingARowsHandleMovesThePanel) {
  using K = PLMPanelKind;
  struct Case {
    int64_t from, to;
    bool onHandle;
    PLMDashboardLook::PanelOrder order;
  };
  const std::map<K, std::tuple<const char*, std::string, PLMUIColorPtr>> kShown = {
      {K::Server, {"PELLUMO_0025", "proxy-default", PLMColorPanel::serverColor()}},
      {K::Filter, {"PELLUMO_0071", "filter", PLMColorPanel::filterColor()}},
      {K::Rewrite, {"PELLUMO_0304", "rewrite", PLMColorPanel::rewriteColor()}},
      {K::Activity, {"PELLUMO_0101", "request", PLMColorPanel::activityColor()}},
      {K::Log, {"PELLUMO_0104", "log", PLMColorPanel::evaluateLogColor()}},
  };
  const std::vector<Case> cases = {
      {0, 4, true, {K::Filter, K::Rewrite, K::Activity, K::Log, K::Server}},
      {4, 0, true, {K::Log, K::Server, K::Filter, K::Rewrite, K::Activity}},
      {1, 2, true, {K::Server, K::Rewrite, K::Filter, K::Activity, K::Log}},
      {3, 3, true, kDefaultOrder},
      {0, 4, false, kDefaultOrder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << (c.onHandle ? " by the handle" : " by the name"));
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    auto settings = made<PLMPanelReorderViewController>(PLMTo::PanelSettings{});
    ui_->present(settings);
    ui_->advance(1);
    auto& table = settings->tableView();
    auto cell = table.cellForRowAtIndexPath({0, c.from});
    ASSERT_TRUE(cell && cell->showsReorderControl());
    PLMRect handle = ui_->frameInWindow(cell->reorderControl());
    PLMRect name = ui_->frameInWindow(cell.get());
    PLMPoint start = c.onHandle ? PLMPoint{handle.midX(), handle.midY()} : PLMPoint{name.minX() + 60, name.midY()};
    PLMRect target = ui_->frameInWindow(table.cellForRowAtIndexPath({0, c.to}).get());
    ui_->drag(start, {start.x, target.midY()}, 12, 0.6);
    ui_->advance(1);
    EXPECT_EQ(settings->allPanels, c.order);
    for (int64_t i = 0; i < int64_t(c.order.size()); i++) {
      auto row = std::dynamic_pointer_cast<PLMPanelReorderViewCell>(table.cellForRowAtIndexPath({0, i}));
      ASSERT_TRUE(row) << i;
      const auto& [name, image, color] = kShown.at(c.order[size_t(i)]);
      EXPECT_EQ(row->panelNameLabel()->text(), text(name)) << i;
      ASSERT_TRUE(row->panelImageView()->image()) << i;
      EXPECT_EQ(row->panelImageView()->image()->name(), image) << i;
      const PLMUIColorPtr& shown = row->panelImageContainerView()->backgroundColor();
      EXPECT_TRUE(shown && shown->isEqual(*color, {})) << i;
      EXPECT_EQ(row->separatorView()->isHidden(), i == 4) << i;
      EXPECT_TRUE(row->topSeparatorView()->isHidden() && row->bottomSeparatorView()->isHidden()) << i;
    }
    settings->doneButtonClicked();
    ui_->advance(1.5);
    EXPECT_EQ(hub_->look()->panelNames(), c.order);
    hub_->look()->updatePanelOrder(kDefaultOrder);
  }
}

TEST(PanelReorderClashTest, ClashingToolbarItems) {
  for (int64_t two = 0; two < 4; two++)
    for (int64_t five = 0; five < 4; five++)
      EXPECT_EQ(PLMPanelReorderViewController::toolbarItemsClash(two, five), (two + 2) % 4 == five)
          << two << " " << five;
}

}  // namespace
}  // namespace plm::test
