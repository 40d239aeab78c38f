#include "ui/platform/PLMUIScrollView.h"

#include <algorithm>
#include <cmath>

#include "ui/platform/PLMUIClock.h"

PLMUIScrollView::PLMUIScrollView(PLMRect frame) : PLMUIView(frame) {
  setClipsToBounds(true);
  pan_ = std::make_shared<PLMUIPanGestureRecognizer>();
  pan_->setMaximumNumberOfTouches(2);
  std::weak_ptr<void> token = lifetimeToken();
  pan_->addTarget([this, token](PLMUIGestureRecognizer& g) {
    if (token.lock()) handlePan(static_cast<PLMUIPanGestureRecognizer&>(g));
  });
  // A pan along an axis that cannot scroll is not this view's.
  pan_->shouldBegin = [this, token](PLMUIGestureRecognizer& g) {
    if (!token.lock() || !scrollEnabled_) return false;
    PLMPoint t = static_cast<PLMUIPanGestureRecognizer&>(g).translationInView(this);
    bool vertical = std::fabs(t.y) >= std::fabs(t.x);
    PLMPoint lo = minimumContentOffset(), hi = maximumContentOffset();
    if (vertical) return hi.y > lo.y || alwaysBounceVertical_;
    return hi.x > lo.x || alwaysBounceHorizontal_;
  };
  addGestureRecognizer(pan_);
}

PLMUIScrollView::~PLMUIScrollView() {
  if (decelerationToken_) PLMUIClock::shared().cancel(decelerationToken_);
  if (animationToken_) PLMUIClock::shared().cancel(animationToken_);
}

PLMEdgeInsets PLMUIScrollView::adjustedContentInset() const {
  PLMEdgeInsets i = contentInset_;
  if (adjustment_ == PLMUIScrollViewContentInsetAdjustment::Never) return i;
  PLMEdgeInsets safe = safeAreaInsets();
  i.top += safe.top;
  i.bottom += safe.bottom;
  if (adjustment_ == PLMUIScrollViewContentInsetAdjustment::Always) {
    i.left += safe.left;
    i.right += safe.right;
  }
  return i;
}

void PLMUIScrollView::setContentInsetAdjustmentBehavior(PLMUIScrollViewContentInsetAdjustment b) {
  adjustment_ = b;
  setNeedsLayout();
}

PLMPoint PLMUIScrollView::minimumContentOffset() const {
  PLMEdgeInsets i = adjustedContentInset();
  return {-i.left, -i.top};
}

PLMPoint PLMUIScrollView::maximumContentOffset() const {
  PLMEdgeInsets i = adjustedContentInset();
  PLMPoint lo = minimumContentOffset();
  return {std::max(lo.x, contentSize_.width + i.right - bounds().width()),
          std::max(lo.y, contentSize_.height + i.bottom - bounds().height())};
}

PLMPoint PLMUIScrollView::clamped(PLMPoint p) const {
  PLMPoint lo = minimumContentOffset(), hi = maximumContentOffset();
  return {std::clamp(p.x, lo.x, hi.x), std::clamp(p.y, lo.y, hi.y)};
}

void PLMUIScrollView::setBounds(PLMRect bounds) {
  PLMPoint old = this->bounds().origin;
  PLMUIView::setBounds(bounds);
  PLMPoint now = this->bounds().origin;
  if (old.x == now.x && old.y == now.y) return;
  didScroll();
  auto keep = shared_from_this();
  auto observers = observers_;
  for (auto& [token, o] : observers) o(old, now);
  if (auto d = delegate()) d->scrollViewDidScroll(*this);
}

void PLMUIScrollView::setContentOffset(PLMPoint offset, bool animated) {
  if (animationToken_) {
    PLMUIClock::shared().cancel(animationToken_);
    animationToken_ = 0;
  }
  PLMRect b = bounds();
  if (!animated) {
    setBounds({offset.x, offset.y, b.width(), b.height()});
    return;
  }
  // The page animates the move; the offset is the target at once, and the delegate
  // hears the end when the animation would end.
  PLMUIView::animate(0.3, [&] { setBounds({offset.x, offset.y, b.width(), b.height()}); });
  std::weak_ptr<void> token = lifetimeToken();
  animationToken_ = PLMUIClock::shared().after(0.3, [this, token] {
    if (!token.lock()) return;
    animationToken_ = 0;
    if (auto d = delegate()) d->scrollViewDidEndScrollingAnimation(*this);
  });
}

void PLMUIScrollView::setContentSize(PLMSize size) {
  if (size == contentSize_) return;
  contentSize_ = size;
  setNeedsDisplay();
}

void PLMUIScrollView::setContentInset(const PLMEdgeInsets& insets) {
  if (insets == contentInset_) return;
  // Content that was never scrolled starts at the top of the new inset, as a list
  // shown under a bar does.
  bool atTop = !scrolledByUser_ && contentOffset().y == minimumContentOffset().y;
  contentInset_ = insets;
  if (atTop) {
    PLMRect b = bounds();
    setBounds({b.minX(), minimumContentOffset().y, b.width(), b.height()});
  }
  setNeedsLayout();
  setNeedsDisplay();
}

void PLMUIScrollView::setScrollIndicatorInsets(const PLMEdgeInsets& insets) {
  indicatorInsets_ = insets;
  setNeedsDisplay();
}

void PLMUIScrollView::setScrollEnabled(bool v) {
  scrollEnabled_ = v;
  pan_->setEnabled(v);
}

