#pragma once
// The tunnel provider's platform on Linux: the packet flow is a TUN device
// (IFF_TUN | IFF_NO_PI, with the offloads of PLMTunDevice where the kernel has them),
// read and written in the TCP/IP stack's own buffers (PLMLinuxPacketDevice); settings go to the kernel over rtnetlink:
// the link's address and MTU, the routes in the engine's own routing table (excluded routes become throw routes there)
// and one rule that sends every packet without the engine's mark to that table, so the engine's own marked sockets use
// the main table and never loop. DNS goes to systemd-resolved where it runs (PLMTunnelDNSConfigurator). The network
// path comes from the main table's default routes, watched over rtnetlink; memory pressure from the pressure-stall
// triggers.
//
// Everything installed is named in an install record first and removed by teardown()
// (stop, SIGTERM, SIGINT) or, after a crash, by cleanUpAfterCrash() at the next start.
// Needs CAP_NET_ADMIN.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/PLMNetlink.h"
#include "platform/PLMTunDevice.h"
#include "tunnel/PLMMemoryPressureSource.h"
#include "tunnel/PLMTunnelDNSConfigurator.h"
#include "tunnel/PLMTunnelInstallRecord.h"
#include "tunnel/PLMTunnelProviderPlatform.h"

class PLMLinuxTunnelPlatform : public PLMTunnelProviderPlatform,
                               public std::enable_shared_from_this<PLMLinuxTunnelPlatform> {
 public:
  struct Options {
    std::string interfaceName = "pellumo";
    uint32_t table = 20556;         // the engine's routing table
    uint32_t rulePriority = 20556;  // before the main table's rule (32766)
    uint32_t mark = 20556;          // SO_MARK of the engine's own sockets
    std::string recordPath = PLMTunnelInstallRecord::pathForCurrentNamespace();
    // Queues of the TUN device, one per TCP shard; above one the device is opened
    // with IFF_MULTI_QUEUE.
    size_t queues = 1;
  };

  // TCP shards: one loop thread and one device queue each. Without a count, one per core
  // the process may run on, at most kDefaultMostQueues. Two loops carry 100 streams
  // faster than four: a loop that waits for packets is woken by the sender's own
  // transmit (the wake-up and its interrupt on the sender's thread), and four half-idle
  // loops sleep and are woken all the time where two stay busy. One stream runs on one
  // loop either way. The local ports' benchmark takes the same count.
  static constexpr size_t kDefaultMostQueues = 2;
  static constexpr size_t kMostQueues = 16;
  // The cores this process may run on (its affinity), at least 1.
  static size_t usableCores();
  static size_t defaultQueues() { return std::min(usableCores(), kDefaultMostQueues); }

  // Opens the TUN device; nullptr with the reason when the machine does not allow it.
  static std::shared_ptr<PLMLinuxTunnelPlatform> create(Options options, PLMError* error = nullptr);
  // Removes what a record left by a previous engine in this namespace names, then the
  // record. Answers whether there was one.
  static bool cleanUpAfterCrash(const std::string& recordPath);
  // The path as the main table and the resolver state show it now.
  static PLMNetworkPath currentPath(const std::string& tunnelInterface);

  ~PLMLinuxTunnelPlatform() override;

  // The host's hooks: a cancelled tunnel (on the main queue) and the end of the stop.
  void setCancelHandler(std::function<void(const PLMError&)> handler) { cancelHandler_ = std::move(handler); }
  void setEndHandler(std::function<void(int status)> handler) { endHandler_ = std::move(handler); }
  // Removes every route, rule, address and DNS setting installed; safe to call twice.
  void teardown();
  const std::string& interfaceName() const { return tun_->name(); }
  const Options& options() const { return options_; }

  // ---- PLMTunnelProviderPlatform
  bool writePackets(const std::vector<PLMData>& packets) override;
  std::vector<std::shared_ptr<PLMTunnelPacketDevice>> packetDevices() override { return packetDevices_; }
  void setTunnelNetworkSettings(const std::optional<PLMTunnelNetworkSettings>& settings,
                                std::function<void(std::optional<PLMError>)> completion) override;
  // The resolver file (or systemd-resolved's list) is the same under any settings of
  // ours: the engine never writes it, and its TUN link keeps its DNS server.
  bool systemDNSFollowsTunnelSettings() const override { return false; }
  PLMNetworkPath defaultPath() override;
  void startPathMonitor(PLMDispatchQueuePtr queue, PathHandler handler) override;
  void setPathMonitorHandler(PathHandler handler) override;
  void cancelPathMonitor() override;
  void observeDefaultPath(PLMDispatchQueuePtr queue, PathHandler handler) override;
  void stopObservingDefaultPath() override;
  void startMemoryPressureSource(PLMDispatchQueuePtr queue, std::function<void(uint64_t)> handler) override;
  void cancelTunnelWithError(const PLMError& error) override;
  void endProcess(int status) override;

 private:
  PLMLinuxTunnelPlatform(Options options, std::vector<std::shared_ptr<PLMTunDevice>> queues);
  bool apply(const PLMTunnelNetworkSettings& settings, PLMError* error);
  void removeSettings();
  void watchNetwork();
  void networkChanged();

  Options options_;
  std::shared_ptr<PLMTunDevice> tun_;
  std::vector<std::shared_ptr<PLMTunnelPacketDevice>> packetDevices_;
  std::mutex writeLock_;

  PLMDispatchQueuePtr settingsQueue_, monitorQueue_;

  // Settings queue only.
  PLMTunnelDNSConfigurator dns_;
  bool installed_ = false;

  // Monitor queue only.
  std::unique_ptr<plm::netlink::Monitor> monitor_;
  std::shared_ptr<PLMDispatchSource> monitorSource_;
  bool changePending_ = false;
  std::optional<PLMNetworkPath> lastPath_;
  PLMDispatchQueuePtr monitorHandlerQueue_, observerQueue_;
  PathHandler monitorHandler_, observer_;

  std::unique_ptr<PLMMemoryPressureSource> memoryPressure_;
  std::function<void(const PLMError&)> cancelHandler_;
  std::function<void(int)> endHandler_;
  std::optional<PLMError> cancelError_;
};
