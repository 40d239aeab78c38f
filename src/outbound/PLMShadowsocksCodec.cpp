#include "outbound/PLMShadowsocksCodec.h"

#include "crypto/PLMEncryptor.h"
#include "outbound/PLMObfsLayer.h"
#include "outbound/ssr/SSRPlugin.h"
#include "platform/PLMByteOrder.h"
#include "platform/PLMLog.h"
#include "socket/PLMReadBuffers.h"

namespace {

// Servers reject a 2022 head whose clock is 31 seconds or more away from theirs.
constexpr int64_t kSS2022MaxClockSkew = 30;
constexpr size_t kSS2022SeparateHeaderLength = 16;
constexpr int64_t kSS2022MaxTimeDifference = 30;

// The first 16 bytes of the 2022 session subkey serve the 128-bit method.
PLMData ss2022SessionSubkey(std::span<const uint8_t> key, std::span<const uint8_t> sessionID, PLMCipherMethod method) {
  PLMData subkey = PLMEncryptor::blake3SessionSubkeyFromSharedKey(key, sessionID);
  if (method == PLMCipherMethod::k2022BLAKE3AES128GCM) subkey.resize(16);
  return subkey;
}

// How far a server's time stamp lies from ours, in seconds, in unsigned arithmetic: the
// server writes any 64 bits, and no value of them may overflow the subtraction.
uint64_t ss2022SecondsApart(uint64_t stamp, int64_t now) {
  const uint64_t ours = now < 0 ? 0 : uint64_t(now);
  return stamp > ours ? stamp - ours : ours - stamp;
}

}  // namespace

std::unique_ptr<PLMProtocolCodec> PLMShadowsocksCodec::make(PLMOutboundConnection& connection) {
  return std::make_unique<PLMShadowsocksCodec>(connection);
}

PLMShadowsocksCodec::PLMShadowsocksCodec(PLMOutboundConnection& connection) : PLMProtocolCodec(connection) {}

void PLMShadowsocksCodec::bind(bool tcp) {
  PLMOutboundConnection& c = connection_;
  if (tcp && c.isUDPOverTCP())
    c.protocolHeaderData_ = c.shadowsocksUDPOverTCPConstructHeaderWithTargetAddress(c.targetAddress_, c.targetPort_);
  c.obfs_->setFirstAnswerDone(false);
  protocolMarkReceived_ = false;
  c.localCounter_ = 0;
  c.remoteCounter_ = 0;
  const PLMCipherMethod method = c.server_->method();
  if (PLMEncryptor::isAEADMethod(method) || PLMEncryptor::is2022Method(method)) {
    c.localInitVector_.assign(PLMEncryptor::initVectorLengthOfMethod(method), 0);
    c.remoteInitVector_.assign(PLMEncryptor::initVectorLengthOfMethod(method), 0);
  } else {
    // A failing random source leaves the vector empty; the request then fails.
    c.localInitVector_ = PLMEncryptor::generateInitVectorOfMethod(method).value_or(PLMData{});
  }
}

std::optional<PLMData> PLMShadowsocksCodec::identityHeaders() {
  const auto& keys = connection_.identityPeSharedKeys();
  const auto& userKey = connection_.encryptKey();
  const auto& salt = connection_.localSalt();
  if (!userKey || !salt) return std::nullopt;
  PLMData out;
  for (size_t i = 0; i < keys.size(); i++) {
    PLMData subkey = PLMEncryptor::blake3IdentitySubkeyFromSharedKey(keys[i], *salt);
    if (connection_.methodCode() == PLMCipherMethod::k2022BLAKE3AES128GCM) subkey.resize(16);
    PLMData hash = PLMEncryptor::blake3HashData(i + 1 < keys.size() ? keys[i + 1] : *userKey);
    hash.resize(16);
    auto header = PLMEncryptor::aesECBEncryptData(hash, subkey);
    if (!header || header->size() != 16) return std::nullopt;
    plm::appendBytes(out, *header);
  }
  return out;
}

std::optional<PLMData> PLMShadowsocksCodec::headFailed() const {
  PLMLogError("[PLMOutboundConnection] Encrypt({}) head data failed {}", connection_.serverName(),
              connection_.logTail());
  return std::nullopt;
}

