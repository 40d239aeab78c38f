#include "config/PLMGeneralSettingGrammar.h"

#include "config/PLMConfigurationText.h"
#include "entries/PLMEntryText.h"
#include "platform/PLMURL.h"

using Text = PLMConfigurationText;

std::optional<std::vector<PLMPort>> PLMGeneralSettingGrammar::portList(std::string_view value) {
  return PLMPort::portsWithListString(value);
}

std::optional<std::vector<PLMRoute>> PLMGeneralSettingGrammar::routeList(std::string_view value, bool leaveOutDefault) {
  std::vector<PLMRoute> routes;
  for (const auto& item : plm_split(value, ",")) {
    auto route = PLMRoute::initWithIPCIDR(Text::trimmed(item));
    if (!route) return std::nullopt;
    if (leaveOutDefault && route->destinationAddress == "0.0.0.0") continue;
    routes.push_back(std::move(*route));
  }
  return routes;
}

std::vector<std::string> PLMGeneralSettingGrammar::textList(std::string_view value) {
  std::vector<std::string> items;
  for (const auto& item : plm_split(Text::trim(value), ",")) {
    auto trimmed = Text::trim(item);
    if (!trimmed.empty()) items.emplace_back(trimmed);
  }
  return items;
}

std::optional<bool> PLMGeneralSettingGrammar::switchValue(std::string_view value, std::string_view onWord,
                                                          std::string_view offWord) {
  value = Text::trim(value);
  if (Text::equalsIgnoringCase(value, onWord)) return true;
  if (Text::equalsIgnoringCase(value, offWord)) return false;
  return std::nullopt;
}

std::optional<uint64_t> PLMGeneralSettingGrammar::rejectBehavior(std::string_view value) {
  static constexpr std::string_view kNames[] = {"loopback", "no-error-no-answer", "nxdomain", "none"};
  value = Text::trim(value);
  for (uint64_t i = 0; i < 4; i++) {
    if (Text::equalsIgnoringCase(value, kNames[i])) return i;
  }
  return std::nullopt;
}

bool PLMGeneralSettingGrammar::isURLWithoutSpaces(std::string_view value) {
  value = Text::trim(value);
  // An empty value stands for "none" and reads as the empty text.
  if (value.empty()) return true;
  if (value.find(' ') != std::string_view::npos) return false;
  return PLMURL::URLWithString(value).has_value();
}

bool PLMGeneralSettingGrammar::isCheckURL(std::string_view value) {
  auto url = PLMURL::URLWithString(Text::trim(value));
  return url && url->hasScheme("http");
}

std::optional<int64_t> PLMGeneralSettingGrammar::timeout(std::string_view value) {
  value = Text::trim(value);
  if (value.empty()) return std::nullopt;
  int64_t n = Text::integerValue(value);
  if (n < 1 || n > 5999) return std::nullopt;
  return n;
}

bool PLMGeneralSettingGrammar::isFallbackPolicy(std::string_view value) {
  value = Text::trim(value);
  return !value.empty() && !Text::equalsIgnoringCase(value, "proxy");
}

std::optional<PLMIPLocationScriptChecker> PLMGeneralSettingGrammar::locationChecker(std::string_view value) {
  value = Text::trim(value);
  if (value == "disabled") return PLMIPLocationScriptChecker::initWithEmptyChecker();
  size_t comma = value.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  return PLMIPLocationScriptChecker::initWithCheckerURLString(Text::trimmed(value.substr(0, comma)),
                                                              Text::trimmed(value.substr(comma + 1)));
}

std::optional<PLMRunningMode> PLMGeneralSettingGrammar::runningMode(std::string_view value) {
  return PLMRunningMode::initWithConfigurationString(std::string(Text::trim(value)));
}
