#include "tunnel/PLMNetworkEvent.h"

#include "foundation/PLMSystemInfo.h"
#include "platform/PLMLog.h"
#include "tunnel/PLMNetworkPath.h"

PLMNetworkEvent::PLMNetworkEvent(int64_t pathStatus, std::string eventID, bool cellular, bool pathHasDNS,
                                 bool pathHasValidInterface)
    : pathStatus(pathStatus),
      cellular(cellular),
      eventID(std::move(eventID)),
      pathHasDNS(pathHasDNS),
      pathHasValidInterface(pathHasValidInterface) {}

PLMNetworkEvent PLMNetworkEvent::networkEventWithPath(
    const PLMNetworkPath& path, const std::optional<std::vector<std::string>>& defaultIPv4DNSServers,
    const std::optional<std::vector<std::string>>& defaultIPv6DNSServers, const std::optional<std::string>& SSID) {
  const std::string eventID = PLMSystemInfo::UUIDString();
  std::string text = "\n- ID " + eventID;
  int64_t status = PLMNetworkPath::Unsatisfied;
  std::string label;
  bool hasDNS = false;
  switch (path.status) {
    case PLMNetworkPath::Invalid:
      status = PLMNetworkPath::Invalid, label = "Event: <Status Invalid>";
      break;
    case PLMNetworkPath::Satisfied:
      status = PLMNetworkPath::Satisfied, label = "Event: <Status Satisfied>", hasDNS = path.hasDNS;
      break;
    case PLMNetworkPath::Unsatisfied:
      label = "Event: <Status Unsatisfied>";
      break;
    case PLMNetworkPath::Satisfiable:
      status = PLMNetworkPath::Satisfiable, label = "Event: <Status Satisfiable>";
      break;
    default:
      label = "Event: <Status Unknown>";
  }

  bool valid = false, cellular = false;
  std::optional<std::string> preferName, wifiName, cellularName;
  for (const auto& interface : path.interfaces) {
    const char* kind = nullptr;
    switch (interface.type) {
      case PLMNetworkPath::InterfaceType::WiFi:
        kind = "Wi-Fi";
        if (!wifiName) wifiName = interface.name;
        break;
      case PLMNetworkPath::InterfaceType::Cellular:
        kind = "Cellular";
        if (!cellularName) cellularName = interface.name;
        break;
      case PLMNetworkPath::InterfaceType::Wired:
        kind = "Ethernet";
        break;
      default:
        continue;
    }
    if (!valid) {
      valid = true;
      preferName = interface.name;
      cellular = interface.type == PLMNetworkPath::InterfaceType::Cellular;
      text += "\n- Primary Interface " + interface.name + "(" + kind + ")";
    } else {
      text += "\n- Alternate Interface " + interface.name + "(" + kind + ")";
    }
  }
  uint64_t gateway4 = 2, gateway6 = 2;
  for (const auto& gateway : path.gatewaysIPv4) {
    text += "\n- GW IPv4 <" + gateway + ">";
    gateway4 = 1;
  }
  for (const auto& gateway : path.gatewaysIPv6) {
    text += "\n- GW IPv6 <" + gateway + ">";
    gateway6 = 1;
  }
  PLMLogDebug("[PLMPacketTunnelProvider] {}\n---------{}\n---------", label, text);

  PLMNetworkEvent event(status, eventID, cellular, hasDNS, valid);
  event.gatewayIPv4 = gateway4;
  event.gatewayIPv6 = gateway6;
  if (defaultIPv4DNSServers && defaultIPv6DNSServers) {
    event.defaultIPv4DNSServers = defaultIPv4DNSServers;
    event.defaultIPv6DNSServers = defaultIPv6DNSServers;
  }
  event.preferInterfaceName = preferName;
  event.cellularInterfaceName = cellularName;
  if (!event.cellular) event.SSID = SSID ? SSID : wifiName;
  return event;
}
