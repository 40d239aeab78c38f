// Parsing of the device's UDP and ICMP packets and the readers of their payloads.
#include "tunnel/PLMUDPPacket.h"

#include <gtest/gtest.h>

#include "TunnelTestSupport.h"
#include "tunnel/PLMICMPPacket.h"
#include "tunnel/PLMIPPacket.h"

using nlohmann::json;
using plm::test::bytesFromHex;
using plm::test::hexFromBytes;
using plm::test::ipv4;
using plm::test::udp;

TEST(PLMUDPPacket, ParsesWhatScapyReads) {
  PLM_REQUIRE_WIRE_CHECKER();
  const json built = plm::test::wireCheck(json::array({{{"op", "udp"},
                                                        {"src", "10.20.30.40"},
                                                        {"dst", "203.0.113.250"},
                                                        {"sport", 61000},
                                                        {"dport", 443},
                                                        {"payload", "00112233445566778899"}}}));
  ASSERT_EQ(built.size(), 1u);
  const PLMData raw = bytesFromHex(built[0].get<std::string>());
  const auto packet = PLMUDPPacket::initWithIPv4Data(raw);
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->sourceIP(), "10.20.30.40");
  EXPECT_EQ(packet->destinationIP(), "203.0.113.250");
  EXPECT_EQ(packet->source_addr(), plm::test::rawIPv4("10.20.30.40"));
  EXPECT_EQ(packet->destination_addr(), plm::test::rawIPv4("203.0.113.250"));
  EXPECT_EQ(packet->sourcePort(), 61000);
  EXPECT_EQ(packet->destinationPort(), 443);
  EXPECT_EQ(hexFromBytes(packet->payload()), "00112233445566778899");
}

TEST(PLMUDPPacket, LengthsAndHeaderCases) {
  const PLMData fifty(50, 0x5A);
  struct Case {
    const char* what;
    PLMData raw;
    bool parses;
    size_t payloadLength;
  } cases[] = {
      {"bare UDP header", ipv4({}, udp(1, 2, {})), true, 0},
      {"IPv4 header only", ipv4({}, {}), false, 0},
      {"UDP header cut", ipv4({}, PLMData{0, 1, 0, 2, 0, 8, 0}), false, 0},
      {"shorter than an IPv4 header", PLMData(19, 0x45), false, 0},
      {"nothing", {}, false, 0},
      {"length field beyond the data", ipv4({}, udp(1, 2, fifty, 200)), true, 50},
      {"length field below the data", ipv4({}, udp(1, 2, fifty, 20)), true, 12},
      {"length field below 8 wraps", ipv4({}, udp(1, 2, fifty, 4)), true, 50},
      {"wrong total length", ipv4({.totalLength = 1000}, udp(1, 2, fifty)), true, 50},
      {"header with options", ipv4({.versionAndLength = 0x46, .optionBytes = 4}, udp(1, 2, fifty)), true, 50},
      {"header length below 20", ipv4({.versionAndLength = 0x44}, udp(1, 2, fifty)), false, 0},
      {"header length beyond the data", ipv4({.versionAndLength = 0x4F}, udp(1, 2, {})), false, 0},
      {"first fragment", ipv4({.flagsAndOffset = 0x2000}, udp(1, 2, fifty, 400)), true, 50},
      {"later fragment", ipv4({.flagsAndOffset = 0x00B9}, udp(1, 2, fifty)), false, 0},
  };
  for (const auto& c : cases) {
    const auto packet = PLMUDPPacket::initWithIPv4Data(c.raw);
    ASSERT_EQ(bool(packet), c.parses) << c.what;
    if (!packet) continue;
    EXPECT_EQ(packet->payload().size(), c.payloadLength) << c.what;
    EXPECT_EQ(packet->sourcePort(), 1) << c.what;
    EXPECT_EQ(packet->destinationPort(), 2) << c.what;
  }
}

TEST(PLMICMPPacket, Parses) {
  const PLMData echo = bytesFromHex("0800f7f500070003");
  const auto packet =
      PLMICMPPacket::initWithIPv4Data(ipv4({.protocol = 1, .source = "198.19.0.1", .destination = "192.0.2.9"}, echo));
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->sourceIP(), "198.19.0.1");
  EXPECT_EQ(packet->destinationIP(), "192.0.2.9");
  EXPECT_EQ(packet->destination_addr(), plm::test::rawIPv4("192.0.2.9"));
  EXPECT_EQ(packet->payload(), echo);
  // With the switch on, the ICMP stack answers from the pinged address.
  const auto reply =
      PLMIPPacket::IPDataEchoReplyWithICMPPayload(packet->payload(), packet->source_addr(), packet->destination_addr());
  ASSERT_TRUE(reply);
  const auto parsedReply = PLMICMPPacket::initWithIPv4Data(*reply);
  ASSERT_TRUE(parsedReply);
  EXPECT_EQ(parsedReply->sourceIP(), "192.0.2.9");
  EXPECT_EQ(hexFromBytes(parsedReply->payload()), "0000fff500070003");

  EXPECT_EQ(PLMICMPPacket::initWithIPv4Data(ipv4({.protocol = 1}, {8}))->payload().size(), 1u);
  EXPECT_FALSE(PLMICMPPacket::initWithIPv4Data(ipv4({.protocol = 1}, {})));
  EXPECT_FALSE(PLMICMPPacket::initWithIPv4Data(ipv4({.versionAndLength = 0x4F, .protocol = 1}, echo)));
  EXPECT_FALSE(PLMICMPPacket::initWithIPv4Data(ipv4({.versionAndLength = 0x40, .protocol = 1}, echo)));
  EXPECT_FALSE(PLMICMPPacket::initWithIPv4Data(ipv4({.flagsAndOffset = 0x0010, .protocol = 1}, echo)));
  EXPECT_FALSE(PLMICMPPacket::initWithIPv4Data(PLMData(12, 0x45)));
}

