// The circle button's long-press menu: the sheet that drops from the top with the
// current outbound mode and the three quick switches, the round buttons that fly out of
// the circle button (the two other modes and, with something to download, the
// resource update), and the actions of those buttons.
#include <cmath>

#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMSystemInfo.h"
#include "hub/PLMResourceUpdater.h"
#include "hub/PLMRootCertificate.h"
#include "hub/PLMSwitches.h"
#include "platform/PLMDispatch.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMAlertViewController.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/shell/PLMAnimationViewFireworks.h"
#include "ui/shell/PLMMainView.h"
#include "ui/shell/PLMMainViewController.h"
#include "ui/shell/PLMOutboundModeRows.h"

// A quick switch of the menu's sheet: its look, where it sits (which of its edges meets
// the sheet's centre line, and on which side of it: -1, 0 or +1 times the side gap), the
// views that show it, and the switch of the store it shows and flips.
struct PLMMainViewController::QuickSwitch {
  const char* image;
  const char* selectedBackground;
  const char* captionKey;
  PLMUILayoutAnchor (PLMUILayoutItem::*edge)();
  double side;
  std::shared_ptr<PLMUIButton> MenuViews::*button;
  std::shared_ptr<PLMUILabel> MenuViews::*label;
  bool (*isOn)(const PLMSwitches& switches);
  void (*set)(PLMSwitches& switches, bool on);
  // Refuses turning it on, with its alert (none: never refused).
  bool (PLMMainViewController::*refuseOn)() = nullptr;
};

