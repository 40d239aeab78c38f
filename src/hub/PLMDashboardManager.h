#pragma once
// The application's state hub: one object that holds what the screens show about the
// engine and the configuration's extras (statistics, policy selections, switches,
// histories, check results), keeps the user's choices in the shared defaults, sends
// the engine its commands through the provider manager, runs the reload rounds that
// bring each configuration change into the running engine, and follows the system
// (network path, reachability, shared-defaults changes by any process, the engine's
// status).
//
// Contract
// --------
// * The hub's state lives on the main queue: screens call its getters, setters and
//   operations there, and every answer that arrives elsewhere moves there before it
//   touches the state. Completions of the statistics and script requests, of reload
//   requests and of the switch road run on the main queue; the command senders'
//   completions run on the provider manager's callback queue.
// * Changes are announced as PLMDashboardManagerNotification... on the default
//   notification center; observers name the queue they want (the main queue for
//   screens).
// * Reload rounds and filter database builds run on the process-wide dashboard queue.
// * Blocks that outlive a call hold the hub weakly; a hub that goes takes its
//   observers, monitors and watches with it (the shared one lives for the process).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMGalleries.h"
#include "hub/PLMTunnelStatistics.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"
#include "platform/PLMValue.h"

class PLMTunnelProviderManager;
class PLMTunnelCommands;
class PLMReloadRounds;
class PLMServerCheckResults;
class PLMServerCheckService;
class PLMServerLocationChecker;
class PLMServerLocation;
class PLMExitLocations;
class PLMIPLocationScriptChecker;
class PLMServer;
class PLMPathMonitor;
class PLMFolderWatch;
class PLMNetworkReachability;
class PLMUserDefaults;
class PLMPolicy;
class PLMResourceUpdater;
class PLMGeoIPUpdater;
class PLMUbiquitousKeyValueStore;
class PLMImageCache;

// Posted when the short device identifier changes; the hub reloads the configuration.
inline constexpr const char* PLMSystemInfoNotificationDeviceIDDidChanged =
    "PLMSystemInfoNotificationDeviceIDDidChanged";

// Notifications the hub posts (user information as noted; none otherwise).
#define PLM_HUB_NOTIFICATION(name) inline constexpr const char* name = #name;
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationRewriteStateChanged)
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationHTTPAnalyzerStateChanged)
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationPanelStyleDidChanged)
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationPanelOrderDidChanged)
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationLinkedProfileURLDidChanged)
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationServerLocationInfoUnknown)
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationServerLocationInfoInChecking)
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationServerLocationInfoDidChanged)
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationPolicyBenchmarkCleared)
// {PLMDashboardManagerNotificationOutboundModeKey: mode}: the stored mode changed, in this
// process or another (the suite's watch reports it, shortly after the write).
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationOutboundModeChanged)
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationPolicyMapChangedFromAPIKey)
// {PLMDashboardManagerNotificationNetworkReachabilityStatusKey: status}
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationNetworkReachabilityChanged)
// The statistics snapshot was replaced (after each successful statistics reply).
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationStatisticsDidChange)
// {"status": n}: the engine's connection status changed.
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationTunnelStatusDidChange)
// Declared for the screens, which post them.
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationPanelToolbarItemDidChanged)
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationPanelToolbarStateDidChanged)
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationPanelToolbarStyleDidChanged)
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationPanelLongPressStateDidChanged)
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationNetworkActivityStateChanged)
#undef PLM_HUB_NOTIFICATION
inline constexpr const char* PLMDashboardManagerNotificationOutboundModeKey =
    "PLMDashboardManagerNotificationOutboundModeKey";
inline constexpr const char* PLMDashboardManagerNotificationNetworkReachabilityStatusKey =
    "PLMDashboardManagerNotificationNetworkReachabilityStatusKey";

class PLMDashboardManager : public std::enable_shared_from_this<PLMDashboardManager> {
 public:
  using BoolCompletion = std::function<void(bool success)>;

