// The plugin pair and its seam in the outbound codec: which plugins a server gets,
// the identifiers shared per server, UDP datagram framing against the vectors, and
// the codec's reading of the obfs answers.
#include <gtest/gtest.h>

#include "SSRTestSupport.h"
#include "outbound/ssr/PLMSSRPluginRegistry.h"
#include "outbound/ssr/PLMSSRRC4.h"
#include "outbound/ssr/PLMSSRServerInfo.h"
#include "outbound/ssr/PLMShift128Plus.h"
#include "platform/PLMByteOrder.h"

using namespace plm::test;

namespace {

std::shared_ptr<PLMOutboundConnection> codecFor(const std::shared_ptr<PLMServer>& server,
                                                PLMTransportType transport = kPLMTransportTypeTCP) {
  auto codec = PLMOutboundConnection::initWithTargetAddress("example.org", 443, "test", transport);
  codec->setServer(server);
  return codec;
}

PLMData joinedPieces(const std::vector<PLMData>& pieces) {
  PLMData out;
  for (const auto& p : pieces) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST(SSRPlugin, RegistryTable) {
  struct Case {
    const char* name;
    bool known;
    uint16_t overhead;
    bool udp;
  };
  const Case cases[] = {
      {"verify_simple", true, 0, false},
      {"auth_simple", true, 0, false},
      {"auth_sha1", true, 0, false},
      {"auth_sha1_v2", true, 0, false},
      {"auth_sha1_v4", true, 0, false},
      {"auth_aes128_md5", true, 9, true},
      {"auth_aes128_sha1", true, 9, true},
      {"auth_chain_a", true, 4, true},
      {"auth_chain_b", true, 4, true},
      {"http_simple", true, 0, false},
      {"http_post", true, 0, false},
      {"tls1.2_ticket_auth", true, 5, false},
      {"tls1.2_ticket_fastauth", true, 5, false},
      {"origin", false, 0, false},
      {"plain", false, 0, false},
      {"", false, 0, false},
      {"auth_chain_c", false, 0, false},
  };
  for (const auto& c : cases) {
    const auto* plugin = PLMSSRPluginRegistry::newObfsClass(c.name);
    ASSERT_EQ(plugin != nullptr, c.known) << c.name;
    if (!plugin) continue;
    EXPECT_EQ(plugin->overhead, c.overhead) << c.name;
    EXPECT_EQ(plugin->hasUDP, c.udp) << c.name;
    EXPECT_TRUE(plugin->newObfs()) << c.name;
    EXPECT_TRUE(plugin->initData()) << c.name;
  }
}

TEST(SSRPlugin, WhichPluginsAServerGets) {
  EXPECT_FALSE(codecFor(ssrServer("origin", "plain"))->ssrPlugin()) << "plain Shadowsocks needs none";

  auto obfsOnly = codecFor(ssrServer("origin", "http_simple"));
  ASSERT_TRUE(obfsOnly->ssrPlugin());
  EXPECT_TRUE(obfsOnly->ssrPlugin()->hasObfsPlugin());
  EXPECT_FALSE(obfsOnly->ssrPlugin()->hasProtocolPlugin());
  EXPECT_EQ(obfsOnly->ssrPlugin()->protocolEncryptData(plm_data("same")), plm_data("same"));
  EXPECT_EQ(obfsOnly->ssrPlugin()->protocolDecryptData(plm_data("same")), plm_data("same"));

  auto protocolOnly = codecFor(ssrServer("auth_sha1_v4", "plain"));
  ASSERT_TRUE(protocolOnly->ssrPlugin());
  EXPECT_FALSE(protocolOnly->ssrPlugin()->hasObfsPlugin());
  EXPECT_EQ(protocolOnly->ssrPlugin()->obfsEncodeData(plm_data("same")), plm_data("same"));
  bool sendBack = true;
  EXPECT_EQ(protocolOnly->ssrPlugin()->obfsDecodeData(plm_data("same"), &sendBack), plm_data("same"));
  EXPECT_FALSE(sendBack);
  EXPECT_EQ(protocolOnly->ssrPlugin()->obfsName(), "plain");

  // A UDP relay codec gets the protocol plugin only, and only when it frames datagrams.
  EXPECT_FALSE(codecFor(ssrServer("auth_sha1_v4", "http_simple"), kPLMTransportTypeUDP)->ssrPlugin());
  auto udp = codecFor(ssrServer("auth_aes128_md5", "http_simple"), kPLMTransportTypeUDP);
  ASSERT_TRUE(udp->ssrPlugin());
  EXPECT_EQ(udp->ssrPlugin()->transportProtocol(), uint64_t(SSRPlugin::kTransportUDP));
  EXPECT_FALSE(udp->ssrPlugin()->hasObfsPlugin());
}

TEST(SSRPlugin, ServersShareIdentifiersByTagAndNames) {
  auto a = codecFor(ssrServer("auth_chain_a", "tls1.2_ticket_auth"));
  auto b = codecFor(ssrServer("auth_chain_a", "tls1.2_ticket_auth"));
  ASSERT_TRUE(a->ssrPlugin() && b->ssrPlugin());
  EXPECT_EQ(a->ssrPlugin()->serverIdentifier(), b->ssrPlugin()->serverIdentifier());
  auto otherObfs = codecFor(ssrServer("auth_chain_a", "tls1.2_ticket_fastauth"));
  EXPECT_NE(otherObfs->ssrPlugin()->serverIdentifier(), a->ssrPlugin()->serverIdentifier());
  auto otherTag = ssrServer("auth_chain_a", "tls1.2_ticket_auth");
  otherTag->setTag("another");
  EXPECT_NE(codecFor(otherTag)->ssrPlugin()->serverIdentifier(), a->ssrPlugin()->serverIdentifier());

  PLMOutboundConnection::reloadServerIdentifierMap();
  PLMOutboundConnection::connectionDelegateQueue()->sync([] {});
  auto afterReload = codecFor(ssrServer("auth_chain_a", "tls1.2_ticket_auth"));
  EXPECT_NE(afterReload->ssrPlugin()->serverIdentifier(), a->ssrPlugin()->serverIdentifier());
}

TEST(SSRPlugin, BindingFromTheDelegateQueueItself) {
  std::shared_ptr<PLMOutboundConnection> codec;
  PLMOutboundConnection::connectionDelegateQueue()->sync(
      [&] { codec = codecFor(ssrServer("auth_aes128_sha1", "http_post")); });
  ASSERT_TRUE(codec && codec->ssrPlugin());
}

TEST(SSRPlugin, LongObfsHostIsNotPassedOn) {
  for (size_t length : {size_t(1023), size_t(1024)}) {
    auto server = ssrServer("origin", "http_simple", std::nullopt, std::string(length, 'h'));
    auto codec = codecFor(server);
    ASSERT_TRUE(codec->ssrPlugin());
    const auto& param = codec->ssrPlugin()->obfsInstance()->serverInfo().param;
    EXPECT_EQ(param.has_value(), length < 1024) << length;
  }
}

TEST(SSRPlugin, OverheadCountsBothPlugins) {
  auto codec = codecFor(ssrServer("auth_chain_b", "tls1.2_ticket_fastauth"));
  ASSERT_TRUE(codec->ssrPlugin());
  EXPECT_EQ(codec->ssrPlugin()->protocolInstance()->serverInfo().overhead, 9);
  EXPECT_EQ(codec->ssrPlugin()->obfsInstance()->serverInfo().overhead, 0);
  EXPECT_EQ(codec->ssrPlugin()->protocolInstance()->serverInfo().tcpMss, 1452);
  EXPECT_EQ(codec->ssrPlugin()->protocolInstance()->serverInfo().headLength, 15) << "example.org:443";
}

TEST(SSRPlugin, UDPDatagramsMatchVectors) {
  for (const auto& c : loadSSRVectors("udp")) {
    SCOPED_TRACE(c["name"].get<std::string>());
    auto server =
        ssrServer(c["name"], "plain", c["param"].is_null() ? std::nullopt : std::optional<std::string>(c["param"]));
    auto identifier = SSRPlugin::serverIdentifierForProtocol(c["name"].get<std::string>(), "plain");
    PinnedRandomScope random;
    auto plugin = SSRPlugin::initUDPPluginWithServer(*server, identifier, hexOf(c["key"]));
    ASSERT_TRUE(plugin);
    auto sent = plugin->protocolUDPEncryptData(hexOf(c["datagram"]));
    ASSERT_TRUE(sent);
    EXPECT_EQ(hexFromBytes(*sent), c["sent"].get<std::string>());
    const PLMData reply = hexOf(c["reply"]);
    EXPECT_EQ(plugin->protocolUDPDecryptData(reply), hexOf(c["reply_plain"]));
    for (size_t at : {size_t(0), reply.size() / 2, reply.size() - 1}) {
      PLMData forged = reply;
      forged[at] ^= 0x01;
      EXPECT_FALSE(plugin->protocolUDPDecryptData(forged)) << "byte " << at;
    }
    EXPECT_FALSE(plugin->protocolUDPDecryptData(PLMData(4, 0)));
    EXPECT_EQ(plugin->protocolUDPDecryptData(PLMData{}), PLMData{});
  }
}

TEST(SSRPlugin, ChainDatagramOfNineBytesCarriesOneByte) {
  // Build a server datagram whose padding length is 0: the 7 trailing bytes are
  // searched until the generator seeded with their HMAC draws a multiple of 127.
  const PLMData key(32, 0x21);
  auto server = ssrServer("auth_chain_a", "plain");
  auto plugin =
      SSRPlugin::initUDPPluginWithServer(*server, SSRPlugin::serverIdentifierForProtocol("auth_chain_a", "plain"), key);
  ASSERT_TRUE(plugin);
  ASSERT_TRUE(plugin->protocolUDPEncryptData(plm_data("choose the user key")));
  PLMData tail(7, 0);
  PLMData hash;
  for (uint32_t counter = 0;; counter++) {
    plm::writeLE32(tail.data(), counter);
    hash = PLMSSRUtilities::hmacMD5(key, tail);
    PLMShift128Plus state;
    state.initFromBin(std::span<const uint8_t, 16>(hash.data(), 16));
    if (state.next() % 127 == 0) break;
  }
  // The user key is the Shadowsocks key here (no parameter).
  const std::string rc4Text = PLMSSRUtilities::base64(key) + PLMSSRUtilities::base64(hash);
  PLMSSRRC4 rc4;
  ASSERT_TRUE(rc4.setKey(PLMSSRUtilities::md5(plm_data(rc4Text))));
  uint8_t sealed = 0;
  const uint8_t plain = 'Z';
  ASSERT_TRUE(rc4.update(std::span<const uint8_t>(&plain, 1), &sealed));
  PLMData datagram{sealed};
  datagram.insert(datagram.end(), tail.begin(), tail.end());
  datagram.push_back(PLMSSRUtilities::hmacMD5(key, datagram)[0]);
  ASSERT_EQ(datagram.size(), 9u);
  EXPECT_EQ(plugin->protocolUDPDecryptData(datagram), PLMData{'Z'});
}

TEST(SSRPlugin, CodecReadsTheHTTPAnswerHeadWhole) {
  // Method "none" leaves the plugin layers bare on the wire.
  auto server = ssrServer("origin", "http_simple", std::nullopt, std::nullopt, PLMCipherMethod::kNone);
  auto codec = codecFor(server);
  ASSERT_TRUE(codec->encryptProtocolHandshake());
  bool sendBack = false;
  const std::string answer = "HTTP/1.1 200 OK\r\nServer: nginx\r\n\r\npayload";
  const size_t cuts[] = {10, 30, 35};  // inside the head, at its blank line, one byte after
  size_t from = 0;
  PLMData got;
  for (size_t cut : cuts) {
    auto out = codec->unwrapHandshakeWithTCPData(plm_data(answer.substr(from, cut - from)), &sendBack);
    ASSERT_TRUE(out) << cut;
    if (cut < 35) {
      EXPECT_TRUE(out->empty()) << "waits for the blank line and a byte behind it";
    }
    got = joinedPieces(*out);
    from = cut;
  }
  EXPECT_EQ(got, plm_data("p"));
  bool close = false;
  auto rest = codec->unwrapTCPData(plm_data(answer.substr(from)), &close);
  ASSERT_TRUE(rest);
  EXPECT_EQ(joinedPieces(*rest), plm_data("ayload"));

  auto endless = codecFor(server);
  EXPECT_FALSE(endless->unwrapHandshakeWithTCPData(plm_data("HTTP/1.1 200 OK\r\n" + std::string(5000, 'x')), &sendBack))
      << "an answer head of 5000 bytes without its end";
}

TEST(SSRPlugin, CodecWritesBackTheTicketFinished) {
  const PLMData key = PLMEncryptor::generateEncryptKeyFromPassword("pw", PLMCipherMethod::kNone).value_or(PLMData{});
  auto server = ssrServer("origin", "tls1.2_ticket_auth", std::nullopt, std::nullopt, PLMCipherMethod::kNone);
  auto codec = codecFor(server);
  ASSERT_TRUE(codec->ssrPlugin());
  const PLMData session = codec->ssrPlugin()->serverIdentifier()->obfsIdentifier()->identifier();
  auto hello = codec->obfsFirstData(*codec->encryptProtocolHandshake());
  ASSERT_TRUE(hello);
  EXPECT_EQ((*hello)[0], 0x16);
  // A server hello flight, as our own client end would check it.
  PLMData answer = {0x16, 0x03, 0x03, 0x00, 0x4A, 0x02, 0x00, 0x00, 0x46, 0x03, 0x03};
  PLMData random(22, 0x5C);
  PLMData hmacKey = key;
  hmacKey.insert(hmacKey.end(), session.begin(), session.end());
  PLMData mac = PLMSSRUtilities::hmacSHA1(hmacKey, random);
  answer.insert(answer.end(), random.begin(), random.end());
  answer.insert(answer.end(), mac.begin(), mac.begin() + 10);
  answer.resize(5 + 0x4A, 0);
  bool sendBack = false;
  // A first read too short to judge waits for the rest.
  auto early = codec->unwrapHandshakeWithTCPData(PLMSSRUtilities::Bytes(answer).first(40), &sendBack);
  ASSERT_TRUE(early);
  EXPECT_TRUE(early->empty());
  EXPECT_FALSE(sendBack);
  auto out = codec->unwrapHandshakeWithTCPData(PLMSSRUtilities::Bytes(answer).subspan(40), &sendBack);
  ASSERT_TRUE(out);
  EXPECT_TRUE(sendBack);
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ(PLMData((*out)[0].begin(), (*out)[0].begin() + 6), (PLMData{0x14, 0x03, 0x03, 0x00, 0x01, 0x01}));
  // Then application-data records carry the stream.
  bool close = false;
  auto data = codec->unwrapTCPData(PLMData{0x17, 0x03, 0x03, 0x00, 0x02, 'o', 'k'}, &close);
  ASSERT_TRUE(data);
  EXPECT_EQ(joinedPieces(*data), plm_data("ok"));
}

TEST(SSRPlugin, ServerWithoutPluginIsRefused) {
  // A server that needs a plugin which cannot be made is never spoken to plainly.
  std::shared_ptr<PLMOutboundConnection> codec;
  {
    FailingSSRRandomScope failing;
    PLMOutboundConnection::reloadServerIdentifierMap();
    auto server = ssrServer("auth_chain_b", "plain");
    server->setTag("no-random");
    codec = codecFor(server);
  }
  EXPECT_FALSE(codec->ssrPlugin());
  EXPECT_FALSE(codec->encryptProtocolHandshake());
  EXPECT_FALSE(codec->encryptData(plm_data("x")));
  bool close = false;
  EXPECT_FALSE(codec->unwrapTCPData(plm_data("x"), &close));
}
