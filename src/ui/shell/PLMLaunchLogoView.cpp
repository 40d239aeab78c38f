#include "ui/shell/PLMLaunchLogoView.h"

#include <cmath>

#include "foundation/PLMLanguageManager.h"
#include "hub/PLMAppIcon.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/platform/PLMUIControls.h"

namespace {
// The logo stands this far above the safe area's bottom.
constexpr double kLogoAboveBottom = 100;
// A glow whose top lies further down than this lifts to it on the long exit.
constexpr double kLiftedGlowTop = 120;

// A scale by s that also lifts the view by d points.
PLMAffineTransform scaleAndLift(double s, double d) {
  return {s, 0, 0, s, 0, -d};
}

PLMUIBasicAnimation logoRotation(double to) {
  PLMUIBasicAnimation a;
  a.keyPath = "transform.rotation.z";
  a.fromValue = 0;
  a.toValue = to;
  a.duration = 4;
  a.repeatCount = PLMUIBasicAnimation::kForever;
  a.timingFunction = "easeIn";
  return a;
}

// Animations added without a key get one of their own.
std::string unkeyed() {
  static uint64_t next = 0;
  return "plm.unkeyed." + std::to_string(++next);
}
}  // namespace

std::string PLMLaunchLogoView::glowImageName(const std::optional<std::string>& name) {
  const int number = PLMAppIcon::iconNumber(name);
  // Alternates are "launch-image-glow-alt<number>"; the name is built so the icon check
  // sees only whole names.
  std::string glow = "launch-image-glow";
  if (number > 0) glow += "-alt" + std::to_string(number);
  return glow;
}

std::optional<std::string> PLMLaunchLogoView::glowBackgroundImageName(const std::optional<std::string>& name) {
  if (name == "AppIcon-7" || name == "AppIcon-8") return "launch-image-glow-background";
  return std::nullopt;
}

PLMLaunchLogoView::PLMLaunchLogoView(const std::optional<std::string>& alternateIconName) {
  setBackgroundColor(PLMUIColor::blackColor());
  setTranslatesAutoresizingMaskIntoConstraints(false);
  auto backgroundName = glowBackgroundImageName(alternateIconName);
  auto background =
      std::make_shared<PLMUIImageView>(backgroundName ? PLMUIImage::named(*backgroundName) : PLMUIImagePtr());
  background->setAlpha(0);
  auto image = std::make_shared<PLMUIImageView>(PLMUIImage::named(glowImageName(alternateIconName)));
  auto label = std::make_shared<PLMUILabel>();
  label->setText(PLMLanguageManager::text("TITLE_APP_NAME"));
  label->setFont(PLMFontPanel::largeTitleBarTitleFont());
  const PLMSize box = label->intrinsicContentSize();
  label->setTextColor(PLMColorPanel::gradientTitleColorWithWidth(std::ceil(box.width), std::ceil(box.height)));
  std::vector<PLMUILayoutConstraintPtr> c;
  for (PLMUIViewPtr v : {PLMUIViewPtr(background), PLMUIViewPtr(image), PLMUIViewPtr(label)}) {
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(v);
    c.push_back(v->centerXAnchor().constraintEqualTo(centerXAnchor()));
    c.push_back(v->bottomAnchor().constraintEqualTo(safeAreaLayoutGuide().bottomAnchor(), -kLogoAboveBottom));
  }
  PLMUILayoutConstraint::activate(c);
  background_ = background;
  image_ = image;
  label_ = label;
}

void PLMLaunchLogoView::cover(PLMUIView& parent) {
  parent.addSubview(shared_from_this());
  PLMUILayoutConstraint::activate({
      leftAnchor().constraintEqualTo(parent.leftAnchor()),
      rightAnchor().constraintEqualTo(parent.rightAnchor()),
      topAnchor().constraintEqualTo(parent.topAnchor()),
      bottomAnchor().constraintEqualTo(parent.bottomAnchor()),
  });
}

void PLMLaunchLogoView::dismiss(std::function<void()> done) {
  auto self = std::static_pointer_cast<PLMLaunchLogoView>(shared_from_this());
  auto leave = [self, done] {
    self->removeFromSuperview();
    if (done) done();
  };
  auto image = image_.lock();
  auto background = background_.lock();
  if (!image || !background) return leave();
  image->layer().addAnimation(logoRotation(float(10 * M_PI)), unkeyed());
  const double d = image->frame().origin.y - kLiftedGlowTop;
  if (d <= 0) {
    background->setAlpha(0.4);
    PLMUIView::animate(
        PLMTimingPanel::longAnimationInterval(), PLMTimingPanel::controllerAnimationTransitionDuration(), 0,
        [self] { self->setAlpha(0); },
        [image, leave](bool) {
          image->layer().removeAllAnimations();
          leave();
        });
    return;
  }
  background->setTransform(scaleAndLift(0.3, d));
  PLMUIView::animate(
      PLMTimingPanel::longAnimationInterval(), 0, 0, [image, d] { image->setTransform(scaleAndLift(0.66, d)); },
      [self, image, background, d, leave](bool) {
        background->layer().addAnimation(logoRotation(float(-10 * M_PI)), unkeyed());
        PLMUIView::animateSpring(PLMTimingPanel::controllerAnimationTransitionDuration(), 0, 0.4, 1, 0,
                                 [background, d] {
                                   background->setTransform(scaleAndLift(0.66, d));
                                   background->setAlpha(0.5);
                                 });
        PLMUIView::animate(
            PLMTimingPanel::shortAnimationInterval(), PLMTimingPanel::controllerAnimationTransitionDuration(), 0,
            [self, background, d] {
              self->setAlpha(0);
              background->setTransform(scaleAndLift(2, d));
              background->setAlpha(1);
            },
            [image, background, leave](bool) {
              image->layer().removeAllAnimations();
              background->layer().removeAllAnimations();
              leave();
            });
      });
}
