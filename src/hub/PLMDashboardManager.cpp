#include "hub/PLMDashboardManager.h"

#include <unicode/ureldatefmt.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "appnet/PLMContainerDomainResolver.h"
#include "appnet/PLMContainerURLChecker.h"
#include "appnet/PLMServerLocationChecker.h"
#include "config/PLMConfigurationDownloads.h"
#include "config/PLMConfigurationManager.h"
#include "config/PLMConfigurationValidation.h"
#include "entries/PLMFilter.h"
#include "entries/PLMHTTPBackend.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMRewrite.h"
#include "entries/PLMServer.h"
#include "entries/PLMURLCheckerResult.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMFileManagerCloudKit.h"
#include "foundation/PLMGroupSuiteMessage.h"
#include "foundation/PLMInterfaceManager.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMLogHelper.h"
#include "foundation/PLMNetworkReachability.h"
#include "foundation/PLMPersistentDatabaseManager.h"
#include "foundation/PLMSystemInfo.h"
#include "hub/PLMConfigurationNotifications.h"
#include "hub/PLMExitLocations.h"
#include "hub/PLMFolderWatch.h"
#include "hub/PLMGeoIPUpdater.h"
#include "hub/PLMImageCache.h"
#include "hub/PLMPathMonitor.h"
#include "hub/PLMPersistentDataArchive.h"
#include "hub/PLMReloadRounds.h"
#include "hub/PLMResourceUpdater.h"
#include "hub/PLMServerCheckResults.h"
#include "hub/PLMTunnelCommands.h"
#include "hub/PLMTunnelProviderManager.h"
#include "hub/PLMUbiquitousKeyValueStore.h"
#include "outbound/PLMOutboundConnection.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMNotificationCenter.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "platform/PLMUserDefaults.h"
#include "routing/PLMFilterDatabaseBuilder.h"
#include "script/PLMTask.h"

const char* const PLMDashboardManager::kDefaultExtraMitMHostnames =
    "-*.debian.org, -*.debian.net, -*.debian-security.org, *";

namespace {

constexpr std::array<int64_t, 5> kDefaultPanelOrder{0, 1, 2, 3, 4};

void post(const char* name, const PLMValue& userInfo = PLMValue()) {
  PLMNotificationCenter::defaultCenter().post(name, userInfo);
}

std::shared_ptr<PLMUserDefaults> suite() {
  return PLMUserDefaults::group();
}

std::shared_ptr<PLMUserDefaults> standard() {
  return PLMUserDefaults::standard();
}

// A suite or standard array, written back as an empty one when absent (or, with
// `emptyIsAbsent`, when empty).
PLMArray storedArray(PLMUserDefaults& defaults, const char* key, bool emptyIsAbsent = false) {
  auto array = defaults.arrayForKey(key);
  if (!array || (emptyIsAbsent && array->empty())) {
    defaults.setObject(key, PLMArray{});
    return {};
  }
  return *array;
}

PLMDictionary storedDictionary(PLMUserDefaults& defaults, const char* key) {
  auto dictionary = defaults.dictionaryForKey(key);
  if (!dictionary) {
    defaults.setObject(key, PLMDictionary{});
    return {};
  }
  return *dictionary;
}

bool isAutomaticPolicy(uint64_t type) {
  return type >= kPLMPolicyTypeAvailable && type <= 10;
}

// What a configuration notification makes the hub do: the name it posts again, and
// whether a reload round is asked for.
struct ConfigurationNotificationRule {
  const char* received;
  const char* reposted;
  bool round;
};

constexpr ConfigurationNotificationRule kConfigurationNotificationRules[] = {
    {PLMConfigurationManagerNotificationConfigurationDidChanged, PLMDashboardManagerNotificationConfigurationDidChanged,
     true},
    {PLMConfigurationManagerNotificationConfigurationPolicyReordered,
     PLMDashboardManagerNotificationConfigurationDidChanged, false},
    {PLMConfigurationManagerNotificationConfigurationPolicyOrderDidChanged,
     PLMDashboardManagerNotificationConfigurationPolicyOrderDidChanged, true},
    {PLMConfigurationManagerNotificationConfigurationPolicyImagePathDidChanged,
     PLMDashboardManagerNotificationConfigurationPolicyImagePathDidChanged, false},
    {PLMConfigurationManagerNotificationConfigurationPolicyDidChanged,
     PLMDashboardManagerNotificationConfigurationPolicyDidChanged, true},
    {PLMConfigurationManagerNotificationConfigurationRewriteAdded,
     PLMDashboardManagerNotificationConfigurationRewriteAdded, true},
    {PLMConfigurationManagerNotificationConfigurationRewriteDelete,
     PLMDashboardManagerNotificationConfigurationRewriteDelete, true},
    {PLMConfigurationManagerNotificationConfigurationTaskAdded, PLMDashboardManagerNotificationConfigurationTaskAdded,
     true},
    {PLMConfigurationManagerNotificationConfigurationBackendAdded,
     PLMDashboardManagerNotificationConfigurationBackendAdded, true},
    {PLMConfigurationManagerNotificationConfigurationFilterAdded,
     PLMDashboardManagerNotificationConfigurationFilterAdded, true},
    {PLMConfigurationManagerNotificationConfigurationFilterDelete,
     PLMDashboardManagerNotificationConfigurationFilterDelete, true},
    {PLMConfigurationManagerNotificationConfigurationHostnameDelete,
     PLMDashboardManagerNotificationConfigurationHostnameDelete, true},
    {PLMConfigurationManagerNotificationTunnelIrrelevantConfigurationDidChanged,
     PLMDashboardManagerNotificationConfigurationDidChanged, false},
    {PLMConfigurationManagerNotificationSameResourceContentConfigurationDidChanged,
     PLMDashboardManagerNotificationSameResourceContentConfigurationDidChanged, false},
    {PLMConfigurationManagerNotificationRuleResourceUpdated, PLMDashboardManagerNotificationRuleResourceUpdated, false},
    {PLMConfigurationManagerNotificationTaskOrderDidChanged, PLMDashboardManagerNotificationTaskOrderDidChanged, false},
    {PLMConfigurationManagerNotificationBackendOrderDidChanged, PLMDashboardManagerNotificationBackendOrderDidChanged,
     false},
};

}  // namespace

// ---- creation

const std::shared_ptr<PLMDashboardManager>& PLMDashboardManager::sharedManager() {
  static auto* hub = new std::shared_ptr<PLMDashboardManager>(create(applicationOptions()));
  return *hub;
}

PLMDashboardManager::Options PLMDashboardManager::applicationOptions() {
  Options options;
  options.clearDNSCache = [] { PLMContainerDomainResolver::defaultResolver()->clearCache(); };
  options.reloadDNSServers = [] {
    PLMContainerDomainResolver::defaultResolver()->reloadDNSServersWithCompletionHandler();
  };
  options.updateCheckerParams = [] {
    PLMContainerURLChecker::sharedChecker()->updateCheckerParams();
    PLMServerLocationChecker::sharedChecker()->updateCheckerParams();
  };
  return options;
}

