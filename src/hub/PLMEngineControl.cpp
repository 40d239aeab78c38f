#include "hub/PLMEngineControl.h"

#include "config/PLMConfigurationManager.h"
#include "config/PLMConfigurationValidation.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMGroupSuiteMessage.h"
#include "foundation/PLMSystemInfo.h"
#include "hub/PLMReloadRounds.h"
#include "hub/PLMResourceUpdater.h"
#include "hub/PLMSwitches.h"
#include "hub/PLMTaskStore.h"
#include "hub/PLMTunnelCommands.h"
#include "hub/PLMTunnelProviderManager.h"
#include "interception/PLMCertificateManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMUserDefaults.h"
#include "routing/PLMFilterDatabaseBuilder.h"

namespace {

// What the checks before a start share.
struct StartCheckContext {
  PLMConfigurationManager& configuration;
  bool mitmEnabled = false;
  size_t filterCount = 0;
};

using StartCheck = std::optional<PLMEngineRefusal> (*)(StartCheckContext& context);

std::optional<PLMEngineRefusal> refusal(PLMEngineRefusalReason reason, std::string detail = {}) {
  return PLMEngineRefusal{reason, std::move(detail)};
}

std::optional<PLMEngineRefusal> validateConfiguration(StartCheckContext& c) {
  PLMError error;
  if (!c.configuration.validation().validateDefaultConfigurationwithError(&error))
    return refusal(PLMEngineRefusalReason::ConfigurationInvalid, error.localizedDescription());
  const auto filters = c.configuration.rules().filters();
  c.filterCount = filters ? filters->size() : 0;
  return std::nullopt;
}

// Large filter sets skip it: the reload would parse them all once more.
std::optional<PLMEngineRefusal> reloadConfiguration(StartCheckContext& c) {
  PLMError error;
  if (c.filterCount < PLMEngineControl::kLargeFilterCount &&
      !c.configuration.reloadDefaultConfigurationWithError(&error))
    return refusal(PLMEngineRefusalReason::ConfigurationNotReloaded, error.localizedDescription());
  return std::nullopt;
}

std::optional<PLMEngineRefusal> checkServerCheckTimeout(StartCheckContext& c) {
  if (const int64_t timeout = c.configuration.general().serverCheckTimeout(); timeout <= 1999)
    return refusal(PLMEngineRefusalReason::ServerCheckTimeoutTooShort, std::to_string(timeout));
  return std::nullopt;
}

std::optional<PLMEngineRefusal> checkFilters(StartCheckContext& c) {
  PLMError error;
  if (!c.configuration.validation().checkFilterForDefaultConfigurationWithError(&error))
    return refusal(PLMEngineRefusalReason::FiltersInvalid, error.localizedDescription());
  return std::nullopt;
}

// A root certificate that cannot be read refuses always; its state only matters while
// inspection is on.
std::optional<PLMEngineRefusal> checkRootCertificate(StartCheckContext& c) {
  std::string commonName;
  bool expired = false;
  if (!PLMCertificateManager::reloadRootCAWithCommonName(&commonName, &expired))
    return refusal(PLMEngineRefusalReason::RootCertificateUnreadable);
  if (!c.mitmEnabled) return std::nullopt;
  if (expired) return refusal(PLMEngineRefusalReason::RootCertificateExpired, commonName);
  bool trusted = false, installed = false;
  PLMCertificateManager::checkRootCertificateValidityTrusted(&trusted, &installed);
  if (installed && !trusted) return refusal(PLMEngineRefusalReason::RootCertificateNotTrusted, commonName);
  if (!installed) return refusal(PLMEngineRefusalReason::RootCertificateNotInstalled, commonName);
  return std::nullopt;
}

// The checks before a start, in their order; the first refusal ends the start.
constexpr StartCheck kStartChecks[] = {
    validateConfiguration, reloadConfiguration, checkServerCheckTimeout, checkFilters, checkRootCertificate,
};

}  // namespace

std::shared_ptr<PLMEngineControl> PLMEngineControl::create(Parts parts) {
  auto control = std::shared_ptr<PLMEngineControl>(new PLMEngineControl(std::move(parts)));
  control->observeStatus();
  return control;
}

