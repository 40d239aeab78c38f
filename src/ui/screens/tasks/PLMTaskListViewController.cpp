#include "ui/screens/tasks/PLMTaskListViewController.h"

#include <algorithm>

#include "hub/PLMConfigurationEvents.h"
#include "hub/PLMEngineControl.h"
#include "hub/PLMImageCache.h"
#include "hub/PLMResourceUpdater.h"
#include "hub/PLMSwitches.h"
#include "platform/PLMLog.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMSymbolGallery.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMVisualEffectButton.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/details/PLMPersistentDataMenuCoordinator.h"
#include "ui/screens/tasks/PLMScriptEditViewController.h"
#include "ui/screens/tasks/PLMTaskListViewCell.h"
#include "ui/screens/tasks/PLMTaskRows.h"

PLMTaskListViewController::PLMTaskListViewController(int64_t targetRow, Stores stores)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped,
                                  .fullBarButton = true,
                                  .searchBar = true,
                                  .endEditingOnScroll = true}),
      stores_(std::move(stores)),
      scripts_(*this, stores_.engine, stores_.tasks, stores_.resources, stores_.images),
      adding_(*this, stores_.tasks, [this] { failed(); }) {
  setTargetRow(targetRow);
  taskArray_ = stores_.tasks->tasks();
  searchResultTasks_ = taskArray_;
}

PLMTaskListViewController::~PLMTaskListViewController() {
  PLMLogDebug("[PLMTaskListViewController] Dealloc.");
}

void PLMTaskListViewController::sheetDidLoad() {
  setBarButton(PLMListBarSlot::kRight, "add-button", [this] {
    adding_.offer();
  })->setAccessibilityLabel(PLMText("ACCESSIBILITY_ADD_TASK").resolved());
  switchButton_ = setBarButton(PLMListBarSlot::kExtra, "cron-on", [this] { askAllTasksEnabled(); });
  switchButton_->setAccessibilityLabel(PLMText("ACCESSIBILITY_ALL_TASKS").resolved());
  refreshTaskSwitchButton();
  // The scripts' persistent data behind the alternate button; the script editor is the
  // round button beside the search field.
  persistentDataMenuCoordinator_ = std::make_shared<PLMPersistentDataMenuCoordinator>(
      std::static_pointer_cast<PLMListSheetViewController>(shared_from_this()), stores_.persistentData, stores_.engine);
  persistentDataMenuCoordinator_->bindToButton(setBarButton(PLMListBarSlot::kAlternate, "import-export", [] {}));
  auto editor = std::make_shared<PLMVisualEffectButton>(true);
  auto editorImage = PLMTaskListViewCell::image("script-editor");
  if (editorImage) editorImage = editorImage->withRenderingMode(PLMUIImage::RenderingMode::AlwaysTemplate);
  editor->setImage(editorImage, PLMUIControlState::Normal);
  editor->setImage(editorImage, PLMUIControlState::Highlighted);
  editor->setTintColor(PLMColorPanel::textColor());
  editor->setAccessibilityLabel(PLMText("ACCESSIBILITY_SCRIPT_EDITOR").resolved());
  container().setTrailingButton(editor);
  onTap(*editor,
        [this] { PLMOpen(*this, PLMTo::ScriptEditor{.script = PLMScriptEditViewController::sampleScript()}); });
  auto gallery = PLMTitleBar::imageButton("gallery");
  gallery->setImage(PLMTaskListViewCell::image("gallery"), PLMUIControlState::Normal);
  gallery->setImage(PLMTaskListViewCell::image("gallery"), PLMUIControlState::Highlighted);
  gallery->setAccessibilityLabel(PLMText("ACCESSIBILITY_TASK_GALLERY").resolved());
  container().titleBar()->setOptionalButton(gallery);
  onTap(*gallery, [this] { PLMOpen(*this, PLMTo::TaskGallery{}); });
  connections_.push_back(stores_.tasks->changed.connect([this](PLMTaskChange) { refreshList(); }));
  // The file edited outside this screen.
  connections_.push_back(stores_.configuration->configurationChanged.connect([this](PLMConfigurationChange c) {
    if (c == PLMConfigurationChange::DidChange)
      refreshList();
    else if (c == PLMConfigurationChange::RuleResourceUpdated)
      reload();
  }));
  connections_.push_back(stores_.resources->updatingCountChanged.connect([this](uint64_t) { reload(); }));
}

