#include "tunnel/PLMPacketTunnelProvider.h"

#include <gtest/gtest.h>

#include "FakeTunnelPlatform.h"
#include "PLMTCPSegments.h"
#include "TunnelEngineTestSupport.h"
#include "entries/PLMPolicyInfo.h"
#include "entries/PLMURLCheckerResult.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMGroupSuiteMessage.h"
#include "outbound/PLMOutboundConnection.h"
#include "paths/PLMTCPPath.h"
#include "tunnel/PLMICMPPacket.h"
#include "tunnel/PLMIPPacket.h"
#include "tunnel/PLMRoutingServices.h"
#include "tunnel/PLMTCPStack.h"
#include "tunnel/PLMUDPPacket.h"

namespace plm::test {
namespace {

using namespace std::chrono_literals;

template <class T>
struct Slot {
  Waiter waiter;
  std::optional<T> value;
  int calls = 0;
  void set(T v) {
    waiter.update([&] {
      value = std::move(v);
      calls++;
    });
  }
  bool wait(std::chrono::milliseconds limit = 5s) {
    return waiter.waitFor([&] { return calls > 0; }, limit);
  }
};

class PLMPacketTunnelProviderTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // What the host does before a start: a filter database for the configuration.
    PLMRoutingServices::prepareFilterDatabase();
    auto defaults = PLMUserDefaults::group();
    for (const char* key : {kPLMVPNLastErrorCode, kPLMVPNIconHidden, kPLMEnhancedCompatibility, kPLMVPNStartDate,
                            kPLMTunnelProviderSessionLastDisconnectError})
      defaults->removeObjectForKey(key);
    services_.udp = services(&path_);
    services_.relearnInterval = 10ms;
    services_.eventSettleTime = 100ms;
    services_.packetReadDelay = 10ms;
    // The engine's 9 seconds: a start under the sanitizers on a busy machine took
    // longer (13 s seen with six of these tests at once).
    services_.startWatchdog = 60s;
    services_.createSingletons = [] {};
    services_.systemDNS = [this] {
      systemDNSReads_++;
      return std::make_pair(systemDNS_, std::vector<std::string>{});
    };
    // The machine's Wi-Fi query may take seconds on a busy machine; this answers at
    // once, like it on a serial queue of its own.
    services_.updateSSID = [queue = ssidQueue_](std::function<void(std::optional<std::string>)> completion) {
      queue->async([completion = std::move(completion)] { completion(std::nullopt); });
    };
  }
  void TearDown() override {
    if (provider_ && !stopped_) stop();
    provider_.reset();
    EngineTest::TearDown();
  }

  std::shared_ptr<PLMPacketTunnelProvider> make() {
    provider_ = PLMPacketTunnelProvider::create(platform_, services_);
    return provider_;
  }
  void start(std::optional<PLMDictionary> options = PLMDictionary{{"database-date", 0}}) {
    if (!provider_) make();
    provider_->startTunnelWithOptions(options, [this](std::optional<PLMError> e) { started_.set(std::move(e)); });
  }
  // Starts on a wired path and waits until messages are answered.
  void startFully() {
    start();
    platform_->emitMonitorPath(wiredPath());
    ASSERT_TRUE(started_.wait());
    ASSERT_FALSE(*started_.value) << started_.value->value().message;
    ASSERT_TRUE(platform_->waiter.waitFor([&] { return provider_->tunnelStartCompletion(); }));
  }
  void stop(int64_t reason = 1) {
    stopped_ = true;
    bool completed = false;
    provider_->stopTunnelWithReason(reason, [&] { completed = true; });
    PLMMainLoop::runUntil([&] { return completed; }, 5s);
    EXPECT_TRUE(completed);
  }
  std::optional<PLMData> send(uint64_t type, std::optional<PLMDictionary> message = std::nullopt) {
    return sendRaw(PLMFoundation::archivedDataWithRootObject(
        PLMValue(std::make_shared<PLMGroupSuiteMessage>(type, std::move(message)))));
  }
  std::optional<PLMData> sendRaw(const PLMData& data) {
    Slot<std::optional<PLMData>> reply;
    provider_->handleAppMessage(data, [&](std::optional<PLMData> d) { reply.set(std::move(d)); });
    EXPECT_TRUE(reply.wait()) << "a message was never answered";
    EXPECT_EQ(reply.calls, 1);
    return reply.value.value_or(std::nullopt);
  }
  static std::shared_ptr<const PLMGroupSuiteMessage> decode(const std::optional<PLMData>& data) {
    return data ? PLMFoundation::unarchiveMessage(*data) : nullptr;
  }

