#include "ui/kit/PLMRoundedCorner.h"

#include "ui/kit/PLMWireframePanel.h"

void PLMRoundedCorner::addRoundedCornerWithRadius(PLMUIView& view, double radius) {
  view.setClipsToBounds(true);
  view.layer().setCornerRadius(radius);
  view.layer().setCornerCurve(PLMUICornerCurve::Continuous);
}

void PLMRoundedCorner::addHexagonalCornerWithRadius(PLMUIView& view, double radius) {
  auto mask = std::make_shared<PLMUIShapeLayer>();
  mask->setFrame(view.bounds());
  mask->setPath(PLMWireframePanel::bezierPathWithSquare(view.bounds(), 6, radius, false));
  view.layer().setMask(mask);
}

void PLMRoundedCorner::addLeftRoundedCornerWithRadius(PLMUIView& view, double radius) {
  auto mask = std::make_shared<PLMUIShapeLayer>();
  mask->setFrame(view.bounds());
  mask->setPath(PLMUIBezierPath::roundedRect(view.bounds(), PLMUIBezierPath::TopLeft | PLMUIBezierPath::BottomLeft,
                                             {radius, radius}));
  view.layer().setMask(mask);
}