  struct Options {
    // Empty: the shared provider manager.
    std::shared_ptr<PLMTunnelProviderManager> providerManager;
    // The pause after a reload round's answer before its requesters hear.
    PLMDuration reloadPause = std::chrono::seconds(2);
    // Network path monitor, reachability and the script-folder watches.
    bool observeSystem = true;
    // The application's DNS client and checkers, refreshed on network and configuration
    // changes (empty: nothing to refresh).
    std::function<void()> clearDNSCache, reloadDNSServers, updateCheckerParams;
    // The latency checks and the exit-location fetch (empty: the application's).
    std::shared_ptr<PLMServerCheckService> checkService;
    std::shared_ptr<PLMServerLocationChecker> locationChecker;
  };
  // The application's: its DNS client and checkers refreshed, its checks run.
  static Options applicationOptions();

  // The process's hub, made (and its start sequence run) by the first call.
  static const std::shared_ptr<PLMDashboardManager>& sharedManager();
  static std::shared_ptr<PLMDashboardManager> create(Options options);
  ~PLMDashboardManager();

  // The process-wide serial queue of reload rounds and filter database builds.
  static const PLMDispatchQueuePtr& getDashboardQueue();
  // The process-wide serial queue of the exit-location scripts.
  static const PLMDispatchQueuePtr& scriptCheckerQueue();

  const std::shared_ptr<PLMTunnelProviderManager>& providerManager() const { return providerManager_; }
  PLMTunnelCommands& commands() { return *commands_; }
  PLMServerCheckResults& checkResults() { return *checkResults_; }
  // Remote lists, scripts and bodies: updates, in-flight sets, updatingCount, errors.
  PLMResourceUpdater& resources() { return *resources_; }
  const std::shared_ptr<PLMUbiquitousKeyValueStore>& ubiquitousStore() const { return ubiquitousStore_; }
  // The icons of policies, servers, tasks and profiles.
  PLMImageCache& images() { return *images_; }
  // Fills the policy icons of the configuration (by image path, else by policy name).
  void refreshPolicyImage();

  // ---- the engine: switch road and status
  // The connection status of the engine (0-5).
  int64_t tunnelStatus() const;
  // Builds the filter database when the newest one is older than the configuration
  // (on the dashboard queue), then starts the engine with its time stamp. The
  // completion runs on the main queue with the failure, if any.
  void startTunnelWithCompletionHandler(std::function<void(std::optional<PLMError> error)> completion);
  void stopTunnelWithCompletionHandler(std::function<void(std::optional<PLMError> error)> completion);
  // Asks for statistics once a second (100 ms leeway) on the main queue while the
  // engine is connected or reasserting; each reply replaces the snapshot and `tick`
  // runs after it. Stopped by stopStatisticsPolling or the hub going.
  void startStatisticsPolling(std::function<void(bool success)> tick = {});
  void stopStatisticsPolling();

  // ---- statistics and script requests
  void retrieveTunnelStatisticsWithCompletionHandler(BoolCompletion completion);
  void testTask(const std::string& taskLine, const std::optional<std::string>& logLocation, BoolCompletion completion);
  void handleUserInteractionTask(const std::string& taskLine, const PLMValue& params,
                                 std::function<void(PLMValue result)> completion);
  void evaluateScript(const std::string& script, const std::string& logLocation, BoolCompletion completion);
  void terminateActiveEngine(const std::string& identifier, BoolCompletion completion);

  // ---- reload rounds and the filter database
  void reloadTunnelConfigurationWithCompletionHandler(std::function<void(bool answered)> handler);
  // The builder of the rounds and the switch road (dashboard queue): the duplicate
  // count, or -1 when no database was built (the time stamp untouched).
  int64_t setupFilterDatabaseWithTimeStamp(double* timeStamp);
  bool reusableLatestDatabaseWithTimestamp(double* timeStamp) const;

  // ---- the statistics snapshot
  const PLMTunnelStatistics& statistics() const { return *statistics_; }
  bool pathStatusUnsatisfied() const { return statistics_->pathStatusUnsatisfied; }
  void setPathStatusUnsatisfied(bool value);
  const std::optional<PLMArray>& trafficInfoArray() const { return statistics_->trafficInfoArray; }
  void setTrafficInfoArray(std::optional<PLMArray> value);
  const std::optional<PLMDictionary>& policyRoutes() const { return statistics_->policyRoutes; }
  const std::optional<PLMDictionary>& UDPRequestInfos() const { return statistics_->UDPRequestInfos; }
  const std::optional<PLMDictionary>& TCPRequestInfos() const { return statistics_->TCPRequestInfos; }
  const std::optional<PLMArray>& DNS4Cache() const { return statistics_->DNS4Cache; }
  const std::optional<PLMArray>& DNS6Cache() const { return statistics_->DNS6Cache; }
  const std::optional<std::string>& DNSCacheName() const { return statistics_->DNSCacheName; }
  const PLMArray& activeEngineInfos() const { return statistics_->activeEngineInfos; }
  uint64_t numberOfActiveEngineIdentifiers() const { return statistics_->numberOfActiveEngineIdentifiers; }
  const std::optional<PLMArray>& configurationReloadEvents() const { return statistics_->configurationReloadEvents; }

