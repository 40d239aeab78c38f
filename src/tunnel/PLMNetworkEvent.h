#pragma once
// One observed network path, queued by the provider and handled after the path has
// settled: its status, interfaces, gateways and the system DNS servers seen with it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct PLMNetworkPath;

class PLMNetworkEvent {
 public:
  PLMNetworkEvent(int64_t pathStatus, std::string eventID, bool cellular, bool pathHasDNS, bool pathHasValidInterface);

  // Makes the event of a path (with its debug log line): interfaces walked in order,
  // the first Wi-Fi, cellular or wired one primary; gateways; the DNS lists only when
  // both are given; the Wi-Fi name, or the Wi-Fi interface's name, when not cellular.
  static PLMNetworkEvent networkEventWithPath(const PLMNetworkPath& path,
                                              const std::optional<std::vector<std::string>>& defaultIPv4DNSServers,
                                              const std::optional<std::vector<std::string>>& defaultIPv6DNSServers,
                                              const std::optional<std::string>& SSID);

  const std::string& description() const { return eventID; }
  bool isSatisfied() const { return pathStatus == 1; }

  int64_t pathStatus;
  bool cellular;
  std::optional<std::string> SSID;
  std::optional<std::string> cellularAddress;
  std::string eventID;
  int32_t systemIPv4DNSCount = 0, systemIPv6DNSCount = 0;
  bool pathHasDNS;
  bool pathHasValidInterface;
  std::optional<std::string> preferInterfaceName, cellularInterfaceName;
  uint64_t gatewayIPv4 = 0, gatewayIPv6 = 0;  // 1 present, 2 absent
  std::optional<std::vector<std::string>> defaultIPv4DNSServers, defaultIPv6DNSServers;
};
