#include "ui/screens/tasks/PLMGalleryAddresses.h"

#include <algorithm>

#include "hub/PLMHistories.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/platform/PLMUIControls.h"

namespace {

std::vector<std::string> strings(const PLMArray& values) {
  std::vector<std::string> out;
  for (const auto& v : values)
    if (v.string()) out.push_back(*v.string());
  return out;
}

}  // namespace

PLMGalleryAddresses::PLMGalleryAddresses(PLMListSheetViewController& list, Stores stores,
                                         const std::vector<std::string>& links, Gallery gallery)
    : list_(list), stores_(std::move(stores)), gallery_(std::move(gallery)) {
  urls_ = strings(stores_.histories->taskGalleryURLs());
  pending_ = PLMTaskGalleryStore::acceptedLinks(links, urls_);
  for (const auto& url : urls_)
    if (auto cached = stores_.gallery->cached(url)) galleries_[url] = *cached;
}

void PLMGalleryAddresses::start() {
  if (!pending_.empty()) return confirmNextLink();
  bool missing = false;
  for (const auto& url : urls_) missing = missing || !galleries_.count(url);
  if (missing) updateAll();
}

void PLMGalleryAddresses::store(std::vector<std::string> urls) {
  PLMArray values;
  for (auto& u : urls) values.emplace_back(u);
  stores_.histories->updateTaskGallery(values);
  urls_ = strings(stores_.histories->taskGalleryURLs());
  gallery_.refreshBar();
}

void PLMGalleryAddresses::confirmNextLink() {
  if (pending_.empty()) return updateAll();
  const std::string link = pending_.front();
  pending_.erase(pending_.begin());
  PLMAlert{.title = "PELLUMO_0544",
           .message = PLMText::verbatim(link),
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true,
                        [this, link] {
                          std::vector<std::string> urls{link};
                          urls.insert(urls.end(), urls_.begin(), urls_.end());
                          store(urls);
                          gallery_.reload();
                          confirmNextLink();
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, false, [this] { confirmNextLink(); }}}}
      .present(list_);
}

void PLMGalleryAddresses::ask() {
  PLMAlert{.title = "PELLUMO_0544",
           .message = "PELLUMO_0545",
           .fields = {{.placeholder = PLMText::verbatim("https://example.com/tasks"), .verbatim = true}},
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true,
                        [this](const PLMAlert::Handler::Texts& texts) { add(texts.at(0)); }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
      .present(list_);
}

void PLMGalleryAddresses::add(const std::string& typed) {
  const auto a = typed.find_first_not_of(" \t");
  if (a == std::string::npos) return;
  const std::string url = typed.substr(a, typed.find_last_not_of(" \t") - a + 1);
  if (std::find(urls_.begin(), urls_.end(), url) != urls_.end()) return;
  auto overlay = PLMLoadingIndicatorView::initWithTop();
  overlay->showHud();
  stores_.gallery->update(
      url, [overlay, url,
            done = list_.whileAlive([this, url](std::optional<PLMError> error, std::optional<PLMTaskGallery> found) {
              if (!found) return PLMAlert::tell(list_, "TITLE_ERROR", PLMText::verbatim(error ? error->message : ""));
              std::vector<std::string> urls{url};
              urls.insert(urls.end(), urls_.begin(), urls_.end());
              galleries_[url] = *found;
              store(urls);
              gallery_.reload();
            })](std::optional<PLMError> error, std::optional<PLMTaskGallery> found) mutable {
        overlay->removeHud();
        done(error, found);
      });
}

void PLMGalleryAddresses::askRemove(const std::string& url) {
  PLMAlert{.title = "PELLUMO_0564",
           .message = PLMText::verbatim(url),
           .actions = {{"ACTION_DELETE", PLMUIAlertActionStyle::Destructive, false,
                        [this, url] {
                          std::vector<std::string> urls = urls_;
                          urls.erase(std::remove(urls.begin(), urls.end(), url), urls.end());
                          store(urls);
                          gallery_.reload();
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Default, true}}}
      .present(list_);
}

void PLMGalleryAddresses::updateAll() {
  if (urls_.empty() || updating_) return;
  updating_ = true;
  gallery_.refreshBar();
  PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::ImpactLight).fire();
  auto remaining = std::make_shared<size_t>(urls_.size());
  auto results = std::make_shared<std::map<std::string, PLMTaskGallery>>();
  for (const auto& url : urls_)
    stores_.gallery->update(
        url, [url, remaining, results, done = list_.whileAlive([this](std::map<std::string, PLMTaskGallery> found) {
          updating_ = false;
          if (gallery_.quiet()) {
            for (auto& [u, g] : found) galleries_[u] = std::move(g);
            gallery_.reload();
          }
          gallery_.refreshBar();
        })](std::optional<PLMError>, std::optional<PLMTaskGallery> gallery) mutable {
          if (gallery) (*results)[url] = *gallery;
          if (--*remaining == 0) done(*results);
        });
}
