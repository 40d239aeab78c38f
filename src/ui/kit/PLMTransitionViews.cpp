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

}  // namespace plm::transition
