#include "ui/shell/PLMCircleMenuButtons.h"

#include <algorithm>
#include <cmath>

#include "foundation/PLMSystemInfo.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMVisualEffectButton.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/shell/PLMMainView.h"
#include "ui/shell/PLMOutboundModeRows.h"

namespace {
using W = PLMWireframePanel;
using T = PLMTimingPanel;
using ButtonViews = PLMCircleMenuButtons::Views;

constexpr const char* kUpdateSpinKey = "kPLMMainViewControllerRotateAnimationKey";
constexpr int kResourceUpdateBlurStyle = 6;
constexpr double kFlyOutDamping = 0.48, kFlyOutVelocity = 0.6;
// The tuckedButton buttons' and the ripple's scales (single-precision values).
const double kTuckedScale = static_cast<double>(0.6f);
const double kRippleScale = static_cast<double>(1.3f);

enum class ButtonRole { OtherMode, Blank, ResourceUpdate };

// A round button's place: beside the circle button (to its left) or in its column
// (above it on a phone, below on a Mac), its centre `widths` circle button widths and
// `gaps` width offsets away from the circle button's. Tucked, it lies `tuck` circle
// lengths back towards the circle button and `beyond` points further.
struct ButtonPlace {
  ButtonRole role;
  std::shared_ptr<PLMVisualEffectButton> ButtonViews::*button;
  std::shared_ptr<PLMUIView> ButtonViews::*container;
  // The mode it offers, of the current mode's row.
  PLMOutboundMode PLMOutboundModeRow::*offered;
  bool beside;
  double widths, gaps;
  double tuck, beyond;
};
// In the order they are placed below the circle button: each lies over those before.
const ButtonPlace kButtonPlaces[] = {
    {ButtonRole::ResourceUpdate, &ButtonViews::resourceUpdateButton, &ButtonViews::resourceUpdateContainer, nullptr,
     true, 1, 1, 1, 6},
    {ButtonRole::OtherMode, &ButtonViews::topButton, &ButtonViews::topContainer, &PLMOutboundModeRow::top, false, 2, 1,
     2, 0},
    {ButtonRole::OtherMode, &ButtonViews::middleButton, &ButtonViews::middleContainer, &PLMOutboundModeRow::middle,
     false, 1, 1, 1, 0},
    {ButtonRole::Blank, &ButtonViews::bottomButton, &ButtonViews::bottomContainer, nullptr, false, 0, 0, 0, 0},
};

// +1 where the column runs down the screen.
double columnDown() {
  return PLMSystemInfo::isDeviceMac() ? 1 : -1;
}

PLMPoint buttonCentreOffset(const ButtonPlace& p) {
  const double d = p.widths * W::circleButtonWidth() + p.gaps * W::circleButtonWidthOffset();
  return p.beside ? PLMPoint{-d, 0} : PLMPoint{0, columnDown() * d};
}

// Tucked behind the circle button, at `scale`, for circle lengths of `length`.
PLMAffineTransform tuckedButton(const ButtonPlace& p, double length, double scale = 1) {
  const double d = p.tuck * length + p.beyond;
  return p.beside ? PLMAffineTransform{scale, 0, 0, scale, d, 0}
                  : PLMAffineTransform{scale, 0, 0, scale, 0, -columnDown() * d};
}

// A round button alone in a container that fills with it.
PLMUIViewPtr roundButtonContainer(const std::shared_ptr<PLMVisualEffectButton>& button) {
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

PLMUIBasicAnimation updateSpin() {
  PLMUIBasicAnimation a;
  a.keyPath = "transform.rotation.z";
  a.fromValue = 0;
  a.toValue = static_cast<float>(2 * M_PI);
  a.duration = 1;
  a.repeatCount = PLMUIBasicAnimation::kForever;
  return a;
}

using RippleWaves = std::vector<std::vector<PLMUIViewPtr>>;

// Wave `wave` grows as the one before it settles; past the last, the last settles. It
// runs to its end whatever closes meanwhile: `done` gives touches back.
void growRipple(std::shared_ptr<RippleWaves> waves, size_t wave, std::function<void()> done) {
  const bool settling = wave == waves->size();
  if (!settling) PLMUIApplication::shared().recordHaptic("impact.light");
  auto set = [](const std::vector<PLMUIViewPtr>& views, const PLMAffineTransform& t) {
    for (const auto& v : views)
      if (v) v->setTransform(t);
  };
  PLMUIView::animate(
      settling ? T::animationInterval() : T::shortestAnimationInterval(), 0,
      settling ? 0 : PLMUIViewAnimationOptions::CurveEaseIn,
      [&] {
        if (wave > 0) set((*waves)[wave - 1], PLMAffineTransform::identity());
        if (!settling) set((*waves)[wave], PLMAffineTransform::scale(kRippleScale, kRippleScale));
      },
      [waves, wave, settling, done = std::move(done)](bool) {
        if (settling) return done();
        growRipple(waves, wave + 1, done);
      });
}

void setButtonImage(PLMUIButton& button, const PLMUIImagePtr& image) {
  for (unsigned state : {PLMUIControlState::Normal, PLMUIControlState::Highlighted}) button.setImage(image, state);
}
}  // namespace

PLMCircleMenuButtons::PLMCircleMenuButtons(std::shared_ptr<PLMMainView> view, Hooks hooks)
    : view_(std::move(view)), hooks_(std::move(hooks)) {}

std::shared_ptr<PLMVisualEffectButton> PLMCircleMenuButtons::makeButton(size_t index,
                                                                        std::optional<PLMOutboundMode> mode) {
  const ButtonPlace& place = kButtonPlaces[index];
  auto button = std::make_shared<PLMVisualEffectButton>(true);
  button->imageView()->setContentMode(PLMUIViewContentMode::Center);
  std::weak_ptr<PLMCircleMenuButtons> weak = shared_from_this();
  if (place.role == ButtonRole::ResourceUpdate) {
    button->updateVisualEffectStyle(kResourceUpdateBlurStyle);
    auto image = PLMUIImage::named("resource-update-button");
    setButtonImage(*button, image ? image->withRenderingMode(PLMUIImage::RenderingMode::AlwaysOriginal) : nullptr);
    button->setBackgroundImage(PLMUIImage::named("resource-update-button-highlighted-bk"),
                               PLMUIControlState::Highlighted);
    button->addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
      if (auto s = weak.lock()) s->hooks_.resourceUpdateTapped();
    });
    return button;
  }
  const PLMOutboundModeRow& current = PLMOutboundModeRow::of(mode);
  setButtonImage(*button, place.offered ? PLMOutboundModeRow::imageOf(current.*place.offered) : nullptr);
  button->setBackgroundImage(PLMUIImage::named("circle-button-highlighted-background"), PLMUIControlState::Highlighted);
  if (place.offered)
    button->addTarget(PLMUIControlEvent::TouchUpInside, [weak, offered = current.*place.offered](PLMUIControl&) {
      if (auto s = weak.lock()) s->hooks_.modeTapped(offered);
    });
  return button;
}

