#pragma once
// The process-wide view of the machine's network interfaces: the Wi-Fi network name,
// the local addresses and the interface that carries them, IPv6 support, MTUs, the
// default gateways and the system's DNS servers.
//
// Interfaces are taken by role, not by name: the interface of a default route of the
// main table is the Wi-Fi or wired one ("primary"), a WWAN device is the cellular one,
// TUN devices and loopback are neither. Fields are guarded by one lock; scans of the
// system run without it. Callable from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMDispatch.h"

// One interface with addresses, as `allInterfaces` lists them.
class PLMInterface {
 public:
  PLMInterface(std::string name, std::vector<std::string> addresses)
      : name(std::move(name)), IPAddresses(std::move(addresses)) {}
  std::string name;
  std::vector<std::string> IPAddresses;
};

enum class PLMInterfaceRole { Other, Primary, Cellular, Tunnel, Loopback, Bridge };

// One scan of the system: interfaces in the system's order with their addresses
// (unfiltered) and the main table's default gateways.
struct PLMNetworkSnapshot {
  struct Interface {
    std::string name;
    unsigned index = 0;
    PLMInterfaceRole role = PLMInterfaceRole::Other;
    std::vector<std::string> IPv4, IPv6;
  };
  std::vector<Interface> interfaces;
  std::vector<std::string> allAddresses;  // every address in the system's order
  std::optional<std::string> gatewayIPv4, gatewayIPv6;

  // `cellularName` also counts as cellular whatever its device type.
  static PLMNetworkSnapshot current(const std::string& cellularName);
  const Interface* find(const std::string& name) const;
};

// The addresses the manager keeps as local, chosen from a snapshot.
struct PLMLocalAddresses {
  std::optional<std::string> IPv4, IPv6, interfaceName;
  bool operator==(const PLMLocalAddresses&) const = default;
};

class PLMInterfaceManager {
 public:
  enum Environment : uint64_t { kIPv4 = 1, kIPv6 = 2, kDualStack = 3 };
  enum class NetworkKind { None, Cheap, Expensive };

  static PLMInterfaceManager& sharedManager();

  uint64_t currentNetworkEnvironment();
  std::optional<std::string> currentSSID();
  std::optional<std::string> currentLocalIPv4Address();
  std::optional<std::string> currentLocalIPv6Address();
  std::optional<std::string> currentDefaultInterfaceName();
  std::optional<std::string> currentCellularInterfaceName();
  std::optional<std::string> currentPreferInterfaceName();
  std::optional<std::string> currentBridgeIPv4Address();
  std::optional<std::string> currentBridgeInterfaceName();
  std::optional<std::string> currentTUNInterfaceName();
  uint64_t gatewayIPv4();
  uint64_t gatewayIPv6();

  // Refreshes the local addresses, then computes and stores the environment.
  uint64_t updateNetworkEnvironmentLogEnabled(bool log);
  uint64_t updateNetworkEnvironment() { return updateNetworkEnvironmentLogEnabled(true); }
  // Refreshes the Wi-Fi name on the manager's queue (at most 2 seconds) and hands it
  // to the completion there.
  void updateSSIDWithCompletionHandler(std::function<void(std::optional<std::string>)> completion);
  void updateSSIDWithNil();
  void updateTunnelInterfaceNameWithTunnelIP(const std::optional<std::string>& address);
  void updateCellularInterfaceName(const std::string& name);
  void updatePreferInterfaceName(const std::string& name);
  void updateGatewayIPv4(uint64_t state);
  void updateGatewayIPv6(uint64_t state);

  std::optional<std::string> updateWiFiAddress();
  std::optional<std::string> updateCellularAddress();
  std::optional<std::string> updateCellularIPv6Address();
  std::optional<std::string> bridgeInterfaceAddress();
  std::optional<std::string> bridgeInterfaceName();
  bool hotspotConnected();

  static std::optional<std::string> interfaceNameFromIPAddress(const std::string& address);
  // Whether the interface is the cellular one: the name set as cellular, or a WWAN
  // device (on Linux a mobile-broadband modem shows up as the wwan device type).
  bool isCellularInterface(const std::string& name);
  static std::optional<std::string> interfaceNameOfIPAddress(const std::string& address);
  static int64_t mtuOfInterface(const std::string& name);
  static int64_t mtuOfAddress(const std::string& address);
  static std::vector<std::string> allLocalAddresses();
  static std::vector<PLMInterface> allInterfaces();
  static std::string formattedInterfaceString();

  // The resolver's servers: /etc/resolv.conf, or systemd-resolved's upstream list when
  // only its 127.0.0.53 stub is there.
  static std::vector<std::string> currentNetworkIPv4DNSSettings();
  static std::vector<std::string> currentNetworkIPv6DNSSettings();
  static std::vector<std::string> currentNetworkDNSSettings();
  // The same from given file texts (the upstream text may be absent).
  static std::vector<std::string> DNSServersFromResolverConfiguration(const std::string& resolvConf,
                                                                      const std::optional<std::string>& upstream);
  static uint32_t cidrMaskFromMask(uint32_t mask) { return static_cast<uint32_t>(__builtin_popcount(mask)); }

  // What Linux tells beside the interface list: the main table's default gateways and
  // the kind of network the default interface is (for the running mode).
  static std::optional<std::string> defaultGatewayIPv4Address();
  static std::optional<std::string> defaultGatewayIPv6Address();
  NetworkKind currentNetworkKind();

  // The choice of local addresses from one scan (exposed for tests).
  static PLMLocalAddresses selectLocalAddresses(const PLMNetworkSnapshot& snapshot, const std::string& preferName);
  // Environment from the local addresses and the IPv6 gateway state.
  static uint64_t environmentFor(const PLMLocalAddresses& local, uint64_t gatewayIPv6);

  // Address filters: link-local, loopback and unspecified addresses are not local.
  static bool isUsableIPv4(const std::string& address);
  static bool isUsableIPv6(const std::string& address);

 private:
  PLMInterfaceManager();
  void updateLocalIPAddress();
  std::string cellularName();

  std::mutex interfaceManagerLock_;
  PLMDispatchQueuePtr interfaceManagerQueue_;
  uint64_t networkEnvironment_ = kIPv4;
  std::optional<std::string> networkSSID_;
  std::optional<std::string> localIPv4Address_, localIPv6Address_, defaultInterfaceName_;
  std::string cellularInterfaceName_ = "pdp_ip0";
  std::optional<std::string> preferInterfaceName_, tunnelInterfaceName_;
  std::optional<std::string> bridgeIPv4Address_, bridgeInterfaceName_;
  uint64_t gatewayIPv4_ = 0, gatewayIPv6_ = 0;
};
