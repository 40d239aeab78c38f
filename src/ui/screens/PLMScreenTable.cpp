#include "ui/screens/PLMScreenTable.h"

#include <algorithm>

#include "platform/PLMLog.h"

const char* PLMDestinationName(const PLMDestination& destination) {
  return std::visit([](const auto& to) { return std::decay_t<decltype(to)>::kName; }, destination);
}

PLMScreenTable& PLMScreenTable::application() {
  static auto& table = *new PLMScreenTable();
  return table;
}

PLMScreenTable::Screen PLMScreenTable::make(const PLMDestination& to) {
  const auto& maker = makers_[to.index()];
  if (!maker) {
    PLMLogError("[PLMScreenTable] No screen stands at the destination {}.", PLMDestinationName(to));
    return nullptr;
  }
  lastMade_ = to;
  Screen screen = maker(to);
  if (screen) {
    std::erase_if(made_, [](const auto& m) { return m.first.expired(); });
    made_.emplace_back(screen, to.index());
  }
  return screen;
}

bool PLMScreenTable::standsAt(const PLMUIViewController* screen, size_t kind) const {
  if (!screen) return false;
  auto at = [&](const PLMUIViewController* s) {
    return std::any_of(made_.begin(), made_.end(),
                       [&](const auto& m) { return m.second == kind && m.first.lock().get() == s; });
  };
  if (at(screen)) return true;
  const auto& children = screen->childViewControllers();
  return !children.empty() && at(children.front().get());
}

std::vector<std::string> PLMScreenTable::missing() const {
  std::vector<std::string> names;
  [&]<size_t... I>(std::index_sequence<I...>) {
    ((makers_[I] ? void() : names.push_back(std::variant_alternative_t<I, PLMDestination>::kName)), ...);
  }
  (std::make_index_sequence<std::variant_size_v<PLMDestination>>());
  return names;
}

void PLMScreenTable::clear() {
  for (auto& maker : makers_) maker = nullptr;
  lastMade_.reset();
  made_.clear();
}

PLMScreenTable::Screen PLMOpen(PLMUIViewController& from, PLMDestination to, bool animated,
                               std::function<void()> completion) {
  auto screen = PLMScreenTable::application().make(to);
  if (screen) from.presentViewController(screen, animated, std::move(completion));
  return screen;
}

PLMScreenTable::Screen PLMSwap(PLMUIViewController& from, PLMDestination to, bool animated) {
  auto* below = from.presentingViewController();
  if (!below) return nullptr;
  auto screen = PLMScreenTable::application().make(to);
  if (!screen) return nullptr;
  if (from.isViewLoaded()) from.view()->endEditing(true);
  from.dismissViewControllerAnimated(animated, [presenter = below->shared_from_this(), screen, animated] {
    presenter->presentViewController(screen, animated);
  });
  return screen;
}
