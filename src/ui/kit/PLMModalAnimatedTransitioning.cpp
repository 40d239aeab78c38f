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

PLMUITransitionContextPtr PLMModalAnimatedTransitioning::takeContext() {
  auto context = context_.lock();
  context_.reset();
  return context;
}