namespace {

// Above the screens, as the platform's alert windows stand.
constexpr double kModeBannerWindowLevel = 2000;

using W = PLMWireframePanel;
using T = PLMTimingPanel;
using Constraints = std::vector<PLMUILayoutConstraintPtr>;

constexpr const char* kMenuSpinKey = "kPLMMainViewControllerRotateAnimationKey";
constexpr const char* kMenuRotateKey = "kPLMMainViewControllerCircleButtonRotateAnimationKey";
// The sheet's height and the fly-out scales (single-precision values).
constexpr double kSheetHeight = 288;
// The sheet's layout: the switches' tops and the description's bottom above the
// sheet's bottom, a caption's top below its switch, what the side switches keep from
// the centred one beyond the wide distance, and how much narrower than two circle
// buttons and two wide distances the description is.
constexpr double kSwitchTopAboveSheetBottom = 196;
constexpr double kDescriptionAboveSheetBottom = 18;
constexpr double kCaptionBelowSwitch = 12;
constexpr double kSideSwitchExtraGap = 12;
constexpr double kDescriptionNarrowing = 24;
// The springs: the fly-out's and the sheet's damping, and both's initial velocity.
constexpr double kFlyOutDamping = 0.48, kSheetDamping = 0.8, kSpringVelocity = 0.6;
// The resource-update button hides this far past the circle button's edge.
constexpr double kTuckedBeyondCircle = 6;
// The screen behind the open menu keeps this fraction of the full blur.
constexpr double kBehindBlurFraction = 0.18;
// The mode banner hangs from the top (the kit alert's presentation style 2).
constexpr unsigned kBannerPresentationStyle = 2;
const double kScaleToSmall = static_cast<double>(0.6f);
const double kScaleToLarge = static_cast<double>(1.3f);

using QuickSwitch = PLMMainViewController::QuickSwitch;
using Views = PLMMainViewController::MenuViews;

// Inspection left, rewrite centred, debug (the HTTP analyzer) right.
const QuickSwitch kMitmSwitch{"quick-mitm-switch",
                              "quick-mitm-switch-selected-bk",
                              "PELLUMO_0244",
                              &PLMUILayoutItem::rightAnchor,
                              -1,
                              &Views::mitmSwitchButton,
                              &Views::mitmSwitchLabel,
                              [](const PLMSwitches& s) { return s.mitmEnabled(); },
                              [](PLMSwitches& s, bool on) { s.setMitmEnabled(on); },
                              &PLMMainViewController::refuseInspection};
const QuickSwitch kRewriteSwitch{"quick-rewrite-switch",
                                 "quick-rewrite-switch-selected-bk",
                                 "PELLUMO_0191",
                                 &PLMUILayoutItem::centerXAnchor,
                                 0,
                                 &Views::rewriteSwitchButton,
                                 &Views::rewriteSwitchLabel,
                                 [](const PLMSwitches& s) { return s.rewriteEnabled(); },
                                 [](PLMSwitches& s, bool on) { s.setRewriteEnabled(on); }};
const QuickSwitch kDebugSwitch{"quick-debug-switch",
                               "quick-debug-switch-selected-bk",
                               "PELLUMO_0358",
                               &PLMUILayoutItem::leftAnchor,
                               1,
                               &Views::debugSwitchButton,
                               &Views::debugSwitchLabel,
                               [](const PLMSwitches& s) { return s.HTTPAnalyzerLevel() == 1; },
                               [](PLMSwitches& s, bool on) { s.updateHTTPAnalyzerLevel(on ? 1 : 0); }};
const QuickSwitch* const kQuickSwitches[] = {&kMitmSwitch, &kRewriteSwitch, &kDebugSwitch};

PLMUIColorPtr white(double alpha) {
  return PLMUIColor::whiteColor()->withAlphaComponent(alpha);
}

// Two centred lines: the first in the medium mark font, the second in the mark font.
PLMUIAttributedString twoLineCaption(const std::string& first, const std::string& second) {
  PLMUIAttributedString s;
  s.append(first + "\n", {.font = PLMFontPanel::mediumMarkFont(), .foregroundColor = white(0.8)});
  s.append(second, {.font = PLMFontPanel::markFont(), .foregroundColor = white(0.9)});
  return s;
}

PLMUIAttributedString switchCaption(const QuickSwitch& s, bool selected) {
  return twoLineCaption(PLMLanguageManager::text(s.captionKey),
                        PLMLanguageManager::text(selected ? "PELLUMO_0569" : "PELLUMO_0570"));
}

void styleSwitch(PLMUIButton& button, const QuickSwitch& s, bool selected) {
  auto image = PLMUIImage::named(s.image);
  auto background = PLMUIImage::named(selected ? s.selectedBackground : "quick-switch-button-bk");
  for (unsigned state : {PLMUIControlState::Normal, PLMUIControlState::Highlighted}) {
    button.setImage(image, state);
    button.setBackgroundImage(background, state);
  }
  button.setSelected(selected);
}

std::shared_ptr<PLMUILabel> captionLabel() {
  auto label = std::make_shared<PLMUILabel>();
  label->setNumberOfLines(2);
  label->setTextAlignment(PLMUITextAlignment::Center);
  label->setFont(PLMFontPanel::mediumMarkFont());
  label->setTextColor(white(0.8));
  // Touches go through to the button underneath.
  label->setUserInteractionEnabled(false);
  label->setTranslatesAutoresizingMaskIntoConstraints(false);
  return label;
}

// A round button alone in a container that fills with it; animations move the container.
PLMUIViewPtr roundContainer(const std::shared_ptr<PLMVisualEffectButton>& button) {
  auto container = std::make_shared<PLMUIView>();
  container->setTranslatesAutoresizingMaskIntoConstraints(false);
  button->setTranslatesAutoresizingMaskIntoConstraints(false);
  container->addSubview(button);
  PLMUILayoutConstraint::activate({
      button->centerXAnchor().constraintEqualTo(container->centerXAnchor()),
      button->centerYAnchor().constraintEqualTo(container->centerYAnchor()),
      button->widthAnchor().constraintEqualTo(container->widthAnchor()),
      button->heightAnchor().constraintEqualTo(container->heightAnchor()),
  });
  return container;
}

std::shared_ptr<PLMVisualEffectButton> modeButton(PLMUIImagePtr image) {
  auto button = std::make_shared<PLMVisualEffectButton>(true);
  button->imageView()->setContentMode(PLMUIViewContentMode::Center);
  for (unsigned state : {PLMUIControlState::Normal, PLMUIControlState::Highlighted}) button->setImage(image, state);
  button->setBackgroundImage(PLMUIImage::named("circle-button-highlighted-background"), PLMUIControlState::Highlighted);
  return button;
}

PLMUIBasicAnimation spin() {
  PLMUIBasicAnimation a;
  a.keyPath = "transform.rotation.z";
  a.fromValue = 0;
  a.toValue = static_cast<float>(2 * M_PI);
  a.duration = 1;
  a.repeatCount = PLMUIBasicAnimation::kForever;
  return a;
}

void lightImpact() {
  PLMUIApplication::shared().recordHaptic("impact.light");
}

}  // namespace

// ---- the circle button's context menu

std::shared_ptr<PLMUIContextMenuConfiguration> PLMMainViewController::configurationForMenu(
    PLMUIContextMenuInteraction& interaction, PLMPoint) {
  if (!dynamic_cast<PLMVisualEffectButton*>(interaction.view())) return nullptr;
  auto configuration = std::make_shared<PLMUIContextMenuConfiguration>();
  std::weak_ptr<PLMMainViewController> weak = self();
  // The system's menu stays empty: the long press opens this screen's own menu.
  configuration->actionProvider = [weak](const std::vector<PLMUIMenuElementPtr>&) -> std::shared_ptr<PLMUIMenu> {
    plm_async_main([weak] {
      if (auto s = weak.lock(); s && !s->menu_.dimBackgroundView) s->circleButtonLongPressGestureRecognizerHandler();
    });
    return nullptr;
  };
  return configuration;
}

// ---- opening

