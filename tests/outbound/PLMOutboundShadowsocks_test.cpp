// Shadowsocks through real servers (shadowsocks-libev for stream and AEAD ciphers,
// an independent 2022 server in Python), the 2022 known-answer vectors, and the
// response decoder on cut, split and forged input.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "OutboundTestSupport.h"

using namespace plm::test;

namespace {

using M = PLMCipherMethod;

const char* kPython = "/usr/bin/python3";

std::string base64Text(const PLMData& d) {
  return PLMEncryptor::base64StringWithData(d);
}

// Pins the clock of the 2022 headers for one test.
int64_t gPinnedTime = 0;
int64_t pinnedTime() {
  return gPinnedTime;
}
struct PinnedClock {
  explicit PinnedClock(int64_t t) {
    gPinnedTime = t;
    PLMOutboundConnection::setUnixTimeSourceForTesting(pinnedTime);
  }
  ~PinnedClock() { PLMOutboundConnection::setUnixTimeSourceForTesting(nullptr); }
};

nlohmann::json load2022Vectors() {
  std::ifstream in(checkoutPath("tests/crypto/vectors/ss2022.json"));
  EXPECT_TRUE(in.good()) << "missing tests/crypto/vectors/ss2022.json";
  return nlohmann::json::parse(in)["cases"];
}

// The plaintext pattern of the known-answer vectors.
PLMData patternVector(size_t n) {
  PLMData d(n);
  for (size_t i = 0; i < n; i++) d[i] = uint8_t((i * 7 + 3) & 0xFF);
  return d;
}

PLMData hexField(const nlohmann::json& j) {
  return bytesFromHex(j.get<std::string>());
}

// A codec set up exactly as the vector's client: keys, salt, variable header, clock.
std::shared_ptr<PLMOutboundConnection> vectorCodec(const nlohmann::json& c) {
  std::string password;
  for (const auto& k : c["identity_keys"]) password += base64Text(hexField(k)) + ":";
  password += base64Text(hexField(c["user_key"]));
  auto codec = codecFor(ssServer(PLMCipherMethod(c["code"].get<uint32_t>()), password), "example.org", 443);
  codec->setLocalSalt(hexField(c["salt"]));
  codec->setProtocolHeaderData(hexField(c["variable_header"]));
  return codec;
}

PLMData unwrapAll(PLMOutboundConnection& codec, const PLMData& input, size_t step, bool* failed) {
  PLMData out;
  *failed = false;
  for (size_t at = 0; at < input.size(); at += step) {
    size_t n = std::min(step, input.size() - at);
    PLMData piece(input.begin() + long(at), input.begin() + long(at + n));
    bool close = false;
    auto r = codec.unwrapTCPData(piece, &close);
    if (!r) {
      *failed = true;
      return out;
    }
    for (auto& p : *r) out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

}  // namespace

TEST(PLMOutboundShadowsocksPeer, StreamAndAEADMethodsThroughShadowsocksLibev) {
  PLM_REQUIRE_PROGRAM("ss-server");
  PLM_REQUIRE_PROGRAM("socat");
  EchoServer echo;
  const char* methods[] = {"rc4-md5",
                           "aes-128-cfb",
                           "aes-192-cfb",
                           "aes-256-cfb",
                           "aes-128-ctr",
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
  // Longer than one AEAD chunk (16383) so the server splits its answer.
  const PLMData payload = patternData(70000, 3);
  for (const char* name : methods) {
    SCOPED_TRACE(name);
    const PLMCipherMethod method = PLMServer::methodFromString(name);
    ASSERT_NE(method, PLMCipherMethod::kUnsupported);
    uint16_t port = freePort();
    Peer server(std::vector<std::string>{"ss-server", "-s", "127.0.0.1", "-p", std::to_string(port), "-k",
                                         "test-password", "-m", name});
    ASSERT_TRUE(waitForListener(port)) << "ss-server did not start";
    auto codec = codecFor(ssServer(method, "test-password"), "127.0.0.1", echo.port);
    auto stream = TestStream::tcp(port);
    ASSERT_TRUE(stream);
    auto result = runExchange(*codec, *stream, payload);
    EXPECT_FALSE(result.unwrapFailed);
    EXPECT_EQ(result.received.size(), payload.size());
    EXPECT_TRUE(result.received == payload);
    EXPECT_TRUE(codec->isProtocolMarkReceived());
  }
}

TEST(PLMOutboundShadowsocksPeer, WrongPasswordNeverDecodesAsPayload) {
  PLM_REQUIRE_PROGRAM("ss-server");
  EchoServer echo;
  uint16_t port = freePort();
  Peer server(std::vector<std::string>{"ss-server", "-s", "127.0.0.1", "-p", std::to_string(port), "-k", "right", "-m",
                                       "aes-256-gcm"});
  ASSERT_TRUE(waitForListener(port));
  // The right secret through the same server shows the set-up works, so an empty
  // answer for the wrong one is the server's refusal.
  const PLMData payload = patternData(100);
  for (const char* password : {"right", "wrong"}) {
    SCOPED_TRACE(password);
    auto codec = codecFor(ssServer(M::kAES256GCM, password), "127.0.0.1", echo.port);
    auto stream = TestStream::tcp(port);
    ASSERT_TRUE(stream);
    auto result = runExchange(*codec, *stream, payload, std::chrono::seconds(3));
    if (std::string(password) == "right") {
      EXPECT_TRUE(result.received == payload) << result.received.size();
    } else {
      EXPECT_TRUE(result.received.empty());
    }
  }
}

TEST(PLMOutboundShadowsocksPeer, Shadowsocks2022ThroughIndependentServer) {
  PLM_REQUIRE_PROGRAM("b3sum");
  PLM_REQUIRE_PROGRAM("socat");
  ASSERT_TRUE(havePythonModule("cryptography")) << "python3-cryptography is not installed";
  EchoServer echo;
  struct Case {
    PLMCipherMethod method;
    size_t keyLength;
    int identities;
  };
  const Case cases[] = {
      {M::k2022BLAKE3AES128GCM, 16, 0},
      {M::k2022BLAKE3AES256GCM, 32, 0},
      {M::k2022BLAKE3AES128GCM, 16, 2},
      {M::k2022BLAKE3AES256GCM, 32, 1},
  };
  const PLMData payload = patternData(150000, 9);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(uint32_t(c.method)) + "/" + std::to_string(c.identities));
    std::vector<PLMData> identities;
    for (int i = 0; i < c.identities; i++) identities.push_back(*PLMEncryptor::randomDataOfLength(c.keyLength));
    PLMData user = *PLMEncryptor::randomDataOfLength(c.keyLength);
    std::string password;
    std::vector<std::string> argv{kPython, peerScript("ss2022_server.py"), "",
                                  *PLMServer::stringFromCipherMethod(c.method), base64Text(user)};
    for (const auto& k : identities) {
      password += base64Text(k) + ":";
      argv.push_back(base64Text(k));
    }
    password += base64Text(user);
    uint16_t port = freePort();
    argv[2] = std::to_string(port);
    Peer server(argv);
    ASSERT_TRUE(waitForListener(port)) << "2022 server did not start";
    auto codec = codecFor(ssServer(c.method, password), "127.0.0.1", echo.port);
    auto stream = TestStream::tcp(port);
    ASSERT_TRUE(stream);
    auto result = runExchange(*codec, *stream, payload);
    EXPECT_FALSE(result.unwrapFailed);
    EXPECT_TRUE(result.received == payload) << result.received.size();
  }
}

TEST(PLMOutboundShadowsocksPeer, Shadowsocks2022ServerClockOffIsRefused) {
  PLM_REQUIRE_PROGRAM("b3sum");
  EchoServer echo;
  PLMData user = *PLMEncryptor::randomDataOfLength(32);
  uint16_t port = freePort();
  Peer server(std::vector<std::string>{kPython, peerScript("ss2022_server.py"), std::to_string(port),
                                       "2022-blake3-aes-256-gcm", base64Text(user), "--time-offset", "45"});
  ASSERT_TRUE(waitForListener(port));
  auto codec = codecFor(ssServer(M::k2022BLAKE3AES256GCM, base64Text(user)), "127.0.0.1", echo.port);
  auto stream = TestStream::tcp(port);
  ASSERT_TRUE(stream);
  auto result = runExchange(*codec, *stream, patternData(1000));
  EXPECT_TRUE(result.unwrapFailed);
  EXPECT_TRUE(result.received.empty());
}

TEST(PLMOutboundShadowsocks2022, RequestMatchesKnownAnswer) {
  for (const auto& c : load2022Vectors()) {
    SCOPED_TRACE(c["code"].get<int>());
    PinnedClock clock(1700000000);
    auto codec = vectorCodec(c);
    auto request = codec->encryptProtocolHandshake();
    ASSERT_TRUE(request);
    EXPECT_EQ(hexFromBytes(*request), c["request"].get<std::string>());
    auto body = codec->encryptData(patternVector(c["payload_length"].get<size_t>()));
    ASSERT_TRUE(body);
    PLMData joinedBody = joined(*body);
    EXPECT_EQ(joinedBody.size(), c["body_length"].get<size_t>());
    EXPECT_EQ(PLMEncryptor::hexString(PLMEncryptor::SHA256WithData(joinedBody)), c["body_sha256"].get<std::string>());
  }
}

TEST(PLMOutboundShadowsocks2022, ResponseInEveryCutAndSplit) {
  for (const auto& c : load2022Vectors()) {
    SCOPED_TRACE(c["code"].get<int>());
    const PLMData response = hexField(c["response"]);
    PLMData expected = hexField(c["response_first"]);
    PLMData later = hexField(c["response_later"]);
    expected.insert(expected.end(), later.begin(), later.end());
    PinnedClock clock(1700000000);
    for (size_t step : {size_t(1), size_t(7), size_t(33), response.size()}) {
      auto codec = vectorCodec(c);
      ASSERT_TRUE(codec->encryptProtocolHandshake());
      bool failed = false;
      EXPECT_EQ(unwrapAll(*codec, response, step, &failed), expected) << step;
      EXPECT_FALSE(failed);
      EXPECT_TRUE(codec->decryptionTrailingData().empty());
    }
    // Every prefix waits without failing or inventing bytes; the head alone waits too.
    const size_t s = c["salt"].get<std::string>().size() / 2;
    for (size_t cut = 0; cut < response.size(); cut++) {
      auto codec = vectorCodec(c);
      ASSERT_TRUE(codec->encryptProtocolHandshake());
      bool close = false;
      auto r = codec->unwrapHandshakeWithTCPData(PLMData(response.begin(), response.begin() + long(cut)), &close);
      ASSERT_TRUE(r) << cut;
      PLMData got = joined(*r);
      if (cut <= s + 11 + s + 16 + expected.size() - later.size() + 15) {
        EXPECT_TRUE(got.empty()) << cut;
      }
      EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin())) << cut;
    }
  }
}