std::optional<PLMData> PLMShadowsocksCodec::handshake() {
  const PLMCipherMethod method = connection_.methodCode();
  const auto& header = connection_.protocolHeaderData();
  if (!header) return headFailed();
  // The header as it is, or as the plugin frames it (no copy of the header otherwise).
  std::optional<PLMData> framed;
  if (connection_.ssrPlugin_) {
    framed = connection_.ssrPlugin_->protocolEncryptData(*header);
    if (!framed) return std::nullopt;
  }
  const PLMData& h = framed ? *framed : *header;

  if (PLMEncryptor::isAEADMethod(method)) {
    const auto& salt = connection_.localSalt();
    const auto& subkey = connection_.localSubKey();
    if (!salt || !subkey) return headFailed();
    auto sealed =
        PLMEncryptor::encryptData(h, connection_.localInitVector_, *subkey, nullptr, connection_.localCryptor_, method);
    if (!sealed) return headFailed();
    PLMData out;
    out.reserve(salt->size() + sealed->size());
    plm::appendBytes(out, *salt);
    plm::appendBytes(out, *sealed);
    return out;
  }
  if (PLMEncryptor::is2022Method(method)) {
    const auto& salt = connection_.localSalt();
    const auto& subkey = connection_.localSubKey();
    if (!salt || !subkey || h.size() > 0xFFFF) return headFailed();
    auto identities = identityHeaders();
    if (!identities) return headFailed();
    PLMData fixed{0x00};
    plm::appendBE(fixed, uint64_t(connection_.currentUnixTime()), 8);
    plm::appendBE(fixed, h.size(), 2);
    auto sealedFixed = PLMEncryptor::encryptData(fixed, connection_.localInitVector_, *subkey, nullptr,
                                                 connection_.localCryptor_, method, false);
    if (!sealedFixed) return headFailed();
    auto sealedVariable = PLMEncryptor::encryptData(h, connection_.localInitVector_, *subkey, nullptr,
                                                    connection_.localCryptor_, method, false);
    if (!sealedVariable) return headFailed();
    PLMData out = *salt;
    plm::appendBytes(out, *identities);
    plm::appendBytes(out, *sealedFixed);
    plm::appendBytes(out, *sealedVariable);
    return out;
  }
  if (method == PLMCipherMethod::kNone) return h;

  const auto& key = connection_.encryptKey();
  if (!key || connection_.localInitVector_.size() != PLMEncryptor::initVectorLengthOfMethod(method))
    return headFailed();
  auto sealed = PLMEncryptor::encryptData(h, connection_.localInitVector_, *key, &connection_.localCounter_,
                                          connection_.localCryptor_, method);
  if (!sealed) return headFailed();
  PLMData out = connection_.localInitVector_;
  plm::appendBytes(out, *sealed);
  return out;
}

bool PLMShadowsocksCodec::takesPayloadInHandshake() const {
  // AEAD chunks carry any cut of the stream; the 2022 heads and a plugin's framing
  // have their own shape, and a stream cipher's bytes would be the same either way.
  return PLMEncryptor::isAEADMethod(connection_.methodCode()) && !connection_.ssrPlugin_ &&
         !connection_.ssrPluginMissing() && !connection_.isUDPOverTCP();
}

std::optional<PLMData> PLMShadowsocksCodec::handshakeWith(Bytes payload) {
  const auto& header = connection_.protocolHeaderData();
  if (!header) return headFailed();
  const auto& salt = connection_.localSalt();
  const auto& subkey = connection_.localSubKey();
  if (!salt || !subkey) return headFailed();
  // The address and the payload as one plaintext: one chunk where two were sealed.
  PLMData plain;
  plain.reserve(header->size() + payload.size());
  plm::appendBytes(plain, *header);
  plm::appendBytes(plain, payload);
  PLMData out = *salt;
  if (!PLMEncryptor::encryptData(plain, connection_.localInitVector_, *subkey, nullptr, connection_.localCryptor_,
                                 connection_.methodCode(), true, out, out.size()))
    return headFailed();
  return out;
}

