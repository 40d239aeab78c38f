#include "ui/screens/tasks/PLMGalleryViewController.h"

#include <algorithm>

#include "hub/PLMHistories.h"
#include "hub/PLMImageCache.h"
#include "hub/PLMResourceUpdater.h"
#include "platform/PLMLog.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMSymbolGallery.h"
#include "ui/kit/PLMTableHeaderFooterViews.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIBarButtonItem.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUIMenu.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/tasks/PLMTaskListViewCell.h"

namespace {

// The pause that lets the busy indicator show before an edit.
constexpr double kGalleryPause = 0.3;

std::string galleryLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::vector<std::string> galleryStrings(const PLMArray& values) {
  std::vector<std::string> out;
  for (const auto& v : values)
    if (v.string()) out.push_back(*v.string());
  return out;
}

}  // namespace

PLMGalleryViewController::PLMGalleryViewController(std::vector<std::string> links, Stores stores)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped,
                                  .fullBarButton = true,
                                  .searchBar = true,
                                  .endEditingOnScroll = true}),
      stores_(std::move(stores)) {
  galleryURLs_ = galleryStrings(stores_.histories->taskGalleryURLs());
  pendingLinks_ = PLMTaskGalleryStore::acceptedLinks(links, galleryURLs_);
  for (const auto& t : stores_.tasks->tasks()) allTaskScriptLocations_.insert(t.scriptLocation);
  for (const auto& url : galleryURLs_)
    if (auto cached = stores_.gallery->cached(url)) gallery_[url] = *cached;
}

PLMGalleryViewController::~PLMGalleryViewController() {
  PLMLogDebug("[PLMGalleryViewController] Dealloc.");
}

void PLMGalleryViewController::sheetDidLoad() {
  setSheetTitle("TITLE_TASK_GALLERY");
  setBarButton(PLMListBarSlot::kRight, "add-button", [this] {
    addButtonClicked();
  })->setAccessibilityLabel(PLMText("ACCESSIBILITY_ADD_GALLERY").resolved());
  selectButton_ = setBarButton(PLMListBarSlot::kExtra, "select", [this] { toggleSelectionMode(); });
  auto image = PLMUIImage::systemImage("checkmark.circle");
  selectButton_->setImage(image, PLMUIControlState::Normal);
  selectButton_->setImage(image, PLMUIControlState::Highlighted);
  selectButton_->setAccessibilityLabel(PLMText("ACCESSIBILITY_PICK_TASKS").resolved());
  auto item = [this](const char* symbol, const char* label, std::function<void()> action) {
    auto i =
        PLMUIBarButtonItem::make(PLMUIImage::systemImage(symbol, PLMWireframePanel::toolBarButtonImageConfiguration()),
                                 guarded([action](PLMUIBarButtonItem&) {
                                   if (action) action();
                                 }));
    i->tintColor = PLMColorPanel::barItemTextColor();
    i->accessibilityLabel = PLMText(label).resolved();
    return i;
  };
  toolBarItems_ = {item("arrow.left.circle", "ACCESSIBILITY_PREVIOUS_GALLERY", [this] { previousGallery(); }),
                   item("arrow.right.circle", "ACCESSIBILITY_NEXT_GALLERY", [this] { nextGallery(); }),
                   item("arrow.2.circlepath.circle", "ACCESSIBILITY_UPDATE_GALLERIES", [this] { updateAll(); }),
                   item("arrow.uturn.right.circle", "PELLUMO_0677", nullptr)};
  // The galleries item is its menu.
  toolBarItems_[3]->action = nullptr;
  container().setLeadingToolBar(toolBarItems_);
  refreshToolBar();
  // Links from outside are added only once the user says so, one by one.
  PLMUIClock::shared().after(0, guarded([this] {
                               if (!pendingLinks_.empty()) return confirmNextLink();
                               bool missing = false;
                               for (const auto& url : galleryURLs_) missing = missing || !gallery_.count(url);
                               if (missing) updateAll();
                             }));
}

