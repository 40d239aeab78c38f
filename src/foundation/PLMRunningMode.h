#pragma once
// The parsed `running_mode_trigger` setting: which outbound mode to use on an
// expensive (cellular) network, on a cheap one (Wi-Fi or wired), and per Wi-Fi name.
//
//   filter, all_proxy, Home:all_direct, Office:filter
//
// A plain value type: copies never share the name table.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class PLMRunningMode {
 public:
  enum State : uint64_t { kStateNone = 0, kStateAllDirect = 1, kStateAllProxy = 2, kStateFilter = 3 };
  // What kind of network the device is on when a mode is applied.
  enum class Network { None, Cheap, Expensive };

  PLMRunningMode() = default;
  // nullopt when the value is not valid.
  static std::optional<PLMRunningMode> initWithConfigurationString(std::string_view value);
  // "all_direct", "all_proxy", "filter" in any letter case; 0 for anything else.
  static uint64_t stateFromString(std::string_view text);
  // The outbound mode (kPLMOutboundMode: 0 direct, 1 proxy, 2 by filters) a state selects.
  static int64_t outboundModeFromRunningModeState(uint64_t state) { return state == 1 ? 0 : state == 2 ? 1 : 2; }

  uint64_t expensiveState() const { return expensiveState_; }
  void setExpensiveState(uint64_t s) { expensiveState_ = s; }
  uint64_t cheapState() const { return cheapState_; }
  void setCheapState(uint64_t s) { cheapState_ = s; }
  const std::map<std::string, uint64_t>& SSIDState() const { return SSIDState_; }
  void setSSIDState(std::map<std::string, uint64_t> states) { SSIDState_ = std::move(states); }

  // The state for the network the device is on: a Wi-Fi name's own entry, else the
  // cheap state on a cheap network and the expensive state on an expensive one; 0 (no
  // change) without a network.
  uint64_t stateForNetwork(Network network, const std::optional<std::string>& SSID) const;

  bool operator==(const PLMRunningMode&) const = default;

 private:
  uint64_t expensiveState_ = 0;
  uint64_t cheapState_ = 0;
  std::map<std::string, uint64_t> SSIDState_;
};
