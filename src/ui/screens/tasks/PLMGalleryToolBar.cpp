#include "ui/screens/tasks/PLMGalleryToolBar.h"

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIMenu.h"

PLMGalleryToolBar::PLMGalleryToolBar(PLMListSheetViewController& list, std::function<void()> updateAll)
    : list_(list), updateAll_(std::move(updateAll)) {}

void PLMGalleryToolBar::install() {
  auto item = [this](const char* symbol, const char* label, std::function<void()> action) {
    auto i =
        PLMUIBarButtonItem::make(PLMUIImage::systemImage(symbol, PLMWireframePanel::toolBarButtonImageConfiguration()),
                                 list_.whileAlive([action](PLMUIBarButtonItem&) {
                                   if (action) action();
                                 }));
    i->tintColor = PLMColorPanel::barItemTextColor();
    i->accessibilityLabel = PLMText(label).resolved();
    return i;
  };
  items_ = {item("arrow.left.circle", "ACCESSIBILITY_PREVIOUS_GALLERY", [this] { previous(); }),
            item("arrow.right.circle", "ACCESSIBILITY_NEXT_GALLERY", [this] { next(); }),
            item("arrow.2.circlepath.circle", "ACCESSIBILITY_UPDATE_GALLERIES", [this] { updateAll_(); }),
            item("arrow.uturn.right.circle", "PELLUMO_0677", nullptr)};
  // The galleries item is its menu.
  items_[3]->action = nullptr;
  list_.container().setLeadingToolBar(items_);
}

void PLMGalleryToolBar::refresh(const std::vector<std::string>& names, bool updating) {
  galleries_ = names.size();
  auto bar = list_.container().leadingToolBar();
  if (!bar || items_.size() != 4) return;
  items_[2]->enabled = !names.empty() && !updating;
  std::vector<PLMUIMenuElementPtr> actions;
  for (size_t i = 0; i < names.size(); i++)
    actions.insert(actions.begin(), PLMUIAction::make(names[i], PLMUIImage::systemImage("square.stack.3d.up"),
                                                      list_.whileAlive([this, i](PLMUIAction&) { show(i); })));
  items_[3]->menu = PLMUIMenu::make(PLMText("PELLUMO_0677").resolved(), std::move(actions));
  bar->updateItemsState(items_[2]);
  bar->updateItemsState(items_[3]);
}

PLMSectionJumps PLMGalleryToolBar::jumps() {
  auto& table = list_.tableView();
  std::vector<double> tops;
  // Without an address the one section is the note, no gallery.
  if (galleries_ > 0)
    for (int64_t s = 0; s < table.numberOfSections(); s++) tops.push_back(table.rectForHeaderInSection(s).minY());
  return PLMSectionJumps::of(table, std::move(tops), table.contentSize().height);
}

void PLMGalleryToolBar::previous() {
  PLMSectionJumps::scroll(list_.tableView(), jumps().previous());
}

void PLMGalleryToolBar::next() {
  PLMSectionJumps::scroll(list_.tableView(), jumps().next());
}

void PLMGalleryToolBar::show(size_t index) {
  PLMSectionJumps::scroll(list_.tableView(), jumps().to(index));
}