TEST(PLMUDPPacket, DNSQuestionsFromDnspython) {
  PLM_REQUIRE_WIRE_CHECKER();
  struct Case {
    const char* name;
    const char* type;
    const char* qclass;
    bool edns;
    std::optional<std::string> any;   // domainNameInQueryDataWithType
    int typeWritten;                  // -1: not written
    std::optional<std::string> ipv4;  // domainNameInIPv4DNSQueryData
  } cases[] = {
      {"www.Example.COM", "A", "IN", false, "www.example.com", 1, "www.example.com"},
      {"v6.example.org", "AAAA", "IN", true, "v6.example.org", 28, std::nullopt},
      {"router", "A", "IN", false, std::nullopt, 1, std::nullopt},
      {"pellumo", "A", "IN", false, "pellumo", 1, "pellumo"},
      {"PELLUMO", "TXT", "IN", false, "pellumo", 16, std::nullopt},
      {".", "NS", "IN", false, std::nullopt, 2, std::nullopt},
      {"version.bind", "TXT", "CH", false, std::nullopt, -1, std::nullopt},
  };
  json requests = json::array();
  for (const auto& c : cases) {
    requests.push_back({{"op", "dns_query"},
                        {"src", "198.19.0.1"},
                        {"dst", "198.19.0.3"},
                        {"sport", 40000},
                        {"id", 1},
                        {"name", c.name},
                        {"qtype", c.type},
                        {"qclass", c.qclass},
                        {"edns", c.edns}});
  }
  const json built = plm::test::wireCheck(requests);
  ASSERT_EQ(built.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); i++) {
    const auto& c = cases[i];
    const auto packet = PLMUDPPacket::initWithIPv4Data(bytesFromHex(built[i].get<std::string>()));
    ASSERT_TRUE(packet) << c.name;
    uint16_t type = 0xEEEE;
    EXPECT_EQ(packet->domainNameInQueryDataWithType(&type), c.any) << c.name;
    EXPECT_EQ(type, c.typeWritten < 0 ? 0xEEEE : c.typeWritten) << c.name;
    EXPECT_EQ(packet->domainNameInIPv4DNSQueryData(), c.ipv4) << c.name;
  }
}

TEST(PLMUDPPacket, DNSQuestionEdges) {
  // Header: ID, flags, QDCOUNT, ANCOUNT, NSCOUNT, ARCOUNT.
  const std::string chaosThenIn =
      "0001010000020000000000000776657273696f6e0462696e640000100003"  // version.bind TXT CH
      "076578616d706c6503636f6d0000010001";                           // example.com A IN
  struct Case {
    const char* what;
    std::string dns;
    uint16_t port;
    std::optional<std::string> name;
  } cases[] = {
      {"second question decides", chaosThenIn, 53, "example.com"},
      {"not port 53", chaosThenIn, 5353, std::nullopt},
      {"header only", "000101000001000000000000", 53, std::nullopt},
      {"no question", "0001010000000000000000000000", 53, std::nullopt},
      {"question cut short", "000101000001000000000000076578616d706c6503636f6d000001", 53, std::nullopt},
      {"bytes after the message", "000101000001000000000000076578616d706c6503636f6d0000010001ff", 53, std::nullopt},
      {"pointer loop", "000101000001000000000000c00c00010001", 53, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto packet = PLMUDPPacket::initWithIPv4Data(ipv4({}, udp(40000, c.port, bytesFromHex(c.dns))));
    ASSERT_TRUE(packet) << c.what;
    uint16_t type = 0;
    EXPECT_EQ(packet->domainNameInQueryDataWithType(&type), c.name) << c.what;
  }
}

TEST(PLMUDPPacket, STUN) {
  // Binding request: type 0x0001, length, magic cookie, 12-byte transaction ID.
  const std::string id = "b7e7a701bc34d686fa87dfae";
  struct Case {
    std::string hex;
    bool stun;
  } cases[] = {
      {"00010000"
       "2112a442" +
           id,
       true},
      {"01010008"
       "2112a442" +
           id + "0020000800000000",
       true},  // binding success response
      {"00010006"
       "2112a442" +
           id,
       false},  // length not a multiple of 4
      {"00010000"
       "2112a443" +
           id,
       false},  // no magic cookie
      {"40010000"
       "2112a442" +
           id,
       false},  // top bits of the type set
      {"00010000"
       "2112a442" +
           id.substr(0, 22),
       false},  // 19 bytes
  };
  for (const auto& c : cases) {
    const auto packet = PLMUDPPacket::initWithIPv4Data(ipv4({}, udp(40000, 3478, bytesFromHex(c.hex))));
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->isProtocolSTUN(), c.stun) << c.hex;
  }
}