void PLMMainViewController::circleButtonLongPressGestureRecognizerHandler() {
  if (menu_.dimBackgroundView) return;
  if (auto alert = modeAlert_.lock(); alert && !alert->isBeingDismissed()) {
    std::weak_ptr<PLMMainViewController> weak = self();
    alert->dismissWithCompletion([weak] {
      if (auto s = weak.lock()) s->modeBannerGone();
    });
  }
  const auto mode = stores_.switches->outboundMode();
  std::vector<PLMUILayoutConstraintPtr> k;
  buildMenuBackdrop(k);
  buildMenuModeDescription(k, mode);
  buildMenuQuickSwitches(k);
  if (stores_.resources->hasResourcesToUpdate()) buildMenuResourceUpdateButton(k);
  buildMenuModeButtons(k, mode);
  PLMUILayoutConstraint::activate(k);
  animateMenuIn();
}

// The dimmed screen, the sheet's blur and shadow, and the panel the sheet's controls sit on.
void PLMMainViewController::buildMenuBackdrop(std::vector<PLMUILayoutConstraintPtr>& k) {
  const double h = kSheetHeight;
  PLMUIView& root = *view();
  PLMMainView& v = mainView();
  auto& m = menu_;

  m.blurView = std::make_shared<PLMUIVisualEffectView>();
  m.blurView->layer().setCornerRadius(W::blurCornerRadius());
  m.blurView->layer().setMasksToBounds(true);
  m.blurView->layer().setMaskedCorners(PLMUIBezierPath::BottomLeft | PLMUIBezierPath::BottomRight);
  m.blurView->layer().setCornerCurve(PLMUICornerCurve::Continuous);
  m.blurView->setTranslatesAutoresizingMaskIntoConstraints(false);

  m.dimBackgroundView = std::make_shared<PLMUIView>();
  m.dimBackgroundView->setTranslatesAutoresizingMaskIntoConstraints(false);
  root.insertSubviewBelow(m.dimBackgroundView, v.groupVisualEffectView().get());
  auto effect = std::make_shared<PLMUIVisualEffectView>();
  effect->setTranslatesAutoresizingMaskIntoConstraints(false);
  m.dimBackgroundView->addSubview(effect);
  m.dimBackgroundEffectView = effect;

  const double width = root.bounds().width();
  m.blurShadowView = std::make_shared<PLMUIView>();
  m.blurShadowView->setTranslatesAutoresizingMaskIntoConstraints(false);
  applyMenuShadow(width);
  m.dimBackgroundView->addSubview(m.blurShadowView);
  m.dimBackgroundView->addSubview(m.blurView);

  m.settingSwitchPanel = std::make_shared<PLMUIView>();
  m.settingSwitchPanel->setTranslatesAutoresizingMaskIntoConstraints(false);
  root.insertSubviewAbove(m.settingSwitchPanel, m.dimBackgroundView.get());
  m.settingSwitchPanel->setTransform(PLMAffineTransform::scale(0.2, 0.1));
  m.settingSwitchPanel->setAlpha(0);

  auto pinAll = [&](PLMUIView& a, PLMUIView& b) {
    k.insert(k.end(),
             {a.topAnchor().constraintEqualTo(b.topAnchor()), a.bottomAnchor().constraintEqualTo(b.bottomAnchor()),
              a.leftAnchor().constraintEqualTo(b.leftAnchor()), a.rightAnchor().constraintEqualTo(b.rightAnchor())});
  };
  auto pinTop = [&](PLMUIView& a) {
    k.insert(k.end(),
             {a.topAnchor().constraintEqualTo(root.topAnchor()), a.leftAnchor().constraintEqualTo(root.leftAnchor()),
              a.rightAnchor().constraintEqualTo(root.rightAnchor()), a.heightAnchor().constraintEqualToConstant(h)});
  };
  pinAll(*m.dimBackgroundView, root);
  pinAll(*effect, *m.dimBackgroundView);
  pinTop(*m.blurShadowView);
  pinTop(*m.blurView);
  pinTop(*m.settingSwitchPanel);

  std::weak_ptr<PLMMainViewController> weak = self();
  m.dimTapGestureRecognizer = std::make_shared<PLMUITapGestureRecognizer>([weak](PLMUIGestureRecognizer& tap) {
    if (auto s = weak.lock()) s->dimTapGestureRecognizerHandler(tap);
  });
  m.dimBackgroundView->addGestureRecognizer(m.dimTapGestureRecognizer);
  // Escape closes the menu as a tap on the dimmed screen does, once it has opened.
  m.dimBackgroundView->setAccessibilityEscapeHandler([weak] {
    auto s = weak.lock();
    if (!s || !s->menu_.dimTapGestureRecognizer || !s->menu_.dimTapGestureRecognizer->isEnabled()) return false;
    s->circleButtonClicked();
    return true;
  });
}

