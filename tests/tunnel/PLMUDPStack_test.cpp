#include <gtest/gtest.h>

#include "TunnelEngineTestSupport.h"
#include "foundation/PLMDefaultsKeys.h"
#include "tunnel/PLMICMPPacket.h"
#include "tunnel/PLMUDPPacket.h"

namespace plm::test {
namespace {

// A QUIC version 1 Initial: long header, version 1, then enough bytes to be read.
PLMData quicInitial() {
  PLMData p{0xC3, 0x00, 0x00, 0x00, 0x01, 0x08};
  p.resize(64, 0x11);
  return p;
}

class PLMUDPStackTest : public EngineTest {
 protected:
  std::shared_ptr<PLMUDPStack> makeStack() {
    stack_ = PLMUDPStack::stackWithDelegate(delegate_, PLMDispatchQueue::serial("test.delegate"), services(&path_));
    return stack_;
  }
  void send(const PLMData& packet) {
    stack_->writeIPData(packet);
    stack_->udpStackQueue()->sync([] {});
  }
  void settle() {
    stack_->udpStackQueue()->sync([] {});
  }

  std::shared_ptr<CollectingDelegate> delegate_ = std::make_shared<CollectingDelegate>();
  std::shared_ptr<FakeUDPPath> path_;
  std::shared_ptr<PLMUDPStack> stack_;
};

TEST_F(PLMUDPStackTest, DatagramsForTheTunnelItselfAndSomeMulticastAreDropped) {
  makeStack();
  struct Case {
    const char* destination;
    uint16_t port;
    bool opensMapping;
  };
  const Case cases[] = {{"198.19.0.1", 9, false},    {"198.19.0.255", 9, false},  {"239.255.255.250", 1900, false},
                        {"198.19.0.3", 5353, false}, {"224.0.0.251", 5353, true}, {"192.0.2.1", 9, true}};
  uint16_t sourcePort = 40000;
  for (const auto& c : cases) {
    const size_t before = path_->opened().size();
    send(deviceDatagram("198.19.0.1", sourcePort++, c.destination, c.port, {1, 2, 3}));
    EXPECT_EQ(path_->opened().size(), before + (c.opensMapping ? 1 : 0)) << c.destination << ":" << c.port;
  }
  EXPECT_EQ(delegate_->waitForPackets(1, std::chrono::milliseconds(200)).size(), 0u);
}

TEST_F(PLMUDPStackTest, AllowListRefusesWithPortUnreachable) {
  writeConfiguration(engineConfiguration("udp_whitelist = 443, 3478-3481\n"));
  makeStack();
  const PLMData refused = deviceDatagram("198.19.0.1", 40000, "192.0.2.1", 53, dnsQuery(1, "a.example.test", 1));
  send(refused);
  send(refused);
  send(deviceDatagram("198.19.0.1", 40001, "192.0.2.1", 3479, {1}));
  auto refusals = path_->refused();
  ASSERT_EQ(refusals.size(), 2u);
  for (const auto& r : refusals) {
    EXPECT_FALSE(r.dropped);
    EXPECT_FALSE(r.source);  // the device itself is passed as none
    EXPECT_FALSE(r.description);
    EXPECT_EQ(r.port, 53);
  }
  ASSERT_EQ(path_->opened().size(), 1u);
  EXPECT_EQ(path_->opened()[0].port, 3479);
  auto answers = delegate_->waitForPackets(2);
  ASSERT_EQ(answers.size(), 2u);
  auto icmp = PLMICMPPacket::initWithIPv4Data(answers[0]);
  ASSERT_TRUE(icmp);
  EXPECT_EQ(icmp->sourceIP(), "192.0.2.1");
  EXPECT_EQ(icmp->destinationIP(), "198.19.0.1");
  EXPECT_EQ(icmp->payload()[0], 3);
  EXPECT_EQ(icmp->payload()[1], 3);
  EXPECT_EQ(PLMData(icmp->payload().begin() + 8, icmp->payload().end()), refused);  // quotes the whole datagram
}

TEST_F(PLMUDPStackTest, DropListCachesTheKindNotTheSocket) {
  writeConfiguration(engineConfiguration("udp_drop_list = QUIC\n"));
  makeStack();
  send(deviceDatagram("198.19.0.1", 40000, "192.0.2.1", 443, quicInitial()));
  send(deviceDatagram("198.19.0.1", 40000, "192.0.2.1", 443, {1, 2, 3}));
  auto refusals = path_->refused();
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_TRUE(refusals[0].dropped);
  EXPECT_EQ(refusals[0].description, "quic, drop");
  EXPECT_EQ(path_->opened().size(), 1u);
}

TEST_F(PLMUDPStackTest, QUICTowardsAnInspectedHostIsRefused) {
  struct Case {
    std::string hosts;
    bool refused;
  };
  const Case cases[] = {{"*.example.test", true}, {"-api.example.test, *.example.test", false}, {"other.test", false}};
  for (const auto& c : cases) {
    writeConfiguration(engineConfiguration("", "final, direct\n", "", "hostname = " + c.hosts + "\n"));
    makeStack();
    bool enabled = false;
    stack_->enableMitM(true, [&](bool) { enabled = true; });
    settle();
    ASSERT_TRUE(enabled);
    const std::string fake = *pool().tunnelIPForDomain("api.example.test");
    send(deviceDatagram("198.19.0.1", 40000, fake.c_str(), 443, quicInitial()));
    auto refusals = path_->refused();
    ASSERT_EQ(refusals.size(), c.refused ? 1u : 0u) << c.hosts;
    if (c.refused) {
      EXPECT_EQ(refusals[0].description, "quic mitm, tcp enforcement");
    }
  }
}

TEST_F(PLMUDPStackTest, OneMappingPerSocketAndRepliesFromTheRightPeer) {
  makeStack();
  send(deviceDatagram("198.19.0.1", 40000, "192.0.2.1", 5000, {1}));
  send(deviceDatagram("198.19.0.1", 40000, "192.0.2.2", 6000, {2}));
  ASSERT_EQ(path_->opened().size(), 1u);
  const std::string flow = path_->opened()[0].remoteInfo;
  auto written = path_->written();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[1].second.toIP, "192.0.2.2");
  EXPECT_EQ(written[1].second.toPort, 6000);

