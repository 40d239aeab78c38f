#include "ui/screens/PLMScreenTable.h"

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
  return maker(to);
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
