#pragma once
// What the packet-tunnel provider asks of its platform: the packet flow of the virtual
// interface, applying network settings, the network path and its monitor, memory
// pressure, and ending the tunnel. The engine's is PLMLinuxTunnelPlatform (TUN device,
// rtnetlink, netlink monitor, PSI); tests give their own.
//
// Contract
// --------
// * Completions and handlers may run on any queue unless a queue is given; each
//   completion runs exactly once.
// * readPackets issues one read; its completion gets every packet waiting (at least
//   one), and the provider issues the next read from it.
// * setTunnelNetworkSettings(nullopt) clears the tunnel's settings (the interface stays).
// * The path monitor reports the current path soon after it starts, then every change.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"
#include "platform/PLMValue.h"
#include "tunnel/PLMNetworkPath.h"
#include "tunnel/PLMTunnelNetworkSettings.h"
#include "tunnel/PLMTunnelPacketDevice.h"

class PLMTunnelProviderPlatform {
 public:
  using PathHandler = std::function<void(const PLMNetworkPath&)>;
  virtual ~PLMTunnelProviderPlatform() = default;

  // ---- packet flow (IPv4 packets, protocol family 2)
  virtual void readPackets(std::function<void(std::vector<PLMData>)> completion) = 0;
  virtual bool writePackets(const std::vector<PLMData>& packets) = 0;
  // The packet flow in the TCP/IP stack's own buffers, where the platform has it; the
  // provider then reads and writes the TCP stack's packets through it (and readPackets
  // is not used). nullptr: readPackets and writePackets carry every packet.
  virtual std::shared_ptr<PLMTunnelPacketDevice> packetDevice() { return nullptr; }
  // Every queue of that packet flow, the first being packetDevice(): the TCP stack runs
  // one shard per queue, each on a loop of its own, reading and writing only its queue.
  virtual std::vector<std::shared_ptr<PLMTunnelPacketDevice>> packetDevices() {
    if (auto device = packetDevice()) return {device};
    return {};
  }

  // ---- network settings
  virtual void setTunnelNetworkSettings(const std::optional<PLMTunnelNetworkSettings>& settings,
                                        std::function<void(std::optional<PLMError>)> completion) = 0;
  virtual void setIncludeAllNetworks(bool include) {}
  // Whether the system's resolver, which names the tunnel's DNS while the tunnel's
  // settings are applied, shows the network's own servers again under the unsatisfied
  // settings (so a network change reads it again for a while). False where it changes
  // only when its owner writes it: reading it again under other settings shows nothing new.
  virtual bool systemDNSFollowsTunnelSettings() const { return true; }

  // ---- the network path
  virtual PLMNetworkPath defaultPath() = 0;
  // The path monitor: its handler runs on `queue`; setPathMonitorHandler replaces it.
  virtual void startPathMonitor(PLMDispatchQueuePtr queue, PathHandler handler) = 0;
  virtual void setPathMonitorHandler(PathHandler handler) = 0;
  virtual void cancelPathMonitor() = 0;
  // Changes of the default path, on `queue`, until stopped.
  virtual void observeDefaultPath(PLMDispatchQueuePtr queue, PathHandler handler) = 0;
  virtual void stopObservingDefaultPath() = 0;

  // ---- memory pressure: the handler gets the level (2 warning, 4 critical) on `queue`
  virtual void startMemoryPressureSource(PLMDispatchQueuePtr queue, std::function<void(uint64_t level)> handler) = 0;

  // ---- life of the tunnel
  // A failure after the start completed: the platform stops the tunnel.
  virtual void cancelTunnelWithError(const PLMError& error) = 0;
  // The stop has finished; the process ends with this status.
  virtual void endProcess(int status) = 0;
};
