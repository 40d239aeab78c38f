#include "hub/PLMUbiquitousKeyValueStore.h"

#include "hub/PLMFolderWatch.h"
#include "platform/PLMFiles.h"
#include "platform/PLMPlistFileStore.h"

std::shared_ptr<PLMUbiquitousKeyValueStore> PLMUbiquitousKeyValueStore::storeInFolder(const std::string& folder) {
  if (folder.empty() || !PLMFiles::isDirectory(folder)) return nullptr;
  auto store = std::shared_ptr<PLMUbiquitousKeyValueStore>(new PLMUbiquitousKeyValueStore());
  store->path_ = PLMFiles::joinPath(folder, "key-value-store.plist");
  store->store_ = std::make_unique<PLMPlistFileStore>(store->path_);
  return store;
}

PLMUbiquitousKeyValueStore::~PLMUbiquitousKeyValueStore() = default;

PLMValue PLMUbiquitousKeyValueStore::objectForKey(const std::string& key) {
  return store_->valueForKey(key);
}

void PLMUbiquitousKeyValueStore::setObject(const std::string& key, const PLMValue& value) {
  store_->update([&](PLMDictionary& root) {
    if (value.isNull())
      root.erase(key);
    else
      root[key] = value;
  });
  // Our own writes are no change from elsewhere.
  auto remember = [self = shared_from_this(), key, value] {
    if (value.isNull())
      self->last_.erase(key);
    else
      self->last_[key] = value;
  };
  if (queue_ && queue_->isCurrent())
    remember();
  else if (queue_)
    queue_->async(remember);
}

void PLMUbiquitousKeyValueStore::observe(PLMDispatchQueuePtr queue, Handler handler) {
  queue_ = std::move(queue);
  handler_ = std::move(handler);
  std::weak_ptr<PLMUbiquitousKeyValueStore> weak = shared_from_this();
  queue_->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->last_ = self->store_->snapshot();
    std::vector<std::string> keys;
    for (const auto& [key, value] : self->last_) keys.push_back(key);
    self->handler_(kInitialSyncChange, keys);
  });
  watch_ = PLMFolderWatch::watch(PLMFiles::deletingLastPathComponent(path_), queue_, [weak] {
    if (auto self = weak.lock()) self->fileChanged();
  });
}

void PLMUbiquitousKeyValueStore::fileChanged() {
  PLMDictionary now = store_->snapshot();
  std::vector<std::string> keys;
  for (const auto& [key, value] : now)
    if (plm_value(last_, key) != value) keys.push_back(key);
  for (const auto& [key, value] : last_)
    if (!now.count(key)) keys.push_back(key);
  last_ = std::move(now);
  if (!keys.empty()) handler_(kServerChange, keys);
}
