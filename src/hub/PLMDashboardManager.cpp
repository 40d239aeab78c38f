#include "hub/PLMDashboardManager.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "appnet/PLMContainerDomainResolver.h"
#include "appnet/PLMContainerURLChecker.h"
#include "appnet/PLMServerLocationChecker.h"
#include "config/PLMConfigurationDownloads.h"
#include "config/PLMConfigurationEntrySections.h"
#include "config/PLMConfigurationManager.h"
#include "config/PLMConfigurationRuleSections.h"
#include "config/PLMConfigurationValidation.h"
#include "config/PLMServerTrafficReport.h"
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
#include "foundation/PLMRequestLogManager.h"
#include "foundation/PLMSystemInfo.h"
#include "hub/PLMAppIcon.h"
#include "hub/PLMAppScriptRun.h"
#include "hub/PLMCodeScan.h"
#include "hub/PLMConfigurationAccess.h"
#include "hub/PLMConfigurationDownload.h"
#include "hub/PLMConfigurationFileWatch.h"
#include "hub/PLMDNSCacheFile.h"
#include "hub/PLMExitLocations.h"
#include "hub/PLMFailedUpdates.h"
#include "hub/PLMFavoriteRecords.h"
#include "hub/PLMFilterEntries.h"
#include "hub/PLMFilterLookup.h"
#include "hub/PLMFolderWatch.h"
#include "hub/PLMGeoIPUpdater.h"
#include "hub/PLMHTTPBackendStore.h"
#include "hub/PLMHostnameStore.h"
#include "hub/PLMImageCache.h"
#include "hub/PLMLatencyTests.h"
#include "hub/PLMLocalProxyPorts.h"
#include "hub/PLMPathMonitor.h"
#include "hub/PLMPersistentDataArchive.h"
#include "hub/PLMPolicyEntries.h"
#include "hub/PLMProfileFiles.h"
#include "hub/PLMProfiles.h"
#include "hub/PLMRelativeDate.h"
#include "hub/PLMReloadRounds.h"
#include "hub/PLMRequestRecords.h"
#include "hub/PLMResourceInput.h"
#include "hub/PLMResourceLists.h"
#include "hub/PLMResourceParserSchema.h"
#include "hub/PLMResourceUpdater.h"
#include "hub/PLMRewriteStore.h"
#include "hub/PLMRootCertificate.h"
#include "hub/PLMScriptFiles.h"
#include "hub/PLMServerCheckResults.h"
#include "hub/PLMServerEntries.h"
#include "hub/PLMSnippetFiles.h"
#include "hub/PLMTaskGalleryStore.h"
#include "hub/PLMTaskStore.h"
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

