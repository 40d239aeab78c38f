#include "ui/shell/PLMCircleMenuSheet.h"

#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMSystemInfo.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/shell/PLMCircleRotation.h"
#include "ui/shell/PLMMainView.h"
#include "ui/shell/PLMOutboundModeRows.h"

namespace {
using W = PLMWireframePanel;
using T = PLMTimingPanel;
using Constraints = std::vector<PLMUILayoutConstraintPtr>;

constexpr const char* kDescriptionTurnKey = "kPLMMainViewControllerCircleButtonRotateAnimationKey";
constexpr double kMenuSheetHeight = 288;
// The description's bottom above the sheet's bottom, and how much narrower than two
// circle buttons and two wide distances it is.
constexpr double kDescriptionAboveSheetBottom = 18;
constexpr double kDescriptionNarrowing = 24;
// The sheet grows from this scale as it drops in, and its image shrinks to half, this
// far below the sheet's centre, as it leaves.
constexpr double kDropInScaleX = 0.2, kDropInScaleY = 0.1;
constexpr double kLeaveScale = 0.5, kLeaveDrop = 50;
constexpr double kSheetDamping = 0.8, kSheetSpringVelocity = 0.6;
// The screen behind the open menu keeps this fraction of the full blur.
constexpr double kBehindBlurFraction = 0.18;
// The sheet's shadow.
constexpr PLMSize kSheetShadowOffset{0, 8};
constexpr double kSheetShadowOpacity = 0.12, kSheetShadowRadius = 18;

PLMUIColorPtr sheetWhite(double alpha) {
  return PLMUIColor::whiteColor()->withAlphaComponent(alpha);
}
}  // namespace

PLMCircleMenuSheet::PLMCircleMenuSheet(std::shared_ptr<PLMMainView> view, Hooks hooks)
    : view_(std::move(view)), hooks_(std::move(hooks)) {}

PLMUIAttributedString PLMCircleMenuSheet::caption(const std::string& first, const std::string& second) {
  PLMUIAttributedString s;
  s.append(first + "\n", {.font = PLMFontPanel::mediumMarkFont(), .foregroundColor = sheetWhite(0.8)});
  s.append(second, {.font = PLMFontPanel::markFont(), .foregroundColor = sheetWhite(0.9)});
  return s;
}

std::shared_ptr<PLMUILabel> PLMCircleMenuSheet::captionLabel() {
  auto label = std::make_shared<PLMUILabel>();
  label->setNumberOfLines(2);
  label->setTextAlignment(PLMUITextAlignment::Center);
  label->setFont(PLMFontPanel::mediumMarkFont());
  label->setTextColor(sheetWhite(0.8));
  label->setUserInteractionEnabled(false);
  label->setTranslatesAutoresizingMaskIntoConstraints(false);
  return label;
}

void PLMCircleMenuSheet::build(Constraints& k, std::optional<PLMOutboundMode> mode, bool turning) {
  buildBackdrop(k);
  buildDescription(k, mode, turning);
}

