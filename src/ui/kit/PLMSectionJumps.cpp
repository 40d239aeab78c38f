#include "ui/kit/PLMSectionJumps.h"

#include <algorithm>

#include "ui/platform/PLMUIScrollView.h"

PLMSectionJumps PLMSectionJumps::of(const PLMUIScrollView& view, std::vector<double> headerTops, double contentHeight) {
  return {.headerTops = std::move(headerTops),
          .offset = view.contentOffset().y,
          .topInset = view.contentInset().top,
          .bottomInset = view.contentInset().bottom,
          .contentHeight = contentHeight,
          .viewHeight = view.bounds().height()};
}

std::optional<double> PLMSectionJumps::previous() const {
  if (headerTops.empty()) return std::nullopt;
  std::optional<double> target;
  for (double top : headerTops)
    if (top - topInset < offset) target = top - topInset;
  if (target) return target;
  if (offset > -topInset) return -topInset;
  return std::nullopt;
}

std::optional<double> PLMSectionJumps::next() const {
  if (headerTops.empty() || contentHeight <= viewHeight) return std::nullopt;
  for (double top : headerTops)
    if (top - topInset > offset) return std::min(top - topInset, bottom());
  if (bottom() > offset) return bottom();
  return std::nullopt;
}

std::optional<double> PLMSectionJumps::to(size_t section) const {
  if (section >= headerTops.size()) return std::nullopt;
  const double target = std::min(headerTops[section] - topInset, bottom());
  if (target == offset) return std::nullopt;
  return target;
}

void PLMSectionJumps::scroll(PLMUIScrollView& view, std::optional<double> target) {
  if (target) view.setContentOffset({view.contentOffset().x, *target}, true);
}
