#include "ui/kit/PLMLeftToRightTransitioningController.h"

#include <cmath>

#include "foundation/PLMSystemInfo.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMWireframePanel.h"

namespace {
using State = PLMUIGestureRecognizerState;
// A release moving right commits from this fraction on.
constexpr double kReleaseFraction = 0.11;
}  // namespace

PLMLeftToRightTransitioningController::PLMLeftToRightTransitioningController() {
  if (PLMSystemInfo::isCustomizedDragDismissEnabled()) {
    setModalPresentationStyle(PLMUIModalPresentationStyle::OverCurrentContext);
    animatedTransitioning_ = std::make_shared<Animator>();
  }
}

double PLMLeftToRightTransitioningController::dragFraction(double dx, double viewWidth) {
  return dx > 0 ? dx / (4 * dx + viewWidth) : 0;
}

PLMLeftToRightTransitioningController::Outcome PLMLeftToRightTransitioningController::outcome(
    double dx, double viewWidth, std::optional<double> releaseVelocityX) {
  const double p = dragFraction(dx, viewWidth);
  if (!releaseVelocityX)
    return p > PLMWireframePanel::dragDismissDistancePercentX() ? Outcome::kFinish : Outcome::kFollow;
  const double v = *releaseVelocityX;
  return (v > 0 && p > kReleaseFraction) || v > PLMWireframePanel::dragDismissVelocityX() ? Outcome::kFinish
                                                                                          : Outcome::kCancel;
}

void PLMLeftToRightTransitioningController::installDismissGestures(
    const std::shared_ptr<PLMUIScreenEdgePanGestureRecognizer>& edgePan,
    const std::shared_ptr<PLMUIPanGestureRecognizer>& dragPan, PLMUIScrollView* scrollView) {
  auto self = std::dynamic_pointer_cast<PLMLeftToRightTransitioningController>(shared_from_this());
  setTransitioningDelegate(std::weak_ptr<PLMUIViewControllerTransitioningDelegate>(self));
  if (scrollView) scrollPan_ = scrollView->panGestureRecognizer();
  std::weak_ptr<PLMLeftToRightTransitioningController> weak = self;
  if (edgePan)
    edgePan->addTarget([weak](PLMUIGestureRecognizer& r) {
      if (auto s = weak.lock()) s->screenEdgePanGestureRecognizerHandler(r);
    });
  if (dragPan)
    dragPan->addTarget([weak](PLMUIGestureRecognizer& r) {
      if (auto s = weak.lock()) s->handleDragDismissPanGesture(r);
    });
}

void PLMLeftToRightTransitioningController::screenEdgePanGestureRecognizerHandler(PLMUIGestureRecognizer& r) {
  handleDismissGesture(r, false);
}

void PLMLeftToRightTransitioningController::handleDragDismissPanGesture(PLMUIGestureRecognizer& r) {
  handleDismissGesture(r, true);
}

void PLMLeftToRightTransitioningController::setScrollingHeld(bool held) {
  if (auto pan = scrollPan_.lock()) pan->setEnabled(!held);
  if (isViewLoaded()) view()->setUserInteractionEnabled(!held);
}

