#pragma once
// The gallery's tool bar beside the search field: the previous and the next gallery
// (from header to header; the very top and the bottom at the ends), updating every
// gallery (while there is an address and no update runs), and the galleries menu, which
// names each gallery, the last section first, and scrolls to the one chosen.
//
// Contract: main queue only; it lives as long as its gallery, whose sections are the
// galleries in order (or, without any, the one note).
#include <functional>
#include <string>
#include <vector>

#include "ui/kit/PLMListSheetViewController.h"
#include "ui/kit/PLMSectionJumps.h"
#include "ui/platform/PLMUIBarButtonItem.h"

class PLMGalleryToolBar {
 public:
  PLMGalleryToolBar(PLMListSheetViewController& list, std::function<void()> updateAll);
  // Puts the items in the list's container (once its view has loaded).
  void install();
  // The galleries by name, in the list's order, and whether an update runs.
  void refresh(const std::vector<std::string>& names, bool updating);
  void previous();
  void next();
  void show(size_t index);
  // previous, next, update, galleries
  const std::vector<PLMUIBarButtonItemPtr>& items() const { return items_; }

 private:
  PLMSectionJumps jumps();

  PLMListSheetViewController& list_;
  std::function<void()> updateAll_;
  std::vector<PLMUIBarButtonItemPtr> items_;
  size_t galleries_ = 0;
};
