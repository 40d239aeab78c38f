// The 22 settings of [general]: one reader and one getter each.
#include "config/PLMConfigurationReaderSupport.h"
#include "config/PLMGeneralSettingGrammar.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMNotificationCenter.h"

using State = PLMConfigurationSnapshot;
using Grammar = PLMGeneralSettingGrammar;

namespace {

using plm::config::KeyLine;

plm::config::ReaderKeyLineSearch findKey(PLMConfigurationManager& manager, std::string_view key) {
  return plm::config::findKeyLine(manager, PLMConfigurationSectionGeneral, key);
}

PLMError badValue(const KeyLine& k, std::string_view infix = ", ") {
  return PLMConfigurationError::lineWithInfix(PLMConfigurationErrorWrongGrammar, kPLMErrorKeyWrongGrammar, infix, k.row,
                                              k.line);
}

// One reader: parse(keyLine, value&) answers an error for a bad value. `store` gets
// the value to keep: the parsed one, the default when the key is absent, or
// `afterError` after any error.
template <class T, class Parse, class Store>
bool readKey(PLMConfigurationManager& manager, std::string_view key, const T& byDefault, const T& afterError,
             Parse parse, Store store, PLMError* error) {
  auto search = findKey(manager, key);
  if (!search.hasText) {
    manager.snapshot().store([&](State& s) { store(s, byDefault); });
    PLMConfigurationError::fill(error, std::move(*search.error));
    return false;
  }
  T value = byDefault;
  std::optional<PLMError> failure = search.error;
  if (!failure && search.keyLine) failure = parse(*search.keyLine, value);
  manager.snapshot().store([&](State& s) { store(s, failure ? afterError : value); });
  if (failure) {
    PLMConfigurationError::fill(error, std::move(*failure));
    return false;
  }
  return true;
}

template <class T>
auto into(std::optional<T> State::*field) {
  return [field](State& s, const T& value) { s.*field = value; };
}

template <class T>
auto intoPlain(T State::*field) {
  return [field](State& s, const T& value) { s.*field = value; };
}

bool readPorts(PLMConfigurationManager& m, std::string_view key, std::optional<std::vector<PLMPort>> State::*field,
               PLMError* error) {
  return readKey<std::vector<PLMPort>>(
      m, key, {}, {},
      [](const KeyLine& k, std::vector<PLMPort>& out) -> std::optional<PLMError> {
        auto ports = Grammar::portList(k.value);
        if (!ports) return badValue(k);
        out = std::move(*ports);
        return std::nullopt;
      },
      into(field), error);
}

bool readRoutes(PLMConfigurationManager& m, std::string_view key, bool leaveOutDefault,
                std::optional<std::vector<PLMRoute>> State::*field, PLMError* error) {
  return readKey<std::vector<PLMRoute>>(
      m, key, {}, {},
      [leaveOutDefault](const KeyLine& k, std::vector<PLMRoute>& out) -> std::optional<PLMError> {
        auto routes = Grammar::routeList(k.value, leaveOutDefault);
        if (!routes) return badValue(k);
        out = std::move(*routes);
        return std::nullopt;
      },
      into(field), error);
}

bool readTexts(PLMConfigurationManager& m, std::string_view key, std::optional<std::vector<std::string>> State::*field,
               PLMError* error) {
  return readKey<std::vector<std::string>>(
      m, key, {}, {},
      [](const KeyLine& k, std::vector<std::string>& out) -> std::optional<PLMError> {
        out = Grammar::textList(k.value);
        return std::nullopt;
      },
      into(field), error);
}

bool readSwitch(PLMConfigurationManager& m, std::string_view key, std::string_view on, std::string_view off,
                bool byDefault, bool State::*field, PLMError* error) {
  return readKey<bool>(
      m, key, byDefault, byDefault,
      [on, off](const KeyLine& k, bool& out) -> std::optional<PLMError> {
        auto value = Grammar::switchValue(k.value, on, off);
        if (!value) return badValue(k, ",  wrong param, ");
        out = *value;
        return std::nullopt;
      },
      intoPlain(field), error);
}

bool readLocation(PLMConfigurationManager& m, std::string_view key, std::string_view infix,
                  std::optional<std::string> State::*field, PLMError* error) {
  return readKey<std::string>(
      m, key, "", "",
      [infix](const KeyLine& k, std::string& out) -> std::optional<PLMError> {
        if (!Grammar::isURLWithoutSpaces(k.value)) return badValue(k, infix);
        out = std::string(k.value);
        return std::nullopt;
      },
      into(field), error);
}

bool readCheckURL(PLMConfigurationManager& m, std::string_view key, std::string_view infix,
                  const std::string& byDefault, std::optional<std::string> State::*field, PLMError* error) {
  return readKey<std::string>(
      m, key, byDefault, byDefault,
      [infix](const KeyLine& k, std::string& out) -> std::optional<PLMError> {
        if (!Grammar::isCheckURL(k.value)) return badValue(k, infix);
        out = std::string(k.value);
        return std::nullopt;
      },
      into(field), error);
}

bool readUserAgent(PLMConfigurationManager& m, std::string_view key, std::optional<std::string> State::*field,
                   PLMError* error) {
  std::string byDefault = PLMSystemInfo::HTTPUserAgent();
  return readKey<std::string>(
      m, key, byDefault, byDefault,
      [](const KeyLine& k, std::string& out) -> std::optional<PLMError> {
        if (!k.value.empty()) out = std::string(k.value);
        return std::nullopt;
      },
      into(field), error);
}

}  // namespace