  // ---- switches (stored in the suite, then sent)
  bool taskEnabled() const { return taskEnabled_; }
  void setTaskEnabled(bool enabled);
  bool rewriteEnabled() const { return rewriteEnabled_; }
  void setRewriteEnabled(bool enabled);
  bool mitmEnabled() const { return mitmEnabled_; }
  void setMitmEnabled(bool enabled);
  bool analyzeEnabled() const { return analyzeEnabled_; }
  void updateHTTPAnalyzerLevel(int64_t level);
  int64_t HTTPAnalyzerLevel() const { return analyzeEnabled_ ? 1 : 0; }
  const std::string& extraMitMHostnames() const { return extraMitMHostnames_; }
  void setExtraMitMHostnames(const std::optional<std::string>& hostnames);
  const PLMDictionary& policyReplacementMap() const { return policyReplacementMap_; }
  void setPolicyReplacementMap(const PLMDictionary& map);
  void setHTTPProxyEnabled(bool enabled);
  void setSOCKS5ProxyEnabled(bool enabled);
  void updateSSProxyParams();
  void notifyTheUpdateOfOutboundMode(uint64_t mode);
  void updateBoundInterface(uint64_t interface);

  // ---- policy selections
  const PLMDictionary& policyMap() const { return policyMap_; }
  void selectTarget(const std::string& target, const std::string& policy);
  void selectTargetForProxy(const std::string& target);
  std::optional<std::string> selectedTargetForProxy() const { return selectedTargetForPolicy("proxy"); }
  std::optional<std::string> selectedTargetForPolicy(const std::string& policy) const;
  void doServerLocationChecking();

  // ---- exit locations (PLMExitLocations)
  // The main screen's lookup: the result in serverLocation(), the ServerLocationInfo
  // notifications. refreshServerLocation looks up the server selected in "proxy" again
  // (none selected or not configured: no location, Unknown).
  void checkServerLocation(const std::shared_ptr<const PLMServer>& server);
  void refreshServerLocation();
  const std::shared_ptr<PLMServerLocation>& serverLocation() const;
  // One server's lookup with a checker, answered as (success, title, description).
  void checkServerLocation(
      const std::shared_ptr<const PLMServer>& server, const PLMIPLocationScriptChecker& checker,
      std::function<void(bool success, std::optional<std::string> title, std::optional<std::string> description)>
          completion);
  PLMExitLocations& exitLocations() { return *exitLocations_; }
  void notifyTheUpdateOfCheckablePolicy(const std::shared_ptr<const PLMPolicy>& policy);
  void notifyTheUpdateOfLatencyBenchmarkPolicy(const std::shared_ptr<const PLMPolicy>& policy);