PLMEngineControl::PLMEngineControl(Parts parts) : parts_(std::move(parts)) {}

PLMEngineControl::~PLMEngineControl() {
  if (statusObserver_) parts_.providerManager->engine()->removeStatusObserver(statusObserver_);
}

void PLMEngineControl::observeStatus() {
  std::weak_ptr<PLMEngineControl> weak = shared_from_this();
  reloadRounds_ = PLMReloadRounds::create(
      parts_.dashboardQueue,
      [weak](double* timeStamp) -> int64_t {
        auto self = weak.lock();
        return self ? self->setupFilterDatabaseWithTimeStamp(timeStamp) : -1;
      },
      [provider = parts_.providerManager](const PLMGroupSuiteMessage& message, std::function<void(bool)> completion) {
        provider->sendMessage(message, [completion](bool answered, std::optional<PLMValue>) { completion(answered); });
      },
      parts_.reloadPause);
  statusObserver_ = parts_.providerManager->engine()->addStatusObserver(PLMDispatchQueue::main(), [weak](int64_t s) {
    if (auto self = weak.lock()) self->statusDidChange(s);
  });
}

// ---- status

PLMEngineStatus PLMEngineControl::tunnelStatus() const {
  return plm_engineStatusFrom(parts_.providerManager->engine()->status());
}

std::string PLMEngineControl::descriptionOfConnectionState() const {
  return parts_.providerManager->descriptionOfConnectionState();
}

std::optional<std::string> PLMEngineControl::lastFailureText() const {
  return parts_.providerManager->engine()->lastFailureText();
}

std::optional<PLMDate> PLMEngineControl::startDate() const {
  const PLMValue recorded = PLMUserDefaults::group()->objectForKey(kPLMVPNStartDate);
  if (const PLMDate* date = recorded.date()) return *date;
  return std::nullopt;
}

std::optional<std::string> PLMEngineControl::takeLastDisconnectError() {
  auto group = PLMUserDefaults::group();
  auto text = group->stringForKey(kPLMTunnelProviderSessionLastDisconnectError);
  if (text) group->removeObjectForKey(kPLMTunnelProviderSessionLastDisconnectError);
  return text;
}

// An engine that stopped itself with an error left its code: the code is reset and the
// always-on rule goes, so the system does not start it again and again.
void PLMEngineControl::statusDidChange(int64_t value) {
  const PLMEngineStatus status = plm_engineStatusFrom(value);
  if (status == PLMEngineStatus::Disconnected) {
    auto group = PLMUserDefaults::group();
    if (const int64_t code = group->integerForKey(kPLMVPNLastErrorCode); code != 0) {
      group->setInteger(kPLMVPNLastErrorCode, 0);
      parts_.providerManager->enableTunnelAlwaysOn(false, [](auto) {});
      PLMLogError("[PLMDashboardManager] Tunnel disconnected with error code {}.", code);
    }
  }
  statusChanged.emit(status);
}

// ---- start and stop

void PLMEngineControl::startTunnelWithCompletionHandler(StartProgress progress, StartCompletion completion) {
  auto finish = [completion](std::optional<PLMEngineRefusal> refused) {
    plm_async_main([completion, refused] { completion(refused); });
  };
  StartCheckContext context{*parts_.configuration, parts_.switches->mitmEnabled()};
  for (StartCheck check : kStartChecks)
    if (auto refused = check(context)) return finish(std::move(refused));
  parts_.resources->prepareLocalScripts();
  if (progress) progress(StartStage::ChecksPassed);
  const bool large = context.filterCount >= kLargeFilterCount;
  std::weak_ptr<PLMEngineControl> weak = shared_from_this();
  parts_.dashboardQueue->async([weak, large, progress, finish] {
    auto self = weak.lock();
    if (!self) return finish(refusal(PLMEngineRefusalReason::StartFailed, "the state hub is gone"));
    double stamp = 0;
    int64_t result = 0;
    const bool build = !self->reusableLatestDatabaseWithTimestamp(&stamp);
    const bool reported = build && large && progress;
    if (reported) plm_async_main([progress] { progress(StartStage::DatabaseBuildBegins); });
    if (build) result = self->setupFilterDatabaseWithTimeStamp(&stamp);
    plm_async_main([weak, progress, reported, result, stamp, finish] {
      if (reported) progress(StartStage::DatabaseBuildEnds);
      auto self = weak.lock();
      if (!self) return finish(refusal(PLMEngineRefusalReason::StartFailed, "the state hub is gone"));
      if (result < 0) return finish(refusal(PLMEngineRefusalReason::FilterDatabaseNotBuilt));
      self->startWithDatabase(stamp, progress, finish);
    });
  });
}

