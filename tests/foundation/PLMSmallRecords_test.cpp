#include "foundation/PLMSmallRecords.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(PLMRoute, ParsesCIDRTextsIntoMasks) {
  struct Case {
    const char* text;
    const char* mask;  // nullptr: refused
  } cases[] = {
      {"10.0.0.0/8", "255.0.0.0"},
      {"10.0.0.0/29", "255.255.255.248"},
      {"1.2.3.4/32", "255.255.255.255"},
      {"1.2.3.4/1", "128.0.0.0"},
      {"10.0.0.0/0", nullptr},
      {"10.0.0.0/33", nullptr},
      {"10.0.0.0", nullptr},
      {"fe80::/10", nullptr},
      {"10.0.0.0/8/8", nullptr},
      {"10.0.0.0/x", nullptr},
      {"10.0.0.0/", nullptr},
      {"010.0.0.0/8", nullptr},
      {"10.0.0.0/999999999999", nullptr},
  };
  for (auto& c : cases) {
    auto r = PLMRoute::initWithIPCIDR(c.text);
    if (!c.mask) {
      EXPECT_FALSE(r) << c.text;
    } else {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(r->destinationSubnetMask, c.mask) << c.text;
    }
  }
  EXPECT_FALSE(PLMRoute::netmaskFromCIDRPrefix(0));
  EXPECT_FALSE(PLMRoute::netmaskFromCIDRPrefix(-1));
  EXPECT_EQ(*PLMRoute::netmaskFromCIDRPrefix(31), "255.255.255.254");
}

namespace {
std::vector<uint8_t> packet(uint8_t flags, size_t tcpLength = 20) {
  std::vector<uint8_t> p(20 + tcpLength, 0);
  p[0] = 0x45;
  p[2] = static_cast<uint8_t>(p.size() >> 8);
  p[3] = static_cast<uint8_t>(p.size());
  p[9] = 6;
  uint8_t src[4] = {198, 18, 1, 1}, dst[4] = {10, 0, 0, 2};
  std::copy(src, src + 4, p.begin() + 12);
  std::copy(dst, dst + 4, p.begin() + 16);
  if (tcpLength >= 14) {
    p[20] = 0x01;
    p[21] = 0xbb;  // 443
    p[22] = 0xc3;
    p[23] = 0x50;  // 50000
    p[33] = flags;
  }
  return p;
}
}  // namespace

TEST(PLMTCPPacket, ReadsAddressesPortsAndFlags) {
  auto syn = packet(0x02);
  auto t = PLMTCPPacket::initWithIPv4Data(syn.data(), syn.size());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->sourceIP, "198.18.1.1");
  EXPECT_EQ(t->destinationIP, "10.0.0.2");
  EXPECT_EQ(t->sourcePort, 443);
  EXPECT_EQ(t->destinationPort, 50000);
  EXPECT_TRUE(t->flagSYN());
  EXPECT_TRUE(t->onlyFlagSYN());
  auto synAck = packet(0x12);
  t = PLMTCPPacket::initWithIPv4Data(synAck.data(), synAck.size());
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->flagSYN());
  EXPECT_FALSE(t->onlyFlagSYN());
  EXPECT_TRUE(t->flagACK());
}

TEST(PLMTCPPacket, RefusesPacketsWithoutATCPPart) {
  auto bare = packet(0, 0);
  EXPECT_FALSE(PLMTCPPacket::initWithIPv4Data(bare.data(), bare.size()));
  auto shortTCP = packet(0, 10);
  EXPECT_FALSE(PLMTCPPacket::initWithIPv4Data(shortTCP.data(), shortTCP.size()));
  EXPECT_FALSE(PLMTCPPacket::initWithIPv4Data(bare.data(), 7));
  EXPECT_FALSE(PLMTCPPacket::initWithIPv4Data(nullptr, 0));
}

TEST(PLMTrafficInfo, DescribesItselfForScripts) {
  PLMTrafficInfo udp("dns", 2);
  udp.upload = 10;
  udp.maxDownloadSpeed = 7;
  auto json = udp.JSONDescription();
  EXPECT_EQ(json["type"].stringValue(), "udp");
  EXPECT_EQ(json["tx_transfer"].integerValue(), 10);
  EXPECT_EQ(json["rx_max_rate"].integerValue(), 7);
  EXPECT_EQ(
      udp.description(),
      "UDP(dns): upload(10) download(0) upload-speed(0) download-speed(0) max-upload-speed(0) max-download-speed(7)");
  udp.connectionCount = 4;
  EXPECT_EQ(udp.copy()->connectionCount, 0u);
}

TEST(PLMShuffledArray, KeepsEveryElement) {
  std::vector<int> in(100);
  for (int i = 0; i < 100; i++) in[i] = i;
  auto out = plm_shuffledArray(in);
  EXPECT_NE(out, in);
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, in);
  EXPECT_TRUE(plm_shuffledArray(std::vector<int>{}).empty());
  EXPECT_FALSE(PLMIconObject::initWithName("", "http://x/y.png"));
  EXPECT_TRUE(PLMIconObject::initWithName("a", "http://x/y.png"));
}
