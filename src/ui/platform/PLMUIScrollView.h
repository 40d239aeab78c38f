#pragma once
// A scroll view: its bounds origin is the content offset. Content scrolls by its
// pan recogniser (touches), by the wheel (the page), or by setContentOffset; a
// released pan decelerates on the UI clock. Observers hear every offset change (the
// platform's key-value observation of "contentOffset"), the delegate the scrolling
// events. Main thread only.
#include <functional>
#include <memory>
#include <unordered_map>

#include "ui/platform/PLMUIGestureRecognizer.h"
#include "ui/platform/PLMUIView.h"

class PLMUIScrollView;

class PLMUIScrollViewDelegate {
 public:
  virtual ~PLMUIScrollViewDelegate() = default;
  virtual void scrollViewDidScroll(PLMUIScrollView& scrollView) {}
  virtual void scrollViewWillBeginDragging(PLMUIScrollView& scrollView) {}
  // The target offset may be changed.
  virtual void scrollViewWillEndDragging(PLMUIScrollView& scrollView, PLMPoint velocity, PLMPoint& targetOffset) {}
  virtual void scrollViewDidEndDragging(PLMUIScrollView& scrollView, bool decelerate) {}
  virtual void scrollViewDidEndDecelerating(PLMUIScrollView& scrollView) {}
  virtual void scrollViewDidEndScrollingAnimation(PLMUIScrollView& scrollView) {}
};

enum class PLMUIScrollViewContentInsetAdjustment : int { Automatic = 0, ScrollableAxes, Never, Always };

class PLMUIScrollView : public PLMUIView {
 public:
  explicit PLMUIScrollView(PLMRect frame = {});
  ~PLMUIScrollView() override;
  std::string className() const override { return "PLMUIScrollView"; }

  PLMPoint contentOffset() const { return bounds().origin; }
  virtual void setContentOffset(PLMPoint offset, bool animated = false);
  PLMSize contentSize() const { return contentSize_; }
  void setContentSize(PLMSize size);
  const PLMEdgeInsets& contentInset() const { return contentInset_; }
  void setContentInset(const PLMEdgeInsets& insets);
  // The content inset plus the safe area where the adjustment behaviour asks.
  PLMEdgeInsets adjustedContentInset() const;
  PLMUIScrollViewContentInsetAdjustment contentInsetAdjustmentBehavior() const { return adjustment_; }
  void setContentInsetAdjustmentBehavior(PLMUIScrollViewContentInsetAdjustment b);
  const PLMEdgeInsets& scrollIndicatorInsets() const { return indicatorInsets_; }
  void setScrollIndicatorInsets(const PLMEdgeInsets& insets);
  bool isScrollEnabled() const { return scrollEnabled_; }
  void setScrollEnabled(bool v);
  bool bounces() const { return bounces_; }
  void setBounces(bool v) { bounces_ = v; }
  bool alwaysBounceVertical() const { return alwaysBounceVertical_; }
  void setAlwaysBounceVertical(bool v) { alwaysBounceVertical_ = v; }
  void setAlwaysBounceHorizontal(bool v) { alwaysBounceHorizontal_ = v; }
  void setShowsVerticalScrollIndicator(bool v);
  void setShowsHorizontalScrollIndicator(bool v);
  bool isPagingEnabled() const { return paging_; }
  void setPagingEnabled(bool v) { paging_ = v; }
  bool isDragging() const { return dragging_; }
  bool isTracking() const { return dragging_; }
  bool isDecelerating() const { return decelerating_; }
  void setKeyboardDismissOnDrag(bool v) { keyboardDismissOnDrag_ = v; }

  // The offsets the content may rest at.
  PLMPoint minimumContentOffset() const;
  PLMPoint maximumContentOffset() const;
  void scrollRectToVisible(PLMRect rect, bool animated);
  // Stops a drag or scroll in flight and scrolls to the top of the content, animated.
  void scrollToTopStoppingFlight();
  // A wheel step from the page; answers whether it scrolled.
  bool scrollByWheel(PLMPoint delta);

  const std::shared_ptr<PLMUIPanGestureRecognizer>& panGestureRecognizer() const { return pan_; }
  std::shared_ptr<PLMUIScrollViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<PLMUIScrollViewDelegate> d) { delegate_ = std::move(d); }
  // Observation of the offset: (old, new) after every change.
  using OffsetObserver = std::function<void(PLMPoint oldOffset, PLMPoint newOffset)>;
  uint64_t addContentOffsetObserver(OffsetObserver observer);
  void removeContentOffsetObserver(uint64_t token);

  void setBounds(PLMRect bounds) override;
  void encodeNode(PLMDictionary& node) const override;

 protected:
  // Subclasses arrange their content for the new offset here (tables, collections).
  virtual void didScroll() {}
  // The offset moved into the range the content allows.
  PLMPoint clamped(PLMPoint p) const;

 private:
  void handlePan(PLMUIPanGestureRecognizer& pan);
  void decelerate(PLMPoint velocity);
  void stepDeceleration();

  PLMSize contentSize_;
  PLMEdgeInsets contentInset_, indicatorInsets_;
  PLMUIScrollViewContentInsetAdjustment adjustment_ = PLMUIScrollViewContentInsetAdjustment::Automatic;
  bool scrollEnabled_ = true, bounces_ = true, alwaysBounceVertical_ = false, alwaysBounceHorizontal_ = false;
  bool showsVertical_ = true, showsHorizontal_ = true, paging_ = false;
  bool dragging_ = false, decelerating_ = false, keyboardDismissOnDrag_ = false;
  bool scrolledByUser_ = false;
  PLMPoint panStartOffset_;
  PLMPoint velocity_;
  uint64_t decelerationToken_ = 0;
  uint64_t animationToken_ = 0;
  std::shared_ptr<PLMUIPanGestureRecognizer> pan_;
  std::weak_ptr<PLMUIScrollViewDelegate> delegate_;
  std::unordered_map<uint64_t, OffsetObserver> observers_;
  uint64_t nextObserver_ = 1;
};
