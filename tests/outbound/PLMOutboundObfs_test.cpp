// The obfuscation layers of what we write: simple-obfs http and tls through
// obfs-server in front of ss-server, the WebSocket upgrade through v2ray's WebSocket
// inbounds (Shadowsocks, Trojan, VMess, VLESS), the exact request heads, later
// writes, and bad upgrade answers.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "OutboundTestSupport.h"
#include "V2RayTestPeer.h"
#include "crypto/PLMWebSocket.h"
#include "foundation/PLMSystemInfo.h"

using namespace plm::test;

namespace {

std::shared_ptr<PLMServer> obfsServer(PLMServerProtocol protocol, PLMServerPlugin plugin,
                                      const std::optional<std::string>& obfsHost = {},
                                      const std::optional<std::string>& obfsURI = {},
                                      const std::optional<std::string>& tlsHost = {}) {
  auto server = std::make_shared<PLMServer>();
  server->setProtocol(protocol);
  server->setMethod(PLMServer::methodFromString("aes-128-gcm"));
  server->setPlugin(plugin);
  server->setAddress("server.example.net");
  server->setPassword(protocol == kPLMServerProtocolVMess || protocol == kPLMServerProtocolVLESS ? kTestUUID : "pw");
  server->setTag("obfs-test");
  server->setObfsHost(obfsHost);
  server->setObfsURI(obfsURI);
  server->setTlsHost(tlsHost);
  return server;
}

std::string curl() {
  return "curl/7." + std::to_string(PLMOutboundConnection::curlMinorVersion()) + "." +
         std::to_string(PLMOutboundConnection::curlPatchVersion());
}

// The head of a request with its random WebSocket key replaced by "{key}" (after
// checking that the key is the Base64 text of 16 bytes), and the bytes behind it.
struct SplitHead {
  std::string head;
  PLMData body;
};

SplitHead splitHead(const PLMData& request) {
  std::string text = plm_string(request);
  size_t end = text.find("\r\n\r\n");
  EXPECT_NE(end, std::string::npos);
  if (end == std::string::npos) return {};
  SplitHead out{text.substr(0, end + 4), PLMData(request.begin() + long(end + 4), request.end())};
  const std::string field = "Sec-WebSocket-Key: ";
  size_t at = out.head.find(field);
  if (at != std::string::npos) {
    size_t start = at + field.size();
    size_t stop = out.head.find("\r\n", start);
    std::string key = out.head.substr(start, stop - start);
    auto decoded = PLMEncryptor::dataWithBase64String(key);
    EXPECT_TRUE(decoded && decoded->size() == 16) << key;
    out.head.replace(start, stop - start, "{key}");
  }
  return out;
}

// A copy whose heap block ends where the bytes end, so that a read past the input
// is caught by the sanitizer build.
struct ExactBytes {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size;
  explicit ExactBytes(const std::string& text) : bytes(new uint8_t[text.size()]), size(text.size()) {
    std::copy(text.begin(), text.end(), bytes.get());
  }
  explicit ExactBytes(const PLMData& data) : bytes(new uint8_t[data.size()]), size(data.size()) {
    std::copy(data.begin(), data.end(), bytes.get());
  }
  std::span<const uint8_t> span() const { return {bytes.get(), size}; }
};

// An unmasked frame as a server sends it.
PLMData serverFrame(const std::string& payload) {
  PLMData frame(2 + payload.size());
  frame[0] = 0x82;
  frame[1] = uint8_t(payload.size());
  std::copy(payload.begin(), payload.end(), frame.begin() + 2);
  return frame;
}

// Unmasks one client frame; empty when the bytes are not exactly one masked frame.
PLMData unmaskClientFrame(const PLMData& frame, uint8_t expectedOpcode = 0x02) {
  if (frame.size() < 6 || frame[0] != (0x80 | expectedOpcode) || !(frame[1] & 0x80)) return {};
  size_t at = 2;
  uint64_t length = frame[1] & 0x7F;
  if (length == 126) {
    length = (uint64_t(frame[2]) << 8) | frame[3];
    at = 4;
  } else if (length == 127) {
    length = 0;
    for (int i = 0; i < 8; i++) length = (length << 8) | frame[2 + i];
    at = 10;
  }
  if (frame.size() != at + 4 + length) return {};
  const uint8_t* mask = &frame[at];
  PLMData out(frame.begin() + long(at + 4), frame.end());
  for (size_t i = 0; i < out.size(); i++) out[i] ^= mask[i % 4];
  return out;
}

// Drives one codec the way its owner does, with the obfuscation layer: negotiation
// when the layer has one, then the handshake with `queued` behind it in one batch
// (its first-write length covering both), then `later` in separate writes; reads
// until everything came back or the codec fails.
Exchange runObfsExchange(PLMOutboundConnection& codec, TestStream& stream, const PLMData& queued, const PLMData& later,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  Exchange result;
  const Deadline deadline = std::chrono::steady_clock::now() + timeout;
  const bool negotiated = codec.isNegotiableObfs();
  if (negotiated && !runNegotiation(codec, stream, deadline)) {
    result.negotiationFailed = true;
    return result;
  }
  auto handshake = codec.encryptProtocolHandshake();
  auto queuedPieces = codec.encryptData(queued);
  if (!handshake || !queuedPieces) {
    ADD_FAILURE() << "handshake or payload encryption failed";
    return result;
  }
  uint64_t queuedLength = 0;
  for (const auto& piece : *queuedPieces) queuedLength += piece.size();
  auto batch = negotiated ? codec.obfsData(*handshake) : codec.obfsFirstData(*handshake, queuedLength);
  for (const auto& piece : *queuedPieces) {
    auto wrapped = codec.obfsData(piece);
    if (!batch || !wrapped) break;
    batch->insert(batch->end(), wrapped->begin(), wrapped->end());
  }
  if (!batch || !stream.writeAll(*batch)) {
    ADD_FAILURE() << "first batch failed";
    return result;
  }
  for (size_t at = 0; at < later.size(); at += 16000) {
    const size_t n = std::min<size_t>(16000, later.size() - at);
    auto pieces = codec.encryptData(std::span<const uint8_t>(later.data() + at, n));
    if (!pieces) {
      ADD_FAILURE() << "payload encryption failed";
      return result;
    }
    for (const auto& piece : *pieces) {
      auto wrapped = codec.obfsData(piece);
      if (!wrapped || !stream.writeAll(*wrapped)) {
        ADD_FAILURE() << "later write failed";
        return result;
      }
    }
  }
  readBack(codec, stream, queued.size() + later.size(), deadline, result);
  return result;
}

void expectEchoed(const Exchange& result, const PLMData& queued, const PLMData& later) {
  EXPECT_FALSE(result.negotiationFailed);
  EXPECT_FALSE(result.unwrapFailed);
  PLMData expected = queued;
  expected.insert(expected.end(), later.begin(), later.end());
  EXPECT_EQ(result.received.size(), expected.size());
  EXPECT_TRUE(result.received == expected);
}

// A v2ray inbound of `protocol` with `settings` on the WebSocket transport at `path`.
std::string websocketInbound(const std::string& protocol, const std::string& settings, const std::string& path) {
  return R"("protocol":")" + protocol + R"(","settings":)" + settings +
         R"(,"streamSettings":{"network":"ws","wsSettings":{"path":")" + path + R"("}})";
}

}  // namespace

