#pragma once
// Helpers of the engine tests: a delegate that collects the stacks' packets, a fake UDP
// outbound path, DNS queries laid out by hand, and a fixture with a fresh home, a
// configuration and a fake-address pool of its own.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "PLMTestSupport.h"
#include "TunnelTestSupport.h"
#include "config/PLMConfigurationManager.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMTunnelAddressPool.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMUserDefaults.h"
#include "tunnel/PLMProtocolStack.h"
#include "tunnel/PLMUDPStack.h"

namespace plm::test {

// Waits for a condition that other threads make true.
class Waiter {
 public:
  template <class Pred>
  bool waitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // Woken by update(), and every 20 ms for conditions that change without it (the
    // provider's own state).
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
  }
  template <class F>
  void update(F f) {
    {
      std::lock_guard lock(mutex_);
      f();
    }
    cv_.notify_all();
  }
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
};

// Collects what the stacks hand to the device.
class CollectingDelegate : public PLMProtocolStackDelegate {
 public:
  void protocolStackDidReadIPData(PLMProtocolStack&, PLMData packet) override {
    waiter_.update([&] { packets_.push_back(std::move(packet)); });
  }
  void protocolStackDidReadIPPackets(PLMProtocolStack&, std::vector<PLMData> packets) override {
    waiter_.update([&] {
      for (auto& p : packets) packets_.push_back(std::move(p));
    });
  }
  // Waits until `count` packets arrived; answers them all.
  std::vector<PLMData> waitForPackets(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    waiter_.waitFor([&] { return packets_.size() >= count; }, limit);
    std::lock_guard lock(waiter_.mutex());
    return packets_;
  }
  size_t count() {
    std::lock_guard lock(waiter_.mutex());
    return packets_.size();
  }

 private:
  Waiter waiter_;
  std::vector<PLMData> packets_;
};

// The UDP path's part in the stack tests: records every call and can answer a flow.
class FakeUDPPath : public PLMOutboundPath {
 public:
  struct Refusal {
    std::optional<std::string> source;
    std::string target;
    uint16_t port;
    std::optional<std::string> description;
    bool dropped;
  };
  struct Opened {
    std::optional<std::string> source;
    std::string remoteInfo, target;
    uint16_t port;
    // As the stack named the flow: its handle and record come back with the news.
    PLMFlowRef ref{std::string()};
  };

  using Factory =
      std::function<std::shared_ptr<PLMOutboundPath>(std::weak_ptr<PLMOutboundPathDelegate>, PLMDispatchQueuePtr)>;
  FakeUDPPath(std::weak_ptr<PLMOutboundPathDelegate> delegate, PLMDispatchQueuePtr queue)
      : PLMOutboundPath(kPLMOutboundPathTypeUDP, delegate, queue),
        delegate_(std::move(delegate)),
        queue_(std::move(queue)) {}

  static Factory factory(std::shared_ptr<FakeUDPPath>* made) {
    return [made](std::weak_ptr<PLMOutboundPathDelegate> d, PLMDispatchQueuePtr q) {
      *made = std::make_shared<FakeUDPPath>(std::move(d), std::move(q));
      return *made;
    };
  }

  PLMFlowId addOutboundConnection(const std::optional<std::string>& source, const PLMFlowRef& remoteInfo,
                                  const std::string& target, uint16_t port) override {
    const PLMFlowRef ref(remoteInfo.info, handleFor(remoteInfo), remoteInfo.context);
    waiter_.update([&] { opened_.push_back({source, remoteInfo, target, port, ref}); });
    return ref.id;
  }
  void writeUDPPayload(PLMFlowId flow, PLMUDPPayload payload) override {
    waiter_.update([&] {
      std::string info = "?";
      for (const auto& o : opened_)
        if (o.ref.id == flow) info = o.remoteInfo;
      written_.emplace_back(info, std::move(payload));
    });
  }
  void blockPacket(const std::optional<std::string>& source, const std::string& target, uint16_t port,
                   const std::optional<std::string>& description) override {
    waiter_.update([&] { refused_.push_back({source, target, port, description, false}); });
  }
  void dropPacket(const std::optional<std::string>& source, const std::string& target, uint16_t port,
                  const std::optional<std::string>& description) override {
    waiter_.update([&] { refused_.push_back({source, target, port, description, true}); });
  }
  void reloadWithCompletionHandler(BoolCompletion completion) override { completion(true); }
  void getTrafficWithCompletionHandler(TrafficCompletion completion) override { completion(true, {}); }
  void getRequestInfoWithCompletionHandler(RequestInfoCompletion completion) override { completion(true, {}); }
  void boundInterface(uint64_t, BoolCompletion completion) override { completion(true); }

