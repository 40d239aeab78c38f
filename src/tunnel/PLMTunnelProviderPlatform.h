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
// * The packet flow's queues are read as packet devices (PLMTunnelPacketDevice), each by
//   its TCP shard; writePackets carries the UDP and ICMP stacks' packets.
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
  virtual bool writePackets(const std::vector<PLMData>& packets) = 0;
  // Every queue of the packet flow, in the TCP/IP stack's own buffers (at least one):
  // the TCP stack runs one shard per queue, each on a loop of its own, reading every
  // packet of its queue and writing its own datagrams there.
  virtual std::vector<std::shared_ptr<PLMTunnelPacketDevice>> packetDevices() = 0;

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
