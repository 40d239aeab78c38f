// End to end through Debian's servers: the dial tool opens one connection through a
// server line and 2 MiB go to an echo destination and come back intact, for every
// protocol, method and transport those servers speak.
#include <gtest/gtest.h>

#include <optional>

#include "DialPeers.h"
#include "DialTestSupport.h"

using namespace plm::test;

namespace {

struct Case {
  std::string name;
  std::string line;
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

// The client ends its direction as soon as it has written (stdin closes at once), as
// a request-then-shutdown client does. Over TCP the end travels to the destination, over
// TLS 1.3 as a close_notify; a WebSocket and TLS 1.2 have no half-close, so the answer is
// read until the destination goes quiet. stunnel drops the whole flow at a bare TCP end
// below TLS. v2ray keeps its default policy here: a server that waits after the
// client's end.
TEST(PLMDialPeers, TheAnswerToAClientThatEndedItsDirectionComesWhole) {
  PLM_REQUIRE_PROGRAM("v2ray");
  PLM_REQUIRE_PROGRAM("stunnel4");
  PLM_REQUIRE_PROGRAM("tinyproxy");
  PLM_REQUIRE_PROGRAM("danted");
  EchoServer echo;
  // tinyproxy ends its relay at the client's end even without TLS: it is tried where
  // that end does not reach it.
  TinyProxy tinyproxy;
  Dante dante;
  Stunnel stunnel({tinyproxy.port, dante.port});
  Stunnel stunnel12({tinyproxy.port, dante.port}, true);
  const std::string id = kTestUUID;
  const std::string vmess = R"("protocol":"vmess","settings":{"clients":[{"id":")" + id + R"(","alterId":0}]})";
  const std::string tls =
      R"("security":"tls","tlsSettings":{"certificates":[{"certificateFile":"@CERT@","keyFile":"@KEY@"}]})";
  auto ws = [](const std::string& path) { return R"("network":"ws","wsSettings":{"path":")" + path + R"("})"; };
  struct HalfCloseCase {
    std::string name, inbound, line;
    const Stunnel* front = nullptr;  // else a v2ray server of `inbound`
    uint16_t back = 0;
  };
  const std::vector<HalfCloseCase> cases = {
      {"vmess tcp, no cipher", vmess, "method=none, password=" + id},
      {"vmess tcp, aes-128-gcm", vmess, "method=aes-128-gcm, password=" + id},
      {"vmess ws", vmess + R"(,"streamSettings":{)" + ws("/v") + "}",
       "method=chacha20-ietf-poly1305, password=" + id + ", obfs=ws, obfs-uri=/v"},
      {"vmess wss, no cipher", vmess + R"(,"streamSettings":{)" + ws("/v") + "," + tls + "}",
       "method=none, password=" + id + ", obfs=wss, obfs-uri=/v, obfs-host=localhost"},
      {"vless ws",
       R"("protocol":"vless","settings":{"clients":[{"id":")" + id + R"("}],"decryption":"none"},"streamSettings":{)" +
           ws("/l") + "}",
       "method=none, password=" + id + ", obfs=ws, obfs-uri=/l"},
      {"trojan wss",
       R"("protocol":"trojan","settings":{"clients":[{"password":"trojan-pw"}]},"streamSettings":{)" + ws("/t") + "," +
           tls + "}",
       "password=trojan-pw, obfs=wss, obfs-uri=/t, obfs-host=localhost"},
      {"shadowsocks ws",
       R"("protocol":"shadowsocks","settings":{"method":"aes-128-gcm","password":"ss-pw"},"streamSettings":{)" +
           ws("/s") + "}",
       "method=aes-128-gcm, password=ss-pw, obfs=ws, obfs-uri=/s"},
      {"trojan tls",
       R"("protocol":"trojan","settings":{"clients":[{"password":"trojan-pw"}]},"streamSettings":{)" + tls + "}",
       "password=trojan-pw, over-tls=true, tls-host=localhost"},
      {"vless tls",
       R"("protocol":"vless","settings":{"clients":[{"id":")" + id + R"("}],"decryption":"none"},"streamSettings":{)" +
           tls + "}",
       "method=none, password=" + id + ", obfs=over-tls, obfs-host=localhost"},
      {"socks5 tls 1.3, stunnel before danted", "", "over-tls=true, tls-host=localhost", &stunnel, dante.port},
      {"socks5 tls 1.2, stunnel before danted", "", "over-tls=true, tls-host=localhost", &stunnel12, dante.port},
      {"http tls 1.2, stunnel before tinyproxy", "", "over-tls=true, tls-host=localhost", &stunnel12, tinyproxy.port},
  };
  forEachConcurrently(cases, [&](const HalfCloseCase& c) {
    SCOPED_TRACE(c.name);
    std::optional<V2RayServer> server;
    if (!c.front) server.emplace(c.inbound);
    const uint16_t port = c.front ? c.front->ports.at(c.back) : server->port;
    const std::string protocol = c.name.substr(0, c.name.find(' '));
    DialRun run =
        dialTo(echo, protocol + "=127.0.0.1:" + std::to_string(port) + ", " + c.line + ", tag=H", {"--insecure"});
    run.input = patternData(256 * 1024, 9);
    run.expectOutput = 0;
    const DialResult result = runDial(run);
    EXPECT_EQ(result.exitCode, 0) << result.error;
    EXPECT_EQ(result.output.size(), run.input.size()) << result.error;
    EXPECT_EQ(sha256Hex(result.output), sha256Hex(run.input));
  });
}

TEST(PLMDialPeers, ShadowsocksLibevEveryMethod) {
  PLM_REQUIRE_PROGRAM("ss-server");
  EchoServer echo;
  // Every method of ss-server that the codec knows (its camellia ciphers it does not).
  const std::vector<std::string> methods = {"rc4-md5",
                                            "aes-128-cfb",
                                            "aes-192-cfb",
                                            "aes-256-cfb",
                                            "aes-128-ctr",
                                            "aes-192-ctr",
                                            "aes-256-ctr",
                                            "bf-cfb",
                                            "salsa20",
                                            "chacha20",
                                            "chacha20-ietf",
                                            "aes-128-gcm",
                                            "aes-192-gcm",
                                            "aes-256-gcm",
                                            "chacha20-ietf-poly1305",
                                            "xchacha20-ietf-poly1305"};
  std::vector<std::unique_ptr<ShadowsocksLibev>> servers;
  std::vector<Case> cases;
  for (const auto& method : methods) {
    servers.push_back(std::make_unique<ShadowsocksLibev>(method, "ss-pw-" + method));
    cases.push_back({method, "shadowsocks=" + servers.back()->at() + ", method=" + method + ", password=ss-pw-" +
                                 method + ", tag=S"});
  }
  forEachConcurrently(cases, [&](const Case& c) {
    SCOPED_TRACE(c.name);
    expectEcho(dialTo(echo, c.line));
  });
}

TEST(PLMDialPeers, SimpleObfsInFrontOfShadowsocksLibev) {
  PLM_REQUIRE_PROGRAM("ss-server");
  PLM_REQUIRE_PROGRAM("obfs-server");
  EchoServer echo;
  ShadowsocksLibev ss("chacha20-ietf-poly1305", "obfs-pw");
  std::vector<Case> cases;
  std::vector<std::unique_ptr<Peer>> obfs;
  for (const std::string mode : {"http", "tls"}) {
    const uint16_t port = freePort();
    obfs.push_back(
        startPeer({"obfs-server", "-s", "127.0.0.1", "-p", std::to_string(port), "--obfs", mode, "-r", ss.at()}, port,
                  "obfs-server"));
    cases.push_back({mode, "shadowsocks=127.0.0.1:" + std::to_string(port) +
                               ", method=chacha20-ietf-poly1305, password=obfs-pw, obfs=" + mode +
                               ", obfs-host=www.example.com, tag=S"});
  }
  forEachConcurrently(cases, [&](const Case& c) {
    SCOPED_TRACE(c.name);
    expectEcho(dialTo(echo, c.line));
  });
}

TEST(PLMDialPeers, TrojanWithAndWithoutAPin) {
  PLM_REQUIRE_PROGRAM("trojan");
  EchoServer echo;
  TrojanGFW trojan("trojan-pw");
  std::string publicKeyPin;
  runCommand("openssl x509 -in '" + trojan.certificate.cert +
                 "' -pubkey -noout | openssl pkey -pubin -outform DER | sha256sum | cut -c1-64",
             &publicKeyPin);
  publicKeyPin.resize(64);
  const std::string line = "trojan=" + trojan.at() + ", password=trojan-pw, over-tls=true, tls-host=localhost";
  struct PinCase {
    std::string name, line;
    std::vector<std::string> options;
  };
  const std::vector<PinCase> cases = {
      {"verified by its authority", line + ", tls-verification=true, tag=T", {"--ca", trojan.certificate.cert}},
      {"certificate pin", line + ", tls-cert-sha256=" + trojan.certificate.sha256 + ", tag=T", {}},
      {"public key pin", line + ", tls-pubkey-sha256=" + publicKeyPin + ", tag=T", {}},
      // A pin is checked even when verification is switched off.
      {"certificate pin, insecure",
       line + ", tls-cert-sha256=" + trojan.certificate.sha256 + ", tag=T",
       {"--insecure"}},
  };
  forEachConcurrently(cases, [&](const PinCase& c) {
    SCOPED_TRACE(c.name);
    expectEcho(dialTo(echo, c.line, c.options));
  });
}

TEST(PLMDialPeers, HTTPAndSOCKS5ProxiesPlainAndBehindTLS) {
  PLM_REQUIRE_PROGRAM("tinyproxy");
  PLM_REQUIRE_PROGRAM("microsocks");
  PLM_REQUIRE_PROGRAM("danted");
  PLM_REQUIRE_PROGRAM("stunnel4");
  EchoServer echo;
  TinyProxy open;
  TinyProxy guarded("proxy-user", "proxy-pw");
  Microsocks microsocks("socks-user", "socks-pw");
  Dante dante;
  Stunnel stunnel({guarded.port, microsocks.port});
  auto at = [](uint16_t port) { return "127.0.0.1:" + std::to_string(port); };
  const std::string tls = ", over-tls=true, tls-host=localhost, tls-verification=true";
  const std::vector<Case> cases = {
      {"tinyproxy", "http=" + at(open.port) + ", tag=H"},
      {"tinyproxy with Basic auth", "http=" + at(guarded.port) + ", username=proxy-user, password=proxy-pw, tag=H"},
      {"microsocks", "socks5=" + at(microsocks.port) + ", username=socks-user, password=socks-pw, tag=S"},
      {"danted", "socks5=" + at(dante.port) + ", tag=S"},
      {"HTTP behind stunnel",
       "http=" + at(stunnel.ports.at(guarded.port)) + ", username=proxy-user, password=proxy-pw" + tls + ", tag=H"},
      {"SOCKS5 behind stunnel", "socks5=" + at(stunnel.ports.at(microsocks.port)) +
                                    ", username=socks-user, password=socks-pw" + tls + ", tag=S"},
  };
  forEachConcurrently(cases, [&](const Case& c) {
    SCOPED_TRACE(c.name);
    expectEcho(dialTo(echo, c.line, {"--ca", stunnel.certificate.cert}));
  });
}
