#pragma once
// The application's state hub: the owner of the stores the screens take (engine
// control, statistics, switches, policy selections, the dashboard's look, the
// histories, the configuration's changes) and of the services behind them (checks,
// exit locations, resource updates, images), wired to the system: the shared
// defaults' changes by any process, the configuration's notifications, the network
// path, reachability and the script folders.
//
// Contract
// --------
// * The hub's state lives on the main queue: screens call the stores there, and every
//   answer that arrives elsewhere moves there before it touches the state. The stores'
//   changes are their typed signals (slots on the main queue), and nothing else.
// * The hub is the one owner of the configuration manager's singleton: each store is
//   given the configuration it reads and edits (PLMConfigurationAccess) by constructor,
//   and tells the hub its saved edits through it.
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

#include "hub/PLMConfigurationAccess.h"
#include "hub/PLMConfigurationEvents.h"
#include "hub/PLMDashboardKinds.h"
#include "hub/PLMDashboardLook.h"
#include "hub/PLMDashboardNotifications.h"
#include "hub/PLMEngineControl.h"
#include "hub/PLMHistories.h"
#include "hub/PLMPolicySelections.h"
#include "hub/PLMStatisticsStore.h"
#include "hub/PLMSwitches.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"
#include "platform/PLMSignal.h"
#include "platform/PLMValue.h"

class PLMTunnelProviderManager;
class PLMTunnelCommands;
class PLMServerCheckResults;
class PLMServerCheckService;
class PLMServerLocationChecker;
class PLMExitLocations;
class PLMPathMonitor;
class PLMFolderWatch;
class PLMConfigurationFileWatch;
class PLMNetworkReachability;
class PLMUserDefaults;
class PLMResourceUpdater;
class PLMGeoIPUpdater;
class PLMUbiquitousKeyValueStore;
class PLMImageCache;
class PLMProfiles;
class PLMLatencyTests;
class PLMFilterLookup;
class PLMFilterEntries;
class PLMHTTPBackendStore;
class PLMRewriteStore;
class PLMScriptFiles;
class PLMPolicyEntries;
class PLMServerEntries;
class PLMHostnameStore;
class PLMAppIcon;
class PLMLocalProxyPorts;
class PLMRequestLogManager;
class PLMRequestRecords;
class PLMTaskStore;
class PLMPersistentDataArchive;
class PLMProfileFiles;
class PLMCodeScan;
class PLMAppScriptRun;
class PLMDNSCacheFile;
class PLMResourceInput;
class PLMFailedUpdates;
class PLMResourceParserOptions;
class PLMSnippetFiles;
class PLMTaskGalleryStore;
class PLMResourceLists;
class PLMConfigurationDownload;
class PLMRootCertificate;
class PLMFavoriteRecords;
class PLMConfigurationManager;

class PLMDashboardManager : public std::enable_shared_from_this<PLMDashboardManager> {
 public:
  struct Options {
    // Empty: the shared provider manager.
    std::shared_ptr<PLMTunnelProviderManager> providerManager;
    // The pause after a reload round's answer before its requesters hear.
    PLMDuration reloadPause = std::chrono::seconds(2);
    // Network path monitor, reachability, the script-folder watches and the watch of
    // the configuration file and the linked profile.
    bool observeSystem = true;
    // The application's DNS client and checkers, refreshed on network and configuration
    // changes (empty: nothing to refresh).
    std::function<void()> clearDNSCache, reloadDNSServers, updateCheckerParams;
    // The latency checks and the exit-location fetch (empty: the application's).
    std::shared_ptr<PLMServerCheckService> checkService;
    std::shared_ptr<PLMServerLocationChecker> locationChecker;
    // The request log the records store reads (none: the shared one).
    PLMRequestLogManager* requestLog = nullptr;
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

