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

// A key's value rule: the error infix when the value fails ("" when any value passes).
struct KeyRule {
  std::function<bool(std::string_view)> accepts;
  const char* infix;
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
      {"geo_location_checker", {[](std::string_view v) { return Grammar::locationChecker(v).has_value(); }, ", "}},
      {"dns_exclusion_list", {any, ", "}},
      {"ssid_suspended_list", {any, ", "}},
      {"enhanced_compatibility_ssid_list", {any, ", "}},
      {"dns_reject_domain_behavior",
       {[](std::string_view v) { return Grammar::rejectBehavior(v).has_value(); }, ",  wrong param, "}},
      {"running_mode_trigger", {[](std::string_view v) { return Grammar::runningMode(v).has_value(); }, ", "}},
      {"udp_whitelist", {[](std::string_view v) { return Grammar::portList(v).has_value(); }, ", "}},
      {"udp_drop_list", {[](std::string_view v) { return Grammar::portList(v).has_value(); }, ", "}},
      {"http_parse_port_list", {[](std::string_view v) { return Grammar::portList(v).has_value(); }, ", "}},
      {"excluded_routes", {[](std::string_view v) { return Grammar::routeList(v, false).has_value(); }, ", "}},
      {"included_routes", {[](std::string_view v) { return Grammar::routeList(v, false).has_value(); }, ", "}},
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
      {"skip_validating_cert", {trueFalse, ", "}},
      {"force_sni_domain_name", {trueFalse, ", "}},
      {"empty_sni_enabled", {trueFalse, ", "}},
  };
  return *rules;
}

PLMError grammar(int64_t row, std::string_view line, std::string_view infix = ", ") {
  return PLMConfigurationError::lineWithInfix(PLMConfigurationErrorWrongGrammar, kPLMErrorKeyWrongGrammar, infix, row,
                                              line);
}

}  // namespace

bool PLMConfigurationValidator::fail(PLMError error) {
  error_ = std::move(error);
  return false;
}

bool PLMConfigurationValidator::validate(std::string_view text, PLMError* error) {
  taskParser_ = PLMConfigurationManager::taskParser();
  PLMConfigurationText::enumerateLines(text, [&](const PLMConfigurationLine& line) {
    auto trimmed = Text::trim(line.content);
    if (trimmed.empty() || PLMConfigurationSections::isCommentLine(trimmed)) return true;
    return checkLine(line.row, trimmed);
  });
  if (!error_) {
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
      break;
    }
  }
  if (!error_) checkFinalFilter();
  if (error_) {
    PLMConfigurationError::fill(error, std::move(*error_));
    return false;
  }
  return true;
}

bool PLMConfigurationValidator::checkLine(int64_t row, std::string_view line) {
  uint64_t section = Text::sectionTypeOfString(line);
  if (section != PLMConfigurationSectionNone) {
    if (sectionsSeen_.count(section)) {
      bool withoutLine = current_ == PLMConfigurationSectionDNS || current_ == PLMConfigurationSectionPolicy;
      return fail(PLMConfigurationError::described(
          PLMConfigurationErrorWrongGrammar, withoutLine ? PLMConfigurationError::localized(kPLMErrorKeyWrongGrammar) +
                                                               ", duplicated section, line " + std::to_string(row)
                                                         : grammar(row, line, ", duplicated section, ").message));
    }
    sectionsSeen_.insert(section);
    current_ = section;
    return true;
  }
  switch (current_) {
    case PLMConfigurationSectionNone:
      return fail(grammar(row, line));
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
  if (!kv) return fail(grammar(row, line));
  const auto& rules = current_ == PLMConfigurationSectionGeneral ? generalRules() : mitmRules();
  auto rule = rules.find(kv->key);
  if (rule == rules.end()) return fail(grammar(row, line));
  if (!keysSeen_.insert(kv->key).second) return fail(grammar(row, line, ", duplicated field, "));
  if (!rule->second.accepts(kv->value)) return fail(grammar(row, line, rule->second.infix));
  return true;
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