void PLMCircleMenuButtons::build(std::vector<PLMUILayoutConstraintPtr>& k, std::optional<PLMOutboundMode> mode,
                                 bool resourceUpdate) {
  PLMUIView& group = *view_->groupVisualEffectView()->contentView();
  PLMUIView* C = view_->circleButton()->superview();
  const double content = W::circleButtonContentWidth();
  for (size_t i = 0; i < std::size(kButtonPlaces); i++) {
    const ButtonPlace& place = kButtonPlaces[i];
    if (place.role == ButtonRole::ResourceUpdate && !resourceUpdate) continue;
    auto button = makeButton(i, mode);
    auto container = roundButtonContainer(button);
    group.insertSubviewBelow(container, C);
    const PLMPoint offset = buttonCentreOffset(place);
    k.insert(k.end(), {container->widthAnchor().constraintEqualToConstant(content),
                       container->heightAnchor().constraintEqualToConstant(content),
                       container->centerXAnchor().constraintEqualTo(C->centerXAnchor(), offset.x),
                       container->centerYAnchor().constraintEqualTo(C->centerYAnchor(), offset.y)});
    views_.*place.button = button;
    views_.*place.container = container;
  }
}

void PLMCircleMenuButtons::flyOut(bool downloading) {
  auto c = view_->circleButton();
  PLMUIView* C = c->superview();
  const PLMSize circle = c->bounds().size;
  PLMUIView::performWithoutAnimation([&] {
    for (const ButtonPlace& place : kButtonPlaces) {
      const auto& container = views_.*place.container;
      if (!container) continue;
      if (place.role == ButtonRole::Blank) {
        container->setHidden(true);
        continue;
      }
      container->setTransform(tuckedButton(place, place.beside ? circle.width : circle.height));
      if (place.role == ButtonRole::ResourceUpdate) (views_.*place.button)->imageView()->setAlpha(0);
    }
  });
  // Each button beside the circle springs out on its own, the column together.
  for (const ButtonPlace& place : kButtonPlaces) {
    auto container = views_.*place.container;
    auto button = views_.*place.button;
    if (!place.beside || !container) continue;
    auto& layer = button->imageView()->layer();
    if (downloading && !layer.animationForKey(kUpdateSpinKey)) layer.addAnimation(updateSpin(), kUpdateSpinKey);
    PLMUIView::animateSpring(T::longestAnimationInterval(), 0, kFlyOutDamping, kFlyOutVelocity,
                             PLMUIViewAnimationOptions::CurveLinear, [&] {
                               container->setTransform(PLMAffineTransform::identity());
                               button->imageView()->setAlpha(1);
                             });
  }
  PLMUIView::animateSpring(T::longestAnimationInterval(), 0, kFlyOutDamping, kFlyOutVelocity,
                           PLMUIViewAnimationOptions::CurveLinear, [&] {
                             for (const ButtonPlace& place : kButtonPlaces)
                               if (!place.beside)
                                 (views_.*place.container)->setTransform(PLMAffineTransform::identity());
                             C->setTransform(PLMAffineTransform::identity());
                             c->setBackgroundEffectHidden(false);
                           });
}

