#include "ui/kit/PLMTransitionViews.h"

#include "ui/platform/PLMUIViewController.h"

namespace plm::transition {

PLMUIViewPtr coveringView(const PLMUIView& container, PLMUIColorPtr color) {
  auto view = std::make_shared<PLMUIView>(container.bounds());
  view->setBackgroundColor(std::move(color));
  return view;
}

void setRadius(PLMUIView& view, double radius) {
  view.layer().setMasksToBounds(true);
  view.layer().setCornerCurve(PLMUICornerCurve::Continuous);
  view.layer().setCornerRadius(radius);
}

PLMAffineTransform scaledShift(double scale, double dx, double dy) {
  return {scale, 0, 0, scale, dx, dy};
}

bool isPresentation(const PLMUIViewControllerContextTransitioning& context) {
  using Key = PLMUIViewControllerContextTransitioning::Key;
  PLMUIViewController* from = context.viewControllerForKey(Key::From);
  PLMUIViewController* to = context.viewControllerForKey(Key::To);
  return to && from && to->presentingViewController() == from;
}

bool completedWithoutAnimation(const std::shared_ptr<PLMUIViewControllerContextTransitioning>& context,
                               bool presenting) {
  if (context->isAnimated()) return false;
  using Key = PLMUIViewControllerContextTransitioning::Key;
  PLMUIViewController* to = context->viewControllerForKey(Key::To);
  PLMUIView* container = context->containerView();
  PLMUIViewPtr covered = viewOf(presenting ? context->viewControllerForKey(Key::From) : to);
  if (covered) covered->setTransform(PLMAffineTransform::identity());
  if (presenting && container && to) {
    PLMUIViewPtr view = to->view();
    view->setTransform(PLMAffineTransform::identity());
    view->setFrame(context->finalFrameForViewController(to));
    container->addSubview(view);
  }
  context->completeTransition(true);
  return true;
}

PLMUIViewPtr viewOf(PLMUIViewController* controller) {
  return controller ? controller->view() : nullptr;
}

Screens screensOf(const PLMUIViewControllerContextTransitioning& context) {
  using Key = PLMUIViewControllerContextTransitioning::Key;
  return {context.containerView(), viewOf(context.viewControllerForKey(Key::From)),
          viewOf(context.viewControllerForKey(Key::To))};
}

Backdrop presentationBackdrop(PLMUIView& container, PLMUIView& covered, PLMUIColorPtr dimColor) {
  Backdrop b{coveringView(container, PLMUIColor::blackColor()), covered.snapshotViewAfterScreenUpdates(false),
             coveringView(container, std::move(dimColor))};
  PLMUIView::performWithoutAnimation([&] {
    container.addSubview(b.black);
    b.snapshot->setFrame(container.bounds());
    setRadius(*b.snapshot, 0);
    container.addSubview(b.snapshot);
    b.dim->setAlpha(0);
    setRadius(*b.dim, 0);
    container.addSubview(b.dim);
  });
  return b;
}

void coverForDismissal(PLMUIView& container, PLMUIView& covered, const PLMUIViewPtr& black, const PLMUIViewPtr& dim,
                       const PLMAffineTransform& transform, double radius) {
  covered.setTransform(transform);
  setRadius(covered, radius);
  covered.setAlpha(1);
  if (PLMUIView* parent = covered.superview()) parent->insertSubviewBelow(black, &covered);
  dim->setAlpha(1);
  dim->setTransform(transform);
  setRadius(*dim, radius);
  container.addSubview(dim);
}

void putAtRest(PLMUIView* view) {
  if (!view) return;
  view->setTransform(PLMAffineTransform::identity());
  view->setAlpha(1);
  view->layer().setCornerRadius(0);
}

void uncover(PLMUIView* covered, PLMUIView* dim) {
  if (dim) {
    dim->setAlpha(0);
    dim->setTransform(PLMAffineTransform::identity());
    dim->layer().setCornerRadius(0);
  }
  putAtRest(covered);
}

void coverAgain(PLMUIView* covered, PLMUIView* dim, const PLMAffineTransform& transform) {
  for (PLMUIView* v : {dim, covered})
    if (v) {
      v->setAlpha(1);
      v->setTransform(transform);
    }
}

}  // namespace plm::transition
