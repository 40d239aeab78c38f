#pragma once
// One view of the machine's network as the tunnel's platform reports it: whether it
// can reach the outside, the interfaces that carry it (primary first), the default
// gateways and the system's DNS servers. A plain value.
#include <cstdint>
#include <string>
#include <vector>

struct PLMNetworkPath {
  enum Status : int64_t { Invalid = 0, Satisfied = 1, Unsatisfied = 2, Satisfiable = 3 };
  enum class InterfaceType { WiFi, Cellular, Wired, Other };
  struct Interface {
    std::string name;
    InterfaceType type = InterfaceType::Other;
    bool operator==(const Interface&) const = default;
  };

  int64_t status = Invalid;
  std::vector<Interface> interfaces;
  std::vector<std::string> gatewaysIPv4, gatewaysIPv6;
  // Whether the path carries a DNS configuration, and its servers as texts.
  bool hasDNS = false;
  std::vector<std::string> dnsServers;

  std::string description() const;
  bool operator==(const PLMNetworkPath&) const = default;
};
