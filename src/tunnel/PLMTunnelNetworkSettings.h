#pragma once
// The tunnel's network settings: the interface address, MTU, DNS server, and the IPv4
// routes taken into the tunnel or left outside it. The provider builds three at start:
// unsatisfied (no default route, while the system DNS is learned again), satisfied
// (the default route) and no-default-route (eight routes covering 1.0.0.0 up instead,
// for enhanced compatibility). A plain value; immutable once built.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/PLMSmallRecords.h"

struct PLMTunnelNetworkSettings {
  std::string tunnelRemoteAddress = "127.0.0.1";
  int32_t MTU = 4064;
  std::string address = "198.19.0.1";
  std::string subnetMask = "255.255.255.0";
  std::vector<std::string> dnsServers{"198.19.0.3"};
  // An empty string matches every domain.
  std::vector<std::string> matchDomains;
  // Routes in order; the default route is 0.0.0.0 / 0.0.0.0.
  std::vector<PLMRoute> includedRoutes, excludedRoutes;

  bool includesDefaultRoute() const;

  // `hidden`: the hidden-status option, which leaves 0.0.0.0/31 outside the tunnel.
  static PLMTunnelNetworkSettings unsatisfiedSettings(const std::vector<PLMRoute>& excluded, bool hidden);
  static PLMTunnelNetworkSettings satisfiedSettings(const std::vector<PLMRoute>& included,
                                                    const std::vector<PLMRoute>& excluded, bool hidden);
  static PLMTunnelNetworkSettings noDefaultRouteSettings(const std::vector<PLMRoute>& included,
                                                         const std::vector<PLMRoute>& excluded);
};
