#pragma once
// The process's one owner of the parsed configuration ("default.conf" in the app
// group). Every reader re-reads the file, parses its section without the lock and
// stores the finished value under the one lock; getters copy values out under it, so
// a reader on another queue sees the old value or the new one, never a part.
//
// Lists of entries are handed out as immutable snapshots (PLMEntryList): a reload
// builds new entries and swaps the list; nobody changes an entry once it is stored.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/PLMConfigurationError.h"
#include "config/PLMConfigurationText.h"
#include "config/PLMIPLocationScriptChecker.h"
#include "config/PLMTaskEntry.h"
#include "foundation/PLMRunningMode.h"
#include "foundation/PLMSmallRecords.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMValue.h"

class PLMServer;
class PLMPolicy;
class PLMFilter;
class PLMDNSServer;
class PLMPort;
class PLMRemoteResource;
class PLMRemoteResourceContent;
class PLMRewrite;
class PLMHTTPBackend;
class PLMConfigurationSnapshot;
class PLMConfigurationEditor;
class PLMConfigurationValidation;
class PLMConfigurationCaches;
class PLMConfigurationDownloads;

template <class T>
using PLMEntryList = std::shared_ptr<const std::vector<std::shared_ptr<const T>>>;

// In-process notifications the manager posts.
inline constexpr const char* PLMConfigurationManagerNotificationConfigurationDidChanged =
    "PLMConfigurationManagerNotificationConfigurationDidChanged";
inline constexpr const char* PLMConfigurationManagerNotificationConfigurationImproperSettingsDetected =
    "PLMConfigurationManagerNotificationConfigurationImproperSettingsDetected";

// A user notification the manager asks for (category, title, subtitle, body).
struct PLMConfigurationUserNotification {
  std::string category;
  std::string title;
  std::string subtitle;
  std::string body;
};

class PLMConfigurationManager {
 public:
  static PLMConfigurationManager& sharedManager();
  PLMConfigurationManager(const PLMConfigurationManager&) = delete;
  PLMConfigurationManager& operator=(const PLMConfigurationManager&) = delete;

  // ---- collaborators supplied at start-up ----
  // The parser of [task_local] lines (see PLMTaskEntry.h); none refuses every task line.
  static void setTaskParser(PLMTaskParser parser);
  static PLMTaskParser taskParser();
  // User notifications go through PLMNotificationManager (recorded for the application
  // under their category's switch, and logged), or to this handler when one is set.
  static void setUserNotificationHandler(std::function<void(const PLMConfigurationUserNotification&)> handler);
  static void postUserNotification(const PLMConfigurationUserNotification& notification);

  // Drops every held value: getters read afresh, switches are back to their initial
  // values (as in a new process).
  void discardHeldValues();

  // ---- files ----
  bool environmentCheck();
  bool resetToSampleConfiguration(PLMError* error = nullptr);
  bool canLoadDefaultConfiguration();
  std::optional<std::string> URLOfDefaultConfiguration();
  std::optional<std::string> defaultConfiguration();
  std::optional<std::string> sampleConfiguration();
  std::optional<std::string> licenseContent();
  std::optional<PLMDate> lastModifiedDateOfDefaultConfiguration();

  // ---- reload ----
  bool reloadDefaultConfigurationWithError(PLMError* error);
  bool resaveThenReloadDefaultConfigurationWithError(PLMError* error);

  // ---- readers: [general] ----
  bool reloadHTTPParsePortListWithError(PLMError* error);
  bool reloadUDPWhiteListWithError(PLMError* error);
  bool reloadUDPDropListWithError(PLMError* error);
  bool reloadExcludedRoutesWithError(PLMError* error);
  bool reloadIncludedRoutesWithError(PLMError* error);
  bool reloadExcludedDomainsWithError(PLMError* error);
  bool reloadSuspendedSSIDsWithError(PLMError* error);
  bool reloadEnhancedCompatibilitySSIDsWithError(PLMError* error);
  bool reloadLocationScriptCheckerWithError(PLMError* error);
  bool reloadRunningModeTriggerWithError(PLMError* error);
  bool reloadTCPExperimentalOptionsWithError(PLMError* error);
  bool reloadICMPPolicyWith(PLMError* error);
  bool reloadTCPMaxReceiveBufferWith(PLMError* error);
  bool reloadDNSRejectDomainBehaviorWithError(PLMError* error);
  bool reloadProfileImageURLWithError(PLMError* error);
  bool reloadResourceParserURLWithError(PLMError* error);
  bool reloadServerCheckURLWithError(PLMError* error);
  bool reloadNetworkCheckURLWithError(PLMError* error);
  bool reloadServerCheckTimeoutWithError(PLMError* error);
  bool reloadServerCheckUserAgentWithError(PLMError* error);
  bool reloadDoHUserAgentWithError(PLMError* error);
  bool reloadFallbackUDPPolicyWithError(PLMError* error);

  // ---- readers: entry sections ----
  bool reloadRemoteServersWithError(PLMError* error);
  bool reloadRemoteFiltersWithError(PLMError* error);
  bool reloadRemoteRewritesWithError(PLMError* error);
  bool reloadServersWithError(PLMError* error);
  bool reloadPoliciesWithError(PLMError* error);
  bool reloadTasksWithError(PLMError* error);
  bool reloadHTTPBackendsWithError(PLMError* error);
  bool reloadFiltersWithError(PLMError* error);
  bool reloadRewritesWithError(PLMError* error);