TEST(PLMOutboundShadowsocks2022, ServerClockWindowAndForgeries) {
  auto vectors = load2022Vectors();
  const auto& c = vectors[0];
  const PLMData response = hexField(c["response"]);
  const int64_t serverTime = 1700000003;
  struct Case {
    std::string name;
    int64_t clock;
    std::function<void(PLMData&)> change;
    std::function<void(PLMOutboundConnection&)> prepare;
    bool ok;
  };
  const size_t s = 16;
  const Case cases[] = {
      {"30 s behind", serverTime + 30, nullptr, nullptr, true},
      {"30 s ahead", serverTime - 30, nullptr, nullptr, true},
      {"31 s behind", serverTime + 31, nullptr, nullptr, false},
      {"31 s ahead", serverTime - 31, nullptr, nullptr, false},
      {"head tag", serverTime, [&](PLMData& r) { r[s + 11 + s + 15] ^= 1; }, nullptr, false},
      {"first chunk tag", serverTime, [&](PLMData& r) { r[s + 11 + s + 16 + 40 + 15] ^= 1; }, nullptr, false},
      {"later chunk tag", serverTime, [&](PLMData& r) { r.back() ^= 1; }, nullptr, false},
      {"salt of another request", serverTime, nullptr,
       [](PLMOutboundConnection& codec) { codec.setLocalSalt(PLMData(16, 0x55)); }, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    PinnedClock clock(k.clock);
    auto codec = vectorCodec(c);
    if (k.prepare) k.prepare(*codec);
    ASSERT_TRUE(codec->encryptProtocolHandshake());
    PLMData input = response;
    if (k.change) k.change(input);
    bool failed = false;
    unwrapAll(*codec, input, input.size(), &failed);
    EXPECT_EQ(!failed, k.ok);
  }
}

TEST(PLMOutboundShadowsocks, AEADResponseForgeriesAndCuts) {
  // The server half from the cipher toolbox: salt, then chunks under the subkey.
  for (PLMCipherMethod method : {M::kAES128GCM, M::kAES256GCM, M::kChaCha20IETFPoly1305, M::kXChaCha20IETFPoly1305}) {
    SCOPED_TRACE(uint32_t(method));
    auto codec = codecFor(ssServer(method, "pw"), "example.org", 80);
    ASSERT_TRUE(codec->encryptProtocolHandshake());
    PLMData key = *codec->encryptKey();
    PLMData salt = *PLMEncryptor::randomDataOfLength(PLMEncryptor::saltLengthOfMethod(method));
    PLMData nonce(PLMEncryptor::initVectorLengthOfMethod(method), 0);
    PLMCipherContext context;
    const PLMData plain = patternData(40000, 1);
    auto sealed =
        PLMEncryptor::encryptData(plain, nonce, PLMEncryptor::subKeyOfKey(key, salt), nullptr, context, method);
    ASSERT_TRUE(sealed);
    PLMData response = salt;
    response.insert(response.end(), sealed->begin(), sealed->end());

    bool failed = false;
    auto whole = codecFor(ssServer(method, "pw"), "example.org", 80);
    EXPECT_EQ(unwrapAll(*whole, response, 5, &failed), plain);
    EXPECT_FALSE(failed);

    // Exactly the salt waits; a cut inside the first length chunk gives nothing yet.
    for (size_t cut : {salt.size(), salt.size() + 1, salt.size() + 17}) {
      auto part = codecFor(ssServer(method, "pw"), "example.org", 80);
      bool close = false;
      auto r = part->unwrapHandshakeWithTCPData(PLMData(response.begin(), response.begin() + long(cut)), &close);
      ASSERT_TRUE(r);
      EXPECT_TRUE(r->empty()) << cut;
    }
    for (size_t flip : {salt.size() + 2, salt.size() + 17, response.size() - 1}) {
      PLMData forged = response;
      forged[flip] ^= 0x80;
      auto bad = codecFor(ssServer(method, "pw"), "example.org", 80);
      unwrapAll(*bad, forged, forged.size(), &failed);
      EXPECT_TRUE(failed) << flip;
    }
  }
}

TEST(PLMOutboundShadowsocks, StreamCipherResponseWaitsForItsVector) {
  auto codec = codecFor(ssServer(M::kAES128CTR, "pw"), "example.org", 80);
  PLMData key = *codec->encryptKey();
  PLMData iv = *PLMEncryptor::generateInitVectorOfMethod(M::kAES128CTR);
  PLMCipherContext context;
  uint64_t counter = 0;
  auto sealed = PLMEncryptor::encryptData(plm_data("hello"), iv, key, &counter, context, M::kAES128CTR);
  ASSERT_TRUE(sealed);
  bool close = false;
  auto r = codec->unwrapHandshakeWithTCPData(iv, &close);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_FALSE(codec->isProtocolMarkReceived());
  r = codec->unwrapTCPData(PLMData(sealed->begin(), sealed->begin() + 1), &close);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0], plm_data("h"));
  r = codec->unwrapTCPData(PLMData(sealed->begin() + 1, sealed->end()), &close);
  EXPECT_EQ(joined(*r), plm_data("ello"));
}