  // ---- the stores screens take
  const std::shared_ptr<PLMEngineControl>& engine() const { return engine_; }
  const std::shared_ptr<PLMStatisticsStore>& statistics() const { return statistics_; }
  const std::shared_ptr<PLMSwitches>& switches() const { return switches_; }
  const std::shared_ptr<PLMPolicySelections>& selections() const { return selections_; }
  const std::shared_ptr<PLMDashboardLook>& look() const { return look_; }
  const std::shared_ptr<PLMHistories>& histories() const { return histories_; }
  const std::shared_ptr<PLMConfigurationEvents>& configurationEvents() const { return configurationEvents_; }
  // The profile source, history, apply, link and the profile files.
  const std::shared_ptr<PLMProfiles>& profiles() const { return profiles_; }
  // The GeoIP country database's updates (automatic and the settings screen's).
  const std::shared_ptr<PLMGeoIPUpdater>& geoIP() const { return geoIP_; }
  // The server list's latency tests of a server group or a policy.
  const std::shared_ptr<PLMLatencyTests>& latencyTests() const { return latencyTests_; }
  // The configured filter and the resource a recorded request names.
  const std::shared_ptr<PLMFilterLookup>& filterLookup() const { return filterLookup_; }
  // The routing rules and their resources, and their edits.
  const std::shared_ptr<PLMFilterEntries>& filters() const { return filters_; }
  // The HTTP backends and the backend server's settings.
  const std::shared_ptr<PLMHTTPBackendStore>& httpBackends() const { return httpBackends_; }
  // The HTTP rewrites, their resources and their edits.
  const std::shared_ptr<PLMRewriteStore>& rewrites() const { return rewrites_; }
  // The scripts rewrites, backends and tasks name: cached copies and local files.
  const std::shared_ptr<PLMScriptFiles>& scripts() const { return scripts_; }
  // The policies as the policy editors read and save them.
  const std::shared_ptr<PLMPolicyEntries>& policies() const { return policies_; }
  // The servers and server resources as the server list's menus and the quick editor use them.
  const std::shared_ptr<PLMServerEntries>& servers() const { return servers_; }
  // The inspected host names and their edits.
  const std::shared_ptr<PLMHostnameStore>& hostnames() const { return hostnames_; }
  // The application's icon on the desktop.
  const std::shared_ptr<PLMAppIcon>& appIcon() const { return appIcon_; }
  // The ports of the local HTTP and SOCKS5 proxy servers.
  const std::shared_ptr<PLMLocalProxyPorts>& proxyPorts() const { return proxyPorts_; }
  // The request log's records: counts, rows by page, lists, live byte counts.
  const std::shared_ptr<PLMRequestRecords>& requestRecords() const { return requestRecords_; }
  // The configuration's tasks, their scripts and their edits.
  const std::shared_ptr<PLMTaskStore>& tasks() const { return tasks_; }
  // The scripts' persistent store packed into a file, and put back.
  const std::shared_ptr<PLMPersistentDataArchive>& persistentData() const { return persistentData_; }
  // The files of the file picker and of profile sharing, and the configuration's copies.
  const std::shared_ptr<PLMProfileFiles>& profileFiles() const { return profileFiles_; }
  // The snippet files local resources name, written and read again.
  const std::shared_ptr<PLMSnippetFiles>& snippets() const { return snippets_; }
  // The task galleries and the edits of their add-ons.
  const std::shared_ptr<PLMTaskGalleryStore>& taskGallery() const { return taskGallery_; }
  // The engine's DNS cache when the engine keeps it in a file.
  const std::shared_ptr<PLMDNSCacheFile>& dnsCacheFile() const { return dnsCacheFile_; }
  // What a scanned QR code does; the servers it adds.
  const std::shared_ptr<PLMCodeScan>& codeScan() const { return codeScan_; }
  // The configured resource parser as the resource form reaches it.
  const std::shared_ptr<PLMResourceParserOptions>& parserOptions() const { return parserOptions_; }
  // Where the main screen's failed-updates button leads.
  const std::shared_ptr<PLMFailedUpdates>& failedUpdates() const { return failedUpdates_; }
  // The saves of the resource form.
  const std::shared_ptr<PLMResourceInput>& resourceInput() const { return resourceInput_; }
  // The scripts the task log sheet runs inside the application.
  const std::shared_ptr<PLMAppScriptRun>& appScriptRuns() const { return appScriptRuns_; }
  // The remote-resource lists of the resource list screen and their edits.
  const std::shared_ptr<PLMResourceLists>& resourceLists() const { return resourceLists_; }
  // The download of a configuration from a URL the user gives.
  const std::shared_ptr<PLMConfigurationDownload>& configurationDownload() const { return configurationDownload_; }
  // The inspection root: its state, a new one, its server and its file.
  const std::shared_ptr<PLMRootCertificate>& rootCertificate() const { return rootCertificate_; }
  // The favourites: saved copies of captured exchanges.
  const std::shared_ptr<PLMFavoriteRecords>& favorites() const { return favorites_; }
  // The configuration the stores were given, as a new store (a test's) is given it.
  const PLMConfigurationAccess& configurationAccess() const { return *access_; }

