// The codec's datagram forms: the replay window, reply addresses, the Shadowsocks UDP
// relay packet and the UDP-over-TCP frames of every protocol, byte for byte from the
// public layouts, and carriers that meet malformed frames.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "OutboundTestSupport.h"
#include "V2RayTestPeer.h"
#include "crypto/PLMEncryptor.h"
#include "outbound/PLMOutboundConnection.h"

namespace plm::test {
namespace {

TEST(PLMOutboundConnectionUDP, ReplayWindowAcceptsEachIdentifierOnce) {
  struct Step {
    uint64_t id;
    bool accepted;
  };
  const Step steps[] = {
      {0, true},   {0, false},  // the first identifier 0 once
      {5, true},   {3, true},   // late but within the window
      {3, false},  {5, false},  // replays
      {69, true},               // a jump of 64: only the new identifier is known
      {5, false},               // 64 below the highest: too old
      {6, true},                // 63 below: still inside
      {200, true}, {137, true}, {136, false},
  };
  PLMOutboundConnection::ReplayWindow window{0, 0};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.id);
    EXPECT_EQ(PLMOutboundConnection::checkAndUpdateSlidingWindow(window, step.id), step.accepted);
  }
}

TEST(PLMOutboundConnectionUDP, ReplyAddressesNameTheirSender) {
  struct Case {
    const char* name;
    std::string packet;
    std::optional<std::string> payload;
    std::string ip;
    uint16_t port;
  };
  const Case cases[] = {
      {"IPv4", "017f000001003561626364", "61626364", "127.0.0.1", 53},
      {"domain: no sender", "0307" + hexFromBytes(plm_data("example")) + "0050aa", "aa", "", 0},
      {"domain longer than the packet", "03ff41424344454647", std::nullopt, "", 0},
      {"IPv4-mapped IPv6", "0400000000000000000000ffffc0000207115cbeef", "beef", "192.0.2.7", 4444},
      {"other IPv6: payload, no sender", "0420010db8000000000000000000000001115cbeef", "beef", "", 0},
      {"IPv6 too short", "0420010db8000000000000000000000001115c", std::nullopt, "", 0},
      {"unknown type", "057f00000100356162", std::nullopt, "", 0},
      {"shorter than 8 bytes", "017f0000010035", std::nullopt, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string ip;
    uint16_t port = 0;
    auto payload = PLMOutboundConnection::deconstructData(bytesFromHex(c.packet), &ip, &port);
    ASSERT_EQ(payload.has_value(), c.payload.has_value());
    if (!payload) continue;
    EXPECT_EQ(hexFromBytes(*payload), *c.payload);
    EXPECT_EQ(ip, c.ip);
    EXPECT_EQ(port, c.port);
  }
}

std::shared_ptr<PLMOutboundConnection> udpCodec(const std::shared_ptr<PLMServer>& server) {
  auto codec = PLMOutboundConnection::initWithTargetAddress("203.0.113.9", 53, "flow", kPLMTransportTypeUDP);
  codec->setServer(server);
  return codec;
}

// The relay's own side of an AEAD or stream packet, from the public layout: salt (or
// vector), then the sealed address and payload.
PLMData serverOpens(const PLMData& packet, PLMCipherMethod method, const std::string& password) {
  auto key = *PLMEncryptor::generateEncryptKeyFromPassword(password, method);
  const bool aead = PLMEncryptor::isAEADMethod(method);
  const size_t n = aead ? PLMEncryptor::saltLengthOfMethod(method) : PLMEncryptor::initVectorLengthOfMethod(method);
  PLMData salt(packet.begin(), packet.begin() + long(n));
  PLMData rest(packet.begin() + long(n), packet.end());
  auto plain = PLMEncryptor::decryptDataOnce(rest, salt, aead ? PLMEncryptor::subKeyOfKey(key, salt) : key, method);
  EXPECT_TRUE(plain);
  return plain.value_or(PLMData{});
}

PLMData serverSeals(const PLMData& plain, PLMCipherMethod method, const std::string& password) {
  auto key = *PLMEncryptor::generateEncryptKeyFromPassword(password, method);
  const bool aead = PLMEncryptor::isAEADMethod(method);
  const size_t n = aead ? PLMEncryptor::saltLengthOfMethod(method) : PLMEncryptor::initVectorLengthOfMethod(method);
  PLMData salt = *PLMEncryptor::randomDataOfLength(n);
  auto sealed = PLMEncryptor::encryptDataOnce(plain, salt, aead ? PLMEncryptor::subKeyOfKey(key, salt) : key, method);
  PLMData out = salt;
  out.insert(out.end(), sealed->begin(), sealed->end());
  return out;
}

TEST(PLMOutboundConnectionUDP, RelayPacketsOfStreamAndAEADCiphers) {
  for (const char* name : {"aes-128-gcm", "chacha20-ietf-poly1305", "aes-256-cfb", "chacha20-ietf", "none"}) {
    SCOPED_TRACE(name);
    const PLMCipherMethod method = PLMServer::methodFromString(name);
    auto codec = udpCodec(ssServer(method, "relay-pw"));
    // To the connection's target, then to a datagram's own destination.
    auto packet = codec->wrapUDPData(plm_data("query"));
    ASSERT_TRUE(packet);
    auto opened = method == PLMCipherMethod::kNone ? *packet : serverOpens(*packet, method, "relay-pw");
    EXPECT_EQ(hexFromBytes(opened),
              "030b" + hexFromBytes(plm_data("203.0.113.9")) + "0035" + hexFromBytes(plm_data("query")));
    packet = codec->wrapUDPData(plm_data("x"), std::string("dns.example"), std::string("198.51.100.1"), 5353);
    opened = method == PLMCipherMethod::kNone ? *packet : serverOpens(*packet, method, "relay-pw");
    EXPECT_EQ(hexFromBytes(opened), "030c" + hexFromBytes(plm_data("198.51.100.1")) + "14e978");

    const PLMData answer = bytesFromHex("01c633640914e9" + hexFromBytes(plm_data("answer")));
    const PLMData reply = method == PLMCipherMethod::kNone ? answer : serverSeals(answer, method, "relay-pw");
    std::string ip;
    uint16_t port = 0;
    auto payload = codec->unwrapUDPData(reply, &ip, &port);
    ASSERT_TRUE(payload);
    EXPECT_EQ(plm_string(*payload), "answer");
    EXPECT_EQ(ip, "198.51.100.9");
    EXPECT_EQ(port, 5353);
    if (method == PLMCipherMethod::kNone) continue;
    // A reply cut below its salt never opens. Only an AEAD cipher can tell a reply sealed under
    // another password: a stream cipher turns it into noise that now and then parses as an address.
    EXPECT_FALSE(codec->unwrapUDPData(PLMData(reply.begin(), reply.begin() + 8)));
    if (PLMEncryptor::isAEADMethod(method)) {
      EXPECT_FALSE(codec->unwrapUDPData(serverSeals(answer, method, "other-pw")));
    }
  }
}

TEST(PLMOutboundConnectionUDP, DirectPassesAndOtherProtocolsRefuse) {
  auto direct = PLMOutboundConnection::initWithTargetAddress("127.0.0.1", 53, "flow", kPLMTransportTypeUDP);
  EXPECT_EQ(direct->wrapUDPData(plm_data("raw")), plm_data("raw"));
  EXPECT_EQ(direct->unwrapUDPData(plm_data("raw")), plm_data("raw"));
  auto trojan = proxyServer(kPLMServerProtocolTrojan, std::nullopt, std::string("pw"));
  auto codec = udpCodec(trojan);
  EXPECT_FALSE(codec->wrapUDPData(plm_data("raw")));
  EXPECT_FALSE(codec->unwrapUDPData(plm_data("raw")));
}

TEST(PLMOutboundConnectionUDP, Shadowsocks2022PacketsCountAndKeepTheirSession) {
  auto server = ssServer(PLMCipherMethod::k2022BLAKE3AES128GCM, "AAAAAAAAAAAAAAAAAAAAAA==");
  auto codec = udpCodec(server);
  auto first = codec->wrapUDPData(plm_data("a"));
  auto second = codec->wrapUDPData(plm_data("b"));
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(codec->shadowsocks2022LocalSessionID());
  EXPECT_EQ(codec->shadowsocks2022LocalPacketID(), 2u);
  // The separate headers open under the user key: one session, identifiers 0 and 1.
  const PLMData key(16, 0);
  auto h1 = PLMEncryptor::aesECBDecryptData(PLMData(first->begin(), first->begin() + 16), key);
  auto h2 = PLMEncryptor::aesECBDecryptData(PLMData(second->begin(), second->begin() + 16), key);
  ASSERT_TRUE(h1 && h2);
  EXPECT_EQ(PLMData(h1->begin(), h1->begin() + 8), *codec->shadowsocks2022LocalSessionID());
  EXPECT_EQ(PLMData(h2->begin(), h2->begin() + 8), *codec->shadowsocks2022LocalSessionID());
  EXPECT_EQ(hexFromBytes(PLMData(h1->begin() + 8, h1->end())), "0000000000000000");
  EXPECT_EQ(hexFromBytes(PLMData(h2->begin() + 8, h2->end())), "0000000000000001");
  // Short or forged replies fail.
  EXPECT_FALSE(codec->unwrapUDPData(PLMData(50, 1)));
  EXPECT_FALSE(codec->unwrapUDPData(PLMData(80, 1)));
}

// A 2022 server's reply carries any 64-bit time stamp: one within 30 seconds of ours is
// read, every other one refused, the extremes too (read as signed, their difference
// with our time overflowed).
TEST(PLMOutboundConnectionUDP, Shadowsocks2022RepliesOfAnyTimeStampAreJudgedWithoutOverflow) {
  const PLMData key(16, 0);
  auto codec = udpCodec(ssServer(PLMCipherMethod::k2022BLAKE3AES128GCM, "AAAAAAAAAAAAAAAAAAAAAA=="));
  ASSERT_TRUE(codec->wrapUDPData(plm_data("a")));
  const PLMData clientSession = *codec->shadowsocks2022LocalSessionID();
  auto reply = [&](uint64_t stamp, uint64_t packetID) {
    const PLMData serverSession = bytesFromHex("0102030405060708");
    PLMData header = serverSession;
    for (int shift = 56; shift >= 0; shift -= 8) header.push_back(uint8_t(packetID >> shift));
    PLMData body{0x01};
    for (int shift = 56; shift >= 0; shift -= 8) body.push_back(uint8_t(stamp >> shift));
    body.insert(body.end(), clientSession.begin(), clientSession.end());
    const PLMData rest = bytesFromHex(
        "0000"
        "01c633640914e9");
    body.insert(body.end(), rest.begin(), rest.end());
    const PLMData payload = plm_data("answer");
    body.insert(body.end(), payload.begin(), payload.end());
    PLMData subkey = PLMEncryptor::blake3SessionSubkeyFromSharedKey(key, serverSession);
    subkey.resize(16);
    auto sealed = PLMEncryptor::encryptDataOnce(body, PLMData(header.begin() + 4, header.end()), subkey,
                                                PLMCipherMethod::k2022BLAKE3AES128GCM);
    PLMData packet = *PLMEncryptor::aesECBEncryptData(header, key);
    packet.insert(packet.end(), sealed->begin(), sealed->end());
    return packet;
  };
  const auto now = uint64_t(codec->currentUnixTime());
  struct Case {
    const char* name;
    uint64_t stamp;
    bool read;
  } cases[] = {
      {"now", now, true},
      {"29 seconds behind", now - 29, true},
      {"31 seconds ahead", now + 31, false},
      {"zero", 0, false},
      {"the largest signed value", uint64_t(INT64_MAX), false},
      {"the sign bit alone", uint64_t(1) << 63, false},
      {"every bit", UINT64_MAX, false},
  };
  uint64_t packetID = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string ip;
    uint16_t port = 0;
    auto payload = codec->unwrapUDPData(reply(c.stamp, packetID++), &ip, &port);
    EXPECT_EQ(payload.has_value(), c.read);
    if (payload) EXPECT_EQ(plm_string(*payload), "answer");
  }
}

