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

#include "ui/kit/PLMModalAnimatedTransitioning.h"

class PLMViewControllerTopToBottomAnimatedTransitioning
    : public PLMModalAnimatedTransitioning,
      public std::enable_shared_from_this<PLMViewControllerTopToBottomAnimatedTransitioning> {
 public:
  // 8 without a bottom safe-area inset, else 18.
  static double animationCornerRadius();

  double transitionDuration(const PLMUITransitionContextPtr& context) override;
  void startInteractiveTransition(const PLMUITransitionContextPtr& context) override;
  // p: the drag's progress, 0 at rest.
  void updateInteractiveTransition(double p);
  void finishInteractiveTransition();
  void cancelInteractiveTransition();

 private:
  void present(const PLMUITransitionContextPtr& context, const plm::transition::Screens& screens) override;
  void dismiss(const PLMUITransitionContextPtr& context, const plm::transition::Screens& screens) override;
};