// The current mode: its image on the description button, its name beside it.
void PLMMainViewController::buildMenuModeDescription(std::vector<PLMUILayoutConstraintPtr>& k,
                                                     std::optional<PLMOutboundMode> mode) {
  auto& m = menu_;
  std::weak_ptr<PLMMainViewController> weak = self();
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
  for (unsigned state : {PLMUIControlState::Normal, PLMUIControlState::Highlighted}) d.setImage(modeImage(mode), state);
  d.setClipsToBounds(true);
  d.layer().setCornerRadius(content / 2);
  d.layer().setCornerCurve(PLMUICornerCurve::Continuous);
  d.setBackgroundImage(PLMUIImage::named("blur-button-bk"), PLMUIControlState::Normal);
  d.setBackgroundImage(PLMUIImage::named("blur-button-bk-highlighted"), PLMUIControlState::Highlighted);
  if (stores_.engine->tunnelStatus() == PLMEngineStatus::Connected)
    d.imageView()->layer().addAnimation(circleRotation(), kMenuRotateKey);
  d.addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
    if (auto s = weak.lock()) s->runningModeDescriptionButtonClicked();
  });
  sheet.addSubview(m.blurViewDescriptionButton);
  m.descriptionLabel = captionLabel();
  m.descriptionLabel->setAttributedText(twoLineCaption(PLMLanguageManager::text("PELLUMO_0036"),
                                                       PLMLanguageManager::text(PLMOutboundModeRow::of(mode).nameKey)));
  sheet.addSubview(m.descriptionLabel);
  const double D = 2 * W::circleButtonWidth() + 2 * W::wideDistance() - kDescriptionNarrowing;
  k.insert(k.end(), {
                        d.widthAnchor().constraintEqualToConstant(D),
                        d.heightAnchor().constraintEqualToConstant(content),
                        d.centerXAnchor().constraintEqualTo(sheet.centerXAnchor()),
                        d.bottomAnchor().constraintEqualTo(sheet.bottomAnchor(), -kDescriptionAboveSheetBottom),
                        m.descriptionLabel->centerXAnchor().constraintEqualTo(d.centerXAnchor()),
                        m.descriptionLabel->centerYAnchor().constraintEqualTo(d.centerYAnchor()),
                    });
}

// The quick switches: inspection left, rewrite centred, debug right.
void PLMMainViewController::buildMenuQuickSwitches(std::vector<PLMUILayoutConstraintPtr>& k) {
  auto& m = menu_;
  PLMUIView& sheet = *m.settingSwitchPanel;
  const double content = W::circleButtonContentWidth();
  std::weak_ptr<PLMMainViewController> weak = self();
  for (const QuickSwitch* row : kQuickSwitches) {
    const bool selected = row->isOn(*stores_.switches);
    auto button = PLMUIButton::buttonWithType(PLMUIButtonType::Custom);
    button->setTranslatesAutoresizingMaskIntoConstraints(false);
    styleSwitch(*button, *row, selected);
    button->addTarget(PLMUIControlEvent::TouchUpInside, [weak, row](PLMUIControl&) {
      if (auto s = weak.lock()) s->toggleQuickSwitch(*row);
    });
    sheet.addSubview(button);
    auto label = captionLabel();
    label->setAttributedText(switchCaption(*row, selected));
    sheet.insertSubviewBelow(label, button.get());
    k.insert(k.end(), {button->widthAnchor().constraintEqualToConstant(content),
                       button->heightAnchor().constraintEqualToConstant(content),
                       button->topAnchor().constraintEqualTo(sheet.bottomAnchor(), -kSwitchTopAboveSheetBottom),
                       label->centerXAnchor().constraintEqualTo(button->centerXAnchor()),
                       label->topAnchor().constraintEqualTo(button->bottomAnchor(), kCaptionBelowSwitch)});
    const double side = W::wideDistance() + kSideSwitchExtraGap;
    k.push_back(((*button).*(row->edge))().constraintEqualTo(sheet.centerXAnchor(), row->side * side));
    m.*(row->button) = button;
    m.*(row->label) = label;
  }
}

// Beside the circle button: the button that updates the downloaded resources.
void PLMMainViewController::buildMenuResourceUpdateButton(std::vector<PLMUILayoutConstraintPtr>& k) {
  auto& m = menu_;
  PLMUIView& group = *mainView().groupVisualEffectView()->contentView();
  PLMUIView* C = mainView().circleButton()->superview();
  const double content = W::circleButtonContentWidth();
  std::weak_ptr<PLMMainViewController> weak = self();
  m.resourceUpdateButton = std::make_shared<PLMVisualEffectButton>(true);
  auto& r = *m.resourceUpdateButton;
  r.imageView()->setContentMode(PLMUIViewContentMode::Center);
  r.updateVisualEffectStyle(6);
  auto image = PLMUIImage::named("resource-update-button");
  if (image) image = image->withRenderingMode(PLMUIImage::RenderingMode::AlwaysOriginal);
  for (unsigned state : {PLMUIControlState::Normal, PLMUIControlState::Highlighted}) r.setImage(image, state);
  r.setBackgroundImage(PLMUIImage::named("resource-update-button-highlighted-bk"), PLMUIControlState::Highlighted);
  r.addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
    if (auto s = weak.lock()) s->resourceUpdateButton();
  });
  m.resourceUpdateContainer = roundContainer(m.resourceUpdateButton);
  group.insertSubviewBelow(m.resourceUpdateContainer, C);
  k.insert(k.end(), {m.resourceUpdateContainer->widthAnchor().constraintEqualToConstant(content),
                     m.resourceUpdateContainer->heightAnchor().constraintEqualToConstant(content),
                     m.resourceUpdateContainer->centerYAnchor().constraintEqualTo(C->centerYAnchor()),
                     m.resourceUpdateContainer->centerXAnchor().constraintEqualTo(
                         C->centerXAnchor(), -(W::circleButtonWidth() + W::circleButtonWidthOffset()))});
}