const PLMDispatchQueuePtr& PLMDashboardManager::getDashboardQueue() {
  static auto* queue =
      new PLMDispatchQueuePtr(PLMDispatchQueue::serial("com.ambrelio.pellumo.dashboard-manager.dashboard-queue"));
  return *queue;
}

const PLMDispatchQueuePtr& PLMDashboardManager::scriptCheckerQueue() {
  static auto* queue = new PLMDispatchQueuePtr(
      PLMDispatchQueue::serial("com.ambrelio.pellumo.data-parser.js-queue", PLMQos::UserInitiated));
  return *queue;
}

std::shared_ptr<PLMDashboardManager> PLMDashboardManager::create(Options options) {
  auto hub = std::shared_ptr<PLMDashboardManager>(new PLMDashboardManager(std::move(options)));
  hub->startSequence();
  hub->observe();
  return hub;
}

PLMDashboardManager::PLMDashboardManager(Options options)
    : options_(std::move(options)),
      providerManager_(options_.providerManager ? options_.providerManager : PLMTunnelProviderManager::sharedManager()),
      commands_(std::make_unique<PLMTunnelCommands>(providerManager_)),
      checkResults_(PLMServerCheckResults::create(options_.checkService ? options_.checkService
                                                                        : PLMServerCheckService::application())),
      resources_(PLMResourceUpdater::create()),
      geoIP_(PLMGeoIPUpdater::create()),
      statistics_(std::make_shared<PLMTunnelStatistics>()) {}

PLMDashboardManager::~PLMDashboardManager() {
  auto& center = PLMNotificationCenter::defaultCenter();
  for (uint64_t token : notificationObservers_) center.removeObserver(token);
  if (suiteDefault_)
    for (uint64_t token : suiteObservers_) suiteDefault_->removeObserver(token);
  if (statusObserver_) providerManager_->engine()->removeStatusObserver(statusObserver_);
  if (statisticsTimer_) statisticsTimer_->cancel();
  if (pathMonitor_) pathMonitor_->cancel();
  if (networkReachability_) networkReachability_->stopNotifier();
}

void PLMDashboardManager::startSequence() {
  getDashboardQueue();
  scriptCheckerQueue();
  ubiquityContainerUpdateQueue_ =
      PLMDispatchQueue::serial("com.ambrelio.pellumo.packet-tunnel-provider.ubiquity-container-queue");
  imageDownloadQueue_ = PLMDispatchQueue::serial("com.ambrelio.pellumo.packet-tunnel-provider.image-download-queue");
  images_ = PLMImageCache::create(imageDownloadQueue_);
  shortDeviceID_ = PLMSystemInfo::shortDeviceID();
  suiteDefault_ = suite();
  loadStoredLook();
  loadStoredSettings();
  loadPolicySelections();
  connectResourceUpdater();
}

// What the screens keep of their look: the panel size, folds, colours and the panels' order.
void PLMDashboardManager::loadStoredLook() {
  auto& group = *suiteDefault_;
  auto own = standard();
  // Panel size: only 0, 1 and 4 are sizes.
  userInterfaceSize_ = uint64_t(group.integerForKey(kPLMInterfaceSizeLevel));
  if (userInterfaceSize_ != 0 && userInterfaceSize_ != 1 && userInterfaceSize_ != 4) userInterfaceSize_ = 0;
  if (PLMSystemInfo::hasBigScreen()) userInterfaceSize_ = 0;

  if (group.hasValueForKey(kPLMServerListFoldingStatus))
    md5ResourceFoldEnabledDict_ = group.objectForKey(kPLMServerListFoldingStatus);
  if (own->hasValueForKey(kPLMPolicyListFoldingStatus))
    policyFoldEnabledDict_ = own->objectForKey(kPLMPolicyListFoldingStatus);
  serverResourceTrafficUsageDictionary_ =
      own->dictionaryForKey(kPLMServerResourceTrafficUsage).value_or(PLMDictionary{});
  policyBackgroundColorMap_ = own->dictionaryForKey(kPLMPolicyBackgroundColor).value_or(PLMDictionary{});
  if (auto data = own->dataForKey(kPLMCustomizedColors))
    if (auto colors = PLMFoundation::unarchiveObjectWithData(*data); colors && colors->array())
      customizedColors_ = *colors->array();
  internalUpdatePanelOrder(own->arrayForKey(kPLMPanelOrder));
}

// The switches, the extra inspection host names, the URL histories and the galleries.
void PLMDashboardManager::loadStoredSettings() {
  auto& group = *suiteDefault_;
  auto own = standard();
  taskEnabled_ = group.boolForKey(kPLMSettingsTaskEnabled);
  rewriteEnabled_ = group.boolForKey(kPLMSettingsRewriteEnabled);
  mitmEnabled_ = group.boolForKey(kPLMSettingsMitMEnabled);
  analyzeEnabled_ =
      group.hasValueForKey(kPLMSettingsHTTPAnalyzerLevel) && group.integerForKey(kPLMSettingsHTTPAnalyzerLevel) != 0;

  if (auto hostnames = group.stringForKey(kPLMExtraMitMHostnames)) {
    extraMitMHostnames_ = *hostnames;
  } else {
    extraMitMHostnames_ = kDefaultExtraMitMHostnames;
    group.setObject(kPLMExtraMitMHostnames, extraMitMHostnames_);
  }
  policyReplacementMap_ = storedDictionary(group, kPLMPolicyReplacement);
  filterURLHistory_ = storedArray(group, kPLMFilterURLHistory);
  rewriteURLHistory_ = storedArray(group, kPLMRewriteURLHistory);
  serverURLHistory_ = storedArray(group, kPLMServerURLHistory);
  configurationURLHistory_ = storedArray(group, kPLMConfigurationURLHistory);

  auto profiles = group.arrayForKey(kPLMProfileURLHistory);
  if (!profiles || profiles->empty()) {
    profiles = PLMArray{};
    if (auto linked = group.stringForKey(kPLMProfileLinkedURL); linked && !linked->empty())
      profiles->push_back(*linked);
    group.setObject(kPLMProfileURLHistory, *profiles);
  }
  profileURLHistory_ = *profiles;
  profileURLImageURLDictionary_ = storedDictionary(*own, kPLMProfileImageDictionary);
  for (const auto& url : profileURLHistory_)
    if (auto key = MD5FromString(url.stringValue()))
      if (const auto& image = plm_value(profileURLImageURLDictionary_, *key); image.string())
        images_->getProfileImage(*image.string(), [](PLMImageCache::Image) {});
  taskGalleryURLs_ = storedArray(*own, kPLMGalleryURL, true);
  iconGalleryURLs_ = storedArray(*own, kPLMIconGalleryURL, true);
}