  // ---- services
  PLMServerCheckResults& checkResults() { return *checkResults_; }
  // Remote lists, scripts and bodies: updates, in-flight sets, updatingCount, errors.
  PLMResourceUpdater& resources() { return *resources_; }
  const std::shared_ptr<PLMResourceUpdater>& sharedResources() const { return resources_; }
  // The main screen's exit location and the lookups of single servers.
  PLMExitLocations& exitLocations() { return *exitLocations_; }
  const std::shared_ptr<PLMExitLocations>& sharedExitLocations() const { return exitLocations_; }
  const std::shared_ptr<PLMUbiquitousKeyValueStore>& ubiquitousStore() const { return ubiquitousStore_; }
  // The icons of policies, servers, tasks and profiles.
  PLMImageCache& images() { return *images_; }
  const std::shared_ptr<PLMImageCache>& sharedImages() const { return images_; }
  // Fills the policy icons of the configuration (by image path, else by policy name).
  void refreshPolicyImage();
  // Why a configuration text does not validate (the first error the check finds); none
  // when it does. Nothing is stored.
  std::optional<PLMError> configurationTextError(const std::string& text) const;

  // ---- services of the configuration's outside
  // The GeoIP check, the linked profile's sync (at most every 48 hours for a URL), then
  // the periodic resource check. Called whenever the application becomes active.
  void checkProfileAndUpdateAllRemoteResources();
  // Brings the published profiles in step with the sync folder's (the file manager's
  // profile-zone sync); nothing waits for it. Called whenever the application becomes active.
  void checkAndSyncDocumentsToCloudDatabase();
  void checkAndUpdateGeoIPDatabase(std::function<void(int outcome)> done = {});
  std::optional<std::string> accountURLString() const;
  std::optional<std::string> latestLogFile() const;
  // plm_relativeDateText (hub/PLMRelativeDate.h), which the screens call.
  static std::optional<std::string> stringFromDate(const std::optional<PLMDate>& date);
  // 32 lower-case hexadecimal digits of the MD5 of the text; none for an empty text.
  static std::optional<std::string> MD5FromString(const std::string& text);

  const std::string& serverCheckURLString() const;
  const std::string& shortDeviceID() const { return shortDeviceID_; }
  const PLMDispatchQueuePtr& ubiquityContainerUpdateQueue() const { return ubiquityContainerUpdateQueue_; }
  const PLMDispatchQueuePtr& imageDownloadQueue() const { return imageDownloadQueue_; }

  // The network became reachable again (its status); the DNS cache was cleared first.
  PLMSignal<int64_t> networkReachabilityChanged;

 private:
  explicit PLMDashboardManager(Options options);
  void startSequence();
  void warmImages();
  void connectResourceUpdater();
  void observe();
  void observeSystem();
  void suiteKeyChanged(const std::string& key, const PLMValue& value);
  void configurationEdited(PLMConfigurationEdit edit);
  void configurationDidChange();
  void reachabilityChanged(const PLMValue& userInfo);
  void watchUbiquityContainer();