// The dimmed screen, the sheet's blur and shadow, and the panel the sheet's controls sit on.
void PLMCircleMenuSheet::buildBackdrop(Constraints& k) {
  PLMUIView& root = *view_;
  auto& m = views_;
  m.blurView = std::make_shared<PLMUIVisualEffectView>();
  m.blurView->layer().setCornerRadius(W::blurCornerRadius());
  m.blurView->layer().setMasksToBounds(true);
  m.blurView->layer().setMaskedCorners(PLMUIBezierPath::BottomLeft | PLMUIBezierPath::BottomRight);
  m.blurView->layer().setCornerCurve(PLMUICornerCurve::Continuous);
  m.blurView->setTranslatesAutoresizingMaskIntoConstraints(false);

  m.dimBackgroundView = std::make_shared<PLMUIView>();
  m.dimBackgroundView->setTranslatesAutoresizingMaskIntoConstraints(false);
  root.insertSubviewBelow(m.dimBackgroundView, view_->groupVisualEffectView().get());
  auto effect = std::make_shared<PLMUIVisualEffectView>();
  effect->setTranslatesAutoresizingMaskIntoConstraints(false);
  m.dimBackgroundView->addSubview(effect);
  m.dimBackgroundEffectView = effect;

  m.blurShadowView = std::make_shared<PLMUIView>();
  m.blurShadowView->setTranslatesAutoresizingMaskIntoConstraints(false);
  setWidth(root.bounds().width());
  m.dimBackgroundView->addSubview(m.blurShadowView);
  m.dimBackgroundView->addSubview(m.blurView);

  m.settingSwitchPanel = std::make_shared<PLMUIView>();
  m.settingSwitchPanel->setTranslatesAutoresizingMaskIntoConstraints(false);
  root.insertSubviewAbove(m.settingSwitchPanel, m.dimBackgroundView.get());
  m.settingSwitchPanel->setTransform(PLMAffineTransform::scale(kDropInScaleX, kDropInScaleY));
  m.settingSwitchPanel->setAlpha(0);

  auto pinAll = [&](PLMUIView& a, PLMUIView& b) {
    k.insert(k.end(),
             {a.topAnchor().constraintEqualTo(b.topAnchor()), a.bottomAnchor().constraintEqualTo(b.bottomAnchor()),
              a.leftAnchor().constraintEqualTo(b.leftAnchor()), a.rightAnchor().constraintEqualTo(b.rightAnchor())});
  };
  auto pinTop = [&](PLMUIView& a) {
    k.insert(k.end(),
             {a.topAnchor().constraintEqualTo(root.topAnchor()), a.leftAnchor().constraintEqualTo(root.leftAnchor()),
              a.rightAnchor().constraintEqualTo(root.rightAnchor()),
              a.heightAnchor().constraintEqualToConstant(kMenuSheetHeight)});
  };
  pinAll(*m.dimBackgroundView, root);
  pinAll(*effect, *m.dimBackgroundView);
  pinTop(*m.blurShadowView);
  pinTop(*m.blurView);
  pinTop(*m.settingSwitchPanel);

  std::weak_ptr<PLMCircleMenuSheet> weak = shared_from_this();
  m.dimTapGestureRecognizer = std::make_shared<PLMUITapGestureRecognizer>([weak](PLMUIGestureRecognizer& tap) {
    if (auto s = weak.lock()) s->dimTapped(tap);
  });
  m.dimBackgroundView->addGestureRecognizer(m.dimTapGestureRecognizer);
  // Escape closes the menu as a tap on the dimmed screen does, once it has opened.
  m.dimBackgroundView->setAccessibilityEscapeHandler([weak] {
    auto s = weak.lock();
    if (!s || !s->views_.dimTapGestureRecognizer || !s->views_.dimTapGestureRecognizer->isEnabled()) return false;
    s->hooks_.dismiss();
    return true;
  });
}

