// Every road on which a server line speaks TLS, against servers that speak TLS 1.3 and
// servers held to TLS 1.2: the hello a tap in front of the server reads off the wire
// is the browser layout's byte for byte apart from its random parts, the server
// answers with the version it was held to, and 2 MiB go to an echo destination and
// come back intact.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "DialPeers.h"
#include "DialTestSupport.h"
#include "TLSTestSupport.h"

using namespace plm::test;

namespace {

// One road: how its line reads for a server at `address`, and the hello it must send.
struct Road {
  using Line = std::function<std::string(const std::string& address)>;
  Road(std::string name, Line line, PLMData alpn = {}, bool tickets = true)
      : name(std::move(name)), line(std::move(line)), alpn(std::move(alpn)), tickets(tickets) {}
  std::string name;
  Line line;
  PLMData alpn;
  bool tickets = true;
};

// The suites a server held to TLS 1.2 may choose for a road (none: any).
using SuiteChoices = std::map<std::string, std::vector<uint16_t>>;

// The servers of one TLS version, one per road.
struct Servers {
  std::map<std::string, std::string> at;  // road name -> address of its TLS server
  std::vector<std::string> certificates;
};

const std::string kID = kTestUUID;

std::vector<Road> roads() {
  const PLMData http11 = alpnWire({"http/1.1"});
  return {
      {"trojan",
       [](const std::string& a) {
         return "trojan=" + a + ", password=trojan-pw, over-tls=true, tls-host=localhost, tls-verification=true, tag=T";
       }},
      {"trojan with ALPN and without tickets",
       [](const std::string& a) {
         return "trojan=" + a +
                ", password=trojan-pw, over-tls=true, tls-host=localhost, tls-verification=true, "
                "tls-alpn=08687474702f312e31, tls-no-session-ticket=true, tag=T";
       },
       http11, false},
      {"vless over TLS",
       [](const std::string& a) {
         return "vless=" + a + ", method=none, password=" + kID +
                ", obfs=over-tls, obfs-host=localhost, tls-verification=true, tag=L";
       }},
      {"vmess over TLS",
       [](const std::string& a) {
         return "vmess=" + a + ", method=aes-128-gcm, password=" + kID +
                ", obfs=over-tls, obfs-host=localhost, tls-verification=true, tag=V";
       }},
      {"vmess over WebSocket and TLS",
       [](const std::string& a) {
         return "vmess=" + a + ", method=chacha20-ietf-poly1305, password=" + kID +
                ", obfs=wss, obfs-uri=/vmess, obfs-host=localhost, tls-verification=true, tag=V";
       }},
      {"shadowsocks over WebSocket and TLS",
       [](const std::string& a) {
         return "shadowsocks=" + a +
                ", method=aes-128-gcm, password=ss-pw, obfs=wss, obfs-uri=/ss, obfs-host=localhost, "
                "tls-verification=true, tag=S";
       }},
      {"trojan over WebSocket and TLS",
       [](const std::string& a) {
         return "trojan=" + a +
                ", password=trojan-pw, obfs=wss, obfs-uri=/trojan, obfs-host=localhost, tls-verification=true, tag=T";
       }},
      {"HTTP proxy over TLS",
       [](const std::string& a) {
         return "http=" + a + ", over-tls=true, tls-host=localhost, tls-verification=true, tag=H";
       }},
      {"SOCKS5 proxy over TLS",
       [](const std::string& a) {
         return "socks5=" + a + ", over-tls=true, tls-host=localhost, tls-verification=true, tag=K";
       }},
      {"anytls",
       [](const std::string& a) {
         return "anytls=" + a + ", password=anytls-pw, over-tls=true, tls-host=localhost, tls-verification=true, tag=A";
       }},
  };
}

std::string bundle(const TemporaryFolder& folder, const std::vector<std::string>& certificates) {
  std::string text;
  for (const auto& file : certificates) {
    std::ifstream in(file);
    text += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  folder.write("trusted.pem", text);
  return folder.file("trusted.pem");
}

// Runs every road through a tap to its server of `servers`.
void expectEveryRoad(const Servers& servers, uint16_t version, const SuiteChoices& suites = {}) {
  EchoServer echo;
  TemporaryFolder folder;
  const std::string trusted = bundle(folder, servers.certificates);
  forEachConcurrently(roads(), [&](const Road& road) {
    SCOPED_TRACE(road.name);
    const std::string& address = servers.at.at(road.name);
    ClientBytesTap tap(static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
    DialRun run;
    run.line = road.line("127.0.0.1:" + std::to_string(tap.port()));
    run.port = echo.port;
    run.options = {"--ca", trusted};
    expectEcho(run);
    const PLMData hello = tap.firstRecord();
    EXPECT_EQ(hexFromBytes(canonicalClientHello(hello)),
              hexFromBytes(expectedProxyClientHello("localhost", road.alpn, road.tickets)))
        << "captured: " << hexFromBytes(hello);
    EXPECT_EQ(serverHelloVersion(tap.serverBytes()), version);
    if (auto choices = suites.find(road.name); choices != suites.end()) {
      const uint16_t chosen = serverHelloCipherSuite(tap.serverBytes());
      EXPECT_NE(std::find(choices->second.begin(), choices->second.end(), chosen), choices->second.end()) << chosen;
    }
  });
}

}  // namespace

class PLMDialTLSRoads : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"v2ray", "trojan", "stunnel4", "tinyproxy", "danted", "openssl"})
      PLM_REQUIRE_PROGRAM(program);
  }
};

