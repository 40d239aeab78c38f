#include "ui/kit/PLMViewControllerLeftToRightAnimatedTransitioning.h"

#include <algorithm>

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMTitleBar.h"
#include "ui/kit/PLMTransitionViews.h"
#include "ui/kit/PLMWireframePanel.h"

namespace {

using Key = PLMUIViewControllerContextTransitioning::Key;
using Animator = PLMViewControllerLeftToRightAnimatedTransitioning;
using plm::transition::coveringView;
using plm::transition::putAtRest;
using plm::transition::screensOf;
using plm::transition::setRadius;

constexpr double kCoveredShift = -0.3;
constexpr double kShadowOpacity = 0.18;

PLMAffineTransform shifted(double dx) {
  return PLMAffineTransform::translation(dx, 0);
}

void spring(double duration, double damping, unsigned curve, const std::function<void()>& animations,
            std::function<void(bool)> completion) {
  PLMUIView::animateSpring(duration, 0, damping, 0, curve, animations, std::move(completion));
}

// The transparent view that casts the moving screen's shadow.
PLMUIViewPtr shadowCaster(const PLMUIView& container) {
  auto view = std::make_shared<PLMUIView>(container.bounds());
  view->setBackgroundColor(PLMUIColor::clearColor());
  auto& layer = view->layer();
  layer.setShadowColor(PLMRGBA{0, 0, 0, 1});
  layer.setShadowOffset({0, 8});
  layer.setShadowRadius(38);
  layer.setShadowPath(PLMUIBezierPath::roundedRect({0, 0, container.bounds().width(), container.bounds().height()},
                                                   Animator::animationCornerRadius()));
  return view;
}

void hideBackButton(PLMUIButton* button) {
  if (!button) return;
  button->setAlpha(0);
  button->setTransform(PLMAffineTransform::scale(0.01, 0.01));
}

}  // namespace

double Animator::animationCornerRadius() {
  return PLMWireframePanel::safeAreaInsetBottom() == 0 ? 8 : 48;
}

PLMUIColorPtr Animator::dimBackgroundColor() {
  return PLMColorPanel::controllerTransitioningDimBackgroundColor();
}

double Animator::transitionDuration(const PLMUITransitionContextPtr& context) {
  if (plm::transition::isPresentation(*context))
    return PLMTimingPanel::controllerHorizontalAnimationTransitionDurationPresenting();
  return context->isInteractive() ? PLMTimingPanel::controllerHorizontalAnimationTransitionDurationInteractiveFinish()
                                  : PLMTimingPanel::controllerHorizontalAnimationTransitionDurationDismissing();
}

void Animator::findBackButton(PLMUIView* movingView) {
  if (backButton_.lock() || !movingView) return;
  for (const auto& sub : movingView->subviews())
    if (auto* bar = dynamic_cast<PLMTitleBar*>(sub.get())) {
      if (auto left = bar->leftButton()) backButton_ = left;
      return;
    }
}

