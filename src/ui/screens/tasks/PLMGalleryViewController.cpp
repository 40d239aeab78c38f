#include "ui/screens/tasks/PLMGalleryViewController.h"

#include <algorithm>

#include "hub/PLMHistories.h"
#include "hub/PLMImageCache.h"
#include "platform/PLMLog.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMSymbolGallery.h"
#include "ui/kit/PLMTableHeaderFooterViews.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/screens/tasks/PLMTaskListViewCell.h"

namespace {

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
      stores_(std::move(stores)),
      taskActions_(*this, {stores_.tasks, stores_.resources, stores_.gallery}, [this] { reload(); }),
      toolBar_(*this, [this] { updateAll(); }) {
  galleryURLs_ = galleryStrings(stores_.histories->taskGalleryURLs());
  pendingLinks_ = PLMTaskGalleryStore::acceptedLinks(links, galleryURLs_);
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
  toolBar_.install();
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

std::vector<PLMListSection> PLMGalleryViewController::sections() {
  return PLMGalleryRows::of(
      {galleryURLs_, gallery_, taskActions_.used(), selected_, searchText_, selecting_},
      {.image = [this](const std::string& location) { return taskImage(location); },
       .remove = [this](const std::string& url) { removeAddress(url); },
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

// ---- addresses

void PLMGalleryViewController::storeAddresses(std::vector<std::string> urls) {
  PLMArray values;
  for (auto& u : urls) values.emplace_back(u);
  stores_.histories->updateTaskGallery(values);
  galleryURLs_ = galleryStrings(stores_.histories->taskGalleryURLs());
  refreshToolBar();
}

void PLMGalleryViewController::refreshToolBar() {
  std::vector<std::string> names;
  for (const auto& url : galleryURLs_) names.push_back(PLMGalleryRows::nameOf(gallery_, url));
  toolBar_.refresh(names, updating_);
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
