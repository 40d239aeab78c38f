#pragma once
// A tunnel platform in memory: the test hands packets to the device the provider reads
// (as the TUN device hands them, in TCP/IP stack buffers on the TCP stack's loop), sees
// what was written and which settings were applied, and plays path changes.
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "TunnelEngineTestSupport.h"
#include "tunnel/PLMTunnelProviderPlatform.h"
#include "tunnel/tcpip/PLMTCPIPStack.h"

namespace plm::test {

// The packet device of the platform in memory: no offloads, one queue. What the stack
// writes lands in the platform's `written` beside the other stacks' packets.
class FakePacketDevice : public PLMTunnelPacketDevice {
 public:
  explicit FakePacketDevice(Waiter& waiter, std::vector<PLMData>& written) : waiter_(waiter), written_(written) {}

  bool hasOffloads() const override { return false; }
  void startReading(PLMDispatchQueuePtr queue, Handler handler) override {
    waiter_.update([&] {
      if (handler_) return;  // reading already, as the TUN device keeps its first reader
      queue_ = std::move(queue);
      handler_ = std::make_shared<Handler>(std::move(handler));
    });
  }
  void stopReading() override {
    waiter_.update([&] { handler_.reset(); });
  }
  bool writeDatagram(const pbuf* datagram) override {
    PLMData bytes(datagram->tot_len);
    pbuf_copy_partial(datagram, bytes.data(), datagram->tot_len, 0);
    waiter_.update([&] { written_.push_back(std::move(bytes)); });
    return true;
  }

  // One read of `packets`, once the provider reads; false if it never does.
  bool deliver(std::vector<PLMData> packets) {
    std::shared_ptr<Handler> handler;
    PLMDispatchQueuePtr queue;
    if (!waiter_.waitFor([&] { return bool(handler_); })) return false;
    {
      std::lock_guard lock(waiter_.mutex());
      handler = handler_;
      queue = queue_;
    }
    // The stack buffers are the reading loop's, as a device read makes them there.
    queue->async([handler, packets = std::move(packets)] {
      std::vector<PLMTunnelPacket> read;
      for (const auto& packet : packets) {
        if (packet.empty() || packet.size() > 0xFFFF) continue;
        pbuf* p = pbuf_alloc(PBUF_RAW, uint16_t(packet.size()), PBUF_RAM);
        if (!p) continue;
        std::memcpy(p->payload, packet.data(), packet.size());
        read.emplace_back(p);
      }
      if (!read.empty()) (*handler)(read);
    });
    return true;
  }

 private:
  Waiter& waiter_;
  std::vector<PLMData>& written_;
  PLMDispatchQueuePtr queue_;
  std::shared_ptr<Handler> handler_;
};

class FakeTunnelPlatform : public PLMTunnelProviderPlatform {
 public:
  // ---- what the test sets
  PLMNetworkPath path;
  // Errors for the next applications of settings, in order (none: success).
  std::vector<std::optional<PLMError>> settingsErrors;
  // Whether the system's resolver shows the network's servers under the unsatisfied settings.
  bool followsSettings = true;

  bool systemDNSFollowsTunnelSettings() const override { return followsSettings; }

  std::vector<std::shared_ptr<PLMTunnelPacketDevice>> packetDevices() override { return {device}; }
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
  // One device read of `packets`, once the provider reads the device.
  bool deliver(std::vector<PLMData> packets) { return device->deliver(std::move(packets)); }
  std::vector<std::optional<PLMTunnelNetworkSettings>> appliedSettings() {
    std::lock_guard lock(waiter.mutex());
    return applied;
  }

  Waiter waiter;
  std::vector<PLMData> written;
  std::shared_ptr<FakePacketDevice> device = std::make_shared<FakePacketDevice>(waiter, written);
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