// Selections of automatic policies are the engine's to make: they are dropped. The
// policies' and servers' images are fetched into the cache.
void PLMDashboardManager::loadPolicySelections() {
  auto& group = *suiteDefault_;
  policyMap_ = group.dictionaryForKey(kPLMPolicyMap).value_or(PLMDictionary{});
  auto& configuration = PLMConfigurationManager::sharedManager();
  bool cleaned = false;
  if (auto policies = configuration.entries().policies()) {
    for (const auto& policy : *policies) {
      if (!policy->policyName() || !isAutomaticPolicy(policy->type())) continue;
      cleaned |= policyMap_.erase(*policy->policyName()) > 0;
    }
  }
  if (cleaned) group.setObject(kPLMPolicyMap, policyMap_);
  refreshPolicyImage();
  for (const char* builtIn : {"proxy", "direct", "reject"})
    images_->getImageFromCacheForPolicyName(builtIn, [](PLMImageCache::Image) {});
  if (auto resources = configuration.entries().remoteServers())
    for (const auto& resource : *resources)
      if (resource->policyImagePath() && !resource->policyImagePath()->empty())
        images_->getImageFromCacheForServerImagePath(*resource->policyImagePath(), [](PLMImageCache::Image) {});
}

// The resource updater's hooks into the configuration's tasks, the exit locations and
// the traffic records.
void PLMDashboardManager::connectResourceUpdater() {
  auto& configuration = PLMConfigurationManager::sharedManager();
  checkResults_->setServerCheckURLString(configuration.general().serverCheckURLString());
  std::weak_ptr<PLMDashboardManager> weak = shared_from_this();
  // Tasks are the scripting layer's: its parser made the configuration's task entries.
  resources_->setTaskScriptReader([](const PLMTaskEntry& entry) -> std::optional<PLMResourceUpdater::TaskScript> {
    std::shared_ptr<const PLMTask> parsed;
    const auto* task = dynamic_cast<const PLMTask*>(&entry);
    if (!task) {
      parsed = PLMTask::taskWithConfigurationString(entry.configurationString(), entry.rowInConfiguration());
      task = parsed.get();
    }
    if (!task) return std::nullopt;
    return PLMResourceUpdater::TaskScript{task->enabled(), task->scriptLocation()};
  });
  exitLocations_ =
      PLMExitLocations::create(options_.locationChecker, scriptCheckerQueue(), [weak](const std::string& scriptPath) {
        if (auto self = weak.lock())
          self->resources_->updateScriptResources({scriptPath}, PLMResourceUpdater::kLocationChecker);
      });
  resources_->setServerKeysInUseHandler([weak](const std::set<std::string>& keys) {
    auto self = weak.lock();
    if (!self) return;
    auto& usage = self->serverResourceTrafficUsageDictionary_;
    for (auto it = usage.begin(); it != usage.end();) it = keys.count(it->first) ? std::next(it) : usage.erase(it);
  });
}

void PLMDashboardManager::observe() {
  std::weak_ptr<PLMDashboardManager> weak = shared_from_this();
  auto main = PLMDispatchQueue::main();

  reloadRounds_ = PLMReloadRounds::create(
      getDashboardQueue(),
      [weak](double* timeStamp) -> int64_t {
        auto self = weak.lock();
        return self ? self->setupFilterDatabaseWithTimeStamp(timeStamp) : -1;
      },
      [provider = providerManager_](const PLMGroupSuiteMessage& message, std::function<void(bool)> completion) {
        provider->sendMessage(message, [completion](bool answered, std::optional<PLMValue>) { completion(answered); });
      },
      options_.reloadPause);

  // Keys this or another process (the engine's script API, a screen) may change; the
  // watch reports this process's writes too. The hub's own setters hold their value
  // already, so those reports post nothing again; the mode, held by no one, always posts.
  for (const char* key : {kPLMPolicyMap, kPLMSettingsMitMEnabled, kPLMSettingsRewriteEnabled,
                          kPLMSettingsHTTPAnalyzerLevel, kPLMOutboundMode}) {
    suiteObservers_.push_back(suiteDefault_->addObserver(key, main, [weak](const std::string& key, const PLMValue& v) {
      if (auto self = weak.lock()) self->suiteKeyChanged(key, v);
    }));
  }
  auto& center = PLMNotificationCenter::defaultCenter();
  for (const auto& rule : kConfigurationNotificationRules) {
    notificationObservers_.push_back(
        center.addObserver(rule.received, main, [weak](const std::string& name, const PLMValue&) {
          if (auto self = weak.lock()) self->configurationNotification(name);
        }));
  }
  notificationObservers_.push_back(
      center.addObserver(PLMConfigurationManagerNotificationServerResourceTrafficUsageChanged, main,
                         [weak](const std::string&, const PLMValue& userInfo) {
                           if (auto self = weak.lock()) self->serverResourceTrafficUsageChanged(userInfo);
                         }));
  notificationObservers_.push_back(center.addObserver(
      PLMSystemInfoNotificationDeviceIDDidChanged, main, [weak](const std::string&, const PLMValue&) {
        if (!weak.lock()) return;
        PLMError error;
        PLMConfigurationManager::sharedManager().reloadDefaultConfigurationWithError(&error);
        post(PLMConfigurationManagerNotificationConfigurationDidChanged);
      }));
  notificationObservers_.push_back(center.addObserver(kPLMNetworkReachabilityChangedNotification, main,
                                                      [weak](const std::string&, const PLMValue& userInfo) {
                                                        if (auto self = weak.lock())
                                                          self->reachabilityChanged(userInfo);
                                                      }));
  statusObserver_ = providerManager_->engine()->addStatusObserver(main, [weak](int64_t status) {
    if (auto self = weak.lock()) self->tunnelStatusChanged(status);
  });

  watchUbiquityContainer();
  if (options_.observeSystem) observeSystem();
}

// The network's interfaces and reachability, and the app's own Scripts folder.
void PLMDashboardManager::observeSystem() {
  std::weak_ptr<PLMDashboardManager> weak = shared_from_this();
  auto main = PLMDispatchQueue::main();
  pathMonitor_ = PLMPathMonitor::create(main, [](const PLMNetworkPath& path) {
    std::optional<std::string> primary, cellular;
    for (const auto& interface : path.interfaces) {
      switch (interface.type) {
        case PLMNetworkPath::InterfaceType::WiFi:
          PLMLogDebug("[PLMDashboardManager] Active interface Wi-Fi {}", interface.name);
          if (!primary) primary = interface.name;
          break;
        case PLMNetworkPath::InterfaceType::Wired:
          PLMLogDebug("[PLMDashboardManager] Active interface wired {}", interface.name);
          if (!primary) primary = interface.name;
          break;
        case PLMNetworkPath::InterfaceType::Cellular:
          PLMLogDebug("[PLMDashboardManager] Active interface cellular {}", interface.name);
          if (!primary) primary = interface.name;
          if (!cellular) cellular = interface.name;
          break;
        default:
          break;
      }
    }
    auto& interfaces = PLMInterfaceManager::sharedManager();
    if (primary) {
      PLMLogDebug("[PLMDashboardManager] Primary interface {}", *primary);
      interfaces.updatePreferInterfaceName(*primary);
    }
    if (cellular) interfaces.updateCellularInterfaceName(*cellular);
    if (primary) interfaces.updateNetworkEnvironment();
  });
  pathMonitor_->start();
  networkReachability_ = PLMNetworkReachability::reachabilityForInternetConnection();
  if (networkReachability_) networkReachability_->startNotifier(main);

  // The app's own Scripts folder; edits there re-read the local scripts.
  const std::string scripts = PLMFiles::joinPath(PLMProcessInfo::documentsDirectory(), "Scripts");
  PLMFiles::createDirectories(scripts, 0700);
  PLMError error;
  localScriptWatch_ = PLMFolderWatch::watch(
      scripts, main,
      [weak] {
        if (auto self = weak.lock()) self->scriptFolderChanged();
      },
      &error);
  if (!localScriptWatch_) PLMLogError("[PLMDashboardManager] {}", error.message);
}