  // ---- readers: [dns] and [mitm] ----
  bool reloadDNSServersWithError(PLMError* error);
  bool reloadMitMDomainsWithError(PLMError* error);
  bool reloadMitMSkipSourceIPWithError(PLMError* error);
  bool reloadMitMSkipDestinationIPWithError(PLMError* error);
  bool reloadSimpleCertificateMitMDomainsWithError(PLMError* error);
  bool reloadMitMForceSNIDomainNameWith(PLMError* error);
  bool reloadMitMEmptySNIEnabledWith(PLMError* error);
  bool reloadMitMSkipCertificateWith(PLMError* error);
  bool reloadMitMP12WithError(PLMError* error);
  bool reloadMitMPassphraseWithError(PLMError* error);

  // ---- getters ----
  std::vector<PLMPort> httpParsePortList();
  std::vector<PLMPort> udpWhiteList();
  std::vector<PLMPort> udpDropList();
  std::vector<PLMRoute> excludedRoutes();
  std::vector<PLMRoute> includedRoutes();
  std::vector<std::string> excludedDomains();
  std::vector<std::string> suspendedSSIDs();
  std::vector<std::string> enhancedCompatibilitySSIDs();
  std::vector<PLMIPLocationScriptChecker> locationScriptCheckers();
  PLMRunningMode runningModeTrigger();
  std::string profileImageURLString();
  std::string resourceParserURLString();
  std::string serverCheckURLString();
  std::string networkCheckURLString();
  int64_t serverCheckTimeout();
  std::string serverCheckUserAgent();
  std::string DoHUserAgent();
  std::string fallbackUDPPolicyName();
  bool TCPExperimentalOptions();
  bool ICMPAutoReplyEnabled();
  bool TCPMaxReceiveBufferEnabled();
  uint64_t dnsDomainRejectBehavior();

  PLMEntryList<PLMRemoteResource> remoteServers();
  PLMEntryList<PLMRemoteResource> remoteFilters();
  PLMEntryList<PLMRemoteResource> remoteRewrites();
  PLMEntryList<PLMServer> servers();
  PLMEntryList<PLMPolicy> policies();
  PLMEntryList<PLMTaskEntry> tasks();
  PLMEntryList<PLMHTTPBackend> backends();
  PLMEntryList<PLMFilter> filters();
  PLMEntryList<PLMRewrite> rewrites();
  PLMEntryList<PLMRemoteResourceContent> separatedFilters();
  PLMEntryList<PLMRemoteResourceContent> separatedRewrites();

  PLMEntryList<PLMDNSServer> DNSServers();
  std::string hashOfDNSSection();
  std::vector<std::string> circumventIPv4AnswerList();
  std::vector<std::string> circumventIPv6AnswerList();
  bool systemDNSEnabled();
  bool IPv6Enabled();
  bool DoH3Enabled();
  std::vector<std::string> mitmDomains();
  std::vector<std::string> mitmSkipSourceIPList();
  std::vector<std::string> mitmSkipDestinationIPList();
  std::vector<std::string> simpleCertificateMitmDomains();
  bool skipEvaluatingCertificate();
  bool forceSNIDomainName();
  bool emptySNIEnabled();
  std::optional<std::string> mitmP12();
  std::optional<std::string> mitmPassphrase();

  // ---- in-memory settings and the files' other operations ----
  // A dated copy of the configuration file in this process's temporary folder.
  std::optional<std::string> creatExportedDefaultConfigurationURLWithError(PLMError* error);
  uint64_t outboundMode();
  void setOutboundMode(uint64_t mode);
  bool purgeAllServers();
  void setTCPExperimentalOptions(bool value);
  void setSkipEvaluatingCertificate(bool value);
  void setForceSNIDomainName(bool value);
  void setEmptySNIEnabled(bool value);
  void setSystemDNSEnabled(bool value);
  void setIPv6Enabled(bool value);
  void setDoH3Enabled(bool value);
  void setDnsDomainRejectBehavior(uint64_t value);

  // ---- the parts of their own ----
  // The text edits; validation and the saves; the caches beside the configuration
  // (remote resources, scripts, data, saved HTTP records) and the downloads that fill
  // them.
  PLMConfigurationEditor& editor() { return *editor_; }
  PLMConfigurationValidation& validation() { return *validation_; }
  PLMConfigurationCaches& caches() { return *caches_; }
  PLMConfigurationDownloads& downloads() { return *downloads_; }

  // ---- fixed values ----
  static constexpr int64_t kDefaultServerCheckTimeout = 6000;
  static const char* const kDefaultServerCheckURL;
  static const char* const kDefaultNetworkCheckURL;
  // The running platform is always taken as the newest one: no DoH/DoQ URL limits.
  bool isSystemVersion15OrLater() const { return true; }

  // The held values and their lock (defined inside the library); on a thread running
  // a full reload, the draft that reload swaps in when it ends.
  PLMConfigurationSnapshot& snapshot() const;

 private:
  PLMConfigurationManager();
  ~PLMConfigurationManager();

  std::unique_ptr<PLMConfigurationSnapshot> snapshot_;
  std::unique_ptr<PLMConfigurationEditor> editor_;
  std::unique_ptr<PLMConfigurationValidation> validation_;
  std::unique_ptr<PLMConfigurationCaches> caches_;
  std::unique_ptr<PLMConfigurationDownloads> downloads_;
};