void PLMGalleryViewController::tell(PLMText title, PLMText message) {
  PLMAlert{.title = std::move(title),
           .message = std::move(message),
           .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
      .present(*this);
}

// ---- the rows

std::vector<PLMListSection> PLMGalleryViewController::sections() {
  std::vector<PLMListSection> out;
  // Without a gallery the sheet says so, and how one is added.
  if (galleryURLs_.empty())
    out.push_back({.header = {.kind = &PLMListHeaders::headerWithoutImage,
                              .title = "MESSAGE_NO_GALLERY_TITLE",
                              .detail = "MESSAGE_NO_GALLERY"}});
  const std::string needle = galleryLower(searchText_);
  for (const auto& url : galleryURLs_) {
    auto found = gallery_.find(url);
    PLMListSection section{
        .header = {.kind = &PLMListHeaders::headerGallery,
                   .title = PLMText::verbatim(found != gallery_.end() ? found->second.name
                                                                      : PLMText("PELLUMO_0186").resolved()),
                   .detail = PLMText::verbatim(found != gallery_.end() ? found->second.description.value_or("") : ""),
                   .button = selecting_ ? PLMText() : PLMText("PELLUMO_0183"),
                   .onButton = [this, url] { removeAddress(url); },
                   .configure =
                       [this, url](PLMTableViewHeaderView& header) {
                         if (!header.copyButton()) return;
                         PLMUIButton* copy = header.copyButton().get();
                         copy->removeAllTargets();
                         copy->setEnabled(!selecting_);
                         copy->setAccessibilityLabel(PLMText("ACCESSIBILITY_COPY_GALLERY_ADDRESS").resolved());
                         onTap(*copy, [this, url, copy] { copyAddress(url, copy); });
                       }},
    };
    PLMListTileGrid grid{.style = PLMListTileStyle::kGallery, .picking = selecting_};
    if (found != gallery_.end())
      for (const auto& task : found->second.tasks) {
        if (!needle.empty() && galleryLower(task.task.tag).find(needle) == std::string::npos) continue;
        const std::string location = task.task.scriptLocation;
        grid.tiles.push_back(
            {.text = PLMText::verbatim(task.task.tag.empty() ? location : task.task.tag),
             .image = taskImage(task.task.imageLocation),
             .used = allTaskScriptLocations_.count(location) > 0,
             .picked = std::find(selected_.begin(), selected_.end(), std::make_pair(url, location)) != selected_.end(),
             .onSelect = [this, url, location] {
               if (selecting_)
                 togglePick(url, location);
               else
                 taskTapped(url, location);
             }});
      }
    if (!grid.tiles.empty()) section.rows.push_back({.grid = std::move(grid)});
    out.push_back(std::move(section));
  }
  return out;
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

// ---- addresses

void PLMGalleryViewController::storeAddresses(std::vector<std::string> urls) {
  PLMArray values;
  for (auto& u : urls) values.emplace_back(u);
  stores_.histories->updateTaskGallery(values);
  galleryURLs_ = galleryStrings(stores_.histories->taskGalleryURLs());
  refreshToolBar();
}

// The update item while there is something to update and no update runs; the menu
// names each gallery, the last section first.
void PLMGalleryViewController::refreshToolBar() {
  auto bar = container().leadingToolBar();
  if (!bar || toolBarItems_.size() != 4) return;
  toolBarItems_[2]->enabled = !galleryURLs_.empty() && !updating_;
  std::vector<PLMUIMenuElementPtr> actions;
  for (size_t i = 0; i < galleryURLs_.size(); i++) {
    auto found = gallery_.find(galleryURLs_[i]);
    const std::string name = found != gallery_.end() ? found->second.name : PLMText("PELLUMO_0186").resolved();
    actions.insert(actions.begin(), PLMUIAction::make(name, PLMUIImage::systemImage("square.stack.3d.up"),
                                                      guarded([this, i](PLMUIAction&) { showGallery(i); })));
  }
  toolBarItems_[3]->menu = PLMUIMenu::make(PLMText("PELLUMO_0677").resolved(), std::move(actions));
  bar->updateItemsState(toolBarItems_[2]);
  bar->updateItemsState(toolBarItems_[3]);
}

PLMSectionJumps PLMGalleryViewController::jumps() {
  auto& table = tableView();
  std::vector<double> tops;
  // Without an address the one section is the note, no gallery.
  if (!galleryURLs_.empty())
    for (int64_t s = 0; s < table.numberOfSections(); s++) tops.push_back(table.rectForHeaderInSection(s).minY());
  return PLMSectionJumps::of(table, std::move(tops), table.contentSize().height);
}

void PLMGalleryViewController::previousGallery() {
  PLMSectionJumps::scroll(tableView(), jumps().previous());
}

void PLMGalleryViewController::nextGallery() {
  PLMSectionJumps::scroll(tableView(), jumps().next());
}

void PLMGalleryViewController::showGallery(size_t index) {
  PLMSectionJumps::scroll(tableView(), jumps().to(index));
}

void PLMGalleryViewController::copyAddress(const std::string& url, PLMUIView* source) {
  if (selecting_) return;
  presentShareSheet({url}, source);
}

void PLMGalleryViewController::confirmNextLink() {
  if (pendingLinks_.empty()) return updateAll();
  const std::string link = pendingLinks_.front();
  pendingLinks_.erase(pendingLinks_.begin());
  PLMAlert{.title = "PELLUMO_0544",
           .message = PLMText::verbatim(link),
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true,
                        [this, link] {
                          std::vector<std::string> urls{link};
                          urls.insert(urls.end(), galleryURLs_.begin(), galleryURLs_.end());
                          storeAddresses(urls);
                          reload();
                          confirmNextLink();
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, false, [this] { confirmNextLink(); }}}}
      .present(*this);
}

void PLMGalleryViewController::addButtonClicked() {
  if (selecting_) return addPickedTasks();
  PLMAlert{.title = "PELLUMO_0544",
           .message = "PELLUMO_0545",
           .fields = {{.placeholder = PLMText::verbatim("https://example.com/tasks"), .verbatim = true}},
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true,
                        [this](const PLMAlert::Handler::Texts& texts) { addAddress(texts.at(0)); }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
      .present(*this);
}

void PLMGalleryViewController::addAddress(const std::string& typed) {
  const auto a = typed.find_first_not_of(" \t");
  if (a == std::string::npos) return;
  const std::string url = typed.substr(a, typed.find_last_not_of(" \t") - a + 1);
  if (std::find(galleryURLs_.begin(), galleryURLs_.end(), url) != galleryURLs_.end()) return;
  auto overlay = PLMLoadingIndicatorView::initWithTop();
  overlay->showHud();
  stores_.gallery->update(
      url,
      [overlay, url, done = guarded([this, url](std::optional<PLMError> error, std::optional<PLMTaskGallery> gallery) {
                       if (!gallery) return tell("TITLE_ERROR", PLMText::verbatim(error ? error->message : ""));
                       std::vector<std::string> urls{url};
                       urls.insert(urls.end(), galleryURLs_.begin(), galleryURLs_.end());
                       gallery_[url] = *gallery;
                       storeAddresses(urls);
                       reload();
                     })](std::optional<PLMError> error, std::optional<PLMTaskGallery> gallery) mutable {
        overlay->removeHud();
        done(error, gallery);
      });
}

void PLMGalleryViewController::removeAddress(const std::string& url) {
  if (selecting_) return;
  PLMAlert{.title = "PELLUMO_0564",
           .message = PLMText::verbatim(url),
           .actions = {{"ACTION_DELETE", PLMUIAlertActionStyle::Destructive, false,
                        [this, url] {
                          std::vector<std::string> urls = galleryURLs_;
                          urls.erase(std::remove(urls.begin(), urls.end(), url), urls.end());
                          storeAddresses(urls);
                          reload();
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Default, true}}}
      .present(*this);
}

void PLMGalleryViewController::updateAll() {
  if (galleryURLs_.empty() || updating_) return;
  updating_ = true;
  refreshToolBar();
  PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::ImpactLight).fire();
  auto remaining = std::make_shared<size_t>(galleryURLs_.size());
  auto results = std::make_shared<std::map<std::string, PLMTaskGallery>>();
  for (const auto& url : galleryURLs_)
    stores_.gallery->update(
        url, [url, remaining, results, done = guarded([this](std::map<std::string, PLMTaskGallery> found) {
                                         updating_ = false;
                                         // Shown only while nobody searches or picks; the hub cached them anyway.
                                         if (searchText_.empty() && !selecting_) {
                                           for (auto& [u, g] : found) gallery_[u] = std::move(g);
                                           reload();
                                         }
                                         refreshToolBar();
                                       })](std::optional<PLMError>, std::optional<PLMTaskGallery> gallery) mutable {
          if (gallery) (*results)[url] = *gallery;
          if (--*remaining == 0) done(*results);
        });
}

// ---- one task

const PLMGalleryTask* PLMGalleryViewController::taskAt(const std::string& url,
                                                       const std::string& scriptLocation) const {
  auto found = gallery_.find(url);
  if (found == gallery_.end()) return nullptr;
  for (const auto& t : found->second.tasks)
    if (t.task.scriptLocation == scriptLocation) return &t;
  return nullptr;
}

void PLMGalleryViewController::taskTapped(const std::string& url, const std::string& scriptLocation) {
  const PLMGalleryTask* found = taskAt(url, scriptLocation);
  if (!found) return;
  const PLMGalleryTask task = *found;
  const auto configured = PLMTaskGalleryStore::configuredTask(task, stores_.tasks->tasks());
  const auto configuredAddOn = task.addOn ? stores_.gallery->configuredAddOn(*task.addOn) : std::nullopt;
  // Each action shows the busy indicator and waits a moment before it works.
  auto later = [this](std::function<void()> work) { return [this, work] { withLoadingOverlay(kGalleryPause, work); }; };
  std::vector<PLMAlert::Action> actions;
  if (!configured)
    actions.push_back({"PELLUMO_0542", PLMUIAlertActionStyle::Default, false, later([this, task] { addTask(task); })});
  else
    actions.push_back(
        {"PELLUMO_0550", PLMUIAlertActionStyle::Default, false, later([this, task] { removeTask(task); })});
  actions.push_back({"PELLUMO_0543", PLMUIAlertActionStyle::Default, false, later([this, task] { viewScript(task); })});
  if (task.addOn) {
    if (!configuredAddOn)
      actions.push_back(
          {"PELLUMO_0546", PLMUIAlertActionStyle::Default, false, later([this, task] { addAddOn(task); })});
    else
      actions.push_back({"PELLUMO_0548", PLMUIAlertActionStyle::Default, false,
                         later([this, line = *configuredAddOn] { removeAddOn(line); })});
    actions.push_back(
        {"PELLUMO_0547", PLMUIAlertActionStyle::Default, false, later([this, task] { viewAddOn(task); })});
  }
  actions.push_back({"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true});
  PLMAlert{.message = PLMText::verbatim(task.task.line),
           .style = PLMUIAlertControllerStyle::ActionSheet,
           .actions = std::move(actions)}
      .present(*this);
}

void PLMGalleryViewController::addTask(const PLMGalleryTask& task) {
  if (!stores_.tasks->prepend(task.task)) return tell("TITLE_ERROR", "MESSAGE_UNKNOWN_ERROR_MESSAGE");
  allTaskScriptLocations_.insert(task.task.scriptLocation);
  reload();
  PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::Success).fire();
  if (!stores_.resources->updatingScriptResourceURLMutableSet().count(task.task.scriptLocation))
    stores_.resources->updateScriptResources({task.task.scriptLocation}, PLMResourceUpdater::kTaskScript);
}

void PLMGalleryViewController::removeTask(const PLMGalleryTask& task) {
  auto configured = PLMTaskGalleryStore::configuredTask(task, stores_.tasks->tasks());
  if (!configured || !stores_.tasks->remove(*configured)) return tell("TITLE_ERROR", "MESSAGE_UNKNOWN_ERROR_MESSAGE");
  allTaskScriptLocations_.erase(task.task.scriptLocation);
  reload();
  PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::Success).fire();
}

void PLMGalleryViewController::viewScript(const PLMGalleryTask& task) {
  auto address = PLMTaskGalleryStore::scriptAddress(task.task.scriptLocation);
  if (!address) return tell("TITLE_ERROR", PLMText::verbatim(task.task.scriptLocation));
  stores_.gallery->downloadText(*address, true,
                                guarded([this](std::optional<PLMError> error, std::optional<std::string> text) {
                                  if (!text) return tell("TITLE_ERROR", PLMText::verbatim(error ? error->message : ""));
                                  PLMOpen(*this, PLMTo::ScriptEditor{.script = *text, .saveDisabled = true});
                                }));
}

void PLMGalleryViewController::addAddOn(const PLMGalleryTask& task) {
  if (!task.addOn) return;
  stores_.gallery->addAddOn(*task.addOn,
                            guarded([this](std::optional<std::string> error, std::optional<std::string> summary) {
                              if (error) return tell("TITLE_ERROR", PLMText::verbatim(*error));
                              if (!summary) return tell("TITLE_ERROR", "MESSAGE_UNKNOWN_ERROR_MESSAGE");
                              PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::Success).fire();
                              PLMAlert{.title = "TITLE_SUCCESS",
                                       .message = PLMText::verbatim(*summary),
                                       .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true}}}
                                  .present(*this);
                            }));
}

