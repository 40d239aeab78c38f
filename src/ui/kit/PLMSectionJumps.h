#pragma once
// Where the previous and next section buttons of a gallery, and a gallery chosen from
// its menu, scroll a list of sections: a content offset, or none when the list stays.
// The offsets are those of the scroll view; a section's place is its header's top.
#include <optional>
#include <vector>

class PLMUIScrollView;

struct PLMSectionJumps {
  std::vector<double> headerTops;  // in content coordinates, section by section
  double offset = 0;               // the content offset's y now
  double topInset = 0, bottomInset = 0;
  double contentHeight = 0, viewHeight = 0;

  static PLMSectionJumps of(const PLMUIScrollView& view, std::vector<double> headerTops, double contentHeight);
  // The last header above the top of the view, else the very top.
  std::optional<double> previous() const;
  // The first header below the top of the view, else the bottom; none while everything fits.
  std::optional<double> next() const;
  // The header of `section`, or the bottom when the list cannot scroll that far.
  std::optional<double> to(size_t section) const;
  // Scrolls the view there, animated, when there is somewhere to go.
  static void scroll(PLMUIScrollView& view, std::optional<double> target);

 private:
  double bottom() const { return contentHeight - viewHeight + bottomInset; }
};