// The sync folder the user chose stands for the cloud container: its Documents/Scripts
// is watched like the local one, and its key-value store carries the gallery lists.
void PLMDashboardManager::watchUbiquityContainer() {
  const auto container = PLMSystemInfo::defaultUbiquityContainerURL();
  if (!container) return;
  std::weak_ptr<PLMDashboardManager> weak = shared_from_this();
  auto main = PLMDispatchQueue::main();
  const std::string scripts = PLMFiles::joinPath(*container, "Documents/Scripts");
  if (PLMFiles::createDirectories(scripts, 0700))
    iCloudScriptWatch_ = PLMFolderWatch::watch(scripts, main, [weak] {
      if (auto self = weak.lock()) self->scriptFolderChanged();
    });
  ubiquitousStore_ = PLMUbiquitousKeyValueStore::storeInFolder(*container);
  if (ubiquitousStore_)
    ubiquitousStore_->observe(main, [weak](int64_t reason, const std::vector<std::string>& keys) {
      if (auto self = weak.lock()) self->updateKeyValueStoreItems(reason, keys);
    });
}

// Every local script and body the configuration names is read again.
void PLMDashboardManager::scriptFolderChanged() {
  resources_->rereadLocalScripts();
}

void PLMDashboardManager::updateKeyValueStoreItems(int64_t reason, const std::vector<std::string>& keys) {
  if (!ubiquitousStore_) return;
  for (const auto& key : keys) {
    const bool task = key == kPLMGalleryURL;
    if (!task && key != kPLMIconGalleryURL) continue;
    const PLMValue stored = ubiquitousStore_->objectForKey(key);
    const PLMArray* remote = stored.array();
    if (reason == PLMUbiquitousKeyValueStore::kInitialSyncChange) {
      PLMArray merged = task ? taskGalleryURLs_ : iconGalleryURLs_;
      if (remote)
        for (const auto& url : *remote)
          if (std::find(merged.begin(), merged.end(), url) == merged.end()) merged.push_back(url);
      task ? updateTaskGallery(merged, true) : updateIconGallery(merged, true);
    } else if (reason == PLMUbiquitousKeyValueStore::kServerChange) {
      const PLMArray list = remote ? *remote : PLMArray{};
      task ? updateTaskGallery(list, false) : updateIconGallery(list, false);
    }
  }
}

// ---- the engine

int64_t PLMDashboardManager::tunnelStatus() const {
  return providerManager_->engine()->status();
}

bool PLMDashboardManager::reusableLatestDatabaseWithTimestamp(double* timeStamp) const {
  return PLMFilterDatabaseBuilder::reusableLatestDatabaseWithTimestamp(timeStamp);
}

int64_t PLMDashboardManager::setupFilterDatabaseWithTimeStamp(double* timeStamp) {
  auto filters = PLMConfigurationManager::sharedManager().rules().filters();
  PLMError error;
  const int64_t duplicated = PLMFilterDatabaseBuilder::setupFilterDatabaseForFilters(
      filters ? *filters : PLMFilterDatabaseBuilder::FilterList{}, timeStamp, &error);
  if (duplicated < 0) PLMLogError("[PLMDashboardManager] The filter database was not built: {}", error.message);
  return duplicated;
}

void PLMDashboardManager::startTunnelWithCompletionHandler(std::function<void(std::optional<PLMError>)> completion) {
  std::weak_ptr<PLMDashboardManager> weak = shared_from_this();
  auto finish = [completion](std::optional<PLMError> error) {
    plm_async_main([completion, error] { completion(error); });
  };
  getDashboardQueue()->async([weak, finish] {
    auto self = weak.lock();
    if (!self) return finish(PLMError(kPLMPOSIXErrorDomain, ECANCELED, "the state hub is gone"));
    double date = 0;
    if (!self->reusableLatestDatabaseWithTimestamp(&date)) {
      auto filters = PLMConfigurationManager::sharedManager().rules().filters();
      PLMError error;
      if (PLMFilterDatabaseBuilder::setupFilterDatabaseForFilters(
              filters ? *filters : PLMFilterDatabaseBuilder::FilterList{}, &date, &error) < 0)
        return finish(PLMError(error.domain, error.code, "the filter database could not be built: " + error.message));
    }
    self->providerManager_->startWithDatabaseDate(
        date, [finish](std::optional<PLMError> error, PLMTunnelProviderManager::SessionPtr) { finish(error); });
  });
}

void PLMDashboardManager::stopTunnelWithCompletionHandler(std::function<void(std::optional<PLMError>)> completion) {
  providerManager_->stopWithCompletionHandler(
      [completion](std::optional<PLMError> error, PLMTunnelProviderManager::SessionPtr) {
        plm_async_main([completion, error] { completion(error); });
      });
}

void PLMDashboardManager::startStatisticsPolling(std::function<void(bool)> tick) {
  stopStatisticsPolling();
  std::weak_ptr<PLMDashboardManager> weak = shared_from_this();
  statisticsTimer_ = PLMDispatchTimer::create(PLMDispatchQueue::main(), [weak, tick] {
    auto self = weak.lock();
    if (!self) return;
    const int64_t status = self->tunnelStatus();
    if (status != PLMTunnelEngineSupervisor::kConnected && status != PLMTunnelEngineSupervisor::kReasserting) return;
    self->retrieveTunnelStatisticsWithCompletionHandler([tick](bool success) {
      if (tick) tick(success);
    });
  });
  statisticsTimer_->schedule(std::chrono::seconds(1), std::chrono::seconds(1), std::chrono::milliseconds(100));
  statisticsTimer_->resume();
}

void PLMDashboardManager::stopStatisticsPolling() {
  if (statisticsTimer_) statisticsTimer_->cancel();
  statisticsTimer_.reset();
}

void PLMDashboardManager::tunnelStatusChanged(int64_t status) {
  if (status == PLMTunnelEngineSupervisor::kDisconnected || status == PLMTunnelEngineSupervisor::kInvalid) {
    replaceStatistics([](PLMTunnelStatistics& s) {
      s.policyRoutes = PLMDictionary{};
      s.activeEngineInfos.clear();
      s.numberOfActiveEngineIdentifiers = 0;
    });
  }
  if (status == PLMTunnelEngineSupervisor::kDisconnected) {
    auto group = suite();
    if (const int64_t code = group->integerForKey(kPLMVPNLastErrorCode); code != 0) {
      group->setInteger(kPLMVPNLastErrorCode, 0);
      providerManager_->enableTunnelAlwaysOn(false, [](PLMTunnelProviderManager::SessionPtr) {});
      PLMLogError("[PLMDashboardManager] Tunnel disconnected with error code {}.", code);
    }
  }
  post(PLMDashboardManagerNotificationTunnelStatusDidChange, PLMDictionary{{"status", status}});
}