  std::shared_ptr<FakeTunnelPlatform> platform_ = std::make_shared<FakeTunnelPlatform>();
  PLMPacketTunnelProvider::Services services_;
  std::shared_ptr<FakeUDPPath> path_;
  std::shared_ptr<PLMPacketTunnelProvider> provider_;
  Slot<std::optional<PLMError>> started_;
  bool stopped_ = false;
  std::vector<std::string> systemDNS_;
  std::atomic<int> systemDNSReads_{0};
  PLMDispatchQueuePtr ssidQueue_ = PLMDispatchQueue::serial("test.wifi-name");
};

TEST_F(PLMPacketTunnelProviderTest, Refusals) {
  // No options.
  start(std::nullopt);
  ASSERT_TRUE(started_.wait());
  ASSERT_TRUE(*started_.value);
  EXPECT_EQ((*started_.value)->domain, PLMVPNErrorDomain);
  EXPECT_EQ((*started_.value)->code, -2);
  EXPECT_FALSE(provider_->udpStack());  // nothing was set up

  // A stored error code.
  PLMUserDefaults::group()->setInteger(kPLMVPNLastErrorCode, 4);
  Slot<std::optional<PLMError>> second;
  make()->startTunnelWithOptions(PLMDictionary{}, [&](std::optional<PLMError> e) { second.set(std::move(e)); });
  ASSERT_TRUE(second.wait());
  EXPECT_EQ((*second.value)->code, 4);
  EXPECT_TRUE((*second.value)->message.empty());
  PLMUserDefaults::group()->setInteger(kPLMVPNLastErrorCode, 0);

  // No configuration; a start without a database date also clears the hidden option.
  PLMUserDefaults::group()->setBool(kPLMVPNIconHidden, true);
  unlink(PLMFileManager::configurationFileURLForName("default.conf")->c_str());
  Slot<std::optional<PLMError>> third;
  make()->startTunnelWithOptions(PLMDictionary{}, [&](std::optional<PLMError> e) { third.set(std::move(e)); });
  ASSERT_TRUE(third.wait());
  EXPECT_EQ((*third.value)->code, -2);
  EXPECT_FALSE(PLMUserDefaults::group()->boolForKey(kPLMVPNIconHidden));
  stopped_ = true;
}

