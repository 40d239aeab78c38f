#include "tunnel/PLMTunnelNetworkSettings.h"

#include "platform/PLMLog.h"

namespace {

// The routes the tunnel always takes: its own subnet, its DNS address, the fake ranges.
std::vector<PLMRoute> fixedRoutes() {
  return {PLMRoute("198.19.0.0", "255.255.255.0"), PLMRoute("198.19.0.3", "255.255.255.255"),
          PLMRoute("198.18.0.0", "255.255.0.0"), PLMRoute("198.19.0.0", "255.255.0.0")};
}

// 1.0.0.0/8, 2.0.0.0/7, ... 128.0.0.0/1: everything but 0.0.0.0/8.
std::vector<PLMRoute> coveringRoutes() {
  std::vector<PLMRoute> routes;
  for (int prefix = 8; prefix >= 1; prefix--) {
    const uint32_t base = 1u << (32 - prefix);
    const std::string address = std::to_string(base >> 24) + ".0.0.0";
    routes.emplace_back(address, PLMRoute::netmaskFromCIDRPrefix(prefix).value_or("255.0.0.0"));
  }
  return routes;
}

PLMRoute hiddenStatusRoute() {
  return PLMRoute("0.0.0.0", "255.255.255.254");
}

PLMRoute broadcastRoute() {
  return PLMRoute("255.255.255.255", "255.255.255.255");
}

}  // namespace

bool PLMTunnelNetworkSettings::includesDefaultRoute() const {
  for (const auto& route : includedRoutes)
    if (route.destinationAddress == "0.0.0.0" && route.destinationSubnetMask == "0.0.0.0") return true;
  return false;
}

PLMTunnelNetworkSettings PLMTunnelNetworkSettings::unsatisfiedSettings(const std::vector<PLMRoute>& excluded,
                                                                       bool hidden) {
  PLMTunnelNetworkSettings s;
  s.includedRoutes = fixedRoutes();
  s.excludedRoutes = excluded;
  if (hidden) s.excludedRoutes.push_back(hiddenStatusRoute());
  s.excludedRoutes.push_back(broadcastRoute());
  s.matchDomains = {"co", "com", "net", "org"};
  return s;
}

PLMTunnelNetworkSettings PLMTunnelNetworkSettings::satisfiedSettings(const std::vector<PLMRoute>& included,
                                                                     const std::vector<PLMRoute>& excluded,
                                                                     bool hidden) {
  PLMTunnelNetworkSettings s;
  s.includedRoutes.emplace_back("0.0.0.0", "0.0.0.0");
  for (auto& route : coveringRoutes()) s.includedRoutes.push_back(std::move(route));
  for (auto& route : fixedRoutes()) s.includedRoutes.push_back(std::move(route));
  for (const auto& route : included) {
    PLMLogConsole("[PLMPacketTunnelProvider] Included routes {}", route.description());
    s.includedRoutes.push_back(route);
  }
  for (const auto& route : excluded) {
    PLMLogConsole("[PLMPacketTunnelProvider] Excluded routes {}", route.description());
    s.excludedRoutes.push_back(route);
  }
  if (hidden) {
    PLMLogConsole("[PLMPacketTunnelProvider] Excluded routes ({} {})", "0.0.0.0", "255.255.255.254");
    s.excludedRoutes.push_back(hiddenStatusRoute());
  }
  s.excludedRoutes.push_back(broadcastRoute());
  s.matchDomains = {""};
  return s;
}

PLMTunnelNetworkSettings PLMTunnelNetworkSettings::noDefaultRouteSettings(const std::vector<PLMRoute>& included,
                                                                          const std::vector<PLMRoute>& excluded) {
  PLMTunnelNetworkSettings s;
  s.includedRoutes = coveringRoutes();
  for (auto& route : fixedRoutes()) s.includedRoutes.push_back(std::move(route));
  for (const auto& route : included) {
    PLMLogDebug("[PLMPacketTunnelProvider] Included routes {}", route.description());
    s.includedRoutes.push_back(route);
  }
  for (const auto& route : excluded) {
    PLMLogDebug("[PLMPacketTunnelProvider] Excluded routes {}", route.description());
    s.excludedRoutes.push_back(route);
  }
  s.excludedRoutes.push_back(broadcastRoute());
  s.matchDomains = {""};
  return s;
}