void Animator::present(const PLMUITransitionContextPtr& context, const plm::transition::Screens& screens) {
  PLMUIView* container = screens.container;
  const PLMUIViewPtr& fromView = screens.from;
  const PLMUIViewPtr& toView = screens.to;
  findBackButton(toView.get());
  const double w = container->bounds().width(), r = animationCornerRadius();
  const auto backdrop = plm::transition::presentationBackdrop(*container, *fromView, dimBackgroundColor());
  const PLMUIViewPtr &black = backdrop.black, &snapshot = backdrop.snapshot, &dim = backdrop.dim;
  auto shadow = shadowCaster(*container);
  auto back = backButton_.lock();
  bool backVisible = back && back->alpha() != 0;
  PLMUIView::performWithoutAnimation([&] {
    shadow->layer().setShadowOpacity(0);
    shadow->setTransform(shifted(w));
    container->addSubview(shadow);
    toView->setFrame(context->finalFrameForViewController(context->viewControllerForKey(Key::To)));
    setRadius(*toView, r);
    toView->setAlpha(1);
    toView->setTransform(shifted(w));
    container->addSubview(toView);
    hideBackButton(back.get());
  });
  const double duration = PLMTimingPanel::controllerHorizontalAnimationTransitionDurationPresenting();
  PLMUIView::animate(duration, 0, PLMUIViewAnimationOptions::CurveEaseIn, [&] { toView->layer().setCornerRadius(0); });
  spring(
      duration, 1, PLMUIViewAnimationOptions::CurveEaseInOut,
      [&] {
        if (back) {
          back->setAlpha(backVisible ? 1 : 0);
          back->setTransform(PLMAffineTransform::identity());
        }
        toView->setTransform(PLMAffineTransform::identity());
        shadow->setTransform(PLMAffineTransform::identity());
        snapshot->setTransform(shifted(kCoveredShift * w));
        dim->setTransform(shifted(kCoveredShift * w));
        shadow->layer().setShadowOpacity(kShadowOpacity);
        for (auto* v : {dim.get(), toView.get(), snapshot.get()}) v->setAlpha(1);
      },
      [context, black, dim, snapshot, shadow](bool) {
        for (const auto& v : {black, dim, snapshot, shadow}) v->removeFromSuperview();
        context->completeTransition(true);
      });
}

void Animator::dismiss(const PLMUITransitionContextPtr& context, const plm::transition::Screens& screens) {
  PLMUIView* container = screens.container;
  const PLMUIViewPtr& fromView = screens.from;
  const PLMUIViewPtr& toView = screens.to;
  findBackButton(fromView.get());
  const double w = container->bounds().width(), r = animationCornerRadius();
  const bool noInset = PLMWireframePanel::safeAreaInsetBottom() == 0;
  auto black = coveringView(*container, PLMUIColor::blackColor());
  auto dim = coveringView(*container, dimBackgroundColor());
  auto shadow = shadowCaster(*container);
  auto back = backButton_.lock();
  PLMUIView::performWithoutAnimation([&] {
    plm::transition::coverForDismissal(*container, *toView, black, dim, shifted(kCoveredShift * w),
                                       backAnimationCornerRadius());
    shadow->layer().setShadowOpacity(kShadowOpacity);
    container->addSubview(shadow);
    setRadius(*fromView, noInset ? 0 : r);
    container->addSubview(fromView);
  });
  spring(
      PLMTimingPanel::controllerHorizontalAnimationTransitionDurationDismissing(), 1,
      PLMUIViewAnimationOptions::CurveEaseInOut,
      [&] {
        hideBackButton(back.get());
        fromView->setTransform(shifted(w));
        shadow->setTransform(shifted(w));
        plm::transition::uncover(toView.get(), dim.get());
        shadow->layer().setShadowOpacity(0);
        fromView->setAlpha(1);
        if (noInset) fromView->layer().setCornerRadius(r);
      },
      [context, black, dim, shadow](bool) {
        for (const auto& v : {shadow, dim, black}) v->removeFromSuperview();
        context->completeTransition(true);
      });
}

void Animator::startInteractiveTransition(const PLMUITransitionContextPtr& context) {
  const bool committed = finishCalled_;
  // The gesture may have ended before the platform began the transition.
  const auto screens = screensForInteraction(context, !committed && gestureEnded());
  if (!screens) return;
  PLMUIView* container = screens.container;
  const PLMUIViewPtr& fromView = screens.from;
  findBackButton(fromView.get());
  const double w = container->bounds().width();
  auto black = coveringView(*container, PLMUIColor::blackColor());
  auto dim = coveringView(*container, dimBackgroundColor());
  auto shadow = shadowCaster(*container);
  PLMUIView::performWithoutAnimation([&] {
    plm::transition::coverForDismissal(*container, *screens.to, black, dim, shifted(kCoveredShift * w), 0);
    shadow->layer().setShadowOpacity(kShadowOpacity);
    container->addSubview(shadow);
    setRadius(*fromView, 0);
    container->addSubview(fromView);
  });
  clearHelpers();
  rawBackground_ = black;
  dim_ = dim;
  shadow_ = shadow;
  context_ = context;
  if (committed) finishInteractiveTransition();
}

