#include <gtest/gtest.h>

#include <fstream>

#include "PLMTestSupport.h"
#include "entries/PLMServer.h"

namespace {

const std::string kSSLine = "shadowsocks=192.0.2.10:8388, method=aes-256-gcm, password=pw";
const std::string kVMessLine = "vmess=192.0.2.10:443, method=aes-128-gcm, password=pw";
const std::string kVLESSLine = "vless=192.0.2.10:443, method=none, password=pw";
const std::string kTrojanLine = "trojan=192.0.2.10:443, password=pw";
const std::string kLineKey32 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
const std::string kPin =
    "00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff";

std::shared_ptr<PLMServer> parse(const std::string& line) {
  return PLMServer::serverWithConfigurationString(line, 7);
}

}  // namespace

TEST(PLMServerLine, HeadAndBasicOptions) {
  auto s = parse("HTTP = 192.0.2.10 : 8080 ,tag = A");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->protocol(), kPLMServerProtocolHTTP);
  EXPECT_EQ(*s->address(), "192.0.2.10");
  EXPECT_EQ(s->port(), 8080);
  EXPECT_EQ(*s->tag(), "A");
  EXPECT_EQ(s->plugin(), kPLMServerPluginNone);
  EXPECT_TRUE(s->isHeaderAead());
  EXPECT_FALSE(s->isUDPOverTCPEnabled());
  EXPECT_EQ(s->rowInConfiguration(), 7);

  for (const char* v6 : {"socks5=[2001:db8::1]:1080, tag=B", "socks5=2001:db8::1:1080, tag=B"}) {
    auto six = parse(v6);
    ASSERT_TRUE(six) << v6;
    EXPECT_EQ(*six->address(), "2001:db8::1");
    EXPECT_EQ(six->port(), 1080);
  }
  EXPECT_EQ(*parse("http=192.0.2.10:80, foo=1, tag=A")->tag(), "A");
  EXPECT_EQ(*parse("http=192.0.2.10:80, tag=A, foo=1")->tag(), "A, foo=1");
  EXPECT_EQ(*parse("http=192.0.2.10:80, tag=A, obfs=wss")->tag(), "A, obfs=wss");
  EXPECT_TRUE(parse("http=192.0.2.10:80, fast-open=TRUE, tag=A")->isFastOpenEnabled());
}

TEST(PLMServerLine, RefusedLines) {
  const std::string lines[] = {
      "http=192.0.2.10:8080",
      "http=192.0.2.10:8080, TAG=A",
      "socks5=:1080, tag=B",
      "http=192.0.2.10:80, tag=A, tag=B",
      "http=192.0.2.10:80, fast-open=yes, tag=A",
      "ftp=192.0.2.10:80, tag=A",
      "http=192.0.2.10:0, tag=A",
      "http=192.0.2.10:65536, tag=A",
      "http=192.0.2.10:65537, tag=A",  // would wrap to 1
      "http=192.0.2.10:-80, tag=A",
      "http=192.0.2.10:80x, tag=A",
      "http=192.0.2.10:999999999999999999999999999999, tag=A",
      "http=192.0.2.10:80, tag=proxy",
      "http=192.0.2.10:80, tag=",
      "http=192.0.2.10:80, username=u, tag=A",
      "http=192.0.2.10:80, tls-host=h, tag=A",
      "http=192.0.2.10:80, tls-verification=true, tag=A",
      kVMessLine + ", vless-flow=xtls-rprx-vision, tag=V",
      kVLESSLine + ", aead=true, tag=V",
      kSSLine + ", obfs-host=h, tag=S",
      kSSLine + ", obfs=http, obfs-host=a#b, tag=S",
      kTrojanLine + ", obfs=tls, tag=T",
      kTrojanLine + ", over-tls=true, obfs=wss, tag=T",
      "anytls=192.0.2.10:443, password=pw, tag=T",
      kTrojanLine + ", over-tls=true, obfs-uri=/p, tag=T",
      "trojan=192.0.2.10:443, over-tls=true, tag=T",
      kSSLine + ", tls-verification=true, tag=S",
      kSSLine + ", obfs=wss, tls-cert-sha256=" + kPin.substr(3) + ", tag=S",  // 31 pairs
      kSSLine + ", obfs=wss, reality-hex-shortid=001122334455667788, tag=S",
      kSSLine + ", obfs=wss, tls-alpn=0268, tag=S",
      kSSLine + ", obfs=wss, reality-base64-pubkey=AAAA, tag=S",
      kSSLine + ", udp-over-tcp=sp.v3, tag=S",
      kSSLine + ", ssr-protocol=unknown, tag=S",
      "vless=192.0.2.10:443, method=aes-128-gcm, password=pw, tag=V",
      kVMessLine + ", obfs=tls, tag=V",
      "shadowsocks=192.0.2.10:8388, method=rc4, password=pw, tag=S",
  };
  for (const auto& line : lines) EXPECT_FALSE(parse(line)) << line;
}