// ---- readers ----

bool PLMConfigurationManager::reloadHTTPParsePortListWithError(PLMError* error) {
  return readPorts(*this, "http_parse_port_list", &State::httpParsePortList, error);
}
bool PLMConfigurationManager::reloadUDPWhiteListWithError(PLMError* error) {
  return readPorts(*this, "udp_whitelist", &State::udpWhiteList, error);
}
bool PLMConfigurationManager::reloadUDPDropListWithError(PLMError* error) {
  return readPorts(*this, "udp_drop_list", &State::udpDropList, error);
}
bool PLMConfigurationManager::reloadExcludedRoutesWithError(PLMError* error) {
  return readRoutes(*this, "excluded_routes", true, &State::excludedRoutes, error);
}
bool PLMConfigurationManager::reloadIncludedRoutesWithError(PLMError* error) {
  return readRoutes(*this, "included_routes", false, &State::includedRoutes, error);
}
bool PLMConfigurationManager::reloadExcludedDomainsWithError(PLMError* error) {
  return readTexts(*this, "dns_exclusion_list", &State::excludedDomains, error);
}
bool PLMConfigurationManager::reloadSuspendedSSIDsWithError(PLMError* error) {
  return readTexts(*this, "ssid_suspended_list", &State::suspendedSSIDs, error);
}
bool PLMConfigurationManager::reloadEnhancedCompatibilitySSIDsWithError(PLMError* error) {
  return readTexts(*this, "enhanced_compatibility_ssid_list", &State::enhancedCompatibilitySSIDs, error);
}

bool PLMConfigurationManager::reloadLocationScriptCheckerWithError(PLMError* error) {
  return readKey<std::vector<PLMIPLocationScriptChecker>>(
      *this, "geo_location_checker", {}, {},
      [](const KeyLine& k, std::vector<PLMIPLocationScriptChecker>& out) -> std::optional<PLMError> {
        auto checker = Grammar::locationChecker(k.value);
        if (!checker) return badValue(k);
        out = {std::move(*checker)};
        return std::nullopt;
      },
      into(&State::locationScriptCheckers), error);
}

bool PLMConfigurationManager::reloadRunningModeTriggerWithError(PLMError* error) {
  // A bad value leaves no running mode, so the getter tries again on its next call;
  // a line without "=" before the key leaves the default.
  auto search = findKey(*this, "running_mode_trigger");
  std::optional<PLMRunningMode> value = PLMRunningMode();
  std::optional<PLMError> failure = search.error;
  if (!failure && search.keyLine) {
    value = Grammar::runningMode(search.keyLine->value);
    if (!value) failure = badValue(*search.keyLine);
  }
  snapshot().store([&](State& s) { s.runningModeTrigger = value; });
  if (failure) {
    PLMConfigurationError::fill(error, std::move(*failure));
    return false;
  }
  return true;
}

bool PLMConfigurationManager::reloadTCPExperimentalOptionsWithError(PLMError* error) {
  return readSwitch(*this, "tcp_experimental_options", "on", "off", false, &State::TCPExperimentalOptions, error);
}
bool PLMConfigurationManager::reloadICMPPolicyWith(PLMError* error) {
  return readSwitch(*this, "icmp_auto_reply", "true", "false", true, &State::ICMPAutoReplyEnabled, error);
}
bool PLMConfigurationManager::reloadTCPMaxReceiveBufferWith(PLMError* error) {
  return readSwitch(*this, "tcp_max_receive_buffer", "true", "false", false, &State::TCPMaxReceiveBufferEnabled, error);
}

