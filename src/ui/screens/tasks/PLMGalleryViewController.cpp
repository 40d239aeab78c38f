#include "ui/screens/tasks/PLMGalleryViewController.h"

#include <algorithm>

#include "hub/PLMImageCache.h"
#include "platform/PLMLog.h"
#include "ui/kit/PLMSymbolGallery.h"
#include "ui/kit/PLMTableHeaderFooterViews.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/screens/tasks/PLMTaskListViewCell.h"

PLMGalleryViewController::PLMGalleryViewController(std::vector<std::string> links, Stores stores)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped,
                                  .fullBarButton = true,
                                  .searchBar = true,
                                  .endEditingOnScroll = true}),
      stores_(std::move(stores)),
      taskActions_(*this, {stores_.tasks, stores_.resources, stores_.gallery}, [this] { reload(); }),
      toolBar_(*this, [this] { addresses_.updateAll(); }),
      addresses_(*this, {stores_.histories, stores_.gallery}, links,
                 {.reload = [this] { reload(); },
                  .refreshBar = [this] { refreshToolBar(); },
                  .quiet = [this] { return searchText_.empty() && !selecting_; }}) {}

PLMGalleryViewController::~PLMGalleryViewController() {
  PLMLogDebug("[PLMGalleryViewController] Dealloc.");
}

void PLMGalleryViewController::sheetDidLoad() {
  setSheetTitle("TITLE_TASK_GALLERY");
  // The add button adds an address, or while picking the tasks picked.
  setBarButton(PLMListBarSlot::kRight, "add-button", [this] {
    if (selecting_) return addPickedTasks();
    addresses_.ask();
  })->setAccessibilityLabel(PLMText("ACCESSIBILITY_ADD_GALLERY").resolved());
  selectButton_ = setBarButton(PLMListBarSlot::kExtra, "select", [this] { toggleSelectionMode(); });
  auto image = PLMUIImage::systemImage("checkmark.circle");
  selectButton_->setImage(image, PLMUIControlState::Normal);
  selectButton_->setImage(image, PLMUIControlState::Highlighted);
  selectButton_->setAccessibilityLabel(PLMText("ACCESSIBILITY_PICK_TASKS").resolved());
  toolBar_.install();
  refreshToolBar();
  // Links from outside are added only once the user says so, one by one.
  PLMUIClock::shared().after(0, guarded([this] { addresses_.start(); }));
}

std::vector<PLMListSection> PLMGalleryViewController::sections() {
  return PLMGalleryRows::of(
      {addresses_.urls(), addresses_.galleries(), taskActions_.used(), selected_, searchText_, selecting_},
      {.image = [this](const std::string& location) { return taskImage(location); },
       .remove =
           [this](const std::string& url) {
             if (!selecting_) addresses_.askRemove(url);
           },
       .copyMark =
           [this](PLMTableViewHeaderView& header, const std::string& url) {
             if (!header.copyButton()) return;
             PLMUIButton* copy = header.copyButton().get();
             copy->removeAllTargets();
             copy->setEnabled(!selecting_);
             copy->setAccessibilityLabel(PLMText("ACCESSIBILITY_COPY_GALLERY_ADDRESS").resolved());
             onTap(*copy, [this, url, copy] {
               if (!selecting_) presentShareSheet({url}, copy);
             });
           },
       .select =
           [this](const std::string& url, const std::string& location) {
             if (selecting_) return togglePick(url, location);
             if (const PLMGalleryTask* task = taskAt(url, location)) taskActions_.offer(*task);
           }});
}

// The task's picture once the hub holds it (asked for once; the tiles are shown again
// when it comes), else the plain task mark.
PLMUIImagePtr PLMGalleryViewController::taskImage(const std::string& location) {
  if (location.empty()) return PLMTaskListViewCell::image("task");
  if (auto icon = stores_.images->imageForTaskImagePath(location)) return plm_imageFromIconImage(*icon);
  if (requestedImages_.insert(location).second)
    stores_.images->getTaskImage(location, guarded([this](PLMImageCache::Image image) {
                                   if (image) reload();
                                 }));
  return PLMTaskListViewCell::image("task");
}

void PLMGalleryViewController::searchTextDidChange(const std::string& text) {
  searchText_ = text;
  reload();
}

void PLMGalleryViewController::refreshToolBar() {
  std::vector<std::string> names;
  for (const auto& url : addresses_.urls()) names.push_back(PLMGalleryRows::nameOf(addresses_.galleries(), url));
  toolBar_.refresh(names, addresses_.updating());
}

// ---- one task

const PLMGalleryTask* PLMGalleryViewController::taskAt(const std::string& url,
                                                       const std::string& scriptLocation) const {
  auto found = addresses_.galleries().find(url);
  if (found == addresses_.galleries().end()) return nullptr;
  for (const auto& t : found->second.tasks)
    if (t.task.scriptLocation == scriptLocation) return &t;
  return nullptr;
}

// ---- several at once

void PLMGalleryViewController::toggleSelectionMode() {
  PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::ImpactHeavy).fire();
  selecting_ = !selecting_;
  selected_.clear();
  setModalInPresentation(selecting_);
  if (auto search = container().searchBar()) search->setUserInteractionEnabled(!selecting_);
  auto image = PLMUIImage::systemImage(selecting_ ? "checkmark.circle.fill" : "checkmark.circle");
  selectButton_->setImage(image, PLMUIControlState::Normal);
  reload();
}

void PLMGalleryViewController::togglePick(const std::string& url, const std::string& scriptLocation) {
  if (!selecting_ || taskActions_.used().count(scriptLocation)) return;
  const auto key = std::make_pair(url, scriptLocation);
  auto it = std::find(selected_.begin(), selected_.end(), key);
  if (it == selected_.end())
    selected_.push_back(key);
  else
    selected_.erase(it);
  PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::Selection).fire();
  reload();
}

void PLMGalleryViewController::addPickedTasks() {
  std::vector<PLMGalleryTask> tasks;
  for (const auto& [url, location] : selected_)
    if (const PLMGalleryTask* task = taskAt(url, location)) tasks.push_back(*task);
  if (tasks.empty()) return toggleSelectionMode();
  taskActions_.addAll(std::move(tasks), [this] { toggleSelectionMode(); });
}