TEST(PLMServerLine, OptionValues) {
  auto vless = parse(kVLESSLine + ", vless-flow=XTLS-RPRX-VISION, tag=V");
  ASSERT_TRUE(vless);
  EXPECT_EQ(vless->vlessFlow(), kPLMVLESSFlowVision);
  EXPECT_TRUE(vless->isUDPOverTCPEnabled());

  auto trojanWS = parse(kTrojanLine + ", obfs=ws, obfs-uri=/p, tag=T");
  ASSERT_TRUE(trojanWS);
  EXPECT_EQ(trojanWS->plugin(), kPLMServerPluginWS);
  EXPECT_EQ(*trojanWS->obfsURI(), "/p");
  EXPECT_TRUE(parse(kTrojanLine + ", udp-over-tcp=false, tag=T")->isUDPOverTCPEnabled());
  EXPECT_TRUE(parse("http=192.0.2.10:80, over-tls=true, tls-verification=true, tag=A")->isTLSVerificationEnabled());

  auto pinned =
      parse(kSSLine + ", obfs=wss, tls-cert-sha256=" + kPin + ", reality-hex-shortid=, tls-alpn=02:68:32, tag=S");
  ASSERT_TRUE(pinned);
  EXPECT_EQ(*pinned->TLSSHA256CertificateFingerprintHexString(),
            "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
  EXPECT_EQ(*pinned->realityTLSShortIDHexString(), "");
  EXPECT_EQ(*pinned->TLSALPNHexString(), "026832");

  std::string ss2022 = "shadowsocks=192.0.2.10:8388, method=2022-blake3-aes-256-gcm, password=" + kLineKey32;
  auto v2 = parse(ss2022 + ", udp-over-tcp=sp.v2, tag=S");
  ASSERT_TRUE(v2);
  EXPECT_TRUE(v2->isUDPOverTCPEnabled());
  EXPECT_EQ(v2->UOTVersion(), kPLMUOTVersionSPV2);
  EXPECT_FALSE(parse(ss2022 + ", udp-over-tcp=true, tag=S")->isUDPOverTCPEnabled());
  EXPECT_TRUE(parse(kSSLine + ", udp-over-tcp=TRUE, tag=S")->isUDPOverTCPEnabled());

  auto vmess = parse(kVMessLine + ", aead=false, tag=V");
  EXPECT_FALSE(vmess->isHeaderAead());
  EXPECT_EQ(*vmess->password(), "7CE9FFEA-0ABC-5989-8CCC-C8B6FBAF3B54");
}

TEST(PLMServerWriter, CanonicalForms) {
  const std::pair<std::string, std::string> table[] = {
      {"http=192.0.2.10:8080, tag=Office",
       "http=192.0.2.10:8080, over-tls=false, fast-open=false, udp-relay=false, tag=Office"},
      {"socks5=192.0.2.10:1080, tls13=true, fast-open=true, load-balance-dns=true, over-tls=true, "
       "tls-verification=true, tag=Office",
       "socks5=192.0.2.10:1080, over-tls=true, tls-verification=true, tls13=true, load-balance-dns=true, "
       "fast-open=true, udp-relay=false, tag=Office"},
      {kSSLine + ", tag=S",
       "shadowsocks=192.0.2.10:8388, method=aes-256-gcm, password=pw, fast-open=false, udp-relay=false, tag=S"},
      {"shadowsocks=192.0.2.10:8388, method=chacha20-poly1305, password=pw, obfs=simple_obfs_http, obfs-host=h, "
       "obfs-uri=/u, udp-over-tcp=sp.v1, server_check_url=, tag=S",
       "shadowsocks=192.0.2.10:8388, method=chacha20-ietf-poly1305, password=pw, obfs=http, obfs-host=h, obfs-uri=/u, "
       "fast-open=false, udp-over-tcp=sp.v1, udp-relay=false, server_check_url=, tag=S"},
      {kSSLine + ", obfs=http_simple_compatible, tag=S",
       "shadowsocks=192.0.2.10:8388, method=aes-256-gcm, password=pw, fast-open=false, udp-relay=false, tag=S"},
      {kSSLine + ", obfs=SIMPLE_OBFS_TLS, obfs-host=h, tls13=true, tag=S",
       "shadowsocks=192.0.2.10:8388, method=aes-256-gcm, password=pw, obfs=tls, obfs-host=h, fast-open=false, "
       "udp-relay=false, tag=S"},
      {kSSLine + ", ssr-protocol=auth_aes128_md5, ssr-protocol-param=1:2, obfs=tls1.2_ticket_auth, obfs-host=h, tag=S",
       "shadowsocks=192.0.2.10:8388, method=aes-256-gcm, password=pw, ssr-protocol=auth_aes128_md5, "
       "ssr-protocol-param=1:2, obfs=tls1.2_ticket_auth, obfs-host=h, fast-open=false, udp-relay=false, tag=S"},
      {kSSLine + ", ssr-protocol=origin, ssr-protocol-param=x, tag=S",
       "shadowsocks=192.0.2.10:8388, method=aes-256-gcm, password=pw, fast-open=false, udp-relay=false, tag=S"},
      {kVMessLine + ", obfs=wss, obfs-host=h, obfs-uri=/w, tls-no-session-reuse=true, tls-no-session-ticket=true, "
                    "tls-verification=true, tls-host=t, tls13=true, tag=V",
       "vmess=192.0.2.10:443, method=aes-128-gcm, password=7CE9FFEA-0ABC-5989-8CCC-C8B6FBAF3B54, obfs=wss, "
       "obfs-host=h, obfs-uri=/w, tls-verification=true, tls-no-session-ticket=true, tls-no-session-reuse=true, "
       "tls-host=t, tls13=true, fast-open=false, udp-relay=false, aead=true, tag=V"},
      {kVLESSLine + ", obfs=over-tls, tls-host=t, vless-flow=xtls-rprx-vision, reality-hex-shortid=0a, tag=V",
       "vless=192.0.2.10:443, method=none, password=7CE9FFEA-0ABC-5989-8CCC-C8B6FBAF3B54, obfs=over-tls, "
       "tls-verification=false, reality-hex-shortid=0a, vless-flow=xtls-rprx-vision, tls-host=t, fast-open=false, "
       "udp-relay=false, tag=V"},
      {kVLESSLine + ", obfs=ws, obfs-host=h, obfs-uri=/p, vless-flow=xtls-rprx-vision, tls13=true, tag=V",
       "vless=192.0.2.10:443, method=none, password=7CE9FFEA-0ABC-5989-8CCC-C8B6FBAF3B54, obfs=ws, obfs-host=h, "
       "obfs-uri=/p, fast-open=false, udp-relay=false, tag=V"},
      {kTrojanLine + ", username=u, obfs=wss, obfs-host=h, tag=T",
       "trojan=192.0.2.10:443, password=pw, obfs=wss, obfs-host=h, tls-verification=false, fast-open=false, "
       "udp-relay=false, tag=T"},
      {kTrojanLine + ", over-tls=true, obfs-host=h, tag=T",
       "trojan=192.0.2.10:443, password=pw, over-tls=true, obfs-host=h, tls-verification=false, fast-open=false, "
       "udp-relay=false, tag=T"},
      {kTrojanLine + ", obfs=ws, tag=T",
       "trojan=192.0.2.10:443, password=pw, obfs=ws, fast-open=false, udp-relay=false, tag=T"},
      {"anytls=192.0.2.10:443, password=pw, obfs=over-tls, tag=T",
       "anytls=192.0.2.10:443, password=pw, over-tls=true, tls-verification=false, fast-open=false, udp-relay=false, "
       "tag=T"},
      {"http=h:1, username=u, password=p, over-tls=false, tls13=true, tag=A",
       "http=h:1, username=u, password=p, over-tls=false, fast-open=false, udp-relay=false, tag=A"},
  };
  for (auto& [line, expected] : table) {
    auto s = parse(line);
    ASSERT_TRUE(s) << line;
    EXPECT_EQ(s->serverConfigurationString(), expected) << line;
    EXPECT_EQ(s->description(), expected);
  }
}

TEST(PLMServerWriter, EntriesBuiltThroughSetters) {
  PLMServer s;
  s.setProtocol(kPLMServerProtocolShadowsocks);
  s.setMethod(PLMCipherMethod::kAES256GCM);
  s.setPassword("pw");
  s.setAddress("h");
  s.setPort(1);
  s.setTag("T");
  s.setPlugin(kPLMServerPluginInvalid);
  EXPECT_EQ(s.serverConfigurationString(), "");  // no plug-in code
  s.setPlugin(PLMServerPlugin(14));
  EXPECT_EQ(s.serverConfigurationString(), "");
  s.setPlugin(kPLMServerPluginPlain);
  EXPECT_EQ(s.serverConfigurationString(),
            "shadowsocks=h:1, method=aes-256-gcm, password=pw, fast-open=false, udp-relay=false, tag=T");
  s.setUDPOverTCPEnabled(true);
  s.setUOTVersion(PLMUOTVersion(7));
  EXPECT_NE(s.serverConfigurationString().find("udp-over-tcp=true, "), std::string::npos);
  s.setProtocol(PLMServerProtocol(8));
  EXPECT_EQ(s.serverConfigurationString(), "");
  s.setProtocol(kPLMServerProtocolShadowsocks);
  s.setTag("T\nhttp=evil:1, tag=X");  // never written: it would add a line
  EXPECT_EQ(s.serverConfigurationString(), "");
  s.setTag("T");
  s.setPlugin(kPLMServerPluginWSS);
  s.setTLSSHA256CertificateFingerprintHexString("");
  s.setTlsHost("");
  EXPECT_EQ(s.serverConfigurationString(),
            "shadowsocks=h:1, method=aes-256-gcm, password=pw, obfs=wss, tls-verification=false, tls-cert-sha256=, "
            "fast-open=false, udp-over-tcp=true, udp-relay=false, tag=T");
}

// One server, every field a protocol may or may not write set: each protocol writes
// only its own items (ShadowsocksR protocol and udp-over-tcp for Shadowsocks, aead for
// VMess, vless-flow for VLESS, the username for HTTP and SOCKS5).
TEST(PLMServerWriter, EachProtocolWritesOnlyItsOwnItems) {
  const std::pair<PLMServerProtocol, std::string> table[] = {
      {kPLMServerProtocolShadowsocks,
       "shadowsocks=h:1, method=aes-128-gcm, password=pw, ssr-protocol=auth_sha1, obfs=over-tls, "
       "tls-verification=false, fast-open=false, udp-over-tcp=sp.v2, udp-relay=false, tag=T"},
      {kPLMServerProtocolVMess,
       "vmess=h:1, method=aes-128-gcm, password=pw, obfs=over-tls, tls-verification=false, fast-open=false, "
       "udp-relay=false, aead=false, tag=T"},
      {kPLMServerProtocolVLESS,
       "vless=h:1, method=aes-128-gcm, password=pw, obfs=over-tls, tls-verification=false, "
       "vless-flow=xtls-rprx-vision, fast-open=false, udp-relay=false, tag=T"},
      {kPLMServerProtocolHTTP,
       "http=h:1, username=u, password=pw, over-tls=true, tls-verification=false, fast-open=false, udp-relay=false, "
       "tag=T"},
      {kPLMServerProtocolSOCKS5,
       "socks5=h:1, username=u, password=pw, over-tls=true, tls-verification=false, fast-open=false, "
       "udp-relay=false, tag=T"},
      {kPLMServerProtocolTrojan,
       "trojan=h:1, password=pw, over-tls=true, tls-verification=false, fast-open=false, udp-relay=false, tag=T"},
      {kPLMServerProtocolAnyTLS,
       "anytls=h:1, password=pw, over-tls=true, tls-verification=false, fast-open=false, udp-relay=false, tag=T"},
  };
  for (auto& [protocol, expected] : table) {
    PLMServer s;
    s.setProtocol(protocol);
    s.setMethod(PLMCipherMethod::kAES128GCM);
    s.setUsername("u");
    s.setPassword("pw");
    s.setAddress("h");
    s.setPort(1);
    s.setTag("T");
    s.setPlugin(kPLMServerPluginOverTLS);
    s.setSsrProtocolPlugin(kPLMSSRProtocolAuthSHA1);
    s.setUDPOverTCPEnabled(true);
    s.setUOTVersion(kPLMUOTVersionSPV2);
    s.setHeaderAead(false);
    s.setVlessFlow(kPLMVLESSFlowVision);
    EXPECT_EQ(s.serverConfigurationString(), expected) << expected;
  }
}

// Every line of the corpus that parses comes back to a fixed point after one write.
TEST(PLMServerWriter, ParseWriteIsAFixedPoint) {
  std::ifstream in(plm::test::fixturePath("lines/server_fixed_point.txt"));
  ASSERT_TRUE(in) << "fixture missing";
  std::string line;
  int accepted = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == ';') continue;
    auto first = parse(line);
    if (!first) continue;
    accepted++;
    std::string written = first->serverConfigurationString();
    ASSERT_FALSE(written.empty()) << line;
    auto second = parse(written);
    ASSERT_TRUE(second) << written;
    EXPECT_EQ(second->serverConfigurationString(), written) << line;
  }
  EXPECT_GT(accepted, 20);
}

