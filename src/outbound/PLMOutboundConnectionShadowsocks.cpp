// Shadowsocks over TCP: the request (salt or vector, 2022 identity and fixed
// headers, the sealed address header), payload chunks, and the server's stream.
// Byte tables: src/outbound/README.md and src/crypto/README.md.
#include <climits>
#include <cstdlib>

#include "crypto/PLMEncryptor.h"
#include "outbound/PLMOutboundConnection.h"
#include "outbound/ssr/SSRPlugin.h"
#include "platform/PLMByteOrder.h"
#include "platform/PLMLog.h"

namespace {

using Method = PLMCipherMethod;

bool isAEAD(Method m) {
  return PLMEncryptor::isAEADMethod(m);
}
bool is2022(Method m) {
  return PLMEncryptor::is2022Method(m);
}

// Servers reject a 2022 head whose clock is 31 seconds or more away from theirs.
constexpr int64_t kMaxClockSkew = 30;

}  // namespace

std::optional<PLMData> PLMOutboundConnection::shadowsocks2022IdentityHeaders() {
  const auto& keys = identityPeSharedKeys();
  const auto& userKey = encryptKey();
  const auto& salt = localSalt();
  if (!userKey || !salt) return std::nullopt;
  PLMData out;
  for (size_t i = 0; i < keys.size(); i++) {
    PLMData subkey = PLMEncryptor::blake3IdentitySubkeyFromSharedKey(keys[i], *salt);
    if (methodCode() == PLMCipherMethod::k2022BLAKE3AES128GCM) subkey.resize(16);
    PLMData hash = PLMEncryptor::blake3HashData(i + 1 < keys.size() ? keys[i + 1] : *userKey);
    hash.resize(16);
    auto header = PLMEncryptor::aesECBEncryptData(hash, subkey);
    if (!header || header->size() != 16) return std::nullopt;
    plm::appendBytes(out, *header);
  }
  return out;
}