TEST(PLMOutboundShadowsocks, MethodNoneSendsTheHeaderInClear) {
  auto codec = codecFor(ssServer(M::kNone, "pw"), "1.2.3.4", 80);
  auto request = codec->encryptProtocolHandshake();
  ASSERT_TRUE(request);
  EXPECT_EQ(hexFromBytes(*request), "0307312e322e332e340050");
  auto pieces = codec->encryptData(plm_data("GET /"));
  ASSERT_TRUE(pieces);
  EXPECT_EQ(joined(*pieces), plm_data("GET /"));
  bool close = false;
  auto back = codec->unwrapHandshakeWithTCPData(plm_data("HTTP/1.1 200"), &close);
  ASSERT_TRUE(back);
  EXPECT_EQ(joined(*back), plm_data("HTTP/1.1 200"));
}

TEST(PLMOutboundShadowsocks, EncryptionRefusals) {
  auto codec = codecFor(ssServer(M::kAES256GCM, "pw"), "example.org", 80);
  EXPECT_FALSE(codec->encryptData(PLMData{})) << "an empty payload yields nothing";
  auto longName = codecFor(ssServer(M::kAES256GCM, "pw"), std::string(300, 'a'), 80);
  EXPECT_FALSE(longName->encryptProtocolHandshake());
  {
    FailingRandomScope failing;
    auto noSalt = codecFor(ssServer(M::kAES256GCM, "pw"), "example.org", 80);
    EXPECT_FALSE(noSalt->encryptProtocolHandshake());
    auto noVector = codecFor(ssServer(M::kAES128CTR, "pw"), "example.org", 80);
    EXPECT_FALSE(noVector->encryptProtocolHandshake());
  }
  // A ShadowsocksR server's request is framed by its protocol plugin (the plugins are
  // tested in tests/outbound/ssr): vector, then at least the 18 bytes auth_simple
  // adds around the 15-byte address header.
  auto ssr = ssServer(M::kAES128CTR, "pw");
  ssr->setSsrProtocolPlugin(kPLMSSRProtocolAuthSimple);
  auto ssrCodec = codecFor(ssr, "example.org", 80);
  auto request = ssrCodec->encryptProtocolHandshake();
  ASSERT_TRUE(request);
  EXPECT_GE(request->size(), 16u + 15u + 18u + 1u);
}