std::shared_ptr<PLMOutboundConnection> carrier(const std::shared_ptr<PLMServer>& server) {
  auto codec = PLMOutboundConnection::initWithTargetAddress("1.1.1.1", 53, "flow-key", kPLMTransportTypeTCP);
  codec->setUDPOverTCP(true);
  codec->setLocalSource(kPLMLocalSourceUDPOverTCP);
  codec->setServer(server);
  return codec;
}

TEST(PLMOutboundConnectionUDP, UDPOverTCPFramesByteForByte) {
  auto ss = ssServer(PLMCipherMethod::kNone, "pw");
  auto trojan = proxyServer(kPLMServerProtocolTrojan, std::nullopt, std::string("pw"));
  auto anytls = proxyServer(kPLMServerProtocolAnyTLS, std::nullopt, std::string("pw"));
  const std::string name = hexFromBytes(plm_data("1.1.1.1"));
  const std::string other = hexFromBytes(plm_data("a.b"));
  // Shadowsocks version 0: length counting itself, 0x00, address, payload.
  EXPECT_EQ(hexFromBytes(*carrier(ss)->shadowsocksUDPOverTCPPackData(plm_data("hi"), std::nullopt, 0)),
            "0010"
            "00"
            "0307" +
                name +
                "0035"
                "6869");
  // Version 1 and 2 (and AnyTLS): family 2, name, port, length, payload.
  ss->setUOTVersion(kPLMUOTVersionSPV2);
  EXPECT_EQ(hexFromBytes(*carrier(ss)->shadowsocksUDPOverTCPPackData(plm_data("hi"), std::string("a.b"), 80)),
            "0203" + other +
                "0050"
                "0002"
                "6869");
  EXPECT_EQ(hexFromBytes(*carrier(anytls)->anytlsUDPOverTCPPackData(plm_data("hi"), std::nullopt, 0)), "0207" + name +
                                                                                                           "0035"
                                                                                                           "0002"
                                                                                                           "6869");
  // Trojan: SOCKS address, length, CR LF, payload.
  EXPECT_EQ(hexFromBytes(*carrier(trojan)->trojanUDPOverTCPPackData(plm_data("hi"), std::nullopt, 0)), "0307" + name +
                                                                                                           "0035"
                                                                                                           "0002"
                                                                                                           "0d0a"
                                                                                                           "6869");
  // The codec's write path frames each datagram the same way.
  auto pieces = carrier(trojan)->encryptData(plm_data("hi"), std::nullopt, std::string("a.b"), 80);
  ASSERT_TRUE(pieces);
  EXPECT_EQ(hexFromBytes(joined(*pieces)), "0303" + other +
                                               "0050"
                                               "0002"
                                               "0d0a"
                                               "6869");
  // An address that one length byte cannot name is refused.
  EXPECT_FALSE(carrier(trojan)->encryptData(plm_data("hi"), std::nullopt, std::string(256, 'a'), 80));
}

