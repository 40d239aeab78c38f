// First-payload sniffing: request heads and ClientHellos, crafted and from real
// clients (curl, openssl s_client) talking to a loopback listener.
#include "tunnel/PLMHTTPInfo.h"

#include <gtest/gtest.h>

#include "TunnelTestSupport.h"

using plm::test::bytesFromHex;
using std::nullopt;
using std::optional;
using std::string;

TEST(PLMHTTPInfo, RequestHeads) {
  struct Case {
    const char* what;
    string head;
    optional<string> method, host, userAgent;
  } cases[] = {
      {"GET with port and agent",
       "GET /index.html HTTP/1.1\r\nHost: www.example.com:8080\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n",
       "GET", "www.example.com", "curl/7.88.1"},
      // Every spelling the shared request reader takes, as origins take them.
      {"lower-case names", "POST /x HTTP/1.1\r\nhost: a.example\r\nuser-agent: agent\r\n\r\n", "POST", "a.example",
       "agent"},
      {"no blank after the colons", "GET / HTTP/1.1\r\nHost:a.example\r\nUser-Agent:agent\r\n\r\n", "GET", "a.example",
       "agent"},
      {"tabs and blanks around the values", "GET / HTTP/1.1\r\nHost:\t spaced.example \r\nUser-Agent:\tx \r\n\r\n",
       "GET", "spaced.example", "x"},
      {"agent before host", "GET / HTTP/1.1\r\nUser-Agent: first\r\nHOST: b.example\r\n\r\n", "GET", "b.example",
       "first"},
      {"first value kept",
       "GET / HTTP/1.1\r\nHost: one.example\r\nHost: two.example\r\nUser-Agent: a\r\nUser-Agent: b\r\n\r\n", "GET",
       "one.example", "a"},
      {"lines ended by LF", "GET / HTTP/1.0\nHost: d.example\nUser-Agent: lf\n\n", "GET", "d.example", "lf"},
      {"a host in capitals", "GET / HTTP/1.1\r\nHost: D.Example\r\n\r\n", "GET", "d.example", nullopt},
      {"the absolute form names the host", "GET http://u@abs.example:81/p HTTP/1.1\r\nHost: other.example\r\n\r\n",
       "GET", "abs.example", nullopt},
      {"a version read by its numbers", "GET /smug HTTP/1.01\r\nHost: v.example\r\n\r\n", "GET", "v.example", nullopt},
      {"IPv6 literal host", "GET / HTTP/1.1\r\nHost: [2001:db8::1]:8080\r\n\r\n", "GET", "2001:db8::1", nullopt},
      {"CONNECT", "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n", "CONNECT", "example.com",
       nullopt},
      {"a value that is not UTF-8", "GET / HTTP/1.1\r\nHost: f.example\r\nUser-Agent: a\xff\r\n\r\n", "GET",
       "f.example", "a\xef\xbf\xbd"},
      // A head the payload cuts short: what its whole lines hold.
      {"no final empty line", "GET / HTTP/1.1\r\nHost: c.example\r\nUser-Agent: x\r\n", "GET", "c.example", "x"},
      {"cut inside the Host line", "GET / HTTP/1.1\r\nUser-Agent: y\r\nHost: c.exa", "GET", nullopt, "y"},
      // What an origin refuses or reads as no request names nothing.
      {"a folded line", "GET / HTTP/1.1\r\nHost: g.example\r\n folded\r\n\r\n", nullopt, nullopt, nullopt},
      {"a line origins read apart", "GET\xa0/ HTTP/1.1\r\nHost: h.example\r\n\r\n", nullopt, nullopt, nullopt},
      {"no blank in the first line", "HELLO\r\nHost: e.example\r\n\r\n", nullopt, nullopt, nullopt},
      {"nothing", "", nullopt, nullopt, nullopt},
  };
  for (const auto& c : cases) {
    const PLMHTTPInfo info = PLMHTTPInfo::httpLimitedInfoFromData(plm_data(c.head));
    EXPECT_EQ(info.methodString, c.method) << c.what;
    EXPECT_EQ(info.host, c.host) << c.what;
    EXPECT_EQ(info.userAgent, c.userAgent) << c.what;
    EXPECT_EQ(info.SNI, nullopt) << c.what;
    EXPECT_EQ(info.relativePath, nullopt) << c.what;
    EXPECT_EQ(info.rawHeaders, nullopt) << c.what;
  }
  EXPECT_FALSE(PLMHTTPInfo::httpLimitedInfoFromData(static_cast<const PLMData*>(nullptr)));
}