namespace {

// A legacy QUIC packet: public flags 0x09, 8-byte connection ID, version tag, packet
// number, stream frame bytes, then a CHLO tag map (little-endian count and end offsets).
PLMData legacyQUIC(const std::vector<std::pair<std::string, std::string>>& tags, const std::string& version = "Q043",
                   std::optional<uint32_t> badEnd = std::nullopt) {
  PLMData p = bytesFromHex(
      "09"
      "0102030405060708");
  p.insert(p.end(), version.begin(), version.end());
  p.push_back(0x01);
  const PLMData frame = bytesFromHex("a0010004000000000000000000000000");
  p.insert(p.end(), frame.begin(), frame.end());
  const std::string chlo = "CHLO";
  p.insert(p.end(), chlo.begin(), chlo.end());
  p.push_back(uint8_t(tags.size()));
  p.push_back(0);
  p.push_back(0);
  p.push_back(0);
  uint32_t end = 0;
  std::string values;
  for (size_t i = 0; i < tags.size(); i++) {
    std::string tag = tags[i].first;
    tag.resize(4, '\0');
    p.insert(p.end(), tag.begin(), tag.end());
    end += uint32_t(tags[i].second.size());
    const uint32_t written = (badEnd && i + 1 == tags.size()) ? *badEnd : end;
    for (int b = 0; b < 4; b++) p.push_back(uint8_t(written >> (8 * b)));
    values += tags[i].second;
  }
  p.insert(p.end(), values.begin(), values.end());
  return p;
}

}  // namespace

TEST(PLMUDPPacket, QUIC) {
  const PLMData dcid = bytesFromHex("088394c8f03e515708");
  auto longHeader = [&](const char* firstAndVersion) {
    PLMData p = bytesFromHex(firstAndVersion);
    p.insert(p.end(), dcid.begin(), dcid.end());
    p.resize(1200, 0);
    return p;
  };
  struct Case {
    const char* what;
    PLMData payload;
    bool quic;
    std::optional<std::string> name;
  } cases[] = {
      // The first bytes of the client Initial published with QUIC version 1 (RFC 9001 A.2).
      {"version 1 Initial", longHeader("c000000001"), true, std::nullopt},
      {"version 2 Initial", longHeader("d06b3343cf"), true, std::nullopt},
      {"draft-29 Initial", longHeader("c0ff00001d"), true, std::nullopt},
      {"draft 0", longHeader("c0ff000000"), true, std::nullopt},
      {"past the last draft", longHeader("c0ff000023"), false, std::nullopt},
      {"unknown version", longHeader("c0faceb001"), false, std::nullopt},
      {"short header", longHeader("4000000001"), false, std::nullopt},
      {"13 bytes", bytesFromHex("c000000001088394c8f03e5157"), false, std::nullopt},
      {"legacy with SNI", legacyQUIC({{"PAD", "xxx"}, {"SNI", "www.example.com"}, {"VER", "Q043"}}), true,
       "www.example.com"},
      {"legacy without SNI", legacyQUIC({{"PAD", "xxx"}, {"VER", "Q043"}}), true, std::nullopt},
      {"legacy T tag", legacyQUIC({{"SNI", "t.example"}}, "T050"), true, "t.example"},
      {"legacy tag not digits", legacyQUIC({{"SNI", "www.example.com"}}, "Q04x"), false, std::nullopt},
      {"SNI offset beyond the data", legacyQUIC({{"PAD", "xxx"}, {"SNI", "a.example"}}, "Q043", 4000), true,
       std::nullopt},
      {"end offsets going back", legacyQUIC({{"PAD", "xxxxxx"}, {"SNI", "a.example"}}, "Q043", 2), true, std::nullopt},
      {"legacy without CHLO", bytesFromHex("090102030405060708513034330100000000"), true, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto packet = PLMUDPPacket::initWithIPv4Data(ipv4({}, udp(40000, 443, c.payload)));
    ASSERT_TRUE(packet) << c.what;
    std::optional<std::string> name = "stale";
    EXPECT_EQ(packet->isProtocolQUIC(&name), c.quic) << c.what;
    EXPECT_EQ(name, c.name) << c.what;
    EXPECT_EQ(packet->isProtocolQUIC(), c.quic) << c.what;
  }
}