// ---- statistics and script requests

void PLMDashboardManager::replaceStatistics(const std::function<void(PLMTunnelStatistics&)>& change) {
  auto next = std::make_shared<PLMTunnelStatistics>(*statistics_);
  change(*next);
  statistics_ = std::move(next);
}

void PLMDashboardManager::setPathStatusUnsatisfied(bool value) {
  replaceStatistics([value](PLMTunnelStatistics& s) { s.pathStatusUnsatisfied = value; });
}

void PLMDashboardManager::setTrafficInfoArray(std::optional<PLMArray> value) {
  replaceStatistics([&value](PLMTunnelStatistics& s) { s.trafficInfoArray = std::move(value); });
}

void PLMDashboardManager::applyStatistics(PLMTunnelStatistics statistics) {
  const bool clear = statistics.clearPolicyBenchmark;
  statistics_ = std::make_shared<PLMTunnelStatistics>(std::move(statistics));
  // While a check runs the engine's request to clear is ignored.
  if (clear && checkResults_->checkingInQueue() == 0) {
    checkResults_->cacheAllLastCheckedServerResults();
    checkResults_->clearPolicyRelatedServerStatusResults();
    post(PLMDashboardManagerNotificationPolicyBenchmarkCleared);
  }
  post(PLMDashboardManagerNotificationStatisticsDidChange);
}

void PLMDashboardManager::retrieveTunnelStatisticsWithCompletionHandler(BoolCompletion completion) {
  std::weak_ptr<PLMDashboardManager> weak = shared_from_this();
  commands_->retrieveTunnelStatistics([weak, completion](bool success, std::optional<PLMDictionary> reply) {
    auto self = weak.lock();
    if (!self) return;
    if (success) self->applyStatistics(PLMTunnelStatistics::fromReply(reply));
    if (completion) completion(success);
  });
}

void PLMDashboardManager::testTask(const std::string& taskLine, const std::optional<std::string>& logLocation,
                                   BoolCompletion completion) {
  commands_->testTask(taskLine, logLocation, std::move(completion));
}

void PLMDashboardManager::handleUserInteractionTask(const std::string& taskLine, const PLMValue& params,
                                                    std::function<void(PLMValue)> completion) {
  commands_->handleUserInteractionTask(taskLine, params, std::move(completion));
}

void PLMDashboardManager::evaluateScript(const std::string& script, const std::string& logLocation,
                                         BoolCompletion completion) {
  commands_->evaluateScript(script, logLocation, std::move(completion));
}

void PLMDashboardManager::terminateActiveEngine(const std::string& identifier, BoolCompletion completion) {
  commands_->terminateActiveEngine(identifier, std::move(completion));
}

void PLMDashboardManager::reloadTunnelConfigurationWithCompletionHandler(std::function<void(bool)> handler) {
  reloadRounds_->reloadTunnelConfigurationWithCompletionHandler(std::move(handler));
}

// ---- switches

void PLMDashboardManager::setTaskEnabled(bool enabled) {
  if (enabled == taskEnabled_) return;
  taskEnabled_ = enabled;
  suite()->setBool(kPLMSettingsTaskEnabled, enabled);
  commands_->updateTaskState(enabled, nullptr);
}

void PLMDashboardManager::setRewriteEnabled(bool enabled) {
  if (enabled == rewriteEnabled_) return;
  rewriteEnabled_ = enabled;
  suite()->setBool(kPLMSettingsRewriteEnabled, enabled);
  commands_->updateRewriteState(enabled, nullptr);
  post(PLMDashboardManagerNotificationRewriteStateChanged);
}

void PLMDashboardManager::setMitmEnabled(bool enabled) {
  mitmEnabled_ = enabled;
  suite()->setBool(kPLMSettingsMitMEnabled, enabled);
  commands_->updateMitMState(enabled, nullptr);
}

void PLMDashboardManager::updateHTTPAnalyzerLevel(int64_t level) {
  const auto level32 = int32_t(level);
  analyzeEnabled_ = level32 != 0;
  suite()->setInteger(kPLMSettingsHTTPAnalyzerLevel, level32);
  post(PLMDashboardManagerNotificationHTTPAnalyzerStateChanged);
  commands_->updateHTTPAnalyzerState(level32, nullptr);
}

void PLMDashboardManager::setExtraMitMHostnames(const std::optional<std::string>& hostnames) {
  extraMitMHostnames_ = hostnames.value_or("");
  suite()->setObject(kPLMExtraMitMHostnames, extraMitMHostnames_);
  commands_->updateExtraHostnames(nullptr);
}

void PLMDashboardManager::setPolicyReplacementMap(const PLMDictionary& map) {
  policyReplacementMap_ = map;
  suite()->setObject(kPLMPolicyReplacement, map);
}

void PLMDashboardManager::setHTTPProxyEnabled(bool enabled) {
  commands_->updateHTTPProxyState(enabled, nullptr);
}

void PLMDashboardManager::setSOCKS5ProxyEnabled(bool enabled) {
  commands_->updateSOCKS5ProxyState(enabled, nullptr);
}

void PLMDashboardManager::updateSSProxyParams() {
  commands_->updateSSProxyParams(nullptr);
}

void PLMDashboardManager::notifyTheUpdateOfOutboundMode(uint64_t mode) {
  commands_->updateOutboundMode(mode, nullptr);
}

void PLMDashboardManager::updateBoundInterface(uint64_t interface) {
  commands_->updateBoundInterface(interface);
}

// ---- policy selections

std::optional<std::string> PLMDashboardManager::selectedTargetForPolicy(const std::string& policy) const {
  auto it = policyMap_.find(policy);
  if (it == policyMap_.end() || !it->second.string()) return std::nullopt;
  return *it->second.string();
}

void PLMDashboardManager::selectTarget(const std::string& target, const std::string& policy) {
  policyMap_[policy] = target;
  suite()->setObject(kPLMPolicyMap, policyMap_);
  commands_->updateTunnelPolicyMap(policyMap_, nullptr);
}

void PLMDashboardManager::selectTargetForProxy(const std::string& target) {
  selectTarget(target, "proxy");
  serverLookupForProxyTarget(target);
}

void PLMDashboardManager::doServerLocationChecking() {
  if (auto target = selectedTargetForProxy()) serverLookupForProxyTarget(*target);
}

void PLMDashboardManager::serverLookupForProxyTarget(const std::string& target) {
  if (auto servers = PLMConfigurationManager::sharedManager().entries().servers()) {
    for (const auto& server : *servers)
      if (server->tag() && *server->tag() == target) return exitLocations_->checkServerLocation(server);
  }
  exitLocations_->clearServerLocation();
}

