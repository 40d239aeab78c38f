#pragma once
// The bar at the top of every screen and sheet: a centred title button, a left button
// on a rounded blur pill, up to four right-hand buttons on another pill that grows
// with them, and a top-edge blur and colour gradient that fade content scrolling
// underneath (their strength is the blur factor). The legacy style puts the left and
// right buttons straight on the bar, with no pills and no top-edge effects.
#include <memory>
#include <string>

#include "ui/kit/PLMBarEffectView.h"

class PLMTitleBar : public PLMUIView {
 public:
  PLMTitleBar(PLMRect frame, bool legacyStyle);
  PLMTitleBar();
  explicit PLMTitleBar(bool legacyStyle);
  std::string className() const override { return "PLMTitleBar"; }

  static constexpr double kRoundedBlurViewHeight = 44;
  static double buttonPaddingRight();
  // A bar button showing a bundle image in its normal and highlighted states.
  static std::shared_ptr<PLMUIButton> imageButton(const char* name);
  static double topEdgeEffectBlurEffectViewBottemExtendHeight();

  void setTitleButton(const std::shared_ptr<PLMUIButton>& button);
  void setLeftButton(const std::shared_ptr<PLMUIButton>& button);
  void setRightButton(const std::shared_ptr<PLMUIButton>& button);
  void setRoundedRightButton(const std::shared_ptr<PLMUIButton>& button);
  void setExtraButton(const std::shared_ptr<PLMUIButton>& button);
  void setAlternateButton(const std::shared_ptr<PLMUIButton>& button);
  void setOptionalButton(const std::shared_ptr<PLMUIButton>& button);
  // The place left of the optional button, the farthest from the right edge.
  void setFarButton(const std::shared_ptr<PLMUIButton>& button);
  std::shared_ptr<PLMUIButton> titleButton() const { return titleButton_.lock(); }
  std::shared_ptr<PLMUIButton> leftButton() const { return leftButton_.lock(); }
  std::shared_ptr<PLMUIButton> rightButton() const { return rightButton_.lock(); }
  std::shared_ptr<PLMUIButton> extraButton() const { return extraButton_.lock(); }
  std::shared_ptr<PLMUIButton> alternateButton() const { return alternateButton_.lock(); }
  std::shared_ptr<PLMUIButton> optionalButton() const { return optionalButton_.lock(); }
  std::shared_ptr<PLMUIButton> farButton() const { return farButton_.lock(); }
  const std::shared_ptr<PLMUIView>& separatorView() const { return separatorView_; }
  const std::shared_ptr<PLMBarEffectView>& leftBackgroundEffectView() const { return leftPill_; }
  const std::shared_ptr<PLMBarEffectView>& rightBackgroundEffectView() const { return rightPill_; }
  const std::shared_ptr<PLMUIVisualEffectView>& topEdgeEffectBlurEffectView() const { return blurView_; }
  const std::shared_ptr<PLMUIView>& topEdgeEffectGradientEffectView() const { return gradientView_; }

  void setButtonDefault(PLMUIButton& button);
  void setSeparatorHidden(bool hidden);
  void setBlurEffectHidden(bool hidden);
  void setGradientEffectHidden(bool hidden);
  bool isBlurEffectHidden() const { return blurView_->isHidden(); }
  bool isGradientEffectHidden() const { return gradientView_->isHidden(); }
  // Clamped to 0...1; the alpha of the top-edge blur and gradient.
  void setBackgroundBlurFactor(double factor);
  void setBarTintColor(PLMUIColorPtr color);
  const PLMUIColorPtr& customizedBackgroundColor() const { return customizedBackgroundColor_; }
  void setCustomizedBackgroundColor(PLMUIColorPtr color);
  bool isLegacyStyle() const { return legacy_; }

  void layoutSubviews() override;
  void traitCollectionDidChange(const PLMUITraitCollection& previous) override;

 private:
  void place(const std::shared_ptr<PLMUIButton>& button, std::weak_ptr<PLMUIButton>& slot, int kind);
  void updateGradientLayers(bool recolour);
  PLMUIColorPtr effectColor() const;

  bool legacy_;
  PLMUIColorPtr barTintColor_;
  PLMUIColorPtr customizedBackgroundColor_;
  std::shared_ptr<PLMBarEffectView> leftPill_, rightPill_;
  std::weak_ptr<PLMUIButton> titleButton_, leftButton_, rightButton_, extraButton_, alternateButton_, optionalButton_,
      farButton_;
  std::shared_ptr<PLMUIView> separatorView_;
  std::shared_ptr<PLMUIVisualEffectView> blurView_;
  std::shared_ptr<PLMUIView> gradientView_;
  std::shared_ptr<PLMUIGradientLayer> gradientLayer_, blurMask_;
  PLMUILayoutConstraintPtr rightWidth_;
};
