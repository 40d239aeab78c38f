// The obfs plugins: the HTTP request and TLS hello/Finished against the independent
// vectors, the record framing, the two TLS handshake orders, and refused answers.
#include <gtest/gtest.h>

#include "SSRTestSupport.h"
#include "outbound/ssr/PLMSSRHTTPSimpleObfs.h"
#include "outbound/ssr/PLMSSRSharedRecord.h"
#include "outbound/ssr/PLMSSRTLSTicketObfs.h"
#include "platform/PLMByteOrder.h"

using namespace plm::test;

namespace {

constexpr int64_t kVectorTime = 1700000000;

std::shared_ptr<PLMServer> obfsServer(const std::string& obfs, const std::string& host, uint16_t port,
                                      const std::string& param) {
  auto server = ssrServer("origin", obfs, std::nullopt, param.empty() ? std::nullopt : std::optional(param));
  server->setAddress(host);
  server->setPort(port);
  return server;
}

void pinVectorGenerator(const nlohmann::json& vectors) {
  (void)vectors;
  PLMSSRUtilities::setXorshift128plusStateForTesting(0x0123456789ABCDEFull, 0xFEDCBA9876543210ull);
}

struct TLSPair {
  std::unique_ptr<SSRPlugin> plugin;
};

std::unique_ptr<SSRPlugin> tlsPlugin(const std::string& obfs, const std::string& host, const std::string& param,
                                     const PLMData& key, const PLMData& sessionIdentifier) {
  auto server = obfsServer(obfs, host, 443, param);
  auto plugin = tcpPlugin(*server, PLMData(16, 1), addressHeader("example.org", 443), key);
  if (plugin) plugin->serverIdentifier()->obfsIdentifier()->setStateForTesting(sessionIdentifier, 0);
  return plugin;
}

PLMData record(const PLMData& data) {
  PLMData r{0x17, 0x03, 0x03, uint8_t(data.size() >> 8), uint8_t(data.size())};
  return concat({r, data});
}

}  // namespace

TEST(PLMSSRObfs, HTTPRequestsMatchVectors) {
  const auto vectors = loadSSRVectors("obfs")["http"];
  for (const auto& c : vectors) {
    SCOPED_TRACE(c["param"].get<std::string>() + (c["post"].get<bool>() ? " post" : " get"));
    auto server = obfsServer(c["post"].get<bool>() ? "http_post" : "http_simple", c["host"], c["port"], c["param"]);
    auto plugin = tcpPlugin(*server, PLMData(16, 1), addressHeader("example.org", 443), PLMData(16, 2));
    ASSERT_TRUE(plugin);
    PinnedRandomScope random;
    pinVectorGenerator(c);
    auto request = plugin->obfsEncodeData(hexOf(c["first"]));
    ASSERT_TRUE(request);
    const auto& requests = c["requests"];
    const size_t which = requests.size() == 1 ? 0 : PLMSSRHTTPSimpleObfs::processUserAgentIndex();
    EXPECT_EQ(plm_string(*request), plm_string(hexOf(requests[which])));
    // Only the first write is dressed.
    EXPECT_EQ(plugin->obfsEncodeData(plm_data("later")), plm_data("later"));
  }
}

