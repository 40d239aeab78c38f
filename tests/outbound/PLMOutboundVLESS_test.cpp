// VLESS through v2ray (plain and inside TLS), the request heads, the answer head
// the codec must refuse or wait for, and the vision flow's frames and states.
#include <gtest/gtest.h>

#include "OutboundTestSupport.h"
#include "V2RayTestPeer.h"
#include "crypto/PLMTLSHandshakeParser.h"

using namespace plm::test;

namespace {

std::shared_ptr<PLMServer> vlessServer(PLMVLESSFlow flow, PLMServerPlugin plugin = kPLMServerPluginNone,
                                       const std::string& uuid = kTestUUID) {
  auto server = proxyServer(kPLMServerProtocolVLESS, std::nullopt, uuid);
  server->setPlugin(plugin);
  server->setVlessFlow(flow);
  server->setTag("vless-test");
  return server;
}

const std::string kUUIDHex = "b831381d63244d53ad4f8cda48b30811";

// A ServerHello record choosing `suite`; TLS 1.3 through the supported-versions
// extension.
PLMData serverHello(uint16_t suite, bool tls13) {
  PLMData body{0x03, 0x03};
  body.insert(body.end(), 32, 0x5A);
  body.insert(body.end(), {0x00, uint8_t(suite >> 8), uint8_t(suite), 0x00});
  if (tls13) {
    body.insert(body.end(), {0x00, 0x06, 0x00, 0x2B, 0x00, 0x02, 0x03, 0x04});
  } else {
    body.insert(body.end(), {0x00, 0x00});
  }
  PLMData handshake{0x02, 0x00, uint8_t(body.size() >> 8), uint8_t(body.size())};
  handshake.insert(handshake.end(), body.begin(), body.end());
  PLMData record{0x16, 0x03, 0x03, uint8_t(handshake.size() >> 8), uint8_t(handshake.size())};
  record.insert(record.end(), handshake.begin(), handshake.end());
  return record;
}

// A ClientHello record (one record holding exactly one hello).
PLMData clientHello() {
  PLMData body{0x03, 0x03};
  body.insert(body.end(), 32, 0x11);
  body.insert(body.end(), {0x00, 0x00, 0x02, 0x13, 0x01, 0x01, 0x00, 0x00, 0x00});
  PLMData handshake{0x01, 0x00, uint8_t(body.size() >> 8), uint8_t(body.size())};
  handshake.insert(handshake.end(), body.begin(), body.end());
  PLMData record{0x16, 0x03, 0x01, uint8_t(handshake.size() >> 8), uint8_t(handshake.size())};
  record.insert(record.end(), handshake.begin(), handshake.end());
  return record;
}

// One vision frame from the server: [UUID,] command, content length, padding
// length, content, zero padding.
PLMData visionFrame(bool withUUID, uint8_t command, const PLMData& content, uint16_t padding) {
  PLMData out = withUUID ? bytesFromHex(kUUIDHex) : PLMData{};
  out.insert(out.end(),
             {command, uint8_t(content.size() >> 8), uint8_t(content.size()), uint8_t(padding >> 8), uint8_t(padding)});
  out.insert(out.end(), content.begin(), content.end());
  out.insert(out.end(), padding, 0);
  return out;
}

}  // namespace

TEST(PLMOutboundVLESSPeer, ExchangeThroughV2Ray) {
  PLM_REQUIRE_PROGRAM("v2ray");
  PLM_REQUIRE_PROGRAM("socat");
  PLM_REQUIRE_PROGRAM("openssl");
  EchoServer echo;
  const std::string settings =
      R"("protocol":"vless","settings":{"clients":[{"id":")" + std::string(kTestUUID) + R"("}],"decryption":"none"})";
  V2RayServer plain(settings);
  V2RayServer tls(settings + R"(,"streamSettings":{"security":"tls","tlsSettings":{"certificates":[)"
                             R"({"certificateFile":"@CERT@","keyFile":"@KEY@"}]}})");
  for (bool overTLS : {false, true}) {
    SCOPED_TRACE(overTLS ? "TLS" : "plain");
    auto codec = v2rayCodec(vlessServer(kPLMVLESSFlowNone, overTLS ? kPLMServerPluginOverTLS : kPLMServerPluginNone),
                            "127.0.0.1", echo.port);
    EXPECT_EQ(codec->isOverTLS(), overTLS);
    auto stream = overTLS ? TestStream::tls(tls.port, "localhost") : TestStream::tcp(plain.port);
    ASSERT_TRUE(stream);
    const PLMData payload = patternData(90000, overTLS ? 1 : 2);
    auto result = runExchange(*codec, *stream, payload);
    EXPECT_FALSE(result.unwrapFailed);
    EXPECT_TRUE(result.received == payload) << result.received.size();
    EXPECT_FALSE(codec->responseVerifyData()) << "answer head accepted";
  }
}