TEST_F(PLMPacketTunnelProviderTest, TwoStagesThenPackets) {
  PLMUserDefaults::group()->setInteger(kPLMVPNLastErrorCode, 0);
  LogCapture log;
  startFully();
  EXPECT_EQ(log.count("[PLMPacketTunnelProvider] Tunnel started."), 1u);
  EXPECT_EQ(log.count("Tunnel failed to start"), 0u);
  auto applied = platform_->appliedSettings();
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_FALSE(applied[0]);  // stage 1: no settings
  ASSERT_TRUE(applied[1]);
  EXPECT_TRUE(applied[1]->includesDefaultRoute());
  EXPECT_EQ(applied[1]->MTU, 4064);
  EXPECT_EQ(applied[1]->dnsServers, std::vector<std::string>{"198.19.0.3"});
  EXPECT_TRUE(PLMUserDefaults::group()->objectForKey(kPLMVPNStartDate).date());
  EXPECT_TRUE(provider_->hasValidInterface());

  // One read: IPv6, a TCP packet too short, GRE, an echo request, a DNS query and a SYN.
  PLMData ipv6(60, 0);
  ipv6[0] = 0x60;
  PLMData shortTCP(39, 0);
  shortTCP[0] = 0x45, shortTCP[9] = 6;
  PLMData gre(40, 0);
  gre[0] = 0x45, gre[9] = 47;
  tcpiptest::Segment syn;
  syn.src = tcpiptest::ipv4("198.19.0.1"), syn.dst = tcpiptest::ipv4("192.0.2.20");
  syn.sport = 40100, syn.dport = 80, syn.seq = 1000, syn.flags = tcpiptest::SYN, syn.mss = 1460;
  ASSERT_TRUE(
      platform_->deliver({ipv6, shortTCP, gre, echoRequest("198.19.0.1", "192.0.2.9", 7, 3),
                          deviceDatagram("198.19.0.1", 41000, "198.19.0.3", 53, dnsQuery(9, "a.example.test", 1)),
                          tcpiptest::build(syn)}));
  ASSERT_TRUE(platform_->waiter.waitFor([&] { return platform_->written.size() >= 3; }));
  EXPECT_EQ(provider_->tcpStack()->droppedPackets(), 0u);
  std::set<std::string> sources;
  std::lock_guard lock(platform_->waiter.mutex());
  for (const auto& p : platform_->written) {
    if (auto u = PLMUDPPacket::initWithIPv4Data(p); u && p[9] == 17) sources.insert("udp " + u->sourceIP());
    if (p[9] == 1) sources.insert("icmp " + PLMICMPPacket::initWithIPv4Data(p)->sourceIP());
    // The TCP stack answers through the device it read the SYN from.
    if (auto t = tcpiptest::parse(p); t && t->has(tcpiptest::SYN | tcpiptest::ACK) && t->ack == 1001)
      sources.insert("tcp " + std::to_string(t->sport));
  }
  EXPECT_EQ(sources, (std::set<std::string>{"udp 198.19.0.3", "icmp 192.0.2.9", "tcp 80"}));
}

TEST_F(PLMPacketTunnelProviderTest, AFragmentShorterThanAWholePacketReachesItsStack) {
  startFully();
  // ping -s 4033 over a 4064-byte MTU: the last piece carries one byte, 21 in all.
  PLMData request = echoRequest("198.19.0.1", "192.0.2.9", 5, 1);
  request.resize(20 + 4041, 0x5A);
  const uint16_t sum = PLMIPPacket::checksumWithData({request.data() + 20, request.size() - 20});
  request[22] = uint8_t(sum >> 8), request[23] = uint8_t(sum);
  const auto pieces = fragmentsOf(request, {4040});
  ASSERT_EQ(pieces[1].size(), 21u);
  ASSERT_TRUE(platform_->deliver({pieces[0]}));
  ASSERT_TRUE(platform_->deliver({pieces[1]}));
  ASSERT_TRUE(platform_->waiter.waitFor([&] { return platform_->written.size() == 1; }));
  std::lock_guard lock(platform_->waiter.mutex());
  const auto reply = PLMICMPPacket::initWithIPv4Data(platform_->written[0]);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->payload().size(), 4041u);
}

