// The protocol plugins against the independent vectors: what the first writes of a
// connection look like byte for byte, and reading a server's answer however the
// socket splits it; then forged, cut and oversized answers.
#include <gtest/gtest.h>

#include "SSRTestSupport.h"
#include "outbound/ssr/PLMSSRAuthAES128Protocol.h"
#include "outbound/ssr/PLMSSRAuthChainProtocol.h"
#include "outbound/ssr/PLMSSRAuthProtocol.h"
#include "outbound/ssr/PLMSSRProtocolParam.h"
#include "outbound/ssr/PLMSSRSharedRecord.h"
#include "platform/PLMByteOrder.h"

using namespace plm::test;

namespace {

struct VectorRun {
  std::unique_ptr<SSRPlugin> plugin;
  std::vector<PLMData> outputs;
};

// A plugin pair set up exactly as the vector's client, after its writes.
VectorRun runVector(const nlohmann::json& c) {
  VectorRun run;
  auto server =
      ssrServer(c["name"], c["obfs"], c["param"].is_null() ? std::nullopt : std::optional<std::string>(c["param"]));
  const PLMData header = hexOf(c["steps"][0]);
  run.plugin = tcpPlugin(*server, hexOf(c["iv"]), header, hexOf(c["key"]));
  if (!run.plugin) return run;
  run.plugin->serverIdentifier()->protocolIdentifier()->setStateForTesting(hexOf(c["client_id"]),
                                                                           c["connection_id"].get<uint32_t>());
  PinnedRandomScope random;
  PinnedSSRClock clock(c["time"].get<int64_t>());
  PLMSSRUtilities::setXorshift128plusStateForTesting(hex64(c["xorshift"][0]), hex64(c["xorshift"][1]));
  for (const auto& step : c["steps"]) {
    auto out = run.plugin->protocolEncryptData(hexOf(step));
    run.outputs.push_back(out.value_or(PLMData{}));
  }
  return run;
}

// Feeds `reply` in pieces of `step` bytes; nullopt as soon as one piece fails.
std::optional<PLMData> readInPieces(SSRPlugin& plugin, const PLMData& reply, size_t step) {
  PLMData out;
  for (size_t at = 0; at < reply.size(); at += step) {
    const size_t n = std::min(step, reply.size() - at);
    auto got = plugin.protocolDecryptData(PLMSSRUtilities::Bytes(reply).subspan(at, n));
    if (!got) return std::nullopt;
    out.insert(out.end(), got->begin(), got->end());
  }
  return out;
}

}  // namespace

TEST(PLMSSRProtocols, FirstWritesMatchVectors) {
  for (const auto& c : loadSSRVectors("protocols")) {
    SCOPED_TRACE(c["name"].get<std::string>() + " " + c["param"].dump());
    VectorRun run = runVector(c);
    ASSERT_TRUE(run.plugin);
    ASSERT_EQ(run.outputs.size(), c["outputs"].size());
    for (size_t i = 0; i < run.outputs.size(); i++) {
      EXPECT_EQ(hexFromBytes(run.outputs[i]), c["outputs"][i].get<std::string>()) << "write " << i;
    }
  }
}

TEST(PLMSSRProtocols, ServerAnswersReadInAnySplit) {
  for (const auto& c : loadSSRVectors("protocols")) {
    SCOPED_TRACE(c["name"].get<std::string>() + " " + c["param"].dump());
    const PLMData reply = hexOf(c["reply"]);
    const PLMData plain = hexOf(c["reply_plain"]);
    for (size_t step : {reply.size(), size_t(1800), size_t(333), size_t(7), size_t(1)}) {
      VectorRun run = runVector(c);
      ASSERT_TRUE(run.plugin);
      auto got = readInPieces(*run.plugin, reply, step);
      ASSERT_TRUE(got) << "split " << step;
      EXPECT_EQ(*got, plain) << "split " << step;
    }
    // An answer cut short gives its whole packets and waits for the rest.
    VectorRun cut = runVector(c);
    auto partial = cut.plugin->protocolDecryptData(PLMSSRUtilities::Bytes(reply).first(reply.size() - 1));
    ASSERT_TRUE(partial);
    EXPECT_LT(partial->size(), plain.size());
    EXPECT_TRUE(std::equal(partial->begin(), partial->end(), plain.begin()));
  }
}

TEST(PLMSSRProtocols, ForgedAnswersNeverPass) {
  for (const auto& c : loadSSRVectors("protocols")) {
    SCOPED_TRACE(c["name"].get<std::string>() + " " + c["param"].dump());
    const PLMData reply = hexOf(c["reply"]);
    const PLMData plain = hexOf(c["reply_plain"]);
    for (size_t at : {size_t(0), size_t(1), size_t(3), size_t(5), reply.size() / 2, reply.size() - 1}) {
      PLMData forged = reply;
      forged[at] ^= 0x40;
      VectorRun run = runVector(c);
      auto got = run.plugin->protocolDecryptData(forged);
      if (got) {
        // A forged length may only make the reader wait; it never yields what was
        // not sent.
        EXPECT_LT(got->size(), plain.size()) << "byte " << at;
        EXPECT_TRUE(std::equal(got->begin(), got->end(), plain.begin())) << "byte " << at;
      }
    }
  }
}

