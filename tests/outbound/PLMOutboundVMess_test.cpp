// VMess through v2ray (AEAD and legacy heads, every body security it has), the
// request instruction read back from a legacy head, and the server answers the
// codec must refuse or wait for.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <ctime>

#include "OutboundTestSupport.h"
#include "V2RayTestPeer.h"

using namespace plm::test;

namespace {

using M = PLMCipherMethod;

std::shared_ptr<PLMServer> vmessServer(PLMCipherMethod method, bool aead, const std::string& uuid = kTestUUID) {
  auto server = proxyServer(kPLMServerProtocolVMess, std::nullopt, uuid);
  server->setMethod(method);
  server->setHeaderAead(aead);
  server->setTag("vmess-test");
  return server;
}

std::string vmessInbound(int alterId) {
  return R"("protocol":"vmess","settings":{"clients":[{"id":")" + std::string(kTestUUID) + R"(","alterId":)" +
         std::to_string(alterId) + "}]}";
}

PLMData gcmSeal(const PLMData& key, const PLMData& nonce, const PLMData& plain) {
  PLMData out(plain.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key.data(), nonce.data());
  EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), int(plain.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &n);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size());
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// The server's AEAD answer head: sealed length, then the sealed head (V, option,
// command, command length).
PLMData aeadAnswerHead(PLMOutboundConnection& codec, uint8_t v) {
  const PLMData& key = *codec.remoteSubKey();
  const PLMData& vector = codec.remoteInitVector();
  auto kdf12 = [&](const char* label) {
    PLMData n = PLMEncryptor::vmessKDF(vector, {plm_data(label)});
    n.resize(12);
    return n;
  };
  PLMData head{v, 0, 0, 0};
  return concat(
      {gcmSeal(PLMEncryptor::vmessKDF16(key, {plm_data("AEAD Resp Header Len Key")}), kdf12("AEAD Resp Header Len IV"),
               PLMData{0, uint8_t(head.size())}),
       gcmSeal(PLMEncryptor::vmessKDF16(key, {plm_data("AEAD Resp Header Key")}), kdf12("AEAD Resp Header IV"), head)});
}

// The server's body chunks for the codec's method.
PLMData answerBody(PLMOutboundConnection& codec, PLMCipherMethod method, const PLMData& plain) {
  const bool aead = method == M::kAES128GCM || method == M::kChaCha20IETFPoly1305;
  PLMData nonce = aead ? codec.vmessRemoteInitVector() : codec.remoteInitVector();
  const PLMData key = aead ? codec.vmessRemoteSubKey() : *codec.remoteSubKey();
  PLMCipherContext context;
  return *PLMEncryptor::vmessEncryptData(plain, nonce, key, nullptr, context, method);
}

}  // namespace

TEST(PLMOutboundVMessPeer, ExchangeThroughV2Ray) {
  PLM_REQUIRE_PROGRAM("v2ray");
  PLM_REQUIRE_PROGRAM("socat");
  PLM_REQUIRE_PROGRAM("openssl");
  EchoServer echo;
  // alterId 0 takes AEAD heads only; this v2ray still takes legacy heads with
  // alterId above 0.
  V2RayServer aeadServer(vmessInbound(0));
  V2RayServer legacyServer(vmessInbound(4));
  struct Case {
    bool aead;
    PLMCipherMethod method;
  };
  const Case cases[] = {
      {true, M::kAES128GCM},  {true, M::kChaCha20IETFPoly1305},  {true, M::kNone},  {true, M::kAES128CFB},
      {false, M::kAES128GCM}, {false, M::kChaCha20IETFPoly1305}, {false, M::kNone}, {false, M::kAES128CFB}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.aead ? "AEAD" : "legacy") + " method " + std::to_string(uint32_t(c.method)));
    auto codec = v2rayCodec(vmessServer(c.method, c.aead), "127.0.0.1", echo.port);
    EXPECT_EQ(codec->isVmessAead(), c.aead);
    auto stream = TestStream::tcp(c.aead ? aeadServer.port : legacyServer.port);
    ASSERT_TRUE(stream);
    const PLMData payload = patternData(70000, uint8_t(c.method));
    auto result = runExchange(*codec, *stream, payload);
    EXPECT_FALSE(result.unwrapFailed);
    EXPECT_TRUE(result.received == payload) << result.received.size();
    EXPECT_FALSE(codec->responseVerifyData()) << "answer head accepted";
    // A second round on the same connection: the chunk counters go on.
    const PLMData more = patternData(3000, 9);
    ASSERT_TRUE(stream->writeAll(joined(*codec->encryptData(more))));
    PLMData got;
    while (got.size() < more.size()) {
      PLMData chunk = stream->readSome(65536, std::chrono::seconds(5));
      if (chunk.empty()) break;
      bool close = false;
      auto out = codec->unwrapTCPData(chunk, &close);
      ASSERT_TRUE(out);
      PLMData piece = joined(*out);
      got.insert(got.end(), piece.begin(), piece.end());
    }
    EXPECT_TRUE(got == more);
  }
}