void PLMDashboardManager::checkServerLocation(const std::shared_ptr<const PLMServer>& server) {
  exitLocations_->checkServerLocation(server);
}

void PLMDashboardManager::refreshServerLocation() {
  if (auto target = selectedTargetForProxy()) return serverLookupForProxyTarget(*target);
  exitLocations_->clearServerLocation();
}

const std::shared_ptr<PLMServerLocation>& PLMDashboardManager::serverLocation() const {
  return exitLocations_->serverLocation();
}

void PLMDashboardManager::checkServerLocation(
    const std::shared_ptr<const PLMServer>& server, const PLMIPLocationScriptChecker& checker,
    std::function<void(bool, std::optional<std::string>, std::optional<std::string>)> completion) {
  exitLocations_->checkServerLocation(server, checker, std::move(completion));
}

void PLMDashboardManager::notifyTheUpdateOfCheckablePolicy(const std::shared_ptr<const PLMPolicy>& policy) {
  if (!policy || !policy->policyName()) return;
  const auto& results = checkResults_->policyRelatedServerStatusResults();
  for (const auto& candidate : policy->candidates()) {
    auto it = results.find(candidate);
    if (it == results.end() || !it->second || it->second->readTime() <= 0) continue;
    commands_->updateTunnelCheckablePolicy(*policy->policyName(), candidate, nullptr);
    return;
  }
}

void PLMDashboardManager::notifyTheUpdateOfLatencyBenchmarkPolicy(const std::shared_ptr<const PLMPolicy>& policy) {
  if (!policy || !policy->policyName()) return;
  const auto& results = checkResults_->policyRelatedServerStatusResults();
  PLMDictionary found;
  for (const auto& candidate : policy->candidates())
    if (auto it = results.find(candidate); it != results.end() && it->second) found[candidate] = PLMValue(it->second);
  commands_->updateTunnelLatencyBenchmarkPolicy(*policy->policyName(), found, nullptr);
}

// ---- arrangement and histories

std::vector<int64_t> PLMDashboardManager::internalUpdatePanelOrder(const std::optional<PLMArray>& order) {
  std::vector<int64_t> stored(kDefaultPanelOrder.begin(), kDefaultPanelOrder.end());
  if (order && order->size() == kDefaultPanelOrder.size()) {
    std::vector<int64_t> given;
    for (const auto& v : *order)
      if (v.isInteger() || v.isReal()) given.push_back(v.integerValue());
    std::vector<int64_t> sorted = given;
    std::sort(sorted.begin(), sorted.end());
    if (sorted == stored) stored = given;
  }
  panelNames_ = stored;
  PLMArray value(stored.begin(), stored.end());
  standard()->setObject(kPLMPanelOrder, value);
  return stored;
}

std::vector<int64_t> PLMDashboardManager::updatePanelOrder(const std::optional<PLMArray>& order) {
  auto stored = internalUpdatePanelOrder(order);
  post(PLMDashboardManagerNotificationPanelOrderDidChanged);
  return stored;
}

void PLMDashboardManager::toggleInterfaceSize(uint64_t size) {
  userInterfaceSize_ = size;
  suite()->setInteger(kPLMInterfaceSizeLevel, int64_t(size));
  post(PLMDashboardManagerNotificationPanelStyleDidChanged);
}

void PLMDashboardManager::updateInterfaceSize(uint64_t size) {
  if (PLMSystemInfo::hasBigScreen()) userInterfaceSize_ = size;
}

void PLMDashboardManager::setMd5ResourceFoldEnabledDict(std::optional<PLMValue> dictionary) {
  md5ResourceFoldEnabledDict_ = std::move(dictionary);
  if (md5ResourceFoldEnabledDict_) suite()->setObject(kPLMServerListFoldingStatus, *md5ResourceFoldEnabledDict_);
}

void PLMDashboardManager::setPolicyFoldEnabledDict(std::optional<PLMValue> dictionary) {
  policyFoldEnabledDict_ = std::move(dictionary);
  if (policyFoldEnabledDict_) standard()->setObject(kPLMPolicyListFoldingStatus, *policyFoldEnabledDict_);
}

std::optional<PLMValue> PLMDashboardManager::customizedPolicyBackgroundColor(int64_t index) const {
  if (index >= 50 && uint64_t(index - 50) < customizedColors_.size()) return customizedColors_[size_t(index - 50)];
  return std::nullopt;
}

void PLMDashboardManager::savePolicyBackgroundColorMap() {
  auto own = standard();
  own->setObject(kPLMPolicyBackgroundColor, policyBackgroundColorMap_);
  own->setObject(kPLMCustomizedColors, PLMFoundation::archivedDataWithRootObject(PLMValue(customizedColors_)));
}

void PLMDashboardManager::saveServerResourceTrafficUsage() {
  standard()->setObject(kPLMServerResourceTrafficUsage, serverResourceTrafficUsageDictionary_);
}

PLMValue PLMDashboardManager::linkedProfileLastSyncDate() const {
  return suite()->objectForKey(kPLMLinkedProfileSyncDate);
}

void PLMDashboardManager::updateLinkedProfileSyncDate(const std::optional<PLMDate>& date) {
  suite()->setObject(kPLMLinkedProfileSyncDate, date ? PLMValue(*date) : PLMValue());
}

PLMValue PLMDashboardManager::profileLinkedURLString() const {
  return suite()->objectForKey(kPLMProfileLinkedURL);
}

void PLMDashboardManager::updateProfileLinkedURLString(const std::optional<std::string>& url) {
  suite()->setObject(kPLMProfileLinkedURL, url ? PLMValue(*url) : PLMValue());
  post(PLMDashboardManagerNotificationLinkedProfileURLDidChanged);
}

void PLMDashboardManager::updateHistory(PLMArray& member, const char* key, const std::optional<PLMArray>& history) {
  if (!history) return;
  member = *history;
  suite()->setObject(key, member);
}

void PLMDashboardManager::updateFilterURLHistory(const std::optional<PLMArray>& history) {
  updateHistory(filterURLHistory_, kPLMFilterURLHistory, history);
}
void PLMDashboardManager::updateRewriteURLHistory(const std::optional<PLMArray>& history) {
  updateHistory(rewriteURLHistory_, kPLMRewriteURLHistory, history);
}
void PLMDashboardManager::updateServerURLHistory(const std::optional<PLMArray>& history) {
  updateHistory(serverURLHistory_, kPLMServerURLHistory, history);
}
void PLMDashboardManager::updateConfigurationURLHistory(const std::optional<PLMArray>& history) {
  updateHistory(configurationURLHistory_, kPLMConfigurationURLHistory, history);
}
void PLMDashboardManager::updateProfileURLHistory(const std::optional<PLMArray>& history) {
  if (!history) return;
  updateHistory(profileURLHistory_, kPLMProfileURLHistory, history);
  post(PLMDashboardManagerNotificationLinkedProfileURLDidChanged);
}

