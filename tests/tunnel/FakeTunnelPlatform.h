#pragma once
// A tunnel platform in memory: the test hands packets to the pending read, sees what was
// written and which settings were applied, and plays path changes.
#include <functional>
#include <optional>
#include <vector>

#include "TunnelEngineTestSupport.h"
#include "tunnel/PLMTunnelProviderPlatform.h"

namespace plm::test {

class FakeTunnelPlatform : public PLMTunnelProviderPlatform {
 public:
  // ---- what the test sets
  PLMNetworkPath path;
  // Errors for the next applications of settings, in order (none: success).
  std::vector<std::optional<PLMError>> settingsErrors;
  // Whether the system's resolver shows the network's servers under the unsatisfied settings.
  bool followsSettings = true;

  bool systemDNSFollowsTunnelSettings() const override { return followsSettings; }

  void readPackets(std::function<void(std::vector<PLMData>)> completion) override {
    waiter.update([&] {
      reads++;
      pendingRead = std::move(completion);
    });
  }
  bool writePackets(const std::vector<PLMData>& packets) override {
    waiter.update([&] { written.insert(written.end(), packets.begin(), packets.end()); });
    return true;
  }
  void setTunnelNetworkSettings(const std::optional<PLMTunnelNetworkSettings>& settings,
                                std::function<void(std::optional<PLMError>)> completion) override {
    std::optional<PLMError> error;
    waiter.update([&] {
      applied.push_back(settings);
      if (!settingsErrors.empty()) {
        error = settingsErrors.front();
        settingsErrors.erase(settingsErrors.begin());
      }
    });
    PLMDispatchQueue::global()->async([completion, error] { completion(error); });
  }
  PLMNetworkPath defaultPath() override {
    std::lock_guard lock(waiter.mutex());
    return path;
  }
  void startPathMonitor(PLMDispatchQueuePtr queue, PathHandler handler) override {
    waiter.update([&] { monitorQueue = queue, monitorHandler = handler; });
  }
  void setPathMonitorHandler(PathHandler handler) override {
    waiter.update([&] { monitorHandler = handler; });
  }
  void cancelPathMonitor() override {
    waiter.update([&] { monitorHandler = nullptr; });
  }
  void observeDefaultPath(PLMDispatchQueuePtr queue, PathHandler handler) override {
    waiter.update([&] { observerQueue = queue, observer = handler; });
  }
  void stopObservingDefaultPath() override {
    waiter.update([&] { observer = nullptr; });
  }
  void startMemoryPressureSource(PLMDispatchQueuePtr queue, std::function<void(uint64_t)> handler) override {
    waiter.update([&] { pressureQueue = queue, pressure = handler; });
  }
  void cancelTunnelWithError(const PLMError& error) override {
    waiter.update([&] { cancelled.push_back(error); });
  }
  void endProcess(int status) override {
    waiter.update([&] { ended.push_back(status); });
  }

  // ---- what the test does
  // The path monitor's next update (the first one starts the settings stages).
  void emitMonitorPath(const PLMNetworkPath& p) {
    PathHandler handler;
    PLMDispatchQueuePtr queue;
    waiter.waitFor([&] { return bool(monitorHandler); });
    {
      std::lock_guard lock(waiter.mutex());
      path = p;
      handler = monitorHandler;
      queue = monitorQueue;
    }
    queue->async([handler, p] { handler(p); });
  }
  // A change of the default path, as the observation reports it. The provider starts
  // observing only after it reported its start complete, so this waits for that.
  void emitDefaultPath(const PLMNetworkPath& p) {
    PathHandler handler;
    PLMDispatchQueuePtr queue;
    waiter.waitFor([&] { return bool(observer); });
    {
      std::lock_guard lock(waiter.mutex());
      path = p;
      handler = observer;
      queue = observerQueue;
    }
    if (handler) queue->async([handler, p] { handler(p); });
  }
  // Hands packets to the pending read once there is one.
  bool deliver(std::vector<PLMData> packets) {
    std::function<void(std::vector<PLMData>)> completion;
    if (!waiter.waitFor([&] { return bool(pendingRead); })) return false;
    {
      std::lock_guard lock(waiter.mutex());
      completion = std::move(pendingRead);
      pendingRead = nullptr;
    }
    completion(std::move(packets));
    return true;
  }
  std::vector<std::optional<PLMTunnelNetworkSettings>> appliedSettings() {
    std::lock_guard lock(waiter.mutex());
    return applied;
  }

  Waiter waiter;
  int reads = 0;
  std::function<void(std::vector<PLMData>)> pendingRead;
  std::vector<PLMData> written;
  std::vector<std::optional<PLMTunnelNetworkSettings>> applied;
  PLMDispatchQueuePtr monitorQueue, observerQueue, pressureQueue;
  PathHandler monitorHandler, observer;
  std::function<void(uint64_t)> pressure;
  std::vector<PLMError> cancelled;
  std::vector<int> ended;
};

// A satisfied wired path with one DNS server.
inline PLMNetworkPath wiredPath(const std::string& name = "eth0", std::vector<std::string> dns = {"10.9.0.53"}) {
  PLMNetworkPath p;
  p.status = PLMNetworkPath::Satisfied;
  p.interfaces = {{name, PLMNetworkPath::InterfaceType::Wired}};
  p.gatewaysIPv4 = {"10.9.0.1"};
  p.dnsServers = std::move(dns);
  p.hasDNS = !p.dnsServers.empty();
  return p;
}

}  // namespace plm::test
