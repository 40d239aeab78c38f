#pragma once
// The small spinning arc (16 x 16 points) list cells show while their entry is updated
// or run: a round stroke that turns once every 1.5 x `duration` while it animates, and
// hides when stopped (unless told not to).
//
// Main thread only.
#include <memory>

#include "ui/platform/PLMUILayer.h"
#include "ui/platform/PLMUIView.h"

class PLMUIColor;

class PLMActivityIndicator : public PLMUIView {
 public:
  PLMActivityIndicator();
  std::string className() const override { return "PLMActivityIndicator"; }
  static double indicatorSideLength() { return 16; }

  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }
  // The base period; a change takes effect at the next start.
  double duration() const { return duration_; }
  void setDuration(double seconds) { duration_ = seconds; }
  void setColor(std::shared_ptr<const PLMUIColor> color);
  bool hidesWhenStopped() const { return hidesWhenStopped_; }
  void setHidesWhenStopped(bool hides) { hidesWhenStopped_ = hides; }
  const std::shared_ptr<PLMUIShapeLayer>& shapeLayer() const { return shapeLayer_; }
  const std::shared_ptr<PLMUIView>& contentView() const { return contentView_; }

 private:
  std::shared_ptr<PLMUIShapeLayer> shapeLayer_;
  std::shared_ptr<PLMUIView> contentView_;
  double duration_ = 0.8;
  bool animating_ = false;
  bool hidesWhenStopped_ = true;
};
