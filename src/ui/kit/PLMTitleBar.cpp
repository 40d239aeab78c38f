#include "ui/kit/PLMTitleBar.h"

#include <cmath>
#include <string_view>

#include "foundation/PLMLanguageManager.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"

namespace {
enum Slot { Title, Left, Right, RoundedRight, Extra, Alternate, Optional, Far };

std::shared_ptr<PLMBarEffectView> makePill(bool legacy) {
  if (legacy) {
    auto pill = std::make_shared<PLMBarEffectView>(0, PLMUIVisualEffect{});
    pill->setHidden(true);
    return pill;
  }
  auto pill =
      std::make_shared<PLMBarEffectView>(0, PLMUIVisualEffect::blur(PLMColorPanel::navigationBarBlurEffectStyle()));
  pill->setEffectCornerRadius(PLMTitleBar::kRoundedBlurViewHeight / 2);
  pill->setEffectMasksToBounds(true);
  pill->setEffectBorderWidth(0.5);
  pill->setEffectBorderColor(PLMColorPanel::toolBarBorderColor());
  pill->setEffectShadowHidden(false);
  return pill;
}
}  // namespace

std::shared_ptr<PLMUIButton> PLMTitleBar::imageButton(const char* name) {
  auto b = PLMUIButton::buttonWithType(PLMUIButtonType::Custom);
  auto image = PLMUIImage::named(name);
  b->setImage(image, PLMUIControlState::Normal);
  b->setImage(image, PLMUIControlState::Highlighted);
  // The title bars' common buttons are named by what they do, not by their pictures.
  static constexpr std::pair<std::string_view, const char*> kNames[] = {{"close-button", "ACCESSIBILITY_CLOSE"},
                                                                        {"save-button", "ACCESSIBILITY_SAVE"}};
  for (const auto& [picture, key] : kNames)
    if (picture == name) b->setAccessibilityLabel(PLMLanguageManager::text(key));
  return b;
}

double PLMTitleBar::buttonPaddingRight() {
  return PLMWireframePanel::marginRight() + 0.5 * kRoundedBlurViewHeight;
}

double PLMTitleBar::topEdgeEffectBlurEffectViewBottemExtendHeight() {
  return 20 - 0.5 * (PLMWireframePanel::titleBarHeight() - 44);
}

PLMTitleBar::PLMTitleBar() : PLMTitleBar(PLMRect{{0, 0}, PLMUIApplication::shared().screenSize()}, false) {}
PLMTitleBar::PLMTitleBar(bool legacyStyle)
    : PLMTitleBar(PLMRect{{0, 0}, PLMUIApplication::shared().screenSize()}, legacyStyle) {}

