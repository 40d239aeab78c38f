// Trojan through the trojan server (TLS with a certificate made for the test), and
// the exact request heads of Trojan and AnyTLS.
#include <gtest/gtest.h>

#include "OutboundTestSupport.h"
#include "outbound/PLMAnyTLSSession.h"

using namespace plm::test;

namespace {

std::shared_ptr<PLMServer> tlsServer(PLMServerProtocol protocol, const std::string& password) {
  auto server = proxyServer(protocol, std::nullopt, password);
  server->setPlugin(kPLMServerPluginOverTLS);
  server->setTag("tls-test");
  return server;
}

struct TrojanServer {
  TemporaryFolder folder;
  uint16_t port = 0;
  std::unique_ptr<Peer> peer;
  TrojanServer(const std::string& password, uint16_t fallbackPort) {
    port = freePort();
    EXPECT_EQ(runCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout '" +
                         folder.file("key.pem") + "' -out '" + folder.file("cert.pem") + "' 2>/dev/null"),
              0);
    folder.write("config.json", R"({
  "run_type": "server", "local_addr": "127.0.0.1", "local_port": )" +
                                    std::to_string(port) + R"(,
  "remote_addr": "127.0.0.1", "remote_port": )" +
                                    std::to_string(fallbackPort) + R"(,
  "password": [")" + password + R"("], "log_level": 3,
  "ssl": {"cert": ")" + folder.file("cert.pem") +
                                    R"(", "key": ")" + folder.file("key.pem") + R"(",
          "key_password": "", "prefer_server_cipher": true, "alpn": ["http/1.1"], "reuse_session": true,
          "session_ticket": false, "session_timeout": 600, "plain_http_response": "", "curves": "", "dhparam": ""},
  "tcp": {"prefer_ipv4": true, "no_delay": true, "keep_alive": true, "reuse_port": false, "fast_open": false,
          "fast_open_qlen": 20},
  "mysql": {"enabled": false}
})");
    peer = std::make_unique<Peer>(std::vector<std::string>{"trojan", "-c", folder.file("config.json")});
    EXPECT_TRUE(waitForListener(port)) << "trojan did not start";
  }
};

}  // namespace

TEST(PLMOutboundTrojanPeer, ExchangeThroughTrojanServer) {
  PLM_REQUIRE_PROGRAM("trojan");
  PLM_REQUIRE_PROGRAM("openssl");
  PLM_REQUIRE_PROGRAM("socat");
  EchoServer echo;
  EchoServer fallback;
  TrojanServer trojan("trojan-test-pw", fallback.port);
  auto codec = codecFor(tlsServer(kPLMServerProtocolTrojan, "trojan-test-pw"), "127.0.0.1", echo.port);
  EXPECT_TRUE(codec->isOverTLS());
  EXPECT_FALSE(codec->isNegotiableObfs());
  auto stream = TestStream::tls(trojan.port, "localhost");
  ASSERT_TRUE(stream) << "TLS to trojan failed";
  const PLMData payload = patternData(80000, 8);
  auto result = runExchange(*codec, *stream, payload);
  EXPECT_FALSE(result.unwrapFailed);
  EXPECT_TRUE(result.received == payload) << result.received.size();
}