TEST(PLMSSRProtocols, OversizedOrMalformedAnswersFail) {
  struct Case {
    std::string protocol;
    PLMData answer;
    const char* why;
  };
  auto lengthOnly = [](uint16_t total) {
    PLMData d{uint8_t(total >> 8), uint8_t(total), 0x01};
    d.resize(16, 0);
    return d;
  };
  const Case cases[] = {
      {"auth_sha1_v2", lengthOnly(6), "a total length of 6"},
      {"auth_sha1_v2", lengthOnly(8192), "a total length of 8192"},
      {"auth_simple", lengthOnly(0xFFFF), "a total length past the limit"},
      {"auth_sha1_v4", PLMData(10, 0), "a length whose check does not match"},
      {"auth_sha1", PLMData(PLMSSRAuthProtocol::kReceiveBufferSize + 1, 0), "more than the receive buffer"},
      {"auth_aes128_md5", PLMData(10, 0), "a length HMAC that does not match"},
      {"auth_chain_a", PLMData(PLMSSRAuthChainProtocol::kReceiveBufferLimit + 1, 0), "more than 8192 bytes held"},
  };
  const PLMData header = addressHeader("example.org", 443);
  for (const auto& c : cases) {
    auto server = ssrServer(c.protocol, "plain");
    auto plugin = tcpPlugin(*server, PLMData(16, 1), header, PLMData(32, 2));
    ASSERT_TRUE(plugin);
    ASSERT_TRUE(plugin->protocolEncryptData(header));
    // Fed whole to the plugin instance (the pair itself cuts into 1800-byte pieces).
    PLMData buffer = c.answer;
    EXPECT_LT(plugin->protocolInstance()->clientPostDecrypt(buffer), 0) << c.protocol << ": " << c.why;
  }
}

TEST(PLMSSRProtocols, ChainAnswerBeforeAuthenticationFails) {
  auto server = ssrServer("auth_chain_b", "plain");
  auto plugin = tcpPlugin(*server, PLMData(16, 1), addressHeader("a.b", 1), PLMData(32, 2));
  ASSERT_TRUE(plugin);
  EXPECT_FALSE(plugin->protocolDecryptData(PLMData(40, 7))) << "nothing is chained to an unsent request";
}

TEST(PLMSSRProtocols, AuthenticationPacketTakesTheAddressHeader) {
  // The first write's address header decides how much goes into the authentication
  // packet: auth_sha1_v4 carries it whole and frames the rest as data packets.
  struct Case {
    PLMData header;
    size_t authData;
  };
  const Case cases[] = {
      {addressHeader("example.com", 80), 15},
      {{0x01, 127, 0, 0, 1, 0, 80}, 7},
      {PLMData{0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80}, 19},
      // An unknown address type: 30 bytes.
      {PLMData{0x07, 1, 2, 3}, 30},
  };
  for (const auto& c : cases) {
    PLMData first = c.header;
    const PLMData payload = vectorPattern(4001);
    first.insert(first.end(), payload.begin(), payload.end());
    first.resize(std::min<size_t>(first.size(), 2048));
    auto server = ssrServer("auth_sha1_v4", "plain");
    auto plugin = tcpPlugin(*server, PLMData(16, 1), c.header, PLMData(16, 2));
    ASSERT_TRUE(plugin);
    auto out = plugin->protocolEncryptData(first);
    ASSERT_TRUE(out);
    const size_t authTotal = plm::readBE16(out->data());
    const size_t area = (*out)[6] == 0xFF ? plm::readBE16(out->data() + 7) : (*out)[6];
    EXPECT_EQ(authTotal - 6 - area - 12 - 10, c.authData) << hexFromBytes(c.header);
  }
}

TEST(PLMSSRProtocols, DataPacketsHoldAtMost2000Bytes) {
  // After the authentication packet: 4000 bytes become two packets, 4001 three.
  for (auto [length, packets] : {std::pair<size_t, size_t>{4000, 2}, {4001, 3}, {2000, 1}, {1, 1}}) {
    auto server = ssrServer("auth_sha1_v2", "plain");
    const PLMData header = addressHeader("example.org", 443);
    auto plugin = tcpPlugin(*server, PLMData(16, 1), header, PLMData(16, 2));
    ASSERT_TRUE(plugin->protocolEncryptData(header));
    PLMData buffer = vectorPattern(length);
    ASSERT_GT(plugin->protocolInstance()->clientPreEncrypt(buffer), 0);
    size_t count = 0;
    for (size_t at = 0; at < buffer.size(); count++) {
      const size_t total = plm::readBE16(buffer.data() + at);
      ASSERT_GE(total, 7u);
      at += total;
    }
    EXPECT_EQ(count, packets) << length;
  }
}

