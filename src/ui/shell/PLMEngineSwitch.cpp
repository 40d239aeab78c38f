#include "ui/shell/PLMEngineSwitch.h"

#include "foundation/PLMLanguageManager.h"
#include "hub/PLMStatisticsStore.h"
#include "hub/PLMSwitches.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/shell/PLMCircleRotation.h"
#include "ui/shell/PLMMainView.h"

namespace {
// The switch's tint while a start settles.
constexpr double kSettlingTintAlpha = 0.3;
}  // namespace

PLMEngineSwitch::PLMEngineSwitch(Stores stores, std::shared_ptr<PLMMainView> view,
                                 std::shared_ptr<PLMCircleRotation> rotation, std::weak_ptr<PLMUIViewController> screen,
                                 Hooks hooks)
    : stores_(std::move(stores)),
      view_(std::move(view)),
      rotation_(std::move(rotation)),
      screen_(std::move(screen)),
      hooks_(std::move(hooks)) {}

void PLMEngineSwitch::install() {
  if (stores_.engine->startDate()) {
    view_->vpnSwitch()->setOn(true, false);
    rotation_->keepRotating();
  }
  std::weak_ptr<PLMEngineSwitch> weak = shared_from_this();
  view_->vpnSwitch()->addTarget(PLMUIControlEvent::ValueChanged, [weak](PLMUIControl&) {
    if (auto s = weak.lock()) s->switchChanged();
  });
  // The store's slots run on the main queue, as this does.
  connections_.push_back(stores_.engine->statusChanged.connect([this](PLMEngineStatus status) {
    if (observingStatus_) statusChanged(status);
  }));
}

void PLMEngineSwitch::presentCurrentState() {
  view_->connectionStateLabel()->setText(stores_.engine->descriptionOfConnectionState());
  presentStatus(stores_.engine->tunnelStatus(), false);
}

void PLMEngineSwitch::switchChanged() {
  auto vpnSwitch = view_->vpnSwitch();
  std::weak_ptr<PLMEngineSwitch> weak = shared_from_this();
  if (!vpnSwitch->isOn()) {
    stores_.engine->stopTunnelWithCompletionHandler([weak](std::optional<PLMError> error) {
      auto s = weak.lock();
      if (!s || !error) return;
      s->view_->vpnSwitch()->setOn(true, true);
      s->rotation_->keepRotating();
      s->hooks_.presentError("TITLE_ERROR", error->localizedDescription());
    });
    return;
  }
  vpnSwitch->setUserInteractionEnabled(false);
  auto progress = [weak](PLMEngineControl::StartStage stage) {
    if (auto s = weak.lock()) s->startProgressed(stage);
  };
  stores_.engine->startTunnelWithCompletionHandler(progress, [weak](std::optional<PLMEngineRefusal> refusal) {
    if (auto s = weak.lock()) s->startEnded(refusal);
  });
}

void PLMEngineSwitch::startProgressed(PLMEngineControl::StartStage stage) {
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

void PLMEngineSwitch::presentAnalyzerWarning() {
  auto screen = screen_.lock();
  if (!screen) return;
  std::string message = PLMLanguageManager::text("PELLUMO_0429");
  if (!stores_.switches->extraMitMHostnames().empty())
    message += "\n\n" + PLMLanguageManager::text("PELLUMO_0507") + ": " + stores_.switches->extraMitMHostnames();
  PLMAlert warning{.title = "TITLE_WARNING", .message = PLMText::verbatim(message), .actions = {{"ACTION_OK"}}};
  warning.present(*screen);
}

void PLMEngineSwitch::startEnded(const std::optional<PLMEngineRefusal>& refusal) {
  observingStatus_ = true;
  if (refusal) return refuseStart(*refusal);
  auto vpnSwitch = view_->vpnSwitch();
  presentStatus(stores_.engine->tunnelStatus(), true);
  view_->connectionStateLabel()->setText(stores_.engine->descriptionOfConnectionState());
  vpnSwitch->setOnTintColor(PLMColorPanel::secondaryTintColor()->withAlphaComponent(kSettlingTintAlpha));
  const double wait = PLMTimingPanel::switchButtonAnimationDuration();
  PLMUIClock::shared().after(wait, [vpnSwitch, wait] {
    vpnSwitch->setOnTintColor(PLMColorPanel::secondaryTintColor());
    PLMUIClock::shared().after(wait, [vpnSwitch] { vpnSwitch->setUserInteractionEnabled(true); });
  });
}

void PLMEngineSwitch::refuseStart(const PLMEngineRefusal& refusal) {
  auto vpnSwitch = view_->vpnSwitch();
  vpnSwitch->setOn(false, true);
  vpnSwitch->setUserInteractionEnabled(true);
  rotation_->pause();
  hooks_.presentError(PLMEngineRefusal::kTitleKey, refusal.message());
}

void PLMEngineSwitch::stopRunningEngineIfNeeded() {
  if (view_->vpnSwitch()->isOn()) stores_.engine->stopRunningTunnelIfNeeded();
}

void PLMEngineSwitch::presentStatus(PLMEngineStatus status, bool animated) {
  const bool up = plm_engineIsUp(status);
  view_->vpnSwitch()->setOn(up, animated);
  if (up)
    rotation_->keepRotating();
  else
    rotation_->pause();
}

void PLMEngineSwitch::statusChanged(PLMEngineStatus status) {
  view_->connectionStateLabel()->setText(stores_.engine->descriptionOfConnectionState());
  presentStatus(status, true);
  if (!plm_engineIsUp(status)) {
    stores_.statistics->setPathStatusUnsatisfied(true);
    stores_.statistics->setTrafficInfoArray(std::nullopt);
    if (hooks_.engineDown) hooks_.engineDown();
  }
  if (status != PLMEngineStatus::Disconnected) return;
  // Reported at most once.
  auto text = stores_.engine->takeLastDisconnectError();
  if (!text || disconnectAlert_) return;
  std::weak_ptr<PLMEngineSwitch> weak = shared_from_this();
  disconnectAlert_ = hooks_.present({.title = "TITLE_APP_NAME",
                                     .message = PLMText::verbatim(*text),
                                     .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true, [weak] {
                                                    if (auto s = weak.lock()) s->disconnectAlert_.reset();
                                                  }}}});
}