void PLMDashboardManager::updateProfileURLImageURLDictionary(const std::optional<PLMDictionary>& dictionary) {
  if (!dictionary) return;
  profileURLImageURLDictionary_ = *dictionary;
  standard()->setObject(kPLMProfileImageDictionary, profileURLImageURLDictionary_);
}

void PLMDashboardManager::updateTaskGallery(const std::optional<PLMArray>& urls, bool syncToUbiquitousStore) {
  if (!urls) return;
  taskGalleryURLs_ = *urls;
  standard()->setObject(kPLMGalleryURL, taskGalleryURLs_);
  if (syncToUbiquitousStore && ubiquitousStore_) ubiquitousStore_->setObject(kPLMGalleryURL, taskGalleryURLs_);
}

void PLMDashboardManager::updateIconGallery(const std::optional<PLMArray>& urls, bool syncToUbiquitousStore) {
  if (!urls) return;
  iconGalleryURLs_ = *urls;
  standard()->setObject(kPLMIconGalleryURL, iconGalleryURLs_);
  if (syncToUbiquitousStore && ubiquitousStore_) ubiquitousStore_->setObject(kPLMIconGalleryURL, iconGalleryURLs_);
}

std::optional<std::string> PLMDashboardManager::latestLogFile() const {
  return PLMLogHelper::defaultHelper().latestLogFile();
}

const std::string& PLMDashboardManager::serverCheckURLString() const {
  return checkResults_->serverCheckURLString();
}

// ---- suite changes, by any process

void PLMDashboardManager::suiteKeyChanged(const std::string& key, const PLMValue& value) {
  auto group = suite();
  if (key == kPLMOutboundMode) {
    const auto mode = int32_t(value.integerValue());
    PLMLogDebug("[PLMDashboardManager] running mode changed to {}", mode);
    post(PLMDashboardManagerNotificationOutboundModeChanged,
         PLMDictionary{{PLMDashboardManagerNotificationOutboundModeKey, uint64_t(uint32_t(mode))}});
  } else if (key == kPLMSettingsMitMEnabled) {
    mitmEnabled_ = group->boolForKey(key);
  } else if (key == kPLMSettingsRewriteEnabled) {
    const bool on = group->boolForKey(key);
    if (on == rewriteEnabled_) return;
    rewriteEnabled_ = on;
    post(PLMDashboardManagerNotificationRewriteStateChanged);
  } else if (key == kPLMSettingsHTTPAnalyzerLevel) {
    const bool on = group->hasValueForKey(key) && group->integerForKey(key) != 0;
    if (on == analyzeEnabled_) return;
    analyzeEnabled_ = on;
    post(PLMDashboardManagerNotificationHTTPAnalyzerStateChanged);
  } else if (key == kPLMPolicyMap) {
    const PLMDictionary stored = group->dictionaryForKey(key).value_or(PLMDictionary{});
    if (stored == policyMap_) return;
    const PLMValue newProxy = plm_value(stored, "proxy");
    const auto oldProxy = selectedTargetForProxy();
    policyMap_ = stored;
    post(PLMDashboardManagerNotificationPolicyMapChangedFromAPIKey);
    if (newProxy.string() && oldProxy && *newProxy.string() != *oldProxy) doServerLocationChecking();
  }
}

void PLMDashboardManager::configurationNotification(const std::string& name) {
  if (name == PLMConfigurationManagerNotificationConfigurationDidChanged) return configurationDidChange();
  for (const auto& rule : kConfigurationNotificationRules) {
    if (name != rule.received) continue;
    if (name == PLMConfigurationManagerNotificationConfigurationPolicyOrderDidChanged)
      policyMap_ = suite()->dictionaryForKey(kPLMPolicyMap).value_or(PLMDictionary{});
    if (rule.round)
      reloadTunnelConfigurationWithCompletionHandler(
          [](bool) { PLMLogInfo("[PLMDashboardManager] Tunnel configuration reloaded."); });
    post(rule.reposted);
    return;
  }
}

// The application's services follow the configuration, the engine gets a round, and
// scripts and bodies whose update interval ran out are fetched again.
void PLMDashboardManager::configurationDidChange() {
  auto& configuration = PLMConfigurationManager::sharedManager();
  PLMOutboundConnection::reloadServerIdentifierMap();
  if (options_.reloadDNSServers) options_.reloadDNSServers();
  if (options_.updateCheckerParams) options_.updateCheckerParams();
  auto keep = [](PLMResourceUpdater::Errors& errors, const PLMEntryList<PLMRemoteResource>& list) {
    std::set<std::string> named;
    if (list)
      for (const auto& r : *list)
        if (r->URLString()) named.insert(*r->URLString());
    for (auto it = errors.begin(); it != errors.end();) it = named.count(it->first) ? std::next(it) : errors.erase(it);
  };
  keep(resources_->serverResourceErrorMutableDictionary(), configuration.entries().remoteServers());
  keep(resources_->filterResourceErrorMutableDictionary(), configuration.entries().remoteFilters());
  keep(resources_->rewriteResourceErrorMutableDictionary(), configuration.entries().remoteRewrites());
  checkResults_->setServerCheckURLString(configuration.general().serverCheckURLString());
  policyMap_ = suite()->dictionaryForKey(kPLMPolicyMap).value_or(PLMDictionary{});
  reloadTunnelConfigurationWithCompletionHandler(
      [](bool) { PLMLogInfo("[PLMDashboardManager] Tunnel configuration reloaded."); });
  resources_->updateScheduledScriptsAndData();
  post(PLMDashboardManagerNotificationConfigurationDidChanged);
}

void PLMDashboardManager::serverResourceTrafficUsageChanged(const PLMValue& userInfo) {
  const auto* info = userInfo.dictionary();
  if (!info || info->empty()) return;
  const auto& [url, value] = *info->begin();
  const auto* usage = value.dictionary();
  if (!usage || !usage->count(PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyUsed) ||
      !usage->count(PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyTotal))
    return;
  const auto key = MD5FromString(url);
  if (!key) return;
  PLMDictionary entry{{PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyUsed,
                       plm_value(*usage, PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyUsed)},
                      {PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyTotal,
                       plm_value(*usage, PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyTotal)}};
  if (const auto& date = plm_value(*usage, PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyDate);
      !date.isNull())
    entry[PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyDate] = date;
  serverResourceTrafficUsageDictionary_[*key] = entry;
  post(PLMDashboardManagerNotificationServerResourceTrafficUsageChanged, PLMDictionary{{*key, entry}});
}

void PLMDashboardManager::reachabilityChanged(const PLMValue& userInfo) {
  const int64_t status = userInfo["status"].integerValue();
  if (status == 0) return;  // losing the network is not announced
  std::weak_ptr<PLMDashboardManager> weak = shared_from_this();
  PLMInterfaceManager::sharedManager().updateSSIDWithCompletionHandler([weak, status](std::optional<std::string>) {
    plm_async_main([weak, status] {
      auto self = weak.lock();
      if (!self) return;
      if (self->options_.clearDNSCache) self->options_.clearDNSCache();
      post(PLMDashboardManagerNotificationNetworkReachabilityChanged,
           PLMDictionary{{PLMDashboardManagerNotificationNetworkReachabilityStatusKey, status}});
    });
  });
}

