#pragma once
// The views a list keeps for reuse, by key, and the factories that make new ones.
// A table's cells and header-footer views and a grid's cells and supplementary views
// each keep one. Main thread only.
//
// A reload takes every shown view back into the pool, but a list in a window leaves them
// in place ("parked") until its next tiling, which hands them out again or removes them:
// taken out and put back within one layout pass, their constraints would leave the
// window's solver and enter it again, at a cost that grows with the whole window's
// layout, on every reload of a shown list. A view holding the first responder leaves at
// once, as a field being typed in goes with its row.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

template <class View>
class PLMUIReusePool {
 public:
  using Ptr = std::shared_ptr<View>;
  using Factory = std::function<Ptr(const std::string& reuseIdentifier)>;

  void registerFactory(const std::string& key, Factory factory) { factories_[key] = std::move(factory); }
  // A kept view of the key, prepared for reuse; else a new one from the key's factory,
  // else `fallback()`.
  template <class Fallback>
  Ptr dequeue(const std::string& key, const std::string& reuseIdentifier, Fallback&& fallback) {
    auto& kept = pool_[key];
    if (!kept.empty()) {
      Ptr view = kept.back();
      kept.pop_back();
      view->prepareForReuse();
      return view;
    }
    auto it = factories_.find(key);
    if (it != factories_.end() && it->second) return it->second(reuseIdentifier);
    return fallback();
  }
  // `view` itself when the pool keeps it under the key, prepared for reuse; else null.
  Ptr take(const std::string& key, const Ptr& view) {
    auto& kept = pool_[key];
    auto it = std::find(kept.begin(), kept.end(), view);
    if (it == kept.end()) return nullptr;
    kept.erase(it);
    view->prepareForReuse();
    return view;
  }
  void keep(const std::string& key, Ptr view) { pool_[key].push_back(std::move(view)); }
  // A view handed out again without a dequeue (a data source holding on to one) leaves the pool.
  void remove(const std::string& key, const Ptr& view) {
    auto& kept = pool_[key];
    kept.erase(std::remove(kept.begin(), kept.end(), view), kept.end());
  }

 private:
  std::unordered_map<std::string, Factory> factories_;
  std::unordered_map<std::string, std::vector<Ptr>> pool_;
};
