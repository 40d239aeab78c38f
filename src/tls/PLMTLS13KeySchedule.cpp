#include "tls/PLMTLS13KeySchedule.h"

#include <openssl/hmac.h>

#include <array>

namespace plm::tls13 {

namespace {
const std::array<SuiteInfo, 3> kSuites = {{
    {0x1301, "TLS_AES_128_GCM_SHA256", EVP_sha256, EVP_aes_128_gcm, 16},
    {0x1302, "TLS_AES_256_GCM_SHA384", EVP_sha384, EVP_aes_256_gcm, 32},
    {0x1303, "TLS_CHACHA20_POLY1305_SHA256", EVP_sha256, EVP_chacha20_poly1305, 32},
}};
}  // namespace

const SuiteInfo* suiteInfo(uint16_t code) {
  for (const auto& s : kSuites) {
    if (s.code == code) return &s;
  }
  return nullptr;
}

PLMData digestOf(const EVP_MD* md, std::span<const uint8_t> data) {
  PLMData out(EVP_MD_get_size(md));
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1) return {};
  out.resize(length);
  return out;
}

PLMData hmacOf(const EVP_MD* md, std::span<const uint8_t> key, std::span<const uint8_t> data) {
  PLMData out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (!HMAC(md, key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &length)) return {};
  out.resize(length);
  return out;
}

PLMData hkdfExtract(const EVP_MD* md, std::span<const uint8_t> salt, std::span<const uint8_t> ikm) {
  PLMData zeros(EVP_MD_get_size(md), 0);
  return hmacOf(md, salt.empty() ? std::span<const uint8_t>(zeros) : salt, ikm);
}

PLMData hkdfExpandLabel(const EVP_MD* md, std::span<const uint8_t> secret, std::string_view label,
                        std::span<const uint8_t> context, size_t length) {
  // HkdfLabel: uint16 length, opaque label<7..255> = "tls13 " + label, opaque context<0..255>.
  PLMData info;
  info.push_back(static_cast<uint8_t>(length >> 8));
  info.push_back(static_cast<uint8_t>(length));
  const std::string_view prefix = "tls13 ";
  info.push_back(static_cast<uint8_t>(prefix.size() + label.size()));
  info.insert(info.end(), prefix.begin(), prefix.end());
  info.insert(info.end(), label.begin(), label.end());
  info.push_back(static_cast<uint8_t>(context.size()));
  info.insert(info.end(), context.begin(), context.end());
  // HKDF-Expand: T(i) = HMAC(secret, T(i-1) | info | i).
  PLMData out, block;
  for (uint8_t counter = 1; out.size() < length; counter++) {
    PLMData input = block;
    input.insert(input.end(), info.begin(), info.end());
    input.push_back(counter);
    block = hmacOf(md, secret, input);
    if (block.empty()) return {};
    out.insert(out.end(), block.begin(), block.end());
  }
  out.resize(length);
  return out;
}

PLMData deriveSecret(const EVP_MD* md, std::span<const uint8_t> secret, std::string_view label,
                     std::span<const uint8_t> transcriptHash) {
  return hkdfExpandLabel(md, secret, label, transcriptHash, EVP_MD_get_size(md));
}

TrafficKeys trafficKeys(const SuiteInfo& suite, std::span<const uint8_t> secret) {
  const EVP_MD* md = suite.digest();
  return {hkdfExpandLabel(md, secret, "key", {}, suite.keyLength), hkdfExpandLabel(md, secret, "iv", {}, 12), 0};
}

}  // namespace plm::tls13
