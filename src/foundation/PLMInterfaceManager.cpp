#include "foundation/PLMInterfaceManager.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include "foundation/PLMInterfaceAddresses.h"
#include "foundation/PLMNetlink.h"
#include "platform/PLMFiles.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMLog.h"

namespace {

constexpr const char* kResolvConf = "/etc/resolv.conf";
constexpr const char* kResolvedUpstream = "/run/systemd/resolve/resolv.conf";

std::string sysfs(const std::string& name, const char* leaf) {
  return "/sys/class/net/" + name + "/" + leaf;
}

bool isWWANDevice(const std::string& name) {
  if (name.rfind("wwan", 0) == 0) return true;
  auto uevent = PLMFiles::readText(sysfs(name, "uevent"));
  return uevent && uevent->find("DEVTYPE=wwan") != std::string::npos;
}

bool isTunnelDevice(const std::string& name) {
  if (PLMFiles::exists(sysfs(name, "tun_flags"))) return true;
  auto type = PLMFiles::readText(sysfs(name, "type"));
  return type && std::atoi(type->c_str()) == 65534;  // ARPHRD_NONE: TUN, WireGuard
}

PLMInterfaceRole roleOf(const std::string& name, unsigned flags, bool carriesDefaultRoute,
                        const std::string& cellularName) {
  if (flags & IFF_LOOPBACK) return PLMInterfaceRole::Loopback;
  if (isTunnelDevice(name)) return PLMInterfaceRole::Tunnel;
  if (name == cellularName || isWWANDevice(name)) return PLMInterfaceRole::Cellular;
  if (carriesDefaultRoute) return PLMInterfaceRole::Primary;
  if (PLMFiles::isDirectory(sysfs(name, "bridge"))) return PLMInterfaceRole::Bridge;
  return PLMInterfaceRole::Other;
}

std::string addressText(const struct sockaddr* sa) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (sa->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
  } else if (sa->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
  }
  return text;
}

template <class T>
std::optional<T> locked(std::mutex& m, const T& value) {
  std::lock_guard<std::mutex> g(m);
  return value;
}

std::vector<std::string> nameservers(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key, value;
    if (!(words >> key) || key != "nameserver" || !(words >> value)) continue;
    if (auto pct = value.find('%'); pct != std::string::npos) value.resize(pct);
    out.push_back(value);
  }
  return out;
}

}  // namespace

// ---- snapshot

const PLMNetworkSnapshot::Interface* PLMNetworkSnapshot::find(const std::string& name) const {
  for (auto& i : interfaces)
    if (i.name == name) return &i;
  return nullptr;
}

PLMNetworkSnapshot PLMNetworkSnapshot::current(const std::string& cellularName) {
  PLMNetworkSnapshot snapshot;
  std::vector<unsigned> defaultIndices;
  for (auto& r : plm::netlink::defaultRoutes()) {
    defaultIndices.push_back(r.outputInterface);
    auto& slot = r.family == AF_INET ? snapshot.gatewayIPv4 : snapshot.gatewayIPv6;
    if (!slot && !r.gateway.empty()) slot = r.gateway;
  }
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return snapshot;
  std::vector<unsigned> flagsOf;
  for (auto* ifa = list; ifa; ifa = ifa->ifa_next) {
    if (!ifa->ifa_name) continue;
    std::string name = ifa->ifa_name;
    auto it = std::find_if(snapshot.interfaces.begin(), snapshot.interfaces.end(),
                           [&](const Interface& i) { return i.name == name; });
    if (it == snapshot.interfaces.end()) {
      Interface i;
      i.name = name;
      i.index = if_nametoindex(name.c_str());
      bool primary = std::find(defaultIndices.begin(), defaultIndices.end(), i.index) != defaultIndices.end();
      i.role = roleOf(name, ifa->ifa_flags, primary, cellularName);
      snapshot.interfaces.push_back(std::move(i));
      it = snapshot.interfaces.end() - 1;
    }
    if (!ifa->ifa_addr) continue;
    int family = ifa->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    std::string text = addressText(ifa->ifa_addr);
    if (text.empty()) continue;
    (family == AF_INET ? it->IPv4 : it->IPv6).push_back(text);
    snapshot.allAddresses.push_back(text);
  }
  freeifaddrs(list);
  return snapshot;
}

// ---- address choice

bool PLMInterfaceManager::isUsableIPv4(const std::string& a) {
  return PLMIPHelper::isIPv4Address(a) && a.rfind("169.", 0) != 0 && a.rfind("127.", 0) != 0;
}

