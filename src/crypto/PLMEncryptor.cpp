// Method families and lengths, key derivations, digests, text helpers and random material.
#include "crypto/PLMEncryptor.h"

#include <blake3.h>
#include <openssl/crypto.h>

#include <cstring>

#include "crypto/PLMCryptoPrimitives.h"
#include "crypto/PLMOpenSSL.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"

using namespace plm::crypto;

namespace {

size_t lengthOf(PLMCipherMethod method, uint8_t PLMCipherMethodInfo::*field) {
  const PLMCipherMethodInfo* row = PLMCipherMethodInfo::of(method);
  return row ? row->*field : 0;
}

PLMCipherFamily familyOf(PLMCipherMethod method) {
  const PLMCipherMethodInfo* row = PLMCipherMethodInfo::of(method);
  return row ? row->family : PLMCipherFamily::kRefused;
}

PLMData digestOf(DigestId id, std::initializer_list<Bytes> parts) {
  PLMData out(digestLength(id));
  if (!digestParts(id, parts, out.data())) out.clear();
  return out;
}

PLMData blake3Derive(Bytes key, Bytes salt, std::string_view context) {
  blake3_hasher h;
  blake3_hasher_init_derive_key_raw(&h, context.data(), context.size());
  blake3_hasher_update(&h, key.data(), key.size());
  blake3_hasher_update(&h, salt.data(), salt.size());
  PLMData out(32);
  blake3_hasher_finalize(&h, out.data(), out.size());
  return out;
}

}  // namespace

PLMEncryptor& PLMEncryptor::encryptor() {
  static PLMEncryptor* shared = [] {
    PLMOpenSSLInit();
    return new PLMEncryptor();
  }();
  return *shared;
}

// ---- Method codes and lengths ----

bool PLMEncryptor::isKnownMethod(PLMCipherMethod method) {
  return familyOf(method) != PLMCipherFamily::kRefused;
}
bool PLMEncryptor::isStreamMethod(PLMCipherMethod method) {
  const PLMCipherFamily family = familyOf(method);
  return family == PLMCipherFamily::kNone || family == PLMCipherFamily::kStream;
}
bool PLMEncryptor::isAEADMethod(PLMCipherMethod method) {
  return familyOf(method) == PLMCipherFamily::kAEAD;
}
bool PLMEncryptor::is2022Method(PLMCipherMethod method) {
  return familyOf(method) == PLMCipherFamily::k2022;
}

size_t PLMEncryptor::keyLengthOfMethod(PLMCipherMethod method) {
  return lengthOf(method, &PLMCipherMethodInfo::keyLength);
}
size_t PLMEncryptor::initVectorLengthOfMethod(PLMCipherMethod method) {
  return lengthOf(method, &PLMCipherMethodInfo::vectorLength);
}
size_t PLMEncryptor::saltLengthOfMethod(PLMCipherMethod method) {
  return lengthOf(method, &PLMCipherMethodInfo::saltLength);
}
size_t PLMEncryptor::tagLengthOfMethod(PLMCipherMethod method) {
  return lengthOf(method, &PLMCipherMethodInfo::tagLength);
}

// ---- Keys ----

std::optional<PLMData> PLMEncryptor::generateEncryptKeyFromPassword(std::string_view password, PLMCipherMethod method) {
  const size_t keyLength = keyLengthOfMethod(method);
  if (is2022Method(method)) {
    // "identity1:identity2:user": only the user key, the last piece, is the key.
    auto colon = password.rfind(':');
    auto last = colon == std::string_view::npos ? password : password.substr(colon + 1);
    auto key = dataWithBase64String(last);
    if (!key || key->size() != keyLength) return std::nullopt;
    return key;
  }
  if (keyLength == 0) return std::nullopt;
  // Every connection of a server asks again for the same key: the last one made on this
  // thread is kept (two digests a connection otherwise).
  struct LastKey {
    std::string password;
    size_t keyLength = 0;
    PLMData key;
    ~LastKey() { OPENSSL_cleanse(key.data(), key.size()); }
  };
  thread_local LastKey last;
  if (last.keyLength == keyLength && last.password == password) return last.key;
  // EVP_BytesToKey with MD5, one round, no salt: D1 = MD5(P), Di = MD5(Di-1 || P).
  PLMData out;
  uint8_t d[16];
  Bytes p = textBytes(password);
  while (out.size() < keyLength) {
    bool ok = out.empty() ? digestParts(DigestId::MD5, {p}, d) : digestParts(DigestId::MD5, {Bytes(d, 16), p}, d);
    if (!ok) return std::nullopt;
    out.insert(out.end(), d, d + 16);
  }
  out.resize(keyLength);
  OPENSSL_cleanse(last.key.data(), last.key.size());
  last.password.assign(password);
  last.keyLength = keyLength;
  last.key = out;
  return out;
}

PLMData PLMEncryptor::extract(Bytes key, Bytes salt) {
  PLMData prk(20);
  if (!hmacParts(DigestId::SHA1, salt, {key}, prk.data())) prk.clear();
  return prk;
}

PLMData PLMEncryptor::expand(Bytes prk, Bytes info, size_t outputSize, uint8_t offset) {
  PLMData out;
  out.reserve(outputSize + 20);
  uint8_t t[20];
  size_t tLen = 0;
  for (uint8_t i = 0; out.size() < outputSize; i++) {
    uint8_t counter = uint8_t(offset + i);
    if (!hmacParts(DigestId::SHA1, prk, {Bytes(t, tLen), info, Bytes(&counter, 1)}, t)) return {};
    tLen = 20;
    out.insert(out.end(), t, t + 20);
  }
  // Key bytes past the output stay in the buffer's spare room otherwise.
  OPENSSL_cleanse(out.data() + outputSize, out.size() - outputSize);
  OPENSSL_cleanse(t, sizeof t);
  out.resize(outputSize);
  return out;
}

