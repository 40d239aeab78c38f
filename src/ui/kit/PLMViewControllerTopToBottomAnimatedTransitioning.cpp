#include "ui/kit/PLMViewControllerTopToBottomAnimatedTransitioning.h"

#include <algorithm>

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMTransitionViews.h"
#include "ui/kit/PLMWireframePanel.h"

namespace {

using Key = PLMUIViewControllerContextTransitioning::Key;
using plm::transition::coveringView;
using plm::transition::putAtRest;
using plm::transition::scaledShift;
using plm::transition::screensOf;
using plm::transition::setRadius;

// The scale of the screen behind, held as the single-precision value it is drawn with.
const double kPushedBackScale = static_cast<double>(0.95f);

PLMAffineTransform pushedBack(double height) {
  return scaledShift(kPushedBackScale, 0, height * 0.5 * (1 - kPushedBackScale));
}
PLMAffineTransform below(double height) {
  return PLMAffineTransform::translation(0, height);
}
PLMAffineTransform aside(double width) {
  return PLMAffineTransform::translation(2 * width, 0);
}

void spring(double duration, double damping, const std::function<void()>& animations,
            std::function<void(bool)> completion) {
  PLMUIView::animateSpring(duration, 0, damping, 0, PLMUIViewAnimationOptions::CurveLinear, animations,
                           std::move(completion));
}

}  // namespace

double PLMViewControllerTopToBottomAnimatedTransitioning::animationCornerRadius() {
  return PLMWireframePanel::safeAreaInsetBottom() == 0 ? 8 : 18;
}

double PLMViewControllerTopToBottomAnimatedTransitioning::transitionDuration(const PLMUITransitionContextPtr& context) {
  if (plm::transition::isPresentation(*context))
    return PLMTimingPanel::controllerAnimationTransitionDurationPresenting();
  return context->isInteractive() ? PLMTimingPanel::controllerAnimationTransitionDurationInteractiveFinish()
                                  : PLMTimingPanel::controllerAnimationTransitionDurationDismissing();
}

void PLMViewControllerTopToBottomAnimatedTransitioning::present(const PLMUITransitionContextPtr& context,
                                                                const plm::transition::Screens& screens) {
  PLMUIView* container = screens.container;
  const PLMUIViewPtr& fromView = screens.from;
  const PLMUIViewPtr& toView = screens.to;
  const double h = container->bounds().height(), r = animationCornerRadius();
  const auto backdrop = plm::transition::presentationBackdrop(
      *container, *fromView, PLMColorPanel::controllerTransitioningDimBackgroundColor());
  const PLMUIViewPtr &black = backdrop.black, &snapshot = backdrop.snapshot, &dim = backdrop.dim;
  PLMUIView::performWithoutAnimation([&] {
    toView->setFrame(context->finalFrameForViewController(context->viewControllerForKey(Key::To)));
    setRadius(*toView, r);
    toView->setAlpha(1);
    toView->setTransform(below(h));
    container->addSubview(toView);
  });
  const double duration = PLMTimingPanel::controllerAnimationTransitionDurationPresenting();
  PLMUIView::animate(duration, 0, PLMUIViewAnimationOptions::CurveEaseIn, [&] { toView->layer().setCornerRadius(0); });
  PLMUIView::animate(0.05, [&] {
    snapshot->layer().setCornerRadius(r);
    dim->layer().setCornerRadius(r);
  });
  spring(
      duration, 1,
      [&] {
        toView->setTransform(PLMAffineTransform::identity());
        snapshot->setTransform(pushedBack(h));
        dim->setTransform(pushedBack(h));
        for (auto* v : {toView.get(), snapshot.get(), dim.get()}) v->setAlpha(1);
      },
      [context, black, dim, snapshot](bool) {
        black->removeFromSuperview();
        dim->removeFromSuperview();
        snapshot->removeFromSuperview();
        context->completeTransition(true);
      });
}

void PLMViewControllerTopToBottomAnimatedTransitioning::dismiss(const PLMUITransitionContextPtr& context,
                                                                const plm::transition::Screens& screens) {
  PLMUIView* container = screens.container;
  const PLMUIViewPtr& fromView = screens.from;
  const PLMUIViewPtr& toView = screens.to;
  const double w = container->bounds().width(), h = container->bounds().height(), r = animationCornerRadius();
  const bool noInset = PLMWireframePanel::safeAreaInsetBottom() == 0;
  auto snapshot = fromView->snapshotViewAfterScreenUpdates(false);
  auto black = coveringView(*container, PLMUIColor::blackColor());
  auto dim = coveringView(*container, PLMColorPanel::controllerTransitioningDimBackgroundColor());
  PLMUIView::performWithoutAnimation([&] {
    fromView->setTransform(aside(w));
    plm::transition::coverForDismissal(*container, *toView, black, dim, pushedBack(h), r);
    snapshot->setFrame(container->bounds());
    setRadius(*snapshot, noInset ? 0 : r);
    container->addSubview(snapshot);
  });
  spring(
      PLMTimingPanel::controllerAnimationTransitionDurationDismissing(), 1,
      [&] {
        snapshot->setTransform(below(h));
        if (noInset) snapshot->layer().setCornerRadius(r);
        plm::transition::uncover(toView.get(), dim.get());
        snapshot->setAlpha(1);
      },
      [context, black, dim, snapshot](bool) {
        snapshot->removeFromSuperview();
        dim->removeFromSuperview();
        black->removeFromSuperview();
        context->completeTransition(true);
      });
}

