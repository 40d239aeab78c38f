#include "hub/PLMLocalProxyPorts.h"

#include <charconv>

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMInterfaceManager.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMStrings.h"
#include "platform/PLMUserDefaults.h"

namespace {

struct PortKey {
  const char* key;
  uint16_t fallback;
};
// Every local port the application opens; the first three are the ones typed here, in
// the order of Kind.
constexpr PortKey kLocalPorts[] = {
    {kPLMHTTPProxyPort, 8899},
    {kPLMSOCKS5ProxyPort, 9988},
    {kPLMSSProxyPort, 0},
    {kPLMHTTPBackendPort, 9999},
};

uint16_t storedPort(const PortKey& port) {
  const PLMValue stored = PLMUserDefaults::group()->objectForKey(port.key);
  if (stored.isNull()) return port.fallback;
  const int64_t value = stored.integerValue();
  return value > 0 && value <= 65535 ? uint16_t(value) : 0;
}

}  // namespace

const char* PLMLocalProxyPorts::key(Kind kind) {
  return kLocalPorts[size_t(kind)].key;
}

uint16_t PLMLocalProxyPorts::port(Kind kind) const {
  return storedPort(kLocalPorts[size_t(kind)]);
}

std::optional<uint16_t> PLMLocalProxyPorts::parse(const std::string& typed) {
  const auto first = typed.find_first_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  const auto last = typed.find_last_not_of(" \t");
  const char* begin = typed.data() + first;
  const char* end = typed.data() + last + 1;
  if (*begin < '0' || *begin > '9') return std::nullopt;
  uint32_t value = 0;
  auto [at, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || at != end || value < 1 || value > 65535) return std::nullopt;
  return uint16_t(value);
}

PLMLocalProxyPorts::Entry PLMLocalProxyPorts::store(Kind kind, const std::string& typed) {
  auto value = parse(typed);
  if (!value) return Entry::NotAPort;
  if (*value == port(kind)) return Entry::Unchanged;
  for (size_t i = 0; i < std::size(kLocalPorts); i++)
    if (i != size_t(kind) && storedPort(kLocalPorts[i]) == *value) return Entry::InUse;
  PLMUserDefaults::group()->setInteger(key(kind), *value);
  portChanged.emit(kind, *value);
  return Entry::Stored;
}

bool PLMLocalProxyPorts::hasSharingPassword() {
  const auto password = PLMSystemInfo::ssProxyPassword();
  return password && !password->empty();
}

bool PLMLocalProxyPorts::storeSharingPassword(const std::string& typed) {
  const std::string password = plm_trimBlanks(typed);
  if (password.empty()) return false;
  PLMSystemInfo::setSSProxyPassword(password);
  return true;
}

bool PLMLocalProxyPorts::openToOtherMachines() {
  return PLMUserDefaults::group()->boolForKey(kPLMLocalProxyOpenToOtherDevices);
}

std::string PLMLocalProxyPorts::reachableAddress(Kind kind) {
  std::string address = "127.0.0.1";
  if (kind != Kind::Shadowsocks && !openToOtherMachines()) return address;
  auto& interfaces = PLMInterfaceManager::sharedManager();
  // The bridge or hotspot side is where other machines reach us first.
  if (auto bridge = interfaces.currentBridgeIPv4Address(); bridge && !bridge->empty()) return *bridge;
  const auto primary = interfaces.currentDefaultInterfaceName();
  for (const auto& each : PLMInterfaceManager::allInterfaces()) {
    if (!primary || each.name != *primary) continue;
    for (const auto& ip : each.IPAddresses)
      if (ip.find(':') == std::string::npos) return ip;
  }
  return address;
}