TEST(PLMOutboundVLESSPeer, UnknownUserIsDropped) {
  PLM_REQUIRE_PROGRAM("v2ray");
  EchoServer echo;
  V2RayServer server(R"("protocol":"vless","settings":{"clients":[{"id":")" + std::string(kTestUUID) +
                     R"("}],"decryption":"none"})");
  auto codec = v2rayCodec(vlessServer(kPLMVLESSFlowNone, kPLMServerPluginNone, "0d1f4d0c-7c2e-4d4b-9a44-3d3f5f0c2a11"),
                          "127.0.0.1", echo.port);
  auto stream = TestStream::tcp(server.port);
  ASSERT_TRUE(stream);
  auto result = runExchange(*codec, *stream, plm_data("hello"), std::chrono::seconds(3));
  EXPECT_TRUE(result.received.empty());
}

TEST(PLMOutboundVLESS, RequestHeads) {
  struct Case {
    const char* name;
    PLMVLESSFlow flow;
    bool udp;
    std::string hex;
  };
  const std::string address =
      "0001bb"
      "020b" +
      hexFromBytes(plm_data("example.org"));
  const std::string visionAddOns =
      "12"
      "0a10" +
      hexFromBytes(plm_data("xtls-rprx-vision"));
  const Case cases[] = {
      {"TCP", kPLMVLESSFlowNone, false,
       "00" + kUUIDHex +
           "00"
           "01" +
           address.substr(2)},
      {"UDP", kPLMVLESSFlowNone, true,
       "00" + kUUIDHex +
           "00"
           "02" +
           address.substr(2)},
      {"vision TCP", kPLMVLESSFlowVision, false, "00" + kUUIDHex + visionAddOns + "01" + address.substr(2)},
      {"vision UDP", kPLMVLESSFlowVision, true, "00" + kUUIDHex + visionAddOns + "03"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto codec = v2rayCodec(vlessServer(c.flow), "example.org", 443, c.udp);
    auto head = codec->encryptProtocolHandshake();
    ASSERT_TRUE(head);
    EXPECT_EQ(hexFromBytes(*head), c.hex);
    EXPECT_EQ(codec->vlessXRVWriteState(),
              c.flow == kPLMVLESSFlowVision ? kPLMVisionStateNothingSent : kPLMVisionStatePadding);
    EXPECT_EQ(codec->vlessXRVNumberOfPaddings(), c.flow == kPLMVLESSFlowVision ? 7u : 0u);
  }
  // IP text travels in domain form too.
  EXPECT_EQ(hexFromBytes(*v2rayCodec(vlessServer(kPLMVLESSFlowNone), "1.2.3.4", 80)->encryptProtocolHandshake()),
            "00" + kUUIDHex +
                "00"
                "01"
                "0050"
                "0207" +
                hexFromBytes(plm_data("1.2.3.4")));
  EXPECT_FALSE(v2rayCodec(vlessServer(kPLMVLESSFlowNone, kPLMServerPluginNone, "not-a-uuid"), "a", 1)
                   ->encryptProtocolHandshake());
  EXPECT_FALSE(v2rayCodec(vlessServer(kPLMVLESSFlowNone), std::string(256, 'a'), 1)->encryptProtocolHandshake());
  auto plainCodec = v2rayCodec(vlessServer(kPLMVLESSFlowNone), "example.org", 443);
  EXPECT_EQ(joined(*plainCodec->encryptData(plm_data("payload"))), plm_data("payload"));
  EXPECT_FALSE(plainCodec->encryptData(PLMData{}));
}

TEST(PLMOutboundVLESS, AnswerHeadSplitWrongOrCut) {
  struct Case {
    const char* name;
    std::vector<AnswerStep> steps;
  };
  const std::vector<Case> cases = {
      {"head and payload in one read", {{concat({PLMData{0, 0}, plm_data("hi")}), "hi"}}},
      {"one byte waits", {{PLMData{0}, ""}, {concat({PLMData{0}, plm_data("hi")}), "hi"}}},
      {"add-ons wait for all their bytes",
       {{PLMData{0, 5}, ""}, {PLMData{1, 2, 3, 4}, ""}, {concat({PLMData{5}, plm_data("x")}), "x"}}},
      {"head alone", {{PLMData{0, 0}, ""}, {plm_data("later"), "later"}}},
      {"wrong version", {{PLMData{1, 0, 'h', 'i'}, std::nullopt}}},
      {"wrong version after a wait", {{PLMData{2}, ""}, {PLMData{0}, std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto codec = v2rayCodec(vlessServer(kPLMVLESSFlowNone), "example.org", 443);
    ASSERT_TRUE(codec->encryptProtocolHandshake());
    runAnswerSteps(*codec, c.steps);
  }
}

// The vision flow as the frames say it must go: the first write carries the UUID
// and pads a ClientHello, the server's first handshake decides how our padding ends.
TEST(PLMOutboundVLESS, VisionFramesAndStates) {
  {
    auto codec = v2rayCodec(vlessServer(kPLMVLESSFlowVision), "example.org", 443);
    const PLMData hello = clientHello();
    ASSERT_TRUE(PLMTLSHandshakeParser::isTLSClientHello(hello));
    auto pieces = codec->encryptData(hello);
    ASSERT_TRUE(pieces);
    EXPECT_TRUE(codec->vlessContentIsTLS());
    const PLMData frame = joined(*pieces);
    ASSERT_GE(frame.size(), 16u + 5 + hello.size());
    EXPECT_EQ(hexFromBytes(PLMData(frame.begin(), frame.begin() + 16)), kUUIDHex);
    EXPECT_EQ(frame[16], 0x00) << "padding goes on";
    EXPECT_EQ((size_t(frame[17]) << 8) | frame[18], hello.size());
    const size_t padding = (size_t(frame[19]) << 8) | frame[20];
    EXPECT_EQ(frame.size(), 21 + hello.size() + padding);
    EXPECT_EQ(PLMData(frame.begin() + 21, frame.begin() + 21 + long(hello.size())), hello);
    EXPECT_EQ(codec->vlessXRVWriteState(), kPLMVisionStatePadding);
    EXPECT_EQ(codec->vlessXRVNumberOfPaddings(), 6u);
    // A later write carries no UUID.
    const PLMData second = joined(*codec->encryptData(plm_data("next")));
    EXPECT_EQ(second[0], 0x00);
    EXPECT_EQ(hexFromBytes(PLMData(second.begin() + 1, second.begin() + 3)), "0004");
  }
  {
    auto codec = v2rayCodec(vlessServer(kPLMVLESSFlowVision), "example.org", 443);
    ASSERT_TRUE(codec->encryptData(plm_data("GET / HTTP/1.1\r\n\r\n")));
    EXPECT_FALSE(codec->vlessContentIsTLS());
  }
  struct Case {
    const char* name;
    PLMData content;
    PLMVisionState nextWriteState;
  };
  const Case cases[] = {
      {"TLS 1.3 with a 1.3 suite goes direct", serverHello(0x1301, true), kPLMVisionStateDirect},
      {"TLS 1.2 ends padding", serverHello(0xC02F, false), kPLMVisionStatePaddingEnded},
      {"no handshake leaves it", plm_data("HTTP/1.1 200 OK\r\n\r\n"), kPLMVisionStateNothingSent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto codec = v2rayCodec(vlessServer(kPLMVLESSFlowVision), "example.org", 443);
    ASSERT_TRUE(codec->encryptProtocolHandshake());
    EXPECT_EQ(codec->vlessXRVNextWriteState(), kPLMVisionStateNothingSent);
    const PLMData answer = concat({PLMData{0, 0}, visionFrame(true, 0, c.content, 37)});
    // Split inside the frame: it waits whole.
    bool flag = false;
    auto first = codec->unwrapHandshakeWithTCPData(PLMData(answer.begin(), answer.begin() + 20), &flag);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->empty());
    auto rest = codec->unwrapTCPData(PLMData(answer.begin() + 20, answer.end()), &flag);
    ASSERT_TRUE(rest);
    EXPECT_EQ(joined(*rest), c.content);
    EXPECT_EQ(codec->vlessXRVNextWriteState(), c.nextWriteState);
    EXPECT_EQ(codec->vlessXRVReadState(), kPLMVisionStatePadding);
    // The next frame (no UUID) ends padding on the read side.
    auto later = codec->unwrapTCPData(visionFrame(false, 1, plm_data("tail"), 0), &flag);
    ASSERT_TRUE(later);
    EXPECT_EQ(plm_string(joined(*later)), "tail");
    EXPECT_EQ(codec->vlessXRVReadState(), kPLMVisionStatePaddingEnded);
  }
  {
    // A first frame that names another user is refused.
    auto codec = v2rayCodec(vlessServer(kPLMVLESSFlowVision), "example.org", 443);
    PLMData frame = visionFrame(true, 0, plm_data("x"), 0);
    frame[0] ^= 0xFF;
    bool flag = false;
    EXPECT_FALSE(codec->unwrapHandshakeWithTCPData(concat({PLMData{0, 0}, frame}), &flag));
  }
}

// Datagrams of a carrier: the length-prefixed frames without flow, XUDP with it.
TEST(PLMOutboundVLESS, CarrierAnswersAreCutIntoDatagrams) {
  auto codec = v2rayCodec(vlessServer(kPLMVLESSFlowNone), "1.1.1.1", 53, true);
  std::vector<std::string> ips;
  std::vector<uint16_t> ports;
  bool flag = false;
  auto out = codec->unwrapHandshakeWithTCPData(bytesFromHex("0000"
                                                            "0002"
                                                            "6869"
                                                            "0003"
                                                            "61"),
                                               &ips, &ports, &flag);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0], plm_data("hi"));
  out = codec->unwrapTCPData(bytesFromHex("6263"), &ips, &ports, &flag);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0], plm_data("abc"));
  // Each datagram written goes out as one length-prefixed frame.
  auto frames = codec->encryptData(plm_data("q"));
  ASSERT_TRUE(frames);
  EXPECT_EQ(joined(*frames), bytesFromHex("000171"));
}
