#pragma once
// A v2ray server on loopback with one inbound (VMess or VLESS) and a freedom
// outbound, so a proxied connection reaches the test's echo server.
#include <string>

#include "OutboundTestSupport.h"

namespace plm::test {

inline constexpr const char* kTestUUID = "b831381d-6324-4d53-ad4f-8cda48b30811";

struct V2RayServer {
  TemporaryFolder folder;
  uint16_t port = 0;
  std::unique_ptr<Peer> peer;
  // `inbound` is the inbound's "protocol", "settings" and optional
  // "streamSettings" members; "@CERT@" and "@KEY@" become the paths of a
  // certificate for "localhost" made here.
  explicit V2RayServer(std::string inbound) {
    port = freePort();
    auto replace = [&](const std::string& mark, const std::string& value) {
      for (size_t at; (at = inbound.find(mark)) != std::string::npos;) inbound.replace(at, mark.size(), value);
    };
    if (inbound.find("@CERT@") != std::string::npos) {
      TestCertificate certificate(folder);
      replace("@CERT@", certificate.cert);
      replace("@KEY@", certificate.key);
    }
    folder.write("config.json", R"({"log":{"loglevel":"none"},"inbounds":[{"listen":"127.0.0.1","port":)" +
                                    std::to_string(port) + "," + inbound +
                                    R"(}],"outbounds":[{"protocol":"freedom"}]})");
    peer = std::make_unique<Peer>(std::vector<std::string>{"v2ray", "-config", folder.file("config.json")});
    EXPECT_TRUE(waitForListener(port)) << "v2ray did not start";
  }
};

inline std::shared_ptr<PLMOutboundConnection> v2rayCodec(const std::shared_ptr<PLMServer>& server,
                                                         const std::string& host, uint16_t port,
                                                         bool udpOverTCP = false) {
  auto codec = PLMOutboundConnection::initWithTargetAddress(host, port, "test", kPLMTransportTypeTCP);
  codec->setUDPOverTCP(udpOverTCP);
  if (udpOverTCP) codec->setLocalSource(kPLMLocalSourceUDPOverTCP);
  codec->setServer(server);
  return codec;
}

// One read of a server's answer and what the codec must deliver for it (nullopt:
// it fails).
struct AnswerStep {
  PLMData bytes;
  std::optional<std::string> out;
};

// The first read goes to the handshake unwrap, later ones to the stream unwrap.
inline void runAnswerSteps(PLMOutboundConnection& codec, const std::vector<AnswerStep>& steps) {
  bool first = true;
  for (const auto& step : steps) {
    bool flag = false;
    auto out = first ? codec.unwrapHandshakeWithTCPData(step.bytes, &flag) : codec.unwrapTCPData(step.bytes, &flag);
    first = false;
    ASSERT_EQ(out.has_value(), step.out.has_value());
    if (out) {
      EXPECT_EQ(plm_string(joined(*out)), *step.out);
    }
  }
}

}  // namespace plm::test
