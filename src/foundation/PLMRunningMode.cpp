#include "foundation/PLMRunningMode.h"

#include <strings.h>

#include <vector>

#include "platform/PLMASCIICase.h"
#include "platform/PLMStrings.h"

namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

uint64_t PLMRunningMode::stateFromString(std::string_view text) {
  if (plm_equalsIgnoringASCIICase(text, "all_direct")) return kStateAllDirect;
  if (plm_equalsIgnoringASCIICase(text, "all_proxy")) return kStateAllProxy;
  if (plm_equalsIgnoringASCIICase(text, "filter")) return kStateFilter;
  return kStateNone;
}

std::optional<PLMRunningMode> PLMRunningMode::initWithConfigurationString(std::string_view value) {
  auto components = split(value, ',');
  if (components.size() < 2) return std::nullopt;
  PLMRunningMode mode;
  mode.expensiveState_ = stateFromString(plm_trimSpacesAndTabs(components[0]));
  mode.cheapState_ = stateFromString(plm_trimSpacesAndTabs(components[1]));
  if (mode.expensiveState_ == kStateNone || mode.cheapState_ == kStateNone) return std::nullopt;
  for (size_t i = 2; i < components.size(); i++) {
    auto pair = split(components[i], ':');
    if (pair.size() != 2) return std::nullopt;
    auto name = plm_trimSpacesAndTabs(pair[0]), stateText = plm_trimSpacesAndTabs(pair[1]);
    if (name.empty() || stateText.empty()) return std::nullopt;
    uint64_t state = stateFromString(stateText);
    if (state == kStateNone) return std::nullopt;
    mode.SSIDState_.emplace(std::string(name), state);  // a repeated name keeps its first state
  }
  return mode;
}

uint64_t PLMRunningMode::stateForNetwork(Network network, const std::optional<std::string>& SSID) const {
  if (network == Network::None) return kStateNone;
  if (SSID) {
    auto it = SSIDState_.find(*SSID);
    if (it != SSIDState_.end()) return it->second;
  }
  return network == Network::Expensive ? expensiveState_ : cheapState_;
}