void PLMLeftToRightTransitioningController::handleDismissGesture(PLMUIGestureRecognizer& r, bool drag) {
  if (finishedInteractive_ || !animatedTransitioning_) return;
  auto* pan = dynamic_cast<PLMUIPanGestureRecognizer*>(&r);
  const PLMPoint at = r.locationInView(nullptr);
  const PLMPoint velocity = pan ? pan->velocityInView(nullptr) : PLMPoint{};
  const State state = r.state();
  if (!usingInteractive_) {
    if (state != State::Began) return;
    if (asksBeforeDismissal()) {
      r.setEnabled(false);
      r.setEnabled(true);
      dismissalAttempted();
      return;
    }
    if (drag && (refusesDragDismiss() || !(velocity.x > 0 && velocity.x > std::fabs(velocity.y)))) {
      // Refused: the recogniser lets this touch go.
      r.setEnabled(false);
      r.setEnabled(true);
      return;
    }
    interactiveDismissalWillBegin();
    usingInteractive_ = true;
    animatedTransitioning_->setGestureRecognizerState(static_cast<int64_t>(state));
    locationYBegin_ = at.x;
    locationXBegin_ = at.y;
    setScrollingHeld(true);
    dismissViewControllerAnimated(true);
    return;
  }
  const double width = isViewLoaded() ? view()->bounds().width() : 0;
  const double dx = at.x - locationYBegin_;
  const double p = dragFraction(dx, width);
  switch (state) {
    case State::Ended:
    case State::Cancelled:
      animatedTransitioning_->setGestureRecognizerState(static_cast<int64_t>(state));
      if (outcome(dx, width, velocity.x) == Outcome::kFinish) {
        commit();
      } else {
        cancelInteractiveTransition();
        usingInteractive_ = false;
        finishedInteractive_ = false;
        setScrollingHeld(false);
      }
      break;
    case State::Changed:
      if (outcome(dx, width, std::nullopt) == Outcome::kFinish) {
        commit();
      } else {
        updateInteractiveTransition(p);
        animatedTransitioning_->setDistanceY(at.y - locationXBegin_);
      }
      break;
    default:
      break;
  }
}

void PLMLeftToRightTransitioningController::commit() {
  finishInteractiveTransition();
  finishedInteractive_ = true;
}

void PLMLeftToRightTransitioningController::updateInteractiveTransition(double p) {
  if (animatedTransitioning_) animatedTransitioning_->updateInteractiveTransition(p);
}

void PLMLeftToRightTransitioningController::cancelInteractiveTransition() {
  if (animatedTransitioning_) animatedTransitioning_->cancelInteractiveTransition();
}

void PLMLeftToRightTransitioningController::finishInteractiveTransition() {
  if (animatedTransitioning_) animatedTransitioning_->finishInteractiveTransition();
}

void PLMLeftToRightTransitioningController::askBeforeClosing(PLMText message, std::function<bool()> edited,
                                                             std::function<void()> close) {
  closing_ = {std::move(message), std::move(edited), std::move(close)};
  // Escape closes as the close button does.
  view()->setAccessibilityEscapeHandler([alive = weak_from_this(), this] {
    if (!alive.lock()) return false;
    closeAskingFirst();
    return true;
  });
}

void PLMLeftToRightTransitioningController::closeAskingFirst() {
  if (isViewLoaded()) view()->endEditing(true);
  auto close = [alive = weak_from_this(), this] {
    if (!alive.lock()) return;
    if (closing_.close)
      closing_.close();
    else
      dismissNonInteractively();
  };
  if (!closing_.edited || !closing_.edited()) return close();
  PLMAskBeforeDiscarding(*this, closing_.message, close);
}

void PLMLeftToRightTransitioningController::dismissNonInteractively(std::function<void()> completion) {
  usingInteractive_ = false;
  dismissViewControllerAnimated(true, std::move(completion));
}

std::shared_ptr<PLMUIViewControllerAnimatedTransitioning>
PLMLeftToRightTransitioningController::animationControllerForPresented(PLMUIViewController*, PLMUIViewController*) {
  return PLMSystemInfo::isCustomizedDragDismissEnabled() ? animatedTransitioning_ : nullptr;
}

std::shared_ptr<PLMUIViewControllerAnimatedTransitioning>
PLMLeftToRightTransitioningController::animationControllerForDismissed(PLMUIViewController*) {
  return PLMSystemInfo::isCustomizedDragDismissEnabled() ? animatedTransitioning_ : nullptr;
}

std::shared_ptr<PLMUIViewControllerInteractiveTransitioning>
PLMLeftToRightTransitioningController::interactionControllerForDismissal(
    const std::shared_ptr<PLMUIViewControllerAnimatedTransitioning>&) {
  return PLMSystemInfo::isCustomizedDragDismissEnabled() && usingInteractive_ ? animatedTransitioning_ : nullptr;
}
