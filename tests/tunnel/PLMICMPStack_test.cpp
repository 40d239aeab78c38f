#include "tunnel/PLMICMPStack.h"

#include <gtest/gtest.h>

#include "TunnelEngineTestSupport.h"
#include "tunnel/PLMICMPPacket.h"
#include "tunnel/PLMIPPacket.h"

namespace plm::test {
namespace {

class PLMICMPStackTest : public EngineTest {
 protected:
  std::shared_ptr<PLMICMPStack> makeStack() {
    return PLMICMPStack::stackWithDelegate(delegate_, PLMDispatchQueue::serial("test.delegate"));
  }
  // Sends the packet and waits until the stack's queue is done with it.
  void send(PLMICMPStack& stack, const PLMData& packet) {
    stack.writeIPData(packet);
    PLMICMPStack::icmpStackQueue()->sync([] {});
  }
  std::shared_ptr<CollectingDelegate> delegate_ = std::make_shared<CollectingDelegate>();
};

TEST_F(PLMICMPStackTest, AnswersEchoRequestsFromTheAddressPinged) {
  auto stack = makeStack();
  send(*stack, echoRequest("198.19.0.1", "192.0.2.9", 7, 3));
  auto packets = delegate_->waitForPackets(1);
  ASSERT_EQ(packets.size(), 1u);
  auto reply = PLMICMPPacket::initWithIPv4Data(packets[0]);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->sourceIP(), "192.0.2.9");
  EXPECT_EQ(reply->destinationIP(), "198.19.0.1");
  const PLMData& m = reply->payload();
  ASSERT_EQ(m.size(), 12u);
  EXPECT_EQ(m[0], 0);  // echo reply
  EXPECT_EQ((m[4] << 8) | m[5], 7);
  EXPECT_EQ((m[6] << 8) | m[7], 3);
  EXPECT_EQ(std::string(m.begin() + 8, m.end()), "ping");
  EXPECT_EQ(PLMIPPacket::checksumWithData(m), 0);  // a valid checksum sums to zero
}

TEST_F(PLMICMPStackTest, ARequestSentInFragmentsIsAnsweredWhole) {
  auto stack = makeStack();
  PLMData request = echoRequest("198.19.0.1", "192.0.2.9", 7, 4);
  request.resize(20 + 8008);  // ping -s 8000
  for (size_t i = 28; i < request.size(); i++) request[i] = uint8_t(i * 5);
  const uint16_t sum = PLMIPPacket::checksumWithData({request.data() + 20, request.size() - 20});
  request[22] = uint8_t(sum >> 8);
  request[23] = uint8_t(sum);
  const auto pieces = fragmentsOf(request, {4040});
  send(*stack, pieces[0]);
  EXPECT_EQ(delegate_->waitForPackets(1, std::chrono::milliseconds(200)).size(), 0u);
  send(*stack, pieces[1]);
  auto packets = delegate_->waitForPackets(1);
  ASSERT_EQ(packets.size(), 1u);
  auto reply = PLMICMPPacket::initWithIPv4Data(packets[0]);
  ASSERT_TRUE(reply);
  const PLMData& m = reply->payload();
  ASSERT_EQ(m.size(), 8008u);
  EXPECT_EQ(m[0], 0);
  EXPECT_TRUE(std::equal(m.begin() + 8, m.end(), request.begin() + 28));
  EXPECT_EQ(PLMIPPacket::checksumWithData(m), 0);
}

TEST_F(PLMICMPStackTest, OtherICMPGetsNoAnswer) {
  auto stack = makeStack();
  send(*stack, echoRequest("198.19.0.1", "192.0.2.9", 1, 1, 13));  // timestamp request
  send(*stack, echoRequest("198.19.0.1", "192.0.2.9", 1, 1, 0));   // an echo reply of the device
  send(*stack, PLMData(20, 0x45));                                 // no ICMP part
  EXPECT_EQ(delegate_->waitForPackets(1, std::chrono::milliseconds(300)).size(), 0u);
}

TEST_F(PLMICMPStackTest, TheSwitchFollowsTheConfiguration) {
  writeConfiguration(engineConfiguration("icmp_auto_reply = false\n"));
  auto stack = makeStack();
  EXPECT_FALSE(stack->isICMPAutoReplyEnabled());
  send(*stack, echoRequest("198.19.0.1", "192.0.2.9", 1, 1));
  EXPECT_EQ(delegate_->waitForPackets(1, std::chrono::milliseconds(300)).size(), 0u);

  writeConfiguration(engineConfiguration("icmp_auto_reply = TRUE\n"));
  stack->reloadICMPStack();
  send(*stack, echoRequest("198.19.0.1", "192.0.2.9", 1, 2));
  EXPECT_EQ(delegate_->waitForPackets(1).size(), 1u);
}

TEST_F(PLMICMPStackTest, OnWithoutTheKey) {
  EXPECT_TRUE(makeStack()->isICMPAutoReplyEnabled());
}

}  // namespace
}  // namespace plm::test
