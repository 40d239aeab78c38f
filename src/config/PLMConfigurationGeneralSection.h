#pragma once
// The settings of [general]: one reader and one getter each. A reader parses its key
// line and stores the finished value in the manager's snapshot; a getter of a value
// not read yet runs its reader (and answers the default when that fails).
#include <cstdint>
#include <string>
#include <vector>

#include "config/PLMIPLocationScriptChecker.h"
#include "foundation/PLMRunningMode.h"
#include "foundation/PLMSmallRecords.h"
#include "platform/PLMError.h"

class PLMConfigurationManager;
class PLMPort;

class PLMConfigurationGeneralSection {
 public:
  explicit PLMConfigurationGeneralSection(PLMConfigurationManager& manager) : manager_(manager) {}
  PLMConfigurationGeneralSection(const PLMConfigurationGeneralSection&) = delete;
  PLMConfigurationGeneralSection& operator=(const PLMConfigurationGeneralSection&) = delete;

  // ---- readers ----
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

  // ---- in-memory settings (until the next reader runs) ----
  void setTCPExperimentalOptions(bool value);
  void setDnsDomainRejectBehavior(uint64_t value);

  static constexpr int64_t kDefaultServerCheckTimeout = 6000;
  static const char* const kDefaultServerCheckURL;
  static const char* const kDefaultNetworkCheckURL;

 private:
  PLMConfigurationManager& manager_;
};
