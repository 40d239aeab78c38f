// The main screen's switch road and its statistics timer.
#include "config/PLMConfigurationError.h"
#include "config/PLMConfigurationManager.h"
#include "config/PLMConfigurationValidation.h"
#include "entries/PLMHTTPBackend.h"
#include "entries/PLMRewrite.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMSmallRecords.h"
#include "hub/PLMDashboardManager.h"
#include "hub/PLMResourceUpdater.h"
#include "hub/PLMTunnelProviderManager.h"
#include "interception/PLMCertificateManager.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/shell/PLMMainView.h"
#include "ui/shell/PLMMainViewController.h"

namespace {
// From this many filters on, the start skips the extra reload and shows the loading
// indicator while the filter database is built.
constexpr size_t kLargeFilterCount = 10000;
constexpr const char* kCircleRotateKey = "kPLMMainViewControllerCircleButtonRotateAnimationKey";

std::string twoLines(const std::string& key, const std::string& second) {
  return PLMLanguageManager::text(key) + "\n" + second;
}

// Warms the hub's caches of the scripts and bodies the configuration names.
void prepareLocalScripts(PLMResourceUpdater& resources) {
  auto& configuration = PLMConfigurationManager::sharedManager();
  auto ignore = [](bool) {};
  if (auto rewrites = configuration.rules().rewrites())
    for (const auto& r : *rewrites) {
      if (PLMRewrite::isScriptAction(r->action()) && r->scriptLocation())
        resources.updateLocalScriptResource(*r->scriptLocation(), 2, ignore);
      else if (r->action() == kPLMRewriteActionEchoResponse && r->bodyLocation())
        resources.updateLocalDataResource(*r->bodyLocation(), ignore);
    }
  if (auto backends = configuration.entries().backends())
    for (const auto& b : *backends)
      if (b->scriptLocation()) resources.updateLocalScriptResource(*b->scriptLocation(), 4, ignore);
  for (const auto& checker : configuration.general().locationScriptCheckers())
    if (!checker.disabled && !checker.scriptPath.empty())
      resources.updateLocalScriptResource(checker.scriptPath, 1, ignore);
  if (auto parser = configuration.general().resourceParserURLString(); !parser.empty())
    resources.updateLocalScriptResource(parser, 0, ignore);
}
}  // namespace

void PLMMainViewController::presentError(const std::string& title, const std::string& message) {
  auto alert = PLMUIAlertController::make(PLMLanguageManager::text(title), message, PLMUIAlertControllerStyle::Alert);
  auto done = PLMUIAlertAction::make(PLMLanguageManager::text("ACTION_DONE"), PLMUIAlertActionStyle::Default);
  alert->addAction(done);
  alert->setPreferredAction(done);
  PLMUIViewController* top = this;
  while (top->presentedViewController()) top = top->presentedViewController().get();
  top->presentViewController(alert, true);
}

void PLMMainViewController::refuseStart(const std::string& title, const std::string& message) {
  auto vpnSwitch = mainView().vpnSwitch();
  vpnSwitch->setOn(false, true);
  vpnSwitch->setUserInteractionEnabled(true);
  pauseRotation();
  presentError(title, message);
}