  // ---- screens' arrangement and histories
  const std::vector<int64_t>& panelNames() const { return panelNames_; }
  // Stores a valid order (five elements, each of 0-4 once), else the default [0,1,2,3,4];
  // answers the stored order. updatePanelOrder also posts the order notification.
  std::vector<int64_t> updatePanelOrder(const std::optional<PLMArray>& order);
  std::vector<int64_t> internalUpdatePanelOrder(const std::optional<PLMArray>& order);
  uint64_t userInterfaceSize() const { return userInterfaceSize_; }
  uint64_t currentInterfaceSize() const { return userInterfaceSize_; }
  void toggleInterfaceSize(uint64_t size);
  void updateInterfaceSize(uint64_t size);
  bool currentCellReversed() const { return false; }
  void togglePanelCellOrderSequence() {}
  const std::optional<PLMValue>& md5ResourceFoldEnabledDict() const { return md5ResourceFoldEnabledDict_; }
  void setMd5ResourceFoldEnabledDict(std::optional<PLMValue> dictionary);
  const std::optional<PLMValue>& policyFoldEnabledDict() const { return policyFoldEnabledDict_; }
  void setPolicyFoldEnabledDict(std::optional<PLMValue> dictionary);
  PLMDictionary& policyBackgroundColorMap() { return policyBackgroundColorMap_; }
  PLMArray& customizedColors() { return customizedColors_; }
  // The user's own colour for indexes from 50 on (index - 50 into customizedColors);
  // none when the index has none (the caller uses the theme's colour).
  std::optional<PLMValue> customizedPolicyBackgroundColor(int64_t index) const;
  void savePolicyBackgroundColorMap();
  PLMDictionary& serverResourceTrafficUsageDictionary() { return serverResourceTrafficUsageDictionary_; }
  void saveServerResourceTrafficUsage();
  std::pair<double, double> serverContentViewContentOffset() const { return serverContentViewContentOffset_; }
  void setServerContentViewContentOffset(std::pair<double, double> offset) { serverContentViewContentOffset_ = offset; }

  PLMValue linkedProfileLastSyncDate() const;
  void updateLinkedProfileSyncDate(const std::optional<PLMDate>& date);
  PLMValue profileLinkedURLString() const;
  void updateProfileLinkedURLString(const std::optional<std::string>& url);
  const PLMArray& filterURLHistory() const { return filterURLHistory_; }
  const PLMArray& rewriteURLHistory() const { return rewriteURLHistory_; }
  const PLMArray& serverURLHistory() const { return serverURLHistory_; }
  const PLMArray& configurationURLHistory() const { return configurationURLHistory_; }
  const PLMArray& profileURLHistory() const { return profileURLHistory_; }
  void updateFilterURLHistory(const std::optional<PLMArray>& history);
  void updateRewriteURLHistory(const std::optional<PLMArray>& history);
  void updateServerURLHistory(const std::optional<PLMArray>& history);
  void updateConfigurationURLHistory(const std::optional<PLMArray>& history);
  void updateProfileURLHistory(const std::optional<PLMArray>& history);
  const PLMDictionary& profileURLImageURLDictionary() const { return profileURLImageURLDictionary_; }
  void updateProfileURLImageURLDictionary(const std::optional<PLMDictionary>& dictionary);
  const PLMArray& taskGalleryURLs() const { return taskGalleryURLs_; }
  const PLMArray& iconGalleryURLs() const { return iconGalleryURLs_; }
  void updateTaskGallery(const std::optional<PLMArray>& urls, bool syncToUbiquitousStore = true);
  void updateIconGallery(const std::optional<PLMArray>& urls, bool syncToUbiquitousStore = true);
  std::optional<std::string> latestLogFile() const;

  // ---- services of the configuration's outside
  // The GeoIP check, the linked profile's sync (at most every 48 hours for a URL), then
  // the periodic resource check. Called whenever the application becomes active.
  void checkProfileAndUpdateAllRemoteResources();
  // Brings the published profiles in step with the sync folder's (the file manager's
  // profile-zone sync); nothing waits for it. Called whenever the application becomes active.
  void checkAndSyncDocumentsToCloudDatabase();
  void checkAndUpdateGeoIPDatabase(std::function<void(int outcome)> done = {});
  std::optional<std::string> accountURLString() const;
  // The galleries (PLMGalleries): fetched and cached, or read from the cache.
  void updateGalleryWithURL(const std::string& url,
                            std::function<void(std::optional<PLMError>, std::optional<PLMProfileGallery>)> done);
  void updateIconGalleryWithURL(const std::string& url,
                                std::function<void(std::optional<PLMError>, std::optional<PLMIconGallery>)> done);
  std::optional<PLMProfileGallery> getCachedProfileGalleryForURL(const std::string& url);
  std::optional<PLMIconGallery> getCachedIconGalleryForURL(const std::string& url);
  // The gallery lists in the shared key-value store (reason as the store reports it).
  void updateKeyValueStoreItems(int64_t reason, const std::vector<std::string>& keys);
  // The persistent store packed into a file of the temporary folder (nullopt when the
  // store is closed or a step fails), and put back; see PLMPersistentDataArchive.
  std::optional<std::string> exportPersistentData();
  bool restorePersistentDataFromURL(const std::string& path, std::string* failedNames);
  // A date relative to now in the application's language ("2 minutes ago"); the text
  // of PELLUMO_0593 for less than a second ago (or a future date); none without a date.
  static std::optional<std::string> stringFromDate(const std::optional<PLMDate>& date);
  // 32 lower-case hexadecimal digits of the MD5 of the text; none for an empty text.
  static std::optional<std::string> MD5FromString(const std::string& text);

