#include "ui/kit/PLMTransitionViews.h"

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

}  // namespace plm::transition
