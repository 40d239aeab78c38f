// Datagrams: the Shadowsocks UDP relay packet (stream, AEAD and 2022 ciphers, with its
// replay window and time check) and the frames that carry datagrams inside one TCP
// stream (UDP over TCP) for Shadowsocks, AnyTLS, Trojan and VLESS. Byte tables:
// src/outbound/README.md.
#include <arpa/inet.h>

#include <cstdlib>

#include "crypto/PLMEncryptor.h"
#include "outbound/PLMOutboundConnection.h"
#include "outbound/PLMOutboundProtocol.h"
#include "outbound/ssr/SSRPlugin.h"
#include "platform/PLMByteOrder.h"
#include "platform/PLMLog.h"

namespace {

constexpr size_t k2022SeparateHeaderLength = 16;
constexpr int64_t k2022MaxTimeDifference = 30;
constexpr size_t kVLESSFrameLimit = 16300;
constexpr uint8_t kXUDPStatusNew = 0x01;
constexpr uint8_t kXUDPStatusKeep = 0x02;
constexpr uint8_t kXUDPOptionData = 0x01;
constexpr uint8_t kXUDPNetworkUDP = 0x02;
constexpr uint8_t kXUDPAddressDomain = 0x02;
constexpr uint8_t kSagerNetFamilyDomain = 0x02;
constexpr uint8_t kSOCKSAddressDomain = 0x03;

// Length byte and text; false above 255 bytes (one length byte).
bool appendName(PLMData& out, const std::string& name) {
  if (name.size() > 255) return false;
  out.push_back(uint8_t(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  return true;
}

std::string dottedIPv4(const uint8_t* p) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, p, text, sizeof text);
  return text;
}

bool isIPv4Mapped(const uint8_t* p) {
  static constexpr uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::equal(p, p + 12, kPrefix);
}

// The first 16 bytes of the 2022 session subkey serve the 128-bit method.
PLMData sessionSubkey(std::span<const uint8_t> key, std::span<const uint8_t> sessionID, PLMCipherMethod method) {
  PLMData subkey = PLMEncryptor::blake3SessionSubkeyFromSharedKey(key, sessionID);
  if (method == PLMCipherMethod::k2022BLAKE3AES128GCM) subkey.resize(16);
  return subkey;
}

}  // namespace

// ---- the Shadowsocks UDP relay packet

bool PLMOutboundConnection::hasUDPRelay() const {
  const PLMOutboundProtocol* row = protocolRow();
  return row && row->datagrams == PLMOutboundProtocol::Datagrams::kRelayOrTCP;
}

std::optional<PLMData> PLMOutboundConnection::wrapUDPData(Bytes payload, const Text& toDomain, const Text& toIP,
                                                          uint16_t port) {
  if (!server_) return PLMData(payload.begin(), payload.end());
  if (!hasUDPRelay()) return std::nullopt;
  const PLMCipherMethod method = methodCode();
  const bool is2022 = PLMEncryptor::is2022Method(method);

  PLMData plain;
  if (is2022) {
    // Type 0 (client) and our clock: the server refuses a packet from another time.
    plain.push_back(0x00);
    plm::appendBE(plain, uint64_t(currentUnixTime()), 8);
  }
  const Text& destination = toIP ? toIP : toDomain;
  std::optional<PLMData> head;
  if (destination) {
    head = is2022 ? constructShadowsocks2022HeaderWithTargetAddress(*destination, port)
                  : constructHeaderWithTargetAddress(*destination, port);
  } else {
    head = protocolHeaderData();
  }
  if (!head) {
    PLMLogError("[PLMOutboundConnection] Encrypt({}) data failed for session-{}({}:{}).", serverName(),
                connectionIndex(), targetAddress_, targetPort_);
    return std::nullopt;
  }
  plm::appendBytes(plain, *head);
  plm::appendBytes(plain, payload);
  if (ssrPlugin_) {
    auto framed = ssrPlugin_->protocolUDPEncryptData(plain);
    if (!framed) {
      PLMLogError("[PLMOutboundConnection] SSR UDP protocol encrypt({}) error for session-{}({}:{})", serverName(),
                  connectionIndex(), targetAddress_, targetPort_);
      return std::nullopt;
    }
    plain = std::move(*framed);
  }
  auto packet = sealUDPPacket(plain);
  if (!packet || packet->empty()) {
    PLMLogError("[PLMOutboundConnection] Encrypt({}) data failed for session-{}({}:{}).", serverName(),
                connectionIndex(), targetAddress_, targetPort_);
    return std::nullopt;
  }
  return packet;
}

