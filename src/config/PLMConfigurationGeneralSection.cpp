// The 22 settings of [general]: one reader and one getter each.
#include "config/PLMConfigurationGeneralSection.h"

#include "config/PLMConfigurationReaderSupport.h"
#include "config/PLMGeneralSettingGrammar.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMNotificationCenter.h"

using State = PLMConfigurationSnapshot;
using Grammar = PLMGeneralSettingGrammar;

namespace {

using plm::config::KeyLine;

using plm::config::into;
using plm::config::intoPlain;
using plm::config::readSettingKey;
using plm::config::wrongGrammar;
using plm::config::wrongValue;

plm::config::ReaderKeyLineSearch findKey(PLMConfigurationManager& manager, std::string_view key) {
  return plm::config::findKeyLine(manager, PLMConfigurationSectionGeneral, key);
}

// The readers of one [general] key.
template <class T, class Parse, class Store>
bool readKey(PLMConfigurationManager& manager, std::string_view key, const T& byDefault, const T& afterError,
             Parse parse, Store store, PLMError* error) {
  return readSettingKey<T>(manager, PLMConfigurationSectionGeneral, key, byDefault, afterError, std::move(parse),
                           std::move(store), error);
}

bool readPorts(PLMConfigurationManager& m, std::string_view key, std::optional<std::vector<PLMPort>> State::*field,
               PLMError* error) {
  return readKey<std::vector<PLMPort>>(
      m, key, {}, {},
      [](const KeyLine& k, std::vector<PLMPort>& out) -> std::optional<PLMError> {
        auto ports = Grammar::portList(k.value);
        if (!ports) return wrongValue(k, {kPLMRefusalPortList, k.value});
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
        if (!routes) return wrongValue(k, {kPLMRefusalRouteList, k.value});
        out = std::move(*routes);
        return std::nullopt;
      },
      into(field), error);
}

bool readTexts(PLMConfigurationManager& m, std::string_view key, std::optional<std::vector<std::string>> State::*field,
               PLMError* error) {
  return plm::config::readTextListKey(m, PLMConfigurationSectionGeneral, key, false, field, error);
}

bool readSwitch(PLMConfigurationManager& m, std::string_view key, std::string_view on, std::string_view off,
                bool byDefault, bool State::*field, PLMError* error) {
  return plm::config::readSwitchKey(m, PLMConfigurationSectionGeneral, key, on, off, byDefault, field, error);
}

bool readLocation(PLMConfigurationManager& m, std::string_view key, std::string_view infix,
                  std::optional<std::string> State::*field, PLMError* error) {
  return readKey<std::string>(
      m, key, "", "",
      [infix](const KeyLine& k, std::string& out) -> std::optional<PLMError> {
        if (!Grammar::isURLWithoutSpaces(k.value)) return wrongGrammar(k, infix);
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
        if (!Grammar::isCheckURL(k.value)) return wrongGrammar(k, infix);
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

const char* const PLMConfigurationGeneralSection::kDefaultServerCheckURL = "http://www.gstatic.com/generate_204";
const char* const PLMConfigurationGeneralSection::kDefaultNetworkCheckURL = "http://www.example.com";

// ---- readers ----

bool PLMConfigurationGeneralSection::reloadHTTPParsePortListWithError(PLMError* error) {
  return readPorts(manager_, "http_parse_port_list", &State::httpParsePortList, error);
}
bool PLMConfigurationGeneralSection::reloadUDPWhiteListWithError(PLMError* error) {
  return readPorts(manager_, "udp_whitelist", &State::udpWhiteList, error);
}
bool PLMConfigurationGeneralSection::reloadUDPDropListWithError(PLMError* error) {
  return readPorts(manager_, "udp_drop_list", &State::udpDropList, error);
}
bool PLMConfigurationGeneralSection::reloadExcludedRoutesWithError(PLMError* error) {
  return readRoutes(manager_, "excluded_routes", true, &State::excludedRoutes, error);
}
bool PLMConfigurationGeneralSection::reloadIncludedRoutesWithError(PLMError* error) {
  return readRoutes(manager_, "included_routes", false, &State::includedRoutes, error);
}
bool PLMConfigurationGeneralSection::reloadExcludedDomainsWithError(PLMError* error) {
  return readTexts(manager_, "dns_exclusion_list", &State::excludedDomains, error);
}
bool PLMConfigurationGeneralSection::reloadSuspendedSSIDsWithError(PLMError* error) {
  return readTexts(manager_, "ssid_suspended_list", &State::suspendedSSIDs, error);
}
bool PLMConfigurationGeneralSection::reloadEnhancedCompatibilitySSIDsWithError(PLMError* error) {
  return readTexts(manager_, "enhanced_compatibility_ssid_list", &State::enhancedCompatibilitySSIDs, error);
}

bool PLMConfigurationGeneralSection::reloadLocationScriptCheckerWithError(PLMError* error) {
  return readKey<std::vector<PLMIPLocationScriptChecker>>(
      manager_, "geo_location_checker", {}, {},
      [](const KeyLine& k, std::vector<PLMIPLocationScriptChecker>& out) -> std::optional<PLMError> {
        auto checker = Grammar::locationChecker(k.value);
        if (!checker) return wrongValue(k, {kPLMRefusalOptionValue, "geo_location_checker"});
        out = {std::move(*checker)};
        return std::nullopt;
      },
      into(&State::locationScriptCheckers), error);
}

bool PLMConfigurationGeneralSection::reloadRunningModeTriggerWithError(PLMError* error) {
  // A bad value leaves no running mode, so the getter tries again on its next call;
  // a line without "=" before the key leaves the default.
  auto search = findKey(manager_, "running_mode_trigger");
  std::optional<PLMRunningMode> value = PLMRunningMode();
  std::optional<PLMError> failure = search.error;
  if (!failure && search.keyLine) {
    value = Grammar::runningMode(search.keyLine->value);
    if (!value) failure = wrongValue(*search.keyLine, {kPLMRefusalRunningMode, search.keyLine->value});
  }
  manager_.snapshot().store([&](State& s) { s.runningModeTrigger = value; });
  if (failure) {
    PLMConfigurationError::fill(error, std::move(*failure));
    return false;
  }
  return true;
}

bool PLMConfigurationGeneralSection::reloadTCPExperimentalOptionsWithError(PLMError* error) {
  return readSwitch(manager_, "tcp_experimental_options", "on", "off", false, &State::TCPExperimentalOptions, error);
}
bool PLMConfigurationGeneralSection::reloadICMPPolicyWith(PLMError* error) {
  return readSwitch(manager_, "icmp_auto_reply", "true", "false", true, &State::ICMPAutoReplyEnabled, error);
}
bool PLMConfigurationGeneralSection::reloadTCPMaxReceiveBufferWith(PLMError* error) {
  return readSwitch(manager_, "tcp_max_receive_buffer", "true", "false", false, &State::TCPMaxReceiveBufferEnabled,
                    error);
}

bool PLMConfigurationGeneralSection::reloadDNSRejectDomainBehaviorWithError(PLMError* error) {
  return readKey<uint64_t>(
      manager_, "dns_reject_domain_behavior", 0, 0,
      [](const KeyLine& k, uint64_t& out) -> std::optional<PLMError> {
        auto behavior = Grammar::rejectBehavior(k.value);
        if (!behavior) return wrongGrammar(k, ",  wrong param, ");
        out = *behavior;
        return std::nullopt;
      },
      intoPlain(&State::dnsDomainRejectBehavior), error);
}

bool PLMConfigurationGeneralSection::reloadProfileImageURLWithError(PLMError* error) {
  return readLocation(manager_, "profile_img_url", ",  malformed profile image URL, ", &State::profileImageURLString,
                      error);
}
bool PLMConfigurationGeneralSection::reloadResourceParserURLWithError(PLMError* error) {
  return readLocation(manager_, "resource_parser_url", ",  malformed resource parser URL, ",
                      &State::resourceParserURLString, error);
}
bool PLMConfigurationGeneralSection::reloadServerCheckURLWithError(PLMError* error) {
  return readCheckURL(manager_, "server_check_url", ",  malformed server check URL, ", kDefaultServerCheckURL,
                      &State::serverCheckURLString, error);
}
bool PLMConfigurationGeneralSection::reloadNetworkCheckURLWithError(PLMError* error) {
  return readCheckURL(manager_, "network_check_url", ",  malformed network check URL, ", kDefaultNetworkCheckURL,
                      &State::networkCheckURLString, error);
}

bool PLMConfigurationGeneralSection::reloadServerCheckTimeoutWithError(PLMError* error) {
  std::optional<int64_t> warnAbout;
  bool ok = readKey<int64_t>(
      manager_, "server_check_timeout", kDefaultServerCheckTimeout, kDefaultServerCheckTimeout,
      [&warnAbout](const KeyLine& k, int64_t& out) -> std::optional<PLMError> {
        if (auto n = Grammar::timeout(k.value)) {
          out = *n;
          if (*n < 2000) warnAbout = *n;
        }
        return std::nullopt;
      },
      into(&State::serverCheckTimeout), error);
  if (warnAbout && PLMSystemInfo::isContainerApp()) {
    PLMConfigurationManager::postUserNotification(
        {kPLMNotificationIdentifierWarning, PLMConfigurationError::localized("TITLE_INAPPROPRIATE_PARAMS"), "",
         PLMConfigurationError::localizedFormat("PELLUMO_0722", std::to_string(*warnAbout))});
    PLMNotificationCenter::defaultCenter().post(
        PLMConfigurationManagerNotificationConfigurationImproperSettingsDetected);
  }
  return ok;
}

bool PLMConfigurationGeneralSection::reloadServerCheckUserAgentWithError(PLMError* error) {
  return readUserAgent(manager_, "server_check_user_agent", &State::serverCheckUserAgent, error);
}
bool PLMConfigurationGeneralSection::reloadDoHUserAgentWithError(PLMError* error) {
  return readUserAgent(manager_, "doh_user_agent", &State::DoHUserAgent, error);
}

bool PLMConfigurationGeneralSection::reloadFallbackUDPPolicyWithError(PLMError* error) {
  return readKey<std::string>(
      manager_, "fallback_udp_policy", "reject", "reject",
      [](const KeyLine& k, std::string& out) -> std::optional<PLMError> {
        if (!Grammar::isFallbackPolicy(k.value)) return wrongGrammar(k, ",  malformed fallback UDP policy, ");
        out = std::string(k.value);
        return std::nullopt;
      },
      into(&State::fallbackUDPPolicyName), error);
}

// ---- getters ----

using plm::config::loadValue;

std::vector<PLMPort> PLMConfigurationGeneralSection::httpParsePortList() {
  return loadValue<std::vector<PLMPort>>(manager_, &State::httpParsePortList, *this,
                                         &PLMConfigurationGeneralSection::reloadHTTPParsePortListWithError, {},
                                         "reload http parse port list with error");
}
std::vector<PLMPort> PLMConfigurationGeneralSection::udpWhiteList() {
  return loadValue<std::vector<PLMPort>>(manager_, &State::udpWhiteList, *this,
                                         &PLMConfigurationGeneralSection::reloadUDPWhiteListWithError, {},
                                         "reload UDP whitelist with error");
}
std::vector<PLMPort> PLMConfigurationGeneralSection::udpDropList() {
  return loadValue<std::vector<PLMPort>>(manager_, &State::udpDropList, *this,
                                         &PLMConfigurationGeneralSection::reloadUDPDropListWithError, {},
                                         "reload UDP drop list with error");
}
std::vector<PLMRoute> PLMConfigurationGeneralSection::excludedRoutes() {
  return loadValue<std::vector<PLMRoute>>(manager_, &State::excludedRoutes, *this,
                                          &PLMConfigurationGeneralSection::reloadExcludedRoutesWithError, {},
                                          "reload excluded routes with error");
}
std::vector<PLMRoute> PLMConfigurationGeneralSection::includedRoutes() {
  return loadValue<std::vector<PLMRoute>>(manager_, &State::includedRoutes, *this,
                                          &PLMConfigurationGeneralSection::reloadIncludedRoutesWithError, {},
                                          "reload included routes with error");
}
std::vector<std::string> PLMConfigurationGeneralSection::excludedDomains() {
  return loadValue<std::vector<std::string>>(manager_, &State::excludedDomains, *this,
                                             &PLMConfigurationGeneralSection::reloadExcludedDomainsWithError, {},
                                             "reload dns exclusion list with error");
}
std::vector<std::string> PLMConfigurationGeneralSection::suspendedSSIDs() {
  return loadValue<std::vector<std::string>>(manager_, &State::suspendedSSIDs, *this,
                                             &PLMConfigurationGeneralSection::reloadSuspendedSSIDsWithError, {},
                                             "reload suspended SSID with error");
}
std::vector<std::string> PLMConfigurationGeneralSection::enhancedCompatibilitySSIDs() {
  return loadValue<std::vector<std::string>>(manager_, &State::enhancedCompatibilitySSIDs, *this,
                                             &PLMConfigurationGeneralSection::reloadEnhancedCompatibilitySSIDsWithError,
                                             {}, "reload suspended SSID with error");
}
std::vector<PLMIPLocationScriptChecker> PLMConfigurationGeneralSection::locationScriptCheckers() {
  return loadValue<std::vector<PLMIPLocationScriptChecker>>(
      manager_, &State::locationScriptCheckers, *this,
      &PLMConfigurationGeneralSection::reloadLocationScriptCheckerWithError, {},
      "reload geo location checker with error");
}
PLMRunningMode PLMConfigurationGeneralSection::runningModeTrigger() {
  return loadValue<PLMRunningMode>(manager_, &State::runningModeTrigger, *this,
                                   &PLMConfigurationGeneralSection::reloadRunningModeTriggerWithError, PLMRunningMode(),
                                   "reload running mode trigger with error");
}
std::string PLMConfigurationGeneralSection::profileImageURLString() {
  return loadValue<std::string>(manager_, &State::profileImageURLString, *this,
                                &PLMConfigurationGeneralSection::reloadProfileImageURLWithError, "",
                                "reload profile image URL with error");
}
std::string PLMConfigurationGeneralSection::resourceParserURLString() {
  return loadValue<std::string>(manager_, &State::resourceParserURLString, *this,
                                &PLMConfigurationGeneralSection::reloadResourceParserURLWithError, "",
                                "reload resource parser URL with error");
}
std::string PLMConfigurationGeneralSection::serverCheckURLString() {
  return loadValue<std::string>(manager_, &State::serverCheckURLString, *this,
                                &PLMConfigurationGeneralSection::reloadServerCheckURLWithError, kDefaultServerCheckURL,
                                "reload server check URL with error");
}
std::string PLMConfigurationGeneralSection::networkCheckURLString() {
  return loadValue<std::string>(manager_, &State::networkCheckURLString, *this,
                                &PLMConfigurationGeneralSection::reloadNetworkCheckURLWithError,
                                kDefaultNetworkCheckURL, "reload network check URL with error");
}
int64_t PLMConfigurationGeneralSection::serverCheckTimeout() {
  return loadValue<int64_t>(manager_, &State::serverCheckTimeout, *this,
                            &PLMConfigurationGeneralSection::reloadServerCheckTimeoutWithError,
                            kDefaultServerCheckTimeout, "reload server check timeout with error");
}
std::string PLMConfigurationGeneralSection::serverCheckUserAgent() {
  return loadValue<std::string>(manager_, &State::serverCheckUserAgent, *this,
                                &PLMConfigurationGeneralSection::reloadServerCheckUserAgentWithError,
                                PLMSystemInfo::HTTPUserAgent(), "reload server check user agent with error");
}
std::string PLMConfigurationGeneralSection::DoHUserAgent() {
  return loadValue<std::string>(manager_, &State::DoHUserAgent, *this,
                                &PLMConfigurationGeneralSection::reloadDoHUserAgentWithError,
                                PLMSystemInfo::HTTPUserAgent(), "reload DoH user agent with error");
}
std::string PLMConfigurationGeneralSection::fallbackUDPPolicyName() {
  return loadValue<std::string>(manager_, &State::fallbackUDPPolicyName, *this,
                                &PLMConfigurationGeneralSection::reloadFallbackUDPPolicyWithError, "reject",
                                "reload fallback UDP policy with error");
}
bool PLMConfigurationGeneralSection::TCPExperimentalOptions() {
  return manager_.snapshot().read(&State::TCPExperimentalOptions);
}
bool PLMConfigurationGeneralSection::ICMPAutoReplyEnabled() {
  return manager_.snapshot().read(&State::ICMPAutoReplyEnabled);
}
bool PLMConfigurationGeneralSection::TCPMaxReceiveBufferEnabled() {
  return manager_.snapshot().read(&State::TCPMaxReceiveBufferEnabled);
}
uint64_t PLMConfigurationGeneralSection::dnsDomainRejectBehavior() {
  return manager_.snapshot().read(&State::dnsDomainRejectBehavior);
}

void PLMConfigurationGeneralSection::setTCPExperimentalOptions(bool v) {
  manager_.snapshot().store([v](State& s) { s.TCPExperimentalOptions = v; });
}
void PLMConfigurationGeneralSection::setDnsDomainRejectBehavior(uint64_t v) {
  manager_.snapshot().store([v](State& s) { s.dnsDomainRejectBehavior = v; });
}