TEST(PLMOutboundConnectionUDP, OversizeDatagramsAreRefusedNotCut) {
  // Every frame names its length in two bytes: a datagram it cannot name is an error.
  auto ss = ssServer(PLMCipherMethod::kNone, "pw");
  auto trojan = proxyServer(kPLMServerProtocolTrojan, std::nullopt, std::string("pw"));
  auto anytls = proxyServer(kPLMServerProtocolAnyTLS, std::nullopt, std::string("pw"));
  auto vision = proxyServer(kPLMServerProtocolVLESS, std::nullopt, std::string(kTestUUID));
  vision->setVlessFlow(kPLMVLESSFlowVision);
  const PLMData big(65536, 1);
  EXPECT_FALSE(carrier(ss)->shadowsocksUDPOverTCPPackData(PLMData(65530, 1), std::nullopt, 0));
  ss->setUOTVersion(kPLMUOTVersionSPV1);
  EXPECT_FALSE(carrier(ss)->shadowsocksUDPOverTCPPackData(big, std::nullopt, 0));
  EXPECT_FALSE(carrier(trojan)->encryptData(big, std::nullopt, std::nullopt, 0));
  EXPECT_FALSE(carrier(anytls)->encryptData(big, std::nullopt, std::nullopt, 0));
  EXPECT_FALSE(carrier(vision)->vlessUDPOverTCPPackData(big, std::nullopt, 0, true));
  // The largest that fits still goes.
  EXPECT_TRUE(carrier(trojan)->encryptData(PLMData(65535, 1), std::nullopt, std::nullopt, 0));
}