void PLMGalleryViewController::removeAddOn(const std::string& configuredLine) {
  if (!stores_.gallery->removeAddOn(configuredLine)) return tell("TITLE_ERROR", "MESSAGE_UNKNOWN_ERROR_MESSAGE");
  PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::Success).fire();
}

void PLMGalleryViewController::viewAddOn(const PLMGalleryTask& task) {
  auto address = task.addOn ? PLMTaskGalleryStore::addOnAddress(task.addOn->url) : std::nullopt;
  if (!address) return tell("TITLE_ERROR", PLMText::verbatim(task.addOn ? task.addOn->url : ""));
  stores_.gallery->downloadText(
      *address, false, guarded([this](std::optional<PLMError> error, std::optional<std::string> text) {
        if (!text) return tell("TITLE_ERROR", PLMText::verbatim(error ? error->message : ""));
        PLMOpen(*this, PLMTo::TaskLog{.title = PLMText("PELLUMO_0372").resolved(), .log = *text});
      }));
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
  if (!selecting_ || allTaskScriptLocations_.count(scriptLocation)) return;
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
  withLoadingOverlay(kGalleryPause, [this, tasks] {
    std::vector<PLMTaskRecord> records;
    for (const auto& t : tasks) records.push_back(t.task);
    const bool saved = stores_.tasks->prependAll(records);
    toggleSelectionMode();
    if (!saved) return tell("TITLE_ERROR", "MESSAGE_UNKNOWN_ERROR_MESSAGE");
    for (const auto& t : tasks) allTaskScriptLocations_.insert(t.task.scriptLocation);
    reload();
    PLMAlert{.title = "TITLE_SUCCESS",
             .message = PLMText::verbatim(PLMText("PELLUMO_0561").resolved() + " " + std::to_string(tasks.size()) +
                                          " " + PLMText("PELLUMO_0562").resolved()),
             .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true}}}
        .present(*this);
  });
}