bool PLMInterfaceManager::isUsableIPv6(const std::string& a) {
  if (a.rfind("::", 0) == 0 || a.rfind("fe80:", 0) == 0) return false;
  in6_addr bytes;
  return inet_pton(AF_INET6, a.c_str(), &bytes) == 1;
}

PLMLocalAddresses PLMInterfaceManager::selectLocalAddresses(const PLMNetworkSnapshot& s, const std::string& prefer) {
  // Last usable address per interface, as a later address replaces an earlier one.
  auto lastUsable = [](const std::vector<std::string>& list, bool v4) -> std::optional<std::string> {
    std::optional<std::string> found;
    for (auto& a : list)
      if (v4 ? isUsableIPv4(a) : isUsableIPv6(a)) found = a;
    return found;
  };
  auto v6Eligible = [](const PLMNetworkSnapshot::Interface& i) {
    return i.role == PLMInterfaceRole::Primary || i.role == PLMInterfaceRole::Cellular;
  };
  auto v4Of = [&](const PLMNetworkSnapshot::Interface& i) { return lastUsable(i.IPv4, true); };
  auto v6Of = [&](const PLMNetworkSnapshot::Interface& i) {
    return v6Eligible(i) ? lastUsable(i.IPv6, false) : std::nullopt;
  };
  auto take = [&](const PLMNetworkSnapshot::Interface& i) { return PLMLocalAddresses{v4Of(i), v6Of(i), i.name}; };

  bool primaryExists = false;
  for (auto& i : s.interfaces)
    if (i.role == PLMInterfaceRole::Primary && (v4Of(i) || v6Of(i))) primaryExists = true;

  if (!prefer.empty()) {
    if (auto* p = s.find(prefer); p && v4Of(*p)) return take(*p);
  }
  if (!primaryExists) {
    // Cellular only: its IPv4 and IPv6 addresses.
    PLMLocalAddresses out;
    for (auto& i : s.interfaces) {
      if (i.role != PLMInterfaceRole::Cellular) continue;
      if (!out.IPv4 && v4Of(i)) out.IPv4 = v4Of(i), out.interfaceName = i.name;
      if (!out.IPv6 && v6Of(i)) {
        out.IPv6 = v6Of(i);
        if (!out.interfaceName) out.interfaceName = i.name;
      }
    }
    return out;
  }
  for (auto& i : s.interfaces)
    if (i.role == PLMInterfaceRole::Primary && v4Of(i)) return take(i);
  // An IPv6-only network still has a local IPv6 address.
  for (auto& i : s.interfaces)
    if (i.role == PLMInterfaceRole::Primary && v6Of(i)) return take(i);
  return {};
}

uint64_t PLMInterfaceManager::environmentFor(const PLMLocalAddresses& local, uint64_t gatewayIPv6) {
  bool v6 = local.IPv6.has_value() && gatewayIPv6 != 2;
  if (!v6) return kIPv4;
  return local.IPv4 ? kDualStack : kIPv6;
}

// ---- manager

PLMInterfaceManager& PLMInterfaceManager::sharedManager() {
  static PLMInterfaceManager* manager = new PLMInterfaceManager();
  return *manager;
}

PLMInterfaceManager::PLMInterfaceManager() {
  interfaceManagerQueue_ =
      PLMDispatchQueue::serial("com.ambrelio.pellumo.packet-tunnel-provider.interface-manager-queue");
  updateNetworkEnvironmentLogEnabled(false);
  updateSSIDWithCompletionHandler(nullptr);
}

std::string PLMInterfaceManager::cellularName() {
  std::lock_guard<std::mutex> g(interfaceManagerLock_);
  return cellularInterfaceName_;
}

bool PLMInterfaceManager::isCellularInterface(const std::string& name) {
  if (name.empty()) return false;
  return name == cellularName() || isWWANDevice(name);
}

