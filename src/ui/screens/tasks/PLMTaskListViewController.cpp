#include "ui/screens/tasks/PLMTaskListViewController.h"

#include <algorithm>

#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "hub/PLMConfigurationEvents.h"
#include "hub/PLMEngineControl.h"
#include "hub/PLMImageCache.h"
#include "hub/PLMResourceUpdater.h"
#include "hub/PLMSwitches.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMSymbolGallery.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMVisualEffectButton.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/details/PLMPersistentDataMenuCoordinator.h"
#include "ui/screens/tasks/PLMScriptEditViewController.h"
#include "ui/screens/tasks/PLMTaskListViewCell.h"

namespace {

using W = PLMWireframePanel;
// The tag, the schedule and the location, with the row's margins.
constexpr double kTaskRowHeight = 88;

std::string taskLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

PLMAlert::Action taskDone(PLMUIAlertActionStyle style = PLMUIAlertActionStyle::Cancel) {
  return {"ACTION_DONE", style, true};
}

void taskTell(PLMUIViewController& from, PLMText title, PLMText message) {
  PLMAlert{.title = std::move(title), .message = std::move(message), .actions = {taskDone()}}.present(from);
}

const PLMListCellKind kTaskListCell = PLMListCellKind::of<PLMTaskListViewCell>(
    PLMTaskListViewCell::kReuseIdentifier,
    [](PLMTaskListViewCell& cell, const PLMListRow& row, const PLMListPlace& at) {
      cell.setTopSeparatorHidden(true);
      cell.setBottomSeparatorHidden(!at.last());
      cell.setSeparatorHidden(at.last());
      if (row.configure) row.configure(cell);
      return PLMListControls{};
    });

}  // namespace

PLMTaskListViewController::PLMTaskListViewController(int64_t targetRow, Stores stores)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped,
                                  .fullBarButton = true,
                                  .searchBar = true,
                                  .endEditingOnScroll = true}),
      stores_(std::move(stores)),
      scripts_(*this, stores_.engine, stores_.tasks, stores_.resources, stores_.images) {
  setTargetRow(targetRow);
  taskArray_ = stores_.tasks->tasks();
  searchResultTasks_ = taskArray_;
}

PLMTaskListViewController::~PLMTaskListViewController() {
  PLMLogDebug("[PLMTaskListViewController] Dealloc.");
}

void PLMTaskListViewController::sheetDidLoad() {
  setBarButton(PLMListBarSlot::kRight, "add-button", [this] {
    addButtonClicked();
  })->setAccessibilityLabel(PLMText("ACCESSIBILITY_ADD_TASK").resolved());
  switchButton_ = setBarButton(PLMListBarSlot::kExtra, "cron-on", [this] { extraButtonClicked(); });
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
  onTap(*editor, [this] { scriptEditorButtonClicked(); });
  auto gallery = PLMTitleBar::imageButton("gallery");
  gallery->setImage(PLMTaskListViewCell::image("gallery"), PLMUIControlState::Normal);
  gallery->setImage(PLMTaskListViewCell::image("gallery"), PLMUIControlState::Highlighted);
  gallery->setAccessibilityLabel(PLMText("ACCESSIBILITY_TASK_GALLERY").resolved());
  container().titleBar()->setOptionalButton(gallery);
  onTap(*gallery, [this] { optionalButtonClicked(); });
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
  if (searchText_.empty()) {
    searchResultTasks_ = taskArray_;
    return;
  }
  const std::string needle = taskLower(searchText_);
  searchResultTasks_.clear();
  for (const auto& task : taskArray_)
    if (taskLower(task.tag).find(needle) != std::string::npos ||
        taskLower(task.scriptLocation).find(needle) != std::string::npos)
      searchResultTasks_.push_back(task);
}

void PLMTaskListViewController::searchTextDidChange(const std::string& text) {
  searchText_ = text;
  updateSearchResults();
  reload();
}

