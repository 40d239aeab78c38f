#include "ui/shell/PLMAnimationViewFireworks.h"

#include <numbers>

#include "platform/PLMLog.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/platform/PLMUIColor.h"
#include "ui/platform/PLMUIImage.h"
#include "ui/platform/PLMUIWindow.h"

namespace {

PLMUIEmitterCell sparkle(int index, double birthRate, double spin) {
  PLMUIEmitterCell c;
  c.name = "sparkle" + std::to_string(index);
  c.contents = PLMUIImage::named(c.name);
  c.scale = 1 / PLMUIApplication::shared().screenTraits().displayScale;
  c.velocity = 300;
  c.velocityRange = 40;
  c.lifetime = static_cast<float>(3);
  c.birthRate = static_cast<float>(birthRate);
  c.yAcceleration = 500;
  c.emissionRange = 0.7 * std::numbers::pi;
  c.scaleSpeed = 0;
  c.spin = spin;
  c.spinRange = index == 1 ? -4 : 4;
  c.duration = 0.1;
  return c;
}

}  // namespace

PLMAnimationViewFireworks::PLMAnimationViewFireworks(PLMPoint location, PLMUIView& firingView)
    : PLMUIView(firingView.convertRectToView(firingView.bounds(), nullptr)) {
  setBackgroundColor(PLMUIColor::clearColor());
  setUserInteractionEnabled(false);
  mortor_ = std::make_shared<PLMUIEmitterLayer>();
  // The emitter covers the view, so its position is in the firing view's coordinates.
  mortor_->setFrame(bounds());
  mortor_->setEmitterPosition(location);
  PLMUIEmitterCell rocket;
  rocket.name = "rocket";
  rocket.emissionLongitude = -std::numbers::pi / 2;
  rocket.emissionRange = 0;
  rocket.lifetime = static_cast<float>(1);
  rocket.birthRate = static_cast<float>(1);
  rocket.velocity = 10;
  rocket.yAcceleration = 0;
  const double spins[] = {-2, 1, -2, -1, -2, 0};
  for (int i = 1; i <= 6; i++) rocket.emitterCells.push_back(sparkle(i, i == 6 ? 30 : 80, spins[i - 1]));
  mortor_->setEmitterCells({rocket});
}

PLMAnimationViewFireworks::~PLMAnimationViewFireworks() {
  PLMLogDebug("[{}] Dealloc.", className());
}

void PLMAnimationViewFireworks::animateOnceWithCompletionHandler(std::function<void(bool)> completion) {
  auto& clock = PLMUIClock::shared();
  mortor_->setBeginTime(clock.now());
  layer().addSublayer(mortor_);
  if (PLMUIWindow* window = PLMUIApplication::shared().keyWindow())
    window->addSubview(std::static_pointer_cast<PLMUIView>(shared_from_this()));
  std::weak_ptr<PLMAnimationViewFireworks> weak =
      std::static_pointer_cast<PLMAnimationViewFireworks>(shared_from_this());
  // The carrier stops being born; sparkles already thrown fall on.
  clock.after(kRocketSeconds, [weak] {
    if (auto self = weak.lock()) self->mortor_->setBirthRate(0);
  });
  clock.after(kShowSeconds, [weak, completion = std::move(completion)] {
    if (auto self = weak.lock()) {
      self->mortor_->removeFromSuperlayer();
      self->removeFromSuperview();
    }
    if (completion) completion(true);
  });
}