uint64_t PLMInterfaceManager::currentNetworkEnvironment() {
  return *locked(interfaceManagerLock_, networkEnvironment_);
}
std::optional<std::string> PLMInterfaceManager::currentSSID() {
  return *locked(interfaceManagerLock_, networkSSID_);
}
std::optional<std::string> PLMInterfaceManager::currentLocalIPv4Address() {
  return *locked(interfaceManagerLock_, localIPv4Address_);
}
std::optional<std::string> PLMInterfaceManager::currentLocalIPv6Address() {
  return *locked(interfaceManagerLock_, localIPv6Address_);
}
std::optional<std::string> PLMInterfaceManager::currentDefaultInterfaceName() {
  return *locked(interfaceManagerLock_, defaultInterfaceName_);
}
std::optional<std::string> PLMInterfaceManager::currentCellularInterfaceName() {
  return locked(interfaceManagerLock_, cellularInterfaceName_);
}
std::optional<std::string> PLMInterfaceManager::currentPreferInterfaceName() {
  return *locked(interfaceManagerLock_, preferInterfaceName_);
}
std::optional<std::string> PLMInterfaceManager::currentBridgeIPv4Address() {
  return *locked(interfaceManagerLock_, bridgeIPv4Address_);
}
std::optional<std::string> PLMInterfaceManager::currentBridgeInterfaceName() {
  return *locked(interfaceManagerLock_, bridgeInterfaceName_);
}
std::optional<std::string> PLMInterfaceManager::currentTUNInterfaceName() {
  return *locked(interfaceManagerLock_, tunnelInterfaceName_);
}
uint64_t PLMInterfaceManager::gatewayIPv4() {
  return *locked(interfaceManagerLock_, gatewayIPv4_);
}
uint64_t PLMInterfaceManager::gatewayIPv6() {
  return *locked(interfaceManagerLock_, gatewayIPv6_);
}

void PLMInterfaceManager::updateLocalIPAddress() {
  std::string prefer = currentPreferInterfaceName().value_or("");
  auto local = selectLocalAddresses(PLMNetworkSnapshot::current(cellularName()), prefer);
  {
    std::lock_guard<std::mutex> g(interfaceManagerLock_);
    localIPv4Address_ = local.IPv4;
    localIPv6Address_ = local.IPv6;
    defaultInterfaceName_ = local.interfaceName;
  }
  if (local.IPv4) PLMLogInfo("[PLMInterfaceManager] Local IPv4: {}", *local.IPv4);
  if (local.IPv6) PLMLogInfo("[PLMInterfaceManager] Local IPv6: {}", *local.IPv6);
}

uint64_t PLMInterfaceManager::updateNetworkEnvironmentLogEnabled(bool log) {
  updateLocalIPAddress();
  uint64_t environment;
  bool hasIPv6;
  {
    std::lock_guard<std::mutex> g(interfaceManagerLock_);
    PLMLocalAddresses local{localIPv4Address_, localIPv6Address_, defaultInterfaceName_};
    environment = environmentFor(local, gatewayIPv6_);
    hasIPv6 = localIPv6Address_.has_value();
    networkEnvironment_ = environment;
  }
  if (log) {
    if (environment != kIPv4) {
      PLMLogInfo("[PLMInterfaceManager] Network: Supports IPv6 (YES).");
    } else if (hasIPv6) {
      PLMLogInfo("[PLMInterfaceManager] Network: Supports IPv6 (NO GW).");
    } else {
      PLMLogInfo("[PLMInterfaceManager] Network: Supports IPv6 (NO).");
    }
  }
  return environment;
}

void PLMInterfaceManager::updateSSIDWithCompletionHandler(std::function<void(std::optional<std::string>)> completion) {
  interfaceManagerQueue_->async([this, completion = std::move(completion)] {
    PLMLogDebug("[PLMInterfaceManager] Updating network environment ...");
    auto answer = plm::netlink::wifiStations(2000);
    std::optional<std::string> name;
    if (answer.status == plm::netlink::WiFiAnswer::TimedOut) {
      PLMLogDebug("[PLMInterfaceManager] Fetch SSID failed.");
      name = updateWiFiAddress();
    } else if (!answer.stations.empty()) {
      auto primary = currentDefaultInterfaceName();
      name = answer.stations.front().second;
      for (auto& [interface, ssid] : answer.stations)
        if (primary && interface == *primary) name = ssid;
    }
    {
      std::lock_guard<std::mutex> g(interfaceManagerLock_);
      networkSSID_ = name;
    }
    if (name) {
      // nl80211's interface dump carries no BSSID; it stays unknown here.
      PLMLogInfo("[PLMInterfaceManager] Wi-Fi network environment, SSID: <{}>, BSSID: <{}>", *name, "");
    } else {
      PLMLogInfo("[PLMInterfaceManager] None Wi-Fi network environment.");
    }
    if (completion) completion(name);
  });
}