bool PLMConfigurationManager::reloadDNSRejectDomainBehaviorWithError(PLMError* error) {
  return readKey<uint64_t>(
      *this, "dns_reject_domain_behavior", 0, 0,
      [](const KeyLine& k, uint64_t& out) -> std::optional<PLMError> {
        auto behavior = Grammar::rejectBehavior(k.value);
        if (!behavior) return badValue(k, ",  wrong param, ");
        out = *behavior;
        return std::nullopt;
      },
      intoPlain(&State::dnsDomainRejectBehavior), error);
}

bool PLMConfigurationManager::reloadProfileImageURLWithError(PLMError* error) {
  return readLocation(*this, "profile_img_url", ",  malformed profile image URL, ", &State::profileImageURLString,
                      error);
}
bool PLMConfigurationManager::reloadResourceParserURLWithError(PLMError* error) {
  return readLocation(*this, "resource_parser_url", ",  malformed resource parser URL, ",
                      &State::resourceParserURLString, error);
}
bool PLMConfigurationManager::reloadServerCheckURLWithError(PLMError* error) {
  return readCheckURL(*this, "server_check_url", ",  malformed server check URL, ", kDefaultServerCheckURL,
                      &State::serverCheckURLString, error);
}
bool PLMConfigurationManager::reloadNetworkCheckURLWithError(PLMError* error) {
  return readCheckURL(*this, "network_check_url", ",  malformed network check URL, ", kDefaultNetworkCheckURL,
                      &State::networkCheckURLString, error);
}

bool PLMConfigurationManager::reloadServerCheckTimeoutWithError(PLMError* error) {
  std::optional<int64_t> warnAbout;
  bool ok = readKey<int64_t>(
      *this, "server_check_timeout", kDefaultServerCheckTimeout, kDefaultServerCheckTimeout,
      [&warnAbout](const KeyLine& k, int64_t& out) -> std::optional<PLMError> {
        if (auto n = Grammar::timeout(k.value)) {
          out = *n;
          if (*n < 2000) warnAbout = *n;
        }
        return std::nullopt;
      },
      into(&State::serverCheckTimeout), error);
  if (warnAbout && PLMSystemInfo::isContainerApp()) {
    postUserNotification({kPLMNotificationIdentifierWarning,
                          PLMConfigurationError::localized("TITLE_INAPPROPRIATE_PARAMS"), "",
                          PLMConfigurationError::localizedFormat("PELLUMO_0722", std::to_string(*warnAbout))});
    PLMNotificationCenter::defaultCenter().post(
        PLMConfigurationManagerNotificationConfigurationImproperSettingsDetected);
  }
  return ok;
}

bool PLMConfigurationManager::reloadServerCheckUserAgentWithError(PLMError* error) {
  return readUserAgent(*this, "server_check_user_agent", &State::serverCheckUserAgent, error);
}
bool PLMConfigurationManager::reloadDoHUserAgentWithError(PLMError* error) {
  return readUserAgent(*this, "doh_user_agent", &State::DoHUserAgent, error);
}

bool PLMConfigurationManager::reloadFallbackUDPPolicyWithError(PLMError* error) {
  return readKey<std::string>(
      *this, "fallback_udp_policy", "reject", "reject",
      [](const KeyLine& k, std::string& out) -> std::optional<PLMError> {
        if (!Grammar::isFallbackPolicy(k.value)) return badValue(k, ",  malformed fallback UDP policy, ");
        out = std::string(k.value);
        return std::nullopt;
      },
      into(&State::fallbackUDPPolicyName), error);
}

// ---- getters ----

using plm::config::loadValue;