PLMData PLMEncryptor::subKeyOfKey(Bytes key, Bytes salt) {
  static constexpr std::string_view kInfo = "ss-subkey";
  PLMData out(key.size());
  if (!hkdfSHA1(key, salt, textBytes(kInfo), out.data(), out.size())) return {};
  return out;
}

PLMData PLMEncryptor::subKeyOfKey(Bytes key, Bytes salt, Bytes) {
  return subKeyOfKey(key, salt);
}

PLMData PLMEncryptor::blake3SessionSubkeyFromSharedKey(Bytes key, Bytes salt) {
  return blake3Derive(key, salt, "shadowsocks 2022 session subkey");
}

PLMData PLMEncryptor::blake3IdentitySubkeyFromSharedKey(Bytes key, Bytes salt) {
  return blake3Derive(key, salt, "shadowsocks 2022 identity subkey");
}

PLMData PLMEncryptor::blake3SessionSubkeyFromSharedKey(Bytes key, Bytes salt, std::string_view context) {
  return blake3Derive(key, salt, context);
}

PLMData PLMEncryptor::blake3HashData(Bytes data) {
  return *blake3HashData(data, 32);
}

std::optional<PLMData> PLMEncryptor::blake3HashData(Bytes data, size_t outputLength) {
  if (outputLength == 0) return std::nullopt;
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, data.data(), data.size());
  PLMData out(outputLength);
  blake3_hasher_finalize(&h, out.data(), out.size());
  return out;
}

// ---- Digests and text ----

PLMData PLMEncryptor::MD5WithData(Bytes data) {
  return digestOf(DigestId::MD5, {data});
}
PLMData PLMEncryptor::MD5withString(std::string_view text) {
  return MD5WithData(textBytes(text));
}
std::string PLMEncryptor::md5StringOfString(std::string_view text) {
  return hexString(MD5withString(text));
}

std::optional<PLMData> PLMEncryptor::SHA1WithString(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return SHA1WithData(textBytes(text));
}

PLMData PLMEncryptor::SHA1WithData(Bytes data) {
  return digestOf(DigestId::SHA1, {data});
}

PLMData PLMEncryptor::SHA256WithData(Bytes data) {
  return digestOf(DigestId::SHA256, {data});
}

PLMData PLMEncryptor::HMACSHA256(Bytes key, Bytes data) {
  PLMData out(digestLength(DigestId::SHA256));
  if (!hmacParts(DigestId::SHA256, key, {data}, out.data())) return {};
  return out;
}

PLMData PLMEncryptor::SHA256WithData(Bytes data, size_t truncateTo) {
  PLMData d = SHA256WithData(data);
  if (truncateTo < d.size()) d.resize(truncateTo);
  return d;
}

std::optional<std::string> PLMEncryptor::SHA256HexWithString(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return hexString(SHA256WithData(textBytes(text)));
}

std::string PLMEncryptor::hexString(Bytes data) {
  return plm_hexEncode(data);
}

std::optional<PLMData> PLMEncryptor::dataWithHexString(std::string_view hex) {
  return plm_hexDecode(hex);
}

std::optional<PLMData> PLMEncryptor::dataWithSHA256HexString(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  return dataWithHexString(hex);
}

std::string PLMEncryptor::base64URLStringKeepPaddingWithUTF8String(std::string_view text) {
  return plm_base64URLEncode(textBytes(text), true);
}

std::string PLMEncryptor::base64URLStringWithUTF8String(std::string_view text) {
  return plm_base64URLEncode(textBytes(text), false);
}

std::optional<PLMData> PLMEncryptor::dataWithbase64URLString(std::string_view text) {
  return plm_base64URLDecode(text);
}

std::optional<std::string> PLMEncryptor::UTF8StringWithbase64URLString(std::string_view text) {
  auto data = dataWithbase64URLString(text);
  if (!data) return std::nullopt;
  std::string out(data->begin(), data->end());
  if (!plm_isValidUTF8(out)) return std::nullopt;
  return out;
}

std::optional<PLMData> PLMEncryptor::dataWithBase64String(std::string_view text) {
  return plm_base64Decode(text);
}

std::string PLMEncryptor::base64StringWithData(Bytes data) {
  return plm_base64Encode(data);
}

// ---- Random material ----

std::optional<PLMData> PLMEncryptor::randomDataOfLength(size_t length) {
  PLMData out(length);
  if (!randomBytes(out.data(), out.size())) return std::nullopt;
  return out;
}

std::optional<uint32_t> PLMEncryptor::randomNumberBelow(uint32_t bound) {
  uint32_t value = 0;
  if (!plm::crypto::randomUniform(bound, &value)) return std::nullopt;
  return value;
}

std::optional<PLMData> PLMEncryptor::generateInitVectorOfMethod(PLMCipherMethod method) {
  return randomDataOfLength(initVectorLengthOfMethod(method));
}

std::optional<std::string> PLMEncryptor::generateRandomStringOfLength(size_t length) {
  auto bytes = randomDataOfLength(length);
  if (!bytes) return std::nullopt;
  return base64StringWithData(*bytes);
}

std::optional<std::string> PLMEncryptor::randomMD5String() {
  auto bytes = randomDataOfLength(16);
  if (!bytes) return std::nullopt;
  return hexString(*bytes);
}