TEST(PLMServerLine, HostileLinesAreRefused) {
  std::vector<std::string> hostile = {
      std::string(10240, 'A'),
      "http=192.0.2.10:80" + std::string(10240, ','),
      "http=192.0.2.10:" + std::string(30, '9') + ", tag=A",
      std::string("http=192.0.2.10:80, tag=A\0B", 27),
      "http=192.0.2.10:80, tag=A\rB",
      "http=192.0.2.10:80, tag=A\nhttp=192.0.2.11:80, tag=B",
      "http=192.0.2.10:80, tag=\xff\xfe",
      "http=192.0.2.10:80, tag=\xC0\x80",
      ",",
      ",,,,",
      "=,",
      ":,",
      "=:,",
      "http=:,",
      "http=[]:80, tag=A",
      "http=[:80, tag=A",
      "http=192.0.2.10:80,",
      "shadowsocks=h:1, method=, password=, tag=",
      std::string(5000, '=') + ":" + std::string(5000, ','),
  };
  for (auto& line : hostile) {
    EXPECT_FALSE(parse(line)) << line.substr(0, 60);
    EXPECT_FALSE(PLMServer::serverWithGeneralURL(line));
  }
  // Long but well-formed lines are fine.
  auto longTag = parse("http=192.0.2.10:80, tag=" + std::string(10240, 'x'));
  ASSERT_TRUE(longTag);
  EXPECT_EQ(longTag->tag()->size(), 10240u);
}