// The two other modes above the circle button, and a blank one at its place.
void PLMMainViewController::buildMenuModeButtons(std::vector<PLMUILayoutConstraintPtr>& k,
                                                 std::optional<PLMOutboundMode> mode) {
  auto& m = menu_;
  PLMUIView& group = *mainView().groupVisualEffectView()->contentView();
  PLMUIView* C = mainView().circleButton()->superview();
  const double content = W::circleButtonContentWidth();
  std::weak_ptr<PLMMainViewController> weak = self();
  const PLMOutboundModeRow& current = PLMOutboundModeRow::of(mode);
  m.topButton = modeButton(modeImage(current.top));
  m.middleButton = modeButton(modeImage(current.middle));
  m.bottomButton = modeButton(nullptr);
  for (auto [button, offered] : {std::pair{m.topButton, current.top}, std::pair{m.middleButton, current.middle}}) {
    button->addTarget(PLMUIControlEvent::TouchUpInside, [weak, offered = offered](PLMUIControl&) {
      if (auto s = weak.lock()) s->changeOutboundMode(offered);
    });
  }
  m.topContainer = roundContainer(m.topButton);
  m.middleContainer = roundContainer(m.middleButton);
  m.bottomContainer = roundContainer(m.bottomButton);
  const double s = PLMSystemInfo::isDeviceMac() ? 1 : -1;
  const double step = W::circleButtonWidth() + W::circleButtonWidthOffset();
  const std::pair<PLMUIView*, double> rows[] = {{m.topContainer.get(), s * (W::circleButtonWidth() + step)},
                                                {m.middleContainer.get(), s * step},
                                                {m.bottomContainer.get(), 0}};
  for (auto [container, offset] : rows) {
    group.insertSubviewBelow(std::static_pointer_cast<PLMUIView>(container->shared_from_this()), C);
    k.insert(k.end(), {container->widthAnchor().constraintEqualToConstant(content),
                       container->heightAnchor().constraintEqualToConstant(content),
                       container->centerXAnchor().constraintEqualTo(C->centerXAnchor()),
                       container->centerYAnchor().constraintEqualTo(C->centerYAnchor(), offset)});
  }
}

// The fly-out of the mode buttons, then the sheet dropping in.
void PLMMainViewController::animateMenuIn() {
  auto& m = menu_;
  PLMMainView& v = mainView();
  auto c = v.circleButton();
  PLMUIView* C = c->superview();
  const double h = kSheetHeight;
  // The fly-out: from behind the circle button to their places.
  const double t = PLMSystemInfo::isDeviceMac() ? -1 : 1;
  const double ch = c->bounds().height();
  PLMUIView::performWithoutAnimation([&] {
    m.topContainer->setTransform(PLMAffineTransform::translation(0, 2 * t * ch));
    m.middleContainer->setTransform(PLMAffineTransform::translation(0, t * ch));
    m.bottomContainer->setHidden(true);
    if (m.resourceUpdateContainer) {
      m.resourceUpdateContainer->setTransform(
          PLMAffineTransform::translation(c->bounds().width() + kTuckedBeyondCircle, 0));
      m.resourceUpdateButton->imageView()->setAlpha(0);
    }
  });
  if (m.resourceUpdateButton) {
    auto& layer = m.resourceUpdateButton->imageView()->layer();
    if (stores_.resources->updatingCount() > 0 && !layer.animationForKey(kMenuSpinKey))
      layer.addAnimation(spin(), kMenuSpinKey);
    auto container = m.resourceUpdateContainer;
    auto button = m.resourceUpdateButton;
    PLMUIView::animateSpring(T::longestAnimationInterval(), 0, kFlyOutDamping, kSpringVelocity,
                             PLMUIViewAnimationOptions::CurveLinear, [&] {
                               container->setTransform(PLMAffineTransform::identity());
                               button->imageView()->setAlpha(1);
                             });
  }
  PLMUIView::animateSpring(
      T::longestAnimationInterval(), 0, kFlyOutDamping, kSpringVelocity, PLMUIViewAnimationOptions::CurveLinear, [&] {
        for (auto* container : {m.topContainer.get(), m.middleContainer.get(), m.bottomContainer.get(), C})
          container->setTransform(PLMAffineTransform::identity());
        c->setBackgroundEffectHidden(false);
      });

  // The sheet drops in; touches wait for it.
  m.blurView->setTransform(PLMAffineTransform::translation(0, -h));
  m.blurShadowView->setHidden(true);
  PLMUIApplication::shared().beginIgnoringInteractionEvents();
  auto panel = m.settingSwitchPanel;
  PLMUIView::animateSpring(
      T::controllerAnimationTransitionDuration(), 0, kSheetDamping, kSpringVelocity,
      PLMUIViewAnimationOptions::CurveLinear,
      [&] {
        panel->setTransform(PLMAffineTransform::identity());
        panel->setAlpha(1);
      },
      [](bool) { PLMUIApplication::shared().endIgnoringInteractionEvents(); });
  v.pinToBottom(true);
  auto blur = m.blurView;
  auto dim = m.dimBackgroundView;
  auto shadow = m.blurShadowView;
  PLMUIView::animate(
      T::shortestAnimationInterval(), 0, 0,
      [&] {
        blur->setEffect(PLMUIVisualEffect::blur(PLMColorPanel::dimBackgroundBlurEffectStyle()));
        blur->setTransform(PLMAffineTransform::identity());
        dim->setBackgroundColor(PLMColorPanel::secondDimBackgroundColor());
      },
      [shadow](bool) { shadow->setHidden(false); });
  // The screen behind stays blurred at a fraction of the full effect.
  auto effect = m.dimBackgroundEffectView.lock();
  if (effect && !PLMSystemInfo::isDeviceMac()) {
    effect->setEffect(PLMUIVisualEffect::blur(PLMColorPanel::dimBackgroundBlurEffectStyle()));
    effect->setAlpha(kBehindBlurFraction);
  }
}