  const std::string& serverCheckURLString() const;
  const std::string& shortDeviceID() const { return shortDeviceID_; }
  const PLMDispatchQueuePtr& ubiquityContainerUpdateQueue() const { return ubiquityContainerUpdateQueue_; }
  const PLMDispatchQueuePtr& imageDownloadQueue() const { return imageDownloadQueue_; }

  // The default extra inspection host names: the system's own update services are left
  // alone, every other host may be inspected.
  static const char* const kDefaultExtraMitMHostnames;

 private:
  explicit PLMDashboardManager(Options options);
  void startSequence();
  void loadStoredLook();
  void loadStoredSettings();
  void loadPolicySelections();
  void connectResourceUpdater();
  void observe();
  void observeSystem();
  void applyStatistics(PLMTunnelStatistics statistics);
  void replaceStatistics(const std::function<void(PLMTunnelStatistics&)>& change);
  void tunnelStatusChanged(int64_t status);
  void suiteKeyChanged(const std::string& key, const PLMValue& value);
  void configurationNotification(const std::string& name);
  void serverLookupForProxyTarget(const std::string& target);
  void updateHistory(PLMArray& member, const char* key, const std::optional<PLMArray>& history);
  void scriptFolderChanged();
  void configurationDidChange();
  void serverResourceTrafficUsageChanged(const PLMValue& userInfo);
  void reachabilityChanged(const PLMValue& userInfo);
  void watchUbiquityContainer();

  Options options_;
  std::shared_ptr<PLMTunnelProviderManager> providerManager_;
  std::unique_ptr<PLMTunnelCommands> commands_;
  std::shared_ptr<PLMReloadRounds> reloadRounds_;
  std::shared_ptr<PLMServerCheckResults> checkResults_;
  std::shared_ptr<PLMExitLocations> exitLocations_;
  std::shared_ptr<PLMResourceUpdater> resources_;
  std::shared_ptr<PLMGeoIPUpdater> geoIP_;
  std::shared_ptr<PLMUbiquitousKeyValueStore> ubiquitousStore_;
  std::shared_ptr<PLMImageCache> images_;
  std::shared_ptr<const PLMTunnelStatistics> statistics_;
  std::shared_ptr<PLMUserDefaults> suiteDefault_;
  PLMDispatchQueuePtr ubiquityContainerUpdateQueue_, imageDownloadQueue_;

  bool rewriteEnabled_ = false, taskEnabled_ = false, mitmEnabled_ = false, analyzeEnabled_ = false;
  std::string extraMitMHostnames_;
  PLMDictionary policyReplacementMap_;
  PLMDictionary policyMap_;
  std::vector<int64_t> panelNames_;
  uint64_t userInterfaceSize_ = 0;
  std::optional<PLMValue> md5ResourceFoldEnabledDict_, policyFoldEnabledDict_;
  PLMDictionary policyBackgroundColorMap_;
  PLMArray customizedColors_;
  PLMDictionary serverResourceTrafficUsageDictionary_;
  std::pair<double, double> serverContentViewContentOffset_{0, 0};
  PLMArray filterURLHistory_, rewriteURLHistory_, serverURLHistory_, configurationURLHistory_, profileURLHistory_;
  PLMDictionary profileURLImageURLDictionary_;
  PLMArray taskGalleryURLs_, iconGalleryURLs_;
  std::string shortDeviceID_;

  std::shared_ptr<PLMPathMonitor> pathMonitor_;
  std::shared_ptr<PLMNetworkReachability> networkReachability_;
  std::shared_ptr<PLMFolderWatch> localScriptWatch_, iCloudScriptWatch_;
  std::vector<uint64_t> suiteObservers_, notificationObservers_;
  uint64_t statusObserver_ = 0;
  std::shared_ptr<PLMDispatchTimer> statisticsTimer_;
};
