// What servers send back: the obfuscation answer of the first read, WebSocket
// frames and simple-obfs TLS records of later reads, and garbage in any split.
#include <gtest/gtest.h>

#include <random>

#include "OutboundTestSupport.h"
#include "crypto/PLMWebSocket.h"

using namespace plm::test;

namespace {

using M = PLMCipherMethod;

std::shared_ptr<PLMOutboundConnection> codecWith(PLMServerProtocol protocol, PLMCipherMethod method,
                                                 PLMServerPlugin plugin) {
  std::string password = "pw";
  if (protocol == kPLMServerProtocolVMess || protocol == kPLMServerProtocolVLESS) {
    password = "b831381d-6324-4d53-ad4f-8cda48b30811";
  }
  if (PLMEncryptor::is2022Method(method)) {
    password = PLMEncryptor::base64StringWithData(PLMData(PLMEncryptor::keyLengthOfMethod(method), 1));
  }
  auto server = protocol == kPLMServerProtocolShadowsocks ? ssServer(method, password)
                                                          : proxyServer(protocol, std::nullopt, password);
  server->setPlugin(plugin);
  if (protocol == kPLMServerProtocolVMess) server->setMethod(method);
  auto codec = PLMOutboundConnection::initWithTargetAddress("example.com", 443, "test", kPLMTransportTypeTCP);
  codec->setServer(server);
  return codec;
}

// The server half of an AEAD Shadowsocks stream for a codec.
PLMData aeadAnswer(PLMOutboundConnection& codec, const PLMData& plain) {
  const PLMCipherMethod method = codec.server()->method();
  PLMData salt = *PLMEncryptor::randomDataOfLength(PLMEncryptor::saltLengthOfMethod(method));
  PLMData nonce(PLMEncryptor::initVectorLengthOfMethod(method), 0);
  PLMCipherContext context;
  auto sealed = PLMEncryptor::encryptData(plain, nonce, PLMEncryptor::subKeyOfKey(*codec.encryptKey(), salt), nullptr,
                                          context, method);
  salt.insert(salt.end(), sealed->begin(), sealed->end());
  return salt;
}

PLMData tlsRecord(uint8_t type, const PLMData& body) {
  PLMData out{type, 3, 3, uint8_t(body.size() >> 8), uint8_t(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

struct Step {
  PLMData bytes;
  bool first;   // through unwrapHandshakeWithTCPData
  int outcome;  // -1 nothing, -2 any list, else number of bytes delivered
  bool close = false;
};

void runSteps(PLMOutboundConnection& codec, const std::vector<Step>& steps, PLMData* delivered = nullptr) {
  for (size_t i = 0; i < steps.size(); i++) {
    const auto& s = steps[i];
    bool flag = false;
    auto r = s.first ? codec.unwrapHandshakeWithTCPData(s.bytes, &flag) : codec.unwrapTCPData(s.bytes, &flag);
    if (s.outcome == -1) {
      EXPECT_FALSE(r) << "step " << i;
    } else {
      ASSERT_TRUE(r) << "step " << i;
      PLMData got = joined(*r);
      if (s.outcome >= 0) {
        EXPECT_EQ(got.size(), size_t(s.outcome)) << "step " << i;
      }
      if (delivered) delivered->insert(delivered->end(), got.begin(), got.end());
    }
    if (!s.first) {
      EXPECT_EQ(flag, s.close) << "step " << i;
    }
  }
}

}  // namespace

TEST(PLMOutboundUnwrap, DirectConnectionPassesEveryRead) {
  auto codec = PLMOutboundConnection::initWithTargetAddress("h", 1, "", kPLMTransportTypeTCP);
  bool flag = true;
  EXPECT_EQ(joined(*codec->unwrapHandshakeWithTCPData(plm_data("first"), &flag)), plm_data("first"));
  EXPECT_FALSE(flag);
  EXPECT_EQ(joined(*codec->unwrapTCPData(plm_data("later"), &flag)), plm_data("later"));
  EXPECT_FALSE(codec->unwrapTCPData(PLMData{}, &flag));
  EXPECT_FALSE(codec->unwrapHandshakeWithTCPData(PLMData{}, &flag));
}

TEST(PLMOutboundUnwrap, SimpleHTTPAnswerOfShadowsocks) {
  struct Case {
    std::string name;
    PLMServerPlugin plugin;
    std::string status;
    bool ok;
  };
  const Case cases[] = {
      {"http 101", kPLMServerPluginHTTP, "HTTP/1.1 101 Switching Protocols", true},
      {"http 200", kPLMServerPluginHTTP, "HTTP/1.1 200 OK", false},
      {"shadowsocks-http 200", kPLMServerPluginShadowsocksHTTP, "HTTP/1.1 200 OK", false},
      {"vmess-http 200", kPLMServerPluginVMessHTTP, "HTTP/1.1 200 OK", true},
      {"vmess-http 404", kPLMServerPluginVMessHTTP, "HTTP/1.0 404 Not Found", true},
  };
  const PLMData plain = patternData(3000, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto codec = codecWith(kPLMServerProtocolShadowsocks, M::kAES128GCM, c.plugin);
    ASSERT_TRUE(codec->encryptProtocolHandshake());
    PLMData answer = concat({plm_data(c.status + "\r\nServer: x\r\n\r\n"), aeadAnswer(*codec, plain)});
    // Split inside the head, then just after the blank line, then the rest.
    const size_t blank = c.status.size() + 13;
    PLMData delivered;
    if (c.ok) {
      runSteps(*codec,
               {{PLMData(answer.begin(), answer.begin() + 10), true, 0},
                {PLMData(answer.begin() + 10, answer.begin() + long(blank)), true, 0},
                {PLMData(answer.begin() + long(blank), answer.begin() + long(blank) + 40), true, 0},
                {PLMData(answer.begin() + long(blank) + 40, answer.end()), true, int(plain.size())}},
               &delivered);
      EXPECT_EQ(delivered, plain);
      EXPECT_TRUE(codec->isFirstDeobfsFinished());
    } else {
      runSteps(*codec, {{answer, true, -1}});
    }
  }
  auto notHTTP = codecWith(kPLMServerProtocolShadowsocks, M::kAES128GCM, kPLMServerPluginHTTP);
  runSteps(*notHTTP, {{plm_data("HTT"), true, 0}, {plm_data("P?/1.1 101\r\n\r\n"), true, -1}});
  auto endless = codecWith(kPLMServerProtocolShadowsocks, M::kAES128GCM, kPLMServerPluginHTTP);
  runSteps(*endless, {{plm_data("HTTP/1.1 101 x\r\n"), true, 0}, {PLMData(70000, 'a'), true, -1}});
}

TEST(PLMOutboundUnwrap, SimpleObfsTLSRecordsOfShadowsocks) {
  auto codec = codecWith(kPLMServerProtocolShadowsocks, M::kChaCha20IETFPoly1305, kPLMServerPluginTLS);
  ASSERT_TRUE(codec->encryptProtocolHandshake());
  const PLMData plain = patternData(20000, 3);
  PLMData stream = aeadAnswer(*codec, plain);
  // A 96-byte server hello and a 6-byte change-cipher-spec record come first, then
  // the stream in application-data records.
  PLMData hello = concat({PLMData{0x16}, PLMData(95, 0x42), PLMData{0x14, 3, 3, 0, 1, 1}});
  PLMData firstRecord = tlsRecord(0x17, PLMData(stream.begin(), stream.begin() + 100));
  PLMData secondRecord = tlsRecord(0x17, PLMData(stream.begin() + 100, stream.begin() + 12000));
  PLMData thirdRecord = tlsRecord(0x17, PLMData(stream.begin() + 12000, stream.end()));
  PLMData first = concat({hello, firstRecord});
  PLMData delivered;
  runSteps(*codec,
           {{PLMData(first.begin(), first.begin() + 50), true, 0},
            {PLMData(first.begin() + 50, first.end()), true, 0},  // salt and part of a chunk only
            {PLMData(secondRecord.begin(), secondRecord.begin() + 3), false, 0},
            {PLMData(secondRecord.begin() + 3, secondRecord.end()), false, -2},
            {thirdRecord, false, -2}},
           &delivered);
  EXPECT_EQ(delivered, plain);
  EXPECT_TRUE(codec->deobfsTrailingData().empty());
}

TEST(PLMOutboundUnwrap, WebSocketFramesOfTrojan) {
  const uint8_t mask[4] = {0, 0, 0, 0};
  auto frame = [&](uint8_t opcode, const PLMData& body) {
    // Server frames are unmasked: build one and clear the mask bit.
    PLMData f = PLMWebSocket::constructFrame(opcode, body, mask);
    f[1] &= 0x7F;
    f.erase(f.begin() + (f[1] == 126 ? 4 : f[1] == 127 ? 10 : 2), f.begin() + (f[1] == 126 ? 8 : f[1] == 127 ? 14 : 6));
    return f;
  };
  const PLMData data = frame(0x2, plm_data("hello"));
  const PLMData close = frame(0x8, PLMData{0x03, 0xE8});
  const PLMData big = frame(0x2, patternData(300, 1));
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"data then close in one read", {{concat({data, close}), false, 5, true}}},
      {"close alone", {{close, false, -1, true}}},
      {"read ends inside the header",
       {{PLMData(big.begin(), big.begin() + 3), false, 0}, {PLMData(big.begin() + 3, big.end()), false, 300}}},
      {"first answer", {{data, true, 5}, {data, false, 5}}},
      {"oversized control frame", {{PLMData{0x89, 126, 0, 200}, false, -1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto codec = codecWith(kPLMServerProtocolTrojan, M::kUnsupported, kPLMServerPluginWSS);
    runSteps(*codec, c.steps);
  }
}

TEST(PLMOutboundUnwrap, UnknownProtocolsAreRefused) {
  for (PLMServerProtocol protocol : {kPLMServerProtocolUnknown, PLMServerProtocol(42)}) {
    auto codec = codecWith(protocol, M::kUnsupported, kPLMServerPluginNone);
    bool flag = false;
    EXPECT_FALSE(codec->encryptProtocolHandshake()) << protocol;
    EXPECT_FALSE(codec->encryptData(plm_data("x"))) << protocol;
    EXPECT_FALSE(codec->unwrapHandshakeWithTCPData(plm_data("x"), &flag)) << protocol;
    EXPECT_FALSE(codec->unwrapTCPData(plm_data("x"), &flag)) << protocol;
  }
}

// Random bytes in random splits through every decoder: never a crash, never a read
// outside the input (the sanitizer build runs this), never bytes out of nothing
// for a cipher that authenticates.
TEST(PLMOutboundUnwrap, GarbageInAnySplit) {
  struct Kind {
    PLMServerProtocol protocol;
    PLMCipherMethod method;
    PLMServerPlugin plugin;
  };
  const Kind kinds[] = {
      {kPLMServerProtocolShadowsocks, M::kAES128GCM, kPLMServerPluginNone},
      {kPLMServerProtocolShadowsocks, M::kChaCha20IETFPoly1305, kPLMServerPluginHTTP},
      {kPLMServerProtocolShadowsocks, M::k2022BLAKE3AES128GCM, kPLMServerPluginNone},
      {kPLMServerProtocolShadowsocks, M::k2022BLAKE3AES256GCM, kPLMServerPluginTLS},
      {kPLMServerProtocolShadowsocks, M::kAES128CTR, kPLMServerPluginNone},
      {kPLMServerProtocolShadowsocks, M::kXChaCha20IETFPoly1305, kPLMServerPluginWS},
      {kPLMServerProtocolTrojan, M::kUnsupported, kPLMServerPluginWS},
      {kPLMServerProtocolAnyTLS, M::kUnsupported, kPLMServerPluginNone},
      {kPLMServerProtocolVMess, M::kAES128GCM, kPLMServerPluginNone},
      {kPLMServerProtocolVMess, M::kAES128CFB, kPLMServerPluginWS},
      {kPLMServerProtocolVLESS, M::kUnsupported, kPLMServerPluginHTTP},
      {kPLMServerProtocolVLESS, M::kUnsupported, kPLMServerPluginTLS},
  };
  std::mt19937 random(7);
  for (const auto& k : kinds) {
    for (int round = 0; round < 40; round++) {
      auto codec = codecWith(k.protocol, k.method, k.plugin);
      codec->encryptProtocolHandshake();
      PLMData garbage(size_t(random() % 3000));
      for (auto& b : garbage) b = uint8_t(random());
      size_t at = 0;
      bool first = true;
      PLMData delivered;
      while (at < garbage.size()) {
        size_t n = std::min(garbage.size() - at, size_t(1 + random() % 200));
        PLMData piece(garbage.begin() + long(at), garbage.begin() + long(at + n));
        at += n;
        bool flag = false;
        auto r = first ? codec->unwrapHandshakeWithTCPData(piece, &flag) : codec->unwrapTCPData(piece, &flag);
        first = false;
        if (!r) break;
        PLMData got = joined(*r);
        delivered.insert(delivered.end(), got.begin(), got.end());
      }
      const bool authenticates = PLMEncryptor::isAEADMethod(k.method) || PLMEncryptor::is2022Method(k.method);
      if ((k.protocol == kPLMServerProtocolShadowsocks && authenticates) || k.protocol == kPLMServerProtocolVMess) {
        EXPECT_TRUE(delivered.empty()) << uint32_t(k.method);
      }
    }
  }
}
