#include "config/PLMConfigurationValidator.h"

#include <functional>
#include <map>

#include "config/PLMConfigurationError.h"
#include "config/PLMConfigurationLineRules.h"
#include "config/PLMConfigurationManager.h"
#include "config/PLMConfigurationSections.h"
#include "config/PLMConfigurationText.h"
#include "config/PLMGeneralSettingGrammar.h"

using Text = PLMConfigurationText;
using Grammar = PLMGeneralSettingGrammar;

namespace {

// A key's value rule: the error infix when the value fails; for the plain infix ", "
// the reason the value failed (its argument is the value, or `argument` when set).
struct KeyRule {
  std::function<bool(std::string_view)> accepts;
  const char* infix;
  const char* reason = kPLMRefusalOptionValue;
  const char* argument = nullptr;
};

bool any(std::string_view) {
  return true;
}
bool notEmpty(std::string_view v) {
  return !v.empty();
}
bool trueFalse(std::string_view v) {
  return Grammar::switchValue(v, "true", "false").has_value();
}
bool isPortList(std::string_view v) {
  return Grammar::portList(v).has_value();
}
bool isRouteList(std::string_view v) {
  return Grammar::routeList(v, false).has_value();
}

const std::map<std::string, KeyRule, std::less<>>& generalRules() {
  static const auto* rules = new std::map<std::string, KeyRule, std::less<>>{
      {"server_check_url", {Grammar::isCheckURL, ",  malformed server check URL, "}},
      {"network_check_url", {Grammar::isCheckURL, ",  malformed network check URL, "}},
      {"server_check_timeout", {notEmpty, ",  malformed server check timeout, "}},
      {"server_check_user_agent", {notEmpty, ",  malformed server check user agent, "}},
      {"doh_user_agent", {notEmpty, ",  malformed DoH user agent, "}},
      // These four take the readers' own grammars: a value the reader refuses would
      // save and then fail every reload.
      {"fallback_udp_policy", {Grammar::isFallbackPolicy, ",  malformed fallback UDP policy, "}},
      {"profile_img_url", {Grammar::isURLWithoutSpaces, ",  malformed profile image URL, "}},
      {"resource_parser_url", {Grammar::isURLWithoutSpaces, ",  malformed resource parser URL, "}},
      {"geo_location_checker",
       {[](std::string_view v) { return Grammar::locationChecker(v).has_value(); }, ", ", kPLMRefusalOptionValue,
        "geo_location_checker"}},
      {"dns_exclusion_list", {any, ", "}},
      {"ssid_suspended_list", {any, ", "}},
      {"enhanced_compatibility_ssid_list", {any, ", "}},
      {"dns_reject_domain_behavior",
       {[](std::string_view v) { return Grammar::rejectBehavior(v).has_value(); }, ",  wrong param, "}},
      {"running_mode_trigger",
       {[](std::string_view v) { return Grammar::runningMode(v).has_value(); }, ", ", kPLMRefusalRunningMode}},
      {"udp_whitelist", {isPortList, ", ", kPLMRefusalPortList}},
      {"udp_drop_list", {isPortList, ", ", kPLMRefusalPortList}},
      {"http_parse_port_list", {isPortList, ", ", kPLMRefusalPortList}},
      {"excluded_routes", {isRouteList, ", ", kPLMRefusalRouteList}},
      {"included_routes", {isRouteList, ", ", kPLMRefusalRouteList}},
      {"icmp_auto_reply", {trueFalse, ",  wrong param, "}},
      {"tcp_max_receive_buffer", {trueFalse, ",  wrong param, "}},
      {"tcp_experimental_options",
       {[](std::string_view v) { return Grammar::switchValue(v, "on", "off").has_value(); }, ",  wrong param, "}},
  };
  return *rules;
}

const std::map<std::string, KeyRule, std::less<>>& mitmRules() {
  static const auto* rules = new std::map<std::string, KeyRule, std::less<>>{
      {"p12", {any, ", "}},
      {"passphrase", {any, ", "}},
      {"hostname", {any, ", "}},
      {"skip_src_ip", {any, ", "}},
      {"skip_dst_ip", {any, ", "}},
      {"simple_cert_hostname", {any, ", "}},
      {"skip_validating_cert", {trueFalse, ", ", kPLMRefusalTrueFalse}},
      {"force_sni_domain_name", {trueFalse, ", ", kPLMRefusalTrueFalse}},
      {"empty_sni_enabled", {trueFalse, ", ", kPLMRefusalTrueFalse}},
  };
  return *rules;
}

PLMError grammar(int64_t row, std::string_view line, std::string_view infix) {
  return PLMConfigurationError::lineWithInfix(PLMConfigurationErrorWrongGrammar, kPLMErrorKeyWrongGrammar, infix, row,
                                              line);
}

PLMError refused(int64_t row, std::string_view line, const PLMLineRefusal& reason) {
  return PLMConfigurationError::refusedLine(PLMConfigurationErrorWrongGrammar, kPLMErrorKeyWrongGrammar, reason, row,
                                            line);
}

}  // namespace