void PLMMainViewController::vpnSwitchHandler() {
  auto vpnSwitch = mainView().vpnSwitch();
  if (!vpnSwitch->isOn()) {
    std::weak_ptr<PLMMainViewController> weak = self();
    hub_->stopTunnelWithCompletionHandler([weak](std::optional<PLMError> error) {
      auto s = weak.lock();
      if (!s || !error) return;
      s->mainView().vpnSwitch()->setOn(true, true);
      s->keepRotating();
      s->presentError("TITLE_ERROR", error->localizedDescription());
    });
    return;
  }
  vpnSwitch->setUserInteractionEnabled(false);
  auto& configuration = PLMConfigurationManager::sharedManager();
  PLMError error;
  if (!configuration.validation().validateDefaultConfigurationwithError(&error))
    return refuseStart("TITLE_ERROR", error.localizedDescription());
  const auto filters = configuration.rules().filters();
  const size_t filterCount = filters ? filters->size() : 0;
  if (filterCount < kLargeFilterCount && !configuration.reloadDefaultConfigurationWithError(&error))
    return refuseStart("TITLE_ERROR", error.localizedDescription());
  if (const int64_t timeout = configuration.general().serverCheckTimeout(); timeout <= 1999)
    return refuseStart("TITLE_ERROR", PLMConfigurationError::localizedFormat("PELLUMO_0722", std::to_string(timeout)));
  if (!configuration.validation().checkFilterForDefaultConfigurationWithError(&error))
    return refuseStart("TITLE_ERROR", error.localizedDescription());
  std::string commonName;
  bool expired = false;
  if (!PLMCertificateManager::reloadRootCAWithCommonName(&commonName, &expired))
    return refuseStart("TITLE_ERROR", PLMLanguageManager::text("PELLUMO_0145"));
  if (hub_->mitmEnabled()) {
    if (expired) return refuseStart("TITLE_ERROR", twoLines("PELLUMO_0711", commonName));
    bool trusted = false, installed = false;
    PLMCertificateManager::checkRootCertificateValidityTrusted(&trusted, &installed);
    if (installed && !trusted) return refuseStart("TITLE_ERROR", twoLines("PELLUMO_0143", commonName));
    if (!installed) return refuseStart("TITLE_ERROR", twoLines("PELLUMO_0142", commonName));
  }
  prepareLocalScripts(hub_->resources());
  // The intermediate states of the start do not move the circle button.
  observingStatus_ = false;
  std::weak_ptr<PLMMainViewController> weak = self();
  auto hub = hub_;
  const bool large = filterCount >= kLargeFilterCount;
  PLMDashboardManager::getDashboardQueue()->async([weak, hub, large] {
    double stamp = 0;
    int64_t result = 0;
    std::shared_ptr<PLMLoadingIndicatorView> indicator;
    if (!hub->reusableLatestDatabaseWithTimestamp(&stamp)) {
      if (large)
        PLMDispatchQueue::main()->sync([&indicator] {
          indicator = PLMLoadingIndicatorView::initWithTop();
          indicator->showHud();
        });
      result = hub->setupFilterDatabaseWithTimeStamp(&stamp);
    }
    PLMDispatchQueue::main()->async([weak, indicator, result, stamp] {
      if (indicator) indicator->removeHud();
      if (auto s = weak.lock()) s->continueStartWithDatabase(result, stamp);
    });
  });
}

void PLMMainViewController::continueStartWithDatabase(int64_t result, double timeStamp) {
  if (result < 0) {
    // No start follows: the screen follows the engine's status again at once.
    observingStatus_ = true;
    return refuseStart("TITLE_ERROR", PLMLanguageManager::text("ERROR_CONFIGURATION_ERROR_LOADING_FILTERS"));
  }
  PLMFileManager::sealPersistentStorage();
  std::weak_ptr<PLMMainViewController> weak = self();
  hub_->providerManager()->startWithDatabaseDate(
      timeStamp, [weak](std::optional<PLMError> error, PLMTunnelProviderManager::SessionPtr) {
        PLMDispatchQueue::main()->async([weak, error] {
          auto s = weak.lock();
          if (!s) return;
          s->observingStatus_ = true;
          auto vpnSwitch = s->mainView().vpnSwitch();
          if (error) return s->refuseStart("TITLE_ERROR", error->localizedDescription());
          s->presentTunnelStatus(s->hub_->tunnelStatus(), true);
          s->mainView().connectionStateLabel()->setText(s->hub_->providerManager()->descriptionOfConnectionState());
          vpnSwitch->setOnTintColor(PLMColorPanel::secondaryTintColor()->withAlphaComponent(0.3));
          const double wait = PLMTimingPanel::switchButtonAnimationDuration();
          PLMUIClock::shared().after(wait, [vpnSwitch, wait] {
            vpnSwitch->setOnTintColor(PLMColorPanel::secondaryTintColor());
            PLMUIClock::shared().after(wait, [vpnSwitch] { vpnSwitch->setUserInteractionEnabled(true); });
          });
        });
      });
  if (hub_->HTTPAnalyzerLevel() == 1) {
    std::string message = PLMLanguageManager::text("PELLUMO_0429");
    if (!hub_->extraMitMHostnames().empty())
      message += "\n\n" + PLMLanguageManager::text("PELLUMO_0507") + ": " + hub_->extraMitMHostnames();
    auto alert = PLMUIAlertController::make(PLMLanguageManager::text("TITLE_WARNING"), message,
                                            PLMUIAlertControllerStyle::Alert);
    alert->addAction(PLMUIAlertAction::make(PLMLanguageManager::text("ACTION_OK"), PLMUIAlertActionStyle::Default));
    presentViewController(alert, true);
  }
}