TEST_F(PLMPacketTunnelProviderTest, PacketsReadWithoutAValidInterfaceAreDropped) {
  startFully();
  PLMNetworkPath none;
  none.status = PLMNetworkPath::Unsatisfied;
  platform_->emitDefaultPath(none);
  ASSERT_TRUE(platform_->waiter.waitFor([&] { return !provider_->hasValidInterface(); }));
  ASSERT_TRUE(platform_->deliver({echoRequest("198.19.0.1", "192.0.2.9", 1, 1)}));
  std::this_thread::sleep_for(300ms);
  {
    std::lock_guard lock(platform_->waiter.mutex());
    EXPECT_TRUE(platform_->written.empty());
  }
  // With the interface back, the same device's next read is answered.
  platform_->emitDefaultPath(wiredPath());
  ASSERT_TRUE(platform_->waiter.waitFor([&] { return provider_->hasValidInterface(); }));
  ASSERT_TRUE(platform_->deliver({echoRequest("198.19.0.1", "192.0.2.9", 2, 1)}));
  EXPECT_TRUE(platform_->waiter.waitFor([&] { return platform_->written.size() == 1; }));
}

TEST_F(PLMPacketTunnelProviderTest, EnhancedCompatibilityLeavesTheDefaultRouteOut) {
  PLMUserDefaults::group()->setBool(kPLMEnhancedCompatibility, true);
  startFully();
  auto applied = platform_->appliedSettings();
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_FALSE(applied[1]->includesDefaultRoute());
  EXPECT_EQ(applied[1]->includedRoutes.front().destinationAddress, "1.0.0.0");
}

TEST_F(PLMPacketTunnelProviderTest, SettingsFailures) {
  // Stage 1 refused: the start fails with the platform's error.
  platform_->settingsErrors = {PLMError("NEVPNErrorDomain", 5, "refused")};
  start();
  platform_->emitMonitorPath(wiredPath());
  ASSERT_TRUE(started_.wait());
  ASSERT_TRUE(*started_.value);
  EXPECT_EQ((*started_.value)->message, "refused");
  EXPECT_EQ(PLMUserDefaults::group()->integerForKey(kPLMVPNLastErrorCode), 2);
  EXPECT_EQ(PLMUserDefaults::group()->stringForKey(kPLMTunnelProviderSessionLastDisconnectError), "refused");
}

TEST_F(PLMPacketTunnelProviderTest, StageTwoFailureCancelsTheTunnel) {
  platform_->settingsErrors = {std::nullopt, PLMError("NEVPNErrorDomain", 6, "no routes")};
  start();
  platform_->emitMonitorPath(wiredPath());
  ASSERT_TRUE(started_.wait());
  EXPECT_FALSE(*started_.value);  // stage 1 completed the start
  ASSERT_TRUE(platform_->waiter.waitFor([&] { return !platform_->cancelled.empty(); }));
  EXPECT_EQ(platform_->cancelled[0].message, "no routes");
  EXPECT_FALSE(provider_->tunnelStartCompletion());
  EXPECT_EQ(PLMUserDefaults::group()->integerForKey(kPLMVPNLastErrorCode), 2);
}

TEST_F(PLMPacketTunnelProviderTest, WatchdogFailsAStartWithoutANetworkPath) {
  services_.startWatchdog = 200ms;
  LogCapture log;
  start();
  ASSERT_TRUE(started_.wait());
  ASSERT_TRUE(*started_.value);
  EXPECT_EQ((*started_.value)->code, -1);
  // A path that comes later completes nothing again, nor counts as a start.
  platform_->emitMonitorPath(wiredPath());
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(started_.calls, 1);
  EXPECT_EQ(log.count("Tunnel failed to start with reseaon timed out."), 1u);
  EXPECT_EQ(log.count("Tunnel started."), 0u);
}

TEST_F(PLMPacketTunnelProviderTest, AStopBeforeTheStartCompletedStillEnds) {
  start();
  stop();
  ASSERT_TRUE(started_.wait());
  EXPECT_TRUE(*started_.value);  // the start hears that it will not complete
  ASSERT_TRUE(platform_->waiter.waitFor([&] { return !platform_->ended.empty(); }));
  EXPECT_EQ(platform_->ended, std::vector<int>{0});
}

