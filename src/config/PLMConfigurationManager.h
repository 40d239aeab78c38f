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
  std::optional<PLMDate> lastModifiedDateOfDefaultConfiguration();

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
  static std::vector<std::shared_ptr<PLMRemoteResource>> remoteServersInConfiguration(
      std::optional<std::string_view> text, PLMError* error);
  static std::vector<std::shared_ptr<PLMRemoteResource>> remoteFiltersInConfiguration(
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
  static void enumerateServersFromString(std::optional<std::string_view> text,
                                         const EnumerationBlock<PLMServer>& block);
  static void enumerateFiltersFromString(std::optional<std::string_view> text,
                                         const EnumerationBlock<PLMFilter>& block);
  static void enumeratePolicessFromString(std::optional<std::string_view> text,
                                          const EnumerationBlock<PLMPolicy>& block);
  static void enumerateRewritesFromString(std::optional<std::string_view> text,
                                          const EnumerationBlock<PLMRewrite>& block);
  static void enumerateTasksFromString(std::optional<std::string_view> text,
                                       const EnumerationBlock<PLMTaskEntry>& block);
  static void enumerateBackendsFromString(std::optional<std::string_view> text,
                                          const EnumerationBlock<PLMHTTPBackend>& block);
  // The handler gets the value of the key line the walk stopped at (nullopt when the
  // text has none), or the error.
  using FetchHandler = std::function<void(std::optional<std::string> value, const PLMError* error)>;
  static void fetchMitMDomainsFromString(std::optional<std::string_view> text, const FetchHandler& handler);
  static void fetchSimpleCertificateMitMDomainsFromString(std::optional<std::string_view> text,
                                                          const FetchHandler& handler);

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

  // ---- configuration text edits (PLMConfigurationManagerEdits.cpp, ...SectionEdits.cpp) ----
  // Application only, on the caller's thread, one at a time. Each reads the file,
  // changes only the lines it names and saves the whole text through
  // checkAndSaveAsDefaultConfiguration; it answers whether that left no error (a text
  // equal to the file is a success without a write). Entries are found by their row,
  // so they must come from the current text: reload after every edit. No edit reloads.
  using ResourceArray = std::vector<std::shared_ptr<const PLMRemoteResource>>;
  bool updateDefaultConfigurationByPrependingServer(const std::shared_ptr<const PLMServer>& server);
  bool updateDefaultConfigurationByPrependingFilter(const std::shared_ptr<const PLMFilter>& filter);
  bool updateDefaultConfigurationByPrependingRewrite(const std::shared_ptr<const PLMRewrite>& rewrite);
  bool updateDefaultConfigurationByPrependingPolicy(const std::shared_ptr<const PLMPolicy>& policy);
  bool updateDefaultConfigurationByPrependingSimpleStaticPoliciesWithNames(const std::vector<std::string>& names);
  bool updateDefaultConfigurationByPrependingPolicy(const std::string& name, uint64_t type,
                                                    const std::vector<std::string>& candidates);
  bool updateDefaultConfigurationByPrependingTask(const std::shared_ptr<const PLMTaskEntry>& task);
  bool updateDefaultConfigurationByPrependingMultipleTasks(
      const std::vector<std::shared_ptr<const PLMTaskEntry>>& tasks);
  bool updateDefaultConfigurationByPrependingHTTPBackend(const std::shared_ptr<const PLMHTTPBackend>& backend);
  bool updateDefaultConfigurationByPrependingRewriteRemoteResource(
      const std::shared_ptr<const PLMRemoteResource>& resource);
  // New resource lines; a URL the manager already lists, or a missing section,
  // changes nothing and answers YES. An empty server tag becomes "Tag-<seconds>".
  bool addRemoteResourceServerURL(const std::optional<std::string>& URLString, const std::optional<std::string>& tag,
                                  int64_t updateInterval, bool optionalParser, bool insertedResource);
  bool addRemoteResourceFilterURL(const std::optional<std::string>& URLString, const std::optional<std::string>& tag,
                                  int64_t updateInterval, const std::optional<std::string>& forcedPolicy,
                                  bool optionalParser, bool insertedResource);
  bool addRemoteResourceRewriteURL(const std::optional<std::string>& URLString, const std::optional<std::string>& tag,
                                   int64_t updateInterval, bool optionalParser, bool insertedResource);

  bool updateDefaultConfigurationByReplacingOriginalFilter(const std::shared_ptr<const PLMFilter>& original,
                                                           const std::shared_ptr<const PLMFilter>& replacement);
  bool updateDefaultConfigurationByReplacingOriginalRewrite(const std::shared_ptr<const PLMRewrite>& original,
                                                            const std::shared_ptr<const PLMRewrite>& replacement);
  bool updateDefaultConfigurationByReplacingOriginalTask(const std::shared_ptr<const PLMTaskEntry>& original,
                                                         const std::shared_ptr<const PLMTaskEntry>& replacement);
  bool updateDefaultConfigurationByReplacingOriginalHTTPBackend(
      const std::shared_ptr<const PLMHTTPBackend>& original, const std::shared_ptr<const PLMHTTPBackend>& replacement);
  bool updateDefaultConfigurationByReplacingOriginalPolicy(const std::shared_ptr<const PLMPolicy>& original,
                                                           const std::shared_ptr<const PLMPolicy>& replacement);
  bool updateDefaultConfigurationByReplacingOriginalRemoteResource(
      const std::shared_ptr<const PLMRemoteResource>& original,
      const std::shared_ptr<const PLMRemoteResource>& replacement);
  bool updateDefaultConfigurationByDeletingServer(const std::shared_ptr<const PLMServer>& server);
  bool updateDefaultConfigurationByDeletingFilter(const std::shared_ptr<const PLMFilter>& filter);
  bool updateDefaultConfigurationByDeletingRewrite(const std::shared_ptr<const PLMRewrite>& rewrite);
  bool updateDefaultConfigurationByDeletingTask(const std::shared_ptr<const PLMTaskEntry>& task);
  bool updateDefaultConfigurationByDeletingHTTPBackend(const std::shared_ptr<const PLMHTTPBackend>& backend);
  bool updateDefaultConfigurationByDeletingPolicy(const std::shared_ptr<const PLMPolicy>& policy);
  bool updateDefaultConfigurationByDeletingRemoteResource(const std::shared_ptr<const PLMRemoteResource>& resource);
  bool updateDefaultConfigurationByCommentFilter(const std::shared_ptr<const PLMFilter>& filter);
  bool updateDefaultConfigurationByCommentRewrite(const std::shared_ptr<const PLMRewrite>& rewrite);
  // Sets the path on `policy` too once saved.
  bool updateDefaultConfigurationByUpdatingImagePath(const std::string& imagePath,
                                                     const std::shared_ptr<PLMPolicy>& policy);
  bool updateDefaultConfigurationByUpdatingImagePath(const std::string& imagePath,
                                                     const std::shared_ptr<PLMRemoteResource>& resource);
  bool updateDefaultConfigurationByMovingTask(const std::shared_ptr<const PLMTaskEntry>& task, int64_t pace);
  bool updateDefaultConfigurationByMovingHTTPBackend(const std::shared_ptr<const PLMHTTPBackend>& backend,
                                                     int64_t pace);
  bool updateDefaultConfigurationByMovingRemoteResource(const std::shared_ptr<const PLMRemoteResource>& resource,
                                                        int64_t pace);

  bool updateDefaultConfigurationByReplacingServers(const std::vector<std::shared_ptr<const PLMServer>>& servers);
  bool updateDefaultConfigurationByReplacingFilters(const std::vector<std::shared_ptr<const PLMFilter>>& filters);
  bool updateDefaultConfigurationByReplacingRewrites(const std::vector<std::shared_ptr<const PLMRewrite>>& rewrites);
  bool updateDefaultConfigurationByReplacingTasks(const std::vector<std::shared_ptr<const PLMTaskEntry>>& tasks);
  bool updateDefaultConfigurationByReplacingBackends(
      const std::vector<std::shared_ptr<const PLMHTTPBackend>>& backends);
  bool updateDefaultConfigurationByReplacingRewrites(const std::vector<std::shared_ptr<const PLMRewrite>>& rewrites,
                                                     const std::string& hostNames);
  bool updateDefaultConfigurationByResetRewrites();
  bool updateDefaultConfigurationByResetRewritesAndHostName();
  bool updateDefaultConfigurationByResetFilters();
  bool updateDefaultConfigurationByReplacingServerRemoteResources(const ResourceArray& servers,
                                                                  const ResourceArray& filters,
                                                                  const ResourceArray& rewrites);
  bool updateDefaultConfigurationByInsertingServerRemoteResources(const ResourceArray& servers,
                                                                  const ResourceArray& filters,
                                                                  const ResourceArray& rewrites);
  bool updateDefaultConfigurationByReplacingOriginalPolicies(
      const std::vector<std::shared_ptr<const PLMPolicy>>& originals,
      const std::vector<std::shared_ptr<const PLMPolicy>>& replacements);
  bool updateDefaultConfigurationBySwitchingRows(const std::vector<int64_t>& rows,
                                                 const std::vector<int64_t>& replacementRows);
  // Snippet files of the shared profiles folder (the configuration is not touched).
  bool updateDefaultConfigurationByPrependingFilter(const std::shared_ptr<const PLMFilter>& filter,
                                                    const std::string& snippetName);
  bool updateDefaultConfigurationByPrependingRewrite(const std::shared_ptr<const PLMRewrite>& rewrite,
                                                     const std::string& snippetName);

  bool updateDefaultConfigurationBySettingMitMPassphrase(const std::string& passphrase, const std::string& p12);
  bool updateDefaultConfigurationByAddingHostname(const std::string& hostname);
  bool updateDefaultConfigurationByReplacingHostnames(const std::optional<std::string>& hostNames);
  std::vector<std::string> localHostnames();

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
  // The caches beside the configuration (remote resources, scripts, data, saved HTTP
  // records) and the downloads that fill them.
  PLMConfigurationCaches& caches() { return *caches_; }
  PLMConfigurationDownloads& downloads() { return *downloads_; }

  // ---- fixed values ----
  static constexpr int64_t kDefaultServerCheckTimeout = 6000;
  static const char* const kDefaultServerCheckURL;
  static const char* const kDefaultNetworkCheckURL;
  // The running platform is always taken as the newest one: no DoH/DoQ URL limits.
  bool isSystemVersion15OrLater() const { return true; }

  // The held values and their lock (defined inside the library).
  struct State;
  State& state() const { return *state_; }

 private:
  PLMConfigurationManager();
  ~PLMConfigurationManager();

  // The reference check on the held lists; the limit applies only before a start.
  bool checkReferences(bool withHostWildcardLimit, PLMError* error);

  std::unique_ptr<State> state_;
  std::unique_ptr<PLMConfigurationCaches> caches_;
  std::unique_ptr<PLMConfigurationDownloads> downloads_;
};
