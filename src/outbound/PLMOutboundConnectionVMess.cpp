// VMess: the sealed request head (AEAD or legacy form), the body chunks of each
// direction and the server's response head. Byte tables: src/outbound/README.md;
// the cipher work is PLMEncryptor's.
#include <algorithm>

#include "crypto/PLMEncryptor.h"
#include "outbound/PLMObfsLayer.h"
#include "outbound/PLMOutboundConnection.h"
#include "platform/PLMLog.h"

namespace {

constexpr size_t kAEADResponseLengthBlock = 18;
constexpr size_t kLegacyResponseHead = 4;
// The body encoder cuts chunks at this size; a datagram must fit one chunk.
constexpr size_t kBodyChunk = 16300;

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

void PLMOutboundConnection::bindVMess(bool tcp) {
  if (!tcp) return;
  vmessAead_ = server_->isHeaderAead();
  obfs_->setFirstAnswerDone(false);
  protocolMarkReceived_ = false;
  localCounter_ = 0;
  remoteCounter_ = 0;
  auto vector = PLMEncryptor::randomDataOfLength(16);
  auto key = PLMEncryptor::randomDataOfLength(16);
  auto verify = PLMEncryptor::randomDataOfLength(1);
  // A failing random source leaves no head: the handshake then fails.
  if (!vector || !key || !verify) return;
  auto responseDerivation = [this](const PLMData& data) {
    return vmessAead_ ? PLMEncryptor::SHA256WithData(data, 16) : PLMEncryptor::MD5WithData(data);
  };
  localInitVector_ = *vector;
  remoteInitVector_ = responseDerivation(localInitVector_);
  localSubKey_ = *key;
  remoteSubKey_ = responseDerivation(*localSubKey_);
  encryptKey_ = PLMEncryptor::generateEncryptKeyFromUUID(server_->password().value_or(""));
  keysDerived_ = true;
  responseVerifyData_ = *verify;
  const PLMCipherMethod method = server_->method();
  if (isAEADBody(method)) {
    vmessLocalInitVector_ = aeadBodyNonce(localInitVector_);
    vmessRemoteInitVector_ = aeadBodyNonce(remoteInitVector_);
    const bool chacha = method == PLMCipherMethod::kChaCha20IETFPoly1305;
    vmessLocalSubKey_ = chacha ? chachaBodyKey(*localSubKey_) : *localSubKey_;
    vmessRemoteSubKey_ = chacha ? chachaBodyKey(*remoteSubKey_) : *remoteSubKey_;
  }
  if (!encryptKey_) return;
  protocolHeaderData_ =
      vmessConstructHeaderWithTargetAddress(targetAddress_, targetPort_, true, server_->password().value_or(""),
                                            *encryptKey_, localInitVector_, *localSubKey_, (*verify)[0], method);
}

std::optional<PLMData> PLMOutboundConnection::vmessConstructHeaderWithTargetAddress(
    const std::string& address, uint16_t port, bool isDomain, const std::string& UUID, Bytes encryptKey, Bytes localIV,
    Bytes subKey, uint8_t responseV, PLMCipherMethod method) {
  const uint8_t security = securityCodeOfMethod(method);
  if (security == 0 || localIV.size() != 16 || subKey.size() != 16) return std::nullopt;
  auto uuid = PLMEncryptor::UUIDDataWithString(UUID);
  if (!uuid || uuid->size() != 16) return std::nullopt;

  PLMData addressPart;
  if (!appendPortThenAddress(addressPart, address, port, isDomain)) return std::nullopt;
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
  command.push_back(UDPOverTCP_ ? 0x02 : 0x01);
  command.insert(command.end(), addressPart.begin(), addressPart.end());
  command.insert(command.end(), padding->begin(), padding->end());
  const uint32_t hash = PLMEncryptor::hashWithFNV1aFromData(command, command.size(), 0);
  command.insert(command.end(), {uint8_t(hash >> 24), uint8_t(hash >> 16), uint8_t(hash >> 8), uint8_t(hash)});

  PLMData key(16, 0);
  std::copy_n(encryptKey.begin(), std::min<size_t>(16, encryptKey.size()), key.begin());
  if (vmessAead_) return PLMEncryptor::encryptVmessAeadHeader(command, key);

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

std::optional<PLMData> PLMOutboundConnection::vmessOrVLESSHandshake() {
  if (!protocolHeaderData_) {
    PLMLogError("[PLMOutboundConnection] Encrypt({}) head data failed {}", serverName(), logTail());
    return std::nullopt;
  }
  return protocolHeaderData_;
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::vmessEncryptData(Bytes data, const Text&,
                                                                                     const Text&, uint16_t) {
  const PLMCipherMethod method = methodCode();
  const bool aead = isAEADBody(method);
  bool refused = !localSubKey_ || (UDPOverTCP_ && !isUDPOverTCPCarrier());
  // One datagram must stay one chunk, or the server would see two datagrams.
  if (isUDPOverTCPCarrier() && data.size() > kBodyChunk) refused = true;
  std::optional<PLMData> sealed;
  if (!refused) {
    std::span<uint8_t> vector = aead ? std::span<uint8_t>(vmessLocalInitVector_) : std::span<uint8_t>(localInitVector_);
    const PLMData& key = aead ? vmessLocalSubKey_ : *localSubKey_;
    sealed = PLMEncryptor::vmessEncryptData(data, vector, key, nullptr, localCryptor_, method);
  }
  if (!sealed) {
    PLMLogError("[PLMOutboundConnection] Encrypt({}) data failed {}", serverName(), logTail());
    return std::nullopt;
  }
  if (sealed->empty()) return Pieces{};
  return Pieces{std::move(*sealed)};
}

std::optional<bool> PLMOutboundConnection::takeAnswerHead(
    PLMData& buffer, Bytes& bytes, const std::function<std::optional<size_t>(const PLMData&)>& measure) {
  buffer = std::exchange(decryptionTrailingData_, {});
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
  const auto length = measure(buffer);
  if (!length) return std::nullopt;
  if (*length == 0 || *length > buffer.size()) {
    decryptionTrailingData_ = std::move(buffer);
    return false;
  }
  responseVerifyData_.reset();
  buffer.erase(buffer.begin(), buffer.begin() + long(*length));
  bytes = buffer;
  return !buffer.empty();
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::vmessDecryptData(Bytes data,
                                                                                     std::vector<std::string>* fromIPs,
                                                                                     std::vector<uint16_t>* fromPorts) {
  if (UDPOverTCP_ && !isUDPOverTCPCarrier()) {
    PLMLogError("[PLMOutboundConnection] Decrypt({}) data failed {}", serverName(), logTail());
    return std::nullopt;
  }
  static const PLMData& kNoKey = *new PLMData();
  const PLMData& remoteKey = remoteSubKey_ ? *remoteSubKey_ : kNoKey;
  auto measureHead = [&](const PLMData& buffer) -> std::optional<size_t> {
    if (!vmessAead_) {
      if (buffer.size() < kLegacyResponseHead) return 0;
      // The head runs on the direction's CFB stream, which an aes-128-cfb body
      // goes on with.
      auto head = PLMEncryptor::decryptVmessCommand(Bytes(buffer.data(), kLegacyResponseHead), remoteInitVector_,
                                                    remoteKey, remoteCryptor_);
      if (!head || head->size() != kLegacyResponseHead || responseVerifyData_->empty() ||
          (*head)[0] != (*responseVerifyData_)[0]) {
        PLMLogError("[PLMOutboundConnection] Decrypt({}) response command not match {}", serverName(), logTail());
        return std::nullopt;
      }
      const size_t headLength = kLegacyResponseHead + (*head)[3];
      if (buffer.size() < headLength) {
        // Wait for the whole dynamic command; the stream restarts from the vector.
        remoteCryptor_.reset();
        return 0;
      }
      if (headLength > kLegacyResponseHead &&
          !PLMEncryptor::decryptVmessCommand(
              Bytes(buffer.data() + kLegacyResponseHead, headLength - kLegacyResponseHead), remoteInitVector_,
              remoteKey, remoteCryptor_)) {
        PLMLogError("[PLMOutboundConnection] Decrypt({}) response command failed {}", serverName(), logTail());
        return std::nullopt;
      }
      return headLength;
    }
    if (buffer.size() < kAEADResponseLengthBlock) return 0;
    const int32_t total = PLMEncryptor::decryptVmessAeadHeader(buffer, remoteInitVector_, remoteKey);
    if (total < 0) {
      PLMLogError("[PLMOutboundConnection] Decrypt({}) response header failed {}", serverName(), logTail());
      return std::nullopt;
    }
    return size_t(total);
  };
  PLMData buffer;
  Bytes body = data;
  if (responseVerifyData_) {
    auto bodyFollows = takeAnswerHead(buffer, body, measureHead);
    if (!bodyFollows) return std::nullopt;
    if (!*bodyFollows) return Pieces{};
  }

  const PLMCipherMethod method = methodCode();
  const bool aead = isAEADBody(method);
  std::span<uint8_t> vector = aead ? std::span<uint8_t>(vmessRemoteInitVector_) : std::span<uint8_t>(remoteInitVector_);
  const PLMData& key = aead ? vmessRemoteSubKey_ : remoteKey;
  auto failed = [&] {
    PLMLogError("[PLMOutboundConnection] Decrypt({}) data failed {}", serverName(), logTail());
    return std::nullopt;
  };
  if (isUDPOverTCPCarrier()) {
    auto datagrams =
        PLMEncryptor::vmessUDPDecryptData(body, vector, key, nullptr, remoteCryptor_, method, decryptionTrailingData_);
    if (!datagrams) return failed();
    Pieces out;
    for (auto& datagram : *datagrams) {
      // Each chunk answers the one destination of this carrier.
      if (fromIPs) fromIPs->push_back(targetAddress_);
      if (fromPorts) fromPorts->push_back(targetPort_);
      out.push_back(std::move(datagram.payload));
    }
    return out;
  }
  auto plain =
      PLMEncryptor::vmessDecryptData(body, vector, key, nullptr, remoteCryptor_, method, decryptionTrailingData_);
  if (!plain) return failed();
  if (plain->empty()) return Pieces{};
  return Pieces{std::move(*plain)};
}