TEST(PLMHTTPInfo, RequestHeadFromCurl) {
  PLM_REQUIRE_PROGRAM("curl");
  const PLMData head = plm::test::firstBytesFromClient(
      "curl -s -o /dev/null --max-time 5 -A 'pellumo-test/1.0' --resolve web.example.test:{port}:127.0.0.1 "
      "http://web.example.test:{port}/path?q=1",
      plm::test::haveRequestHead);
  ASSERT_TRUE(plm::test::haveRequestHead(head)) << "curl sent no request head";
  const PLMHTTPInfo info = PLMHTTPInfo::httpLimitedInfoFromData(head);
  EXPECT_EQ(info.methodString, "GET");
  EXPECT_EQ(info.host, "web.example.test");
  EXPECT_EQ(info.userAgent, "pellumo-test/1.0");
  EXPECT_EQ(info.SNI, nullopt);
}

namespace {

PLMData be16(size_t v) {
  return {uint8_t(v >> 8), uint8_t(v)};
}

PLMData operator+(PLMData a, const PLMData& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

PLMData extension(uint16_t type, const PLMData& data) {
  return be16(type) + be16(data.size()) + data;
}

// A server name extension with (name type, name) entries.
PLMData serverNames(const std::vector<std::pair<uint8_t, string>>& entries) {
  PLMData list;
  for (const auto& [type, name] : entries) list = list + PLMData{type} + be16(name.size()) + plm_data(name);
  return extension(0, be16(list.size()) + list);
}

PLMData alpn(const std::vector<string>& names) {
  PLMData list;
  for (const auto& name : names) list = list + PLMData{uint8_t(name.size())} + plm_data(name);
  return extension(16, be16(list.size()) + list);
}

// One ClientHello record: version, random, a 32-byte session ID, one suite, null
// compression, then the extensions block (none when absent).
PLMData clientHello(const optional<PLMData>& extensions, uint8_t recordMinor = 1) {
  PLMData body = bytesFromHex("0303") + PLMData(32, 0x11) + PLMData{32} + PLMData(32, 0x22) + bytesFromHex("00021301") +
                 bytesFromHex("0100");
  if (extensions) body = body + be16(extensions->size()) + *extensions;
  const PLMData handshake = PLMData{1, uint8_t(body.size() >> 16)} + be16(body.size()) + body;
  return PLMData{22, 3, recordMinor} + be16(handshake.size()) + handshake;
}

struct Sniffed {
  int32_t serverNameResult;
  optional<string> serverName;
  bool compatible;
  std::vector<string> alpn;
};

Sniffed sniff(const PLMData& hello) {
  Sniffed s;
  std::vector<string> names;
  s.serverNameResult = PLMHTTPInfo::parseClientHello(hello, PLMHTTPInfo::kExtensionServerName, nullptr, &names, false);
  s.serverName = PLMHTTPInfo::serverNameIndicationInClientHello(hello, &s.compatible, &s.alpn);
  return s;
}

}  // namespace

TEST(PLMHTTPInfo, CraftedClientHellos) {
  const PLMData grease = extension(0x0A0A, {});
  const PLMData sni = serverNames({{0, "www.example.com"}});
  const PLMData offered = alpn({"h2", "http/1.1"});
  struct Case {
    const char* what;
    PLMData data;
    int32_t result;
    optional<string> name;
    bool compatible;
    std::vector<string> alpn;
  } cases[] = {
      {"name and protocols", clientHello(grease + sni + offered), 15, "www.example.com", true, {"h2", "http/1.1"}},
      {"only a non-host-name entry", clientHello(serverNames({{1, "x.example"}})), -2, nullopt, true, {}},
      {"host name after another entry",
       clientHello(serverNames({{1, "x.example"}, {0, "y.example"}})),
       9,
       "y.example",
       true,
       {}},
      {"embedded zero byte", clientHello(serverNames({{0, string("abc\0def", 7)}})), 3, "abc", true, {}},
      {"server name extension of 2 bytes", clientHello(extension(0, be16(0))), -2, nullopt, true, {}},
      {"server name extension of 5 bytes",
       clientHello(extension(0, bytesFromHex("0003000000"))),
       -5,
       nullopt,
       true,
       {}},
      {"name past its extension", clientHello(extension(0, bytesFromHex("000600ffff616263"))), -5, nullopt, true, {}},
      {"no extensions", clientHello(PLMData{}), -2, nullopt, true, {}},
      {"no extensions block", clientHello(nullopt), -5, nullopt, false, {}},
      {"SSL 3.0 without extensions", clientHello(nullopt, 0), -2, nullopt, false, {}},
      {"extension past the block", clientHello(sni + bytesFromHex("0010ffff")), 15, "www.example.com", true, {}},
      {"empty and cut protocols",
       clientHello(sni + extension(16, bytesFromHex("000800026832"
                                                    "09616263"))),
       15,
       "www.example.com",
       true,
       {"h2"}},
      {"protocol list of 2 bytes", clientHello(extension(16, be16(0))), -2, nullopt, true, {}},
      {"two records: the second is not read", clientHello(grease) + clientHello(sni), -2, nullopt, true, {}},
      {"non-ASCII name",
       clientHello(serverNames({{0,
                                 "b\xc3\xbc"
                                 "cher.example"}})),
       15,
       nullopt,
       true,
       {}},
      {"SSL 2.0 ClientHello", bytesFromHex("802e0100020015"), -2, nullopt, false, {}},
      {"SSL 2.0 other message", bytesFromHex("802e0200020015"), -5, nullopt, false, {}},
      {"application data record", bytesFromHex("170303000100"), -5, nullopt, false, {}},
      {"major version 2", bytesFromHex("160200000100"), -2, nullopt, false, {}},
      {"empty record", bytesFromHex("1603010000"), -5, nullopt, false, {}},
      {"four bytes", bytesFromHex("16030100"), -1, nullopt, false, {}},
  };
  for (const auto& c : cases) {
    const Sniffed s = sniff(c.data);
    EXPECT_EQ(s.serverNameResult, c.result) << c.what;
    EXPECT_EQ(s.serverName, c.name) << c.what;
    EXPECT_EQ(s.compatible, c.compatible) << c.what;
    EXPECT_EQ(s.alpn, c.alpn) << c.what;
  }
  // The UTF-8 variant reads the name the ASCII variant leaves out.
  EXPECT_EQ(PLMHTTPInfo::serverNameIndicationInClientHello(clientHello(serverNames({{0,
                                                                                     "b\xc3\xbc"
                                                                                     "cher.example"}})),
                                                           nullptr),
            "b\xc3\xbc"
            "cher.example");
  std::vector<string> names;
  EXPECT_EQ(PLMHTTPInfo::parseClientHello(clientHello(offered), PLMHTTPInfo::kExtensionALPN, nullptr, nullptr, true),
            PLMHTTPInfo::kClientHelloNoList);
  EXPECT_EQ(PLMHTTPInfo::parseClientHello(clientHello(offered), PLMHTTPInfo::kExtensionALPN, nullptr, &names, true), 2);
}

namespace {

void expectRealHello(const PLMData& hello, const string& serverName, const std::vector<string>& protocols) {
  ASSERT_TRUE(plm::test::haveFirstRecord(hello)) << "the client sent no complete ClientHello record";
  bool compatible = false;
  std::vector<string> alpn;
  EXPECT_EQ(PLMHTTPInfo::serverNameIndicationInClientHello(hello, &compatible, &alpn), serverName);
  EXPECT_TRUE(compatible);
  EXPECT_EQ(alpn, protocols);
  const PLMHTTPInfo info = PLMHTTPInfo::httpLimitedInfoFromData(hello);
  EXPECT_EQ(info.SNI, serverName);
  EXPECT_EQ(info.host, nullopt);
  EXPECT_EQ(info.methodString, nullopt);

  // Cut anywhere inside its record, the hello is incomplete; bytes after it are ignored.
  const size_t record = 5 + ((size_t(hello[3]) << 8) | hello[4]);
  for (size_t cut : {size_t(0), size_t(4), size_t(5), size_t(43), record / 2, record - 1}) {
    const PLMData part(hello.begin(), hello.begin() + cut);
    compatible = true;
    EXPECT_EQ(PLMHTTPInfo::serverNameIndicationInClientHello(part, &compatible), nullopt) << cut;
    EXPECT_FALSE(compatible) << cut;
    EXPECT_EQ(PLMHTTPInfo::parseClientHello(part, 0, nullptr, &alpn, false), PLMHTTPInfo::kClientHelloIncomplete);
  }
  PLMData followed(hello.begin(), hello.begin() + record);
  const PLMData appData = bytesFromHex("1703030005aabbccddee");
  followed.insert(followed.end(), appData.begin(), appData.end());
  EXPECT_EQ(PLMHTTPInfo::serverNameIndicationInClientHello(followed, nullptr), serverName);
}

}  // namespace

TEST(PLMHTTPInfo, ClientHelloFromOpenSSL) {
  PLM_REQUIRE_PROGRAM("openssl");
  const PLMData hello = plm::test::firstBytesFromClient(
      "openssl s_client -connect 127.0.0.1:{port} -servername sni.example.test -alpn h2,http/1.1 "
      "</dev/null >/dev/null 2>&1",
      plm::test::haveFirstRecord);
  expectRealHello(hello, "sni.example.test", {"h2", "http/1.1"});
}

TEST(PLMHTTPInfo, ClientHelloFromCurl) {
  PLM_REQUIRE_PROGRAM("curl");
  const PLMData hello = plm::test::firstBytesFromClient(
      "curl -s -k -o /dev/null --max-time 5 --http2 --resolve tls.example.test:{port}:127.0.0.1 "
      "https://tls.example.test:{port}/",
      plm::test::haveFirstRecord);
  expectRealHello(hello, "tls.example.test", {"h2", "http/1.1"});
}
