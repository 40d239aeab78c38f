#include "outbound/PLMVMessCodec.h"

#include <algorithm>

#include "crypto/PLMEncryptor.h"
#include "outbound/PLMDestinationHead.h"
#include "outbound/PLMObfsLayer.h"
#include "platform/PLMLog.h"
#include "socket/PLMReadBuffers.h"

namespace {

constexpr size_t kVMessAEADAnswerLengthBlock = 18;
constexpr size_t kVMessLegacyAnswerHead = 4;
// The body encoder cuts chunks at this size; a datagram must fit one chunk.
constexpr size_t kVMessBodyChunk = 16300;

// The body security of the request head for a method, 0 for one VMess lacks.
uint8_t securityCodeOfMethod(PLMCipherMethod method) {
  switch (method) {
    case PLMCipherMethod::kNone:
      return 5;
    case PLMCipherMethod::kAES128CFB:
      return 1;
    case PLMCipherMethod::kAES128GCM:
      return 3;
    case PLMCipherMethod::kChaCha20IETFPoly1305:
      return 4;
    default:
      return 0;
  }
}

bool isAEADBody(PLMCipherMethod method) {
  return method == PLMCipherMethod::kAES128GCM || method == PLMCipherMethod::kChaCha20IETFPoly1305;
}

// Two count bytes (starting at 0) followed by bytes 2-11 of the body vector.
PLMData aeadBodyNonce(const PLMData& vector) {
  PLMData nonce(12, 0);
  if (vector.size() >= 12) std::copy(vector.begin() + 2, vector.begin() + 12, nonce.begin() + 2);
  return nonce;
}

// The 32-byte ChaCha20-Poly1305 body key: MD5(k) || MD5(MD5(k)).
PLMData chachaBodyKey(const PLMData& key) {
  PLMData first = PLMEncryptor::MD5WithData(key);
  PLMData out = first;
  PLMData second = PLMEncryptor::MD5WithData(first);
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

}  // namespace

std::unique_ptr<PLMProtocolCodec> PLMVMessCodec::make(PLMOutboundConnection& connection) {
  return std::make_unique<PLMVMessCodec>(connection);
}

PLMVMessCodec::PLMVMessCodec(PLMOutboundConnection& connection) : PLMProtocolCodec(connection) {}

void PLMVMessCodec::bind(bool tcp) {
  if (!tcp) return;
  PLMOutboundConnection& c = connection_;
  aead_ = c.server_->isHeaderAead();
  c.obfs_->setFirstAnswerDone(false);
  c.localCounter_ = 0;
  c.remoteCounter_ = 0;
  auto vector = PLMEncryptor::randomDataOfLength(16);
  auto key = PLMEncryptor::randomDataOfLength(16);
  auto verify = PLMEncryptor::randomDataOfLength(1);
  // A failing random source leaves no head: the handshake then fails.
  if (!vector || !key || !verify) return;
  auto responseDerivation = [this](const PLMData& data) {
    return aead_ ? PLMEncryptor::SHA256WithData(data, 16) : PLMEncryptor::MD5WithData(data);
  };
  c.localInitVector_ = *vector;
  c.remoteInitVector_ = responseDerivation(c.localInitVector_);
  c.localSubKey_ = *key;
  c.remoteSubKey_ = responseDerivation(*c.localSubKey_);
  c.encryptKey_ = PLMEncryptor::generateEncryptKeyFromUUID(c.server_->password().value_or(""));
  c.keysDerived_ = true;
  c.responseVerifyData_ = *verify;
  const PLMCipherMethod method = c.server_->method();
  if (isAEADBody(method)) {
    bodyLocalInitVector_ = aeadBodyNonce(c.localInitVector_);
    bodyRemoteInitVector_ = aeadBodyNonce(c.remoteInitVector_);
    const bool chacha = method == PLMCipherMethod::kChaCha20IETFPoly1305;
    bodyLocalSubKey_ = chacha ? chachaBodyKey(*c.localSubKey_) : *c.localSubKey_;
    bodyRemoteSubKey_ = chacha ? chachaBodyKey(*c.remoteSubKey_) : *c.remoteSubKey_;
  }
  if (!c.encryptKey_) return;
  c.protocolHeaderData_ =
      constructHeaderWithTargetAddress(c.targetAddress_, c.targetPort_, true, c.server_->password().value_or(""),
                                       *c.encryptKey_, c.localInitVector_, *c.localSubKey_, (*verify)[0], method);
}

std::optional<PLMData> PLMVMessCodec::constructHeaderWithTargetAddress(const std::string& address, uint16_t port,
                                                                       bool isDomain, const std::string& UUID,
                                                                       Bytes encryptKey, Bytes localIV, Bytes subKey,
                                                                       uint8_t responseV,
                                                                       PLMCipherMethod method) const {
  const uint8_t security = securityCodeOfMethod(method);
  if (security == 0 || localIV.size() != 16 || subKey.size() != 16) return std::nullopt;
  auto uuid = PLMEncryptor::UUIDDataWithString(UUID);
  if (!uuid || uuid->size() != 16) return std::nullopt;

  PLMData addressPart;
  if (!PLMDestinationHead::appendPortThenAddress(addressPart, address, port, isDomain)) return std::nullopt;
  auto padding = PLMEncryptor::generateVmessRandomP();
  if (!padding) return std::nullopt;

  PLMData command;
  command.reserve(42 + addressPart.size() + padding->size());
  command.push_back(0x01);
  command.insert(command.end(), localIV.begin(), localIV.end());
  command.insert(command.end(), subKey.begin(), subKey.end());
  command.push_back(responseV);
  // Chunked stream only: no length masking, no global padding.
  command.push_back(0x01);
  command.push_back(uint8_t(padding->size() << 4) | security);
  command.push_back(0x00);
  command.push_back(connection_.isUDPOverTCP() ? 0x02 : 0x01);
  command.insert(command.end(), addressPart.begin(), addressPart.end());
  command.insert(command.end(), padding->begin(), padding->end());
  const uint32_t hash = PLMEncryptor::hashWithFNV1aFromData(command, command.size(), 0);
  command.insert(command.end(), {uint8_t(hash >> 24), uint8_t(hash >> 16), uint8_t(hash >> 8), uint8_t(hash)});

  PLMData key(16, 0);
  std::copy_n(encryptKey.begin(), std::min<size_t>(16, encryptKey.size()), key.begin());
  if (aead_) return PLMEncryptor::encryptVmessAeadHeader(command, key);

  const PLMData time = PLMEncryptor::vmessDataFromTime();
  PLMData timeFourTimes;
  for (int i = 0; i < 4; i++) timeFourTimes.insert(timeFourTimes.end(), time.begin(), time.end());
  const PLMData commandIV = PLMEncryptor::MD5WithData(timeFourTimes);
  PLMData head = PLMEncryptor::generateVmessVerificationFromKey(*uuid, time);
  if (head.size() != 16) return std::nullopt;
  auto sealed = PLMEncryptor::encryptVmessCommand(command, commandIV, key);
  if (!sealed) return std::nullopt;
  head.insert(head.end(), sealed->begin(), sealed->end());
  return head;
}

std::optional<PLMData> PLMVMessCodec::handshake() {
  if (!connection_.protocolHeaderData_) {
    PLMLogError("[PLMOutboundConnection] Encrypt({}) head data failed {}", connection_.serverName(),
                connection_.logTail());
    return std::nullopt;
  }
  return connection_.protocolHeaderData_;
}

std::optional<PLMProtocolCodec::Pieces> PLMVMessCodec::encrypt(Bytes data, const Text&, const Text&, uint16_t) {
  PLMOutboundConnection& c = connection_;
  const PLMCipherMethod method = c.methodCode();
  const bool aead = isAEADBody(method);
  bool refused = !c.localSubKey_ || (c.isUDPOverTCP() && !c.isUDPOverTCPCarrier());
  // One datagram must stay one chunk, or the server would see two datagrams.
  if (c.isUDPOverTCPCarrier() && data.size() > kVMessBodyChunk) refused = true;
  // A buffer a finished read or write left on this thread takes the sealed chunks
  // without being filled with zeros first.
  PLMData sealed;
  if (!refused) {
    std::span<uint8_t> vector =
        aead ? std::span<uint8_t>(bodyLocalInitVector_) : std::span<uint8_t>(c.localInitVector_);
    const PLMData& key = aead ? bodyLocalSubKey_ : *c.localSubKey_;
    sealed = PLMReadBuffers::take(data.size());
    refused = !PLMEncryptor::vmessEncryptData(data, vector, key, nullptr, c.localCryptor_, method, sealed, 0);
  }
  if (refused) {
    PLMLogError("[PLMOutboundConnection] Encrypt({}) data failed {}", c.serverName(), c.logTail());
    return std::nullopt;
  }
  if (sealed.empty()) return Pieces{};
  return onePiece(std::move(sealed));
}

std::optional<size_t> PLMVMessCodec::measureAnswerHead(const PLMData& buffer, const PLMData& remoteKey) {
  PLMOutboundConnection& c = connection_;
  if (!aead_) {
    if (buffer.size() < kVMessLegacyAnswerHead) return 0;
    // The head runs on the direction's CFB stream, which an aes-128-cfb body goes
    // on with.
    auto head = PLMEncryptor::decryptVmessCommand(Bytes(buffer.data(), kVMessLegacyAnswerHead), c.remoteInitVector_,
                                                  remoteKey, c.remoteCryptor_);
    if (!head || head->size() != kVMessLegacyAnswerHead || c.responseVerifyData_->empty() ||
        (*head)[0] != (*c.responseVerifyData_)[0]) {
      PLMLogError("[PLMOutboundConnection] Decrypt({}) response command not match {}", c.serverName(), c.logTail());
      return std::nullopt;
    }
    const size_t headLength = kVMessLegacyAnswerHead + (*head)[3];
    if (buffer.size() < headLength) {
      // Wait for the whole dynamic command; the stream restarts from the vector.
      c.remoteCryptor_.reset();
      return 0;
    }
    if (headLength > kVMessLegacyAnswerHead &&
        !PLMEncryptor::decryptVmessCommand(
            Bytes(buffer.data() + kVMessLegacyAnswerHead, headLength - kVMessLegacyAnswerHead), c.remoteInitVector_,
            remoteKey, c.remoteCryptor_)) {
      PLMLogError("[PLMOutboundConnection] Decrypt({}) response command failed {}", c.serverName(), c.logTail());
      return std::nullopt;
    }
    return headLength;
  }
  if (buffer.size() < kVMessAEADAnswerLengthBlock) return 0;
  const int32_t total = PLMEncryptor::decryptVmessAeadHeader(buffer, c.remoteInitVector_, remoteKey);
  if (total < 0) {
    PLMLogError("[PLMOutboundConnection] Decrypt({}) response header failed {}", c.serverName(), c.logTail());
    return std::nullopt;
  }
  return size_t(total);
}

std::optional<PLMProtocolCodec::Pieces> PLMVMessCodec::decrypt(Bytes data, Senders fromIPs, SenderPorts fromPorts) {
  PLMOutboundConnection& c = connection_;
  if (c.isUDPOverTCP() && !c.isUDPOverTCPCarrier()) {
    PLMLogError("[PLMOutboundConnection] Decrypt({}) data failed {}", c.serverName(), c.logTail());
    return std::nullopt;
  }
  static const PLMData& kNoKey = *new PLMData();
  const PLMData& remoteKey = c.remoteSubKey_ ? *c.remoteSubKey_ : kNoKey;
  PLMData buffer;
  Bytes body = data;
  if (c.responseVerifyData_) {
    auto bodyFollows =
        takeAnswerHead(buffer, body, [&](const PLMData& waiting) { return measureAnswerHead(waiting, remoteKey); });
    if (!bodyFollows) return std::nullopt;
    if (!*bodyFollows) return Pieces{};
  }

  const PLMCipherMethod method = c.methodCode();
  const bool aead = isAEADBody(method);
  std::span<uint8_t> vector =
      aead ? std::span<uint8_t>(bodyRemoteInitVector_) : std::span<uint8_t>(c.remoteInitVector_);
  const PLMData& key = aead ? bodyRemoteSubKey_ : remoteKey;
  auto failed = [&] {
    PLMLogError("[PLMOutboundConnection] Decrypt({}) data failed {}", c.serverName(), c.logTail());
    return std::nullopt;
  };
  if (c.isUDPOverTCPCarrier()) {
    auto datagrams = PLMEncryptor::vmessUDPDecryptData(body, vector, key, nullptr, c.remoteCryptor_, method,
                                                       c.decryptionTrailingData_);
    if (!datagrams) return failed();
    Pieces out;
    for (auto& datagram : *datagrams) {
      // Each chunk answers the one destination of this carrier.
      if (fromIPs) fromIPs->push_back(c.targetAddress_);
      if (fromPorts) fromPorts->push_back(c.targetPort_);
      out.push_back(std::move(datagram.payload));
    }
    return out;
  }
  // A buffer a finished read or write left on this thread takes the plaintext without
  // being filled with zeros first.
  PLMData plain = PLMReadBuffers::take(body.size() + c.decryptionTrailingData_.size());
  if (!PLMEncryptor::vmessDecryptData(body, vector, key, nullptr, c.remoteCryptor_, method, c.decryptionTrailingData_,
                                      plain, 0))
    return failed();
  if (plain.empty()) return Pieces{};
  return onePiece(std::move(plain));
}
