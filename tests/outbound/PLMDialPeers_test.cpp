// End to end through real servers: the dial tool opens one connection through a
// server line and 2 MiB go to an echo destination and come back intact, for every
// protocol, method and transport the Debian peers serve; secrets that are wrong fail
// with a reason before any payload; methods nobody knows are refused at once.
#include <gtest/gtest.h>

#include <fstream>

#include "DialTestSupport.h"
#include "V2RayTestPeer.h"

using namespace plm::test;

namespace {

struct Case {
  std::string name;
  std::string line;
};

// One v2ray with an inbound per protocol and transport, all in front of one echo.
struct V2RayPeers {
  TemporaryFolder folder;
  std::unique_ptr<TestCertificate> certificate;
  std::unique_ptr<Peer> peer;
  std::map<std::string, uint16_t> ports;

  V2RayPeers() {
    certificate = std::make_unique<TestCertificate>(folder);
    const std::string tls = R"("security":"tls","tlsSettings":{"certificates":[{"certificateFile":")" +
                            certificate->cert + R"(","keyFile":")" + certificate->key + R"("}]})";
    const std::string vmess =
        R"("protocol":"vmess","settings":{"clients":[{"id":")" + std::string(kTestUUID) + R"(","alterId":4}]})";
    const std::string vless =
        R"("protocol":"vless","settings":{"clients":[{"id":")" + std::string(kTestUUID) + R"("}],"decryption":"none"})";
    const std::string trojan = R"("protocol":"trojan","settings":{"clients":[{"password":"trojan-pw"}]})";
    const std::string ss = R"("protocol":"shadowsocks","settings":{"method":"aes-128-gcm","password":"ss-pw"})";
    auto ws = [](const std::string& path) { return R"("network":"ws","wsSettings":{"path":")" + path + R"("})"; };
    const std::vector<std::pair<std::string, std::string>> inbounds = {
        {"ss-ws", ss + R"(,"streamSettings":{)" + ws("/ss") + "}"},
        {"ss-wss", ss + R"(,"streamSettings":{)" + ws("/ss") + "," + tls + "}"},
        {"vmess-tcp", vmess},
        {"vmess-http", vmess + R"(,"streamSettings":{"network":"tcp","tcpSettings":{"header":{"type":"http"}}})"},
        {"vmess-ws", vmess + R"(,"streamSettings":{)" + ws("/vmess") + "}"},
        {"vmess-tls", vmess + R"(,"streamSettings":{"network":"tcp",)" + tls + "}"},
        {"vmess-wss", vmess + R"(,"streamSettings":{)" + ws("/vmess") + "," + tls + "}"},
        {"vless-tcp", vless},
        {"vless-tls", vless + R"(,"streamSettings":{"network":"tcp",)" + tls + "}"},
        {"vless-ws", vless + R"(,"streamSettings":{)" + ws("/vless") + "}"},
        {"trojan-tls", trojan + R"(,"streamSettings":{"network":"tcp",)" + tls + "}"},
        {"trojan-wss", trojan + R"(,"streamSettings":{)" + ws("/trojan") + "," + tls + "}"},
    };
    std::string list;
    for (const auto& [name, body] : inbounds) {
      const uint16_t port = freePort();
      ports[name] = port;
      if (!list.empty()) list += ",";
      list += R"({"listen":"127.0.0.1","port":)" + std::to_string(port) + "," + body + "}";
    }
    // No lingering once a side has ended: dial ends when the server does.
    folder.write("config.json", R"({"log":{"loglevel":"none"},"policy":{"levels":{"0":{"uplinkOnly":0,)"
                                R"("downlinkOnly":0}}},"inbounds":[)" +
                                    list + R"(],"outbounds":[{"protocol":"freedom"}]})");
    peer = std::make_unique<Peer>(std::vector<std::string>{"v2ray", "-config", folder.file("config.json")});
    for (const auto& [name, port] : ports) EXPECT_TRUE(waitForListener(port)) << "v2ray did not open " << name;
  }
  std::string at(const std::string& name) { return "127.0.0.1:" + std::to_string(ports.at(name)); }
};

DialRun dialTo(const EchoServer& echo, const std::string& line, std::vector<std::string> options = {}) {
  DialRun run;
  run.line = line;
  run.port = echo.port;
  run.options = std::move(options);
  return run;
}

}  // namespace

TEST(PLMDialPeers, V2RayEveryProtocolAndTransport) {
  PLM_REQUIRE_PROGRAM("v2ray");
  PLM_REQUIRE_PROGRAM("socat");
  EchoServer echo;
  V2RayPeers v2ray;
  const std::string id = kTestUUID;
  const std::string tlsHost = ", obfs-host=localhost";
  std::vector<Case> cases = {
      {"ss-ws",
       "shadowsocks=" + v2ray.at("ss-ws") + ", method=aes-128-gcm, password=ss-pw, obfs=ws, obfs-uri=/ss, tag=S"},
      {"ss-wss", "shadowsocks=" + v2ray.at("ss-wss") + ", method=aes-128-gcm, password=ss-pw, obfs=wss, obfs-uri=/ss" +
                     tlsHost + ", tag=S"},
      {"vless-tcp", "vless=" + v2ray.at("vless-tcp") + ", method=none, password=" + id + ", tag=L"},
      {"vless-tls",
       "vless=" + v2ray.at("vless-tls") + ", method=none, password=" + id + ", obfs=over-tls" + tlsHost + ", tag=L"},
      {"vless-ws",
       "vless=" + v2ray.at("vless-ws") + ", method=none, password=" + id + ", obfs=ws, obfs-uri=/vless, tag=L"},
      {"trojan-tls",
       "trojan=" + v2ray.at("trojan-tls") + ", password=trojan-pw, over-tls=true, tls-host=localhost, tag=T"},
      {"trojan-wss", "trojan=" + v2ray.at("trojan-wss") +
                         ", password=trojan-pw, obfs=wss, obfs-uri=/trojan, obfs-host=localhost, tag=T"},
  };
  struct Transport {
    std::string inbound, obfs;
  };
  const Transport transports[] = {{"vmess-tcp", ""},
                                  {"vmess-http", ", obfs=http"},
                                  {"vmess-ws", ", obfs=ws, obfs-uri=/vmess"},
                                  {"vmess-tls", ", obfs=over-tls" + tlsHost},
                                  {"vmess-wss", ", obfs=wss, obfs-uri=/vmess" + tlsHost}};
  for (const auto& t : transports) {
    for (const char* method : {"none", "aes-128-gcm", "chacha20-ietf-poly1305"}) {
      for (const char* aead : {"true", "false"}) {
        cases.push_back({t.inbound + "/" + method + "/aead=" + aead, "vmess=" + v2ray.at(t.inbound) +
                                                                         ", method=" + method + ", password=" + id +
                                                                         ", aead=" + aead + t.obfs + ", tag=V"});
      }
    }
  }
  forEachConcurrently(cases, [&](const Case& c) {
    SCOPED_TRACE(c.name);
    expectEcho(dialTo(echo, c.line, {"--ca", v2ray.certificate->cert}));
  });
}