  path_->reply(flow, {9}, "192.0.2.1", 5999);  // the first peer, from another port
  path_->reply(flow, {8}, "192.0.2.2", 6000);  // the second peer
  auto packets = delegate_->waitForPackets(2);
  ASSERT_EQ(packets.size(), 2u);
  auto first = PLMUDPPacket::initWithIPv4Data(packets[0]);
  auto second = PLMUDPPacket::initWithIPv4Data(packets[1]);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->sourceIP(), "192.0.2.1");
  EXPECT_EQ(first->sourcePort(), 5000);
  EXPECT_EQ(first->destinationPort(), 40000);
  EXPECT_EQ(second->sourceIP(), "192.0.2.2");
  EXPECT_EQ(second->sourcePort(), 6000);
}

TEST_F(PLMUDPStackTest, FakeAddressesTravelAsTheirDomain) {
  makeStack();
  const std::string fake = *pool().tunnelIPForDomain("game.example.test");
  send(deviceDatagram("198.19.0.1", 40000, fake.c_str(), 7777, {1}));
  auto written = path_->written();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].second.toDomain, "game.example.test");
  EXPECT_FALSE(written[0].second.toIP);
  path_->reply(written[0].first, {5}, "203.0.113.7", 7777);
  auto packets = delegate_->waitForPackets(1);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(PLMUDPPacket::initWithIPv4Data(packets[0])->sourceIP(), fake);
}

TEST_F(PLMUDPStackTest, EmptyPayloadOpensButSendsNothing) {
  makeStack();
  send(deviceDatagram("192.168.7.20", 40000, "192.0.2.1", 9, {}));
  ASSERT_EQ(path_->opened().size(), 1u);
  EXPECT_EQ(path_->opened()[0].source, "192.168.7.20");  // a forwarded packet names its sender
  EXPECT_TRUE(path_->written().empty());
}

TEST_F(PLMUDPStackTest, ADatagramSentInFragmentsTravelsWhole) {
  makeStack();
  PLMData payload(8000);
  for (size_t i = 0; i < payload.size(); i++) payload[i] = uint8_t(i * 13 + (i >> 9));
  const auto pieces = fragmentsOf(deviceDatagram("198.19.0.1", 40000, "192.0.2.1", 7100, payload), {4032});
  // The pieces come in separate reads, the last one first.
  stack_->writeIPPackets({pieces[1]});
  stack_->writeIPData(pieces[0]);
  // A first piece alone is no datagram.
  stack_->writeIPData(fragmentsOf(deviceDatagram("198.19.0.1", 40001, "192.0.2.1", 7100, payload), {4032})[0]);
  settle();
  const auto written = path_->written();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].second.toPort, 7100);
  EXPECT_EQ(written[0].second.payload, payload);
  ASSERT_EQ(path_->opened().size(), 1u);
}

TEST_F(PLMUDPStackTest, RepliesAreCappedByTheTunnelMTU) {
  makeStack();
  send(deviceDatagram("198.19.0.1", 40000, "192.0.2.1", 9, {1}));
  const std::string flow = path_->opened()[0].remoteInfo;
  stack_->updateTunnelMTU(4064);
  stack_->updateTunnelMTU(28);  // too small to mean anything
  EXPECT_EQ(stack_->maxPayloadSize(), 4036);
  path_->reply(flow, PLMData(4037, 1), "192.0.2.1", 9);
  path_->reply(flow, PLMData(4036, 1), "192.0.2.1", 9);
  auto packets = delegate_->waitForPackets(2, std::chrono::milliseconds(500));
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].size(), 4036u + 28u);
}

TEST_F(PLMUDPStackTest, ADisconnectEndsTheMappingAndReloadKeepsLiveOnes) {
  writeConfiguration(engineConfiguration("udp_whitelist = 9\n"));
  makeStack();
  send(deviceDatagram("198.19.0.1", 40000, "192.0.2.1", 9, {1}));
  send(deviceDatagram("198.19.0.1", 40001, "192.0.2.1", 9, {1}));
  ASSERT_EQ(stack_->mappingCount(), 2u);
  path_->disconnect(path_->opened()[0].remoteInfo);
  EXPECT_EQ(stack_->mappingCount(), 1u);

  writeConfiguration(engineConfiguration("udp_whitelist = 10\n"));
  bool reloaded = false;
  stack_->reloadStackWithCompletionHandler([&](bool) { reloaded = true; });
  settle();
  EXPECT_TRUE(reloaded);
  send(deviceDatagram("198.19.0.1", 40001, "192.0.2.1", 9, {2}));  // the live mapping keeps working
  send(deviceDatagram("198.19.0.1", 40002, "192.0.2.1", 9, {3}));  // a new socket is refused
  EXPECT_EQ(path_->written().size(), 3u);
  EXPECT_EQ(path_->refused().size(), 1u);
}

}  // namespace
}  // namespace plm::test
