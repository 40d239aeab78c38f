// Builders of outgoing packets, checked against scapy's own packets and checksums and
// against dnspython's reading of the DNS answers.
#include "tunnel/PLMIPPacket.h"

#include <gtest/gtest.h>

#include "TunnelTestSupport.h"
#include "tunnel/PLMUDPPacket.h"

using nlohmann::json;
using plm::test::bytesFromHex;
using plm::test::hexFromBytes;
using plm::test::wireCheck;

TEST(PLMIPPacket, ChecksumOfPublishedExamples) {
  struct Case {
    const char* hex;
    uint16_t checksum;
  } cases[] = {
      {"", 0xFFFF},
      {"0001f203f4f5f6f7", 0x220D},  // RFC 1071 section 3: the sum is 0xddf2
      {"01", 0xFEFF},                // odd last byte padded with zero
      // A published IPv4 header, checksum field zeroed: 0xb861.
      {"450000730000400040110000c0a80001c0a800c7", 0xB861},
      {"ffff", 0x0000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PLMIPPacket::checksumWithData(bytesFromHex(c.hex)), c.checksum) << c.hex;
  }
}

TEST(PLMIPPacket, HeaderFields) {
  const auto header = PLMIPPacket::IPHeaderWithPayloadLength(
      100, PLMIPPacketUDPProtocolNumber, plm::test::rawIPv4("192.168.0.1"), plm::test::rawIPv4("192.168.0.199"));
  ASSERT_TRUE(header);
  // The published header above with a total length of 120: its checksum drops by 5.
  EXPECT_EQ(hexFromBytes(*header), "45000078000040004011b85cc0a80001c0a800c7");
  EXPECT_EQ(PLMIPPacket::checksumWithData(*header), 0);  // a correct header sums to zero
  // The total length is 16 bits: a payload that would overflow it gets no header.
  EXPECT_TRUE(PLMIPPacket::IPHeaderWithPayloadLength(65515, 1, 0, 0));
  EXPECT_FALSE(PLMIPPacket::IPHeaderWithPayloadLength(65516, 1, 0, 0));
}

TEST(PLMIPPacket, UDPPacketsMatchScapy) {
  PLM_REQUIRE_WIRE_CHECKER();
  // Payloads of even and odd length, empty, and one whose checksum computes to zero.
  std::vector<PLMData> payloads = {{}, {0x42}, plm_data("hello, tunnel"), PLMData(1472, 0xA5)};
  PLMData zeroSum = plm_data("zero checksum.");  // even, so the two bytes form one word
  zeroSum.resize(zeroSum.size() + 2, 0);         // room for the two bytes that zero the sum
  {
    const auto probe = PLMIPPacket::IPDataWithUDPPayload(zeroSum, "10.1.2.3", 4000, "10.9.8.7", 53);
    ASSERT_TRUE(probe);
    const uint16_t field = uint16_t(((*probe)[26] << 8) | (*probe)[27]);
    zeroSum[zeroSum.size() - 2] = uint8_t(field >> 8);
    zeroSum[zeroSum.size() - 1] = uint8_t(field);
  }
  payloads.push_back(zeroSum);

  json requests = json::array();
  std::vector<PLMData> ours;
  for (const auto& payload : payloads) {
    const auto packet = PLMIPPacket::IPDataWithUDPPayload(payload, "10.1.2.3", 4000, "10.9.8.7", 53);
    ASSERT_TRUE(packet);
    ours.push_back(*packet);
    requests.push_back({{"op", "udp"},
                        {"src", "10.1.2.3"},
                        {"dst", "10.9.8.7"},
                        {"sport", 4000},
                        {"dport", 53},
                        {"payload", hexFromBytes(payload)}});
    requests.push_back({{"op", "read"}, {"hex", hexFromBytes(*packet)}});
  }
  const json answers = wireCheck(requests);
  ASSERT_EQ(answers.size(), requests.size());
  for (size_t i = 0; i < ours.size(); i++) {
    EXPECT_EQ(hexFromBytes(ours[i]), answers[2 * i].get<std::string>()) << "payload " << i;
    const json& read = answers[2 * i + 1];
    EXPECT_TRUE(read["ip_checksum_ok"]);
    EXPECT_TRUE(read["udp_checksum_ok"]);
    EXPECT_EQ(read["id"], 0);
    EXPECT_EQ(read["flags"], 2);  // don't fragment
    EXPECT_EQ(read["ttl"], 64);
    EXPECT_EQ(read["len"], ours[i].size());
  }
  EXPECT_EQ(answers[2 * 4 + 1]["udp_checksum"], 0xFFFF);  // never the "no checksum" zero
}