std::optional<PLMData> PLMOutboundConnection::shadowsocksHandshake() {
  const Method method = Method(methodCode());
  auto fail = [&]() -> std::optional<PLMData> {
    PLMLogError("[PLMOutboundConnection] Encrypt({}) head data failed {}", serverName(), logTail());
    return std::nullopt;
  };
  const auto& header = protocolHeaderData();
  if (!header) return fail();
  PLMData h = *header;
  if (ssrPlugin_) {
    auto framed = ssrPlugin_->protocolEncryptData(h);
    if (!framed) return std::nullopt;
    h = std::move(*framed);
  }

  if (isAEAD(method)) {
    const auto& salt = localSalt();
    const auto& subkey = localSubKey();
    if (!salt || !subkey) return fail();
    auto sealed = PLMEncryptor::encryptData(h, localInitVector_, *subkey, nullptr, localCryptor_, method);
    if (!sealed) return fail();
    PLMData out = *salt;
    plm::appendBytes(out, *sealed);
    return out;
  }
  if (is2022(method)) {
    const auto& salt = localSalt();
    const auto& subkey = localSubKey();
    if (!salt || !subkey || h.size() > 0xFFFF) return fail();
    auto identities = shadowsocks2022IdentityHeaders();
    if (!identities) return fail();
    PLMData fixed{0x00};
    plm::appendBE(fixed, uint64_t(currentUnixTime()), 8);
    plm::appendBE(fixed, h.size(), 2);
    auto sealedFixed =
        PLMEncryptor::encryptData(fixed, localInitVector_, *subkey, nullptr, localCryptor_, method, false);
    if (!sealedFixed) return fail();
    auto sealedVariable =
        PLMEncryptor::encryptData(h, localInitVector_, *subkey, nullptr, localCryptor_, method, false);
    if (!sealedVariable) return fail();
    PLMData out = *salt;
    plm::appendBytes(out, *identities);
    plm::appendBytes(out, *sealedFixed);
    plm::appendBytes(out, *sealedVariable);
    return out;
  }
  if (method == PLMCipherMethod::kNone) return h;

  const auto& key = encryptKey();
  if (!key || localInitVector_.size() != PLMEncryptor::initVectorLengthOfMethod(method)) return fail();
  auto sealed = PLMEncryptor::encryptData(h, localInitVector_, *key, &localCounter_, localCryptor_, method);
  if (!sealed) return fail();
  PLMData out = localInitVector_;
  plm::appendBytes(out, *sealed);
  return out;
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::shadowsocksEncryptData(Bytes data,
                                                                                           const Text& toDomain,
                                                                                           const Text& toIP,
                                                                                           uint16_t toPort) {
  const Method method = Method(methodCode());
  auto fail = [&]() -> std::optional<Pieces> {
    PLMLogError("[PLMOutboundConnection] Encrypt({}) data failed {}", serverName(), logTail());
    return std::nullopt;
  };
  std::optional<PLMData> frame;
  if (isUDPOverTCPCarrier()) {
    frame = shadowsocksUDPOverTCPPackData(data, toIP ? toIP : toDomain, toPort);
    if (!frame) {
      PLMLogError("[PLMOutboundConnection] UOT Pack ({}) data failed {}", serverName(), logTail());
      return std::nullopt;
    }
    data = *frame;
  } else if (UDPOverTCP_) {
    // Datagrams of this flow travel on their own carrier connection, never here.
    return fail();
  }
  std::optional<PLMData> framed;
  if (ssrPlugin_) {
    framed = ssrPlugin_->protocolEncryptData(data);
    if (!framed) return std::nullopt;
    data = *framed;
  }
  std::optional<PLMData> sealed;
  if (isAEAD(method) || is2022(method)) {
    const auto& subkey = localSubKey();
    if (!subkey) return fail();
    sealed = PLMEncryptor::encryptData(data, localInitVector_, *subkey, nullptr, localCryptor_, method);
  } else if (method == PLMCipherMethod::kNone) {
    sealed = PLMData(data.begin(), data.end());
  } else {
    const auto& key = encryptKey();
    if (!key || localInitVector_.empty()) return fail();
    sealed = PLMEncryptor::encryptData(data, localInitVector_, *key, &localCounter_, localCryptor_, method);
  }
  if (!sealed) return fail();
  if (sealed->empty()) return Pieces{};
  return Pieces{std::move(*sealed)};
}

// The 2022 response: salt, the sealed fixed head (type, server time, our salt, length
// of the first chunk), that first chunk as one block, then ordinary chunks.
std::optional<PLMData> PLMOutboundConnection::shadowsocks2022DecryptStream(PLMData& buffer, bool& wait) {
  const Method method = Method(methodCode());
  const size_t s = PLMEncryptor::saltLengthOfMethod(method);
  PLMData plain;
  if (!protocolMarkReceived_ && ss2022ExpectedLength_ == 0) {
    // The head must be followed by at least one more byte.
    if (buffer.size() <= s + (11 + s) + 16) {
      wait = true;
      return plain;
    }
    const auto& key = encryptKey();
    if (!key) return std::nullopt;
    remoteSalt_ = PLMData(buffer.begin(), buffer.begin() + long(s));
    PLMData subkey = PLMEncryptor::blake3SessionSubkeyFromSharedKey(*key, *remoteSalt_);
    if (method == PLMCipherMethod::k2022BLAKE3AES128GCM) subkey.resize(16);
    remoteSubKey_ = std::move(subkey);
    PLMData rest(buffer.begin() + long(s), buffer.end());
    PLMData after;
    auto head = PLMEncryptor::decryptData(rest, remoteInitVector_, *remoteSubKey_, nullptr, remoteCryptor_, method,
                                          after, uint16_t(11 + s));
    if (!head || head->size() != 11 + s) {
      PLMLogError("[PLMOutboundConnection] Decrypt({}) response header failed {}", serverName(), logTail());
      return std::nullopt;
    }
    const uint64_t serverTime = plm::readBE(head->data() + 1, 8);
    const int64_t now = currentUnixTime();
    if (serverTime > uint64_t(LLONG_MAX) || std::llabs(int64_t(serverTime) - now) > kMaxClockSkew) {
      PLMLogError("[PLMOutboundConnection] Decrypt({}) timestamp check failed {}", serverName(), logTail());
      return std::nullopt;
    }
    if (!localSalt_ ||
        !std::equal(localSalt_->begin(), localSalt_->end(), head->begin() + 9, head->begin() + 9 + long(s)) ||
        localSalt_->size() != s) {
      PLMLogError("[PLMOutboundConnection] Decrypt({}) request salt check failed {}", serverName(), logTail());
      return std::nullopt;
    }
    ss2022ExpectedLength_ = uint16_t(plm::readBE(head->data() + 9 + s, 2));
    buffer = std::move(after);
    if (ss2022ExpectedLength_ == 0) protocolMarkReceived_ = true;
  }
  if (!protocolMarkReceived_ && ss2022ExpectedLength_ > 0) {
    const size_t length = ss2022ExpectedLength_;
    if (buffer.size() < length + 16) {
      wait = true;
      return plain;
    }
    PLMData after;
    auto first = PLMEncryptor::decryptData(buffer, remoteInitVector_, *remoteSubKey_, nullptr, remoteCryptor_, method,
                                           after, uint16_t(length));
    if (!first || first->size() != length) {
      PLMLogError("[PLMOutboundConnection] Decrypt({}) response initial payload failed {}", serverName(), logTail());
      return std::nullopt;
    }
    plain = std::move(*first);
    buffer = std::move(after);
    ss2022ExpectedLength_ = 0;
    protocolMarkReceived_ = true;
  }
  if (!shadowsocksDecryptChunks(buffer, plain)) return std::nullopt;
  buffer.clear();
  return plain;
}

// Salt (AEAD) or vector (stream), then the cipher's chunks or keystream.
std::optional<PLMData> PLMOutboundConnection::shadowsocksDecryptStream(PLMData& buffer, bool& wait) {
  const Method method = Method(methodCode());
  if (is2022(method)) return shadowsocks2022DecryptStream(buffer, wait);
  auto fail = [&]() -> std::optional<PLMData> {
    PLMLogError("[PLMOutboundConnection] Decrypt({}) data failed {}", serverName(), logTail());
    return std::nullopt;
  };
  const bool aead = isAEAD(method);
  const auto& key = encryptKey();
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
      remoteSalt_ = head;
      remoteSubKey_ = PLMEncryptor::subKeyOfKey(*key, head);
    } else {
      remoteInitVector_ = std::move(head);
    }
    protocolMarkReceived_ = true;
  }
  PLMData plain;
  if (!shadowsocksDecryptChunks(buffer, plain)) return std::nullopt;
  buffer.clear();
  return plain;
}