// The current mode: its image on the description button, its name beside it.
void PLMCircleMenuSheet::buildDescription(Constraints& k, std::optional<PLMOutboundMode> mode, bool turning) {
  auto& m = views_;
  PLMUIView& sheet = *m.settingSwitchPanel;
  const double content = W::circleButtonContentWidth();
  m.blurViewDescriptionButton = PLMUIButton::buttonWithType(PLMUIButtonType::Custom);
  auto& d = *m.blurViewDescriptionButton;
  d.setTranslatesAutoresizingMaskIntoConstraints(false);
  d.setContentHorizontalAlignment(PLMUIControlContentHorizontalAlignment::Left);
  d.imageView()->setContentMode(PLMUIViewContentMode::Center);
  d.titleLabel()->setNumberOfLines(2);
  d.titleLabel()->setFont(PLMFontPanel::mediumMarkFont());
  d.titleLabel()->setTextAlignment(PLMUITextAlignment::Center);
  for (unsigned state : {PLMUIControlState::Normal, PLMUIControlState::Highlighted})
    d.setImage(PLMOutboundModeRow::imageOf(mode), state);
  d.setClipsToBounds(true);
  d.layer().setCornerRadius(content / 2);
  d.layer().setCornerCurve(PLMUICornerCurve::Continuous);
  d.setBackgroundImage(PLMUIImage::named("blur-button-bk"), PLMUIControlState::Normal);
  d.setBackgroundImage(PLMUIImage::named("blur-button-bk-highlighted"), PLMUIControlState::Highlighted);
  if (turning) d.imageView()->layer().addAnimation(PLMCircleRotation::restingTurn(), kDescriptionTurnKey);
  std::weak_ptr<PLMCircleMenuSheet> weak = shared_from_this();
  d.addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
    if (auto s = weak.lock()) s->hooks_.descriptionTapped();
  });
  sheet.addSubview(m.blurViewDescriptionButton);
  m.descriptionLabel = captionLabel();
  m.descriptionLabel->setAttributedText(caption(PLMLanguageManager::text("PELLUMO_0036"),
                                                PLMLanguageManager::text(PLMOutboundModeRow::of(mode).nameKey)));
  sheet.addSubview(m.descriptionLabel);
  const double width = 2 * W::circleButtonWidth() + 2 * W::wideDistance() - kDescriptionNarrowing;
  k.insert(k.end(), {
                        d.widthAnchor().constraintEqualToConstant(width),
                        d.heightAnchor().constraintEqualToConstant(content),
                        d.centerXAnchor().constraintEqualTo(sheet.centerXAnchor()),
                        d.bottomAnchor().constraintEqualTo(sheet.bottomAnchor(), -kDescriptionAboveSheetBottom),
                        m.descriptionLabel->centerXAnchor().constraintEqualTo(d.centerXAnchor()),
                        m.descriptionLabel->centerYAnchor().constraintEqualTo(d.centerYAnchor()),
                    });
}

void PLMCircleMenuSheet::dropIn() {
  views_.blurView->setTransform(PLMAffineTransform::translation(0, -kMenuSheetHeight));
  views_.blurShadowView->setHidden(true);
  PLMUIApplication::shared().beginIgnoringInteractionEvents();
  auto panel = views_.settingSwitchPanel;
  PLMUIView::animateSpring(
      T::controllerAnimationTransitionDuration(), 0, kSheetDamping, kSheetSpringVelocity,
      PLMUIViewAnimationOptions::CurveLinear,
      [&] {
        panel->setTransform(PLMAffineTransform::identity());
        panel->setAlpha(1);
      },
      [](bool) { PLMUIApplication::shared().endIgnoringInteractionEvents(); });
}

void PLMCircleMenuSheet::blurIn() {
  auto blur = views_.blurView;
  auto dim = views_.dimBackgroundView;
  auto shadow = views_.blurShadowView;
  PLMUIView::animate(
      T::shortestAnimationInterval(), 0, 0,
      [&] {
        blur->setEffect(PLMUIVisualEffect::blur(PLMColorPanel::dimBackgroundBlurEffectStyle()));
        blur->setTransform(PLMAffineTransform::identity());
        dim->setBackgroundColor(PLMColorPanel::secondDimBackgroundColor());
      },
      [shadow](bool) { shadow->setHidden(false); });
  auto effect = views_.dimBackgroundEffectView.lock();
  if (effect && !PLMSystemInfo::isDeviceMac()) {
    effect->setEffect(PLMUIVisualEffect::blur(PLMColorPanel::dimBackgroundBlurEffectStyle()));
    effect->setAlpha(kBehindBlurFraction);
  }
}

