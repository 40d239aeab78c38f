#include "hub/PLMHistories.h"

#include <algorithm>

#include "foundation/PLMDefaultsKeys.h"
#include "hub/PLMUbiquitousKeyValueStore.h"
#include "platform/PLMUserDefaults.h"

namespace {

// An array of the defaults, written back as an empty one when absent (or, with
// `emptyIsAbsent`, when empty).
PLMArray storedArray(PLMUserDefaults& defaults, const char* key, bool emptyIsAbsent = false) {
  auto array = defaults.arrayForKey(key);
  if (!array || (emptyIsAbsent && array->empty())) {
    defaults.setObject(key, PLMArray{});
    return {};
  }
  return *array;
}

}  // namespace

PLMHistories::PLMHistories(PLMConfigurationManager& configuration, PLMGalleries::TaskScriptReader taskScriptReader)
    : configuration_(configuration), taskScriptReader_(std::move(taskScriptReader)) {
  auto group = PLMUserDefaults::group();
  auto own = PLMUserDefaults::standard();
  filterURLHistory_ = storedArray(*group, kPLMFilterURLHistory);
  rewriteURLHistory_ = storedArray(*group, kPLMRewriteURLHistory);
  serverURLHistory_ = storedArray(*group, kPLMServerURLHistory);
  configurationURLHistory_ = storedArray(*group, kPLMConfigurationURLHistory);
  auto profiles = group->arrayForKey(kPLMProfileURLHistory);
  if (!profiles || profiles->empty()) {
    profiles = PLMArray{};
    if (auto linked = group->stringForKey(kPLMProfileLinkedURL); linked && !linked->empty())
      profiles->push_back(*linked);
    group->setObject(kPLMProfileURLHistory, *profiles);
  }
  profileURLHistory_ = *profiles;
  if (auto images = own->dictionaryForKey(kPLMProfileImageDictionary)) {
    profileURLImageURLDictionary_ = *images;
  } else {
    own->setObject(kPLMProfileImageDictionary, PLMDictionary{});
  }
  taskGalleryURLs_ = storedArray(*own, kPLMGalleryURL, true);
  iconGalleryURLs_ = storedArray(*own, kPLMIconGalleryURL, true);
}

void PLMHistories::updateHistory(PLMArray& member, const char* key, const std::optional<PLMArray>& history) {
  if (!history) return;
  member = *history;
  PLMUserDefaults::group()->setObject(key, member);
}

void PLMHistories::updateFilterURLHistory(const std::optional<PLMArray>& history) {
  updateHistory(filterURLHistory_, kPLMFilterURLHistory, history);
}
void PLMHistories::updateRewriteURLHistory(const std::optional<PLMArray>& history) {
  updateHistory(rewriteURLHistory_, kPLMRewriteURLHistory, history);
}
void PLMHistories::updateServerURLHistory(const std::optional<PLMArray>& history) {
  updateHistory(serverURLHistory_, kPLMServerURLHistory, history);
}
void PLMHistories::updateConfigurationURLHistory(const std::optional<PLMArray>& history) {
  updateHistory(configurationURLHistory_, kPLMConfigurationURLHistory, history);
}
void PLMHistories::updateProfileURLHistory(const std::optional<PLMArray>& history) {
  if (!history) return;
  updateHistory(profileURLHistory_, kPLMProfileURLHistory, history);
  linkedProfileChanged.emit();
}

PLMValue PLMHistories::profileLinkedURLString() const {
  return PLMUserDefaults::group()->objectForKey(kPLMProfileLinkedURL);
}

void PLMHistories::updateProfileLinkedURLString(const std::optional<std::string>& url) {
  PLMUserDefaults::group()->setObject(kPLMProfileLinkedURL, url ? PLMValue(*url) : PLMValue());
  linkedProfileChanged.emit();
}

PLMValue PLMHistories::linkedProfileLastSyncDate() const {
  return PLMUserDefaults::group()->objectForKey(kPLMLinkedProfileSyncDate);
}

void PLMHistories::updateLinkedProfileSyncDate(const std::optional<PLMDate>& date) {
  PLMUserDefaults::group()->setObject(kPLMLinkedProfileSyncDate, date ? PLMValue(*date) : PLMValue());
}

void PLMHistories::updateProfileURLImageURLDictionary(const std::optional<PLMDictionary>& dictionary) {
  if (!dictionary) return;
  profileURLImageURLDictionary_ = *dictionary;
  PLMUserDefaults::standard()->setObject(kPLMProfileImageDictionary, profileURLImageURLDictionary_);
}

void PLMHistories::updateTaskGallery(const std::optional<PLMArray>& urls, bool syncToUbiquitousStore) {
  if (!urls) return;
  taskGalleryURLs_ = *urls;
  PLMUserDefaults::standard()->setObject(kPLMGalleryURL, taskGalleryURLs_);
  if (syncToUbiquitousStore && ubiquitousStore_) ubiquitousStore_->setObject(kPLMGalleryURL, taskGalleryURLs_);
}

void PLMHistories::updateIconGallery(const std::optional<PLMArray>& urls, bool syncToUbiquitousStore) {
  if (!urls) return;
  iconGalleryURLs_ = *urls;
  PLMUserDefaults::standard()->setObject(kPLMIconGalleryURL, iconGalleryURLs_);
  if (syncToUbiquitousStore && ubiquitousStore_) ubiquitousStore_->setObject(kPLMIconGalleryURL, iconGalleryURLs_);
}

void PLMHistories::updateKeyValueStoreItems(int64_t reason, const std::vector<std::string>& keys) {
  if (!ubiquitousStore_) return;
  for (const auto& key : keys) {
    const bool task = key == kPLMGalleryURL;
    if (!task && key != kPLMIconGalleryURL) continue;
    const PLMValue stored = ubiquitousStore_->objectForKey(key);
    const PLMArray* remote = stored.array();
    if (reason == PLMUbiquitousKeyValueStore::kInitialSyncChange) {
      PLMArray merged = task ? taskGalleryURLs_ : iconGalleryURLs_;
      if (remote)
        for (const auto& url : *remote)
          if (std::find(merged.begin(), merged.end(), url) == merged.end()) merged.push_back(url);
      task ? updateTaskGallery(merged, true) : updateIconGallery(merged, true);
    } else if (reason == PLMUbiquitousKeyValueStore::kServerChange) {
      const PLMArray list = remote ? *remote : PLMArray{};
      task ? updateTaskGallery(list, false) : updateIconGallery(list, false);
    }
  }
}

void PLMHistories::updateGalleryWithURL(
    const std::string& url, std::function<void(std::optional<PLMError>, std::optional<PLMProfileGallery>)> done) {
  PLMGalleries::updateGalleryWithURL(configuration_, url, taskScriptReader_, std::move(done));
}

void PLMHistories::updateIconGalleryWithURL(
    const std::string& url, std::function<void(std::optional<PLMError>, std::optional<PLMIconGallery>)> done) {
  PLMGalleries::updateIconGalleryWithURL(configuration_, url, std::move(done));
}

std::optional<PLMProfileGallery> PLMHistories::getCachedProfileGalleryForURL(const std::string& url) const {
  return PLMGalleries::getCachedProfileGalleryForURL(url, taskScriptReader_);
}

std::optional<PLMIconGallery> PLMHistories::getCachedIconGalleryForURL(const std::string& url) const {
  return PLMGalleries::getCachedIconGalleryForURL(url);
}
