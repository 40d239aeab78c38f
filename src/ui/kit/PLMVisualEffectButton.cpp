#include "ui/kit/PLMVisualEffectButton.h"

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"

PLMVisualEffectButton::PLMVisualEffectButton(PLMRect frame, bool shadow) : PLMUIButton(PLMUIButtonType::Custom) {
  setFrame(frame);
  animationScaleDuration = PLMTimingPanel::shortAnimationInterval();
  blurEffectStyleForNormalState = PLMColorPanel::toolBarBlurEffectStyle();
  blurContainerView_ = std::make_shared<PLMUIView>();
  blurContainerView_->setUserInteractionEnabled(false);
  blurContainerView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  insertSubviewAtIndex(blurContainerView_, 0);
  blurBackgroundView_ = std::make_shared<PLMUIView>();
  blurBackgroundView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  blurContainerView_->addSubview(blurBackgroundView_);
  blurView_ = std::make_shared<PLMBarEffectView>(0, PLMUIVisualEffect::blur(blurEffectStyleForNormalState));
  blurView_->setUserInteractionEnabled(false);
  blurView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  blurView_->setEffectCornerRadius(PLMWireframePanel::circleButtonContentWidth() / 2);
  blurView_->setEffectMasksToBounds(true);
  blurView_->setEffectBorderColor(PLMColorPanel::toolBarBorderColor());
  blurView_->setEffectBorderWidth(0.5);
  blurView_->setEffectShadowHidden(!shadow);
  blurContainerView_->addSubview(blurView_);
  double side = PLMWireframePanel::circleButtonContentWidth();
  PLMUILayoutConstraint::activate({
      blurContainerView_->widthAnchor().constraintEqualTo(widthAnchor()),
      blurContainerView_->heightAnchor().constraintEqualTo(heightAnchor()),
      blurContainerView_->centerXAnchor().constraintEqualTo(centerXAnchor()),
      blurContainerView_->centerYAnchor().constraintEqualTo(centerYAnchor()),
      blurBackgroundView_->widthAnchor().constraintEqualToConstant(side),
      blurBackgroundView_->heightAnchor().constraintEqualToConstant(side),
      blurBackgroundView_->centerXAnchor().constraintEqualTo(blurContainerView_->centerXAnchor()),
      blurBackgroundView_->centerYAnchor().constraintEqualTo(blurContainerView_->centerYAnchor()),
      blurView_->widthAnchor().constraintEqualToConstant(side),
      blurView_->heightAnchor().constraintEqualToConstant(side),
      blurView_->centerXAnchor().constraintEqualTo(blurContainerView_->centerXAnchor()),
      blurView_->centerYAnchor().constraintEqualTo(blurContainerView_->centerYAnchor()),
  });
  std::weak_ptr<void> token = lifetimeToken();
  addTarget(PLMUIControlEvent::TouchDown | PLMUIControlEvent::TouchDragEnter, [this, token](PLMUIControl&) {
    if (token.lock()) animateToScale(animationScaleAmount);
  });
  addTarget(PLMUIControlEvent::TouchUpInside | PLMUIControlEvent::TouchUpOutside | PLMUIControlEvent::TouchCancel |
                PLMUIControlEvent::TouchDragExit,
            [this, token](PLMUIControl&) {
              if (token.lock()) animateToIdentity();
            });
}

void PLMVisualEffectButton::showBackgroundShadow(bool show) {
  blurView_->setEffectShadowHidden(!show);
}

void PLMVisualEffectButton::showBackgroundBorder(bool show) {
  blurView_->setEffectBorderWidth(show ? 0.5 : 0);
}

void PLMVisualEffectButton::updateVisualEffectStyle(int style) {
  blurEffectStyleForNormalState = style;
  blurView_->updateVisualEffect(PLMUIVisualEffect::blur(style));
}

void PLMVisualEffectButton::animateToScale(double scale) {
  if (!customizedAnimationEnabled) return;
  PLMUIView::animate(animationScaleDuration, 0,
                     PLMUIViewAnimationOptions::BeginFromCurrentState | PLMUIViewAnimationOptions::CurveEaseOut, [&] {
                       setTransform(PLMAffineTransform::scale(scale, scale));
                       blurView_->updateVisualEffect(PLMUIVisualEffect::blur(blurEffectStyleForHighlightedState));
                     });
}

void PLMVisualEffectButton::animateToIdentity() {
  if (!customizedAnimationEnabled) return;
  PLMUIView::animate(animationScaleDuration, 0,
                     PLMUIViewAnimationOptions::BeginFromCurrentState | PLMUIViewAnimationOptions::CurveEaseOut, [&] {
                       setTransform(PLMAffineTransform::identity());
                       blurView_->updateVisualEffect(PLMUIVisualEffect::blur(blurEffectStyleForNormalState));
                     });
}

void PLMVisualEffectButton::didAddSubview(PLMUIView* subview) {
  if (blurContainerView_ && subview != blurContainerView_.get()) sendSubviewToBack(blurContainerView_.get());
}

void PLMVisualEffectButton::traitCollectionDidChange(const PLMUITraitCollection& previous) {
  if (previous.userInterfaceStyle != traitCollection().userInterfaceStyle)
    blurView_->setEffectBorderColor(PLMColorPanel::toolBarBorderColor());
}