void PLMInterfaceManager::updateSSIDWithNil() {
  std::lock_guard<std::mutex> g(interfaceManagerLock_);
  networkSSID_.reset();
}

void PLMInterfaceManager::updateTunnelInterfaceNameWithTunnelIP(const std::optional<std::string>& address) {
  if (!address) return;
  auto name = interfaceNameFromIPAddress(*address);
  std::lock_guard<std::mutex> g(interfaceManagerLock_);
  tunnelInterfaceName_ = name;
}

void PLMInterfaceManager::updateCellularInterfaceName(const std::string& name) {
  if (name.empty()) return;
  std::lock_guard<std::mutex> g(interfaceManagerLock_);
  cellularInterfaceName_ = name;
}

void PLMInterfaceManager::updatePreferInterfaceName(const std::string& name) {
  if (name.empty()) return;
  std::lock_guard<std::mutex> g(interfaceManagerLock_);
  preferInterfaceName_ = name;
}

void PLMInterfaceManager::updateGatewayIPv4(uint64_t state) {
  std::lock_guard<std::mutex> g(interfaceManagerLock_);
  gatewayIPv4_ = state;
}

void PLMInterfaceManager::updateGatewayIPv6(uint64_t state) {
  std::lock_guard<std::mutex> g(interfaceManagerLock_);
  gatewayIPv6_ = state;
}

std::optional<std::string> PLMInterfaceManager::updateWiFiAddress() {
  auto s = PLMNetworkSnapshot::current(cellularName());
  for (auto& i : s.interfaces) {
    if (i.role != PLMInterfaceRole::Primary) continue;
    for (auto& a : i.IPv4)
      if (isUsableIPv4(a)) return a;
    std::optional<std::string> last;
    for (auto& a : i.IPv6)
      if (isUsableIPv6(a)) last = a;
    if (last) return last;
  }
  return std::nullopt;
}