void PLMCircleMenuButtons::tuckIn() {
  for (const ButtonPlace& place : kButtonPlaces)
    if (const auto& button = views_.*place.button) {
      button->imageView()->setAlpha(0);
      button->showBackgroundShadow(false);
    }
  for (const ButtonPlace& place : kButtonPlaces)
    if (const auto& container = views_.*place.container)
      container->setTransform(place.role == ButtonRole::Blank
                                  ? PLMAffineTransform::identity()
                                  : tuckedButton(place, W::circleButtonWidth(), kTuckedScale));
  view_->circleButton()->superview()->setTransform(PLMAffineTransform::identity());
}

void PLMCircleMenuButtons::remove() {
  if (views_.resourceUpdateButton) views_.resourceUpdateButton->imageView()->layer().removeAnimation(kUpdateSpinKey);
  for (const ButtonPlace& place : kButtonPlaces)
    if (const auto& container = views_.*place.container) container->removeFromSuperview();
  views_ = {};
}

void PLMCircleMenuButtons::ripple(std::function<void()> done) {
  // The circle button with the blank at its place, then the column upwards.
  std::vector<const ButtonPlace*> column;
  for (const ButtonPlace& place : kButtonPlaces)
    if (!place.beside) column.push_back(&place);
  std::stable_sort(column.begin(), column.end(),
                   [](const ButtonPlace* a, const ButtonPlace* b) { return a->widths < b->widths; });
  auto waves = std::make_shared<RippleWaves>();
  waves->push_back({view_->circleButton()->superview()->shared_from_this()});
  for (const ButtonPlace* place : column) {
    if (place->widths > 0) waves->emplace_back();
    waves->back().push_back(views_.*place->container);
  }
  growRipple(waves, 0, std::move(done));
}
