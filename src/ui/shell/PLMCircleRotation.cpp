#include "ui/shell/PLMCircleRotation.h"

#include <cmath>
#include <iterator>

#include "ui/kit/PLMVisualEffectButton.h"
#include "ui/platform/PLMUIClock.h"

namespace {
constexpr const char* kCircleTurnKey = "kPLMMainViewControllerCircleButtonRotateAnimationKey";
// A turn while nothing flows (a single-precision value).
const double kCircleRestingSeconds = static_cast<float>(4.8);

// Above a speed (bytes per second) a turn takes its seconds; the fastest band first.
struct TurnBand {
  uint64_t above;
  double seconds;
};
constexpr TurnBand kTurnBands[] = {
    {31457250, 1.0}, {10485750, 1.5}, {5242875, 2.0}, {1048575, 2.5}, {102400, 3.0},
};

PLMUIBasicAnimation circleTurn(double from, double seconds) {
  PLMUIBasicAnimation a;
  a.keyPath = "transform.rotation.z";
  a.fromValue = from;
  a.toValue = static_cast<float>(from + 2 * M_PI);
  a.duration = seconds;
  a.repeatCount = PLMUIBasicAnimation::kForever;
  return a;
}
}  // namespace

PLMCircleRotation::PLMCircleRotation(std::shared_ptr<PLMVisualEffectButton> circleButton)
    : circleButton_(std::move(circleButton)) {}

PLMUILayer& PLMCircleRotation::layer() const {
  return circleButton_->imageView()->layer();
}

PLMUIBasicAnimation PLMCircleRotation::restingTurn() {
  return circleTurn(0, kCircleRestingSeconds);
}

double PLMCircleRotation::durationForSpeed(uint64_t bytesPerSecond) {
  for (const TurnBand& band : kTurnBands)
    if (bytesPerSecond > band.above) return band.seconds;
  return kCircleRestingSeconds;
}

double PLMCircleRotation::nextDuration(double current, double target) {
  // The two fastest bands come at once, whatever the current one.
  if (target == current || target == kTurnBands[0].seconds || target == kTurnBands[1].seconds) return target;
  double next = target;
  // Slower: no band between the current and the target is skipped.
  for (auto band = std::rbegin(kTurnBands); band != std::prev(std::rend(kTurnBands)); ++band)
    if (next > band->seconds && current < band->seconds) next = band->seconds;
  return next;
}

bool PLMCircleRotation::isRotating() const {
  return layer().animationForKey(kCircleTurnKey) && layer().speed() != 0;
}

double PLMCircleRotation::duration() const {
  const auto* a = layer().animationForKey(kCircleTurnKey);
  return a ? a->duration : 0;
}

namespace {
// The angle a layer's turn under `key` shows now, in radians from 0 to 2π.
double angleOf(const PLMUILayer& layer, const char* key) {
  const auto* a = layer.animationForKey(key);
  if (!a || a->duration <= 0) return 0;
  const double elapsed = layer.convertTime(PLMUIClock::shared().now()) - a->beginTime;
  return std::fmod(a->fromValue + (elapsed / a->duration) * 2 * M_PI, 2 * M_PI);
}
}  // namespace

double PLMCircleRotation::angle() const {
  return angleOf(layer(), kCircleTurnKey);
}

void PLMCircleRotation::pause() {
  auto& l = layer();
  // Paused already: setting it again would redraw the page for nothing.
  if (!l.animationForKey(kCircleTurnKey) || l.speed() == 0) return;
  const double t = l.convertTime(PLMUIClock::shared().now());
  l.setSpeed(0);
  l.setTimeOffset(t);
}

void PLMCircleRotation::keepRotating() {
  auto& l = layer();
  if (!l.animationForKey(kCircleTurnKey)) {
    l.addAnimation(restingTurn(), kCircleTurnKey);
    return;
  }
  if (l.speed() != 0) return;
  // Resumes at the angle where it paused.
  const double paused = l.timeOffset();
  l.setSpeed(1);
  l.setTimeOffset(0);
  l.setBeginTime(0);
  l.setBeginTime(l.convertTime(PLMUIClock::shared().now()) - paused);
}

void PLMCircleRotation::followTraffic(std::optional<uint64_t> total, bool engineOn) {
  if (!total) return;
  if (engineOn) keepRotating();
  if (layer().speed() != 0) followSpeed(layer(), kCircleTurnKey, *total);
  if (PLMUILayer* menu = menuImageLayer_ ? menuImageLayer_() : nullptr) followSpeed(*menu, kCircleTurnKey, *total);
}

void PLMCircleRotation::followSpeed(PLMUILayer& layer, const char* key, uint64_t total) {
  const auto* running = layer.animationForKey(key);
  if (!running) return;
  const double next = nextDuration(running->duration, durationForSpeed(total));
  if (next == running->duration) return;
  // The new turn begins now, at the angle shown.
  const double from = angleOf(layer, key);
  PLMUIBasicAnimation a = *running;
  a.fromValue = from;
  a.toValue = static_cast<float>(from + 2 * M_PI);
  a.duration = next;
  a.beginTime = 0;
  layer.removeAnimation(key);
  layer.addAnimation(a, key);
}
