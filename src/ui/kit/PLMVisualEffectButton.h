#pragma once
// The round blur-backed button of floating controls: a 56-point blurred disc (a bar
// effect view) behind the button's image, with an optional soft shadow; it grows on
// touch and settles back on release.
#include <memory>

#include "ui/kit/PLMBarEffectView.h"

class PLMVisualEffectButton : public PLMUIButton {
 public:
  PLMVisualEffectButton(PLMRect frame, bool shadow);
  explicit PLMVisualEffectButton(bool shadow) : PLMVisualEffectButton(PLMRect{}, shadow) {}
  std::string className() const override { return "PLMVisualEffectButton"; }

  void showBackgroundShadow(bool show);
  void showBackgroundBorder(bool show);
  void updateVisualEffectStyle(int style);
  void setBackgroundEffectHidden(bool) {}
  const std::shared_ptr<PLMBarEffectView>& blurView() const { return blurView_; }
  bool customizedAnimationEnabled = true;
  double animationScaleAmount = 1.3;
  double animationScaleDuration;
  int blurEffectStyleForNormalState;
  int blurEffectStyleForHighlightedState = 8;

  void didAddSubview(PLMUIView* subview) override;
  void traitCollectionDidChange(const PLMUITraitCollection& previous) override;

 private:
  void animateToScale(double scale);
  void animateToIdentity();
  std::shared_ptr<PLMUIView> blurContainerView_;
  std::shared_ptr<PLMUIView> blurBackgroundView_;
  std::shared_ptr<PLMBarEffectView> blurView_;
};
