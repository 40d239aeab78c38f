// The colour picker of a policy's icon backdrop, driven headless on a state hub: which
// swatch shows as chosen, a tap told at once while the picker stays, a colour added
// from the page's colour input (none when its panel closes without a pick), a user's
// colour deleted from its menu with the policies' map following, and the picker opened
// from a policy header's menu of the server list.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "HubTestSupport.h"
#include "UIHubTest.h"
#include "UIListById.h"
#include "hub/PLMDashboardLook.h"
#include "ui/kit/PLMText.h"
#include "ui/kit/PLMTileGrid.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/platform/PLMUIMenu.h"
#include "ui/screens/servers/PLMColorPickerViewController.h"
#include "ui/screens/servers/PLMServerListViewController.h"

namespace plm::test {
namespace color_picker {

using Picker = PLMColorPickerViewController;

const std::string kConfiguration =
    "[general]\n[dns]\n[policy]\nstatic=B, s1\nstatic=C, s1\n[server_remote]\n[filter_remote]\n"
    "[rewrite_remote]\n[server_local]\nshadowsocks=192.0.2.1:8388, method=aes-128-gcm, password=pw, tag=s1\n"
    "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n";

PLMValue colour(double r) {
  return PLMColorPickerViewController::storedColor({r, 0.5, 0.25, 1});
}

class ColorPickerTest : public UIHubTest {
 protected:
  PLMDashboardLook& look() { return *hub_->look(); }
  std::shared_ptr<PLMColorPickerViewController> open(std::optional<int64_t> original) {
    picks_.clear();
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    auto picker = made<PLMColorPickerViewController>(
        PLMTo::ColorPicker{.picker = [this](int64_t index) { picks_.push_back(index); }, .original = original});
    ui_->present(picker);
    ui_->settle();
    return picker;
  }
  // The grids shown: the presets, then the user's colours when there are any.
  std::vector<PLMTileGridView*> grids() {
    std::vector<PLMTileGridView*> out;
    for (auto* view : ui_->findAll([](PLMUIView& v) { return dynamic_cast<PLMTileGridView*>(&v) != nullptr; }))
      out.push_back(static_cast<PLMTileGridView*>(view));
    // In the order shown, top first.
    std::sort(out.begin(), out.end(),
              [this](auto* a, auto* b) { return ui_->frameInWindow(a).origin.y < ui_->frameInWindow(b).origin.y; });
    return out;
  }
  std::vector<int64_t> picks_;
};

// The original index is shown as chosen only while it names a swatch.
TEST_F(ColorPickerTest, TheOriginalSwatchIsChosen) {
  look().customizedColors() = {colour(0), colour(0.1), colour(0.2), colour(0.3)};
  struct Case {
    std::optional<int64_t> original, chosen;
  } cases[] = {{std::nullopt, std::nullopt}, {0, 0}, {49, 49}, {52, 52}, {54, std::nullopt}, {-1, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.original.value_or(-100));
    auto picker = open(c.original);
    EXPECT_EQ(picker->selectedIndex(), c.chosen);
    std::vector<int64_t> picked;
    ASSERT_EQ(picker->shownSections().size(), 2u);
    // A preset's index is its place; a user's colour's 50 + its place.
    for (const auto& [id, first, count] : {std::tuple{Picker::kPresetsId, 0, 50u}, {Picker::kOwnId, 50, 4u}}) {
      const auto& tiles = sectionById(*picker, id).rows.at(0).grid->tiles;
      EXPECT_EQ(tiles.size(), count) << id;
      for (size_t i = 0; i < tiles.size(); i++)
        if (tiles[i].picked) picked.push_back(first + int64_t(i));
    }
    EXPECT_EQ(picked, c.chosen ? std::vector<int64_t>{*c.chosen} : std::vector<int64_t>{});
  }
}

// A tap on a swatch is told at once, a preset by its index and a user's colour by 50 +
// its place; the picker stays open and shows the new choice.
TEST_F(ColorPickerTest, ATapIsToldAndThePickerStays) {
  look().customizedColors() = {colour(0), colour(0.1)};
  auto picker = open(3);
  auto shown = grids();
  ASSERT_EQ(shown.size(), 2u);
  ASSERT_TRUE(shown[0]->collectionView()->tapItem({0, 7}));
  ui_->settle();
  ASSERT_TRUE(grids()[1]->collectionView()->tapItem({0, 1}));
  ui_->settle();
  EXPECT_EQ(picks_, (std::vector<int64_t>{7, 51}));
  EXPECT_EQ(picker->selectedIndex(), 51);
  EXPECT_TRUE(picker->presentingViewController()) << "still open";
}

// The add button opens the page's colour input with alpha: a pick is appended as a
// user's colour; closing the panel without a pick adds nothing.
TEST_F(ColorPickerTest, AddingAColourFromThePage) {
  look().customizedColors() = {colour(0)};
  const PLMRGBA seeThrough{1, 0.5, 0, 0.25};
  struct Case {
    const char* name;
    std::optional<PLMRGBA> picked;
    PLMArray colours;
  } cases[] = {
      {"closed without a pick", std::nullopt, {colour(0)}},
      {"a colour with alpha", seeThrough, {colour(0), PLMColorPickerViewController::storedColor(seeThrough)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto picker = open(std::nullopt);
    ASSERT_TRUE(ui_->tap(ui_->find(
        [](PLMUIView& v) { return v.accessibilityLabel() == PLMText("ACCESSIBILITY_ADD_COLOR").resolved(); })));
    ui_->advance(1);
    ui_->settle();
    auto panel = ui_->openPanel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->alpha);
    ASSERT_TRUE(c.picked ? ui_->chooseColor(*c.picked) : ui_->closePanel());
    ui_->settle();
    EXPECT_EQ(look().customizedColors(), c.colours);
    EXPECT_EQ(grids().size(), 2u);
    EXPECT_EQ(sectionById(*picker, Picker::kOwnId).rows.at(0).grid->tiles.size(), c.colours.size());
  }
}

// The menu of the user's colour 2 of 4 deletes it: the others stay in order, a policy
// no longer configured loses its entry and a later colour's policy follows it down.
// The chosen swatch and a colour a configured policy uses cannot be deleted.
TEST_F(ColorPickerTest, DeletingAUsersColourFromItsMenu) {
  useConfiguration(kConfiguration);
  struct Case {
    const char* name;
    std::optional<int64_t> chosen;
    size_t position;
    bool deleted;
  } cases[] = {
      {"used only by a policy gone", std::nullopt, 2, true},
      {"the chosen swatch", 52, 2, false},
      {"used by a configured policy", std::nullopt, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    look().customizedColors() = {colour(0), colour(0.1), colour(0.2), colour(0.3)};
    look().policyBackgroundColorMap() = {{"Old", PLMValue(52)}, {"B", PLMValue(53)}, {"C", PLMValue(7)}};
    open(c.chosen);
    ASSERT_TRUE(grids().at(1)->collectionView()->openContextMenu({0, int64_t(c.position)}));
    ui_->advance(1);
    const bool chosen = ui_->chooseMenu(PLMText("PELLUMO_0183").resolved());
    ui_->settle();
    EXPECT_EQ(chosen, c.deleted) << "a disabled action cannot be chosen";
    // A menu whose action was refused is still open: closed as a tap beside it would.
    if (!chosen) PLMUIMenuPresenter::dismiss();
    ui_->settle();
    if (c.deleted) {
      EXPECT_EQ(look().customizedColors(), (PLMArray{colour(0), colour(0.1), colour(0.3)}));
      EXPECT_EQ(look().policyBackgroundColorMap(), (PLMDictionary{{"B", PLMValue(52)}, {"C", PLMValue(7)}}));
    } else {
      EXPECT_EQ(look().customizedColors().size(), 4u);
    }
  }
}

// The server list's policy menu opens the picker on the policy's colour; each pick is
// the policy's colour at once.
TEST_F(ColorPickerTest, APolicyHeadersMenuOpensThePicker) {
  useConfiguration(kConfiguration);
  look().policyBackgroundColorMap() = {{"B", PLMValue(9)}};
  auto list = std::make_shared<PLMServerListViewController>(serverListStores());
  ui_->setRoot(list);
  ui_->settle();
  for (const auto& entry : list->menus().policyMenu("B"))
    for (const auto& item : entry.group)
      if (item.title.resolved() == PLMText("PELLUMO_0588").resolved()) item.handler();
  ui_->settle();
  auto picker = std::dynamic_pointer_cast<PLMColorPickerViewController>(list->presentedViewController());
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->selectedIndex(), 9);
  picker->pick(12);
  ui_->settle();
  EXPECT_EQ(look().policyBackgroundColorMap(), (PLMDictionary{{"B", PLMValue(12)}}));
  EXPECT_TRUE(list->presentedViewController()) << "the picker stays";
}

}  // namespace color_picker
}  // namespace plm::test