std::optional<PLMProtocolCodec::Pieces> PLMShadowsocksCodec::encrypt(Bytes data, const Text& toDomain, const Text& toIP,
                                                                     uint16_t toPort) {
  const PLMCipherMethod method = connection_.methodCode();
  auto fail = [&]() -> std::optional<Pieces> {
    PLMLogError("[PLMOutboundConnection] Encrypt({}) data failed {}", connection_.serverName(), connection_.logTail());
    return std::nullopt;
  };
  std::optional<PLMData> frame;
  if (connection_.isUDPOverTCPCarrier()) {
    frame = connection_.shadowsocksUDPOverTCPPackData(data, toIP ? toIP : toDomain, toPort);
    if (!frame) {
      PLMLogError("[PLMOutboundConnection] UOT Pack ({}) data failed {}", connection_.serverName(),
                  connection_.logTail());
      return std::nullopt;
    }
    data = *frame;
  } else if (connection_.isUDPOverTCP()) {
    // Datagrams of this flow travel on their own carrier connection, never here.
    return fail();
  }
  std::optional<PLMData> framed;
  if (connection_.ssrPlugin_) {
    framed = connection_.ssrPlugin_->protocolEncryptData(data);
    if (!framed) return std::nullopt;
    data = *framed;
  }
  std::optional<PLMData> sealed;
  if (PLMEncryptor::isAEADMethod(method) || PLMEncryptor::is2022Method(method)) {
    const auto& subkey = connection_.localSubKey();
    if (!subkey) return fail();
    // A buffer a finished read or write left on this thread takes the sealed chunks
    // without being filled with zeros first.
    sealed = PLMReadBuffers::take(data.size());
    if (!PLMEncryptor::encryptData(data, connection_.localInitVector_, *subkey, nullptr, connection_.localCryptor_,
                                   method, true, *sealed, 0))
      sealed.reset();
  } else if (method == PLMCipherMethod::kNone) {
    sealed = PLMData(data.begin(), data.end());
  } else {
    const auto& key = connection_.encryptKey();
    if (!key || connection_.localInitVector_.empty()) return fail();
    sealed = PLMEncryptor::encryptData(data, connection_.localInitVector_, *key, &connection_.localCounter_,
                                       connection_.localCryptor_, method);
  }
  if (!sealed) return fail();
  if (sealed->empty()) return Pieces{};
  return onePiece(std::move(*sealed));
}

// The 2022 response: salt, the sealed fixed head (type, server time, our salt, length
// of the first chunk), that first chunk as one block, then ordinary chunks.
std::optional<PLMData> PLMShadowsocksCodec::decrypt2022Stream(PLMData& buffer, bool& wait) {
  const PLMCipherMethod method = connection_.methodCode();
  const size_t s = PLMEncryptor::saltLengthOfMethod(method);
  PLMData plain;
  if (!protocolMarkReceived_ && expectedFirstChunkLength_ == 0) {
    // The head must be followed by at least one more byte.
    if (buffer.size() <= s + (11 + s) + 16) {
      wait = true;
      return plain;
    }
    const auto& key = connection_.encryptKey();
    if (!key) return std::nullopt;
    remoteSalt_ = PLMData(buffer.begin(), buffer.begin() + long(s));
    PLMData subkey = PLMEncryptor::blake3SessionSubkeyFromSharedKey(*key, *remoteSalt_);
    if (method == PLMCipherMethod::k2022BLAKE3AES128GCM) subkey.resize(16);
    connection_.remoteSubKey_ = std::move(subkey);
    PLMData rest(buffer.begin() + long(s), buffer.end());
    PLMData after;
    auto head = PLMEncryptor::decryptData(rest, connection_.remoteInitVector_, *connection_.remoteSubKey_, nullptr,
                                          connection_.remoteCryptor_, method, after, uint16_t(11 + s));
    if (!head || head->size() != 11 + s) {
      PLMLogError("[PLMOutboundConnection] Decrypt({}) response header failed {}", connection_.serverName(),
                  connection_.logTail());
      return std::nullopt;
    }
    const uint64_t serverTime = plm::readBE(head->data() + 1, 8);
    if (ss2022SecondsApart(serverTime, connection_.currentUnixTime()) > uint64_t(kSS2022MaxClockSkew)) {
      PLMLogError("[PLMOutboundConnection] Decrypt({}) timestamp check failed {}", connection_.serverName(),
                  connection_.logTail());
      return std::nullopt;
    }
    if (!connection_.localSalt_ ||
        !std::equal(connection_.localSalt_->begin(), connection_.localSalt_->end(), head->begin() + 9,
                    head->begin() + 9 + long(s)) ||
        connection_.localSalt_->size() != s) {
      PLMLogError("[PLMOutboundConnection] Decrypt({}) request salt check failed {}", connection_.serverName(),
                  connection_.logTail());
      return std::nullopt;
    }
    expectedFirstChunkLength_ = uint16_t(plm::readBE(head->data() + 9 + s, 2));
    buffer = std::move(after);
    if (expectedFirstChunkLength_ == 0) protocolMarkReceived_ = true;
  }
  if (!protocolMarkReceived_ && expectedFirstChunkLength_ > 0) {
    const size_t length = expectedFirstChunkLength_;
    if (buffer.size() < length + 16) {
      wait = true;
      return plain;
    }
    PLMData after;
    auto first = PLMEncryptor::decryptData(buffer, connection_.remoteInitVector_, *connection_.remoteSubKey_, nullptr,
                                           connection_.remoteCryptor_, method, after, uint16_t(length));
    if (!first || first->size() != length) {
      PLMLogError("[PLMOutboundConnection] Decrypt({}) response initial payload failed {}", connection_.serverName(),
                  connection_.logTail());
      return std::nullopt;
    }
    plain = std::move(*first);
    buffer = std::move(after);
    expectedFirstChunkLength_ = 0;
    protocolMarkReceived_ = true;
  }
  if (!decryptChunks(buffer, plain, plain.size())) return std::nullopt;
  buffer.clear();
  return plain;
}