namespace {

std::shared_ptr<PLMUserDefaults> suite() {
  return PLMUserDefaults::group();
}

// What an edit a store saved makes the hub do: the change it announces, and whether a
// reload round is asked for. One row per edit, in the enum's order.
struct ConfigurationEditRule {
  PLMConfigurationEdit edit;
  PLMConfigurationChange change;
  bool round;
};

constexpr ConfigurationEditRule kConfigurationEditRules[] = {
    {PLMConfigurationEdit::Saved, PLMConfigurationChange::DidChange, true},
    {PLMConfigurationEdit::BesideEngine, PLMConfigurationChange::DidChange, false},
    {PLMConfigurationEdit::PolicyReordered, PLMConfigurationChange::DidChange, false},
    {PLMConfigurationEdit::PolicyOrder, PLMConfigurationChange::PolicyOrder, true},
    {PLMConfigurationEdit::PolicyImagePath, PLMConfigurationChange::PolicyImagePath, false},
    {PLMConfigurationEdit::Policy, PLMConfigurationChange::Policy, true},
    {PLMConfigurationEdit::RewriteAdded, PLMConfigurationChange::RewriteAdded, true},
    {PLMConfigurationEdit::RewriteDeleted, PLMConfigurationChange::RewriteDeleted, true},
    {PLMConfigurationEdit::TaskAdded, PLMConfigurationChange::TaskAdded, true},
    {PLMConfigurationEdit::BackendAdded, PLMConfigurationChange::BackendAdded, true},
    {PLMConfigurationEdit::FilterAdded, PLMConfigurationChange::FilterAdded, true},
    {PLMConfigurationEdit::FilterDeleted, PLMConfigurationChange::FilterDeleted, true},
    {PLMConfigurationEdit::HostnameDeleted, PLMConfigurationChange::HostnameDeleted, true},
    {PLMConfigurationEdit::SameResourceContent, PLMConfigurationChange::SameResourceContent, false},
    {PLMConfigurationEdit::RuleResourceUpdated, PLMConfigurationChange::RuleResourceUpdated, false},
    {PLMConfigurationEdit::TaskOrder, PLMConfigurationChange::TaskOrder, false},
    // Overlapping paths are served by the first backend that matches: the order is the
    // engine's business too.
    {PLMConfigurationEdit::BackendOrder, PLMConfigurationChange::BackendOrder, true},
};

constexpr bool rulesInEnumOrder() {
  for (size_t i = 0; i < std::size(kConfigurationEditRules); i++)
    if (size_t(kConfigurationEditRules[i].edit) != i) return false;
  return true;
}
static_assert(rulesInEnumOrder(), "one rule per edit, in PLMConfigurationEdit's order");
static_assert(std::size(kConfigurationEditRules) == size_t(PLMConfigurationEdit::BackendOrder) + 1);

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

// The one place that names the configuration manager's singleton: every store is given
// it (and the hub's ear for the edits it saves) from here.
PLMDashboardManager::PLMDashboardManager(Options options)
    : options_(std::move(options)),
      configuration_(PLMConfigurationManager::sharedManager()),
      providerManager_(options_.providerManager ? options_.providerManager : PLMTunnelProviderManager::sharedManager()),
      commands_(std::make_shared<PLMTunnelCommands>(providerManager_)),
      checkResults_(PLMServerCheckResults::create(options_.checkService ? options_.checkService
                                                                        : PLMServerCheckService::application())),
      geoIP_(PLMGeoIPUpdater::create()),
      configurationEvents_(std::make_shared<PLMConfigurationEvents>()) {}

PLMDashboardManager::~PLMDashboardManager() {
  auto& center = PLMNotificationCenter::defaultCenter();
  for (uint64_t token : notificationObservers_) center.removeObserver(token);
  if (suiteDefault_)
    for (uint64_t token : suiteObservers_) suiteDefault_->removeObserver(token);
  if (pathMonitor_) pathMonitor_->cancel();
  if (networkReachability_) networkReachability_->stopNotifier();
}

// The queues, then the stores as the start sequence loads them: the look, the switches
// and histories, the policy selections; then the images they name.
void PLMDashboardManager::startSequence() {
  std::weak_ptr<PLMDashboardManager> weak = weak_from_this();
  access_.emplace(configuration_, [weak](PLMConfigurationEdit edit) {
    if (auto self = weak.lock()) self->configurationEdited(edit);
  });
  const PLMConfigurationAccess& access = *access_;
  resources_ = PLMResourceUpdater::create(access);
  getDashboardQueue();
  scriptCheckerQueue();
  ubiquityContainerUpdateQueue_ =
      PLMDispatchQueue::serial("com.ambrelio.pellumo.packet-tunnel-provider.ubiquity-container-queue");
  imageDownloadQueue_ = PLMDispatchQueue::serial("com.ambrelio.pellumo.packet-tunnel-provider.image-download-queue");
  images_ = PLMImageCache::create(configuration_, imageDownloadQueue_);
  shortDeviceID_ = PLMSystemInfo::shortDeviceID();
  suiteDefault_ = suite();
  connectResourceUpdater();
  look_ = std::make_shared<PLMDashboardLook>(PLMSystemInfo::hasBigScreen());
  switches_ = std::make_shared<PLMSwitches>(configuration_, commands_);
  connections_.push_back(
      switches_->networkActivityChanged.connect([look = look_](bool) { look->networkActivityChanged.emit(); }));
  // Switching the sync folder changes which files the configuration's names stand for:
  // they are read again from the folder chosen now (nothing is downloaded).
  connections_.push_back(switches_->syncFolderChanged.connect([weak = weak_from_this()](bool on) {
    auto hub = weak.lock();
    if (!hub) return;
    if (on) PLMFileManager::asyncInitSharedResourceDrive();
    hub->resources_->rereadLocalResources();
  }));
  histories_ = std::make_shared<PLMHistories>(configuration_, resources_->taskScriptReader());
  profiles_ = PLMProfiles::create(access, histories_, [weak] {
    if (auto hub = weak.lock()) {
      hub->refreshPolicyImage();
      hub->resources_->checkAndUpdateAllRemoteResources();
    }
  });
  selections_ = std::make_shared<PLMPolicySelections>(configuration_, commands_, exitLocations_, checkResults_);
  engine_ = PLMEngineControl::create(
      {&configuration_, providerManager_, commands_, resources_, switches_, getDashboardQueue(), options_.reloadPause});
  statistics_ =
      PLMStatisticsStore::create(commands_, checkResults_, [engine = std::weak_ptr<PLMEngineControl>(engine_)] {
        auto e = engine.lock();
        return e ? e->tunnelStatus() : PLMEngineStatus::Invalid;
      });
  latencyTests_ = PLMLatencyTests::create(configuration_, checkResults_, selections_, statistics_);
  filterLookup_ = std::make_shared<PLMFilterLookup>(configuration_);
  filters_ = std::make_shared<PLMFilterEntries>(access, resources_);
  httpBackends_ = std::make_shared<PLMHTTPBackendStore>(access, resources_);
  rewrites_ = std::make_shared<PLMRewriteStore>(access, resources_);
  tasks_ = std::make_shared<PLMTaskStore>(access);
  scripts_ = std::make_shared<PLMScriptFiles>(tasks_);
  policies_ = std::make_shared<PLMPolicyEntries>(access);
  servers_ = std::make_shared<PLMServerEntries>(access, resources_, exitLocations_);
  hostnames_ = std::make_shared<PLMHostnameStore>(access);
  appIcon_ = std::make_shared<PLMAppIcon>();
  proxyPorts_ = std::make_shared<PLMLocalProxyPorts>();
  requestRecords_ = PLMRequestRecords::create(
      options_.requestLog ? *options_.requestLog : PLMRequestLogManager::sharedManager(), statistics_);
  persistentData_ = std::make_shared<PLMPersistentDataArchive>();
  profileFiles_ = std::make_shared<PLMProfileFiles>(configuration_);
  snippets_ = std::make_shared<PLMSnippetFiles>(configuration_, resources_);
  taskGallery_ = std::make_shared<PLMTaskGalleryStore>(access);
  dnsCacheFile_ = std::make_shared<PLMDNSCacheFile>(PLMContainerDomainResolver::defaultResolver());
  codeScan_ = std::make_shared<PLMCodeScan>(access);
  parserOptions_ = std::make_shared<PLMResourceParserOptions>(configuration_, resources_);
  failedUpdates_ = std::make_shared<PLMFailedUpdates>(resources_);
  resourceInput_ = std::make_shared<PLMResourceInput>(access, resources_);
  resourceLists_ = std::make_shared<PLMResourceLists>(access, resourceInput_, resources_, histories_);
  configurationDownload_ = std::make_shared<PLMConfigurationDownload>(configuration_, histories_);
  rootCertificate_ = PLMRootCertificate::create(access);
  favorites_ = std::make_shared<PLMFavoriteRecords>(configuration_);
  appScriptRuns_ = std::make_shared<PLMAppScriptRun>();
  warmImages();
}

// The images of the profiles in the history, of the policies and of the server lists,
// fetched into the cache.
void PLMDashboardManager::warmImages() {
  for (const auto& url : histories_->profileURLHistory())
    if (auto key = MD5FromString(url.stringValue()))
      if (const auto& image = plm_value(histories_->profileURLImageURLDictionary(), *key); image.string())
        images_->getProfileImage(*image.string(), [](PLMImageCache::Image) {});
  refreshPolicyImage();
  for (const char* builtIn : {"proxy", "direct", "reject"})
    images_->getImageFromCacheForPolicyName(builtIn, [](PLMImageCache::Image) {});
  if (auto resources = configuration_.entries().remoteServers())
    for (const auto& resource : *resources)
      if (resource->policyImagePath() && !resource->policyImagePath()->empty())
        images_->getImageFromCacheForServerImagePath(*resource->policyImagePath(), [](PLMImageCache::Image) {});
}

// The resource updater's hooks into the configuration's tasks, the exit locations and
// the traffic records.
void PLMDashboardManager::connectResourceUpdater() {
  checkResults_->setServerCheckURLString(configuration_.general().serverCheckURLString());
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
  exitLocations_ = PLMExitLocations::create(
      configuration_, options_.locationChecker, scriptCheckerQueue(), [weak](const std::string& scriptPath) {
        if (auto self = weak.lock())
          self->resources_->updateScriptResources({scriptPath}, PLMResourceUpdater::kLocationChecker);
      });
  resources_->setServerKeysInUseHandler([weak](const std::set<std::string>& keys) {
    if (auto self = weak.lock()) self->statistics_->keepServerResourceTrafficUsage(keys);
  });
}

void PLMDashboardManager::observe() {
  std::weak_ptr<PLMDashboardManager> weak = shared_from_this();
  auto main = PLMDispatchQueue::main();

  // Keys this or another process (the engine's script API, a screen) may change; the
  // watch reports this process's writes too, and the stores tell them apart.
  for (const char* key : {kPLMPolicyMap, kPLMSettingsMitMEnabled, kPLMSettingsRewriteEnabled,
                          kPLMSettingsHTTPAnalyzerLevel, kPLMOutboundMode}) {
    suiteObservers_.push_back(suiteDefault_->addObserver(key, main, [weak](const std::string& key, const PLMValue& v) {
      if (auto self = weak.lock()) self->suiteKeyChanged(key, v);
    }));
  }
  // What the configuration layer itself posts: warnings of what it read, the traffic a
  // provider reported; the stores' edits come through the configuration access.
  auto& center = PLMNotificationCenter::defaultCenter();
  for (const char* name : {PLMConfigurationManagerNotificationConfigurationImproperSettingsDetected,
                           PLMPersistentDatabaseManagerNotificationMigrationDidSucceed}) {
    notificationObservers_.push_back(center.addObserver(name, main, [weak](const std::string&, const PLMValue&) {
      if (auto self = weak.lock()) self->configurationEvents_->runningEngineOutdated.emit();
    }));
  }
  notificationObservers_.push_back(
      center.addObserver(PLMConfigurationManagerNotificationServerResourceTrafficUsageChanged, main,
                         [weak](const std::string&, const PLMValue& userInfo) {
                           if (auto self = weak.lock()) self->statistics_->serverResourceTrafficUsageChanged(userInfo);
                         }));
  notificationObservers_.push_back(center.addObserver(PLMSystemInfoNotificationDeviceIDDidChanged, main,
                                                      [weak](const std::string&, const PLMValue&) {
                                                        if (auto self = weak.lock())
                                                          self->access_->reloadAndAnnounce(PLMConfigurationEdit::Saved);
                                                      }));
  notificationObservers_.push_back(center.addObserver(kPLMNetworkReachabilityChangedNotification, main,
                                                      [weak](const std::string&, const PLMValue& userInfo) {
                                                        if (auto self = weak.lock())
                                                          self->reachabilityChanged(userInfo);
                                                      }));
  connections_.push_back(engine_->statusChanged.connect(
      [statistics = statistics_](PLMEngineStatus status) { statistics->engineStatusChanged(status); }));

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
        if (auto self = weak.lock()) self->resources_->rereadLocalScripts();
      },
      &error);
  if (!localScriptWatch_) PLMLogError("[PLMDashboardManager] {}", error.message);

  // The user's own editor saves beside the application.
  configurationWatch_ = PLMConfigurationFileWatch::create(
      *access_,
      [weak](const PLMError& refusal) {
        if (auto self = weak.lock()) self->configurationEvents_->editRefused.emit(refusal);
      },
      std::chrono::milliseconds(100), &error);
  if (!configurationWatch_) PLMLogError("[PLMDashboardManager] {}", error.message);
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
      if (auto self = weak.lock()) self->resources_->rereadLocalScripts();
    });
  ubiquitousStore_ = PLMUbiquitousKeyValueStore::storeInFolder(*container);
  histories_->setUbiquitousStore(ubiquitousStore_);
  if (ubiquitousStore_)
    ubiquitousStore_->observe(main, [weak](int64_t reason, const std::vector<std::string>& keys) {
      if (auto self = weak.lock()) self->histories_->updateKeyValueStoreItems(reason, keys);
    });
}

