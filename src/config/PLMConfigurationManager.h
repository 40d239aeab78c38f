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

#include "config/PLMConfigurationEntryKinds.h"
#include "config/PLMConfigurationError.h"
#include "config/PLMConfigurationText.h"
#include "config/PLMIPLocationScriptChecker.h"
#include "config/PLMRunningMode.h"
#include "foundation/PLMSmallRecords.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMValue.h"

class PLMServer;
class PLMPolicy;
class PLMFilter;
class PLMDNSServer;
class PLMPort;
class PLMDownloadSession;
class PLMDownloadTask;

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
  static void setEntryParsers(PLMConfigurationEntryParsers parsers);
  static PLMConfigurationEntryParsers entryParsers();
  // User notifications go to this handler (the notification service, once it exists);
  // without one they are logged.
  static void setUserNotificationHandler(std::function<void(const PLMConfigurationUserNotification&)> handler);
  static void postUserNotification(const PLMConfigurationUserNotification& notification);

  // ---- text and sections ----
  static uint64_t sectionTypeOfString(std::string_view trimmedLine);
  // A missing line counts as a comment.
  static bool isCommentLine(std::optional<std::string_view> line);
  static PLMTextRange lineRangeForRow(int64_t row, std::optional<std::string_view> text);
  static PLMTextRange markRangeForSection(uint64_t section, std::optional<std::string_view> text);
  static PLMTextRange markRangeForNewSectionOfConfiguration(std::optional<std::string_view> text);
  static PLMTextRange rangeForSection(uint64_t section, std::optional<std::string_view> text);
  static PLMTextRange rangeForMitMPassphraseInConfiguration(std::optional<std::string_view> text);
  static PLMTextRange rangeForMitMP12InConfiguration(std::optional<std::string_view> text);
  static PLMTextRange rangeForMitMHostNameInConfiguration(std::optional<std::string_view> text);
  static PLMTextRange rangeForMitMSkipSourceIPInConfiguration(std::optional<std::string_view> text);
  static PLMTextRange rangeForMitMSkipDestinationIPInConfiguration(std::optional<std::string_view> text);
  // Location of the [rewrite_local] body of the current file; -1 without one.
  int64_t indexOfSectionRewrite();
  // The comment pattern (ICU syntax, case-insensitive); the setter answers false for
  // a pattern that does not compile and keeps the old one.
  std::string commentLineRegularExpression() const;
  bool setCommentLineRegularExpression(const std::string& pattern);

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

  // ---- reload ----
  bool reloadDefaultConfigurationWithError(PLMError* error);
  bool resaveThenReloadDefaultConfigurationWithError(PLMError* error);

  // ---- validation and saves ----
  bool validateConfiguration(std::optional<std::string_view> text, PLMError* error);
  bool validateDefaultConfigurationwithError(PLMError* error);
  bool checkAndSaveConfiguration(std::string_view text, const std::string& fileName, PLMError* error);
  bool checkAndSaveAsDefaultConfiguration(std::string_view text, PLMError* error);
  bool checkFilterForDefaultConfigurationWithError(PLMError* error);

  // ---- entries parsed from other texts ----
  static std::vector<std::shared_ptr<PLMRemoteResourceEntry>> remoteServersInConfiguration(
      std::optional<std::string_view> text, PLMError* error);
  static std::vector<std::shared_ptr<PLMRemoteResourceEntry>> remoteFiltersInConfiguration(
      std::optional<std::string_view> text, PLMError* error);
  static std::vector<std::shared_ptr<PLMServer>> serversInConfiguration(std::optional<std::string_view> text,
                                                                        PLMError* error);
  static std::vector<std::shared_ptr<PLMPolicy>> policiesInConfiguration(std::optional<std::string_view> text,
                                                                         PLMError* error);
  static std::vector<std::shared_ptr<PLMFilter>> filtersInConfiguration(std::optional<std::string_view> text,
                                                                        PLMError* error);
  static std::string addMissingRemoteResourcePolicesForConfiguration(std::string_view text, bool* contentChanged);

  // ---- section enumerators ----
  template <class T>
  using EnumerationBlock = std::function<void(std::shared_ptr<T> entry, const PLMError* error)>;
  static void enumerateServersFromString(std::optional<std::string_view> text, const EnumerationBlock<PLMServer>& block);
  static void enumerateFiltersFromString(std::optional<std::string_view> text, const EnumerationBlock<PLMFilter>& block);
  static void enumeratePolicessFromString(std::optional<std::string_view> text,
                                          const EnumerationBlock<PLMPolicy>& block);
  static void enumerateRewritesFromString(std::optional<std::string_view> text,
                                          const EnumerationBlock<PLMRewriteEntry>& block);
  static void enumerateTasksFromString(std::optional<std::string_view> text,
                                       const EnumerationBlock<PLMTaskEntry>& block);
  static void enumerateBackendsFromString(std::optional<std::string_view> text,
                                          const EnumerationBlock<PLMHTTPBackendEntry>& block);
  // The handler gets the value of the key line the walk stopped at (nullopt when the
  // text has none), or the error.
  using FetchHandler = std::function<void(std::optional<std::string> value, const PLMError* error)>;
  static void fetchMitMDomainsFromString(std::optional<std::string_view> text, const FetchHandler& handler);
  static void fetchSimpleCertificateMitMDomainsFromString(std::optional<std::string_view> text,
                                                          const FetchHandler& handler);

  // ---- remote-resource cache readers ----
  std::vector<std::shared_ptr<PLMServer>> remoteCachedServersWithHashString(const std::optional<std::string>& hash);
  void enumerateFiltersFromMD5URLString(const std::optional<std::string>& hash, bool forRewriteResource,
                                        bool dataReadingMapped,
                                        const std::function<void(std::shared_ptr<PLMFilter>)>& block);
  std::vector<std::shared_ptr<PLMFilter>> remoteCachedFiltersWithHashString(const std::optional<std::string>& hash,
                                                                            bool forRewriteResource = false);
  std::vector<std::shared_ptr<PLMRewriteEntry>> remoteCachedRewritesWithHashString(
      const std::optional<std::string>& hash);
  std::optional<std::vector<std::string>> remoteCachedMitMHostNamesWithHashString(
      const std::optional<std::string>& hash);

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

  PLMEntryList<PLMRemoteResourceEntry> remoteServers();
  PLMEntryList<PLMRemoteResourceEntry> remoteFilters();
  PLMEntryList<PLMRemoteResourceEntry> remoteRewrites();
  PLMEntryList<PLMServer> servers();
  PLMEntryList<PLMPolicy> policies();
  PLMEntryList<PLMTaskEntry> tasks();
  PLMEntryList<PLMHTTPBackendEntry> backends();
  PLMEntryList<PLMFilter> filters();
  PLMEntryList<PLMRewriteEntry> rewrites();
  PLMEntryList<PLMRemoteResourceContentHolder> separatedFilters();
  PLMEntryList<PLMRemoteResourceContentHolder> separatedRewrites();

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

  // ---- downloads (PLMConfigurationManagerDownloads.cpp) ----
  // Completions run exactly once on a background queue (the download queue, the global
  // queue for file URLs, or the resource parser's queue); only the resource downloads'
  // parser-missing failure runs at once on the caller's thread. URLs are texts: http(s)
  // or file URLs.
  using ConfigurationDownloadCompletion =
      std::function<void(std::optional<PLMError> error, std::optional<std::string> text)>;
  using ServerDownloadCompletion = std::function<void(
      std::optional<PLMError> error, std::vector<std::shared_ptr<PLMServer>> servers, uint32_t rejectedCount)>;
  using FilterDownloadCompletion =
      std::function<void(std::optional<PLMError> error, std::vector<std::shared_ptr<PLMFilter>> filters)>;
  using RewriteDownloadCompletion = std::function<void(
      std::optional<PLMError> error, std::vector<std::shared_ptr<PLMFilter>> filters,
      std::vector<std::shared_ptr<PLMRewriteEntry>> rewrites, std::optional<std::string> hostNames)>;
  using ScriptDownloadCompletion = std::function<void(std::optional<PLMError> error, std::optional<std::string> text)>;
  using DataDownloadCompletion = std::function<void(std::optional<PLMError> error, std::optional<PLMData> data)>;

  void downloadConfigurationFromURL(const std::string& url, ConfigurationDownloadCompletion completion);
  void downloadServerFromURL(const std::string& url, const std::string& originLink, bool enableOptionalParser,
                             const std::string& remoteResourceTag, ServerDownloadCompletion completion);
  void downloadServerFromURL(const std::string& url, const std::string& originLink, bool enableOptionalParser,
                             const std::string& remoteResourceTag, std::optional<std::string> preferredUserAgent,
                             ServerDownloadCompletion completion);
  void downloadFilterFromURL(const std::string& url, const std::string& originLink, bool enableOptionalParser,
                             const std::string& remoteResourceTag, FilterDownloadCompletion completion);
  void downloadFilterFromURL(const std::string& url, const std::string& originLink, bool enableOptionalParser,
                             const std::string& remoteResourceTag, std::optional<std::string> preferredUserAgent,
                             FilterDownloadCompletion completion);
  void downloadRewriteAndFiltersFromURL(const std::string& url, const std::string& originLink,
                                        bool enableOptionalParser, const std::string& remoteResourceTag,
                                        RewriteDownloadCompletion completion);
  void downloadRewriteAndFiltersFromURL(const std::string& url, const std::string& originLink,
                                        bool enableOptionalParser, const std::string& remoteResourceTag,
                                        std::optional<std::string> preferredUserAgent,
                                        RewriteDownloadCompletion completion);
  void downloadJSFromURL(const std::string& url, ScriptDownloadCompletion completion);
  void downloadDataFromURL(const std::string& url, DataDownloadCompletion completion);

  // Script and data caches, named by the MD5 of the link. An update with the content
  // the file already holds only moves its modification date.
  bool updateJSCache(const std::string& text, const std::string& MD5URLString, bool* contentChanged);
  bool updateDataCache(const std::optional<PLMData>& data, const std::string& MD5URLString, bool* contentChanged);
  bool removeJSCacheWithMD5URLString(const std::string& MD5URLString);
  bool removeDataCacheWithMD5URLString(const std::string& MD5URLString);

  // The download session and its task queues (PLMResourceFetcher).
  const PLMDispatchQueuePtr& downloadQueue();
  std::shared_ptr<PLMDownloadSession> defaultDownloadSession();
  std::shared_ptr<PLMDownloadSession> createDownloadSession();
  void queueURLSessionTask(std::shared_ptr<PLMDownloadTask> task);
  void unqueueURLSessionTask();
  void queueImageURLSessionTask(std::shared_ptr<PLMDownloadTask> task);
  void unqueueImageURLSessionTask();
  void queueLimitedURLSessionTask(std::shared_ptr<PLMDownloadTask> task);
  void unqueueLimitedURLSessionTask();

  // ---- fixed values ----
  static constexpr int64_t kDefaultServerCheckTimeout = 6000;
  static const char* const kDefaultServerCheckURL;
  static const char* const kDefaultNetworkCheckURL;
  // The running platform is always taken as the newest one: no DoH/DoQ URL limits.
  bool isSystemVersion15OrLater() const { return true; }
  // Outbound mode of a running-mode state: 1 gives 0, 2 gives 1, anything else 2.
  static uint64_t outboundModeFromRunningModeState(uint64_t state);

  // The held values and their lock (defined inside the library).
  struct State;
  State& state() const { return *state_; }

 private:
  PLMConfigurationManager();
  ~PLMConfigurationManager();

  // The reference check on the held lists; the limit applies only before a start.
  bool checkReferences(bool withHostWildcardLimit, PLMError* error);

  std::unique_ptr<State> state_;
};
