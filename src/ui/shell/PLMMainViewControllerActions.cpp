// The main screen's switch and its statistics timer: the engine is started, stopped and
// asked through the engine-control and statistics stores.
#include <cmath>

#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMSmallRecords.h"
#include "hub/PLMEngineControl.h"
#include "hub/PLMStatisticsStore.h"
#include "hub/PLMSwitches.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/screens/panels/PLMTrafficContentViewController.h"
#include "ui/shell/PLMMainView.h"
#include "ui/shell/PLMMainViewController.h"

namespace {
constexpr const char* kCircleRotateKey = "kPLMMainViewControllerCircleButtonRotateAnimationKey";
}  // namespace

void PLMMainViewController::presentError(const std::string& title, const std::string& message) {
  presentOnTop({.title = PLMText::key(title),
                .message = PLMText::verbatim(message),
                .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true}}});
}

std::shared_ptr<PLMUIViewController> PLMMainViewController::presentOnTop(const PLMAlert& alert) {
  PLMUIViewController* top = this;
  while (top->presentedViewController()) top = top->presentedViewController().get();
  auto made = alert.make(this);
  top->presentViewController(made, true);
  return made;
}

void PLMMainViewController::refuseStart(const PLMEngineRefusal& refusal) {
  auto vpnSwitch = mainView().vpnSwitch();
  vpnSwitch->setOn(false, true);
  vpnSwitch->setUserInteractionEnabled(true);
  pauseRotation();
  presentError(PLMEngineRefusal::kTitleKey, refusal.message());
}

void PLMMainViewController::vpnSwitchHandler() {
  auto vpnSwitch = mainView().vpnSwitch();
  if (!vpnSwitch->isOn()) {
    std::weak_ptr<PLMMainViewController> weak = self();
    stores_.engine->stopTunnelWithCompletionHandler([weak](std::optional<PLMError> error) {
      auto s = weak.lock();
      if (!s || !error) return;
      s->mainView().vpnSwitch()->setOn(true, true);
      s->keepRotating();
      s->presentError("TITLE_ERROR", error->localizedDescription());
    });
    return;
  }
  vpnSwitch->setUserInteractionEnabled(false);
  std::weak_ptr<PLMMainViewController> weak = self();
  auto progress = [weak](PLMEngineControl::StartStage stage) {
    if (auto s = weak.lock()) s->startProgressed(stage);
  };
  stores_.engine->startTunnelWithCompletionHandler(progress, [weak](std::optional<PLMEngineRefusal> refusal) {
    if (auto s = weak.lock()) s->startEnded(refusal);
  });
}

void PLMMainViewController::startProgressed(PLMEngineControl::StartStage stage) {
  using Stage = PLMEngineControl::StartStage;
  // The intermediate states of the start do not move the circle button.
  if (stage == Stage::ChecksPassed) observingStatus_ = false;
  if (stage == Stage::DatabaseBuildBegins) {
    databaseIndicator_ = PLMLoadingIndicatorView::initWithTop();
    databaseIndicator_->showHud();
  }
  if (stage == Stage::DatabaseBuildEnds && databaseIndicator_) std::exchange(databaseIndicator_, nullptr)->removeHud();
  if (stage == Stage::StartRequested && stores_.switches->HTTPAnalyzerLevel() == 1) presentAnalyzerWarning();
}

void PLMMainViewController::presentAnalyzerWarning() {
  std::string message = PLMLanguageManager::text("PELLUMO_0429");
  if (!stores_.switches->extraMitMHostnames().empty())
    message += "\n\n" + PLMLanguageManager::text("PELLUMO_0507") + ": " + stores_.switches->extraMitMHostnames();
  PLMAlert{.title = "TITLE_WARNING", .message = PLMText::verbatim(message), .actions = {{"ACTION_OK"}}}.present(*this);
}

void PLMMainViewController::startEnded(const std::optional<PLMEngineRefusal>& refusal) {
  observingStatus_ = true;
  if (refusal) return refuseStart(*refusal);
  auto vpnSwitch = mainView().vpnSwitch();
  presentTunnelStatus(stores_.engine->tunnelStatus(), true);
  mainView().connectionStateLabel()->setText(stores_.engine->descriptionOfConnectionState());
  vpnSwitch->setOnTintColor(PLMColorPanel::secondaryTintColor()->withAlphaComponent(0.3));
  const double wait = PLMTimingPanel::switchButtonAnimationDuration();
  PLMUIClock::shared().after(wait, [vpnSwitch, wait] {
    vpnSwitch->setOnTintColor(PLMColorPanel::secondaryTintColor());
    PLMUIClock::shared().after(wait, [vpnSwitch] { vpnSwitch->setUserInteractionEnabled(true); });
  });
}