void PLMMainViewController::applyMenuShadow(double width) {
  auto& shadow = menu_.blurShadowView;
  if (!shadow) return;
  const double h = kSheetHeight;
  auto& layer = shadow->layer();
  layer.setShadowColor(PLMRGBA{0, 0, 0, 1});
  layer.setShadowOffset({0, 8});
  layer.setShadowOpacity(0.12);
  layer.setShadowRadius(18);
  // A view without a background casts its shadow only outside its path.
  layer.setShadowPath(PLMUIBezierPath::roundedRect({0, 0, width, h}, W::blurCornerRadius()));
}

void PLMMainViewController::dimTapGestureRecognizerHandler(PLMUIGestureRecognizer& tap) {
  if (!menu_.dimBackgroundView || !menu_.blurView) return;
  if (menu_.blurView->frame().contains(tap.locationInView(menu_.dimBackgroundView.get()))) return;
  circleButtonClicked();
}

void PLMMainViewController::runningModeDescriptionButtonClicked() {
  auto& app = PLMUIApplication::shared();
  app.beginIgnoringInteractionEvents();
  auto sheet = menu_.settingSwitchPanel;
  if (sheet && !PLMSystemInfo::isRunningOnMac()) {
    auto fireworks = std::make_shared<PLMAnimationViewFireworks>(
        PLMPoint{sheet->bounds().width() / 2, sheet->bounds().height()}, *sheet);
    fireworks->animateOnceWithCompletionHandler({});
  }
  lightImpact();
  const double k = kScaleToLarge;
  const auto large = PLMAffineTransform::scale(k, k), identity = PLMAffineTransform::identity();
  PLMUIView* C = mainView().circleButton()->superview();
  auto bottom = menu_.bottomContainer, middle = menu_.middleContainer, top = menu_.topContainer;
  auto ease = PLMUIViewAnimationOptions::CurveEaseIn;
  auto set = [](PLMUIView* v, const PLMAffineTransform& t) {
    if (v) v->setTransform(t);
  };
  // The ripple runs up the column: circle, middle, top.
  PLMUIView::animate(
      T::shortestAnimationInterval(), 0, ease,
      [&] {
        set(C, large);
        set(bottom.get(), large);
      },
      [=](bool) {
        lightImpact();
        PLMUIView::animate(
            T::shortestAnimationInterval(), 0, ease,
            [&] {
              set(C, identity);
              set(bottom.get(), identity);
              set(middle.get(), large);
            },
            [=](bool) {
              lightImpact();
              PLMUIView::animate(
                  T::shortestAnimationInterval(), 0, ease,
                  [&] {
                    set(middle.get(), identity);
                    set(top.get(), large);
                  },
                  [=](bool) {
                    PLMUIView::animate(
                        T::animationInterval(), 0, 0, [&] { set(top.get(), identity); },
                        [](bool) { PLMUIApplication::shared().endIgnoringInteractionEvents(); });
                  });
            });
      });
}

// ---- closing

