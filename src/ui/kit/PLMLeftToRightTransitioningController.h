#pragma once
// The screen side of the horizontal modal transition: a screen presented with it is
// its own transitioning delegate and dismisses itself interactively under a pan from
// the left edge or a rightward drag anywhere, following the finger and finishing or
// springing back when it lifts. On a large screen none of it applies: the system's
// default presentation runs and no animator is answered.
//
// Contract
// * Main thread only. The subclass makes its view's recognisers (none on a large
//   screen) and hands them over in viewDidLoad with installDismissGestures, which also
//   makes the controller its own transitioning delegate (the platform loads the view
//   before it asks the delegate).
// * Every dismissal not driven by a gesture goes through dismissNonInteractively.
// * The drag fraction is p = dx / (4 dx + V) for a rightward travel dx (0 otherwise)
//   and a view width V: it stays below 0.25. A release finishes when it moves right
//   with p above 0.11, or faster than dragDismissVelocityX whatever p; a drag past
//   dragDismissDistancePercentX finishes at once. Once finished, further events are
//   ignored.
#include <cstdint>
#include <memory>
#include <optional>

#include "ui/kit/PLMText.h"
#include "ui/kit/PLMViewControllerLeftToRightAnimatedTransitioning.h"
#include "ui/platform/PLMUIGestureRecognizer.h"
#include "ui/platform/PLMUIScrollView.h"

class PLMLeftToRightTransitioningController : public PLMUIViewController,
                                              public PLMUIViewControllerTransitioningDelegate {
 public:
  using Animator = PLMViewControllerLeftToRightAnimatedTransitioning;
  PLMLeftToRightTransitioningController();

  const std::shared_ptr<Animator>& animatedTransitioning() const { return animatedTransitioning_; }
  bool usingInteractiveTransitioning() const { return usingInteractive_; }
  void setUsingInteractiveTransitioning(bool v) { usingInteractive_ = v; }
  bool finishedInteractiveTransitioning() const { return finishedInteractive_; }
  // The gesture's start in the key window: x lives in the member named Y.
  double interactiveLocationYBegin() const { return locationYBegin_; }
  double interactiveLocationXBegin() const { return locationXBegin_; }

  void screenEdgePanGestureRecognizerHandler(PLMUIGestureRecognizer& recognizer);
  void handleDragDismissPanGesture(PLMUIGestureRecognizer& recognizer);
  void updateInteractiveTransition(double p);
  void cancelInteractiveTransition();
  void finishInteractiveTransition();
  // A dismissal by a button or a completed action.
  void dismissNonInteractively(std::function<void()> completion = {});
  // What a close button does: the field being typed in commits its text, then the screen
  // closes, at once when it holds no edits (see askBeforeClosing), else once "Discard
  // your changes?" has been answered Discard.
  void closeAskingFirst();

  std::shared_ptr<PLMUIViewControllerAnimatedTransitioning> animationControllerForPresented(
      PLMUIViewController* presented, PLMUIViewController* presenting) override;
  std::shared_ptr<PLMUIViewControllerAnimatedTransitioning> animationControllerForDismissed(
      PLMUIViewController* dismissed) override;
  std::shared_ptr<PLMUIViewControllerInteractiveTransitioning> interactionControllerForDismissal(
      const std::shared_ptr<PLMUIViewControllerAnimatedTransitioning>& animator) override;

  // The fraction of a rightward travel dx across a view V wide.
  static double dragFraction(double dx, double viewWidth);
  // What a dismissal gesture does after a travel dx across a view V wide: while held
  // (no release velocity) it finishes past dragDismissDistancePercentX, else follows;
  // released, it finishes when moving right past the release fraction or faster than
  // dragDismissVelocityX, else springs back.
  enum class Outcome : uint8_t { kFollow, kFinish, kCancel };
  static Outcome outcome(double dx, double viewWidth, std::optional<double> releaseVelocityX);

 protected:
  // From viewDidLoad; either recogniser may be null. The scroll view's pan is held off
  // while a gesture drives the dismissal.
  void installDismissGestures(const std::shared_ptr<PLMUIScreenEdgePanGestureRecognizer>& edgePan,
                              const std::shared_ptr<PLMUIPanGestureRecognizer>& dragPan, PLMUIScrollView* scrollView);
  // The screen's own reasons to refuse a drag (an edited list, a search being typed).
  virtual bool refusesDragDismiss() const { return false; }
  // A screen holding what a person would lose by closing it (edits not saved): every
  // dismissal gesture is refused while it answers true, and dismissalAttempted runs
  // instead (the screen asks whether to discard them).
  virtual bool asksBeforeDismissal() const { return closing_.edited && closing_.edited(); }
  virtual void dismissalAttempted() { closeAskingFirst(); }
  // The screen holds a person's work (an editor): its close button (closeAskingFirst),
  // Escape and the dismissal gestures ask "Discard your changes?", with `message` (a text
  // key naming what is not saved), while `edited` answers true, and close at once
  // otherwise. `close` closes it (by default dismissNonInteractively). Called once the
  // view has loaded.
  void askBeforeClosing(PLMText message, std::function<bool()> edited, std::function<void()> close = {});
  // An interactive dismissal starts (a screen may play a haptic).
  virtual void interactiveDismissalWillBegin() {}

 private:
  void handleDismissGesture(PLMUIGestureRecognizer& recognizer, bool drag);
  void commit();
  void setScrollingHeld(bool held);

  std::shared_ptr<Animator> animatedTransitioning_;
  bool usingInteractive_ = false;
  bool finishedInteractive_ = false;
  double locationYBegin_ = 0, locationXBegin_ = 0;
  std::weak_ptr<PLMUIPanGestureRecognizer> scrollPan_;
  struct Closing {
    PLMText message;
    std::function<bool()> edited;
    std::function<void()> close;
  } closing_;
};