void PLMTaskListViewController::refreshTaskSwitchButton() {
  if (!switchButton_) return;
  auto image = PLMTaskListViewCell::image(stores_.switches->taskEnabled() ? "cron-on" : "cron-off");
  switchButton_->setImage(image, PLMUIControlState::Normal);
  switchButton_->setImage(image, PLMUIControlState::Highlighted);
}

// ---- the list

void PLMTaskListViewController::refreshList() {
  taskArray_ = stores_.tasks->tasks();
  updateSearchResults();
  reload();
}

void PLMTaskListViewController::updateSearchResults() {
  searchResultTasks_ = PLMTaskRows::matching(taskArray_, searchText_);
}

void PLMTaskListViewController::searchTextDidChange(const std::string& text) {
  searchText_ = text;
  updateSearchResults();
  reload();
}

std::vector<PLMListSection> PLMTaskListViewController::sections() {
  auto share = [this](const PLMTaskRecord& task) { presentShareSheet({PLMUIActivityItem(task.line)}, nullptr); };
  auto remove = [this](const PLMTaskRecord& task) {
    PLMAlert{
        .title = "PELLUMO_0632",
        .actions = {{"ACTION_DELETE", PLMUIAlertActionStyle::Destructive, false, [this, task] { deleteTask(task); }},
                    {"ACTION_CANCEL", PLMUIAlertActionStyle::Default, true}}}
        .present(*this);
  };
  return {
      PLMTaskRows::of({.tasks = searchResultTasks_,
                       .connected = tunnelConnected(),
                       .reordering = reordering_,
                       .updating = [this](const PLMTaskRecord& task) { return scripts_.isUpdating(task); }},
                      {.fill = [this](PLMTaskListViewCell& cell, const PLMTaskRecord& task,
                                      bool updating) { fillCell(cell, task, updating); },
                       .edit = [this](const PLMTaskRecord& task) { PLMOpen(*this, PLMTo::TaskEditor{.task = task}); },
                       .remove = remove,
                       .viewScript = [this](const PLMTaskRecord& task) { scripts_.viewFile(task); },
                       .editScript = [this](const PLMTaskRecord& task) { scripts_.editFile(task); },
                       .share = share,
                       .fetchScript = [this](const PLMTaskRecord& task) { scripts_.update({task}, true); },
                       .run = [this](const PLMTaskRecord& task, bool withLog) { runTask(task, withLog); },
                       .notConnected = [this] { PLMAlert::tell(*this, "TITLE_TIPS", "PELLUMO_0375"); },
                       .updateAll =
                           [this] {
                             if (!reordering_) scripts_.update(searchResultTasks_, false);
                           },
                       .move = [this](int64_t from, int64_t to) { moveTask(from, to); }})};
}

void PLMTaskListViewController::fillCell(PLMTaskListViewCell& cell, const PLMTaskRecord& task, bool updating) {
  PLMUIImagePtr icon;
  if (!task.imageLocation.empty()) {
    if (auto image = stores_.images->imageForTaskImagePath(task.imageLocation))
      icon = plm_imageFromIconImage(*image);
    else
      // Only an image that came reloads: a missing one answers nothing, and reloading on
      // that would ask again at once, for ever.
      stores_.images->getTaskImage(task.imageLocation, guarded([this](PLMImageCache::Image image) {
                                     if (image) reload();
                                   }));
  }
  cell.show(task, updating, scripts_.timeText(task), scripts_.errorText(task), icon);
  cell.checkmarkButton()->setAccessibilityLabel(PLMText("ACCESSIBILITY_TASK_SWITCH").resolved());
  cell.checkmarkButton()->removeAllTargets();
  onTap(*cell.checkmarkButton(), [this, task] { toggleTask(task); });
  cell.longPressGestureRecognizer()->removeAllTargets();
  cell.longPressGestureRecognizer()->addTarget(guarded([this](PLMUIGestureRecognizer& g) {
    if (g.state() == PLMUIGestureRecognizerState::Began) beginReorder();
  }));
}