std::optional<PLMData> PLMOutboundConnection::sealUDPPacket(Bytes plain) {
  const PLMCipherMethod method = methodCode();
  if (method == PLMCipherMethod::kNone) return PLMData(plain.begin(), plain.end());
  const auto& key = encryptKey();
  if (!key) return std::nullopt;

  if (PLMEncryptor::isAEADMethod(method)) {
    auto salt = PLMEncryptor::randomDataOfLength(PLMEncryptor::saltLengthOfMethod(method));
    if (!salt) return std::nullopt;
    auto sealed = PLMEncryptor::encryptDataOnce(plain, {}, PLMEncryptor::subKeyOfKey(*key, *salt), method);
    if (!sealed) return std::nullopt;
    PLMData out = std::move(*salt);
    plm::appendBytes(out, *sealed);
    return out;
  }

  if (PLMEncryptor::is2022Method(method)) {
    if (!ss2022LocalSessionID_) {
      ss2022LocalSessionID_ = PLMEncryptor::randomDataOfLength(8);
      if (!ss2022LocalSessionID_) return std::nullopt;
    }
    PLMData header = *ss2022LocalSessionID_;
    // The identifier is used up even when sealing fails below: never sent twice.
    plm::appendBE(header, ss2022LocalPacketID_++, 8);
    const auto& identities = identityPeSharedKeys();
    PLMData out;
    auto sealedHeader = PLMEncryptor::aesECBEncryptData(header, identities.empty() ? *key : identities.front());
    if (!sealedHeader || sealedHeader->size() != k2022SeparateHeaderLength) return std::nullopt;
    plm::appendBytes(out, *sealedHeader);
    for (size_t i = 0; i < identities.size(); i++) {
      const PLMData& next = i + 1 < identities.size() ? identities[i + 1] : *key;
      auto hash = PLMEncryptor::blake3HashData(next, 16);
      if (!hash) return std::nullopt;
      for (size_t b = 0; b < 16; b++) (*hash)[b] ^= header[b];
      auto identity = PLMEncryptor::aesECBEncryptData(*hash, identities[i]);
      if (!identity) return std::nullopt;
      plm::appendBytes(out, *identity);
    }
    const PLMData nonce(header.begin() + 4, header.end());
    auto sealed =
        PLMEncryptor::encryptDataOnce(plain, nonce, sessionSubkey(*key, *ss2022LocalSessionID_, method), method);
    if (!sealed) return std::nullopt;
    plm::appendBytes(out, *sealed);
    return out;
  }

  auto vector = PLMEncryptor::generateInitVectorOfMethod(method);
  if (!vector) return std::nullopt;
  auto sealed = PLMEncryptor::encryptDataOnce(plain, *vector, *key, method);
  if (!sealed) return std::nullopt;
  PLMData out = std::move(*vector);
  plm::appendBytes(out, *sealed);
  return out;
}

std::optional<PLMData> PLMOutboundConnection::unwrapUDPData(Bytes packet, std::string* fromIP, uint16_t* fromPort) {
  if (!server_) return PLMData(packet.begin(), packet.end());
  if (!hasUDPRelay()) return std::nullopt;
  auto plain = openUDPPacket(packet);
  if (!plain) return std::nullopt;
  // A replayed 2022 packet: dropped without a word.
  if (plain->empty()) return PLMData{};
  if (ssrPlugin_) {
    plain = ssrPlugin_->protocolUDPDecryptData(*plain);
    if (!plain) {
      PLMLogError("[PLMOutboundConnection] SSR UDP protocol decrypt({}) error for session-{}({}:{})", serverName(),
                  connectionIndex(), targetAddress_, targetPort_);
      return std::nullopt;
    }
  }
  return deconstructData(*plain, fromIP, fromPort);
}

std::optional<PLMData> PLMOutboundConnection::openUDPPacket(Bytes packet) {
  const PLMCipherMethod method = methodCode();
  auto failed = [&](std::string_view why) -> std::optional<PLMData> {
    PLMLogError("[PLMOutboundConnection] Decrypt({}) data failed for session-{}({}:{}){}", serverName(),
                connectionIndex(), targetAddress_, targetPort_, why);
    return std::nullopt;
  };
  if (method == PLMCipherMethod::kNone) return PLMData(packet.begin(), packet.end());
  if (PLMEncryptor::is2022Method(method)) return open2022UDPPacket(packet);
  const auto& key = encryptKey();
  if (!key) return failed("");

  if (PLMEncryptor::isAEADMethod(method)) {
    const size_t saltLength = PLMEncryptor::saltLengthOfMethod(method);
    if (packet.size() <= saltLength) return failed(", UDP packet length less than salt length.");
    const auto salt = packet.first(saltLength);
    auto plain =
        PLMEncryptor::decryptDataOnce(packet.subspan(saltLength), {}, PLMEncryptor::subKeyOfKey(*key, salt), method);
    if (!plain) return failed("");
    return plain;
  }
  const size_t vectorLength = PLMEncryptor::initVectorLengthOfMethod(method);
  if (packet.size() <= vectorLength) return failed(", UDP packet length less than IV length.");
  auto plain = PLMEncryptor::decryptDataOnce(packet.subspan(vectorLength), packet.first(vectorLength), *key, method);
  if (!plain) return failed("");
  return plain;
}