TEST(PLMIPPacket, UDPPacketLimits) {
  EXPECT_TRUE(PLMIPPacket::IPDataWithUDPPayload(PLMData(65507), "10.0.0.1", 1, "10.0.0.2", 2));
  EXPECT_FALSE(PLMIPPacket::IPDataWithUDPPayload(PLMData(65508), "10.0.0.1", 1, "10.0.0.2", 2));
  const auto unparsable = PLMIPPacket::IPDataWithUDPPayload({}, "not an address", 1, "10.0.0.256", 2);
  ASSERT_TRUE(unparsable);
  EXPECT_EQ(hexFromBytes(PLMData(unparsable->begin() + 12, unparsable->begin() + 20)), "0000000000000000");
}

TEST(PLMIPPacket, PortUnreachableQuotesTheDatagram) {
  PLM_REQUIRE_WIRE_CHECKER();
  using plm::test::ipv4;
  PLMData big(1372);
  for (size_t i = 0; i < big.size(); i++) big[i] = uint8_t(i);
  const PLMData requests[] = {
      ipv4({.source = "198.19.0.1", .destination = "203.0.113.5"}, plm::test::udp(5000, 443, big)),
      ipv4({.source = "198.19.0.1", .destination = "203.0.113.5"}, plm::test::udp(5000, 443, {})),
  };
  ASSERT_EQ(requests[0].size(), 1400u);
  json checks = json::array();
  std::vector<PLMData> answers;
  for (const auto& raw : requests) {
    const auto packet = PLMUDPPacket::initWithIPv4Data(raw);
    ASSERT_TRUE(packet);
    const auto answer = PLMIPPacket::IPDataICMPPortUnreachableForUDPPacket(&*packet, raw);
    ASSERT_TRUE(answer);
    answers.push_back(*answer);
    const PLMData quote(raw.begin(), raw.begin() + std::min<size_t>(raw.size(), 548));
    checks.push_back(
        {{"op", "unreachable"}, {"src", "203.0.113.5"}, {"dst", "198.19.0.1"}, {"quote", hexFromBytes(quote)}});
    checks.push_back({{"op", "read"}, {"hex", hexFromBytes(*answer)}});
  }
  const json results = wireCheck(checks);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(answers[0].size(), 576u);
  EXPECT_EQ(answers[1].size(), 56u);
  for (size_t i = 0; i < 2; i++) {
    EXPECT_EQ(hexFromBytes(answers[i]), results[2 * i].get<std::string>());
    EXPECT_TRUE(results[2 * i + 1]["icmp_checksum_ok"]);
    EXPECT_EQ(results[2 * i + 1]["icmp_type"], 3);
    EXPECT_EQ(results[2 * i + 1]["icmp_code"], 3);
  }
  const auto packet = PLMUDPPacket::initWithIPv4Data(requests[1]);
  EXPECT_FALSE(PLMIPPacket::IPDataICMPPortUnreachableForUDPPacket(nullptr, requests[1]));
  EXPECT_FALSE(PLMIPPacket::IPDataICMPPortUnreachableForUDPPacket(
      &*packet, PLMData(requests[1].begin(), requests[1].begin() + 27)));
}