TEST_F(PLMDialTLSRoads, EveryRoadAgainstTLS13Servers) {
  V2RayPeers v2ray;
  TrojanGFW trojan("trojan-pw");
  TinyProxy tinyproxy;
  Dante dante;
  Stunnel stunnel({tinyproxy.port, dante.port});
  TemporaryFolder folder;
  TestCertificate anytlsCertificate(folder);
  PythonPeer anytls("anytls_server.py", {"anytls-pw", anytlsCertificate.cert, anytlsCertificate.key});
  auto front = [&](uint16_t back) { return "127.0.0.1:" + std::to_string(stunnel.ports.at(back)); };
  Servers servers;
  servers.at = {{"trojan", trojan.at()},
                {"trojan with ALPN and without tickets", trojan.at()},
                {"vless over TLS", v2ray.at("vless-tls")},
                {"vmess over TLS", v2ray.at("vmess-tls")},
                {"vmess over WebSocket and TLS", v2ray.at("vmess-wss")},
                {"shadowsocks over WebSocket and TLS", v2ray.at("ss-wss")},
                {"trojan over WebSocket and TLS", v2ray.at("trojan-wss")},
                {"HTTP proxy over TLS", front(tinyproxy.port)},
                {"SOCKS5 proxy over TLS", front(dante.port)},
                {"anytls", anytls.at()}};
  servers.certificates = {v2ray.certificate->cert, trojan.certificate.cert, stunnel.certificate.cert,
                          anytlsCertificate.cert};
  expectEveryRoad(servers, 0x0304);
}

TEST_F(PLMDialTLSRoads, EveryRoadAgainstServersHeldToTLS12) {
  V2RayPeers v2ray;
  TrojanGFW trojan("trojan-pw", true);
  TinyProxy tinyproxy;
  Dante dante;
  auto back = [&](const std::string& inbound) { return v2ray.ports.at(inbound); };
  // stunnel, held to TLS 1.2, in front of v2ray's plain inbounds; in front of the plain
  // proxies it takes only the CBC suites of the hello (older servers still pick them).
  Stunnel stunnel({back("vless-tcp"), back("vmess-tcp"), back("vmess-ws"), back("ss-ws"), back("trojan-ws")}, true);
  Stunnel stunnelCBC({tinyproxy.port, dante.port}, true, "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA");
  TemporaryFolder folder;
  TestCertificate anytlsCertificate(folder);
  PythonPeer anytls("anytls_server.py", {"anytls-pw", anytlsCertificate.cert, anytlsCertificate.key, "--tls12"});
  auto front = [&](uint16_t port) {
    const auto& ports = stunnel.ports.count(port) ? stunnel.ports : stunnelCBC.ports;
    return "127.0.0.1:" + std::to_string(ports.at(port));
  };
  Servers servers;
  servers.at = {{"trojan", trojan.at()},
                {"trojan with ALPN and without tickets", trojan.at()},
                {"vless over TLS", front(back("vless-tcp"))},
                {"vmess over TLS", front(back("vmess-tcp"))},
                {"vmess over WebSocket and TLS", front(back("vmess-ws"))},
                {"shadowsocks over WebSocket and TLS", front(back("ss-ws"))},
                {"trojan over WebSocket and TLS", front(back("trojan-ws"))},
                {"HTTP proxy over TLS", front(tinyproxy.port)},
                {"SOCKS5 proxy over TLS", front(dante.port)},
                {"anytls", anytls.at()}};
  servers.certificates = {trojan.certificate.cert, stunnel.certificate.cert, stunnelCBC.certificate.cert,
                          anytlsCertificate.cert};
  // ECDHE-ECDSA-AES128-SHA and ECDHE-ECDSA-AES256-SHA.
  const std::vector<uint16_t> cbc = {0xc009, 0xc00a};
  expectEveryRoad(servers, 0x0303, {{"HTTP proxy over TLS", cbc}, {"SOCKS5 proxy over TLS", cbc}});
}
