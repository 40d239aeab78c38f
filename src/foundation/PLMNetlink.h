#pragma once
// rtnetlink and nl80211 queries behind the interface manager and reachability: routes,
// route changes and the Wi-Fi network name. Parsers take raw datagrams and never read
// past them; a malformed message is skipped.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plm::netlink {

struct Route {
  int family = 0;           // AF_INET or AF_INET6
  std::string destination;  // empty for a default route
  uint8_t prefixLength = 0;
  std::string gateway;  // empty when directly connected
  std::string preferredSource;
  uint32_t outputInterface = 0;  // interface index, 0 when absent
  uint32_t table = 0;
  uint32_t priority = 0;
  uint8_t type = 0;  // RTN_UNICAST, RTN_LOCAL, ...
  bool isDefault() const { return prefixLength == 0; }
};

// Every RTM_NEWROUTE message of a datagram (other messages are passed over).
std::vector<Route> parseRouteMessages(const void* buffer, size_t length);

// The routes of the main table, both families.
std::vector<Route> mainTableRoutes();
// The default routes of the main table, best (lowest metric) first per family.
std::vector<Route> defaultRoutes();
// The kernel's route for one destination address (RTM_GETROUTE); nullopt when none.
std::optional<Route> routeToAddress(const std::string& address);

// A socket subscribed to link, address and route changes of both families.
class Monitor {
 public:
  Monitor();
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;
  bool isOpen() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }
  // Reads every pending message without blocking; answers how many were changes.
  int drain();

 private:
  int fd_ = -1;
};

// The SSID of a connected Wi-Fi station, asked of nl80211.
struct WiFiAnswer {
  enum Status { Answered, Unsupported, TimedOut } status = Unsupported;
  // Interface name to network name, for every connected station.
  std::vector<std::pair<std::string, std::string>> stations;
};
WiFiAnswer wifiStations(int timeoutMilliseconds);

}  // namespace plm::netlink