TEST(PLMIPPacket, EchoReplyKeepsIdentifierAndSequence) {
  PLM_REQUIRE_WIRE_CHECKER();
  // Echo request: type 8, code 0, checksum, identifier 7, sequence 3, data.
  PLMData request = bytesFromHex("0800000000070003");
  const PLMData data = plm_data("abcdefghijklmnopqrstuvwabcdefghi");
  request.insert(request.end(), data.begin(), data.end());
  const uint16_t sum = PLMIPPacket::checksumWithData(request);
  request[2] = uint8_t(sum >> 8);
  request[3] = uint8_t(sum);
  const auto reply = PLMIPPacket::IPDataEchoReplyWithICMPPayload(request, plm::test::rawIPv4("198.19.0.1"),
                                                                 plm::test::rawIPv4("192.0.2.9"));
  ASSERT_TRUE(reply);
  const json results = wireCheck(json::array({{{"op", "echo_reply"},
                                               {"src", "192.0.2.9"},
                                               {"dst", "198.19.0.1"},
                                               {"id", 7},
                                               {"seq", 3},
                                               {"data", hexFromBytes(data)}},
                                              {{"op", "read"}, {"hex", hexFromBytes(*reply)}}}));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(hexFromBytes(*reply), results[0].get<std::string>());
  EXPECT_TRUE(results[1]["icmp_checksum_ok"]);
  EXPECT_EQ(results[1]["src"], "192.0.2.9");
  EXPECT_EQ(results[1]["dst"], "198.19.0.1");
  EXPECT_EQ(results[1]["icmp_id"], 7);
  EXPECT_EQ(results[1]["icmp_seq"], 3);

  PLMData timestamp = request;
  timestamp[0] = 13;
  PLMData echoReply = request;
  echoReply[0] = 0;
  for (const PLMData& refused : {timestamp, echoReply, PLMData{8, 0, 0, 0, 0, 7, 0}, PLMData{}}) {
    EXPECT_FALSE(PLMIPPacket::IPDataEchoReplyWithICMPPayload(refused, 1, 2)) << hexFromBytes(refused);
  }
}

namespace {

struct DNSQuery {
  std::string name;
  std::string type = "A";
  bool edns = false;
};

// Queries built by dnspython, parsed by PLMUDPPacket.
std::vector<PLMUDPPacket> queries(const std::vector<DNSQuery>& list) {
  json requests = json::array();
  uint16_t id = 0x1234;
  for (const auto& q : list) {
    requests.push_back({{"op", "dns_query"},
                        {"src", "198.19.0.1"},
                        {"dst", "198.19.0.3"},
                        {"sport", 50000},
                        {"id", id++},
                        {"name", q.name},
                        {"qtype", q.type},
                        {"edns", q.edns}});
  }
  std::vector<PLMUDPPacket> out;
  const json built = wireCheck(requests);
  for (const auto& packet : built) {
    const auto parsed = PLMUDPPacket::initWithIPv4Data(bytesFromHex(packet.get<std::string>()));
    EXPECT_TRUE(parsed);
    if (parsed) out.push_back(*parsed);
  }
  return out;
}

json readAnswers(const std::vector<std::optional<PLMData>>& answers) {
  json requests = json::array();
  for (const auto& a : answers) {
    EXPECT_TRUE(a);
    requests.push_back({{"op", "read"}, {"hex", a ? hexFromBytes(*a) : ""}});
  }
  return wireCheck(requests);
}

}  // namespace