  // An answer of the flow's peer, delivered as the path would, on the stack queue.
  void reply(const std::string& remoteInfo, PLMData payload, std::optional<std::string> fromIP, uint16_t fromPort) {
    auto delegate = delegate_.lock();
    queue_->sync([&] {
      delegate->outboundPathDidReadUDPPayload(
          *this, PLMUDPPayload::initWithPayload(std::move(payload), fromIP, fromPort), refOf(remoteInfo));
    });
  }
  void disconnect(const std::string& remoteInfo) {
    auto delegate = delegate_.lock();
    queue_->sync([&] { delegate->outboundPathDidDisconnect(*this, refOf(remoteInfo), std::nullopt); });
  }
  // The flow last opened under the text, as the stack named it.
  PLMFlowRef refOf(const std::string& remoteInfo) {
    std::lock_guard lock(waiter_.mutex());
    for (auto o = opened_.rbegin(); o != opened_.rend(); ++o)
      if (o->remoteInfo == remoteInfo) return o->ref;
    return remoteInfo;
  }

  std::vector<Opened> opened() {
    std::lock_guard lock(waiter_.mutex());
    return opened_;
  }
  // Waits until at least `count` flows were opened.
  bool waitForOpened(size_t count) {
    return waiter_.waitFor([&] { return opened_.size() >= count; });
  }
  std::vector<std::pair<std::string, PLMUDPPayload>> written() {
    std::lock_guard lock(waiter_.mutex());
    return written_;
  }
  std::vector<Refusal> refused() {
    std::lock_guard lock(waiter_.mutex());
    return refused_;
  }

 private:
  std::weak_ptr<PLMOutboundPathDelegate> delegate_;
  PLMDispatchQueuePtr queue_;
  Waiter waiter_;
  std::vector<Opened> opened_;
  std::vector<std::pair<std::string, PLMUDPPayload>> written_;
  std::vector<Refusal> refused_;
};

// A UDP packet from the device.
inline PLMData deviceDatagram(const char* source, uint16_t sourcePort, const char* destination,
                              uint16_t destinationPort, const PLMData& payload) {
  IPv4Layout layout;
  layout.source = source;
  layout.destination = destination;
  return ipv4(layout, udp(sourcePort, destinationPort, payload));
}

// An ICMP echo request.
inline PLMData echoRequest(const char* source, const char* destination, uint16_t identifier, uint16_t sequence,
                           uint8_t type = 8) {
  PLMData message{
      type, 0,   0,   0,  uint8_t(identifier >> 8), uint8_t(identifier), uint8_t(sequence >> 8), uint8_t(sequence),
      'p',  'i', 'n', 'g'};
  IPv4Layout layout;
  layout.protocol = 1;
  layout.source = source;
  layout.destination = destination;
  return ipv4(layout, message);
}

// A configuration with every section: `general`, `filters` and `mitm` go into their
// sections, `extra` (whole sections) between [rewrite_local] and [mitm].
inline std::string engineConfiguration(const std::string& general = "", const std::string& filters = "final, direct\n",
                                       const std::string& extra = "", const std::string& mitm = "") {
  return "[general]\n" + general +
         "[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n[filter_local]\n" +
         filters + "[rewrite_local]\n" + extra + "[mitm]\n" + mitm;
}

// A fresh home with a configuration and a fake-address pool of its own per case.
class EngineTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    PLMConfigurationManager::sharedManager().discardHeldValues();
    writeConfiguration(engineConfiguration());
  }
  void TearDown() override {
    PLMConfigurationManager::sharedManager().discardHeldValues();
    pool_.reset();
    HomeTest::TearDown();
  }
  std::string bundleIdentifier() const override { return kPLMBundleIdentifierTunnel; }

  static void writeConfiguration(const std::string& text) {
    ASSERT_TRUE(PLMFiles::writeFileAtomically(*PLMFileManager::configurationFileURLForName("default.conf"), text));
    PLMConfigurationManager::sharedManager().discardHeldValues();
    PLMError error;
    ASSERT_TRUE(PLMConfigurationManager::sharedManager().reloadDefaultConfigurationWithError(&error)) << error.message;
  }
  PLMTunnelAddressPool& pool() {
    if (!pool_) pool_ = std::make_shared<PLMTunnelAddressPool>();
    return *pool_;
  }
  // The stack's services without network: this fixture's pool, no resolver, the given path.
  PLMUDPStack::Services services(std::shared_ptr<FakeUDPPath>* path) {
    PLMUDPStack::Services s;
    s.resolver = [] { return std::shared_ptr<PLMDomainResolver>(); };
    auto self = this;
    s.addressPool = [self]() -> PLMTunnelAddressPool& { return self->pool(); };
    s.pathFactory = FakeUDPPath::factory(path);
    return s;
  }

  std::shared_ptr<PLMTunnelAddressPool> pool_;
};

}  // namespace plm::test