TEST_F(PLMPacketTunnelProviderTest, AStopAfterTheStartEndsOnce) {
  startFully();
  stop(9);
  provider_->stopTunnelWithReason(1, nullptr);  // a second stop changes nothing
  ASSERT_TRUE(platform_->waiter.waitFor([&] { return !platform_->ended.empty(); }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(platform_->ended, std::vector<int>{0});
  EXPECT_FALSE(provider_->tunnelStartCompletion());
  EXPECT_FALSE(send(4));  // messages after the stop get nothing
}

// A UDP path whose queue never gets to the stop's close of its flows.
class UnansweringUDPPath : public FakeUDPPath {
 public:
  using FakeUDPPath::FakeUDPPath;
  void closeAllOutboundConnectionsWithReason(const std::string& reason, std::function<void()> done) override {
    std::lock_guard lock(mutex_);
    reason_ = reason;
    held_ = std::move(done);
  }
  std::string reason() {
    std::lock_guard lock(mutex_);
    return reason_;
  }
  // Answers at last.
  void answer() {
    std::function<void()> done;
    {
      std::lock_guard lock(mutex_);
      done = std::move(held_);
    }
    if (done) done();
  }

 private:
  std::mutex mutex_;
  std::string reason_;
  std::function<void()> held_;
};

TEST_F(PLMPacketTunnelProviderTest, AStopEndsWithinItsLimitWhenAPathNeverEndsItsFlows) {
  std::shared_ptr<UnansweringUDPPath> stuck;
  services_.udp.pathFactory = [&stuck](std::weak_ptr<PLMOutboundPathDelegate> delegate, PLMDispatchQueuePtr queue) {
    stuck = std::make_shared<UnansweringUDPPath>(std::move(delegate), std::move(queue));
    return stuck;
  };
  startFully();
  ASSERT_TRUE(stuck);
  LogCapture log;
  stopped_ = true;
  bool completed = false;
  const auto began = std::chrono::steady_clock::now();
  provider_->stopTunnelWithReason(1, [&] { completed = true; });
  PLMMainLoop::runUntil([&] { return completed; }, 30s);
  ASSERT_TRUE(completed) << "the stop waited for ever";
  EXPECT_GE(std::chrono::steady_clock::now() - began, PLMPacketTunnelProvider::kStopFlowEndsLimit);
  EXPECT_EQ(stuck->reason(), PLMOutboundConnectionErrorTunnelStopped);
  EXPECT_EQ(log.count("paths did not end their flows in time"), 1u);
  ASSERT_TRUE(platform_->waiter.waitFor([&] { return !platform_->ended.empty(); }));
  // The path's late answer finds the stop over: nothing runs twice.
  stuck->answer();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(platform_->ended, std::vector<int>{0});
}

TEST_F(PLMPacketTunnelProviderTest, MessagesBeforeTheStartAndGarbageGetNothing) {
  start();
  EXPECT_FALSE(send(4));
  platform_->emitMonitorPath(wiredPath());
  ASSERT_TRUE(platform_->waiter.waitFor([&] { return provider_->tunnelStartCompletion(); }));
  EXPECT_FALSE(sendRaw({1, 2, 3}));
  EXPECT_FALSE(sendRaw(PLMFoundation::archivedDataWithRootObject(PLMValue(PLMValue::Array{1, 2}))));
  for (uint64_t type : {1, 14, 47, 200}) EXPECT_FALSE(send(type)) << type;
}

TEST_F(PLMPacketTunnelProviderTest, MessageTable) {
  startFully();
  struct Case {
    uint64_t type;
    std::optional<PLMDictionary> message;
    int64_t replyType;  // 0: the one-byte acknowledgement
    std::optional<PLMDictionary> reply;
  };
  const PLMDictionary policy{{"Proxy", "server-a"}};
  const Case cases[] = {
      {0, policy, 1, policy},
      {6, PLMDictionary{}, 7, PLMDictionary{}},
      {6, policy, 7, policy},
      {8, PLMDictionary{{"Auto", PLMValue::Array{}}}, 9, PLMDictionary{}},
      {10, std::nullopt, 11, PLMDictionary{}},
      {10, PLMDictionary{{kPLMOutboundMode, 1}}, 11, PLMDictionary{{kPLMOutboundMode, 1}}},
      {12, PLMDictionary{{kPLMSettingsHTTPAnalyzerLevel, 1}}, 0, std::nullopt},
      {16, PLMDictionary{{kPLMSettingsRewriteEnabled, 1}}, 0, std::nullopt},
      {18, PLMDictionary{{kPLMSettingsMitMEnabled, 2}}, 0, std::nullopt},
      {20, std::nullopt, 0, std::nullopt},
      {37, PLMDictionary{{kPLMBoundInterface, 2}}, 0, std::nullopt},
      {39, std::nullopt, 40, PLMDictionary{{"traffic-info", PLMValue::Array{}}}},
      {45, PLMDictionary{{"dns-domain", ""}}, 46, PLMDictionary{{"dns-result", PLMValue::Array{"", ""}}}},
  };
  for (const auto& c : cases) {
    auto reply = send(c.type, c.message);
    ASSERT_TRUE(reply) << c.type;
    if (c.replyType == 0) {
      EXPECT_EQ(*reply, PLMData{0}) << c.type;
      continue;
    }
    auto envelope = decode(reply);
    ASSERT_TRUE(envelope) << c.type;
    EXPECT_EQ(envelope->type(), uint64_t(c.replyType));
    EXPECT_EQ(envelope->message(), c.reply) << c.type;
  }
  // The route listing answers the policy manager's routes under "policy-status".
  auto routes = decode(send(43));
  ASSERT_TRUE(routes);
  EXPECT_EQ(routes->type(), 44u);
  ASSERT_TRUE(routes->message() && routes->message()->count("policy-status"));
  EXPECT_TRUE(routes->message()->at("policy-status").dictionary());
}

TEST_F(PLMPacketTunnelProviderTest, LatencyResultsServersPoliciesAndTheOutboundInterface) {
  writeConfiguration(
      "[general]\n[dns]\n[policy]\nurl-latency-benchmark = Fastest, Near, Far\n[server_remote]\n[filter_remote]\n"
      "[rewrite_remote]\n[server_local]\n"
      "shadowsocks = 192.0.2.1:8388, method = aes-128-gcm, password = a, tag = Near\n"
      "shadowsocks = 192.0.2.2:8388, method = aes-128-gcm, password = b, tag = Far\n"
      "[filter_local]\nfinal, Fastest\n[rewrite_local]\n[mitm]\n");
  startFully();
  ASSERT_TRUE(decode(send(2, PLMDictionary{})));
  auto measured = [](const std::string& tag, double latency) {
    auto result = PLMURLCheckerResult::initWithServerTag(tag, 1000);
    result->setConnectingTime(1000.1);
    result->setConnectedTime(1000.2);
    result->setWriteTime(1000.3);
    result->setReadTime(1000.3 + latency);
    return PLMValue(result);
  };
  auto routeOf = [&](const std::string& policy) {
    auto routes = decode(send(43));
    const PLMValue& route = (*routes->message()).at("policy-status")[policy];
    return route.array() && !route.array()->empty() ? route.array()->back().stringValue() : std::string();
  };
  // Type 8: the application's results choose the member, then 9 with an empty dictionary.
  for (const char* fastest : {"Far", "Near"}) {
    const bool far = std::string(fastest) == "Far";
    auto answer = decode(send(8, PLMDictionary{{"Fastest", PLMDictionary{{"Near", measured("Near", far ? 0.4 : 0.1)},
                                                                         {"Far", measured("Far", far ? 0.1 : 0.4)}}}}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type(), 9u);
    EXPECT_EQ(answer->message(), PLMDictionary{});
    EXPECT_EQ(routeOf("Fastest"), fastest);
  }
  // Type 41: the servers by source and the policies.
  auto snapshot = decode(send(41));
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->type(), 42u);
  const PLMDictionary& d = *snapshot->message();
  // Local servers carry no source label in the engine (only the application names
  // them), so only remote sources would be listed.
  ASSERT_TRUE(d.count("server-info") && d.at("server-info").array());
  EXPECT_TRUE(d.at("server-info").array()->empty());
  ASSERT_TRUE(d.count("policy-info") && d.at("policy-info").array());
  ASSERT_EQ(d.at("policy-info").array()->size(), 1u);
  auto policy = d.at("policy-info").array()->at(0).objectAs<PLMPolicyInfo>();
  ASSERT_TRUE(policy);
  EXPECT_EQ(policy->policyName(), "Fastest");
  // Type 37 reaches the TCP path as well as the UDP path.
  ASSERT_EQ(send(37, PLMDictionary{{kPLMBoundInterface, 2}}), PLMData{0});
  auto tcpPath = std::dynamic_pointer_cast<PLMTCPPath>(provider_->tcpStack()->getCurrentOutboundPath());
  ASSERT_TRUE(tcpPath);
  EXPECT_EQ(tcpPath->boundInterfaceChoice(), 2u);
}

TEST_F(PLMPacketTunnelProviderTest, StatisticsAndReload) {
  startFully();
  auto stats = decode(send(4));
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->type(), 5u);
  const auto& d = *stats->message();
  EXPECT_EQ(d.at("path-status").integerValue(), 1);
  EXPECT_TRUE(d.at("events-configuration-reloaded").array()->empty());
  EXPECT_TRUE(d.count("traffic-info"));

  // A reload answers 3 with the request; a count of 2^31 - 1 is still fine.
  const PLMDictionary request{{"database-date", 0.0}, {"duplicated-filter", int64_t(2147483647)}};
  auto reloaded = decode(send(2, request));
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->type(), 3u);
  EXPECT_EQ(reloaded->message(), request);
  EXPECT_TRUE(platform_->cancelled.empty());
  stats = decode(send(4));
  EXPECT_EQ(stats->message()->at("events-configuration-reloaded").array()->size(), 1u);

  // 2^31 duplicated filters: answered, and the tunnel is cancelled.
  const PLMDictionary tooMany{{"duplicated-filter", int64_t(2147483648)}};
  auto refused = decode(send(2, tooMany));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->type(), 3u);
  ASSERT_TRUE(platform_->waiter.waitFor([&] { return !platform_->cancelled.empty(); }));
  EXPECT_EQ(platform_->cancelled[0].code, 19);
  EXPECT_EQ(PLMUserDefaults::group()->integerForKey(kPLMVPNLastErrorCode), 1);
}