// Salt (AEAD) or vector (stream), then the cipher's chunks or keystream.
std::optional<PLMData> PLMShadowsocksCodec::decryptStream(PLMData& buffer, bool& wait) {
  const PLMCipherMethod method = connection_.methodCode();
  if (PLMEncryptor::is2022Method(method)) return decrypt2022Stream(buffer, wait);
  auto fail = [&]() -> std::optional<PLMData> {
    PLMLogError("[PLMOutboundConnection] Decrypt({}) data failed {}", connection_.serverName(), connection_.logTail());
    return std::nullopt;
  };
  const bool aead = PLMEncryptor::isAEADMethod(method);
  const auto& key = connection_.encryptKey();
  if (!key && method != PLMCipherMethod::kNone) return fail();
  if (!protocolMarkReceived_) {
    const size_t mark =
        aead ? PLMEncryptor::saltLengthOfMethod(method) : PLMEncryptor::initVectorLengthOfMethod(method);
    if (buffer.size() <= mark) {
      wait = true;
      return PLMData{};
    }
    PLMData head(buffer.begin(), buffer.begin() + long(mark));
    buffer.erase(buffer.begin(), buffer.begin() + long(mark));
    if (aead) {
      connection_.remoteSubKey_ = PLMEncryptor::subKeyOfKey(*key, head);
      remoteSalt_ = std::move(head);
    } else {
      connection_.remoteInitVector_ = std::move(head);
    }
    protocolMarkReceived_ = true;
  }
  PLMData plain;
  if (!decryptChunks(buffer, plain, plain.size())) return std::nullopt;
  buffer.clear();
  return plain;
}

bool PLMShadowsocksCodec::decryptChunks(Bytes data, PLMData& plain, size_t start) {
  const PLMCipherMethod method = connection_.methodCode();
  bool ok = false;
  if (method == PLMCipherMethod::kNone) {
    plain.resize(start);
    plain.insert(plain.end(), data.begin(), data.end());
    ok = true;
  } else if (PLMEncryptor::isAEADMethod(method) || PLMEncryptor::is2022Method(method)) {
    ok = connection_.remoteSubKey_ &&
         PLMEncryptor::decryptData(data, connection_.remoteInitVector_, *connection_.remoteSubKey_, nullptr,
                                   connection_.remoteCryptor_, method, connection_.decryptionTrailingData_, 0, plain,
                                   start);
  } else {
    const auto& key = connection_.encryptKey();
    ok = key && PLMEncryptor::decryptData(data, connection_.remoteInitVector_, *key, &connection_.remoteCounter_,
                                          connection_.remoteCryptor_, method, connection_.decryptionTrailingData_, 0,
                                          plain, start);
  }
  if (!ok)
    PLMLogError("[PLMOutboundConnection] Decrypt({}) data failed {}", connection_.serverName(), connection_.logTail());
  return ok;
}

