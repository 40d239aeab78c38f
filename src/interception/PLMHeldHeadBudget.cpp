#include "interception/PLMHeldHeadBudget.h"

#include <utility>
#include <vector>

PLMHeldHeadBudget& PLMHeldHeadBudget::shared() {
  static auto& budget = *new PLMHeldHeadBudget();
  return budget;
}

void PLMHeldHeadBudget::hold(const void* key, uint64_t bytes, std::function<void()> end) {
  std::vector<std::function<void()>> ended;
  {
    std::lock_guard lock(mutex_);
    auto it = holders_.find(key);
    if (it != holders_.end()) {
      held_ -= it->second.bytes;
      if (bytes == 0) {
        holders_.erase(it);
      } else {
        it->second.bytes = bytes;
        it->second.end = std::move(end);
      }
    } else if (bytes > 0) {
      holders_.emplace(key, Holder{bytes, nextSince_++, std::move(end)});
    }
    held_ += bytes;
    while (held_ > budget_ && !holders_.empty()) {
      auto oldest = holders_.begin();
      for (auto h = holders_.begin(); h != holders_.end(); ++h)
        if (h->second.since < oldest->second.since) oldest = h;
      held_ -= oldest->second.bytes;
      if (oldest->second.end) ended.push_back(std::move(oldest->second.end));
      holders_.erase(oldest);
    }
  }
  for (auto& call : ended) call();
}

uint64_t PLMHeldHeadBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

size_t PLMHeldHeadBudget::holders() const {
  std::lock_guard lock(mutex_);
  return holders_.size();
}

void PLMHeldHeadBudget::setBudget(uint64_t budget) {
  std::lock_guard lock(mutex_);
  budget_ = budget;
}

uint64_t PLMHeldHeadBudget::budget() const {
  std::lock_guard lock(mutex_);
  return budget_;
}