TEST(PLMIPPacket, DNSAnswersReadByDnspython) {
  PLM_REQUIRE_WIRE_CHECKER();
  // The longest last-label offset a legal name allows (264): the owner pointer of the
  // NXDOMAIN answer needs more than one byte of offset.
  const std::string longName = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                               std::string(59, 'd') + ".x";
  const auto q = queries({{"www.Example.com", "A", true},
                          {"ipv6.example.org", "AAAA"},
                          {"one.two.three", "A"},
                          {longName, "A"},
                          {"shop.example.net", "HTTPS"}});
  ASSERT_EQ(q.size(), 5u);
  const json r = readAnswers(
      {PLMIPPacket::IPDataDNSAnswerWithTunnelIPAddress("198.18.0.7", q[0]),
       PLMIPPacket::IPDataDNSLoopbackAnswerForUDPPacket(q[0]), PLMIPPacket::IPDataDNSNoAnswerForUDPPacket(q[1]),
       PLMIPPacket::IPDataDNSNXDomainAnswerForUDPPacket(q[2]), PLMIPPacket::IPDataDNSNXDomainAnswerForUDPPacket(q[3]),
       PLMIPPacket::IPDataDNSNoAnswerForUDPPacket(q[4]),
       PLMIPPacket::IPDataWithUDPPayload(PLMIPPacket::DNSServerFailure(q[1].payload()).value_or(PLMData()),
                                         "198.19.0.3", 53, "198.19.0.1", 50000)});
  ASSERT_EQ(r.size(), 7u);
  for (const auto& answer : r) {
    EXPECT_TRUE(answer["ip_checksum_ok"]);
    EXPECT_TRUE(answer["udp_checksum_ok"]);
    EXPECT_EQ(answer["src"], "198.19.0.3");
    EXPECT_EQ(answer["dst"], "198.19.0.1");
    EXPECT_EQ(answer["sport"], 53);
    EXPECT_EQ(answer["dport"], 50000);
    EXPECT_EQ(answer["dns"]["additional"], json::array());  // the query's EDNS record is not echoed
  }
  const std::string soa = " 6 IN SOA plm.lan. plm.lan. 1 1800 1800 1800 6";

  EXPECT_EQ(r[0]["dns"]["id"], 0x1234);
  EXPECT_EQ(r[0]["dns"]["flags"], 0x8180);
  EXPECT_EQ(r[0]["dns"]["question"], json::array({"www.Example.com. IN A"}));
  EXPECT_EQ(r[0]["dns"]["answer"], json::array({"www.Example.com. 6 IN A 198.18.0.7"}));
  // Answer name as a pointer to the question: the DNS part is 12 + 17 + 4 + 16 bytes.
  EXPECT_EQ(r[0]["payload"].get<std::string>().substr(2 * 33, 4), "c00c");
  EXPECT_EQ(r[0]["payload"].get<std::string>().size(), 2u * 49);
  EXPECT_EQ(r[1]["dns"]["answer"], json::array({"www.Example.com. 6 IN A 127.0.0.1"}));

  EXPECT_EQ(r[2]["dns"]["flags"], 0x8180);
  EXPECT_EQ(r[2]["dns"]["rcode"], "NOERROR");
  EXPECT_EQ(r[2]["dns"]["question"], json::array({"ipv6.example.org. IN AAAA"}));
  EXPECT_EQ(r[2]["dns"]["answer"], json::array());
  EXPECT_EQ(r[2]["dns"]["authority"], json::array({"ipv6.example.org." + soa}));

  EXPECT_EQ(r[3]["dns"]["flags"], 0x8583);
  EXPECT_EQ(r[3]["dns"]["rcode"], "NXDOMAIN");
  EXPECT_EQ(r[3]["dns"]["question"], json::array({"one.two.three. IN A"}));
  EXPECT_EQ(r[3]["dns"]["authority"], json::array({"three." + soa}));  // owner: the third label
  EXPECT_EQ(r[4]["dns"]["authority"], json::array({"x." + soa}));
  EXPECT_EQ(r[5]["dns"]["question"], json::array({"shop.example.net. IN HTTPS"}));
  EXPECT_EQ(r[5]["dns"]["authority"], json::array({"shop.example.net." + soa}));

  EXPECT_EQ(r[6]["dns"]["id"], q[1].payload()[0] << 8 | q[1].payload()[1]) << "the query's own identifier";
  EXPECT_EQ(r[6]["dns"]["flags"], 0x8182);
  EXPECT_EQ(r[6]["dns"]["rcode"], "SERVFAIL");
  EXPECT_EQ(r[6]["dns"]["question"], json::array({"ipv6.example.org. IN AAAA"}));
  EXPECT_EQ(r[6]["dns"]["answer"], json::array());
  EXPECT_EQ(r[6]["dns"]["authority"], json::array());
}