bool PLMOutboundConnection::shadowsocksDecryptChunks(Bytes data, PLMData& plain) {
  const Method method = Method(methodCode());
  bool ok = false;
  if (method == PLMCipherMethod::kNone) {
    plain.insert(plain.end(), data.begin(), data.end());
    ok = true;
  } else if (isAEAD(method) || is2022(method)) {
    ok = remoteSubKey_ && PLMEncryptor::decryptData(data, remoteInitVector_, *remoteSubKey_, nullptr, remoteCryptor_,
                                                    method, decryptionTrailingData_, 0, plain);
  } else {
    const auto& key = encryptKey();
    ok = key && PLMEncryptor::decryptData(data, remoteInitVector_, *key, &remoteCounter_, remoteCryptor_, method,
                                          decryptionTrailingData_, 0, plain);
  }
  if (!ok) PLMLogError("[PLMOutboundConnection] Decrypt({}) data failed {}", serverName(), logTail());
  return ok;
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::shadowsocksDecryptData(
    Bytes data, std::vector<std::string>* fromIPs, std::vector<uint16_t>* fromPorts) {
  std::optional<PLMData> plain;
  if (protocolMarkReceived_) {
    // Past the server's head: the chunks are read in place, without joining every
    // read onto the waiting bytes first.
    plain.emplace();
    if (!shadowsocksDecryptChunks(data, *plain)) return std::nullopt;
  } else {
    PLMData buffer = std::exchange(decryptionTrailingData_, {});
    buffer.insert(buffer.end(), data.begin(), data.end());
    bool wait = false;
    plain = shadowsocksDecryptStream(buffer, wait);
    if (!plain) return std::nullopt;
    if (wait) {
      decryptionTrailingData_ = std::move(buffer);
      return Pieces{};
    }
  }
  if (plain->empty()) return Pieces{};
  if (ssrPlugin_) {
    plain = ssrProtocolDecrypt(std::move(*plain));
    if (!plain) return std::nullopt;
    if (plain->empty()) return Pieces{};
  }
  if (isUDPOverTCPCarrier()) {
    const bool sagernet = server_->UOTVersion() != 0;
    return unpackDatagrams(
        *plain,
        sagernet ? &PLMEncryptor::sagernetUDPOverTCPDecryptData : &PLMEncryptor::shadowsocksUDPOverTCPDecryptData,
        fromIPs, fromPorts);
  }
  return Pieces{std::move(*plain)};
}