std::optional<PLMProtocolCodec::Pieces> PLMShadowsocksCodec::decrypt(Bytes data, std::vector<std::string>* fromIPs,
                                                                     std::vector<uint16_t>* fromPorts) {
  std::optional<PLMData> plain;
  if (protocolMarkReceived_) {
    // Past the server's head: the chunks are read in place, without joining every
    // read onto the waiting bytes first, into a buffer a finished read or write left
    // on this thread (not filled with zeros first).
    plain.emplace(PLMReadBuffers::take(data.size() + connection_.decryptionTrailingData_.size()));
    if (!decryptChunks(data, *plain, 0)) return std::nullopt;
  } else {
    PLMData buffer = std::exchange(connection_.decryptionTrailingData_, {});
    buffer.insert(buffer.end(), data.begin(), data.end());
    bool wait = false;
    plain = decryptStream(buffer, wait);
    if (!plain) return std::nullopt;
    if (wait) {
      connection_.decryptionTrailingData_ = std::move(buffer);
      return Pieces{};
    }
  }
  if (plain->empty()) return Pieces{};
  if (connection_.ssrPlugin_) {
    plain = connection_.ssrProtocolDecrypt(std::move(*plain));
    if (!plain) return std::nullopt;
    if (plain->empty()) return Pieces{};
  }
  if (connection_.isUDPOverTCPCarrier()) {
    const bool sagernet = connection_.server_->UOTVersion() != 0;
    return connection_.unpackDatagrams(
        *plain,
        sagernet ? &PLMEncryptor::sagernetUDPOverTCPDecryptData : &PLMEncryptor::shadowsocksUDPOverTCPDecryptData,
        fromIPs, fromPorts);
  }
  return onePiece(std::move(*plain));
}

// ---- UDP relay packets

std::optional<PLMData> PLMShadowsocksCodec::wrapDatagram(Bytes payload, const Text& toDomain, const Text& toIP,
                                                         uint16_t port) {
  const PLMCipherMethod method = connection_.methodCode();
  const bool is2022 = PLMEncryptor::is2022Method(method);

  PLMData plain;
  if (is2022) {
    // Type 0 (client) and our clock: the server refuses a packet from another time.
    plain.push_back(0x00);
    plm::appendBE(plain, uint64_t(connection_.currentUnixTime()), 8);
  }
  const Text& destination = toIP ? toIP : toDomain;
  std::optional<PLMData> head;
  if (destination) {
    head = is2022 ? connection_.constructShadowsocks2022HeaderWithTargetAddress(*destination, port)
                  : connection_.constructHeaderWithTargetAddress(*destination, port);
  } else {
    head = connection_.protocolHeaderData();
  }
  if (!head) {
    PLMLogError("[PLMOutboundConnection] Encrypt({}) data failed for session-{}({}:{}).", connection_.serverName(),
                connection_.connectionIndex(), connection_.targetAddress_, connection_.targetPort_);
    return std::nullopt;
  }
  plm::appendBytes(plain, *head);
  plm::appendBytes(plain, payload);
  if (connection_.ssrPlugin_) {
    auto framed = connection_.ssrPlugin_->protocolUDPEncryptData(plain);
    if (!framed) {
      PLMLogError("[PLMOutboundConnection] SSR UDP protocol encrypt({}) error for session-{}({}:{})",
                  connection_.serverName(), connection_.connectionIndex(), connection_.targetAddress_,
                  connection_.targetPort_);
      return std::nullopt;
    }
    plain = std::move(*framed);
  }
  auto packet = sealPacket(plain);
  if (!packet || packet->empty()) {
    PLMLogError("[PLMOutboundConnection] Encrypt({}) data failed for session-{}({}:{}).", connection_.serverName(),
                connection_.connectionIndex(), connection_.targetAddress_, connection_.targetPort_);
    return std::nullopt;
  }
  return packet;
}