PLMTitleBar::PLMTitleBar(PLMRect frame, bool legacyStyle) : PLMUIView(frame), legacy_(legacyStyle) {
  setBackgroundColor(PLMUIColor::clearColor());
  barTintColor_ = PLMColorPanel::decorationColor();
  // The top-edge blur holds a light material part of the way (the platform's paused
  // animator at its fraction).
  blurView_ =
      std::make_shared<PLMUIVisualEffectView>(PLMUIVisualEffect::blur(PLMColorPanel::dimBackgroundBlurEffectStyle()));
  blurView_->setEffectFraction(PLMColorPanel::topEdgeVisualEffectBlurFraction());
  blurView_->setUserInteractionEnabled(false);
  blurView_->setHidden(legacyStyle);
  blurView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(blurView_);
  gradientView_ = std::make_shared<PLMUIView>();
  gradientView_->setUserInteractionEnabled(false);
  gradientView_->setHidden(legacyStyle);
  gradientView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(gradientView_);
  separatorView_ = std::make_shared<PLMUIView>();
  separatorView_->setBackgroundColor(PLMColorPanel::separatorColor());
  separatorView_->setHidden(true);
  separatorView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(separatorView_);
  leftPill_ = makePill(legacyStyle);
  rightPill_ = makePill(legacyStyle);
  rightPill_->setHidden(true);
  for (auto& p : {leftPill_, rightPill_}) {
    p->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(p);
  }
  double extend = topEdgeEffectBlurEffectViewBottemExtendHeight();
  std::vector<PLMUILayoutConstraintPtr> c;
  for (PLMUIView* v : {static_cast<PLMUIView*>(blurView_.get()), gradientView_.get()}) {
    c.push_back(v->topAnchor().constraintEqualTo(topAnchor(), -PLMWireframePanel::safeAreaInsetTop()));
    c.push_back(v->centerXAnchor().constraintEqualTo(centerXAnchor()));
    c.push_back(v->widthAnchor().constraintEqualTo(widthAnchor()));
    c.push_back(v->bottomAnchor().constraintEqualTo(bottomAnchor(), extend));
  }
  c.push_back(separatorView_->leftAnchor().constraintEqualTo(leftAnchor()));
  c.push_back(separatorView_->rightAnchor().constraintEqualTo(rightAnchor()));
  c.push_back(separatorView_->bottomAnchor().constraintEqualTo(bottomAnchor()));
  c.push_back(separatorView_->heightAnchor().constraintEqualToConstant(PLMWireframePanel::sectionSeparatorHeight()));
  if (legacyStyle) {
    c.push_back(leftPill_->leftAnchor().constraintEqualTo(leftAnchor()));
    c.push_back(rightPill_->rightAnchor().constraintEqualTo(rightAnchor()));
    for (auto& p : {leftPill_, rightPill_}) {
      c.push_back(p->widthAnchor().constraintEqualTo(widthAnchor(), 0.5, 0));
      c.push_back(p->bottomAnchor().constraintEqualTo(bottomAnchor()));
      c.push_back(p->topAnchor().constraintEqualTo(topAnchor(), -300));
    }
  } else {
    c.push_back(leftPill_->leftAnchor().constraintEqualTo(leftAnchor(), PLMWireframePanel::marginLeft()));
    c.push_back(rightPill_->rightAnchor().constraintEqualTo(rightAnchor(), -PLMWireframePanel::marginRight()));
    for (auto& p : {leftPill_, rightPill_}) {
      c.push_back(p->centerYAnchor().constraintEqualTo(centerYAnchor()));
      c.push_back(p->heightAnchor().constraintEqualToConstant(kRoundedBlurViewHeight));
    }
    c.push_back(leftPill_->widthAnchor().constraintEqualToConstant(kRoundedBlurViewHeight));
    rightWidth_ = rightPill_->widthAnchor().constraintEqualToConstant(kRoundedBlurViewHeight);
    c.push_back(rightWidth_);
  }
  PLMUILayoutConstraint::activate(c);
}

