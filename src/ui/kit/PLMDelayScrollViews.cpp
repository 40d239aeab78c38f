#include "ui/kit/PLMDelayScrollViews.h"

#include "ui/kit/PLMTimingPanel.h"

namespace {

// The own pan waits for every swipe recogniser that competes for the touch.
void waitForSwipes(PLMUIPanGestureRecognizer& pan) {
  auto previous = pan.shouldRequireFailureOf;
  PLMUIGestureRecognizer* own = &pan;
  pan.shouldRequireFailureOf = [own, previous](PLMUIGestureRecognizer& asking, PLMUIGestureRecognizer& other) {
    if (&asking == own && dynamic_cast<PLMUISwipeGestureRecognizer*>(&other)) return true;
    return previous ? previous(asking, other) : false;
  };
}

}  // namespace

PLMDelayScrollTableView::PLMDelayScrollTableView(PLMRect frame, PLMUITableViewStyle style)
    : PLMUITableView(frame, style) {
  waitForSwipes(*panGestureRecognizer());
  setOffsetChangeEnabled(true);
}

void PLMDelayScrollTableView::setOffsetChangeEnabled(bool enabled) {
  offsetChangeEnabled_ = enabled;
  if (!enabled) {
    cachedOffset_ = contentOffset();
    return;
  }
  // At creation there is nothing to return to.
  if (!(cachedOffset_ == contentOffset())) PLMUITableView::setContentOffset(cachedOffset_, true);
}

void PLMDelayScrollTableView::setContentOffset(PLMPoint offset, bool animated) {
  if (offsetChangeEnabled_) {
    PLMUITableView::setContentOffset(offset, animated);
    return;
  }
  const double end = contentSize().height - bounds().height() + contentInset().bottom;
  if (cachedOffset_.y > end) cachedOffset_ = offset;
  PLMUITableView::setContentOffset(cachedOffset_, animated);
}

void PLMDelayScrollTableView::animateTableViewTransition() {
  layer().removeAnimation("tableViewTransition");
  // The page fades the new content in over the old look.
  PLMUIBasicAnimation fade;
  fade.keyPath = "opacity";
  fade.fromValue = 0.4;
  fade.toValue = 1;
  fade.duration = PLMTimingPanel::shortAnimationInterval();
  fade.timingFunction = "easeInEaseOut";
  layer().addAnimation(fade, "tableViewTransition");
}

PLMDelayScrollTextView::PLMDelayScrollTextView() {
  setSmartQuotesEnabled(false);
  setSmartDashesEnabled(false);
  setSmartInsertDeleteEnabled(false);
  setAutocorrectionEnabled(false);
  setAutocapitalizationEnabled(false);
  waitForSwipes(*panGestureRecognizer());
}
