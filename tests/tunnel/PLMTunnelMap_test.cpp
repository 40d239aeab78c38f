#include "tunnel/PLMTunnelMap.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "PLMTestSupport.h"
#include "tunnel/PLMProtocolStack.h"

TEST(PLMTunnelMap, KeyFormats) {
  struct Case {
    std::string got, expected;
  };
  const Case cases[] = {
      {PLMTunnelMap::TCPMapInfoFromSourceIP("198.19.0.1", 52100, "198.18.0.7", 443),
       "198.19.0.1:52100 - 198.18.0.7:443"},
      {PLMTunnelMap::UDPMapInfoFromSourceIP("198.19.0.1", 50211, "198.18.0.9", 53), "198.19.0.1:50211 *"},
      {PLMTunnelMap::UDPMapInfoFromSourceIP("198.19.0.1", 50211, "192.0.2.1", 9), "198.19.0.1:50211 *"},
      {PLMTunnelMap::TCPDestinationInfoFromDestinationIP("198.18.0.7", 443), "- 198.18.0.7:443"},
      {PLMTunnelMap::UDPDestinationInfoFromDestinationIP("198.18.0.9", 53), "* 198.18.0.9:53"},
      {PLMTunnelMap::TCPMapInfoFromSourceIP("10.0.0.2", 65535, "10.0.0.3", 65535), "10.0.0.2:65535 - 10.0.0.3:65535"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(PLMTunnelMap, NewRecord) {
  PLMTunnelMap device("k", PLMFlowId{1}, "198.19.0.1", 1000, "198.18.1.1", 443, PLMTunnelMapTypeTCP);
  PLMTunnelMap forwarded("k", PLMFlowId{2}, "192.168.1.20", 1000, "198.18.1.1", 443, PLMTunnelMapTypeUDP);
  EXPECT_FALSE(device.isForwardingPackets());
  EXPECT_TRUE(forwarded.isForwardingPackets());
  EXPECT_EQ(device.mapInfo(), forwarded.mapInfo());
  EXPECT_NE(device.remoteInfo(), forwarded.remoteInfo());
  EXPECT_TRUE(std::regex_match(device.remoteInfo(),
                               std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
  EXPECT_EQ(device.state(), PLMFlowState::kAccepted);
  EXPECT_EQ(device.totalSentBytes + device.totalReceivedBytes + device.totalSentPackets + device.totalReceivedPackets +
                device.totalProcessedReceivedPackets,
            0u);
  EXPECT_FALSE(device.remoteCloseEventReceived() || device.waitingForRewriteBackData ||
               device.shouldCallPathToGetMoreData);
  EXPECT_EQ(device.pcb, nullptr);
  EXPECT_EQ(device.waitForPayloadTimer, nullptr);
  EXPECT_NEAR(device.recentActiveDateInterval, PLMTunnelMap::currentTimestamp(), 5);
}

TEST(PLMTunnelMap, TimestampCountsFromTheReferenceDate) {
  // 2001-01-01 is 978307200 seconds after 1970-01-01.
  EXPECT_NEAR(PLMTunnelMap::currentTimestamp() + 978307200.0, double(time(nullptr)), 5);
}

TEST(PLMProtocolStack, TheBaseIsNeverMade) {
  EXPECT_EQ(PLMProtocolStack::stackWithDelegate({}, PLMDispatchQueue::serial("t")), nullptr);
}
