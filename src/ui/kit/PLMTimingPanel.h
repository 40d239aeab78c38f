#pragma once
// The durations every screen animates with, in seconds.
class PLMTimingPanel {
 public:
  static double shortestAnimationInterval() { return 0.1; }
  static double shorterAnimationInterval() { return 0.12; }
  static double shortAnimationInterval() { return 0.18; }
  static double animationInterval() { return 0.28; }
  static double longAnimationInterval() { return 0.36; }
  static double longestAnimationInterval() { return 0.68; }
  static double shortControllerAnimationTransitionDuration() { return 0.25; }
  static double controllerAnimationTransitionDuration() { return 0.5; }
  static double controllerAnimationTransitionCancelDuration() { return 0.1; }
  static double longPressMinimumPressDuration() { return 0.18; }
  static double reorderLongPressMinimumPressDuration() { return 0.6; }
  static double menuActionWaitDuration() { return 0.8; }
  static double switchButtonAnimationDuration() { return 1.5; }
  static double translucentAnimationDuration() { return 1; }
  static double autoDismissDuration() { return 2; }
  static double controllerAnimationTransitionDurationPresenting() { return 0.5; }
  static double controllerAnimationTransitionDurationDismissing() { return 0.6; }
  static double controllerAnimationTransitionDurationBlurEffect() { return 0.28; }
  static double controllerAnimationTransitionDurationInteractiveFinish() { return 0.5; }
  static double controllerAnimationTransitionDurationInteractiveCancel() { return 0.6; }
  static double controllerHorizontalAnimationTransitionDurationPresenting() { return 0.5; }
  static double controllerHorizontalAnimationTransitionDurationDismissing() { return 0.6; }
  static double controllerHorizontalAnimationTransitionDurationInteractiveFinish() { return 0.4; }
  static double controllerHorizontalAnimationTransitionDurationInteractiveCancel() { return 0.5; }
};
