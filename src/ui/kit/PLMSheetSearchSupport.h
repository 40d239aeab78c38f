#pragma once
// What the list sheets with a floating search field share: the title bar's blur that
// follows the scroll, the search field switched between its round compact form and
// the expanded field (one constraint swapped), and the field and the list's insets
// following the keyboard while the field edits. The sheet view owns one and hands it
// its parts; it observes the keyboard and the scroll while it lives.
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/kit/PLMSearchBar.h"
#include "ui/kit/PLMTitleBar.h"
#include "ui/platform/PLMUIScrollView.h"

class PLMSheetSearchSupport {
 public:
  struct Parts {
    PLMUIView* host = nullptr;
    PLMTitleBar* titleBar = nullptr;
    PLMUIScrollView* scrollView = nullptr;
    PLMSearchBar* search = nullptr;  // none: blur only
    // The list's bottom insets when no keyboard shows.
    double restingInsetBottom = 0;
    double restingIndicatorBottom = 0;
  };
  explicit PLMSheetSearchSupport(Parts parts);
  ~PLMSheetSearchSupport();
  PLMSheetSearchSupport(const PLMSheetSearchSupport&) = delete;
  PLMSheetSearchSupport& operator=(const PLMSheetSearchSupport&) = delete;

  // The constraint that makes the field round (its width); made and activated here.
  const PLMUILayoutConstraintPtr& compactConstraint() const { return left_; }
  void setCompact(bool compact);
  void updateForKeyboard(PLMRect keyboardFrame);
  void keyboardWillShow(PLMRect frame);
  void keyboardDidShow(PLMRect frame);
  void keyboardWillHide();

 private:
  bool editing() const;
  Parts parts_;
  PLMUILayoutConstraintPtr left_;
  uint64_t offsetObserver_ = 0;
  std::vector<uint64_t> keyboardObservers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