TEST(PLMOutboundConnectionUDP, EveryUDPOverTCPHeadRefusesANameItsLengthByteCannotHold) {
  auto ss = ssServer(PLMCipherMethod::kNone, "pw");
  auto ssV2 = ssServer(PLMCipherMethod::kNone, "pw");
  ssV2->setUOTVersion(kPLMUOTVersionSPV2);
  auto trojan = proxyServer(kPLMServerProtocolTrojan, std::nullopt, std::string("pw"));
  auto anytls = proxyServer(kPLMServerProtocolAnyTLS, std::nullopt, std::string("pw"));
  auto vision = proxyServer(kPLMServerProtocolVLESS, std::nullopt, std::string(kTestUUID));
  vision->setVlessFlow(kPLMVLESSFlowVision);
  using Head = std::function<std::optional<PLMData>(const std::string& name)>;
  const PLMData hi = plm_data("hi");
  // Each head and where its length byte stands.
  const std::vector<std::tuple<std::string, Head, size_t>> heads = {
      {"Shadowsocks v0 frame",
       [&](const std::string& n) { return carrier(ss)->shadowsocksUDPOverTCPPackData(hi, n, 53); }, 4},
      {"Shadowsocks v2 frame",
       [&](const std::string& n) { return carrier(ssV2)->shadowsocksUDPOverTCPPackData(hi, n, 53); }, 1},
      {"AnyTLS frame", [&](const std::string& n) { return carrier(anytls)->anytlsUDPOverTCPPackData(hi, n, 53); }, 1},
      {"Trojan frame", [&](const std::string& n) { return carrier(trojan)->trojanUDPOverTCPPackData(hi, n, 53); }, 1},
      {"VLESS vision frame",
       [&](const std::string& n) -> std::optional<PLMData> {
         auto pieces = carrier(vision)->vlessUDPOverTCPPackData(hi, n, 53, false);
         if (!pieces) return std::nullopt;
         return pieces->front();
       },
       10},
      {"Shadowsocks v0 head",
       [&](const std::string& n) { return carrier(ss)->shadowsocksUDPOverTCPConstructHeaderWithTargetAddress(n, 53); },
       1},
      {"v2 request",
       [&](const std::string& n) { return carrier(ssV2)->constructUDPOverTCPSagernetV2HeaderWithTargetAddress(n, 53); },
       2},
      {"Trojan head",
       [&](const std::string& n) { return carrier(trojan)->trojanConstructHeaderWithTargetAddress(n, 53); }, 2},
      {"AnyTLS head",
       [&](const std::string& n) { return carrier(anytls)->anytlsConstructHeaderWithTargetAddress(n, 53); },
       2 + std::string("sp.v2.udp-over-tcp.arpa").size() + 2 + 2},
  };
  for (const auto& [what, head, at] : heads) {
    SCOPED_TRACE(what);
    const auto longest = head(std::string(255, 'a'));
    ASSERT_TRUE(longest);
    ASSERT_GT(longest->size(), at);
    EXPECT_EQ((*longest)[at], 255);
    EXPECT_FALSE(head(std::string(256, 'a')));
    EXPECT_FALSE(head(std::string(511, 'a')));
  }
}