void PLMMainViewController::stopRunningVPNIfNeeded() {
  if (mainView().vpnSwitch()->isOn()) stores_.engine->stopRunningTunnelIfNeeded();
}

// ---- statistics timer

double PLMMainViewController::rotationDurationForSpeed(uint64_t s) {
  if (s > 31457250) return 1.0;
  if (s > 10485750) return 1.5;
  if (s > 5242875) return 2.0;
  if (s >= 1048576) return 2.5;
  if (s > 102400) return 3.0;
  return static_cast<float>(4.8);
}

double PLMMainViewController::nextRotationDuration(double current, double target) {
  if (target == current || target == 1.0 || target == 1.5) return target;
  double next = target;
  // Slows down one band per tick.
  if (target > 3.0 && current < 3.0) next = 3.0;
  if (next > 2.5 && current < 2.5) next = 2.5;
  if (next > 2.0 && current < 2.0) next = 2.0;
  if (next > 1.5 && current < 1.5) next = 1.5;
  return next;
}

void PLMMainViewController::initTimer() {
  if (statisticsTimer_) statisticsTimer_->invalidate();
  std::weak_ptr<PLMMainViewController> weak = self();
  auto tick = [weak](PLMUITimer&) {
    auto s = weak.lock();
    if (!s) return;
    const PLMEngineStatus status = s->stores_.engine->tunnelStatus();
    if (status == PLMEngineStatus::Connected || status == PLMEngineStatus::Reasserting) {
      if (!s->startDate_)
        if (auto date = s->stores_.engine->startDate())
          s->startDate_ = PLMUIClock::shared().now() - (PLMDate::now().unixSeconds() - date->unixSeconds());
      const double now = PLMUIClock::shared().now();
      std::weak_ptr<PLMMainViewController> again = s;
      s->stores_.statistics->retrieveTunnelStatisticsWithCompletionHandler([again, now](bool) {
        if (auto t = again.lock()) t->handleStatisticsAnswer(now);
      });
    } else if (!s->mainView().isNotifyViewHidden()) {
      s->mainView().setNotifyViewHidden(true);
    }
  };
  statisticsTimer_ = PLMUITimer::scheduledTimer(1, true, tick);
  statisticsTimer_->fire();
}

double PLMMainViewController::circleButtonRotationAngle() const {
  const auto& layer = mainView().circleButton()->imageView()->layer();
  const auto* a = layer.animationForKey(kCircleRotateKey);
  if (!a || a->duration <= 0) return 0;
  const double elapsed = layer.convertTime(PLMUIClock::shared().now()) - a->beginTime;
  return std::fmod(a->fromValue + (elapsed / a->duration) * 2 * M_PI, 2 * M_PI);
}

void PLMMainViewController::handleStatisticsAnswer(double tickTime) {
  const auto& rows = stores_.statistics->trafficInfoArray();
  uint64_t total = 0;
  if (rows)
    for (const auto& info : *rows) total += info->uploadSpeed + info->downloadSpeed;
  // The turn follows the traffic: it rests, where it stands, while nothing flows, so an
  // idle screen costs nothing to draw.
  if (rows && total == 0) pauseRotation();
  if (total > 0 && mainView().vpnSwitch()->isOn()) keepRotating();
  if (total > 0) {
    auto& layer = mainView().circleButton()->imageView()->layer();
    if (const auto* running = layer.animationForKey(kCircleRotateKey)) {
      const double target = rotationDurationForSpeed(total);
      const double next = nextRotationDuration(running->duration, target);
      if (next != running->duration) {
        // Continues from the angle shown now: the new turn begins now, at that angle.
        const double angle = circleButtonRotationAngle();
        PLMUIBasicAnimation a = *running;
        a.fromValue = angle;
        a.toValue = static_cast<float>(angle + 2 * M_PI);
        a.duration = next;
        a.beginTime = 0;
        layer.removeAnimation(kCircleRotateKey);
        layer.addAnimation(a, kCircleRotateKey);
      }
    }
  }
  if (auto child = shownContentController()) child->refreshInfo();
  if (auto sheet = PLMTrafficContentViewController::sheetOf(presentedViewController())) sheet->refreshInfo();
  if (startDate_ && tickTime - *startDate_ > 5) {
    auto& v = mainView();
    const bool unsatisfied = stores_.statistics->pathStatusUnsatisfied();
    if (unsatisfied == v.isNotifyViewHidden()) {
      v.setNotifyText(PLMLanguageManager::text("PELLUMO_0005"));
      v.setNotifyDetailText(PLMLanguageManager::text("PELLUMO_0006"));
      v.setNotifyViewHidden(!unsatisfied);
    }
  }
}