std::vector<PLMListSection> PLMTaskListViewController::sections() {
  // Shown while a task of the rows is enabled, as the rows are now (a search, a switch or
  // a reload changes them).
  const bool updateAllShown = std::any_of(searchResultTasks_.begin(), searchResultTasks_.end(),
                                          [](const PLMTaskRecord& t) { return t.enabled; });
  PLMListSection section{.header = {.kind = &PLMListHeaders::headerWithoutImage,
                                    .title = "PELLUMO_0363",
                                    .button = updateAllShown ? PLMText("PELLUMO_0232") : PLMText(),
                                    .onButton = [this] { updateAllScriptButtonClicked(); }},
                         .footer = {.kind = &PLMListHeaders::simpleFooter, .title = "PELLUMO_0364"},
                         .kind = &kTaskListCell,
                         .rowHeight = kTaskRowHeight};
  for (const auto& task : searchResultTasks_) section.rows.push_back(rowFor(task));
  if (reordering_) section.onMove = [this](int64_t from, int64_t to) { moveTask(from, to); };
  return {std::move(section)};
}

PLMListRow PLMTaskListViewController::rowFor(const PLMTaskRecord& task) {
  const bool updating = scripts_.isUpdating(task);
  PLMListRow row{.text = PLMText::verbatim(task.shownName()), .enabled = !updating};
  row.onSelect = [this, task] { editTask(task); };
  row.configure = [this, task, updating](PLMUITableViewCell& plain) {
    auto& cell = static_cast<PLMTaskListViewCell&>(plain);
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
  };
  if (updating) return row;
  // Leading: run, or the tip when the engine is not connected.
  if (!tunnelConnected()) {
    row.leading.push_back(
        {.color = PLMColorPanel::evaluateColor(),
         .image = PLMTaskListViewCell::image("swipe-evaluate"),
         .handler = [this] {
           PLMAlert{.title = "TITLE_TIPS", .message = "PELLUMO_0375", .actions = {taskDone()}}.present(*this);
         }});
  } else {
    row.leading.push_back({.color = PLMColorPanel::tunnelEvaluateColor(),
                           .image = PLMTaskListViewCell::image("swipe-evaluate"),
                           .handler = [this, task] { runTask(task, false); }});
    row.leading.push_back({.color = PLMColorPanel::evaluateLogColor(),
                           .image = PLMTaskListViewCell::image("swipe-evaluate-log"),
                           .handler = [this, task] { runTask(task, true); }});
  }
  const bool remote = PLMTaskStore::isRemote(task.scriptLocation);
  row.trailing.push_back({.style = PLMUIContextualAction::Style::Destructive,
                          .color = PLMColorPanel::deleteColor(),
                          .image = PLMTaskListViewCell::image("swipe-delete"),
                          .handler = [this, task] {
                            PLMAlert{.title = "PELLUMO_0632",
                                     .actions = {{"ACTION_DELETE", PLMUIAlertActionStyle::Destructive, false,
                                                  [this, task] { deleteTask(task); }},
                                                 {"ACTION_CANCEL", PLMUIAlertActionStyle::Default, true}}}
                                .present(*this);
                          }});
  if (remote)
    row.trailing.push_back({.color = PLMColorPanel::thirdTintColor(),
                            .image = PLMTaskListViewCell::image("swipe-view-file"),
                            .handler = [this, task] { scripts_.viewFile(task); }});
  else
    row.trailing.push_back({.color = PLMColorPanel::thirdTintColor(),
                            .image = PLMTaskListViewCell::image("swipe-edit-file"),
                            .handler = [this, task] { scripts_.editFile(task); }});
  row.trailing.push_back({.color = PLMColorPanel::shareActionColor(),
                          .image = PLMTaskListViewCell::image("swipe-share"),
                          .handler = [this, task] { shareTask(task); }});
  if (remote)
    row.trailing.push_back({.color = PLMColorPanel::primaryTintColor(),
                            .image = PLMTaskListViewCell::image("swipe-update"),
                            .handler = [this, task] { scripts_.update({task}, true); }});
  row.fullSwipe = false;
  return row;
}

// ---- saves

// A save that did not happen: said, and the list shows the file as it is.
void PLMTaskListViewController::failed() {
  taskTell(*this, "TITLE_ERROR", "MESSAGE_UNKNOWN_ERROR_MESSAGE");
  refreshList();
}