TEST(PLMOutboundVMessPeer, WrongUserGetsNoAnswer) {
  PLM_REQUIRE_PROGRAM("v2ray");
  EchoServer echo;
  V2RayServer server(vmessInbound(0));
  // The server's own user through the same server is answered, so silence for the
  // other user is the server's refusal and not a broken set-up.
  struct Case {
    const char* uuid;
    bool answered;
  };
  const Case cases[] = {{kTestUUID, true}, {"0d1f4d0c-7c2e-4d4b-9a44-3d3f5f0c2a11", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uuid);
    auto codec = v2rayCodec(vmessServer(M::kAES128GCM, true, c.uuid), "127.0.0.1", echo.port);
    auto stream = TestStream::tcp(server.port);
    ASSERT_TRUE(stream);
    auto result = runExchange(*codec, *stream, plm_data("hello"), std::chrono::seconds(3));
    EXPECT_EQ(plm_string(result.received), c.answered ? "hello" : "");
  }
}

// The legacy head is readable with the user's own keys: the instruction's fields
// and its hash can be checked byte for byte.
TEST(PLMOutboundVMess, LegacyInstructionBytes) {
  const auto uuid = *PLMEncryptor::UUIDDataWithString(kTestUUID);
  const auto commandKey = *PLMEncryptor::generateEncryptKeyFromUUID(kTestUUID);
  for (bool udp : {false, true}) {
    SCOPED_TRACE(udp ? "UDP" : "TCP");
    auto codec = v2rayCodec(vmessServer(M::kAES128GCM, false), "example.org", 443, udp);
    auto head = codec->encryptProtocolHandshake();
    ASSERT_TRUE(head);
    ASSERT_GT(head->size(), 16u);
    // The authentication is HMAC-MD5 of the time under the UUID; find that time.
    std::optional<PLMData> time;
    const int64_t now = int64_t(::time(nullptr));
    for (int64_t t = now - 5; t <= now + 5 && !time; t++) {
      PLMData candidate(8);
      for (int i = 0; i < 8; i++) candidate[size_t(i)] = uint8_t(uint64_t(t) >> (56 - 8 * i));
      if (PLMEncryptor::generateVmessVerificationFromKey(uuid, candidate) == PLMData(head->begin(), head->begin() + 16))
        time = candidate;
    }
    ASSERT_TRUE(time) << "authentication is not HMAC-MD5(UUID, time)";
    const PLMData iv = PLMEncryptor::MD5WithData(concat({*time, *time, *time, *time}));
    auto command =
        PLMEncryptor::decryptDataOnce(PLMData(head->begin() + 16, head->end()), iv, commandKey, M::kAES128CFB);
    ASSERT_TRUE(command);
    const PLMData& c = *command;
    ASSERT_GE(c.size(), 42u + 11 + 1 + 4);
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(PLMData(c.begin() + 1, c.begin() + 17), codec->localInitVector());
    EXPECT_EQ(PLMData(c.begin() + 17, c.begin() + 33), *codec->localSubKey());
    EXPECT_EQ(c[33], (*codec->responseVerifyData())[0]);
    EXPECT_EQ(c[34], 0x01) << "chunked stream, no masking";
    const size_t padding = c[35] >> 4;
    EXPECT_EQ(c[35] & 0x0F, 3) << "aes-128-gcm";
    EXPECT_GE(padding, 1u);
    EXPECT_LE(padding, 14u);
    EXPECT_EQ(c[37], udp ? 0x02 : 0x01);
    EXPECT_EQ(hexFromBytes(PLMData(c.begin() + 38, c.begin() + 42)), "01bb020b");
    EXPECT_EQ(std::string(c.begin() + 42, c.begin() + 53), "example.org");
    ASSERT_EQ(c.size(), 53 + padding + 4);
    const uint32_t hash = PLMEncryptor::hashWithFNV1aFromData(c, c.size() - 4, 0);
    EXPECT_EQ(hexFromBytes(PLMData(c.end() - 4, c.end())),
              hexFromBytes(PLMData{uint8_t(hash >> 24), uint8_t(hash >> 16), uint8_t(hash >> 8), uint8_t(hash)}));
    // Response keys of the legacy form: MD5 of the request's.
    EXPECT_EQ(codec->remoteInitVector(), PLMEncryptor::MD5WithData(codec->localInitVector()));
  }
  auto aead = v2rayCodec(vmessServer(M::kChaCha20IETFPoly1305, true), "example.org", 443);
  EXPECT_EQ(aead->remoteInitVector(), PLMEncryptor::SHA256WithData(aead->localInitVector(), 16));
  EXPECT_EQ(aead->vmessLocalSubKey().size(), 32u) << "ChaCha20-Poly1305 body key";
  EXPECT_EQ(hexFromBytes(PLMData(aead->vmessLocalInitVector().begin(), aead->vmessLocalInitVector().begin() + 2)),
            "0000");
}