void PLMTitleBar::place(const std::shared_ptr<PLMUIButton>& button, std::weak_ptr<PLMUIButton>& slot, int kind) {
  if (!button) return;
  if (auto old = slot.lock()) old->removeFromSuperview();
  slot = button;
  button->setTranslatesAutoresizingMaskIntoConstraints(false);
  std::vector<PLMUILayoutConstraintPtr> c;
  double side = PLMWireframePanel::titleBarButtonWidth();
  auto center = [&](double fromRight) {
    c.push_back(button->centerXAnchor().constraintEqualTo(rightAnchor(), -fromRight));
  };
  if (kind == Title) {
    insertSubviewBelow(button, leftPill_.get());
    button->titleLabel()->setFont(PLMFontPanel::largeTitleBarTitleFont());
    button->titleLabel()->setLineBreakMode(PLMUILineBreakMode::TruncateTail);
    button->setTitleColor(PLMColorPanel::textColor(), PLMUIControlState::Normal);
    button->setTitleColor(PLMColorPanel::textColor(), PLMUIControlState::Highlighted);
    if (legacy_) {
      c.push_back(button->centerXAnchor().constraintEqualTo(centerXAnchor()));
    } else {
      // Centred while the pills leave room; a wide right pill on a phone pushes the
      // title left rather than over its buttons.
      c.push_back(
          button->centerXAnchor().constraintEqualTo(centerXAnchor())->withPriority(PLMUILayoutPriority::DefaultLow));
      c.push_back(button->leftAnchor().constraintGreaterThanOrEqualTo(leftPill_->rightAnchor(),
                                                                      PLMWireframePanel::safeDistanceXMini()));
      c.push_back(button->rightAnchor().constraintLessThanOrEqualTo(rightPill_->leftAnchor(),
                                                                    -PLMWireframePanel::safeDistanceXMini()));
    }
    c.push_back(button->centerYAnchor().constraintEqualTo(centerYAnchor()));
    bool imageOnly = button->imageForState(PLMUIControlState::Normal) && button->currentTitle().empty();
    if (imageOnly) {
      c.push_back(button->widthAnchor().constraintEqualToConstant(38));
      c.push_back(button->heightAnchor().constraintEqualToConstant(38));
    } else {
      c.push_back(
          button->widthAnchor().constraintLessThanOrEqualToConstant(PLMWireframePanel::maxTitleBarTitleLength()));
    }
    PLMUILayoutConstraint::activate(c);
    setNeedsLayout();
    return;
  }
  button->setTintColor(PLMColorPanel::textColor());
  button->titleLabel()->setFont(PLMFontPanel::titleBarButtonFont());
  button->setTitleColor(barTintColor_, PLMUIControlState::Normal);
  button->setTitleColor(barTintColor_, PLMUIControlState::Highlighted);
  if (legacy_ && (kind == Left || kind == Right)) {
    addSubview(button);
    if (kind == Left)
      c.push_back(button->leftAnchor().constraintEqualTo(leftAnchor(), PLMWireframePanel::marginLeft()));
    else
      c.push_back(button->rightAnchor().constraintEqualTo(rightAnchor(), -PLMWireframePanel::marginRight()));
    c.push_back(button->heightAnchor().constraintEqualToConstant(44));
  } else {
    (kind == Left ? leftPill_ : rightPill_)->contentView()->addSubview(button);
    double step = PLMWireframePanel::titleBarButtonWidth() + PLMWireframePanel::safeDistanceXMini();
    switch (kind) {
      case Left:
        c.push_back(button->centerXAnchor().constraintEqualTo(leftAnchor(), buttonPaddingRight()));
        break;
      case Right:
      case RoundedRight:
        center(buttonPaddingRight());
        break;
      case Extra:
        center(buttonPaddingRight() + step);
        break;
      case Alternate:
        center(buttonPaddingRight() + 2 * step);
        break;
      case Optional:
        center(buttonPaddingRight() + 3 * step);
        break;
      case Far:
        center(buttonPaddingRight() + 4 * step);
        break;
      default:
        break;
    }
    if (kind == RoundedRight) side = PLMWireframePanel::titleBarRoundedButtonWidth();
    c.push_back(button->widthAnchor().constraintEqualToConstant(side));
    c.push_back(button->heightAnchor().constraintEqualToConstant(side));
    if (kind == RoundedRight) {
      button->layer().setCornerRadius(side / 2);
      button->setClipsToBounds(true);
    }
  }
  c.push_back(button->centerYAnchor().constraintEqualTo(centerYAnchor()));
  PLMUILayoutConstraint::activate(c);
  setNeedsLayout();
}

void PLMTitleBar::setTitleButton(const std::shared_ptr<PLMUIButton>& b) {
  place(b, titleButton_, Title);
}
void PLMTitleBar::setLeftButton(const std::shared_ptr<PLMUIButton>& b) {
  place(b, leftButton_, Left);
}
void PLMTitleBar::setRightButton(const std::shared_ptr<PLMUIButton>& b) {
  place(b, rightButton_, Right);
}
void PLMTitleBar::setRoundedRightButton(const std::shared_ptr<PLMUIButton>& b) {
  place(b, rightButton_, RoundedRight);
}
void PLMTitleBar::setExtraButton(const std::shared_ptr<PLMUIButton>& b) {
  place(b, extraButton_, Extra);
}
void PLMTitleBar::setAlternateButton(const std::shared_ptr<PLMUIButton>& b) {
  place(b, alternateButton_, Alternate);
}
void PLMTitleBar::setOptionalButton(const std::shared_ptr<PLMUIButton>& b) {
  place(b, optionalButton_, Optional);
}
void PLMTitleBar::setFarButton(const std::shared_ptr<PLMUIButton>& b) {
  place(b, farButton_, Far);
}

void PLMTitleBar::setButtonDefault(PLMUIButton& button) {
  button.titleLabel()->setFont(PLMFontPanel::titleBarDefaultButtonFont());
}

void PLMTitleBar::setSeparatorHidden(bool hidden) {
  separatorView_->setHidden(hidden);
}
void PLMTitleBar::setBlurEffectHidden(bool hidden) {
  blurView_->setHidden(hidden);
}
void PLMTitleBar::setGradientEffectHidden(bool hidden) {
  gradientView_->setHidden(hidden);
}