void PLMUIScrollView::setShowsVerticalScrollIndicator(bool v) {
  showsVertical_ = v;
  setNeedsDisplay();
}

void PLMUIScrollView::setShowsHorizontalScrollIndicator(bool v) {
  showsHorizontal_ = v;
  setNeedsDisplay();
}

void PLMUIScrollView::scrollRectToVisible(PLMRect rect, bool animated) {
  PLMPoint o = contentOffset();
  PLMRect b = bounds();
  PLMEdgeInsets i = adjustedContentInset();
  double visibleTop = o.y + i.top, visibleBottom = o.y + b.height() - i.bottom;
  if (rect.minY() < visibleTop)
    o.y = rect.minY() - i.top;
  else if (rect.maxY() > visibleBottom)
    o.y = rect.maxY() - b.height() + i.bottom;
  setContentOffset(clamped(o), animated);
}

bool PLMUIScrollView::scrollByWheel(PLMPoint delta) {
  scrolledByUser_ = true;
  PLMPoint o = contentOffset();
  PLMPoint target = clamped({o.x + delta.x, o.y + delta.y});
  if (target.x == o.x && target.y == o.y) return false;
  setContentOffset(target, false);
  return true;
}

void PLMUIScrollView::handlePan(PLMUIPanGestureRecognizer& pan) {
  switch (pan.state()) {
    case PLMUIGestureRecognizerState::Began: {
      scrolledByUser_ = true;
      if (decelerationToken_) {
        PLMUIClock::shared().cancel(decelerationToken_);
        decelerationToken_ = 0;
        decelerating_ = false;
      }
      dragging_ = true;
      panStartOffset_ = contentOffset();
      if (keyboardDismissOnDrag_) endEditing(true);
      if (auto d = delegate()) d->scrollViewWillBeginDragging(*this);
      break;
    }
    case PLMUIGestureRecognizerState::Changed: {
      PLMPoint t = pan.translationInView(this);
      PLMPoint wanted{panStartOffset_.x - t.x, panStartOffset_.y - t.y};
      PLMPoint c = clamped(wanted);
      if (bounces_) {
        // Past an edge the content follows the finger at half the distance.
        c.x += (wanted.x - c.x) / 2;
        c.y += (wanted.y - c.y) / 2;
      }
      PLMPoint lo = minimumContentOffset(), hi = maximumContentOffset();
      if (hi.x <= lo.x && !alwaysBounceHorizontal_) c.x = contentOffset().x;
      if (hi.y <= lo.y && !alwaysBounceVertical_) c.y = contentOffset().y;
      setContentOffset(c, false);
      break;
    }
    case PLMUIGestureRecognizerState::Ended:
    case PLMUIGestureRecognizerState::Cancelled: {
      dragging_ = false;
      PLMPoint v = pan.velocityInView(this);
      PLMPoint velocity{-v.x / 1000, -v.y / 1000};
      PLMPoint target = clamped({contentOffset().x - v.x * 0.325, contentOffset().y - v.y * 0.325});
      if (auto d = delegate()) d->scrollViewWillEndDragging(*this, velocity, target);
      bool moving = std::hypot(v.x, v.y) > 50;
      if (auto d = delegate()) d->scrollViewDidEndDragging(*this, moving);
      if (moving) {
        decelerate({-v.x, -v.y});
      } else {
        PLMPoint c = clamped(contentOffset());
        if (!(c == contentOffset())) setContentOffset(c, true);
      }
      break;
    }
    default:
      break;
  }
}

void PLMUIScrollView::decelerate(PLMPoint velocity) {
  velocity_ = velocity;
  decelerating_ = true;
  stepDeceleration();
}

void PLMUIScrollView::stepDeceleration() {
  // Frames of 1/60 s with the platform's normal rate (0.998 per millisecond).
  const double frame = 1.0 / 60;
  std::weak_ptr<void> token = lifetimeToken();
  decelerationToken_ = PLMUIClock::shared().after(frame, [this, token, frame] {
    if (!token.lock()) return;
    decelerationToken_ = 0;
    double decay = std::pow(0.998, frame * 1000);
    velocity_ = {velocity_.x * decay, velocity_.y * decay};
    PLMPoint o = contentOffset();
    PLMPoint next = clamped({o.x + velocity_.x * frame, o.y + velocity_.y * frame});
    bool stopped = std::hypot(velocity_.x, velocity_.y) < 20 || next == o;
    setContentOffset(next, false);
    if (stopped) {
      decelerating_ = false;
      if (auto d = delegate()) d->scrollViewDidEndDecelerating(*this);
      return;
    }
    stepDeceleration();
  });
}

uint64_t PLMUIScrollView::addContentOffsetObserver(OffsetObserver observer) {
  uint64_t token = nextObserver_++;
  observers_[token] = std::move(observer);
  return token;
}

void PLMUIScrollView::removeContentOffsetObserver(uint64_t token) {
  observers_.erase(token);
}

void PLMUIScrollView::encodeNode(PLMDictionary& node) const {
  PLMUIView::encodeNode(node);
  node["kind"] = std::string("scroll");
  node["cw"] = contentSize_.width;
  node["ch"] = contentSize_.height;
  node["vbar"] = showsVertical_;
}

void PLMUIScrollView::scrollToTopStoppingFlight() {
  if (pan_) {
    pan_->setEnabled(false);
    pan_->setEnabled(true);
  }
  setContentOffset({0, -contentInset().top}, true);
}
