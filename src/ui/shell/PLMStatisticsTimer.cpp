#include "ui/shell/PLMStatisticsTimer.h"

#include "foundation/PLMLanguageManager.h"
#include "hub/PLMEngineControl.h"
#include "hub/PLMStatisticsStore.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/shell/PLMCircleRotation.h"
#include "ui/shell/PLMMainView.h"

namespace {
constexpr double kStatisticsTickSeconds = 1;
// The path warning waits this long after a start: the path settles first.
constexpr double kPathWarningAfterStart = 5;
}  // namespace

PLMStatisticsTimer::PLMStatisticsTimer(Stores stores, std::shared_ptr<PLMMainView> view,
                                       std::shared_ptr<PLMCircleRotation> rotation, std::function<void()> answered)
    : stores_(std::move(stores)),
      view_(std::move(view)),
      rotation_(std::move(rotation)),
      answered_(std::move(answered)) {}

PLMStatisticsTimer::~PLMStatisticsTimer() {
  if (timer_) timer_->invalidate();
}

void PLMStatisticsTimer::start() {
  if (timer_) timer_->invalidate();
  std::weak_ptr<PLMStatisticsTimer> weak = shared_from_this();
  timer_ = PLMUITimer::scheduledTimer(kStatisticsTickSeconds, true, [weak](PLMUITimer&) {
    if (auto s = weak.lock()) s->tick();
  });
  timer_->fire();
}

void PLMStatisticsTimer::stop() {
  if (timer_) timer_->invalidate();
  timer_.reset();
}

void PLMStatisticsTimer::tick() {
  const PLMEngineStatus status = stores_.engine->tunnelStatus();
  if (status != PLMEngineStatus::Connected && status != PLMEngineStatus::Reasserting) {
    if (!view_->isNotifyViewHidden()) view_->setNotifyViewHidden(true);
    return;
  }
  if (!startDate_)
    if (auto date = stores_.engine->startDate())
      startDate_ = PLMUIClock::shared().now() - (PLMDate::now().unixSeconds() - date->unixSeconds());
  const double now = PLMUIClock::shared().now();
  std::weak_ptr<PLMStatisticsTimer> weak = shared_from_this();
  stores_.statistics->retrieveTunnelStatisticsWithCompletionHandler([weak, now](bool) {
    if (auto s = weak.lock()) s->handleAnswer(now);
  });
}

void PLMStatisticsTimer::handleAnswer(double tickTime) {
  const auto& rows = stores_.statistics->trafficInfoArray();
  std::optional<uint64_t> total;
  if (rows) {
    total = 0;
    for (const auto& info : *rows) *total += info->uploadSpeed + info->downloadSpeed;
  }
  rotation_->followTraffic(total, view_->vpnSwitch()->isOn());
  if (answered_) answered_();
  if (!startDate_ || tickTime - *startDate_ <= kPathWarningAfterStart) return;
  const bool unsatisfied = stores_.statistics->pathStatusUnsatisfied();
  if (unsatisfied != view_->isNotifyViewHidden()) return;
  view_->setNotifyText(PLMLanguageManager::text("PELLUMO_0005"));
  view_->setNotifyDetailText(PLMLanguageManager::text("PELLUMO_0006"));
  view_->setNotifyViewHidden(!unsatisfied);
}
