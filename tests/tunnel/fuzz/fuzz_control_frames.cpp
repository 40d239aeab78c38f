// The control socket as a local process reaches it: its bytes cut into frames by the
// server's reader, each frame's payload decoded and handled by a started engine (a
// tunnel provider on a platform in memory, in a home of its own). Byte 0 is the read
// size (1-256), the rest the connection's bytes.
//
// Invariants: the reader takes frames only of the lengths their headers give and never
// one longer than the request limit; every message gets exactly one answer, in time;
// an answer is nothing, the one-byte acknowledgement or an archived message.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "FakeTunnelPlatform.h"
#include "PLMTemporaryHome.h"
#include "config/PLMConfigurationManager.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMGroupSuiteMessage.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMProviderMessageChannel.h"
#include "tunnel/PLMPacketTunnelProvider.h"
#include "tunnel/PLMRoutingServices.h"

namespace {

using namespace std::chrono_literals;

struct Engine {
  plm::test::TemporaryHome home{"pellumo-fuzz-control"};
  std::shared_ptr<PLMTunnelAddressPool> pool = std::make_shared<PLMTunnelAddressPool>();
  std::shared_ptr<plm::test::FakeUDPPath> udpPath;
  std::shared_ptr<plm::test::FakeTunnelPlatform> platform = std::make_shared<plm::test::FakeTunnelPlatform>();
  PLMDispatchQueuePtr ssidQueue = PLMDispatchQueue::serial("com.ambrelio.pellumo.fuzz.ssid", PLMQos::Default);
  std::shared_ptr<PLMPacketTunnelProvider> provider;

  Engine() {
    if (home.path().empty()) std::abort();
    home.removeAtExit();
    PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierTunnel);
    auto& configuration = PLMConfigurationManager::sharedManager();
    if (!PLMFiles::writeFileAtomically(*PLMFileManager::configurationFileURLForName("default.conf"),
                                       plm::test::engineConfiguration()))
      std::abort();
    configuration.discardHeldValues();
    if (!configuration.reloadDefaultConfigurationWithError(nullptr)) std::abort();
    PLMRoutingServices::prepareFilterDatabase();
    PLMPacketTunnelProvider::Services services;
    services.udp.resolver = [] { return std::shared_ptr<PLMDomainResolver>(); };
    services.udp.addressPool = [pool = pool]() -> PLMTunnelAddressPool& { return *pool; };
    services.udp.pathFactory = plm::test::FakeUDPPath::factory(&udpPath);
    services.relearnInterval = 10ms;
    services.eventSettleTime = 100ms;
    services.packetReadDelay = 10ms;
    services.startWatchdog = 60s;
    services.createSingletons = [] {};
    services.systemDNS = [] {
      return std::make_pair(std::vector<std::string>{"10.9.0.53"}, std::vector<std::string>{});
    };
    services.updateSSID = [queue = ssidQueue](std::function<void(std::optional<std::string>)> completion) {
      queue->async([completion = std::move(completion)] { completion(std::nullopt); });
    };
    provider = PLMPacketTunnelProvider::create(platform, services);
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<std::optional<PLMError>> started;
    provider->startTunnelWithOptions(PLMDictionary{{"database-date", 0}}, [&](std::optional<PLMError> error) {
      std::lock_guard lock(mutex);
      started = std::move(error);
      cv.notify_all();
    });
    platform->emitMonitorPath(plm::test::wiredPath());
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, 60s, [&] { return started.has_value(); }) || *started) std::abort();
    if (!platform->waiter.waitFor([&] { return provider->tunnelStartCompletion(); })) std::abort();
  }
};

Engine& engine() {
  static auto* made = new Engine();
  return *made;
}

void handle(PLMPacketTunnelProvider& provider, const PLMData& payload) {
  struct Answer {
    std::mutex mutex;
    std::condition_variable cv;
    int calls = 0;
    std::optional<PLMData> data;
  };
  auto answer = std::make_shared<Answer>();
  provider.handleAppMessage(payload, [answer](std::optional<PLMData> data) {
    std::lock_guard lock(answer->mutex);
    answer->calls++;
    answer->data = std::move(data);
    answer->cv.notify_all();
  });
  std::unique_lock lock(answer->mutex);
  if (!answer->cv.wait_for(lock, 30s, [&] { return answer->calls > 0; })) __builtin_trap();
  // A second answer would have come with the first or right behind it.
  if (answer->cv.wait_for(lock, 1ms, [&] { return answer->calls > 1; })) __builtin_trap();
  const auto& data = answer->data;
  if (!data || data->empty()) return;
  if (data->size() == 1 && (*data)[0] == 0) return;
  if (!PLMFoundation::unarchiveMessage(*data)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  auto& provider = *engine().provider;
  const size_t step = size_t(data[0]) + 1;
  PLMData input;
  size_t at = 0;
  for (size_t offset = 1; offset < size;) {
    const size_t n = std::min(step, size - offset);
    input.insert(input.end(), data + offset, data + offset + n);
    offset += n;
    for (;;) {
      const size_t start = at;
      PLMProviderMessageFrames::Frame frame;
      const auto result = PLMProviderMessageFrames::take(input, at, kPLMProviderMessageMaximumRequest, frame);
      if (result == PLMProviderMessageFrames::Result::kBroken) return 0;  // the connection closes
      if (result == PLMProviderMessageFrames::Result::kNeedMore) break;
      if (at - start != 8 + frame.payload.size() || frame.payload.size() > kPLMProviderMessageMaximumRequest)
        __builtin_trap();
      handle(provider, frame.payload);
    }
  }
  return 0;
}
