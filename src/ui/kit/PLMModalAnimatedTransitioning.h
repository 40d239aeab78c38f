#pragma once
// What the kit's two modal transitions share: an animated transition handed to
// presenting or dismissing once its screens are there, and the state of an
// interactive dismissal (the gesture's state, the transition's context, the black
// backdrop and the dim layer placed for it). Main thread only.
#include <memory>

#include "ui/kit/PLMTransitionViews.h"
#include "ui/platform/PLMUIViewController.h"

class PLMModalAnimatedTransitioning : public PLMUIViewControllerAnimatedTransitioning,
                                      public PLMUIViewControllerInteractiveTransitioning {
 public:
  // An unanimated transition completes at once; one without its container or either
  // screen completes without moving anything.
  void animateTransition(const PLMUITransitionContextPtr& context) final;

  int64_t gestureRecognizerState() const { return gestureRecognizerState_; }
  void setGestureRecognizerState(int64_t state) { gestureRecognizerState_ = state; }
  PLMUITransitionContextPtr transitionContext() const { return context_.lock(); }
  PLMUIViewPtr rawBackgroundView() const { return rawBackground_.lock(); }
  PLMUIViewPtr dimView() const { return dim_.lock(); }

 protected:
  virtual void present(const PLMUITransitionContextPtr& context, const plm::transition::Screens& screens) = 0;
  virtual void dismiss(const PLMUITransitionContextPtr& context, const plm::transition::Screens& screens) = 0;
  // The gesture ended (or was cancelled) before the platform began the transition.
  bool gestureEnded() const { return gestureRecognizerState_ == 3 || gestureRecognizerState_ == 4; }
  // The screens of an interactive dismissal about to start. When the gesture is over
  // or a screen is missing the transition is cancelled and completed, and the screens
  // answer false.
  plm::transition::Screens screensForInteraction(const PLMUITransitionContextPtr& context, bool gestureOver);
  // Finishes or cancels the interactive transition in progress and answers its
  // context; null without one.
  PLMUITransitionContextPtr endInteraction(bool finish);

  int64_t gestureRecognizerState_ = 0;
  std::weak_ptr<PLMUIViewControllerContextTransitioning> context_;
  std::weak_ptr<PLMUIView> rawBackground_, dim_;
};
