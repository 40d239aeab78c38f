#include "ui/kit/PLMModalAnimatedTransitioning.h"

void PLMModalAnimatedTransitioning::animateTransition(const PLMUITransitionContextPtr& context) {
  const bool presenting = plm::transition::isPresentation(*context);
  if (plm::transition::completedWithoutAnimation(context, presenting)) return;
  const auto screens = plm::transition::screensOf(*context);
  if (!screens) {
    context->completeTransition(true);
    return;
  }
  if (presenting)
    present(context, screens);
  else
    dismiss(context, screens);
}

plm::transition::Screens PLMModalAnimatedTransitioning::screensForInteraction(const PLMUITransitionContextPtr& context,
                                                                              bool gestureOver) {
  auto screens = gestureOver ? plm::transition::Screens{} : plm::transition::screensOf(*context);
  if (!screens) {
    context->cancelInteractiveTransition();
    context->completeTransition(false);
  }
  return screens;
}

PLMUITransitionContextPtr PLMModalAnimatedTransitioning::endInteraction(bool finish) {
  auto context = context_.lock();
  context_.reset();
  if (!context) return nullptr;
  if (finish)
    context->finishInteractiveTransition();
  else
    context->cancelInteractiveTransition();
  return context;
}