TEST_F(PLMPacketTunnelProviderTest, ReloadFollowsTheConfiguration) {
  startFully();
  writeConfiguration(engineConfiguration("icmp_auto_reply = false\n"));
  ASSERT_TRUE(decode(send(2, PLMDictionary{})));
  ASSERT_TRUE(platform_->deliver({echoRequest("198.19.0.1", "192.0.2.9", 1, 1)}));
  std::this_thread::sleep_for(200ms);
  std::lock_guard lock(platform_->waiter.mutex());
  EXPECT_TRUE(platform_->written.empty());
}

TEST_F(PLMPacketTunnelProviderTest, NetworkEventsSettleToTheNewest) {
  startFully();
  // Three changes in a row: only the newest is handled.
  platform_->emitDefaultPath(wiredPath("eth1"));
  platform_->emitDefaultPath(wiredPath("eth2"));
  platform_->emitDefaultPath(wiredPath("eth3", {"10.9.0.54"}));
  // Polled outside the platform's lock: the provider's queue may be reporting to the
  // platform at the same time.
  bool handled = false;
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       !handled && std::chrono::steady_clock::now() < deadline;) {
    auto e = provider_->lastNetworkEvent();
    handled = e && e->preferInterfaceName == "eth3";
    if (!handled) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(handled);
}