TEST(PLMOutboundConnectionUDP, VLESSFramesAndTheirSplit) {
  auto plain = proxyServer(kPLMServerProtocolVLESS, std::nullopt, std::string(kTestUUID));
  auto codec = carrier(plain);
  auto frames = codec->vlessUDPOverTCPPackData(PLMData(16301, 7), std::nullopt, 0, true);
  ASSERT_TRUE(frames);
  ASSERT_EQ(frames->size(), 2u);
  EXPECT_EQ((*frames)[0].size(), 2u + 16300);
  EXPECT_EQ(hexFromBytes(PLMData((*frames)[0].begin(), (*frames)[0].begin() + 2)), "3fac");
  EXPECT_EQ(hexFromBytes((*frames)[1]), "000107");
  EXPECT_TRUE(codec->vlessUDPOverTCPPackData(PLMData{}, std::nullopt, 0, true)->empty());

  auto vision = proxyServer(kPLMServerProtocolVLESS, std::nullopt, std::string(kTestUUID));
  vision->setVlessFlow(kPLMVLESSFlowVision);
  auto xudp = carrier(vision);
  const std::string name = hexFromBytes(plm_data("1.1.1.1"));
  const std::string globalID = hexFromBytes(*PLMEncryptor::blake3HashData(plm_data("flow-key"), 8));
  // First frame: status new with the global identifier (M = 17 + 7); later: keep (M = 9 + 7).
  auto first = xudp->vlessUDPOverTCPPackData(plm_data("hi"), std::nullopt, 0, true);
  auto later = xudp->vlessUDPOverTCPPackData(plm_data("hi"), std::nullopt, 0, false);
  EXPECT_EQ(hexFromBytes(first->front()),
            "0018"
            "0000"
            "01"
            "01"
            "02"
            "0035"
            "02"
            "07" +
                name + globalID +
                "0002"
                "6869");
  EXPECT_EQ(hexFromBytes(later->front()),
            "0010"
            "0000"
            "02"
            "01"
            "02"
            "0035"
            "02"
            "07" +
                name +
                "0002"
                "6869");
}