void PLMMainViewController::stopRunningVPNIfNeeded() {
  if (!mainView().vpnSwitch()->isOn()) return;
  if (hub_->tunnelStatus() != 1) hub_->stopTunnelWithCompletionHandler([](std::optional<PLMError>) {});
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
    const int64_t status = s->hub_->tunnelStatus();
    if (status == 3 || status == 4) {
      if (!s->startDate_) {
        const PLMValue recorded = PLMUserDefaults::group()->objectForKey(kPLMVPNStartDate);
        if (const PLMDate* date = recorded.date())
          s->startDate_ = PLMUIClock::shared().now() - (PLMDate::now().unixSeconds() - date->unixSeconds());
      }
      const double now = PLMUIClock::shared().now();
      std::weak_ptr<PLMMainViewController> again = s;
      s->hub_->retrieveTunnelStatisticsWithCompletionHandler([again, now](bool) {
        if (auto t = again.lock()) t->handleStatisticsAnswer(now);
      });
    } else if (!s->mainView().isNotifyViewHidden()) {
      s->mainView().setNotifyViewHidden(true);
    }
  };
  statisticsTimer_ = PLMUITimer::scheduledTimer(1, true, tick);
  statisticsTimer_->fire();
}

void PLMMainViewController::handleStatisticsAnswer(double tickTime) {
  const auto list = hub_->trafficInfoArray();
  if (list && !list->empty()) {
    uint64_t total = 0;
    for (const auto& value : *list)
      if (auto info = value.objectAs<PLMTrafficInfo>()) total += info->uploadSpeed + info->downloadSpeed;
    auto& layer = mainView().circleButton()->imageView()->layer();
    if (const auto* running = layer.animationForKey(kCircleRotateKey)) {
      const double target = rotationDurationForSpeed(total);
      const double next = nextRotationDuration(running->duration, target);
      if (next != running->duration) {
        // Continues from the angle shown now.
        const double angle = std::fmod(
            running->fromValue + (layer.convertTime(PLMUIClock::shared().now()) / running->duration) * 2 * M_PI,
            2 * M_PI);
        PLMUIBasicAnimation a = *running;
        a.fromValue = angle;
        a.toValue = static_cast<float>(angle + 2 * M_PI);
        a.duration = next;
        layer.removeAnimation(kCircleRotateKey);
        layer.addAnimation(a, kCircleRotateKey);
      }
    }
  }
  if (auto child = shownContentController()) child->refreshInfo();
  if (startDate_ && tickTime - *startDate_ > 5) {
    auto& v = mainView();
    const bool unsatisfied = hub_->pathStatusUnsatisfied();
    if (unsatisfied == v.isNotifyViewHidden()) {
      v.setNotifyText(PLMLanguageManager::text("PELLUMO_0005"));
      v.setNotifyDetailText(PLMLanguageManager::text("PELLUMO_0006"));
      v.setNotifyViewHidden(!unsatisfied);
    }
  }
}