TEST(PLMSSRProtocols, PaddingAreaMarker) {
  // A 2000-byte piece has no padding (marker 0x01); R = 127 is written 0xFF 0x00 0x80.
  auto server = ssrServer("auth_sha1_v2", "plain");
  const PLMData header = addressHeader("example.org", 443);
  auto plugin = tcpPlugin(*server, PLMData(16, 1), header, PLMData(16, 2));
  ASSERT_TRUE(plugin->protocolEncryptData(header));
  auto big = plugin->protocolEncryptData(vectorPattern(2000));
  ASSERT_TRUE(big);
  EXPECT_EQ(PLMData(big->begin(), big->begin() + 3), (PLMData{0x07, 0xD7, 0x01}));
  // Find a generator state whose next draw masked with 0x7F is 127.
  PLMShift128Plus probe{5, 9};
  uint64_t w0 = 5, w1 = 9;
  while ((probe.next() & 0x7F) != 127) {
    w0 = probe.word0;
    w1 = probe.word1;
  }
  PLMSSRUtilities::setXorshift128plusStateForTesting(w0, w1);
  auto padded = plugin->protocolEncryptData(vectorPattern(500));
  ASSERT_TRUE(padded);
  EXPECT_EQ(PLMData(padded->begin() + 2, padded->begin() + 5), (PLMData{0xFF, 0x00, 0x80}));
}

TEST(PLMSSRProtocols, ProtocolParamTable) {
  struct Case {
    std::optional<std::string> param;
    std::optional<uint32_t> uid;
    std::string password;
  };
  const Case cases[] = {
      {"1234:secret", 1234, "secret"},
      {"77:pass:with:colons", 77, "pass:with:colons"},
      {"4294967297:x", 1, "x"},
      {"12ab:x", 12, "x"},
      {"abc:x", 0, "x"},
      {std::string(15, '9') + ":x", uint32_t(999999999999999ull), "x"},
      {std::string(16, '1') + ":x", std::nullopt, ""},
      {"1:", std::nullopt, ""},
      {"1:" + std::string(128, 'p'), std::nullopt, ""},
      {"no colon", std::nullopt, ""},
      {std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto parsed = PLMSSRProtocolParam::parse(c.param);
    ASSERT_EQ(parsed.has_value(), c.uid.has_value()) << c.param.value_or("(none)");
    if (!parsed) continue;
    EXPECT_EQ(parsed->userIdentifier, *c.uid);
    EXPECT_EQ(parsed->password, c.password);
  }
}

TEST(PLMSSRProtocols, UserIdentifierFromParam) {
  // uid 1234 is sent as D2 04 00 00 and the HMACs are keyed with MD5 of the password;
  // without a usable parameter the Shadowsocks key serves.
  const PLMData key(16, 0x42);
  const PLMData header = addressHeader("example.org", 443);
  auto withUser = ssrServer("auth_aes128_md5", "plain", "1234:secret");
  auto plugin = tcpPlugin(*withUser, PLMData(16, 1), header, key);
  ASSERT_TRUE(plugin->protocolEncryptData(header));
  auto* aes = static_cast<PLMSSRAuthAES128Protocol*>(plugin->protocolInstance());
  EXPECT_EQ(PLMData(aes->userIdentifier(), aes->userIdentifier() + 4), (PLMData{0xD2, 0x04, 0x00, 0x00}));
  EXPECT_EQ(aes->userKey(), PLMSSRUtilities::md5(plm_data("secret")));
  for (const char* param : {"no-colon", "1234567890123456:pw"}) {
    auto server = ssrServer("auth_aes128_sha1", "plain", param);
    auto other = tcpPlugin(*server, PLMData(16, 1), header, key);
    ASSERT_TRUE(other->protocolEncryptData(header));
    EXPECT_EQ(static_cast<PLMSSRAuthAES128Protocol*>(other->protocolInstance())->userKey(), key) << param;
  }
}

TEST(PLMSSRProtocols, RandomSourceFailureFailsTheWrite) {
  const PLMData header = addressHeader("example.org", 443);
  for (const char* protocol : {"auth_sha1_v4", "auth_aes128_md5", "auth_chain_a"}) {
    auto server = ssrServer(protocol, "plain");
    auto plugin = tcpPlugin(*server, PLMData(16, 1), header, PLMData(16, 2));
    ASSERT_TRUE(plugin);
    FailingSSRRandomScope failing;
    EXPECT_FALSE(plugin->protocolEncryptData(header)) << protocol;
  }
}