TEST_F(PLMPacketTunnelProviderTest, RelearningTheSystemDNSIsBounded) {
  services_.relearnAttempts = 10;
  startFully();
  // A wired path with new servers of its own: taken as they are, no rereading.
  platform_->emitDefaultPath(wiredPath("eth0", {"10.9.0.99"}));
  ASSERT_TRUE(platform_->waiter.waitFor([&] { return platform_->applied.size() >= 3; }, 10s));
  EXPECT_EQ(systemDNSReads_, 0);

  // A Wi-Fi change whose path has no DNS: the resolver state is read again while it
  // names the tunnel itself, at most ten times, then taken without it.
  systemDNS_ = {"198.19.0.3"};
  PLMNetworkPath wifi;
  wifi.status = PLMNetworkPath::Satisfied;
  wifi.interfaces = {{"wlan7", PLMNetworkPath::InterfaceType::WiFi}};
  const size_t before = platform_->appliedSettings().size();
  platform_->emitDefaultPath(wifi);
  ASSERT_TRUE(platform_->waiter.waitFor([&] { return platform_->applied.size() >= before + 2; }, 5s));
  auto applied = platform_->appliedSettings();
  EXPECT_FALSE(applied[before]->includesDefaultRoute());  // the unsatisfied settings while learning
  EXPECT_TRUE(applied[before + 1]->includesDefaultRoute());
  EXPECT_EQ(systemDNSReads_, 10);
}