void PLMTitleBar::setBackgroundBlurFactor(double factor) {
  factor = std::clamp(factor, 0.0, 1.0);
  blurView_->setAlpha(factor);
  gradientView_->setAlpha(factor);
}

void PLMTitleBar::setBarTintColor(PLMUIColorPtr color) {
  if (!color) return;
  barTintColor_ = std::move(color);
  for (auto& weak : {titleButton_, rightButton_, leftButton_})
    if (auto b = weak.lock()) b->setTitleColor(barTintColor_, PLMUIControlState::Normal);
}

void PLMTitleBar::setCustomizedBackgroundColor(PLMUIColorPtr color) {
  customizedBackgroundColor_ = std::move(color);
}

PLMUIColorPtr PLMTitleBar::effectColor() const {
  return customizedBackgroundColor_ ? customizedBackgroundColor_ : PLMColorPanel::primaryBackgroundColor();
}

void PLMTitleBar::updateGradientLayers(bool recolour) {
  PLMUITraitScope scope(traitCollection());
  PLMRGBA c = effectColor()->cgColor();
  std::vector<double> locations;
  for (int i = 0; i <= 10; i++) locations.push_back(i / 10.0);
  auto stops = [&](auto alphaOf) {
    std::vector<PLMRGBA> colors;
    for (double t : locations) colors.push_back({c.r, c.g, c.b, alphaOf(t)});
    return colors;
  };
  if (!gradientView_->isHidden()) {
    if (!gradientLayer_) {
      gradientLayer_ = std::make_shared<PLMUIGradientLayer>();
      gradientLayer_->setStartPoint({0.5, 0});
      gradientLayer_->setEndPoint({0.5, 1});
      gradientView_->ownLayer().insertSublayer(gradientLayer_, 0);
      recolour = true;
    }
    if (recolour) {
      double a = PLMColorPanel::topEdgeGradientEffectAlpha();
      gradientLayer_->setColors(stops([&](double t) { return a * (1 - std::sin(t * M_PI / 2)); }));
      gradientLayer_->setLocations(locations);
    }
    PLMRect f{0, 0, gradientView_->bounds().width(), gradientView_->bounds().height()};
    if (!(gradientLayer_->frame() == f)) gradientLayer_->setFrame(f);
  }
  if (!blurView_->isHidden()) {
    if (!blurMask_) {
      blurMask_ = std::make_shared<PLMUIGradientLayer>();
      double h = blurView_->bounds().height();
      auto title = titleButton_.lock();
      bool showsTitle = title && !title->isHidden() && (!title->currentTitle().empty() || title->currentImage());
      blurMask_->setStartPoint({0.5, showsTitle && h > 0 ? (h - 44) / h : 0});
      blurMask_->setEndPoint({0.5, 1});
      blurView_->ownLayer().setMask(blurMask_);
      recolour = true;
    }
    if (recolour) {
      blurMask_->setColors(stops([](double t) { return std::cos(t * M_PI / 2); }));
      blurMask_->setLocations(locations);
    }
    PLMRect f{0, 0, blurView_->bounds().width(), blurView_->bounds().height()};
    if (!(blurMask_->frame() == f)) blurMask_->setFrame(f);
  }
}

void PLMTitleBar::layoutSubviews() {
  updateGradientLayers(false);
  if (legacy_) return;
  int n = 0;
  for (auto& weak : {rightButton_, extraButton_, alternateButton_, optionalButton_, farButton_}) {
    auto b = weak.lock();
    if (b && !b->isHidden()) n++;
  }
  double w = n <= 1
                 ? kRoundedBlurViewHeight
                 : (buttonPaddingRight() - 2 * PLMWireframePanel::marginLeft()) +
                       n * PLMWireframePanel::titleBarButtonWidth() + (n - 1) * PLMWireframePanel::safeDistanceXMini();
  bool hide = n == 0;
  if (w == rightWidth_->constant() && rightPill_->isHidden() == hide) return;
  rightPill_->setHidden(hide);
  rightWidth_->setConstant(w);
}

void PLMTitleBar::traitCollectionDidChange(const PLMUITraitCollection& previous) {
  if (previous.userInterfaceStyle == traitCollection().userInterfaceStyle) return;
  if (!legacy_) {
    leftPill_->setEffectBorderColor(PLMColorPanel::toolBarBorderColor());
    rightPill_->setEffectBorderColor(PLMColorPanel::toolBarBorderColor());
  }
  updateGradientLayers(true);
}
