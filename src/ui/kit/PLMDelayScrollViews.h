#pragma once
// Scrolling views of the panels whose own pan waits for the screen's swipes, so a
// swipe between panels always wins over scrolling. The table can also hold its
// offset while a screen folds or unfolds a section: switch following off, run the
// batch of row changes, switch it on again in the batch's completion.
#include "ui/platform/PLMUITableView.h"
#include "ui/platform/PLMUITextInput.h"

class PLMDelayScrollTableView : public PLMUITableView {
 public:
  PLMDelayScrollTableView(PLMRect frame, PLMUITableViewStyle style);
  std::string className() const override { return "PLMDelayScrollTableView"; }
  bool offsetChangeEnabled() const { return offsetChangeEnabled_; }
  // Off keeps the present offset; on scrolls back to the kept one, animated.
  void setOffsetChangeEnabled(bool enabled);
  PLMPoint cachedOffset() const { return cachedOffset_; }
  void setCachedOffset(PLMPoint offset) { cachedOffset_ = offset; }
  // While holding, the table stays where it was unless the kept place lies past the
  // new end of the content; then it takes the offset asked for and keeps that.
  void setContentOffset(PLMPoint offset, bool animated = false) override;
  // Cross-fades the next content change (called right before reloadData).
  void animateTableViewTransition();

 private:
  bool offsetChangeEnabled_ = true;
  PLMPoint cachedOffset_{0, 0};
};

class PLMDelayScrollTextView : public PLMUITextView {
 public:
  PLMDelayScrollTextView();
  std::string className() const override { return "PLMDelayScrollTextView"; }
};
