#pragma once
// The kit's vertical modal transition: presenting slides the new screen up from the
// bottom over the old one, which shrinks a little, rounds its corners and dims;
// dismissing slides it down again, also interactively under the owner's drag.
//
// Contract
// * Main thread only. The platform calls transitionDuration, animateTransition and
//   startInteractiveTransition; the owner's drag handler sets gestureRecognizerState
//   before the dismissal starts, then calls update with the drag's progress and ends
//   with exactly one of finish or cancel. Update, finish and cancel without an
//   interactive transition in progress do nothing.
// * Geometry for a container of height H: "pushed back" is a scale of 0.95 about the
//   centre moved down by H x 0.5 x 0.05 (the bottom edge stays); "below" moves a view
//   down by H; "aside" moves it right by twice the width (out of sight while a snapshot
//   of it is animated).
#include <memory>

#include "ui/platform/PLMUIViewController.h"

class PLMViewControllerTopToBottomAnimatedTransitioning
    : public PLMUIViewControllerAnimatedTransitioning,
      public PLMUIViewControllerInteractiveTransitioning,
      public std::enable_shared_from_this<PLMViewControllerTopToBottomAnimatedTransitioning> {
 public:
  // 8 without a bottom safe-area inset, else 18.
  static double animationCornerRadius();

  double transitionDuration(const PLMUITransitionContextPtr& context) override;
  void animateTransition(const PLMUITransitionContextPtr& context) override;
  void startInteractiveTransition(const PLMUITransitionContextPtr& context) override;
  // p: the drag's progress, 0 at rest.
  void updateInteractiveTransition(double p);
  void finishInteractiveTransition();
  void cancelInteractiveTransition();

  int64_t gestureRecognizerState() const { return gestureRecognizerState_; }
  void setGestureRecognizerState(int64_t state) { gestureRecognizerState_ = state; }
  PLMUITransitionContextPtr transitionContext() const { return context_.lock(); }
  PLMUIViewPtr rawBackgroundView() const { return rawBackground_.lock(); }
  PLMUIViewPtr dimView() const { return dim_.lock(); }

 private:
  void present(const PLMUITransitionContextPtr& context);
  void dismiss(const PLMUITransitionContextPtr& context);

  int64_t gestureRecognizerState_ = 0;
  std::weak_ptr<PLMUIViewControllerContextTransitioning> context_;
  std::weak_ptr<PLMUIView> rawBackground_, dim_;
};