// ---- services

std::optional<std::string> PLMDashboardManager::latestLogFile() const {
  return PLMLogHelper::defaultHelper().latestLogFile();
}

const std::string& PLMDashboardManager::serverCheckURLString() const {
  return checkResults_->serverCheckURLString();
}

// ---- suite changes, by any process

void PLMDashboardManager::suiteKeyChanged(const std::string& key, const PLMValue& value) {
  if (key == kPLMPolicyMap) return selections_->suiteKeyChanged(key);
  switches_->suiteKeyChanged(key, value);
}

void PLMDashboardManager::configurationEdited(PLMConfigurationEdit edit) {
  configurationEvents_->edited.emit(edit);
  if (edit == PLMConfigurationEdit::Saved) return configurationDidChange();
  const ConfigurationEditRule& rule = kConfigurationEditRules[size_t(edit)];
  if (edit == PLMConfigurationEdit::PolicyOrder) selections_->reloadPolicyMap();
  if (rule.round)
    engine_->reloadTunnelConfigurationWithCompletionHandler(
        [](bool) { PLMLogInfo("[PLMDashboardManager] Tunnel configuration reloaded."); });
  configurationEvents_->configurationChanged.emit(rule.change);
}

// The application's services follow the configuration, the engine gets a round, and
// scripts and bodies whose update interval ran out are fetched again.
void PLMDashboardManager::configurationDidChange() {
  auto& configuration = configuration_;
  // What this process saved is no edit from beside it.
  if (configurationWatch_) configurationWatch_->remember();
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
  selections_->reloadPolicyMap();
  engine_->reloadTunnelConfigurationWithCompletionHandler(
      [](bool) { PLMLogInfo("[PLMDashboardManager] Tunnel configuration reloaded."); });
  resources_->updateScheduledScriptsAndData();
  configurationEvents_->configurationChanged.emit(PLMConfigurationChange::DidChange);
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
      self->networkReachabilityChanged.emit(status);
    });
  });
}