bool PLMConfigurationValidator::fail(PLMError error) {
  errors_.push_back(std::move(error));
  return false;
}

bool PLMConfigurationValidator::validate(std::string_view text, PLMError* error) {
  auto errors = validateAll(text);
  if (errors.empty()) return true;
  PLMConfigurationError::fill(error, std::move(errors.front()));
  return false;
}

std::vector<PLMError> PLMConfigurationValidator::validateAll(std::string_view text) {
  taskParser_ = PLMConfigurationManager::taskParser();
  PLMConfigurationText::enumerateLines(text, [&](const PLMConfigurationLine& line) {
    auto trimmed = Text::trim(line.content);
    if (trimmed.empty() || PLMConfigurationSections::isCommentLine(trimmed)) return true;
    checkLine(line.row, trimmed);
    return true;
  });
  static constexpr uint64_t kRequired[] = {
      PLMConfigurationSectionGeneral,      PLMConfigurationSectionDNS,           PLMConfigurationSectionServerRemote,
      PLMConfigurationSectionFilterRemote, PLMConfigurationSectionServerLocal,   PLMConfigurationSectionFilterLocal,
      PLMConfigurationSectionPolicy,       PLMConfigurationSectionRewriteRemote, PLMConfigurationSectionRewriteLocal,
      PLMConfigurationSectionMitM,
  };
  for (uint64_t section : kRequired) {
    if (sectionsSeen_.count(section)) continue;
    fail(PLMConfigurationError::described(
        PLMConfigurationErrorMissingSection,
        PLMConfigurationError::localized(kPLMErrorKeyMissingSection) + " " + Text::headerForSection(section)));
  }
  checkFinalFilter();
  checkReferences();
  return std::move(errors_);
}

bool PLMConfigurationValidator::checkLine(int64_t row, std::string_view line) {
  uint64_t section = Text::sectionTypeOfString(line);
  if (section != PLMConfigurationSectionNone) {
    if (sectionsSeen_.count(section)) {
      bool withoutLine = current_ == PLMConfigurationSectionDNS || current_ == PLMConfigurationSectionPolicy;
      // The lines under a repeated header are not checked: the readers never read them.
      current_ = kRepeatedSection;
      return fail(PLMConfigurationError::described(PLMConfigurationErrorWrongGrammar,
                                                   withoutLine
                                                       ? PLMConfigurationError::localized(kPLMErrorKeyWrongGrammar) +
                                                             ", duplicated section, line " + std::to_string(row)
                                                       : grammar(row, line, ", duplicated section, ").message,
                                                   row));
    }
    sectionsSeen_.insert(section);
    current_ = section;
    return true;
  }
  switch (current_) {
    case kRepeatedSection:
      return true;
    case PLMConfigurationSectionNone:
      return fail(refused(row, line, {kPLMRefusalOutsideSection, ""}));
    case PLMConfigurationSectionGeneral:
    case PLMConfigurationSectionMitM:
      return checkKeyLine(row, line);
    case PLMConfigurationSectionDNS:
      return checkDNSLine(row, line);
    default:
      return checkEntryLine(row, line);
  }
}

bool PLMConfigurationValidator::checkKeyLine(int64_t row, std::string_view line) {
  auto kv = Text::keyValue(line);
  if (!kv) return fail(refused(row, line, {kPLMRefusalKeyValue, Text::headerForSection(current_)}));
  const auto& rules = current_ == PLMConfigurationSectionGeneral ? generalRules() : mitmRules();
  auto rule = rules.find(kv->key);
  if (rule == rules.end())
    return fail(refused(row, line, {kPLMRefusalUnknownKey, std::string(Text::trim(line.substr(0, line.find('='))))}));
  if (!keysSeen_.insert(kv->key).second) return fail(grammar(row, line, ", duplicated field, "));
  if (rule->second.accepts(kv->value)) return true;
  if (std::string_view(rule->second.infix) != ", ") return fail(grammar(row, line, rule->second.infix));
  const char* argument = rule->second.argument;
  return fail(refused(row, line, {rule->second.reason, argument ? std::string(argument) : std::string(kv->value)}));
}

bool PLMConfigurationValidator::checkDNSLine(int64_t row, std::string_view line) {
  if (line == "no-system" || line == "no-ipv6" || line == "prefer-doh3") {
    if (!keysSeen_.insert(std::string(line)).second) return fail(grammar(row, line, ", duplicated field, "));
    return true;
  }
  for (auto [word, seen] : {std::pair{"circumvent-ipv4-answer", &circumventIPv4Seen_},
                            std::pair{"circumvent-ipv6-answer", &circumventIPv6Seen_}}) {
    if (!line.starts_with(word)) continue;
    auto refusal = plm::config::circumventLineError(row, line, word, *seen);
    return refusal ? fail(std::move(*refusal)) : true;
  }
  return checkEntryLine(row, line);
}
