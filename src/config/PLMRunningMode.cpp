#include "config/PLMRunningMode.h"

#include <string_view>
#include <vector>

#include "config/PLMConfigurationText.h"
#include "entries/PLMEntryText.h"

namespace {
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
}  // namespace

uint64_t PLMRunningMode::stateFromString(const std::string& text) {
  if (PLMConfigurationText::equalsIgnoringCase(text, "all_direct")) return PLMRunningModeStateAllDirect;
  if (PLMConfigurationText::equalsIgnoringCase(text, "all_proxy")) return PLMRunningModeStateAllProxy;
  if (PLMConfigurationText::equalsIgnoringCase(text, "filter")) return PLMRunningModeStateFilter;
  return PLMRunningModeStateNone;
}

std::optional<PLMRunningMode> PLMRunningMode::initWithConfigurationString(const std::string& value) {
  auto components = plm_split(value, ",");
  if (components.size() < 2) return std::nullopt;
  PLMRunningMode mode;
  mode.expensiveState = stateFromString(std::string(trimBlanks(components[0])));
  mode.cheapState = stateFromString(std::string(trimBlanks(components[1])));
  if (mode.expensiveState == 0 || mode.cheapState == 0) return std::nullopt;
  for (size_t i = 2; i < components.size(); i++) {
    auto pair = plm_split(components[i], ":");
    if (pair.size() != 2) return std::nullopt;
    auto name = trimBlanks(pair[0]);
    auto stateText = trimBlanks(pair[1]);
    if (name.empty() || stateText.empty()) return std::nullopt;
    uint64_t state = stateFromString(std::string(stateText));
    if (state == 0) return std::nullopt;
    mode.SSIDState.emplace(std::string(name), state);  // a repeated name keeps its first state
  }
  return mode;
}