void PLMMainViewController::animateToHideAllExtraButtons() {
  auto& m = menu_;
  if (!m.dimBackgroundView) return;
  if (m.dimTapGestureRecognizer) m.dimTapGestureRecognizer->setEnabled(false);
  PLMUIViewPtr snapshot = snapshotMenuSheet();
  removeMenuSheet();
  animateMenuSheetOut(snapshot);
  animateMenuButtonsBack();
}

// A still image of the sheet takes its place, so the sheet's views can go at once
// while the image shrinks away.
PLMUIViewPtr PLMMainViewController::snapshotMenuSheet() {
  auto& m = menu_;
  PLMUIViewPtr snapshot;
  if (m.settingSwitchPanel) {
    snapshot = m.settingSwitchPanel->snapshotViewAfterScreenUpdates(false);
    snapshot->setFrame(m.settingSwitchPanel->frame());
    if (PLMUIView* parent = m.settingSwitchPanel->superview())
      parent->insertSubviewAbove(snapshot, m.settingSwitchPanel.get());
  }
  return snapshot;
}

void PLMMainViewController::removeMenuSheet() {
  auto& m = menu_;
  if (m.blurViewDescriptionButton) m.blurViewDescriptionButton->imageView()->layer().removeAnimation(kMenuRotateKey);
  for (PLMUIView* gone : std::initializer_list<PLMUIView*>{
           m.settingSwitchPanel.get(), m.blurViewDescriptionButton.get(), m.descriptionLabel.get(),
           m.debugSwitchButton.get(), m.mitmSwitchButton.get(), m.rewriteSwitchButton.get(), m.debugSwitchLabel.get(),
           m.mitmSwitchLabel.get(), m.rewriteSwitchLabel.get()})
    if (gone) gone->removeFromSuperview();
  m.settingSwitchPanel.reset();
  m.blurViewDescriptionButton.reset();
  m.descriptionLabel.reset();
  m.debugSwitchButton.reset();
  m.mitmSwitchButton.reset();
  m.rewriteSwitchButton.reset();
  m.debugSwitchLabel.reset();
  m.mitmSwitchLabel.reset();
  m.rewriteSwitchLabel.reset();
  if (auto effect = m.dimBackgroundEffectView.lock()) effect->removeFromSuperview();
  m.dimBackgroundEffectView.reset();
  if (m.blurShadowView) m.blurShadowView->setHidden(true);
}

// The sheet's blur slides up and the snapshot shrinks; both leave when done.
void PLMMainViewController::animateMenuSheetOut(const PLMUIViewPtr& snapshot) {
  auto& m = menu_;
  auto blur = m.blurView;
  auto shadow = m.blurShadowView;
  std::weak_ptr<PLMMainViewController> weak = self();
  PLMUIView::animate(
      T::shortAnimationInterval(), 0, 0,
      [&] {
        if (snapshot && blur) {
          snapshot->setAlpha(0);
          snapshot->setTransform({0.5, 0, 0, 0.5, 0, 50 - 0.5 * blur->bounds().height()});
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
          if (s->menu_.blurView == blur) s->menu_.blurView.reset();
          if (s->menu_.blurShadowView == shadow) s->menu_.blurShadowView.reset();
        }
      });
}

// The round buttons shrink back into the circle button; then the menu's views go,
// except the sheet's blur, which leaves with its own animation.
void PLMMainViewController::animateMenuButtonsBack() {
  auto& m = menu_;
  std::weak_ptr<PLMMainViewController> weak = self();
  const double t = PLMSystemInfo::isDeviceMac() ? -1 : 1, small = kScaleToSmall, cw = W::circleButtonWidth();
  auto c = mainView().circleButton();
  PLMUIView* C = c->superview();
  PLMUIView::animate(
      T::animationInterval(), 0, 0,
      [&] {
        m.dimBackgroundView->setBackgroundColor(PLMUIColor::clearColor());
        for (auto* b : {m.resourceUpdateButton.get(), m.topButton.get(), m.middleButton.get(), m.bottomButton.get()})
          if (b) {
            b->imageView()->setAlpha(0);
            b->showBackgroundShadow(false);
          }
        if (m.resourceUpdateContainer)
          m.resourceUpdateContainer->setTransform({small, 0, 0, small, cw + kTuckedBeyondCircle, 0});
        m.middleContainer->setTransform({small, 0, 0, small, 0, t * cw});
        m.topContainer->setTransform({small, 0, 0, small, 0, 2 * t * cw});
        m.bottomContainer->setTransform(PLMAffineTransform::identity());
        C->setTransform(PLMAffineTransform::identity());
      },
      [weak, c](bool) {
        c->setBackgroundEffectHidden(true);
        c->setUserInteractionEnabled(true);
        auto s = weak.lock();
        if (!s) return;
        auto& m = s->menu_;
        if (m.resourceUpdateButton) m.resourceUpdateButton->imageView()->layer().removeAnimation(kMenuSpinKey);
        if (m.dimBackgroundView) m.dimBackgroundView->removeGestureRecognizer(m.dimTapGestureRecognizer.get());
        for (PLMUIView* v :
             std::initializer_list<PLMUIView*>{m.dimBackgroundView.get(), m.resourceUpdateContainer.get(),
                                               m.topContainer.get(), m.middleContainer.get(), m.bottomContainer.get()})
          if (v) v->removeFromSuperview();
        // The sheet's blur goes with its own animation.
        auto blur = m.blurView;
        auto shadow = m.blurShadowView;
        m = MenuViews{};
        m.blurView = blur;
        m.blurShadowView = shadow;
      });
}

