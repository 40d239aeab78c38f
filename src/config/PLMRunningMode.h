#pragma once
// The parsed `running_mode_trigger` setting: an outbound-mode state for expensive
// (cellular) networks, one for cheap (Wi-Fi) networks, and one per Wi-Fi name.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

enum PLMRunningModeState : uint64_t {
  PLMRunningModeStateNone = 0,
  PLMRunningModeStateAllDirect = 1,
  PLMRunningModeStateAllProxy = 2,
  PLMRunningModeStateFilter = 3,
};

class PLMRunningMode {
 public:
  // Both states 0 and no names.
  PLMRunningMode() = default;
  // "expensive, cheap[, name:state]..."; nullopt when the value is not valid.
  static std::optional<PLMRunningMode> initWithConfigurationString(const std::string& value);
  // "all_direct" 1, "all_proxy" 2, "filter" 3 (any letter case); 0 otherwise.
  static uint64_t stateFromString(const std::string& text);

  uint64_t expensiveState = 0;
  uint64_t cheapState = 0;
  std::map<std::string, uint64_t> SSIDState;

  bool operator==(const PLMRunningMode&) const = default;
};