TEST(PLMSSRObfs, CustomHeaderBlock) {
  // "host#first\nsecond": both header lines after a Host line naming only the host.
  auto server = obfsServer("http_simple", "192.0.2.1", 8080, "cdn.example#X-One: 1\\nX-Two: a\\\\b\\q\\");
  auto plugin = tcpPlugin(*server, PLMData(16, 1), addressHeader("example.org", 443), PLMData(16, 2));
  auto request = plugin->obfsEncodeData(PLMData(40, 0xAB));
  ASSERT_TRUE(request);
  const std::string text = plm_string(*request);
  const size_t headEnd = text.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos);
  const std::string head = text.substr(0, headEnd + 4);
  EXPECT_NE(head.find("\r\nHost: cdn.example:8080\r\nX-One: 1\r\nX-Two: a\\b\\q\r\n\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("User-Agent"), std::string::npos);
}

TEST(PLMSSRObfs, HeadCarriesAllOfAShortFirstWrite) {
  // A 10-byte first write with a head length of 7 goes wholly into the path once the
  // random addition reaches 3.
  auto server = obfsServer("http_simple", "192.0.2.1", 80, "");
  auto plugin = tcpPlugin(*server, PLMData(16, 1), PLMData{0x01, 1, 2, 3, 4, 0, 80}, PLMData(16, 2));
  PLMShift128Plus probe{7, 11};
  uint64_t w0 = 7, w1 = 11;
  while ((probe.next() & 0x3F) < 3) {
    w0 = probe.word0;
    w1 = probe.word1;
  }
  PLMSSRUtilities::setXorshift128plusStateForTesting(w0, w1);
  const PLMData first = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  auto request = plugin->obfsEncodeData(first);
  ASSERT_TRUE(request);
  const std::string text = plm_string(*request);
  EXPECT_EQ(text.rfind("GET /%00%01%02%03%04%05%06%07%08%09 HTTP/1.1\r\nHost: 192.0.2.1\r\n", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n") << "nothing behind the head";
}

TEST(PLMSSRObfs, HTTPAnswerHead) {
  auto server = obfsServer("http_post", "192.0.2.1", 80, "");
  auto plugin = tcpPlugin(*server, PLMData(16, 1), addressHeader("example.org", 443), PLMData(16, 2));
  bool sendBack = true;
  EXPECT_FALSE(plugin->obfsDecodeData(plm_data("HTTP/1.1 200 OK\r\nServer: x\r\n"), &sendBack))
      << "a first answer without its blank line fails";
  EXPECT_FALSE(sendBack);
  auto other = tcpPlugin(*server, PLMData(16, 1), addressHeader("example.org", 443), PLMData(16, 2));
  auto body = other->obfsDecodeData(plm_data("HTTP/1.1 200 OK\r\n\r\npayload"), &sendBack);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, plm_data("payload"));
  EXPECT_TRUE(other->firstObfsFinished());
  EXPECT_EQ(other->obfsDecodeData(plm_data("\r\n\r\nraw"), &sendBack), plm_data("\r\n\r\nraw"));
}

TEST(PLMSSRObfs, TLSHelloAndFinishedMatchVectors) {
  const auto tls = loadSSRVectors("obfs")["tls"];
  const PLMData key = hexOf(tls["key"]);
  const PLMData session = hexOf(tls["session_id"]);
  const PLMData early = plm_data("early bytes");
  for (const auto& c : tls["cases"]) {
    SCOPED_TRACE(c["host"].get<std::string>() + " " + c["param"].get<std::string>());
    for (bool fast : {false, true}) {
      auto plugin =
          tlsPlugin(fast ? "tls1.2_ticket_fastauth" : "tls1.2_ticket_auth", c["host"], c["param"], key, session);
      ASSERT_TRUE(plugin);
      PinnedRandomScope random;
      PinnedSSRClock clock(kVectorTime);
      pinVectorGenerator(c);
      auto first = plugin->obfsEncodeData(early);
      ASSERT_TRUE(first);
      const PLMData finished = concat({hexOf(c["finished"]), record(early)});
      if (fast) {
        // fastauth sends hello, Finished and the early bytes at once.
        EXPECT_EQ(hexFromBytes(*first), hexFromBytes(concat({hexOf(c["hello"]), finished})));
      } else {
        EXPECT_EQ(hexFromBytes(*first), c["hello"].get<std::string>());
        EXPECT_EQ(plugin->obfsEncodeData(plm_data("held")), PLMData{}) << "held until the server answers";
        bool sendBack = false;
        auto answer = plugin->obfsDecodeData(hexOf(tls["server_hello"]), &sendBack);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->empty());
        EXPECT_TRUE(sendBack);
        auto flight = plugin->obfsEncodeData(std::nullopt);
        ASSERT_TRUE(flight);
        EXPECT_EQ(hexFromBytes(*flight), hexFromBytes(concat({finished, record(plm_data("held"))})));
      }
    }
  }
}

TEST(PLMSSRObfs, RecordFramingMatchesVectors) {
  const auto tls = loadSSRVectors("obfs")["tls"];
  auto plugin = tlsPlugin("tls1.2_ticket_fastauth", "192.0.2.1", "", hexOf(tls["key"]), hexOf(tls["session_id"]));
  ASSERT_TRUE(plugin->obfsEncodeData(plm_data("x")));
  pinVectorGenerator(tls);
  auto records = plugin->obfsEncodeData(hexOf(tls["records_input"]));
  ASSERT_TRUE(records);
  EXPECT_EQ(hexFromBytes(*records), tls["records"].get<std::string>());
  // None longer than 0xFFF + 100 bytes of data; at least two records.
  size_t count = 0;
  for (size_t at = 0; at < records->size(); count++) {
    const size_t length = plm::readBE16(records->data() + at + 3);
    EXPECT_LE(length, 4195u);
    at += 5 + length;
  }
  EXPECT_GE(count, 2u);
}

TEST(PLMSSRObfs, TLSAnswers) {
  const auto tls = loadSSRVectors("obfs")["tls"];
  const PLMData key = hexOf(tls["key"]);
  const PLMData session = hexOf(tls["session_id"]);
  const PLMData hello = hexOf(tls["server_hello"]);
  auto make = [&] {
    auto plugin = tlsPlugin("tls1.2_ticket_fastauth", "192.0.2.1", "", key, session);
    EXPECT_TRUE(plugin->obfsEncodeData(plm_data("x")));
    return plugin;
  };
  bool sendBack = false;
  {
    // The hello flight, then two records split across reads.
    auto plugin = make();
    const PLMData stream = concat({hello, record(plm_data("abc")), record(plm_data("defg"))});
    auto a = plugin->obfsDecodeData(PLMSSRUtilities::Bytes(stream).first(hello.size() + 4), &sendBack);
    ASSERT_TRUE(a);
    EXPECT_FALSE(sendBack);
    auto b = plugin->obfsDecodeData(PLMSSRUtilities::Bytes(stream).subspan(hello.size() + 4), &sendBack);
    ASSERT_TRUE(b);
    EXPECT_EQ(concat({*a, *b}), plm_data("abcdefg"));
  }
  struct Refused {
    PLMData answer;
    const char* why;
  };
  PLMData forged = hello;
  forged[40] ^= 1;
  PLMData cut = hello;
  cut.resize(75);
  PLMData truncatedRecord = hello;
  truncatedRecord.resize(hello.size() - 3);
  const Refused refused[] = {
      {forged, "a server random without our HMAC"},
      {cut, "a first answer of 75 bytes"},
      {truncatedRecord, "a handshake record past the answer's end"},
  };
  for (const auto& r : refused) {
    auto plugin = make();
    EXPECT_FALSE(plugin->obfsDecodeData(r.answer, &sendBack)) << r.why;
  }
  auto plugin = make();
  ASSERT_TRUE(plugin->obfsDecodeData(hello, &sendBack));
  EXPECT_FALSE(plugin->obfsDecodeData(PLMData{0x16, 0x03, 0x03, 0x00, 0x01, 0x00}, &sendBack))
      << "only application data once established";
}

TEST(PLMSSRObfs, AddressLiteralIsNoServerName) {
  auto plugin = tlsPlugin("tls1.2_ticket_auth", "192.0.2.1", "", PLMData(16, 3), PLMData(32, 4));
  auto hello = plugin->obfsEncodeData(plm_data("x"));
  ASSERT_TRUE(hello);
  // The server name extension follows the renegotiation one: 00 00, length 5, list 3, type 0, name length 0.
  const PLMData sni = {0x00, 0x00, 0x00, 0x05, 0x00, 0x03, 0x00, 0x00, 0x00};
  EXPECT_NE(std::search(hello->begin(), hello->end(), sni.begin(), sni.end()), hello->end());
}