std::optional<std::string> PLMDashboardManager::MD5FromString(const std::string& text) {
  return PLMFileManager::MD5FromString(text);
}

void PLMDashboardManager::refreshPolicyImage() {
  images_->loadConfiguredPolicyImages();
}

std::optional<std::string> PLMDashboardManager::stringFromDate(const std::optional<PLMDate>& date) {
  return plm_relativeDateText(date);
}

std::optional<std::string> PLMDashboardManager::accountURLString() const {
  return suite()->stringForKey(kPLMAccountURLString);
}

void PLMDashboardManager::checkAndUpdateGeoIPDatabase(std::function<void(int)> done) {
  geoIP_->checkAndUpdateGeoIPDatabase([done](PLMGeoIPUpdater::Outcome outcome) {
    if (done) done(int(outcome));
  });
}

std::optional<PLMError> PLMDashboardManager::configurationTextError(const std::string& text) const {
  PLMError error;
  if (configuration_.validation().validateConfiguration(text, &error)) return std::nullopt;
  return error;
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
  configuration_.downloads().downloadConfigurationFromURL(
      fetch, [weak, then](std::optional<PLMError> error, std::optional<std::string> text) {
        plm_async_main([weak, then, error, text] {
          auto self = weak.lock();
          if (!self) return;
          if (!error && text) {
            auto& configuration = self->configuration_;
            const std::string before = configuration.defaultConfiguration().value_or("");
            PLMError checkError;
            if (configuration.validation().checkAndSaveAsDefaultConfiguration(*text, &checkError)) {
              self->histories_->updateLinkedProfileSyncDate(PLMDate::now());
              if (*text != before) {
                self->access_->reloadAndAnnounce(PLMConfigurationEdit::Saved);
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