TEST(PLMOutboundConnectionUDP, MalformedCarrierFramesFailTheStream) {
  // Every carrier decodes a stream cut anywhere; a malformed frame is a failure (the
  // owner ends the carrier), never an empty "read more".
  auto ss = ssServer(PLMCipherMethod::kNone, "pw");
  auto trojan = proxyServer(kPLMServerProtocolTrojan, std::nullopt, std::string("pw"));
  struct Case {
    const char* name;
    std::shared_ptr<PLMServer> server;
    PLMUOTVersion uot;
    std::string good;  // one frame answering "hi" from 198.51.100.9:53
    std::string bad;
  };
  const Case cases[] = {
      {"Shadowsocks version 0", ss, kPLMUOTVersionUnspecified,
       "000c"
       "00"
       "01c6336409"
       "0035"
       "6869",
       "0001"},
      {"Shadowsocks version 2", ss, kPLMUOTVersionSPV2,
       "00c6336409"
       "0035"
       "0002"
       "6869",
       "07000000000000"},
      {"Trojan", trojan, kPLMUOTVersionUnspecified,
       "01c6336409"
       "0035"
       "0002"
       "0d0a"
       "6869",
       "09000000000000000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.server->setUOTVersion(c.uot);
    auto codec = carrier(c.server);
    ASSERT_TRUE(codec->encryptProtocolHandshake());
    const PLMData good = bytesFromHex(c.good);
    // Cut after one byte: nothing yet, then the datagram with its sender.
    std::vector<std::string> ips;
    std::vector<uint16_t> ports;
    bool close = false;
    auto none = codec->unwrapTCPData(PLMData(good.begin(), good.begin() + 1), &ips, &ports, &close);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto got = codec->unwrapTCPData(PLMData(good.begin() + 1, good.end()), &ips, &ports, &close);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ(plm_string(got->front()), "hi");
    EXPECT_EQ(ips, std::vector<std::string>{"198.51.100.9"});
    EXPECT_EQ(ports, std::vector<uint16_t>{53});
    EXPECT_FALSE(codec->unwrapTCPData(bytesFromHex(c.good + c.bad), &ips, &ports, &close));
  }
}

}  // namespace
}  // namespace plm::test