TEST(PLMOutboundTrojanPeer, WrongPasswordIsHandedToTheFallback) {
  PLM_REQUIRE_PROGRAM("trojan");
  EchoServer echo;
  // The fallback answers with a fixed text; a proper Trojan session would echo. It then
  // reads on until the server lets go: closing with the request unread would send a
  // reset, which can overtake the answer before the server has read it.
  uint16_t fallbackPort = freePort();
  Peer fallback(
      std::vector<std::string>{"socat", "TCP-LISTEN:" + std::to_string(fallbackPort) + ",bind=127.0.0.1,reuseaddr,fork",
                               "SYSTEM:echo fallback-answer; exec cat >/dev/null"});
  ASSERT_TRUE(waitForListener(fallbackPort));
  TrojanServer trojan("right", fallbackPort);
  // The right secret on the same server reaches the echo, so the fallback answer
  // for the wrong one is the server's refusal and not a broken set-up.
  struct Case {
    const char* password;
    std::string answer;
  };
  const Case cases[] = {{"right", "hello"}, {"wrong", "fallback-answer"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    auto codec = codecFor(tlsServer(kPLMServerProtocolTrojan, c.password), "127.0.0.1", echo.port);
    auto stream = TestStream::tls(trojan.port, "localhost");
    ASSERT_TRUE(stream);
    auto result = runExchange(*codec, *stream, plm_data("hello"), std::chrono::seconds(5));
    EXPECT_EQ(plm_string(result.received).substr(0, c.answer.size()), c.answer);
  }
}

TEST(PLMOutboundTrojan, RequestBytes) {
  auto codec = codecFor(tlsServer(kPLMServerProtocolTrojan, "password"), "abc", 443);
  auto request = codec->encryptProtocolHandshake();
  ASSERT_TRUE(request);
  ASSERT_EQ(request->size(), 56u + 2 + 3 + 3 + 2 + 2);
  // SHA-224("password") in lower-case hex.
  EXPECT_EQ(plm_string(PLMData(request->begin(), request->begin() + 56)),
            "d63dc919e201d7bc4c825630d2cf25fdc93d4b2f0d46706d29038d01");
  EXPECT_EQ(hexFromBytes(PLMData(request->begin() + 56, request->end())),
            "0d0a"
            "010303616263"
            "01bb"
            "0d0a");
  EXPECT_EQ(joined(*codec->encryptData(plm_data("payload"))), plm_data("payload"));
  bool close = false;
  EXPECT_EQ(joined(*codec->unwrapHandshakeWithTCPData(plm_data("answer"), &close)), plm_data("answer"));

  auto udp = codecFor(tlsServer(kPLMServerProtocolTrojan, "password"), "abc", 443, true, kPLMLocalSourcePacketStack);
  auto udpRequest = udp->encryptProtocolHandshake();
  ASSERT_TRUE(udpRequest);
  EXPECT_EQ((*udpRequest)[58], 0x03) << "UDP associate";
  // Not the carrier: every payload and every answer fails.
  EXPECT_FALSE(udp->encryptData(plm_data("x")));
  EXPECT_FALSE(udp->unwrapTCPData(plm_data("x"), &close));

  EXPECT_FALSE(
      codecFor(tlsServer(kPLMServerProtocolTrojan, "pw"), std::string(256, 'a'), 1)->encryptProtocolHandshake());
}

TEST(PLMOutboundTrojan, CarrierAnswersAreCutIntoDatagrams) {
  auto carrier = codecFor(tlsServer(kPLMServerProtocolTrojan, "pw"), "abc", 53, true, kPLMLocalSourceUDPOverTCP);
  // type 1, 8.8.8.8:53, length 3, CR LF, "abc"; then a frame cut inside its payload.
  const PLMData frame = bytesFromHex(
      "01080808080035"
      "0003"
      "0d0a"
      "616263");
  PLMData input = frame;
  input.insert(input.end(), frame.begin(), frame.end() - 2);
  std::vector<std::string> ips;
  std::vector<uint16_t> ports;
  bool close = false;
  auto first = carrier->unwrapTCPData(input, &ips, &ports, &close);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0], plm_data("abc"));
  EXPECT_EQ(ips, std::vector<std::string>{"8.8.8.8"});
  EXPECT_EQ(ports, std::vector<uint16_t>{53});
  auto second = carrier->unwrapTCPData(PLMData(frame.end() - 2, frame.end()), &ips, &ports, &close);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ(ips.size(), 2u);
  EXPECT_FALSE(carrier->unwrapTCPData(bytesFromHex("09000000000000000d0a"), &ips, &ports, &close))
      << "unknown address type";
}

TEST(PLMOutboundAnyTLS, RequestHeads) {
  const std::string marker =
      "03"
      "17" +
      hexFromBytes(plm_data("sp.v2.udp-over-tcp.arpa")) + "0000";
  auto codec = codecFor(tlsServer(kPLMServerProtocolAnyTLS, "secret"), "abc", 443);
  ASSERT_TRUE(codec->anytlsSession());
  EXPECT_EQ(codec->anytlsSession()->state(), PLMAnyTLSSession::kStateNew);
  EXPECT_EQ(*codec->encryptKey(), PLMEncryptor::SHA256WithData(plm_data("secret")));
  EXPECT_EQ(hexFromBytes(*codec->encryptProtocolHandshake()),
            "0303616263"
            "01bb");
  EXPECT_EQ(joined(*codec->encryptData(plm_data("p"))), plm_data("p"));

  auto udp = codecFor(tlsServer(kPLMServerProtocolAnyTLS, "secret"), "abc", 53, true, kPLMLocalSourceUDPOverTCP);
  EXPECT_EQ(hexFromBytes(*udp->encryptProtocolHandshake()), marker +
                                                                "00"
                                                                "0303616263"
                                                                "0035");
  // SagerNet frame: family 0 (IPv4), 1.1.1.1:53, length 2, "hi".
  std::vector<std::string> ips;
  std::vector<uint16_t> ports;
  bool close = false;
  auto datagrams = udp->unwrapTCPData(bytesFromHex("00010101010035"
                                                   "0002"
                                                   "6869"),
                                      &ips, &ports, &close);
  ASSERT_TRUE(datagrams);
  ASSERT_EQ(datagrams->size(), 1u);
  EXPECT_EQ((*datagrams)[0], plm_data("hi"));
  EXPECT_EQ(ips, std::vector<std::string>{"1.1.1.1"});

  // A UDP codec that rides a carrier derives nothing.
  auto rider = PLMOutboundConnection::initWithTargetAddress("abc", 53, "", kPLMTransportTypeUDP);
  rider->setUDPOverTCP(true);
  rider->setServer(tlsServer(kPLMServerProtocolAnyTLS, "secret"));
  EXPECT_FALSE(rider->anytlsSession());
}