  Options options_;
  PLMConfigurationManager& configuration_;
  // Made once the hub is shared, so that it hears the stores' edits.
  std::optional<PLMConfigurationAccess> access_;
  std::shared_ptr<PLMTunnelProviderManager> providerManager_;
  std::shared_ptr<PLMTunnelCommands> commands_;
  std::shared_ptr<PLMServerCheckResults> checkResults_;
  std::shared_ptr<PLMExitLocations> exitLocations_;
  std::shared_ptr<PLMResourceUpdater> resources_;
  std::shared_ptr<PLMGeoIPUpdater> geoIP_;
  std::shared_ptr<PLMUbiquitousKeyValueStore> ubiquitousStore_;
  std::shared_ptr<PLMImageCache> images_;
  std::shared_ptr<PLMUserDefaults> suiteDefault_;
  PLMDispatchQueuePtr ubiquityContainerUpdateQueue_, imageDownloadQueue_;
  std::string shortDeviceID_;

  std::shared_ptr<PLMEngineControl> engine_;
  std::shared_ptr<PLMStatisticsStore> statistics_;
  std::shared_ptr<PLMSwitches> switches_;
  std::shared_ptr<PLMPolicySelections> selections_;
  std::shared_ptr<PLMDashboardLook> look_;
  std::shared_ptr<PLMHistories> histories_;
  std::shared_ptr<PLMConfigurationEvents> configurationEvents_;
  std::shared_ptr<PLMProfiles> profiles_;
  std::shared_ptr<PLMLatencyTests> latencyTests_;
  std::shared_ptr<PLMFilterLookup> filterLookup_;
  std::shared_ptr<PLMFilterEntries> filters_;
  std::shared_ptr<PLMHTTPBackendStore> httpBackends_;
  std::shared_ptr<PLMRewriteStore> rewrites_;
  std::shared_ptr<PLMScriptFiles> scripts_;
  std::shared_ptr<PLMPolicyEntries> policies_;
  std::shared_ptr<PLMServerEntries> servers_;
  std::shared_ptr<PLMHostnameStore> hostnames_;
  std::shared_ptr<PLMAppIcon> appIcon_;
  std::shared_ptr<PLMLocalProxyPorts> proxyPorts_;
  std::shared_ptr<PLMRequestRecords> requestRecords_;
  std::shared_ptr<PLMTaskStore> tasks_;
  std::shared_ptr<PLMPersistentDataArchive> persistentData_;
  std::shared_ptr<PLMProfileFiles> profileFiles_;
  std::shared_ptr<PLMSnippetFiles> snippets_;
  std::shared_ptr<PLMTaskGalleryStore> taskGallery_;
  std::shared_ptr<PLMDNSCacheFile> dnsCacheFile_;
  std::shared_ptr<PLMCodeScan> codeScan_;
  std::shared_ptr<PLMResourceParserOptions> parserOptions_;
  std::shared_ptr<PLMFailedUpdates> failedUpdates_;
  std::shared_ptr<PLMResourceInput> resourceInput_;
  std::shared_ptr<PLMAppScriptRun> appScriptRuns_;
  std::shared_ptr<PLMResourceLists> resourceLists_;
  std::shared_ptr<PLMConfigurationDownload> configurationDownload_;
  std::shared_ptr<PLMRootCertificate> rootCertificate_;
  std::shared_ptr<PLMFavoriteRecords> favorites_;

  std::shared_ptr<PLMPathMonitor> pathMonitor_;
  std::shared_ptr<PLMNetworkReachability> networkReachability_;
  std::shared_ptr<PLMFolderWatch> localScriptWatch_, iCloudScriptWatch_;
  std::shared_ptr<PLMConfigurationFileWatch> configurationWatch_;
  std::vector<uint64_t> suiteObservers_, notificationObservers_;
  PLMConnections connections_;
};