std::optional<PLMData> PLMShadowsocksCodec::sealPacket(Bytes plain) {
  const PLMCipherMethod method = connection_.methodCode();
  if (method == PLMCipherMethod::kNone) return PLMData(plain.begin(), plain.end());
  const auto& key = connection_.encryptKey();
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
    if (!localSessionID_) {
      localSessionID_ = PLMEncryptor::randomDataOfLength(8);
      if (!localSessionID_) return std::nullopt;
    }
    PLMData header = *localSessionID_;
    // The identifier is used up even when sealing fails below: never sent twice.
    plm::appendBE(header, localPacketID_++, 8);
    const auto& identities = connection_.identityPeSharedKeys();
    PLMData out;
    auto sealedHeader = PLMEncryptor::aesECBEncryptData(header, identities.empty() ? *key : identities.front());
    if (!sealedHeader || sealedHeader->size() != kSS2022SeparateHeaderLength) return std::nullopt;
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
        PLMEncryptor::encryptDataOnce(plain, nonce, ss2022SessionSubkey(*key, *localSessionID_, method), method);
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

std::optional<PLMData> PLMShadowsocksCodec::unwrapDatagram(Bytes packet, std::string* fromIP, uint16_t* fromPort) {
  auto plain = openPacket(packet);
  if (!plain) return std::nullopt;
  // A replayed 2022 packet: dropped without a word.
  if (plain->empty()) return PLMData{};
  if (connection_.ssrPlugin_) {
    plain = connection_.ssrPlugin_->protocolUDPDecryptData(*plain);
    if (!plain) {
      PLMLogError("[PLMOutboundConnection] SSR UDP protocol decrypt({}) error for session-{}({}:{})",
                  connection_.serverName(), connection_.connectionIndex(), connection_.targetAddress_,
                  connection_.targetPort_);
      return std::nullopt;
    }
  }
  return connection_.deconstructData(*plain, fromIP, fromPort);
}

std::optional<PLMData> PLMShadowsocksCodec::openPacket(Bytes packet) {
  const PLMCipherMethod method = connection_.methodCode();
  auto failed = [&](std::string_view why) -> std::optional<PLMData> {
    PLMLogError("[PLMOutboundConnection] Decrypt({}) data failed for session-{}({}:{}){}", connection_.serverName(),
                connection_.connectionIndex(), connection_.targetAddress_, connection_.targetPort_, why);
    return std::nullopt;
  };
  if (method == PLMCipherMethod::kNone) return PLMData(packet.begin(), packet.end());
  if (PLMEncryptor::is2022Method(method)) return open2022Packet(packet);
  const auto& key = connection_.encryptKey();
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

std::optional<PLMData> PLMShadowsocksCodec::open2022Packet(Bytes packet) {
  const PLMCipherMethod method = connection_.methodCode();
  auto failed = [&](std::string_view why) -> std::optional<PLMData> {
    PLMLogError("[PLMOutboundConnection] Decrypt({}) data failed for session-{}({}:{}){}", connection_.serverName(),
                connection_.connectionIndex(), connection_.targetAddress_, connection_.targetPort_, why);
    return std::nullopt;
  };
  if (packet.size() <= 50) return failed(", UDP packet length is too short.");
  const auto& key = connection_.encryptKey();
  if (!key) return failed("");
  // The server seals its header under the user key, never an identity key.
  auto header = PLMEncryptor::aesECBDecryptData(packet.first(kSS2022SeparateHeaderLength), *key);
  if (!header || header->size() != kSS2022SeparateHeaderLength) {
    PLMLogError("[PLMOutboundConnection] Decrypt({}) separate header data failed for session-{}({}:{})",
                connection_.serverName(), connection_.connectionIndex(), connection_.targetAddress_,
                connection_.targetPort_);
    return std::nullopt;
  }
  const PLMData serverSessionID(header->begin(), header->begin() + 8);
  const uint64_t packetID = plm::readBE(header->data() + 8, 8);
  const PLMData nonce(header->begin() + 4, header->end());
  auto body = PLMEncryptor::decryptDataOnce(packet.subspan(kSS2022SeparateHeaderLength), nonce,
                                            ss2022SessionSubkey(*key, serverSessionID, method), method);
  if (!body) return failed("");
  constexpr const char* kShortHead = ", UDP packet length is too short to get response message header.";
  if (body->size() <= 18) return failed(kShortHead);
  const uint64_t timestamp = plm::readBE(body->data() + 1, 8);
  if (!localSessionID_ || !std::equal(body->begin() + 9, body->begin() + 17, localSessionID_->begin()))
    return failed(", client session ID does not match.");
  if (ss2022SecondsApart(timestamp, connection_.currentUnixTime()) > uint64_t(kSS2022MaxTimeDifference))
    return failed(", response timestamp shows over 30 seconds of time difference.");
  if (!remoteSessionID_ || *remoteSessionID_ != serverSessionID) {
    // A new server session: its identifiers start over.
    remoteSessionID_ = serverSessionID;
    slidingWindow_ = ReplayWindow{0, 0};
  }
  if (!connection_.checkAndUpdateSlidingWindow(*slidingWindow_, packetID)) return PLMData{};
  const size_t paddingLength = size_t(plm::readBE(body->data() + 17, 2));
  if (body->size() < 19 + paddingLength) return failed(kShortHead);
  return PLMData(body->begin() + 19 + paddingLength, body->end());
}