// ---- the request heads ----

TEST(PLMOutboundObfs, FirstWriteHeads) {
  const std::string ua = "User-Agent: " + curl() + "\r\n";
  const std::string def(PLMOutboundConnection::simpleObfsDefaultHost());
  const std::string upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n";
  struct Case {
    const char* name;
    PLMServerProtocol protocol;
    PLMServerPlugin plugin;
    std::optional<std::string> obfsHost, obfsURI;
    size_t dataLength, extra;
    std::string head;
  };
  const Case cases[] = {
      {"ss http: upgrade fields, length covers the queued payloads", kPLMServerProtocolShadowsocks,
       kPLMServerPluginHTTP, std::nullopt, std::nullopt, 30, 200,
       "GET / HTTP/1.1\r\nHost: " + def + "\r\n" + ua + "Content-Length: 230\r\n" + upgrade + "\r\n"},
      {"ss shadowsocks-http with host and path", kPLMServerProtocolShadowsocks, kPLMServerPluginShadowsocksHTTP,
       "cdn.example.com", "/a/b?c=1", 7, 0,
       "GET /a/b?c=1 HTTP/1.1\r\nHost: cdn.example.com\r\n" + ua + "Content-Length: 7\r\n" + upgrade + "\r\n"},
      {"ss vmess-http: no upgrade fields", kPLMServerProtocolShadowsocks, kPLMServerPluginVMessHTTP, "h.example.com",
       std::nullopt, 1, 5, "GET / HTTP/1.1\r\nHost: h.example.com\r\n" + ua + "Content-Length: 6\r\n\r\n"},
      {"vmess http: no upgrade fields", kPLMServerProtocolVMess, kPLMServerPluginHTTP, std::nullopt, std::nullopt, 40,
       0, "GET / HTTP/1.1\r\nHost: " + def + "\r\n" + ua + "Content-Length: 40\r\n\r\n"},
      {"vless http: no upgrade fields", kPLMServerProtocolVLESS, kPLMServerPluginHTTP, std::nullopt, std::nullopt, 3, 1,
       "GET / HTTP/1.1\r\nHost: " + def + "\r\n" + ua + "Content-Length: 4\r\n\r\n"},
      {"vmess shadowsocks-http: upgrade fields", kPLMServerProtocolVMess, kPLMServerPluginShadowsocksHTTP, std::nullopt,
       "/v", 2, 0, "GET /v HTTP/1.1\r\nHost: " + def + "\r\n" + ua + "Content-Length: 2\r\n" + upgrade + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto codec = codecFor(obfsServer(c.protocol, c.plugin, c.obfsHost, c.obfsURI), "example.org", 443);
    const PLMData data = patternData(c.dataLength, 1);
    auto out = codec->obfsFirstData(data, c.extra);
    ASSERT_TRUE(out);
    auto split = splitHead(*out);
    EXPECT_EQ(split.head, c.head);
    EXPECT_EQ(split.body, data);
    // Only the first write carries the head.
    EXPECT_EQ(codec->obfsData(data), data);
  }
}

TEST(PLMOutboundObfs, WebSocketUpgradeHeads) {
  const std::string tail = "User-Agent: " + PLMSystemInfo::safariUserAgent() +
                           "\r\nSec-WebSocket-Version: 13\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: {key}\r\n\r\n";
  struct Case {
    const char* name;
    PLMServerProtocol protocol;
    PLMServerPlugin plugin;
    std::optional<std::string> obfsHost, obfsURI, tlsHost;
    std::string head;
  };
  const Case cases[] = {
      {"obfs host and path", kPLMServerProtocolShadowsocks, kPLMServerPluginWS, "ws.example.com", "/ws?ed=2048",
       "tls.example.com", "GET /ws?ed=2048 HTTP/1.1\r\nHost: ws.example.com\r\n" + tail},
      {"TLS host when no obfs host", kPLMServerProtocolTrojan, kPLMServerPluginWSS, std::nullopt, "/t",
       "tls.example.com", "GET /t HTTP/1.1\r\nHost: tls.example.com\r\n" + tail},
      {"server address and root path", kPLMServerProtocolVMess, kPLMServerPluginWS, "", "", std::nullopt,
       "GET / HTTP/1.1\r\nHost: server.example.net\r\n" + tail},
      {"AnyTLS", kPLMServerProtocolAnyTLS, kPLMServerPluginWSS, "a.example.com", std::nullopt, std::nullopt,
       "GET / HTTP/1.1\r\nHost: a.example.com\r\n" + tail},
      {"VLESS", kPLMServerProtocolVLESS, kPLMServerPluginWS, std::nullopt, "/v", std::nullopt,
       "GET /v HTTP/1.1\r\nHost: server.example.net\r\n" + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto codec = codecFor(obfsServer(c.protocol, c.plugin, c.obfsHost, c.obfsURI, c.tlsHost), "example.org", 443);
    ASSERT_TRUE(codec->isNegotiableObfs());
    auto request = codec->obfsPureNegotiation();
    ASSERT_TRUE(request);
    auto split = splitHead(*request);
    EXPECT_EQ(split.head, c.head);
    EXPECT_TRUE(split.body.empty());
    // A fresh key per request.
    EXPECT_NE(plm_string(*codec->obfsPureNegotiation()), plm_string(*request));
  }
  // Without a WebSocket layer there is no upgrade.
  EXPECT_FALSE(
      codecFor(obfsServer(kPLMServerProtocolShadowsocks, kPLMServerPluginHTTP), "a", 1)->obfsPureNegotiation());
}

TEST(PLMOutboundObfs, UnsafeHostOrPathIsNeverWritten) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> bad[] = {
      {"evil.example.com\r\nX-Injected: 1", std::nullopt},
      {std::nullopt, "/a b"},
      {std::nullopt, "/a\nb"},
  };
  for (const auto& [host, uri] : bad) {
    EXPECT_FALSE(codecFor(obfsServer(kPLMServerProtocolShadowsocks, kPLMServerPluginWS, host, uri), "a", 1)
                     ->obfsPureNegotiation());
    EXPECT_FALSE(codecFor(obfsServer(kPLMServerProtocolShadowsocks, kPLMServerPluginHTTP, host, uri), "a", 1)
                     ->obfsFirstData(plm_data("x")));
  }
}

TEST(PLMOutboundObfs, FailingRandomSourceFailsTheLayer) {
  auto ws = codecFor(obfsServer(kPLMServerProtocolShadowsocks, kPLMServerPluginWS), "a", 1);
  auto http = codecFor(obfsServer(kPLMServerProtocolShadowsocks, kPLMServerPluginHTTP), "a", 1);
  FailingRandomScope failing;
  EXPECT_FALSE(ws->obfsPureNegotiation());
  EXPECT_FALSE(ws->obfsData(plm_data("x")));
  EXPECT_FALSE(ws->sendbackCloseData());
  EXPECT_FALSE(http->obfsFirstData(plm_data("x")));
}

// ---- later writes and the close frame ----

TEST(PLMOutboundObfs, LaterWritesByLayer) {
  const PLMData small = plm_data("later payload");
  const PLMData large = patternData(70000, 5);
  // ws and wss: every write is its own masked binary frame, whatever its length.
  for (PLMServerPlugin plugin : {kPLMServerPluginWS, kPLMServerPluginWSS}) {
    for (PLMServerProtocol protocol :
         {kPLMServerProtocolShadowsocks, kPLMServerProtocolTrojan, kPLMServerProtocolVMess}) {
      SCOPED_TRACE(std::to_string(plugin) + "/" + std::to_string(protocol));
      auto codec = codecFor(obfsServer(protocol, plugin), "a", 1);
      auto one = codec->obfsData(small), two = codec->obfsData(small), big = codec->obfsData(large);
      ASSERT_TRUE(one && two && big);
      EXPECT_EQ(unmaskClientFrame(*one), small);
      EXPECT_EQ(unmaskClientFrame(*two), small);
      EXPECT_NE(*one, *two) << "each frame has its own mask";
      EXPECT_EQ((*big)[1], 0x80 | 127);
      EXPECT_EQ(unmaskClientFrame(*big), large);
      auto close = codec->sendbackCloseData();
      ASSERT_TRUE(close);
      EXPECT_EQ(unmaskClientFrame(*close, 0x08), (PLMData{0x03, 0xE8}));
    }
  }
  // tls: application-data records.
  {
    auto codec = codecFor(obfsServer(kPLMServerProtocolShadowsocks, kPLMServerPluginTLS), "a", 1);
    auto out = codec->obfsData(small);
    ASSERT_TRUE(out);
    PLMData expected{0x17, 0x03, 0x03, 0x00, uint8_t(small.size())};
    expected.insert(expected.end(), small.begin(), small.end());
    EXPECT_EQ(*out, expected);
    EXPECT_FALSE(codec->sendbackCloseData());
  }
  // Bare: the simple HTTP layers after the first write, no layer, TLS only, and
  // HTTP CONNECT or SOCKS5 whatever their plugin says.
  const std::pair<PLMServerProtocol, PLMServerPlugin> bare[] = {
      {kPLMServerProtocolShadowsocks, kPLMServerPluginHTTP},
      {kPLMServerProtocolShadowsocks, kPLMServerPluginShadowsocksHTTP},
      {kPLMServerProtocolShadowsocks, kPLMServerPluginVMessHTTP},
      {kPLMServerProtocolShadowsocks, kPLMServerPluginNone},
      {kPLMServerProtocolTrojan, kPLMServerPluginOverTLS},
      {kPLMServerProtocolShadowsocks, kPLMServerPluginPlain},
      {kPLMServerProtocolHTTP, kPLMServerPluginWS},
      {kPLMServerProtocolSOCKS5, kPLMServerPluginTLS},
  };
  for (const auto& [protocol, plugin] : bare) {
    SCOPED_TRACE(std::to_string(protocol) + "/" + std::to_string(plugin));
    auto codec = codecFor(obfsServer(protocol, plugin), "a", 1);
    EXPECT_EQ(codec->obfsData(small), small);
    EXPECT_FALSE(codec->sendbackCloseData());
    if (protocol == kPLMServerProtocolHTTP || protocol == kPLMServerProtocolSOCKS5 || plugin == kPLMServerPluginNone ||
        plugin == kPLMServerPluginOverTLS || plugin == kPLMServerPluginPlain) {
      EXPECT_EQ(codec->obfsFirstData(small, 100), small);
    }
  }
  // Without a server the bytes pass unchanged; an empty write gives no bytes.
  auto direct = PLMOutboundConnection::initWithTargetAddress("a", 1, "test", kPLMTransportTypeTCP);
  EXPECT_EQ(direct->obfsFirstData(small), small);
  EXPECT_EQ(direct->obfsData(small), small);
  EXPECT_FALSE(direct->sendbackCloseData());
  auto ws = codecFor(obfsServer(kPLMServerProtocolShadowsocks, kPLMServerPluginWS), "a", 1);
  EXPECT_EQ(ws->obfsData(PLMOutboundConnection::Bytes{}), PLMData{});
  EXPECT_EQ(ws->obfsFirstData({}), PLMData{});
}

TEST(PLMOutboundObfs, TLSFirstWriteIsAClientHelloNamingTheHost) {
  const std::string def(PLMOutboundConnection::simpleObfsDefaultHost());
  const std::pair<std::optional<std::string>, std::string> hosts[] = {{std::nullopt, def},
                                                                      {"www.example.com", "www.example.com"}};
  for (const auto& [obfsHost, named] : hosts) {
    auto codec = codecFor(obfsServer(kPLMServerProtocolShadowsocks, kPLMServerPluginTLS, obfsHost), "a", 1);
    auto hello = codec->obfsFirstData(plm_data("request"), 500);
    ASSERT_TRUE(hello);
    ASSERT_GT(hello->size(), 9u);
    EXPECT_EQ(hexFromBytes(PLMData(hello->begin(), hello->begin() + 3)), "160301");
    EXPECT_EQ((*hello)[5], 0x01) << "ClientHello";
    EXPECT_NE(plm_string(*hello).find(named), std::string::npos);
  }
}

TEST(PLMOutboundObfs, ShadowsocksRObfsPluginsDressTheFirstWrite) {
  // The plugins themselves are tested in tests/outbound/ssr; here only that the
  // codec hands the first write to them.
  const std::pair<PLMServerPlugin, std::string> cases[] = {
      {kPLMServerPluginHTTPSimple, "GET /"},
      {kPLMServerPluginHTTPPost, "POST /"},
      {kPLMServerPluginTLS12TicketAuth, "\x16\x03\x01"},
      {kPLMServerPluginTLS12TicketFastAuth, "\x16\x03\x01"},
  };
  for (const auto& [plugin, prefix] : cases) {
    auto codec = codecFor(obfsServer(kPLMServerProtocolShadowsocks, plugin), "a", 1);
    auto first = codec->obfsFirstData(plm_data("x"));
    ASSERT_TRUE(first) << plugin;
    EXPECT_EQ(plm_string(*first).rfind(prefix, 0), 0u) << plugin;
  }
}

// ---- the upgrade answer ----

TEST(PLMOutboundObfs, UpgradeAnswers) {
  const std::string ok = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<PLMNegotiationResult> answers;
  };
  const Case cases[] = {
      {"one read", {ok}, {kPLMNegotiationComplete}},
      {"split inside the status and the blank line",
       {"HT", "TP/1.1 101 Switching Protocols\r\n\r", "\n"},
       {kPLMNegotiationNeedMoreData, kPLMNegotiationNeedMoreData, kPLMNegotiationComplete}},
      {"not found", {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}, {kPLMNegotiationFailed}},
      {"HTTP/1.0 101", {"HTTP/1.0 101 Switching Protocols\r\n\r\n"}, {kPLMNegotiationFailed}},
      {"ok status without the blank line yet",
       {"HTTP/1.1 200 OK\r\n", "\r\n"},
       {kPLMNegotiationNeedMoreData, kPLMNegotiationFailed}},
      {"not HTTP fails before any blank line", {"SSH-2.0-OpenSSH\r\n"}, {kPLMNegotiationFailed}},
      {"cut head keeps waiting",
       {"HTTP/1.1 101 Switch", "ing Protocols\r\n"},
       {kPLMNegotiationNeedMoreData, kPLMNegotiationNeedMoreData}},
      {"endless head",
       {"HTTP/1.1 101 Switching Protocols\r\n", "X-Filler: " + std::string(70000, 'a')},
       {kPLMNegotiationNeedMoreData, kPLMNegotiationFailed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto codec = codecFor(obfsServer(kPLMServerProtocolTrojan, kPLMServerPluginWS), "a", 1);
    ASSERT_EQ(c.reads.size(), c.answers.size());
    for (size_t i = 0; i < c.reads.size(); i++) {
      ExactBytes read(c.reads[i]);
      EXPECT_EQ(codec->deobfsPureNegotiation(read.span()), c.answers[i]) << i;
    }
    EXPECT_EQ(codec->isFirstDeobfsFinished(), c.answers.back() == kPLMNegotiationComplete);
  }
  // A layer without negotiation has no answer to read.
  auto http = codecFor(obfsServer(kPLMServerProtocolShadowsocks, kPLMServerPluginHTTP), "a", 1);
  EXPECT_EQ(http->deobfsPureNegotiation(plm_data(ok)), kPLMNegotiationFailed);
}

TEST(PLMOutboundObfs, FramesInTheUpgradeReadAreDelivered) {
  auto codec = codecFor(obfsServer(kPLMServerProtocolTrojan, kPLMServerPluginWS), "a", 1);
  PLMData read = plm_data("HTTP/1.1 101 Switching Protocols\r\n\r\n");
  PLMData first = serverFrame("hello ");
  read.insert(read.end(), first.begin(), first.end());
  ExactBytes exact(read);
  ASSERT_EQ(codec->deobfsPureNegotiation(exact.span()), kPLMNegotiationComplete);
  bool close = false;
  ExactBytes next(serverFrame("world"));
  auto out = codec->unwrapHandshakeWithTCPData(next.span(), &close);
  ASSERT_TRUE(out);
  EXPECT_EQ(plm_string(joined(*out)), "hello world");
  EXPECT_FALSE(close);
}

// ---- real peers ----

TEST(PLMOutboundObfsPeer, SimpleObfsHTTPAndTLSThroughObfsServer) {
  PLM_REQUIRE_PROGRAM("obfs-server");
  PLM_REQUIRE_PROGRAM("ss-server");
  PLM_REQUIRE_PROGRAM("socat");
  EchoServer echo;
  const uint16_t ssPort = freePort();
  Peer ss(std::vector<std::string>{"ss-server", "-s", "127.0.0.1", "-p", std::to_string(ssPort), "-k", "obfs-pw", "-m",
                                   "aes-256-gcm"});
  ASSERT_TRUE(waitForListener(ssPort)) << "ss-server did not start";
  struct Case {
    const char* name;
    const char* obfs;
    PLMServerPlugin plugin;
    std::optional<std::string> obfsHost;
  };
  const Case cases[] = {
      {"http", "http", kPLMServerPluginHTTP, std::nullopt},
      {"shadowsocks-http with a host", "http", kPLMServerPluginShadowsocksHTTP, "www.example.com"},
      {"tls", "tls", kPLMServerPluginTLS, std::nullopt},
      {"tls with a host", "tls", kPLMServerPluginTLS, "www.example.com"},
  };
  const PLMData queued = patternData(200, 2), later = patternData(70000, 9);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t port = freePort();
    Peer obfs(std::vector<std::string>{"obfs-server", "-s", "127.0.0.1", "-p", std::to_string(port), "--obfs", c.obfs,
                                       "-r", "127.0.0.1:" + std::to_string(ssPort)});
    ASSERT_TRUE(waitForListener(port)) << "obfs-server did not start";
    auto server = obfsServer(kPLMServerProtocolShadowsocks, c.plugin, c.obfsHost);
    server->setMethod(PLMServer::methodFromString("aes-256-gcm"));
    server->setPassword("obfs-pw");
    auto codec = codecFor(server, "127.0.0.1", echo.port);
    EXPECT_FALSE(codec->isNegotiableObfs());
    auto stream = TestStream::tcp(port);
    ASSERT_TRUE(stream);
    expectEchoed(runObfsExchange(*codec, *stream, queued, later), queued, later);
    EXPECT_TRUE(codec->isFirstDeobfsFinished());
  }
}

TEST(PLMOutboundObfsPeer, WebSocketThroughV2Ray) {
  PLM_REQUIRE_PROGRAM("v2ray");
  PLM_REQUIRE_PROGRAM("socat");
  EchoServer echo;
  struct Case {
    const char* name;
    const char* inbound;
    std::string settings;
    PLMServerProtocol protocol;
  };
  const std::string uuid = kTestUUID;
  const Case cases[] = {
      {"shadowsocks", "shadowsocks", R"({"method":"aes-128-gcm","password":"ws-pw","network":"tcp"})",
       kPLMServerProtocolShadowsocks},
      {"trojan", "trojan", R"({"clients":[{"password":"ws-pw"}]})", kPLMServerProtocolTrojan},
      {"vmess", "vmess", R"({"clients":[{"id":")" + uuid + R"(","alterId":0}]})", kPLMServerProtocolVMess},
      {"vless", "vless", R"({"clients":[{"id":")" + uuid + R"("}],"decryption":"none"})", kPLMServerProtocolVLESS},
  };
  const PLMData queued = patternData(300, 4), later = patternData(70000, 6);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    V2RayServer v2ray(websocketInbound(c.inbound, c.settings, "/obfs-ws"));
    auto server = obfsServer(c.protocol, kPLMServerPluginWS, "ws.example.com", "/obfs-ws");
    if (c.protocol == kPLMServerProtocolVMess) server->setHeaderAead(true);
    if (c.protocol == kPLMServerProtocolShadowsocks || c.protocol == kPLMServerProtocolTrojan)
      server->setPassword("ws-pw");
    auto codec = codecFor(server, "127.0.0.1", echo.port);
    ASSERT_TRUE(codec->isNegotiableObfs());
    auto stream = TestStream::tcp(v2ray.port);
    ASSERT_TRUE(stream);
    expectEchoed(runObfsExchange(*codec, *stream, queued, later), queued, later);
    auto close = codec->sendbackCloseData();
    ASSERT_TRUE(close);
    ASSERT_TRUE(stream->writeAll(*close));
    // Our close frame is understood: the server answers with its own or ends the
    // connection.
    const int fd = static_cast<TCPTestStream&>(*stream).fd();
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      uint8_t buffer[4096];
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        ended = true;
        break;
      }
      bool flag = false;
      auto out = codec->unwrapTCPData(std::span<const uint8_t>(buffer, size_t(n)), &flag);
      ended = flag;
      EXPECT_TRUE(out || flag);
    }
    EXPECT_TRUE(ended);
  }
}

TEST(PLMOutboundObfsPeer, WebSocketWrongPathFailsTheNegotiation) {
  PLM_REQUIRE_PROGRAM("v2ray");
  V2RayServer v2ray(websocketInbound("trojan", R"({"clients":[{"password":"ws-pw"}]})", "/right"));
  auto server = obfsServer(kPLMServerProtocolTrojan, kPLMServerPluginWS, std::nullopt, "/wrong");
  server->setPassword("ws-pw");
  auto codec = codecFor(server, "127.0.0.1", 9);
  auto stream = TestStream::tcp(v2ray.port);
  ASSERT_TRUE(stream);
  auto result = runObfsExchange(*codec, *stream, plm_data("x"), {}, std::chrono::seconds(5));
  EXPECT_TRUE(result.negotiationFailed);
  EXPECT_FALSE(codec->isFirstDeobfsFinished());
}