std::optional<std::string> PLMDashboardManager::MD5FromString(const std::string& text) {
  return PLMFileManager::MD5FromString(text);
}

void PLMDashboardManager::refreshPolicyImage() {
  auto policies = PLMConfigurationManager::sharedManager().entries().policies();
  if (!policies) return;
  for (const auto& policy : *policies) {
    if (policy->policyImagePath() && !policy->policyImagePath()->empty())
      images_->getImageFromCacheForPolicyImagePath(*policy->policyImagePath(), [](PLMImageCache::Image) {});
    else if (policy->policyName())
      images_->getImageFromCacheForPolicyName(*policy->policyName(), [](PLMImageCache::Image) {});
  }
}

std::optional<std::string> PLMDashboardManager::exportPersistentData() {
  return PLMPersistentDataArchive::exportPersistentData(PLMPersistentDatabaseManager::sharedManager());
}

bool PLMDashboardManager::restorePersistentDataFromURL(const std::string& path, std::string* failedNames) {
  return PLMPersistentDataArchive::restorePersistentDataFromURL(path, failedNames);
}

void PLMDashboardManager::updateGalleryWithURL(
    const std::string& url, std::function<void(std::optional<PLMError>, std::optional<PLMProfileGallery>)> done) {
  PLMGalleries::updateGalleryWithURL(url, resources_->taskScriptReader(), std::move(done));
}

void PLMDashboardManager::updateIconGalleryWithURL(
    const std::string& url, std::function<void(std::optional<PLMError>, std::optional<PLMIconGallery>)> done) {
  PLMGalleries::updateIconGalleryWithURL(url, std::move(done));
}

std::optional<PLMProfileGallery> PLMDashboardManager::getCachedProfileGalleryForURL(const std::string& url) {
  return PLMGalleries::getCachedProfileGalleryForURL(url, resources_->taskScriptReader());
}

std::optional<PLMIconGallery> PLMDashboardManager::getCachedIconGalleryForURL(const std::string& url) {
  return PLMGalleries::getCachedIconGalleryForURL(url);
}

std::optional<std::string> PLMDashboardManager::stringFromDate(const std::optional<PLMDate>& date) {
  if (!date) return std::nullopt;
  const double ago = PLMDate::now().secondsSinceReferenceDate - date->secondsSinceReferenceDate;
  if (ago < 1) return PLMLanguageManager::text("PELLUMO_0593");
  static const char* const kLocales[] = {"en_GB", "en_GB", "zh_Hans", "zh_Hant"};
  const int64_t language = PLMLanguageManager::appLanguage();
  const char* locale = kLocales[language >= 0 && language <= 3 ? language : 0];
  // The largest unit that is at least one, as the platform's relative formatter does.
  struct Unit {
    double seconds;
    URelativeDateTimeUnit unit;
  };
  static const Unit kUnits[] = {{31536000, UDAT_REL_UNIT_YEAR}, {2592000, UDAT_REL_UNIT_MONTH},
                                {604800, UDAT_REL_UNIT_WEEK},   {86400, UDAT_REL_UNIT_DAY},
                                {3600, UDAT_REL_UNIT_HOUR},     {60, UDAT_REL_UNIT_MINUTE},
                                {1, UDAT_REL_UNIT_SECOND}};
  const Unit* unit = &kUnits[6];
  for (const auto& u : kUnits)
    if (ago >= u.seconds) {
      unit = &u;
      break;
    }
  UErrorCode status = U_ZERO_ERROR;
  URelativeDateTimeFormatter* formatter =
      ureldatefmt_open(locale, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, &status);
  if (U_FAILURE(status)) return std::nullopt;
  UChar buffer[128];
  const int32_t length =
      ureldatefmt_formatNumeric(formatter, -std::floor(ago / unit->seconds), unit->unit, buffer, 128, &status);
  ureldatefmt_close(formatter);
  if (U_FAILURE(status)) return std::nullopt;
  return plm_utf8FromUTF16(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), size_t(length)));
}

std::optional<std::string> PLMDashboardManager::accountURLString() const {
  return suite()->stringForKey(kPLMAccountURLString);
}

void PLMDashboardManager::checkAndUpdateGeoIPDatabase(std::function<void(int)> done) {
  geoIP_->checkAndUpdateGeoIPDatabase([done](PLMGeoIPUpdater::Outcome outcome) {
    if (done) done(int(outcome));
  });
}

void PLMDashboardManager::checkAndSyncDocumentsToCloudDatabase() {
  PLMFileManagerCKSyncToProfileZoneWithCompletionHandler([](auto&&...) {});
}

void PLMDashboardManager::checkProfileAndUpdateAllRemoteResources() {
  checkAndUpdateGeoIPDatabase();
  auto group = suite();
  const PLMValue lastSync = group->objectForKey(kPLMLinkedProfileSyncDate);
  const auto linked = group->stringForKey(kPLMProfileLinkedURL);
  std::weak_ptr<PLMDashboardManager> weak = shared_from_this();
  auto then = [weak] {
    if (auto self = weak.lock()) self->resources_->checkAndUpdateAllRemoteResources();
  };
  if (!lastSync.date() || !linked || linked->empty()) return then();
  auto url = PLMURL::URLWithString(*linked);
  const bool remote = url && url->scheme();
  if (remote && PLMDate::now().secondsSinceReferenceDate - lastSync.date()->secondsSinceReferenceDate <= 172800)
    return then();
  std::string fetch;
  if (auto text = plm_stringToHashTag(*linked); PLMURL::URLWithString(text) && PLMURL::URLWithString(text)->scheme()) {
    fetch = text;
  } else if (auto path = PLMFiles::safeChildPath(PLMFileManager::sharedConfigurationProfilesDirectoryURL(), *linked)) {
    fetch = "file://" + plm_percentEncode(*path, PLMPercentSet::Query);
  } else {
    return then();
  }
  PLMConfigurationManager::sharedManager().downloads().downloadConfigurationFromURL(
      fetch, [weak, then](std::optional<PLMError> error, std::optional<std::string> text) {
        plm_async_main([weak, then, error, text] {
          auto self = weak.lock();
          if (!self) return;
          if (!error && text) {
            auto& configuration = PLMConfigurationManager::sharedManager();
            const std::string before = configuration.defaultConfiguration().value_or("");
            PLMError checkError;
            if (configuration.validation().checkAndSaveAsDefaultConfiguration(*text, &checkError)) {
              self->updateLinkedProfileSyncDate(PLMDate::now());
              if (*text != before) {
                PLMError reloadError;
                configuration.reloadDefaultConfigurationWithError(&reloadError);
                post(PLMConfigurationManagerNotificationConfigurationDidChanged);
                self->refreshPolicyImage();
              }
            } else {
              PLMLogError("[PLMDashboardManager] The linked profile was refused: {}", checkError.message);
            }
          }
          then();
        });
      });
}