namespace {

std::optional<std::string> firstUsableAddress(const PLMNetworkSnapshot& s, PLMInterfaceRole role, bool v4) {
  for (auto& i : s.interfaces) {
    if (i.role != role) continue;
    for (auto& a : v4 ? i.IPv4 : i.IPv6)
      if (v4 ? PLMInterfaceManager::isUsableIPv4(a) : PLMInterfaceManager::isUsableIPv6(a)) return a;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> PLMInterfaceManager::updateCellularAddress() {
  return firstUsableAddress(PLMNetworkSnapshot::current(cellularName()), PLMInterfaceRole::Cellular, true);
}

std::optional<std::string> PLMInterfaceManager::updateCellularIPv6Address() {
  return firstUsableAddress(PLMNetworkSnapshot::current(cellularName()), PLMInterfaceRole::Cellular, false);
}

std::optional<std::string> PLMInterfaceManager::bridgeInterfaceAddress() {
  auto s = PLMNetworkSnapshot::current(cellularName());
  for (auto& i : s.interfaces) {
    if (i.role != PLMInterfaceRole::Bridge) continue;
    std::optional<std::string> address;
    if (!i.IPv4.empty()) address = i.IPv4.front();
    std::lock_guard<std::mutex> g(interfaceManagerLock_);
    bridgeInterfaceName_ = i.name;
    bridgeIPv4Address_ = address;
    return address;
  }
  return std::nullopt;
}

std::optional<std::string> PLMInterfaceManager::bridgeInterfaceName() {
  auto s = PLMNetworkSnapshot::current(cellularName());
  std::optional<std::string> name, address;
  for (auto& i : s.interfaces) {
    if (i.role != PLMInterfaceRole::Bridge || i.IPv4.empty()) continue;
    name = i.name;
    address = i.IPv4.front();
  }
  if (name) {
    std::lock_guard<std::mutex> g(interfaceManagerLock_);
    bridgeInterfaceName_ = name;
    bridgeIPv4Address_ = address;
  }
  return name;
}

bool PLMInterfaceManager::hotspotConnected() {
  auto s = PLMNetworkSnapshot::current(cellularName());
  for (auto& i : s.interfaces)
    if (i.role == PLMInterfaceRole::Bridge && (!i.IPv4.empty() || !i.IPv6.empty())) return true;
  return false;
}

std::optional<std::string> PLMInterfaceManager::interfaceNameFromIPAddress(const std::string& address) {
  if (address.empty()) return std::nullopt;
  return interfaceNameOfIPAddress(address);
}

std::optional<std::string> PLMInterfaceManager::interfaceNameOfIPAddress(const std::string& address) {
  // Asked for every connection made: the list is kept until the kernel tells of a change.
  return PLMInterfaceAddresses::shared().interfaceNameOf(address);
}

int64_t PLMInterfaceManager::mtuOfInterface(const std::string& name) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct ifreq request;
  std::memset(&request, 0, sizeof request);
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  int64_t mtu = ioctl(fd, SIOCGIFMTU, &request) == 0 ? request.ifr_mtu : -1;
  close(fd);
  return mtu;
}

int64_t PLMInterfaceManager::mtuOfAddress(const std::string& address) {
  auto name = interfaceNameOfIPAddress(address);
  return name ? mtuOfInterface(*name) : -1;
}

std::vector<std::string> PLMInterfaceManager::allLocalAddresses() {
  return PLMNetworkSnapshot::current("").allAddresses;
}

std::vector<PLMInterface> PLMInterfaceManager::allInterfaces() {
  std::vector<PLMInterface> out;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (auto* ifa = list; ifa; ifa = ifa->ifa_next) {
    if (!ifa->ifa_addr || !ifa->ifa_name) continue;
    if (ifa->ifa_addr->sa_family != AF_INET && ifa->ifa_addr->sa_family != AF_INET6) continue;
    std::string name = ifa->ifa_name;
    auto it = std::find_if(out.begin(), out.end(), [&](const PLMInterface& i) { return i.name == name; });
    if (it == out.end()) {
      out.emplace_back(name, std::vector<std::string>());
      it = out.end() - 1;
    }
    it->IPAddresses.push_back(addressText(ifa->ifa_addr));
  }
  freeifaddrs(list);
  std::stable_sort(out.begin(), out.end(),
                   [](const PLMInterface& a, const PLMInterface& b) { return a.name < b.name; });
  return out;
}

std::string PLMInterfaceManager::formattedInterfaceString() {
  std::string out;
  for (auto& i : allInterfaces()) {
    std::string upper = i.name;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out += upper + "\n";
    for (auto& a : i.IPAddresses) out += a + "\n";
    out += "\n\n";
  }
  return out;
}

std::vector<std::string> PLMInterfaceManager::DNSServersFromResolverConfiguration(
    const std::string& resolvConf, const std::optional<std::string>& upstream) {
  auto servers = nameservers(resolvConf);
  // systemd-resolved's stub answers for the real servers, which it lists apart.
  bool onlyStub = !servers.empty() &&
                  std::all_of(servers.begin(), servers.end(), [](const std::string& s) { return s == "127.0.0.53"; });
  if (onlyStub && upstream) servers = nameservers(*upstream);
  std::vector<std::string> out;
  for (auto& s : servers)
    if (isUsableIPv4(s) || isUsableIPv6(s)) out.push_back(s);
  return out;
}

std::vector<std::string> PLMInterfaceManager::currentNetworkDNSSettings() {
  return DNSServersFromResolverConfiguration(PLMFiles::readText(kResolvConf).value_or(""),
                                             PLMFiles::readText(kResolvedUpstream));
}

std::vector<std::string> PLMInterfaceManager::currentNetworkIPv4DNSSettings() {
  std::vector<std::string> out;
  for (auto& s : currentNetworkDNSSettings())
    if (s.find(':') == std::string::npos) out.push_back(s);
  return out;
}

std::vector<std::string> PLMInterfaceManager::currentNetworkIPv6DNSSettings() {
  std::vector<std::string> out;
  for (auto& s : currentNetworkDNSSettings())
    if (s.find(':') != std::string::npos) out.push_back(s);
  return out;
}

namespace {

std::optional<std::string> defaultGateway(int family) {
  for (auto& r : plm::netlink::defaultRoutes())
    if (r.family == family && !r.gateway.empty()) return r.gateway;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> PLMInterfaceManager::defaultGatewayIPv4Address() {
  return defaultGateway(AF_INET);
}

std::optional<std::string> PLMInterfaceManager::defaultGatewayIPv6Address() {
  return defaultGateway(AF_INET6);
}

PLMInterfaceManager::NetworkKind PLMInterfaceManager::currentNetworkKind() {
  auto name = currentDefaultInterfaceName();
  if (!name) return NetworkKind::None;
  auto s = PLMNetworkSnapshot::current(cellularName());
  auto* i = s.find(*name);
  if (!i) return NetworkKind::None;
  return i->role == PLMInterfaceRole::Cellular ? NetworkKind::Expensive : NetworkKind::Cheap;
}
