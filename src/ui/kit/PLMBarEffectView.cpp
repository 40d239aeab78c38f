#include "ui/kit/PLMBarEffectView.h"

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMImage.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"

namespace {
PLMRect screenBounds() {
  return {{0, 0}, PLMUIApplication::shared().screenSize()};
}
}  // namespace

PLMBarEffectView::PLMBarEffectView(PLMRect frame, int position, PLMUIVisualEffect effect)
    : PLMUIView(frame), position_(position) {
  setBackgroundColor(PLMUIColor::clearColor());
  effectShadowImageContainerView_ = std::make_shared<PLMUIView>();
  effectShadowImageContainerView_->setAlpha(0);
  effectShadowImageContainerView_->setUserInteractionEnabled(false);
  effectShadowImageContainerView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(effectShadowImageContainerView_);
  effectShadowImageView_ = std::make_shared<PLMUIImageView>(
      PLMImage::resizableImageWithCenterPixelStretch(PLMUIImage::named("rounded-bar-shadow")));
  effectShadowImageView_->setContentMode(PLMUIViewContentMode::ScaleToFill);
  effectShadowImageView_->setAlpha(PLMColorPanel::additionalShadowImageOpacity());
  effectShadowImageView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  effectShadowImageContainerView_->addSubview(effectShadowImageView_);
  effectContainerView_ = std::make_shared<PLMUIView>();
  effectContainerView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(effectContainerView_);
  backgroundEffectView_ = std::make_shared<PLMUIVisualEffectView>(effect);
  backgroundEffectView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  effectContainerView_->addSubview(backgroundEffectView_);
  separatorView_ = std::make_shared<PLMUIView>();
  separatorView_->setBackgroundColor(PLMColorPanel::separatorColor());
  separatorView_->setHidden(position == 0);
  separatorView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  contentView()->addSubview(separatorView_);

  auto& shadow = *effectShadowImageContainerView_;
  auto& container = *effectContainerView_;
  auto& blur = *backgroundEffectView_;
  auto& content = *contentView();
  std::vector<PLMUILayoutConstraintPtr> c = {
      shadow.centerXAnchor().constraintEqualTo(container.centerXAnchor()),
      shadow.centerYAnchor().constraintEqualTo(container.centerYAnchor()),
      shadow.widthAnchor().constraintEqualTo(container.widthAnchor(), 1,
                                             PLMWireframePanel::toolBarShadowImageExtendedWidth()),
      shadow.heightAnchor().constraintEqualTo(container.heightAnchor(), 1,
                                              PLMWireframePanel::toolBarShadowImageExtendedHeight()),
      effectShadowImageView_->centerXAnchor().constraintEqualTo(shadow.centerXAnchor()),
      effectShadowImageView_->centerYAnchor().constraintEqualTo(shadow.centerYAnchor()),
      effectShadowImageView_->widthAnchor().constraintEqualTo(shadow.widthAnchor()),
      effectShadowImageView_->heightAnchor().constraintEqualTo(shadow.heightAnchor()),
      container.leftAnchor().constraintEqualTo(leftAnchor()),
      container.rightAnchor().constraintEqualTo(rightAnchor()),
      container.topAnchor().constraintEqualTo(topAnchor()),
      container.bottomAnchor().constraintEqualTo(bottomAnchor()),
      blur.leftAnchor().constraintEqualTo(container.leftAnchor()),
      blur.rightAnchor().constraintEqualTo(container.rightAnchor()),
      blur.topAnchor().constraintEqualTo(container.topAnchor()),
      blur.bottomAnchor().constraintEqualTo(container.bottomAnchor()),
      separatorView_->leftAnchor().constraintEqualTo(content.leftAnchor()),
      separatorView_->rightAnchor().constraintEqualTo(content.rightAnchor()),
      separatorView_->heightAnchor().constraintEqualToConstant(0.5),
      position == 1 ? separatorView_->topAnchor().constraintEqualTo(content.topAnchor())
                    : separatorView_->bottomAnchor().constraintEqualTo(content.bottomAnchor()),
  };
  PLMUILayoutConstraint::activate(c);
}

PLMBarEffectView::PLMBarEffectView(PLMRect frame)
    : PLMBarEffectView(frame, 2, PLMUIVisualEffect::blur(PLMColorPanel::toolBarBlurEffectStyle())) {}
PLMBarEffectView::PLMBarEffectView() : PLMBarEffectView(screenBounds()) {}
PLMBarEffectView::PLMBarEffectView(int position)
    : PLMBarEffectView(screenBounds(), position, PLMUIVisualEffect::blur(PLMColorPanel::toolBarBlurEffectStyle())) {}
PLMBarEffectView::PLMBarEffectView(int position, PLMUIVisualEffect effect)
    : PLMBarEffectView(screenBounds(), position, effect) {}

PLMUILayer& PLMBarEffectView::layer() {
  return effectContainerView_ ? effectContainerView_->ownLayer() : ownLayer();
}

void PLMBarEffectView::setSeparatorHidden(bool hidden) {
  separatorView_->setHidden(hidden);
}

const char* PLMBarEffectView::shadowImageNameForRadius(double r) {
  if (r >= 36) return "rounded-bar-shadow-large";
  if (r >= 28) return "rounded-bar-shadow";
  if (r >= 26) return "rounded-bar-shadow-small";
  if (r >= 24) return "rounded-bar-shadow-tiny";
  return "rounded-bar-shadow-tiny2";
}

void PLMBarEffectView::setEffectCornerRadius(double radius) {
  PLMUILayer& l = effectContainerView_->ownLayer();
  l.setCornerRadius(radius);
  l.setMasksToBounds(true);
  effectShadowImageView_->setImage(
      PLMImage::resizableImageWithCenterPixelStretch(PLMUIImage::named(shadowImageNameForRadius(radius))));
}

void PLMBarEffectView::setEffectCornerCurve(PLMUICornerCurve curve) {
  effectContainerView_->ownLayer().setCornerCurve(curve);
}

void PLMBarEffectView::setEffectMasksToBounds(bool masks) {
  effectContainerView_->ownLayer().setMasksToBounds(masks);
}

void PLMBarEffectView::setEffectBorderWidth(double width) {
  effectContainerView_->ownLayer().setBorderWidth(width);
}

void PLMBarEffectView::setEffectBorderColor(const PLMUIColorPtr& color) {
  PLMUITraitScope scope(traitCollection());
  effectContainerView_->ownLayer().setBorderColor(color ? std::optional(color->cgColor()) : std::nullopt);
}

void PLMBarEffectView::setEffectShadowHidden(bool hidden) {
  effectShadowImageContainerView_->setAlpha(hidden ? 0 : 1);
}

void PLMBarEffectView::updateVisualEffect(PLMUIVisualEffect effect) {
  backgroundEffectView_->setEffect(effect);
}