// ---- adding

void PLMTaskListViewController::addButtonClicked() {
  const std::string sample = PLMText("PELLUMO_0622").resolved();
  PLMAlert{
      .title = "PELLUMO_0368",
      .message = "PELLUMO_0369",
      .fields = {{.placeholder = PLMText::verbatim(sample), .text = sample, .verbatim = true}},
      .actions = {{"ACTION_NEXT", PLMUIAlertActionStyle::Default, false,
                   [this](const PLMAlert::Handler::Texts& texts) { acceptSchedule(texts.at(0)); }},
                  {"PELLUMO_0473", PLMUIAlertActionStyle::Default, false,
                   [this] { PLMOpen(*this, PLMTo::TaskEditor{}); }},
                  {"PELLUMO_0606", PLMUIAlertActionStyle::Default, false, [this] { addTaskThroughPlainTextHandler(); }},
                  {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
      .present(*this);
}

void PLMTaskListViewController::acceptSchedule(const std::string& typed) {
  const std::string cron(plm_trimSpacesAndTabs(typed));
  if (!PLMTaskStore::acceptsNewSchedule(cron)) return taskTell(*this, "TITLE_ERROR", "PELLUMO_0367");
  PLMOpen(*this, PLMTo::ScriptEditor{
                     .cron = cron,
                     .onSaved = guarded([this](const std::string& text, const std::string&, const std::string& cron,
                                               const std::string& name) { scriptEditorSaved(text, cron, name); })});
}

void PLMTaskListViewController::addTaskThroughPlainTextHandler() {
  PLMAlert{.title = "PELLUMO_0402",
           .message = "PELLUMO_0607",
           .fields = {{.placeholder = "PELLUMO_0469", .verbatim = true}},
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, false,
                        [this](const PLMAlert::Handler::Texts& texts) { addTypedLine(texts.at(0)); }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
      .present(*this);
}

void PLMTaskListViewController::addTypedLine(const std::string& typed) {
  auto task = PLMTaskStore::parse(typed);
  // The line as typed, and what a task line is.
  if (!task)
    return taskTell(*this, "TITLE_ERROR",
                    PLMText::verbatim(
                        plm_fillObjects(PLMText("MESSAGE_TASK_LINE").resolved(),
                                        {std::string(plm_trimSpacesAndTabs(typed)), PLMTaskStore::refusalOf(typed)})));
  withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this, task = *task] {
    if (!stores_.tasks->prepend(task)) return failed();
    PLMAlert{.title = "TITLE_SUCCESS", .message = PLMText::verbatim(task.line), .actions = {taskDone()}}.present(*this);
  });
}

void PLMTaskListViewController::scriptEditorSaved(const std::string& text, const std::string& cron,
                                                  const std::string& name) {
  withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this, text, cron, name] {
    // The cached copy is in place before the task exists.
    stores_.tasks->updateScriptCache(text, PLMTaskStore::cacheName(name));
    auto task = PLMTaskStore::make(cron, "", name, "", true);
    if (!task || !stores_.tasks->prepend(*task)) failed();
  });
}

void PLMTaskListViewController::optionalButtonClicked() {
  PLMOpen(*this, PLMTo::TaskGallery{});
}

void PLMTaskListViewController::scriptEditorButtonClicked() {
  PLMOpen(*this, PLMTo::ScriptEditor{.script = PLMScriptEditViewController::sampleScript()});
}

// ---- the switch of all tasks

void PLMTaskListViewController::extraButtonClicked() {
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

void PLMTaskListViewController::editTask(const PLMTaskRecord& task) {
  PLMOpen(*this, PLMTo::TaskEditor{.task = task});
}

void PLMTaskListViewController::shareTask(const PLMTaskRecord& task) {
  presentShareSheet({PLMUIActivityItem(task.line)}, nullptr);
}

void PLMTaskListViewController::updateAllScriptButtonClicked() {
  if (!reordering_) scripts_.update(searchResultTasks_, false);
}