TEST(PLMIPPacket, PlaceholderSOARecord) {
  const PLMData& soa = PLMIPPacket::placeholderSOARecord();
  ASSERT_EQ(soa.size(), 48u);
  EXPECT_EQ(hexFromBytes(PLMData(soa.begin(), soa.begin() + 10)), "00060001000000060026");
  EXPECT_EQ(hexFromBytes(PLMData(soa.begin() + 28, soa.end())),
            "00000001000007080000070800000708"
            "00000006");
}

TEST(PLMIPPacket, DNSAnswersRefuseCutQuestions) {
  const PLMData header = bytesFromHex("abcd01000001000000000000");
  auto query = [&](const std::string& questionHex) {
    PLMData dns = header;
    const PLMData question = bytesFromHex(questionHex);
    dns.insert(dns.end(), question.begin(), question.end());
    return PLMUDPPacket::initWithIPv4Data(plm::test::ipv4({}, plm::test::udp(50000, 53, dns)));
  };
  struct Case {
    const char* question;
    bool answer, empty, nxdomain;
  } cases[] = {
      {"076578616d706c6503636f6d0000010001", true, true, true},  // example.com A IN
      {"076578616d706c6503636f6d00", true, false, false},        // no type and class
      {"076578616d706c6503636f6d000001", true, false, false},    // half of them
      {"076578616d706c6503636f6d", false, false, false},         // no final zero byte
      {"076578616d706c65", false, false, false},                 // label cut short
      {"", false, false, false},                                 // header only
      {"c00c00010001", false, false, false},                     // compressed question
      {"0000010001", true, true, true},                          // the root
  };
  for (const auto& c : cases) {
    const auto q = query(c.question);
    ASSERT_TRUE(q);
    EXPECT_EQ(bool(PLMIPPacket::IPDataDNSAnswerWithTunnelIPAddress("198.18.0.1", *q)), c.answer) << c.question;
    EXPECT_EQ(bool(PLMIPPacket::IPDataDNSNoAnswerForUDPPacket(*q)), c.empty) << c.question;
    EXPECT_EQ(bool(PLMIPPacket::IPDataDNSNXDomainAnswerForUDPPacket(*q)), c.nxdomain) << c.question;
    // SERVFAIL answers whatever follows the header, with the question when it is whole.
    const auto failure = PLMIPPacket::DNSServerFailure(q->payload());
    ASSERT_TRUE(failure) << c.question;
    EXPECT_EQ(hexFromBytes(PLMData(failure->begin(), failure->begin() + 6)), c.empty ? "abcd81820001" : "abcd81820000")
        << c.question;
    EXPECT_EQ(failure->size(), c.empty ? q->payload().size() : 12u) << c.question;
  }
  EXPECT_FALSE(PLMIPPacket::DNSServerFailure(bytesFromHex("abcd0100000100")));  // shorter than a header
  // A name longer than the 255 bytes DNS allows.
  std::string tooLong;
  for (int i = 0; i < 5; i++) tooLong += "3f" + std::string(126, '6');
  const auto q = query(tooLong + "0000010001");
  ASSERT_TRUE(q);
  EXPECT_FALSE(PLMIPPacket::IPDataDNSNXDomainAnswerForUDPPacket(*q));
}