// ---- saves

// A save that did not happen: said, and the list shows the file as it is.
void PLMTaskListViewController::failed() {
  PLMAlert::tell(*this, "TITLE_ERROR", "MESSAGE_UNKNOWN_ERROR_MESSAGE");
  refreshList();
}

// ---- the switch of all tasks

void PLMTaskListViewController::askAllTasksEnabled() {
  const bool on = stores_.switches->taskEnabled();
  PLMAlert{.style = PLMUIAlertControllerStyle::ActionSheet,
           .actions = {{on ? "PELLUMO_0475" : "PELLUMO_0474", PLMUIAlertActionStyle::Default, false,
                        [this, on] { setAllTasksEnabled(!on); }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}}
      .present(*this);
}

void PLMTaskListViewController::setAllTasksEnabled(bool on) {
  auto overlay = PLMLoadingIndicatorView::initWithTop();
  overlay->showHud();
  stores_.switches->setTaskEnabled(on);
  PLMUIClock::shared().after(0.86, [overlay, after = guarded([this] {
                                               refreshTaskSwitchButton();
                                               PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::Success).fire();
                                             })]() mutable {
    overlay->removeHud();
    after();
  });
}

// ---- order

bool PLMTaskListViewController::beginReorder() {
  if (reordering_ || !searchText_.empty() || taskArray_.size() < 2) return false;
  for (const auto& task : taskArray_)
    if (scripts_.isUpdating(task)) return false;
  PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::ImpactHeavy).fire();
  if (auto search = container().searchBar()) search->searchTextField()->resignFirstResponder();
  reordering_ = true;
  tableView().setEditing(true, true);
  setModalInPresentation(true);
  reload();
  return true;
}

void PLMTaskListViewController::endReorder() {
  reordering_ = false;
  tableView().setEditing(false, true);
  setModalInPresentation(false);
}

void PLMTaskListViewController::moveTask(int64_t from, int64_t to) {
  endReorder();
  if (from == to || from < 0 || to < 0 || from >= int64_t(taskArray_.size()) || to >= int64_t(taskArray_.size())) {
    reload();
    return;
  }
  const PLMTaskRecord moved = taskArray_[size_t(from)], target = taskArray_[size_t(to)];
  const int64_t pace = int64_t(target.row) - int64_t(moved.row);
  withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this, moved, pace] {
    if (!stores_.tasks->move(moved, pace)) failed();
  });
}

// ---- one task

bool PLMTaskListViewController::tunnelConnected() const {
  return stores_.engine->tunnelStatus() == PLMEngineStatus::Connected;
}

void PLMTaskListViewController::deleteTask(const PLMTaskRecord& task) {
  withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this, task] {
    if (!stores_.tasks->remove(task)) return failed();
    scripts_.forgetError(task);
  });
}

void PLMTaskListViewController::toggleTask(const PLMTaskRecord& task) {
  if (reordering_ || scripts_.isUpdating(task)) return;
  PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::ImpactLight).fire();
  withLoadingOverlay(PLMTimingPanel::animationInterval(), [this, task] {
    auto flipped = PLMTaskStore::toggled(task);
    if (!flipped || !stores_.tasks->replace(task, *flipped)) return failed();
    if (!flipped->enabled) {
      scripts_.forgetError(task);
    }
    PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::Success).fire();
    PLMAlert{.title = flipped->enabled ? "PELLUMO_0590" : "PELLUMO_0589",
             .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Cancel, true}}}
        .present(*this);
  });
}