std::optional<PLMData> PLMOutboundConnection::open2022UDPPacket(Bytes packet) {
  const PLMCipherMethod method = methodCode();
  auto failed = [&](std::string_view why) -> std::optional<PLMData> {
    PLMLogError("[PLMOutboundConnection] Decrypt({}) data failed for session-{}({}:{}){}", serverName(),
                connectionIndex(), targetAddress_, targetPort_, why);
    return std::nullopt;
  };
  if (packet.size() <= 50) return failed(", UDP packet length is too short.");
  const auto& key = encryptKey();
  if (!key) return failed("");
  // The server seals its header under the user key, never an identity key.
  auto header = PLMEncryptor::aesECBDecryptData(packet.first(k2022SeparateHeaderLength), *key);
  if (!header || header->size() != k2022SeparateHeaderLength) {
    PLMLogError("[PLMOutboundConnection] Decrypt({}) separate header data failed for session-{}({}:{})", serverName(),
                connectionIndex(), targetAddress_, targetPort_);
    return std::nullopt;
  }
  const PLMData serverSessionID(header->begin(), header->begin() + 8);
  const uint64_t packetID = plm::readBE(header->data() + 8, 8);
  const PLMData nonce(header->begin() + 4, header->end());
  auto body = PLMEncryptor::decryptDataOnce(packet.subspan(k2022SeparateHeaderLength), nonce,
                                            sessionSubkey(*key, serverSessionID, method), method);
  if (!body) return failed("");
  constexpr const char* kShortHead = ", UDP packet length is too short to get response message header.";
  if (body->size() <= 18) return failed(kShortHead);
  const int64_t timestamp = int64_t(plm::readBE(body->data() + 1, 8));
  if (!ss2022LocalSessionID_ || !std::equal(body->begin() + 9, body->begin() + 17, ss2022LocalSessionID_->begin()))
    return failed(", client session ID does not match.");
  if (std::llabs(timestamp - currentUnixTime()) > k2022MaxTimeDifference)
    return failed(", response timestamp shows over 30 seconds of time difference.");
  if (!ss2022RemoteSessionID_ || *ss2022RemoteSessionID_ != serverSessionID) {
    // A new server session: its identifiers start over.
    ss2022RemoteSessionID_ = serverSessionID;
    udpSlidingWindow_ = ReplayWindow{0, 0};
  }
  if (!checkAndUpdateSlidingWindow(*udpSlidingWindow_, packetID)) return PLMData{};
  const size_t paddingLength = size_t(plm::readBE(body->data() + 17, 2));
  if (body->size() < 19 + paddingLength) return failed(kShortHead);
  return PLMData(body->begin() + 19 + paddingLength, body->end());
}

bool PLMOutboundConnection::checkAndUpdateSlidingWindow(ReplayWindow& window, uint64_t packetID) {
  uint64_t& highest = window[0];
  uint64_t& bitmap = window[1];
  if (packetID > highest) {
    const uint64_t shift = packetID - highest;
    bitmap = shift < 64 ? (bitmap << shift) | 1 : 1;
    highest = packetID;
    return true;
  }
  const uint64_t distance = highest - packetID;
  if (distance >= 64) return false;
  const uint64_t bit = uint64_t(1) << distance;
  if (bitmap & bit) return false;
  bitmap |= bit;
  return true;
}

std::optional<PLMData> PLMOutboundConnection::deconstructData(Bytes plain, std::string* fromIP, uint16_t* fromPort) {
  if (plain.size() < 8) return std::nullopt;
  switch (plain[0]) {
    case 0x01:
      if (fromIP) fromIP->append(dottedIPv4(plain.data() + 1));
      if (fromPort) *fromPort = uint16_t(plm::readBE(plain.data() + 5, 2));
      return PLMData(plain.begin() + 7, plain.end());
    case 0x03: {
      const size_t length = plain[1];
      if (plain.size() < length + 4) return std::nullopt;
      return PLMData(plain.begin() + 4 + length, plain.end());
    }
    case 0x04:
      if (plain.size() < 20) return std::nullopt;
      if (isIPv4Mapped(plain.data() + 1)) {
        if (fromIP) fromIP->append(dottedIPv4(plain.data() + 13));
        if (fromPort) *fromPort = uint16_t(plm::readBE(plain.data() + 17, 2));
      }
      return PLMData(plain.begin() + 19, plain.end());
    default:
      return std::nullopt;
  }
}