// Where the resolver changes only when its owner writes it (the engine's platform),
// reading it again shows nothing new: a resolver that names the tunnel is read once and
// taken at once, and the settings never leave the default route.
TEST_F(PLMPacketTunnelProviderTest, AResolverThatStaysPutIsReadOnceAndTakenAtOnce) {
  services_.relearnAttempts = 10;
  services_.relearnInterval = 300ms;
  platform_->followsSettings = false;
  startFully();
  systemDNS_ = {"198.19.0.3"};
  PLMNetworkPath wifi;
  wifi.status = PLMNetworkPath::Satisfied;
  wifi.interfaces = {{"wlan7", PLMNetworkPath::InterfaceType::WiFi}};
  const size_t before = platform_->appliedSettings().size();
  const auto changed = std::chrono::steady_clock::now();
  platform_->emitDefaultPath(wifi);
  ASSERT_TRUE(platform_->waiter.waitFor([&] { return platform_->applied.size() >= before + 1; }, 5s));
  const auto took = std::chrono::steady_clock::now() - changed;
  std::this_thread::sleep_for(500ms);  // a second application would show here
  auto applied = platform_->appliedSettings();
  ASSERT_EQ(applied.size(), before + 1);
  EXPECT_TRUE(applied[before]->includesDefaultRoute());
  EXPECT_EQ(systemDNSReads_, 1);
  // The event's 100 ms to settle, and no 300 ms pause between reads.
  EXPECT_LT(took, 2s);
}

TEST_F(PLMPacketTunnelProviderTest, SuspendedWiFiClearsTheSettings) {
  writeConfiguration(engineConfiguration("ssid_suspended_list = wlan-cafe\n"));
  startFully();
  PLMNetworkPath wifi;
  wifi.status = PLMNetworkPath::Satisfied;
  wifi.interfaces = {{"wlan-cafe", PLMNetworkPath::InterfaceType::WiFi}};
  wifi.dnsServers = {"10.9.0.53"};
  platform_->emitDefaultPath(wifi);
  ASSERT_TRUE(platform_->waiter.waitFor([&] { return platform_->applied.size() >= 3; }, 10s));
  EXPECT_FALSE(platform_->appliedSettings()[2]);
}

}  // namespace
}  // namespace plm::test