void PLMViewControllerTopToBottomAnimatedTransitioning::startInteractiveTransition(
    const PLMUITransitionContextPtr& context) {
  // The drag may have ended before the platform began the transition.
  const auto screens = screensForInteraction(context, gestureEnded());
  if (!screens) return;
  PLMUIView* container = screens.container;
  const double h = container->bounds().height(), r = animationCornerRadius();
  auto black = coveringView(*container, PLMUIColor::blackColor());
  auto dim = coveringView(*container, PLMColorPanel::controllerTransitioningDimBackgroundColor());
  PLMUIView::performWithoutAnimation([&] {
    plm::transition::coverForDismissal(*container, *screens.to, black, dim, pushedBack(h), r);
    setRadius(*screens.from, 0);
    container->addSubview(screens.from);
  });
  if (auto old = rawBackground_.lock()) old->removeFromSuperview();
  if (auto old = dim_.lock()) old->removeFromSuperview();
  rawBackground_ = black;
  dim_ = dim;
  context_ = context;
}

void PLMViewControllerTopToBottomAnimatedTransitioning::updateInteractiveTransition(double p) {
  auto context = context_.lock();
  if (!context) return;
  const auto screens = screensOf(*context);
  auto dim = dim_.lock();
  if (!screens) return;
  const PLMUIViewPtr& fromView = screens.from;
  const PLMUIViewPtr& toView = screens.to;
  const double h = screens.container->bounds().height();
  const double q = std::min(14 * p * p, 0.75);
  const double k = 0.95 + 0.05 * q;
  if (dim) {
    dim->setAlpha(1 - q);
    dim->setTransform(scaledShift(k, 0, (1 - k) * h * 0.5));
  }
  fromView->setAlpha(1);
  toView->setAlpha(1);
  toView->setTransform(scaledShift(k, 0, (1 - k) * h * 0.5));
  fromView->setTransform(PLMAffineTransform::translation(0, q * h));
  fromView->layer().setCornerRadius(animationCornerRadius() * std::min(28 * q, 1.0));
  context->updateInteractiveTransition(q);
}

void PLMViewControllerTopToBottomAnimatedTransitioning::finishInteractiveTransition() {
  auto context = endInteraction(true);
  if (!context) return;
  const auto screens = screensOf(*context);
  PLMUIView* container = screens.container;
  const PLMUIViewPtr& fromView = screens.from;
  auto black = rawBackground_.lock();
  auto dim = dim_.lock();
  const double w = container ? container->bounds().width() : 0, h = container ? container->bounds().height() : 0;
  const double r = animationCornerRadius();
  auto weak = weak_from_this();
  PLMUIViewPtr snapshot;
  if (container && fromView) {
    snapshot = fromView->snapshotViewAfterScreenUpdates(false);
    PLMUIView::performWithoutAnimation([&] {
      snapshot->setFrame(container->bounds());
      snapshot->setTransform(fromView->transform());
      setRadius(*snapshot, fromView->layer().cornerRadius());
      container->addSubview(snapshot);
      fromView->setTransform(aside(w));
    });
  }
  spring(
      PLMTimingPanel::controllerAnimationTransitionDurationInteractiveFinish(), 1,
      [&] {
        if (snapshot) {
          snapshot->setAlpha(1);
          snapshot->setTransform(below(h));
          snapshot->layer().setCornerRadius(r);
        }
        plm::transition::uncover(screens.to.get(), dim.get());
      },
      [weak, context, snapshot, black, dim](bool) {
        for (const auto& v : {snapshot, black, dim})
          if (v) v->removeFromSuperview();
        if (auto self = weak.lock()) {
          self->rawBackground_.reset();
          self->dim_.reset();
        }
        context->completeTransition(true);
      });
}

void PLMViewControllerTopToBottomAnimatedTransitioning::cancelInteractiveTransition() {
  auto context = endInteraction(false);
  if (!context) return;
  const auto screens = screensOf(*context);
  const PLMUIViewPtr& toView = screens.to;
  auto black = rawBackground_.lock();
  auto dim = dim_.lock();
  const double h = screens.container ? screens.container->bounds().height() : 0;
  auto weak = weak_from_this();
  spring(
      PLMTimingPanel::controllerAnimationTransitionDurationInteractiveCancel(), 0.5,
      [&] {
        plm::transition::coverAgain(toView.get(), dim.get(), pushedBack(h));
        putAtRest(screens.from.get());
      },
      [weak, context, toView, black, dim](bool) {
        putAtRest(toView.get());
        for (const auto& v : {black, dim})
          if (v) v->removeFromSuperview();
        if (auto self = weak.lock()) {
          self->rawBackground_.reset();
          self->dim_.reset();
        }
        context->completeTransition(false);
      });
}
