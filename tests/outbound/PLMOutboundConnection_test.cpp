// The codec object itself: close reasons, binding, derived flags and keys, heads.
#include "outbound/PLMOutboundConnection.h"

#include <gtest/gtest.h>

#include <ctime>

#include "OutboundTestSupport.h"
#include "crypto/PLMEncryptor.h"

using namespace plm::test;

TEST(PLMOutboundConnectionCloseReason, Classification) {
  struct Case {
    std::optional<std::string> reason;
    bool severe;
    bool dns;
    std::string checker;
  };
  const Case cases[] = {
      {std::nullopt, false, false, ""},
      {"", false, false, ""},
      {"Socket closed", false, false, "CHECKER: Socket closed"},
      {"CHECKER: Socket closed", true, false, "CHECKER: CHECKER: Socket closed"},
      {"CHECKER:", true, false, "CHECKER: CHECKER:"},
      {"checker: x", false, false, "CHECKER: checker: x"},
      {"DNS error", false, true, "CHECKER: DNS error"},
      {"DNS error ", false, false, "CHECKER: DNS error "},
      {"dns error", false, false, "CHECKER: dns error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason.value_or("<none>"));
    EXPECT_EQ(PLMOutboundConnection::isSevereErrorForCloseReason(c.reason), c.severe);
    EXPECT_EQ(PLMOutboundConnection::isDNSErrorForCloseReason(c.reason), c.dns);
    EXPECT_EQ(PLMOutboundConnection::checkerErrorDescriptionWithClosedReason(c.reason), c.checker);
  }
  // A checker reason built from any reason is itself severe.
  EXPECT_TRUE(PLMOutboundConnection::isSevereErrorForCloseReason(
      PLMOutboundConnection::checkerErrorDescriptionWithClosedReason("Server unwrap data failed")));
}

TEST(PLMOutboundConnection, GlobalQueuesAreSharedSerialQueues) {
  auto delegate = PLMOutboundConnection::connectionDelegateQueue();
  ASSERT_TRUE(delegate);
  EXPECT_EQ(delegate, PLMOutboundConnection::connectionDelegateQueue());
  EXPECT_EQ(delegate->label(), "com.ambrelio.pellumo.global.connection-delegate-queue");
  EXPECT_TRUE(delegate->isSerial());
  EXPECT_EQ(PLMOutboundConnection::TCPConnectionQueue()->label(), "com.ambrelio.pellumo.global.tcp-connection-queue");
  EXPECT_EQ(PLMOutboundConnection::UDPSessionQueue()->label(), "com.ambrelio.pellumo.global.udp-session-queue");
  bool onQueue = false;
  delegate->sync([&] { onQueue = delegate->isCurrent(); });
  EXPECT_TRUE(onQueue);
}

TEST(PLMOutboundConnection, CurlDigitsAndTimestamp) {
  int minor = PLMOutboundConnection::curlMinorVersion();
  EXPECT_GE(minor, 1);
  EXPECT_LE(minor, 51);
  EXPECT_EQ(minor, PLMOutboundConnection::curlMinorVersion());
  int patch = PLMOutboundConnection::curlPatchVersion();
  EXPECT_TRUE(patch == 0 || patch == 1);
  // 2001-01-01 is 978307200 Unix seconds.
  double unixNow = double(std::time(nullptr));
  EXPECT_NEAR(PLMOutboundConnection::currentTimestamp(), unixNow - 978307200.0, 2.0);
}

TEST(PLMOutboundConnection, UnboundCodecIsDirect) {
  auto c = PLMOutboundConnection::initWithTargetAddress("example.com", 443, "info", kPLMTransportTypeTCP);
  EXPECT_EQ(c->targetAddress(), "example.com");
  EXPECT_EQ(c->targetPort(), 443);
  EXPECT_EQ(c->connectionInfo(), "info");
  EXPECT_FALSE(c->server());
  EXPECT_FALSE(c->isOverTLS());
  EXPECT_FALSE(c->isNegotiableObfs());
  EXPECT_FALSE(c->isTLS13());
  EXPECT_FALSE(c->isTrustAllCertificates());
  EXPECT_FALSE(c->isNoTLSSessionTicket());
  EXPECT_FALSE(c->isNoTLSSessionReuse());
  EXPECT_FALSE(c->isLoadBalanceDNSResults());
  EXPECT_EQ(c->transportState(), kPLMTransportStateCreated);
  EXPECT_FALSE(c->passwordUUIDData());
}

TEST(PLMOutboundConnection, NegotiableObfsTable) {
  struct Case {
    PLMServerProtocol protocol;
    PLMServerPlugin plugin;
    bool negotiable;
  };
  const Case cases[] = {
      {kPLMServerProtocolHTTP, kPLMServerPluginNone, true},
      {kPLMServerProtocolSOCKS5, kPLMServerPluginOverTLS, true},
      {kPLMServerProtocolShadowsocks, kPLMServerPluginNone, false},
      {kPLMServerProtocolShadowsocks, kPLMServerPluginHTTP, false},
      {kPLMServerProtocolShadowsocks, kPLMServerPluginWS, true},
      {kPLMServerProtocolTrojan, kPLMServerPluginWSS, true},
      {kPLMServerProtocolTrojan, kPLMServerPluginOverTLS, false},
      {kPLMServerProtocolAnyTLS, kPLMServerPluginWS, true},
      {kPLMServerProtocolVMess, kPLMServerPluginWS, true},
      {kPLMServerProtocolVLESS, kPLMServerPluginTLS, false},
      {PLMServerProtocol(99), kPLMServerPluginWS, false},
  };
  for (const auto& c : cases) {
    auto server = std::make_shared<PLMServer>();
    server->setProtocol(c.protocol);
    server->setPlugin(c.plugin);
    server->setPassword("p");
    auto conn = PLMOutboundConnection::initWithTargetAddress("h", 1, "", kPLMTransportTypeTCP);
    conn->setServer(server);
    EXPECT_EQ(conn->isNegotiableObfs(), c.negotiable) << c.protocol << "/" << c.plugin;
  }
}

TEST(PLMOutboundConnection, TLSOptionsKeptOnlyWhenWellFormed) {
  const std::string pin32(64, 'a');
  struct Case {
    std::string certificatePin, publicKeyPin, alpn, realityKey, shortID;
    size_t certificate, publicKey, alpnLength, reality, shortIDLength;
  };
  std::string key32 = PLMEncryptor::base64URLStringWithUTF8String(std::string(32, 'k'));
  std::string key31 = PLMEncryptor::base64URLStringWithUTF8String(std::string(31, 'k'));
  const Case cases[] = {
      {pin32, pin32, "02683208687474702f312e31", key32, "0011223344556677", 32, 32, 12, 32, 8},
      {std::string(62, 'a'), std::string(66, 'b'), "", key31, "001122334455667788", 0, 0, 0, 0, 0},
      {"zz", "", "nothex", "", "", 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto server = std::make_shared<PLMServer>();
    server->setProtocol(kPLMServerProtocolTrojan);
    server->setPlugin(kPLMServerPluginOverTLS);
    server->setPassword("pw");
    server->setTLSSHA256CertificateFingerprintHexString(c.certificatePin);
    server->setTLSSHA256PubKeyFingerprintHexString(c.publicKeyPin);
    server->setTLSALPNHexString(c.alpn);
    server->setRealityTLSPublicKeyBase64String(c.realityKey);
    server->setRealityTLSShortIDHexString(c.shortID);
    server->setTLS13(true);
    server->setTLSVerificationEnabled(false);
    auto conn = PLMOutboundConnection::initWithTargetAddress("h", 1, "", kPLMTransportTypeTCP);
    conn->setServer(server);
    EXPECT_TRUE(conn->isOverTLS());
    EXPECT_TRUE(conn->isTLS13());
    EXPECT_TRUE(conn->isTrustAllCertificates());
    EXPECT_EQ(conn->TLSSHA256CertificateFingerprintData().size(), c.certificate);
    EXPECT_EQ(conn->TLSSHA256PubKeyFingerprintData().size(), c.publicKey);
    EXPECT_EQ(conn->TLSALPNData().size(), c.alpnLength);
    EXPECT_EQ(conn->realityTLSPublicKeyData().size(), c.reality);
    EXPECT_EQ(conn->realityTLSShortIDData().size(), c.shortIDLength);
  }
}

TEST(PLMOutboundConnection, Shadowsocks2022IdentityKeys) {
  auto b64 = [](const std::string& s) { return PLMEncryptor::base64StringWithData(plm_data(s)); };
  std::string k1 = std::string(16, '1'), k2 = std::string(16, '2'), user = std::string(16, 'u');
  struct Case {
    std::string password;
    std::vector<std::string> identities;
  };
  const Case cases[] = {
      {b64(k1) + ":" + b64(k2) + ":" + b64(user), {k1, k2}},
      {b64(user), {}},
      {"not*base64:" + b64(k2) + ":" + b64(user), {k2}},
  };
  for (const auto& c : cases) {
    auto server = ssServer(PLMCipherMethod::k2022BLAKE3AES128GCM, c.password);
    auto conn = PLMOutboundConnection::initWithTargetAddress("h", 1, "", kPLMTransportTypeTCP);
    conn->setServer(server);
    ASSERT_TRUE(conn->encryptKey()) << c.password;
    EXPECT_EQ(*conn->encryptKey(), plm_data(user));
    std::vector<std::string> got;
    for (const auto& k : conn->identityPeSharedKeys()) got.push_back(plm_string(k));
    EXPECT_EQ(got, c.identities) << c.password;
  }
}

TEST(PLMOutboundConnection, BindingResetsCipherState) {
  auto aead = PLMOutboundConnection::initWithTargetAddress("h", 1, "", kPLMTransportTypeTCP);
  aead->setServer(ssServer(PLMCipherMethod::kChaCha20IETFPoly1305, "pw"));
  EXPECT_EQ(aead->localInitVector(), PLMData(12, 0));
  EXPECT_EQ(aead->remoteInitVector(), PLMData(12, 0));
  EXPECT_EQ(aead->localSalt()->size(), 32u);
  EXPECT_EQ(aead->localSubKey()->size(), 32u);

  auto stream = PLMOutboundConnection::initWithTargetAddress("h", 1, "", kPLMTransportTypeTCP);
  stream->setServer(ssServer(PLMCipherMethod::kAES128CTR, "pw"));
  EXPECT_EQ(stream->localInitVector().size(), 16u);
  EXPECT_NE(stream->localInitVector(), PLMData(16, 0));

  auto s2022 = PLMOutboundConnection::initWithTargetAddress("h", 1, "", kPLMTransportTypeTCP);
  s2022->setServer(ssServer(PLMCipherMethod::k2022BLAKE3AES128GCM, PLMEncryptor::base64StringWithData(PLMData(16, 7))));
  EXPECT_EQ(s2022->localSubKey()->size(), 16u);
}

TEST(PLMOutboundConnection, UDPCodecRidingACarrierDerivesNothing) {
  auto server = std::make_shared<PLMServer>();
  server->setProtocol(kPLMServerProtocolTrojan);
  server->setPlugin(kPLMServerPluginOverTLS);
  server->setPassword("pw");
  server->setTLSSHA256CertificateFingerprintHexString(std::string(64, 'a'));
  auto conn = PLMOutboundConnection::initWithTargetAddress("h", 1, "", kPLMTransportTypeUDP);
  conn->setUDPOverTCP(true);
  conn->setServer(server);
  EXPECT_EQ(conn->server(), server);
  EXPECT_TRUE(conn->TLSSHA256CertificateFingerprintData().empty());
  EXPECT_FALSE(conn->anytlsSession());
}

TEST(PLMOutboundConnectionHeads, AddressHeaderIsAlwaysDomainForm) {
  EXPECT_EQ(hexFromBytes(*PLMOutboundConnection::constructHeaderWithTargetAddress("1.2.3.4", 80)),
            "0307312e322e332e340050");
  EXPECT_EQ(hexFromBytes(*PLMOutboundConnection::constructHeaderWithTargetAddress("abc", 443)),
            "0303616263"
            "01bb");
  EXPECT_EQ(PLMOutboundConnection::constructHeaderWithTargetAddress(std::string(255, 'a'), 1)->size(), 259u);
  // One length byte: a longer name cannot be written and is refused.
  EXPECT_FALSE(PLMOutboundConnection::constructHeaderWithTargetAddress(std::string(256, 'a'), 1));
}

TEST(PLMOutboundConnectionHeads, Shadowsocks2022HeaderPadding) {
  auto tcp = PLMOutboundConnection::initWithTargetAddress("abc", 80, "", kPLMTransportTypeTCP);
  for (int i = 0; i < 50; i++) {
    auto h = tcp->constructShadowsocks2022HeaderWithTargetAddress("abc", 80);
    ASSERT_TRUE(h);
    ASSERT_GE(h->size(), 10u);
    EXPECT_EQ(hexFromBytes(PLMData(h->begin(), h->begin() + 7)), "03036162630050");
    size_t padding = (size_t((*h)[7]) << 8) | (*h)[8];
    EXPECT_GE(padding, 1u);
    EXPECT_LE(padding, 900u);
    EXPECT_EQ(h->size(), 9 + padding);
  }
  auto udp = PLMOutboundConnection::initWithTargetAddress("abc", 80, "", kPLMTransportTypeUDP);
  auto h = udp->constructShadowsocks2022HeaderWithTargetAddress("abc", 80);
  ASSERT_TRUE(h);
  size_t padding = (size_t((*h)[0]) << 8) | (*h)[1];
  EXPECT_GE(padding, 1u);
  EXPECT_LE(padding, 32u);
  ASSERT_EQ(h->size(), 2 + padding + 7);
  EXPECT_EQ(hexFromBytes(PLMData(h->end() - 7, h->end())), "03036162630050");
  FailingRandomScope failing;
  EXPECT_FALSE(tcp->constructShadowsocks2022HeaderWithTargetAddress("abc", 80));
}

TEST(PLMOutboundConnectionHeads, UDPOverTCPHeads) {
  struct Case {
    PLMUOTVersion version;
    PLMCipherMethod method;
    std::string prefix;
  };
  const std::string v2Marker =
      "03"
      "17" +
      hexFromBytes(plm_data("sp.v2.udp-over-tcp.arpa")) + "0000";
  const Case cases[] = {
      {kPLMUOTVersionUnspecified, PLMCipherMethod::kAES128GCM,
       "0b03616263"
       "0050"},
      {kPLMUOTVersionSPV1, PLMCipherMethod::kAES128GCM,
       "03"
       "14" +
           hexFromBytes(plm_data("sp.udp-over-tcp.arpa")) + "0000"},
      {kPLMUOTVersionSPV2, PLMCipherMethod::kAES128GCM,
       v2Marker + "00"
                  "03036162630050"},
  };
  for (const auto& c : cases) {
    auto server = ssServer(c.method, "pw");
    auto s = std::const_pointer_cast<PLMServer>(server);
    s->setUOTVersion(c.version);
    auto conn = PLMOutboundConnection::initWithTargetAddress("abc", 80, "", kPLMTransportTypeTCP);
    conn->setUDPOverTCP(true);
    conn->setServer(server);
    ASSERT_TRUE(conn->protocolHeaderData());
    EXPECT_EQ(hexFromBytes(*conn->protocolHeaderData()), c.prefix) << c.version;
  }
  // 2022: the marker travels in the padded form.
  auto server = std::const_pointer_cast<PLMServer>(
      ssServer(PLMCipherMethod::k2022BLAKE3AES128GCM, PLMEncryptor::base64StringWithData(PLMData(16, 1))));
  server->setUOTVersion(kPLMUOTVersionSPV1);
  auto conn = PLMOutboundConnection::initWithTargetAddress("abc", 80, "", kPLMTransportTypeTCP);
  conn->setUDPOverTCP(true);
  conn->setServer(server);
  const std::string marker =
      "03"
      "14" +
      hexFromBytes(plm_data("sp.udp-over-tcp.arpa")) + "0000";
  EXPECT_EQ(hexFromBytes(*conn->protocolHeaderData()).substr(0, marker.size()), marker);
  EXPECT_GT(conn->protocolHeaderData()->size(), marker.size() / 2 + 2);
}

TEST(PLMOutboundConnectionPassThrough, PayloadThatPassesUnchangedIsMovedNotCopied) {
  struct Case {
    std::string name;
    PLMServerProtocol protocol;  // unknown: no server
    PLMServerPlugin plugin;
    bool moved;
  };
  const std::vector<Case> cases = {
      {"direct", kPLMServerProtocolUnknown, kPLMServerPluginNone, true},
      {"http", kPLMServerProtocolHTTP, kPLMServerPluginNone, true},
      {"socks5 over tls", kPLMServerProtocolSOCKS5, kPLMServerPluginOverTLS, true},
      {"trojan", kPLMServerProtocolTrojan, kPLMServerPluginOverTLS, true},
      {"anytls", kPLMServerProtocolAnyTLS, kPLMServerPluginOverTLS, true},
      {"trojan over websocket", kPLMServerProtocolTrojan, kPLMServerPluginWSS, false},
      {"shadowsocks", kPLMServerProtocolShadowsocks, kPLMServerPluginNone, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto codec = PLMOutboundConnection::initWithTargetAddress("example.org", 443, "", kPLMTransportTypeTCP);
    if (c.protocol != kPLMServerProtocolUnknown) {
      auto server = c.protocol == kPLMServerProtocolShadowsocks ? ssServer(PLMCipherMethod::kAES128GCM, "pw")
                                                                : proxyServer(c.protocol, {}, "pw");
      server->setPlugin(c.plugin);
      codec->setServer(server);
    }
    PLMData out(1000, 0x41);
    const uint8_t* outBytes = out.data();
    auto pieces = codec->encryptData(std::move(out));
    ASSERT_TRUE(pieces);
    ASSERT_FALSE(pieces->empty());
    auto wrapped = codec->obfsData(std::move(pieces->front()));
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->data() == outBytes, c.moved);

    PLMData in(1000, 0x42);
    const uint8_t* inBytes = in.data();
    bool close = false;
    auto read = codec->unwrapTCPData(std::move(in), &close);
    if (c.moved) {
      ASSERT_TRUE(read);
      ASSERT_EQ(read->size(), 1u);
      EXPECT_EQ(read->front().data(), inBytes);
      EXPECT_EQ(read->front(), PLMData(1000, 0x42));
    }
  }
}