TEST(PLMOutboundVMess, HeadsThatCannotBeMade) {
  // aes-256-gcm is not a VMess body security; a password that is no UUID gives no key.
  for (auto server : {vmessServer(M::kAES256GCM, true), vmessServer(M::kAES128GCM, true, "not-a-uuid"),
                      vmessServer(M::kAES128GCM, false, "")}) {
    auto codec = v2rayCodec(server, "example.org", 443);
    EXPECT_FALSE(codec->encryptProtocolHandshake());
  }
  EXPECT_FALSE(v2rayCodec(vmessServer(M::kAES128GCM, true), std::string(256, 'a'), 1)->encryptProtocolHandshake());
  {
    FailingRandomScope failing;
    EXPECT_FALSE(v2rayCodec(vmessServer(M::kAES128GCM, true), "example.org", 443)->encryptProtocolHandshake());
  }
  auto codec = v2rayCodec(vmessServer(M::kAES128GCM, true), "example.org", 443);
  EXPECT_FALSE(codec->encryptData(PLMData{})) << "an empty payload yields nothing";
}

// Answers split, forged or cut short. Each step is one read; `out` is what the
// codec must deliver (nullopt: it fails).
TEST(PLMOutboundVMess, AnswersSplitForgedOrCut) {
  struct Case {
    const char* name;
    bool aead;
    PLMCipherMethod method;
    std::function<std::vector<AnswerStep>(PLMOutboundConnection&)> steps;
  };
  const std::vector<Case> cases = {
      {"AEAD head and first chunk in one read", true, M::kAES128GCM,
       [](PLMOutboundConnection& c) {
         return std::vector<AnswerStep>{
             {concat({aeadAnswerHead(c, 0), answerBody(c, M::kAES128GCM, plm_data("hello"))}), "hello"}};
       }},
      {"AEAD head of 17 bytes waits", true, M::kChaCha20IETFPoly1305,
       [](PLMOutboundConnection& c) {
         PLMData all = concat({aeadAnswerHead(c, 0), answerBody(c, M::kChaCha20IETFPoly1305, plm_data("abc"))});
         return std::vector<AnswerStep>{{PLMData(all.begin(), all.begin() + 17), ""},
                                        {PLMData(all.begin() + 17, all.begin() + 30), ""},
                                        {PLMData(all.begin() + 30, all.end() - 1), ""},
                                        {PLMData(all.end() - 1, all.end()), "abc"}};
       }},
      {"AEAD head with forged tag", true, M::kAES128GCM,
       [](PLMOutboundConnection& c) {
         PLMData head = aeadAnswerHead(c, 0);
         head.back() ^= 1;
         return std::vector<AnswerStep>{{head, std::nullopt}};
       }},
      {"AEAD length block forged", true, M::kAES128GCM,
       [](PLMOutboundConnection& c) {
         PLMData head = aeadAnswerHead(c, 0);
         head[3] ^= 0x80;
         return std::vector<AnswerStep>{{head, std::nullopt}};
       }},
      {"AEAD head sealed under other keys", true, M::kAES128GCM,
       [](PLMOutboundConnection&) {
         auto other = v2rayCodec(vmessServer(M::kAES128GCM, true), "example.org", 443);
         return std::vector<AnswerStep>{{aeadAnswerHead(*other, 0), std::nullopt}};
       }},
      {"body chunk with forged tag", true, M::kAES128GCM,
       [](PLMOutboundConnection& c) {
         PLMData body = answerBody(c, M::kAES128GCM, plm_data("payload"));
         body.back() ^= 1;
         return std::vector<AnswerStep>{{aeadAnswerHead(c, 0), ""}, {body, std::nullopt}};
       }},
      {"legacy head of 3 bytes waits", false, M::kNone,
       [](PLMOutboundConnection& c) {
         const PLMData v = *c.responseVerifyData();
         PLMData all = concat({*PLMEncryptor::encryptDataOnce(PLMData{v[0], 0, 0, 0}, c.remoteInitVector(),
                                                              *c.remoteSubKey(), M::kAES128CFB),
                               answerBody(c, M::kNone, plm_data("xyz"))});
         return std::vector<AnswerStep>{{PLMData(all.begin(), all.begin() + 3), ""},
                                        {PLMData(all.begin() + 3, all.end()), "xyz"}};
       }},
      {"legacy head with another V", false, M::kNone,
       [](PLMOutboundConnection& c) {
         const uint8_t v = uint8_t((*c.responseVerifyData())[0] + 1);
         return std::vector<AnswerStep>{{*PLMEncryptor::encryptDataOnce(PLMData{v, 0, 0, 0}, c.remoteInitVector(),
                                                                        *c.remoteSubKey(), M::kAES128CFB),
                                         std::nullopt}};
       }},
      {"legacy head with a dynamic command cut short", false, M::kAES128CFB,
       [](PLMOutboundConnection& c) {
         // V, option, command 1, length 4, four command bytes, then an
         // aes-128-cfb chunk on the same stream.
         const uint8_t v = (*c.responseVerifyData())[0];
         PLMData plain{v, 0, 1, 4, 9, 9, 9, 9};
         const PLMData payload = plm_data("cfb body");
         const uint32_t hash = PLMEncryptor::hashWithFNV1aFromData(payload, payload.size(), 0);
         plain.insert(plain.end(), {0, uint8_t(payload.size() + 4), uint8_t(hash >> 24), uint8_t(hash >> 16),
                                    uint8_t(hash >> 8), uint8_t(hash)});
         plain.insert(plain.end(), payload.begin(), payload.end());
         PLMData all = *PLMEncryptor::encryptDataOnce(plain, c.remoteInitVector(), *c.remoteSubKey(), M::kAES128CFB);
         return std::vector<AnswerStep>{{PLMData(all.begin(), all.begin() + 6), ""},
                                        {PLMData(all.begin() + 6, all.end()), "cfb body"}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto codec = v2rayCodec(vmessServer(c.method, c.aead), "example.org", 443);
    ASSERT_TRUE(codec->encryptProtocolHandshake());
    runAnswerSteps(*codec, c.steps(*codec));
  }
}

// Every split of a real-size answer gives the same bytes, with nothing read past
// the input (the sanitizer build runs this).
TEST(PLMOutboundVMess, AnswerInEverySplitSize) {
  for (PLMCipherMethod method : {M::kAES128GCM, M::kChaCha20IETFPoly1305, M::kNone}) {
    for (size_t step : {1, 7, 18, 19, 100, 16400}) {
      SCOPED_TRACE("method " + std::to_string(uint32_t(method)) + " step " + std::to_string(step));
      auto codec = v2rayCodec(vmessServer(method, true), "example.org", 443);
      const PLMData plain = patternData(40000, 3);
      const PLMData all = concat({aeadAnswerHead(*codec, 0), answerBody(*codec, method, plain)});
      PLMData got;
      for (size_t at = 0; at < all.size(); at += step) {
        PLMData piece(all.begin() + long(at), all.begin() + long(std::min(all.size(), at + step)));
        bool flag = false;
        auto out = at == 0 ? codec->unwrapHandshakeWithTCPData(piece, &flag) : codec->unwrapTCPData(piece, &flag);
        ASSERT_TRUE(out);
        PLMData bytes = joined(*out);
        got.insert(got.end(), bytes.begin(), bytes.end());
      }
      EXPECT_TRUE(got == plain);
      EXPECT_TRUE(codec->decryptionTrailingData().empty());
    }
  }
}

// Behind a simple-HTTP obfuscation the answer head comes first; only
// shadowsocks-http insists on "101" for VMess.
TEST(PLMOutboundVMess, HTTPObfuscationAnswerHead) {
  struct Case {
    PLMServerPlugin plugin;
    const char* status;
    bool accepted;
  };
  const Case cases[] = {{kPLMServerPluginVMessHTTP, "HTTP/1.1 200 OK", true},
                        {kPLMServerPluginHTTP, "HTTP/1.0 404 Not Found", true},
                        {kPLMServerPluginShadowsocksHTTP, "HTTP/1.1 200 OK", false},
                        {kPLMServerPluginShadowsocksHTTP, "HTTP/1.1 101 Switching Protocols", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.status) + " plugin " + std::to_string(c.plugin));
    auto server = vmessServer(M::kAES128GCM, true);
    server->setPlugin(c.plugin);
    auto codec = v2rayCodec(server, "example.org", 443);
    ASSERT_TRUE(codec->encryptProtocolHandshake());
    const PLMData head = plm_data(std::string(c.status) + "\r\nServer: x\r\n\r\n");
    const PLMData answer = concat({aeadAnswerHead(*codec, 0), answerBody(*codec, M::kAES128GCM, plm_data("behind"))});
    bool flag = false;
    // Cut inside the HTTP head, then the rest of it with the VMess answer.
    auto first = codec->unwrapHandshakeWithTCPData(PLMData(head.begin(), head.begin() + 9), &flag);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->empty());
    auto rest = codec->unwrapHandshakeWithTCPData(concat({PLMData(head.begin() + 9, head.end()), answer}), &flag);
    ASSERT_EQ(rest.has_value(), c.accepted);
    if (rest) {
      EXPECT_EQ(plm_string(joined(*rest)), "behind");
      EXPECT_TRUE(codec->isFirstDeobfsFinished());
    }
  }
}

// On a carrier each datagram is one chunk each way; the sender of every answer is
// the carrier's destination.
TEST(PLMOutboundVMess, CarrierDatagramsAreChunks) {
  auto codec = v2rayCodec(vmessServer(M::kAES128GCM, true), "9.9.9.9", 53, true);
  auto sealed = codec->encryptData(patternData(16300));
  ASSERT_TRUE(sealed);
  ASSERT_EQ(sealed->size(), 1u);
  EXPECT_EQ((*sealed)[0].size(), 2u + 16300 + 16);
  EXPECT_FALSE(codec->encryptData(patternData(16301))) << "would reach the server as two datagrams";
  // Two datagrams, each its own chunk on one running nonce.
  PLMData nonce = codec->vmessRemoteInitVector();
  PLMCipherContext context;
  PLMData answer = aeadAnswerHead(*codec, 0);
  for (const char* datagram : {"one", "two"}) {
    ASSERT_TRUE(PLMEncryptor::vmessEncryptData(plm_data(datagram), nonce, codec->vmessRemoteSubKey(), nullptr, context,
                                               M::kAES128GCM, answer, answer.size()));
  }
  std::vector<std::string> ips;
  std::vector<uint16_t> ports;
  bool flag = false;
  auto out = codec->unwrapHandshakeWithTCPData(answer, &ips, &ports, &flag);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[0], plm_data("one"));
  EXPECT_EQ((*out)[1], plm_data("two"));
  EXPECT_EQ(ips, (std::vector<std::string>{"9.9.9.9", "9.9.9.9"}));
  EXPECT_EQ(ports, (std::vector<uint16_t>{53, 53}));
}