void PLMCircleMenuSheet::setWidth(double width) {
  auto& shadow = views_.blurShadowView;
  if (!shadow) return;
  auto& layer = shadow->layer();
  layer.setShadowColor(PLMRGBA{0, 0, 0, 1});
  layer.setShadowOffset(kSheetShadowOffset);
  layer.setShadowOpacity(kSheetShadowOpacity);
  layer.setShadowRadius(kSheetShadowRadius);
  // A view without a background casts its shadow only outside its path.
  layer.setShadowPath(PLMUIBezierPath::roundedRect({0, 0, width, kMenuSheetHeight}, W::blurCornerRadius()));
}

void PLMCircleMenuSheet::dimTapped(PLMUIGestureRecognizer& tap) {
  if (!views_.dimBackgroundView || !views_.blurView) return;
  if (views_.blurView->frame().contains(tap.locationInView(views_.dimBackgroundView.get()))) return;
  hooks_.dismiss();
}

void PLMCircleMenuSheet::leave() {
  auto& m = views_;
  if (!m.dimBackgroundView) return;
  if (m.dimTapGestureRecognizer) m.dimTapGestureRecognizer->setEnabled(false);
  PLMUIViewPtr snapshot;
  if (m.settingSwitchPanel) {
    snapshot = m.settingSwitchPanel->snapshotViewAfterScreenUpdates(false);
    snapshot->setFrame(m.settingSwitchPanel->frame());
    if (PLMUIView* parent = m.settingSwitchPanel->superview())
      parent->insertSubviewAbove(snapshot, m.settingSwitchPanel.get());
  }
  if (m.blurViewDescriptionButton)
    m.blurViewDescriptionButton->imageView()->layer().removeAnimation(kDescriptionTurnKey);
  for (PLMUIView* gone : std::initializer_list<PLMUIView*>{m.settingSwitchPanel.get(),
                                                           m.blurViewDescriptionButton.get(), m.descriptionLabel.get()})
    if (gone) gone->removeFromSuperview();
  m.settingSwitchPanel.reset();
  m.blurViewDescriptionButton.reset();
  m.descriptionLabel.reset();
  if (auto effect = m.dimBackgroundEffectView.lock()) effect->removeFromSuperview();
  m.dimBackgroundEffectView.reset();
  if (m.blurShadowView) m.blurShadowView->setHidden(true);

  // The blur slides up and the snapshot shrinks; both leave when done.
  auto blur = m.blurView;
  auto shadow = m.blurShadowView;
  std::weak_ptr<PLMCircleMenuSheet> weak = shared_from_this();
  PLMUIView::animate(
      T::shortAnimationInterval(), 0, 0,
      [&] {
        if (snapshot && blur) {
          snapshot->setAlpha(0);
          snapshot->setTransform(
              {kLeaveScale, 0, 0, kLeaveScale, 0, kLeaveDrop - kLeaveScale * blur->bounds().height()});
        }
        if (blur) {
          blur->setEffect({});
          blur->setTransform(PLMAffineTransform::translation(0, -blur->bounds().height()));
        }
      },
      [weak, snapshot, blur, shadow](bool) {
        if (snapshot) snapshot->removeFromSuperview();
        if (blur) blur->removeFromSuperview();
        if (shadow) shadow->removeFromSuperview();
        if (auto s = weak.lock()) {
          if (s->views_.blurView == blur) s->views_.blurView.reset();
          if (s->views_.blurShadowView == shadow) s->views_.blurShadowView.reset();
        }
      });
}

void PLMCircleMenuSheet::undim() {
  if (views_.dimBackgroundView) views_.dimBackgroundView->setBackgroundColor(PLMUIColor::clearColor());
}

void PLMCircleMenuSheet::removeBackdrop() {
  auto& m = views_;
  if (m.dimBackgroundView) {
    m.dimBackgroundView->removeGestureRecognizer(m.dimTapGestureRecognizer.get());
    m.dimBackgroundView->removeFromSuperview();
  }
  auto blur = m.blurView;
  auto shadow = m.blurShadowView;
  m = Views{};
  m.blurView = blur;
  m.blurShadowView = shadow;
}