// The TLS options a line yields: decoded once, in the form the TLS start takes.
TEST(PLMServerLine, TLSOptionsAreDecodedOnceWithTheServerNameChosen) {
  struct Case {
    std::string line;
    std::string serverName;
    size_t certificatePin, alpn, realityKey, shortID;
    bool skipVerification, noTicket, noReuse, tls13;
  };
  const Case cases[] = {
      {kTrojanLine + ", over-tls=true, tls-host=sni.example, tag=T", "sni.example", 0, 0, 0, 0, true, false, false,
       false},
      // No TLS host: the address, except an IPv4 literal, which sends no name.
      {kTrojanLine + ", over-tls=true, tag=T", "", 0, 0, 0, 0, true, false, false, false},
      {"trojan=proxy.example:443, password=pw, over-tls=true, tag=T", "proxy.example", 0, 0, 0, 0, true, false, false,
       false},
      {"trojan=[2001:db8::1]:443, password=pw, over-tls=true, tag=T", "2001:db8::1", 0, 0, 0, 0, true, false, false,
       false},
      // The obfuscation host comes before the address.
      {kVMessLine + ", obfs=wss, obfs-host=ws.example, tls-verification=true, tls-cert-sha256=" + kPin +
           ", tls-alpn=02:68:32, tls-no-session-ticket=true, tls-no-session-reuse=true, tls13=true, tag=V",
       "ws.example", 32, 3, 0, 0, false, true, true, true},
      {kVLESSLine + ", obfs=over-tls, tls-host=real.example, reality-base64-pubkey=" + kLineKey32 +
           ", reality-hex-shortid=0a0b, tag=V",
       "real.example", 0, 0, 32, 2, true, false, false, false},
  };
  for (const auto& c : cases) {
    auto s = parse(c.line);
    ASSERT_TRUE(s) << c.line;
    const PLMTLSOptions& o = s->TLSOptions();
    EXPECT_EQ(o.serverName, c.serverName) << c.line;
    EXPECT_EQ(o.certificateSHA256.size(), c.certificatePin) << c.line;
    EXPECT_EQ(o.alpn.size(), c.alpn) << c.line;
    EXPECT_EQ(o.realityPublicKey.size(), c.realityKey) << c.line;
    EXPECT_EQ(o.realityShortID.size(), c.shortID) << c.line;
    EXPECT_EQ(o.skipVerification, c.skipVerification) << c.line;
    EXPECT_EQ(o.noSessionTicket, c.noTicket) << c.line;
    EXPECT_EQ(o.noSessionReuse, c.noReuse) << c.line;
    EXPECT_EQ(o.tls13Only, c.tls13) << c.line;
  }
  // Setters keep the options current.
  auto s = parse(kTrojanLine + ", over-tls=true, tag=T");
  s->setTlsHost("later.example");
  s->setTLSALPNHexString("0268");
  EXPECT_EQ(s->TLSOptions().serverName, "later.example");
  EXPECT_EQ(s->TLSOptions().alpn, (PLMData{0x02, 0x68}));
}