// ---- the menu's actions

void PLMMainViewController::changeOutboundMode(PLMOutboundMode mode) {
  PLMUIApplication::shared().recordHaptic("selection");
  stores_.switches->setOutboundMode(mode);
  mainView().dataPanelCollectionView()->reloadData();
  applyModeImage(mode);
  if (modeAlert_.lock()) return;
  const PLMOutboundModeRow& row = PLMOutboundModeRow::of(mode);
  std::weak_ptr<PLMMainViewController> weak = self();
  auto alert = PLMAlertViewController::makeBanner(PLMLanguageManager::text(row.nameKey),
                                                  PLMLanguageManager::text(row.messageKey), [weak](bool) {
                                                    if (auto s = weak.lock()) s->modeBannerGone();
                                                  });
  alert->setAlertPresentationStyle(kBannerPresentationStyle);
  modeAlert_ = alert;
  // The banner hangs in a clear window of its own above the screen. That window never
  // becomes key, so touches still reach the main screen: a long press on the circle
  // button dismisses the banner early.
  auto window = std::make_shared<PLMUIWindow>();
  window->setBackgroundColor(PLMUIColor::clearColor());
  window->setWindowLevel(kModeBannerWindowLevel);
  auto root = std::make_shared<PLMUIViewController>();
  window->setRootViewController(root);
  root->view()->setBackgroundColor(PLMUIColor::clearColor());
  modeBannerWindow_ = window;
  root->presentViewController(alert, true);
}

void PLMMainViewController::modeBannerGone() {
  modeAlert_.reset();
  // The window goes in a later turn: this runs inside its controller's transition.
  if (auto window = std::move(modeBannerWindow_)) PLMDispatchQueue::main()->async([window] {});
}

// The switch flips in its store; the button takes its new look over a fading snapshot
// of the old one.
void PLMMainViewController::toggleQuickSwitch(const QuickSwitch& row) {
  const bool selected = !row.isOn(*stores_.switches);
  if (selected && row.refuseOn && (this->*row.refuseOn)()) return;
  row.set(*stores_.switches, selected);
  auto button = menu_.*(row.button);
  auto label = menu_.*(row.label);
  if (!button) return;
  button->setUserInteractionEnabled(false);
  lightImpact();
  auto snapshot = button->snapshotViewAfterScreenUpdates(false);
  snapshot->setFrame(button->frame());
  if (PLMUIView* parent = button->superview()) parent->addSubview(snapshot);
  styleSwitch(*button, row, selected);
  button->setAlpha(0);
  PLMUIView::animate(
      T::longAnimationInterval(), 0, 0,
      [&] {
        snapshot->setAlpha(0);
        button->setAlpha(1);
      },
      [snapshot, button](bool) {
        snapshot->removeFromSuperview();
        button->setUserInteractionEnabled(true);
      });
  if (label) label->setAttributedText(switchCaption(row, selected));
}

void PLMMainViewController::debugSwitchButtonClicked() {
  toggleQuickSwitch(kDebugSwitch);
}

void PLMMainViewController::mitmSwitchButtonClicked() {
  toggleQuickSwitch(kMitmSwitch);
}

// Inspection is turned on only with a usable root certificate, as the menu's own switch
// does: a switch left on without one would refuse every later start for that reason.
bool PLMMainViewController::refuseInspection() {
  const auto status = PLMRootCertificate::status();
  PLMAlert alert{.title = "TITLE_ERROR", .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true}}};
  switch (status.state) {
    case PLMRootCertificate::State::Usable:
      return false;
    case PLMRootCertificate::State::Missing:
      alert.message = "PELLUMO_0249";
      break;
    case PLMRootCertificate::State::Unusable:
      alert.message = "PELLUMO_0250";
      break;
    case PLMRootCertificate::State::Expired:
      alert.title = "TITLE_TIPS";
      alert.message = PLMText::verbatim(PLMLanguageManager::text("PELLUMO_0711") + "\n" + status.commonName);
      break;
  }
  presentOnTop(alert);
  return true;
}

void PLMMainViewController::rewriteSwitchButtonClicked() {
  toggleQuickSwitch(kRewriteSwitch);
}

void PLMMainViewController::resourceUpdateButton() {
  if (stores_.resources->updatingCount() != 0) return;
  lightImpact();
  circleButtonClicked();
  stores_.resources->updateAllRemoteResources();
}
