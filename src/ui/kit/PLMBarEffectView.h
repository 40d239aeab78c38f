#pragma once
// The translucent background of floating bars and buttons: a soft stretchable shadow
// behind a clipping container that holds a blur, and an optional hairline along the
// top (position 1) or bottom (2 and others) edge; position 0 has none showing. Layer
// settings made through layer() land on the clipping container, not the shadow.
#include <memory>
#include <string>

#include "ui/platform/PLMUIControls.h"

class PLMBarEffectView : public PLMUIView {
 public:
  PLMBarEffectView(PLMRect frame, int position, PLMUIVisualEffect effect);
  explicit PLMBarEffectView(PLMRect frame);
  PLMBarEffectView();
  explicit PLMBarEffectView(int position);
  PLMBarEffectView(int position, PLMUIVisualEffect effect);
  std::string className() const override { return "PLMBarEffectView"; }

  PLMUILayer& layer() override;
  void setSeparatorHidden(bool hidden);
  void setEffectCornerRadius(double radius);
  void setEffectCornerCurve(PLMUICornerCurve curve);
  void setEffectMasksToBounds(bool masks);
  void setEffectBorderWidth(double width);
  // The colour is resolved now; callers set it again when the appearance changes.
  void setEffectBorderColor(const PLMUIColorPtr& color);
  void setEffectShadowHidden(bool hidden);
  void updateVisualEffect(PLMUIVisualEffect effect);
  const std::shared_ptr<PLMUIView>& contentView() const { return backgroundEffectView_->contentView(); }

  const std::shared_ptr<PLMUIVisualEffectView>& backgroundEffectView() const { return backgroundEffectView_; }
  const std::shared_ptr<PLMUIView>& effectContainerView() const { return effectContainerView_; }
  const std::shared_ptr<PLMUIImageView>& effectShadowImageView() const { return effectShadowImageView_; }
  const std::shared_ptr<PLMUIView>& effectShadowImageContainerView() const { return effectShadowImageContainerView_; }
  const std::shared_ptr<PLMUIView>& separatorView() const { return separatorView_; }
  int position() const { return position_; }
  // The shadow image chosen for a corner radius.
  static const char* shadowImageNameForRadius(double radius);

 private:
  int position_;
  std::shared_ptr<PLMUIView> effectShadowImageContainerView_;
  std::shared_ptr<PLMUIImageView> effectShadowImageView_;
  std::shared_ptr<PLMUIView> effectContainerView_;
  std::shared_ptr<PLMUIVisualEffectView> backgroundEffectView_;
  std::shared_ptr<PLMUIView> separatorView_;
};
