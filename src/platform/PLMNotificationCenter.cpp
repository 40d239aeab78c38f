#include "platform/PLMNotificationCenter.h"

#include <map>
#include <mutex>
#include <vector>

struct PLMNotificationCenter::Impl {
  struct Entry {
    std::string name;
    PLMDispatchQueuePtr queue;
    Handler handler;
  };
  std::mutex mutex;
  std::map<uint64_t, Entry> entries;
  uint64_t next = 1;
};

PLMNotificationCenter::PLMNotificationCenter() : impl_(new Impl()) {}

PLMNotificationCenter& PLMNotificationCenter::defaultCenter() {
  static auto* center = new PLMNotificationCenter();
  return *center;
}

uint64_t PLMNotificationCenter::addObserver(const std::string& name, PLMDispatchQueuePtr queue, Handler handler) {
  std::lock_guard<std::mutex> l(impl_->mutex);
  uint64_t token = impl_->next++;
  impl_->entries[token] = Impl::Entry{name, std::move(queue), std::move(handler)};
  return token;
}

void PLMNotificationCenter::removeObserver(uint64_t token) {
  std::lock_guard<std::mutex> l(impl_->mutex);
  impl_->entries.erase(token);
}

void PLMNotificationCenter::post(const std::string& name, const PLMValue& userInfo) {
  std::vector<Impl::Entry> targets;
  {
    std::lock_guard<std::mutex> l(impl_->mutex);
    for (auto& [token, e] : impl_->entries) {
      if (e.name == name) targets.push_back(e);
    }
  }
  for (auto& e : targets) {
    if (e.queue) {
      auto handler = e.handler;
      e.queue->async([handler, name, userInfo] { handler(name, userInfo); });
    } else {
      e.handler(name, userInfo);
    }
  }
}
