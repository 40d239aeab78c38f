#pragma once
// The kit's horizontal modal transition: presenting slides the new screen in from the
// right while the covered screen drifts 30 % of the width to the left under a dim
// layer; dismissing reverses it, also interactively under the screen's edge pan or
// rightward drag. PLMLeftToRightTransitioningController is the screen side.
//
// Contract
// * Main thread only. The platform calls transitionDuration, animateTransition and
//   startInteractiveTransition; the screen's gesture handlers set
//   gestureRecognizerState before the dismissal starts, then call update with the
//   drag's fraction and end with exactly one of finish or cancel. Update, finish and
//   cancel without an interactive transition in progress do nothing beyond finish
//   remembering that it was called: a start after that finishes at once.
// * Geometry for a container of width W: the covered screen rests at -0.3 W, the moving
//   one enters from +W. While following a drag of fraction p the moving screen sits at
//   q W with q = min(16 p^2, 0.75).
#include <memory>

#include "ui/kit/PLMModalAnimatedTransitioning.h"
#include "ui/platform/PLMUIControls.h"

class PLMViewControllerLeftToRightAnimatedTransitioning
    : public PLMModalAnimatedTransitioning,
      public std::enable_shared_from_this<PLMViewControllerLeftToRightAnimatedTransitioning> {
 public:
  // 8 without a bottom safe-area inset, else 48.
  static double animationCornerRadius();
  static double backAnimationCornerRadius() { return 0; }
  static PLMUIColorPtr dimBackgroundColor();

  double transitionDuration(const PLMUITransitionContextPtr& context) override;
  void startInteractiveTransition(const PLMUITransitionContextPtr& context) override;
  // p: the screen's drag fraction (below 0.25).
  void updateInteractiveTransition(double p);
  void finishInteractiveTransition();
  void cancelInteractiveTransition();

  double distanceY() const { return distanceY_; }
  void setDistanceY(double d) { distanceY_ = d; }
  bool finishInteractiveTransitionHasBeenCalled() const { return finishCalled_; }
  PLMUIViewPtr shadowView() const { return shadow_.lock(); }
  std::shared_ptr<PLMUIButton> backButton() const { return backButton_.lock(); }

 private:
  void findBackButton(PLMUIView* movingView);
  void present(const PLMUITransitionContextPtr& context, const plm::transition::Screens& screens) override;
  void dismiss(const PLMUITransitionContextPtr& context, const plm::transition::Screens& screens) override;
  void clearHelpers();

  double distanceY_ = 0;
  bool finishCalled_ = false;
  std::weak_ptr<PLMUIView> shadow_;
  std::weak_ptr<PLMUIButton> backButton_;
};