// ---- UDP-over-TCP frames

std::optional<PLMData> PLMOutboundConnection::shadowsocksUDPOverTCPPackData(Bytes payload, const Text& address,
                                                                            uint16_t port) {
  const std::string& name = address ? *address : targetAddress_;
  const uint16_t to = address ? port : targetPort_;
  if (server_ && server_->UOTVersion() != 0) return anytlsUDPOverTCPPackData(payload, address, port);
  // Version 0: frame length (counting itself), 0x00, a SOCKS-style address, payload.
  const size_t length = 2 + 1 + 1 + 1 + name.size() + 2 + payload.size();
  if (name.size() > 255 || length > 0xFFFF) return std::nullopt;
  PLMData out;
  out.reserve(length);
  plm::appendBE(out, length, 2);
  out.push_back(0x00);
  out.push_back(kSOCKSAddressDomain);
  appendName(out, name);
  plm::appendBE(out, to, 2);
  plm::appendBytes(out, payload);
  return out;
}

std::optional<PLMData> PLMOutboundConnection::anytlsUDPOverTCPPackData(Bytes payload, const Text& address,
                                                                       uint16_t port) {
  const std::string& name = address ? *address : targetAddress_;
  const uint16_t to = address ? port : targetPort_;
  if (name.size() > 255 || payload.size() > 0xFFFF) return std::nullopt;
  // Family 2 (a name), the name, port, payload length, payload.
  PLMData out;
  out.reserve(1 + 1 + name.size() + 4 + payload.size());
  out.push_back(kSagerNetFamilyDomain);
  appendName(out, name);
  plm::appendBE(out, to, 2);
  plm::appendBE(out, payload.size(), 2);
  plm::appendBytes(out, payload);
  return out;
}

std::optional<PLMData> PLMOutboundConnection::trojanUDPOverTCPPackData(Bytes payload, const Text& address,
                                                                       uint16_t port) {
  const std::string& name = address ? *address : targetAddress_;
  const uint16_t to = address ? port : targetPort_;
  if (name.size() > 255 || payload.size() > 0xFFFF) return std::nullopt;
  // A SOCKS-style address, payload length, CR LF, payload.
  PLMData out;
  out.reserve(1 + 1 + name.size() + 6 + payload.size());
  out.push_back(kSOCKSAddressDomain);
  appendName(out, name);
  plm::appendBE(out, to, 2);
  plm::appendBE(out, payload.size(), 2);
  out.insert(out.end(), {'\r', '\n'});
  plm::appendBytes(out, payload);
  return out;
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::vlessUDPOverTCPPackData(Bytes payload,
                                                                                            const Text& address,
                                                                                            uint16_t port,
                                                                                            bool initialPacket) {
  const bool vision = server_ && server_->vlessFlow() == 1;
  Pieces pieces;
  if (!vision) {
    // Plain VLESS UDP: the destination is the request's, each frame a length and bytes.
    for (size_t at = 0; at < payload.size(); at += kVLESSFrameLimit) {
      const size_t n = std::min(kVLESSFrameLimit, payload.size() - at);
      PLMData frame;
      frame.reserve(2 + n);
      plm::appendBE(frame, n, 2);
      plm::appendBytes(frame, payload.subspan(at, n));
      pieces.push_back(std::move(frame));
    }
    return pieces;
  }
  const std::string& name = address ? *address : targetAddress_;
  const uint16_t to = address ? port : targetPort_;
  if (name.size() > 255 || payload.size() > 0xFFFF) return std::nullopt;
  std::optional<PLMData> globalID;
  if (initialPacket) {
    globalID = PLMEncryptor::blake3HashData(
        std::span(reinterpret_cast<const uint8_t*>(connectionInfo_.data()), connectionInfo_.size()), 8);
    if (!globalID) return std::nullopt;
  }
  // Metadata: session 0, status, option "data follows", network UDP, port, address,
  // and on the first frame the global identifier.
  const size_t metadata = 2 + 1 + 1 + 1 + 2 + 1 + 1 + name.size() + (globalID ? 8 : 0);
  PLMData frame;
  frame.reserve(2 + metadata + 2 + payload.size());
  plm::appendBE(frame, metadata, 2);
  plm::appendBE(frame, 0, 2);
  frame.push_back(initialPacket ? kXUDPStatusNew : kXUDPStatusKeep);
  frame.push_back(kXUDPOptionData);
  frame.push_back(kXUDPNetworkUDP);
  plm::appendBE(frame, to, 2);
  frame.push_back(kXUDPAddressDomain);
  appendName(frame, name);
  if (globalID) plm::appendBytes(frame, *globalID);
  plm::appendBE(frame, payload.size(), 2);
  plm::appendBytes(frame, payload);
  pieces.push_back(std::move(frame));
  return pieces;
}