void PLMEngineControl::startWithDatabase(double timeStamp, const StartProgress& progress, StartCompletion completion) {
  PLMFileManager::sealPersistentStorage();
  parts_.providerManager->startWithDatabaseDate(timeStamp, [completion](std::optional<PLMError> error, auto) {
    completion(error ? refusal(PLMEngineRefusalReason::StartFailed, error->localizedDescription()) : std::nullopt);
  });
  if (progress) progress(StartStage::StartRequested);
}

void PLMEngineControl::stopTunnelWithCompletionHandler(std::function<void(std::optional<PLMError>)> completion) {
  parts_.providerManager->stopWithCompletionHandler([completion](std::optional<PLMError> error, auto) {
    plm_async_main([completion, error] { completion(error); });
  });
}

void PLMEngineControl::stopRunningTunnelIfNeeded() {
  if (tunnelStatus() != PLMEngineStatus::Disconnected) stopTunnelWithCompletionHandler([](std::optional<PLMError>) {});
}

void PLMEngineControl::enableTunnelAlwaysOn(bool on) {
  parts_.providerManager->enableTunnelAlwaysOn(on, [](auto) {});
}

// ---- reload rounds and the filter database

void PLMEngineControl::reloadTunnelConfigurationWithCompletionHandler(std::function<void(bool)> handler) {
  reloadRounds_->reloadTunnelConfigurationWithCompletionHandler(std::move(handler));
}

bool PLMEngineControl::reusableLatestDatabaseWithTimestamp(double* timeStamp) const {
  return PLMFilterDatabaseBuilder::reusableLatestDatabaseWithTimestamp(timeStamp);
}

bool PLMEngineControl::reloadRoundsIdle() const {
  return reloadRounds_->idle();
}

int64_t PLMEngineControl::setupFilterDatabaseWithTimeStamp(double* timeStamp) {
  auto filters = parts_.configuration->rules().filters();
  PLMError error;
  const int64_t duplicated = PLMFilterDatabaseBuilder::setupFilterDatabaseForFilters(
      filters ? *filters : PLMFilterDatabaseBuilder::FilterList{}, timeStamp, &error);
  if (duplicated < 0) PLMLogError("[PLMDashboardManager] The filter database was not built: {}", error.message);
  return duplicated;
}

// ---- messages

void PLMEngineControl::testTask(const std::string& taskLine, const std::optional<std::string>& logLocation,
                                BoolCompletion completion) {
  parts_.commands->testTask(taskLine, logLocation, std::move(completion));
}

void PLMEngineControl::handleUserInteractionTask(const std::string& taskLine, const PLMValue& params,
                                                 std::function<void(PLMValue)> completion) {
  parts_.commands->handleUserInteractionTask(taskLine, params, std::move(completion));
}

void PLMEngineControl::evaluateScript(const std::string& script, const std::string& logLocation,
                                      BoolCompletion completion) {
  parts_.commands->evaluateScript(script, logLocation, std::move(completion));
}

void PLMEngineControl::terminateActiveEngine(const std::string& identifier, BoolCompletion completion) {
  parts_.commands->terminateActiveEngine(identifier, std::move(completion));
}

std::optional<std::string> PLMEngineControl::newLogFile() const {
  const std::string folder = PLMFileManager::groupTempDirectoryURL();
  PLMFiles::createDirectories(folder, 0700);
  const std::string path = PLMFiles::joinPath(folder, PLMSystemInfo::UUIDString());
  const std::string header = PLMTaskStore::logHeaderLine();
  if (!PLMFiles::writeFile(path, header.data(), header.size(), 0600)) return std::nullopt;
  return path;
}