void Animator::clearHelpers() {
  for (auto* weak : {&rawBackground_, &dim_, &shadow_}) {
    if (auto v = weak->lock()) v->removeFromSuperview();
    weak->reset();
  }
}

void Animator::updateInteractiveTransition(double p) {
  auto context = context_.lock();
  if (!context) return;
  const auto screens = screensOf(*context);
  if (!screens) return;
  const PLMUIViewPtr& fromView = screens.from;
  const PLMUIViewPtr& toView = screens.to;
  const double w = screens.container->bounds().width();
  const double q = std::min(16 * p * p, 0.75);
  const double c = std::min(28 * q, 1.0);
  if (auto back = backButton_.lock()) {
    back->setAlpha(1 - q);
    back->setTransform(PLMAffineTransform::scale(1 - 0.99 * q, 1 - 0.99 * q));
  }
  if (auto dim = dim_.lock()) {
    dim->setAlpha(1 - q);
    dim->setTransform(shifted(kCoveredShift * w * (1 - q)));
  }
  toView->setTransform(shifted(kCoveredShift * w * (1 - q)));
  if (auto shadow = shadow_.lock()) shadow->setTransform(shifted(q * w));
  fromView->setTransform(shifted(q * w));
  fromView->setAlpha(1);
  toView->setAlpha(1);
  fromView->layer().setCornerRadius(c * animationCornerRadius());
  context->updateInteractiveTransition(q);
}

void Animator::finishInteractiveTransition() {
  finishCalled_ = true;
  auto context = endInteraction(true);
  if (!context) return;
  const auto screens = screensOf(*context);
  const PLMUIViewPtr& fromView = screens.from;
  auto dim = dim_.lock();
  auto shadow = shadow_.lock();
  auto back = backButton_.lock();
  const double w = screens.container ? screens.container->bounds().width() : 0, r = animationCornerRadius();
  auto weak = weak_from_this();
  spring(
      PLMTimingPanel::controllerHorizontalAnimationTransitionDurationInteractiveFinish(), 1,
      PLMUIViewAnimationOptions::CurveEaseOut,
      [&] {
        hideBackButton(back.get());
        plm::transition::uncover(screens.to.get(), dim.get());
        if (shadow) {
          shadow->layer().setShadowOpacity(0);
          shadow->setTransform(shifted(w));
        }
        if (fromView) {
          fromView->setAlpha(1);
          fromView->setTransform(shifted(w));
          fromView->layer().setCornerRadius(r);
        }
      },
      [weak, context](bool) {
        if (auto self = weak.lock()) self->clearHelpers();
        context->completeTransition(true);
      });
}

void Animator::cancelInteractiveTransition() {
  auto context = endInteraction(false);
  if (!context) return;
  const auto screens = screensOf(*context);
  const PLMUIViewPtr& toView = screens.to;
  auto dim = dim_.lock();
  auto shadow = shadow_.lock();
  auto back = backButton_.lock();
  const double w = screens.container ? screens.container->bounds().width() : 0;
  auto weak = weak_from_this();
  spring(
      PLMTimingPanel::controllerHorizontalAnimationTransitionDurationInteractiveCancel(), 0.5,
      PLMUIViewAnimationOptions::CurveLinear,
      [&] {
        if (back) {
          back->setAlpha(1);
          back->setTransform(PLMAffineTransform::identity());
        }
        plm::transition::coverAgain(toView.get(), dim.get(), shifted(kCoveredShift * w));
        if (shadow) shadow->setTransform(PLMAffineTransform::identity());
        putAtRest(screens.from.get());
      },
      [weak, context, toView](bool) {
        putAtRest(toView.get());
        if (auto self = weak.lock()) self->clearHelpers();
        context->completeTransition(false);
      });
}
