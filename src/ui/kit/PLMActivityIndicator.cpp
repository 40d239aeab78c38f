#include "ui/kit/PLMActivityIndicator.h"

#include <cmath>

#include "ui/platform/PLMUIBezierPath.h"
#include "ui/platform/PLMUIColor.h"

namespace {
constexpr const char* kRotationKey = "rotation";
constexpr const char* kStrokeEndKey = "strokeEnd";
constexpr const char* kStrokeStartKey = "strokeStart";
}  // namespace

PLMActivityIndicator::PLMActivityIndicator() : PLMUIView(PLMRect{0, 0, 16, 16}) {
  const PLMRect frame{0, 0, indicatorSideLength(), indicatorSideLength()};
  contentView_ = std::make_shared<PLMUIView>(frame);
  addSubview(contentView_);
  shapeLayer_ = std::make_shared<PLMUIShapeLayer>();
  shapeLayer_->setFrame(frame);
  shapeLayer_->setLineWidth(2);
  shapeLayer_->setFillColor(std::nullopt);
  shapeLayer_->setPath(PLMUIBezierPath::roundedRect(frame, indicatorSideLength() / 2));
  shapeLayer_->setLineCap("round");
  shapeLayer_->setHidden(true);
  contentView_->layer().insertSublayer(shapeLayer_, 0);
  setColor(PLMUIColor::white(0.75));
}

void PLMActivityIndicator::setColor(std::shared_ptr<const PLMUIColor> color) {
  if (color) shapeLayer_->setStrokeColor(color->cgColor());
}

void PLMActivityIndicator::startAnimating() {
  if (animating_) return;
  animating_ = true;
  const double d = duration_;
  // The arc grows to a full circle over d while its tail follows from d / 1.5; the
  // cycle repeats every d + d / 1.5. A page that draws no stroke animation shows the
  // arc at three quarters, turning.
  PLMUIBasicAnimation end;
  end.keyPath = "strokeEnd";
  end.fromValue = 0;
  end.toValue = 1;
  end.duration = d + d / 1.5;
  end.repeatCount = PLMUIBasicAnimation::kForever;
  PLMUIBasicAnimation start = end;
  start.keyPath = "strokeStart";
  PLMUIBasicAnimation rotation;
  rotation.keyPath = "transform.rotation.z";
  rotation.fromValue = 0;
  rotation.toValue = 2 * M_PI;
  rotation.duration = 1.5 * d;
  rotation.repeatCount = PLMUIBasicAnimation::kForever;
  shapeLayer_->setStrokeStart(0);
  shapeLayer_->setStrokeEnd(0.75);
  shapeLayer_->addAnimation(rotation, kRotationKey);
  shapeLayer_->addAnimation(end, kStrokeEndKey);
  shapeLayer_->addAnimation(start, kStrokeStartKey);
  shapeLayer_->setHidden(false);
}

void PLMActivityIndicator::stopAnimating() {
  animating_ = false;
  contentView_->setTransform(PLMAffineTransform::identity());
  contentView_->setAlpha(1);
  shapeLayer_->setHidden(hidesWhenStopped_);
  shapeLayer_->removeAllAnimations();
  // Stopped, the arc is a whole circle.
  shapeLayer_->setStrokeStart(0);
  shapeLayer_->setStrokeEnd(1);
}
