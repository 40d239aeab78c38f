#pragma once
// The bar items of a panel's bottom tool bar, built from the button table the same way
// for every panel: one button per name with its alternate action in the long-press menu,
// and the fixed slot at the end.
#include <functional>
#include <string>
#include <vector>

#include "foundation/PLMLanguageManager.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIBarButtonItem.h"
#include "ui/platform/PLMUIImage.h"
#include "ui/platform/PLMUIMenu.h"
#include "ui/platform/PLMUIViewController.h"
#include "ui/screens/panels/PLMPanelToolbarButtons.h"

namespace PLMPanelToolbar {

// `first` (search, or edit on the server panel), positions 2 and 3, DNS, and position 5
// when the parent has room for it: a parent narrower than 375 points has one slot less.
inline std::vector<std::string> shownRow(PLMUIViewController* parent, const char* first = "search") {
  std::vector<std::string> row{first, chosen(kSlot2), chosen(kSlot3), "dns"};
  const bool narrow = parent && parent->isViewLoaded() && parent->view()->bounds().width() < 375;
  if (!narrow) row.push_back(chosen(kSlot5));
  return row;
}

// `run` hears the action of a tapped button or of its alternate. With `labelled`, search
// and add are named for assistive tools and the other buttons by their action.
inline std::vector<PLMUIBarButtonItemPtr> barItems(const std::vector<std::string>& row, bool labelled,
                                                   const std::function<void(const std::string&)>& run) {
  std::vector<PLMUIBarButtonItemPtr> items;
  for (const auto& name : row) {
    const Button& b = button(name);
    auto item = PLMUIBarButtonItem::make(
        PLMUIImage::systemImage(b.symbol, PLMWireframePanel::toolBarButtonImageConfiguration()),
        [run, action = std::string(b.name)](PLMUIBarButtonItem&) { run(action); });
    item->tintColor = PLMColorPanel::barItemTextColor();
    if (labelled)
      item->accessibilityLabel = name == "search" ? PLMLanguageManager::text("PELLUMO_0073")
                                 : name == "add"  ? PLMLanguageManager::text("ACTION_ADD")
                                                  : std::string(b.name);
    if (b.menuTitleKey) {
      auto alternate = PLMUIAction::make(PLMLanguageManager::text(b.menuTitleKey), nullptr,
                                         [run, action = std::string(b.menuAction)](PLMUIAction&) { run(action); });
      item->menu = PLMUIMenu::make(PLMLanguageManager::text("PELLUMO_0137"), {alternate});
    }
    items.push_back(item);
  }
  auto fixed = std::make_shared<PLMUIBarButtonItem>();
  fixed->enabled = false;
  items.push_back(fixed);
  return items;
}

}  // namespace PLMPanelToolbar