std::vector<PLMPort> PLMConfigurationManager::httpParsePortList() {
  return loadValue<std::vector<PLMPort>>(*this, &State::httpParsePortList,
                                         &PLMConfigurationManager::reloadHTTPParsePortListWithError, {},
                                         "reload http parse port list with error");
}
std::vector<PLMPort> PLMConfigurationManager::udpWhiteList() {
  return loadValue<std::vector<PLMPort>>(*this, &State::udpWhiteList,
                                         &PLMConfigurationManager::reloadUDPWhiteListWithError, {},
                                         "reload UDP whitelist with error");
}
std::vector<PLMPort> PLMConfigurationManager::udpDropList() {
  return loadValue<std::vector<PLMPort>>(*this, &State::udpDropList,
                                         &PLMConfigurationManager::reloadUDPDropListWithError, {},
                                         "reload UDP drop list with error");
}
std::vector<PLMRoute> PLMConfigurationManager::excludedRoutes() {
  return loadValue<std::vector<PLMRoute>>(*this, &State::excludedRoutes,
                                          &PLMConfigurationManager::reloadExcludedRoutesWithError, {},
                                          "reload excluded routes with error");
}
std::vector<PLMRoute> PLMConfigurationManager::includedRoutes() {
  return loadValue<std::vector<PLMRoute>>(*this, &State::includedRoutes,
                                          &PLMConfigurationManager::reloadIncludedRoutesWithError, {},
                                          "reload included routes with error");
}
std::vector<std::string> PLMConfigurationManager::excludedDomains() {
  return loadValue<std::vector<std::string>>(*this, &State::excludedDomains,
                                             &PLMConfigurationManager::reloadExcludedDomainsWithError, {},
                                             "reload dns exclusion list with error");
}
std::vector<std::string> PLMConfigurationManager::suspendedSSIDs() {
  return loadValue<std::vector<std::string>>(*this, &State::suspendedSSIDs,
                                             &PLMConfigurationManager::reloadSuspendedSSIDsWithError, {},
                                             "reload suspended SSID with error");
}
std::vector<std::string> PLMConfigurationManager::enhancedCompatibilitySSIDs() {
  return loadValue<std::vector<std::string>>(*this, &State::enhancedCompatibilitySSIDs,
                                             &PLMConfigurationManager::reloadEnhancedCompatibilitySSIDsWithError, {},
                                             "reload suspended SSID with error");
}
std::vector<PLMIPLocationScriptChecker> PLMConfigurationManager::locationScriptCheckers() {
  return loadValue<std::vector<PLMIPLocationScriptChecker>>(
      *this, &State::locationScriptCheckers, &PLMConfigurationManager::reloadLocationScriptCheckerWithError, {},
      "reload geo location checker with error");
}
PLMRunningMode PLMConfigurationManager::runningModeTrigger() {
  return loadValue<PLMRunningMode>(*this, &State::runningModeTrigger,
                                   &PLMConfigurationManager::reloadRunningModeTriggerWithError, PLMRunningMode(),
                                   "reload running mode trigger with error");
}
std::string PLMConfigurationManager::profileImageURLString() {
  return loadValue<std::string>(*this, &State::profileImageURLString,
                                &PLMConfigurationManager::reloadProfileImageURLWithError, "",
                                "reload profile image URL with error");
}
std::string PLMConfigurationManager::resourceParserURLString() {
  return loadValue<std::string>(*this, &State::resourceParserURLString,
                                &PLMConfigurationManager::reloadResourceParserURLWithError, "",
                                "reload resource parser URL with error");
}
std::string PLMConfigurationManager::serverCheckURLString() {
  return loadValue<std::string>(*this, &State::serverCheckURLString,
                                &PLMConfigurationManager::reloadServerCheckURLWithError, kDefaultServerCheckURL,
                                "reload server check URL with error");
}
std::string PLMConfigurationManager::networkCheckURLString() {
  return loadValue<std::string>(*this, &State::networkCheckURLString,
                                &PLMConfigurationManager::reloadNetworkCheckURLWithError, kDefaultNetworkCheckURL,
                                "reload network check URL with error");
}
int64_t PLMConfigurationManager::serverCheckTimeout() {
  return loadValue<int64_t>(*this, &State::serverCheckTimeout,
                            &PLMConfigurationManager::reloadServerCheckTimeoutWithError, kDefaultServerCheckTimeout,
                            "reload server check timeout with error");
}
std::string PLMConfigurationManager::serverCheckUserAgent() {
  return loadValue<std::string>(*this, &State::serverCheckUserAgent,
                                &PLMConfigurationManager::reloadServerCheckUserAgentWithError,
                                PLMSystemInfo::HTTPUserAgent(), "reload server check user agent with error");
}
std::string PLMConfigurationManager::DoHUserAgent() {
  return loadValue<std::string>(*this, &State::DoHUserAgent, &PLMConfigurationManager::reloadDoHUserAgentWithError,
                                PLMSystemInfo::HTTPUserAgent(), "reload DoH user agent with error");
}
std::string PLMConfigurationManager::fallbackUDPPolicyName() {
  return loadValue<std::string>(*this, &State::fallbackUDPPolicyName,
                                &PLMConfigurationManager::reloadFallbackUDPPolicyWithError, "reject",
                                "reload fallback UDP policy with error");
}
bool PLMConfigurationManager::TCPExperimentalOptions() {
  return snapshot().read(&State::TCPExperimentalOptions);
}
bool PLMConfigurationManager::ICMPAutoReplyEnabled() {
  return snapshot().read(&State::ICMPAutoReplyEnabled);
}
bool PLMConfigurationManager::TCPMaxReceiveBufferEnabled() {
  return snapshot().read(&State::TCPMaxReceiveBufferEnabled);
}
uint64_t PLMConfigurationManager::dnsDomainRejectBehavior() {
  return snapshot().read(&State::dnsDomainRejectBehavior);
}
