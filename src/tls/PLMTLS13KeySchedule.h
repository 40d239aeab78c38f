#pragma once
// The TLS 1.3 key schedule (RFC 8446 section 7): HKDF-Extract, HKDF-Expand-Label,
// Derive-Secret, traffic keys and Finished values, over OpenSSL's digests and HMAC.
#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/PLMValue.h"

namespace plm::tls13 {

// A TLS 1.3 cipher suite as the client runs it.
struct SuiteInfo {
  uint16_t code;
  const char* name;  // as OpenSSL names it
  const EVP_MD* (*digest)();
  const EVP_CIPHER* (*cipher)();
  size_t keyLength;
};
// nullptr for a suite we do not run.
const SuiteInfo* suiteInfo(uint16_t code);

PLMData digestOf(const EVP_MD* md, std::span<const uint8_t> data);
PLMData hmacOf(const EVP_MD* md, std::span<const uint8_t> key, std::span<const uint8_t> data);
PLMData hkdfExtract(const EVP_MD* md, std::span<const uint8_t> salt, std::span<const uint8_t> ikm);
PLMData hkdfExpandLabel(const EVP_MD* md, std::span<const uint8_t> secret, std::string_view label,
                        std::span<const uint8_t> context, size_t length);
// Derive-Secret(secret, label, messages) with the transcript hash already taken.
PLMData deriveSecret(const EVP_MD* md, std::span<const uint8_t> secret, std::string_view label,
                     std::span<const uint8_t> transcriptHash);

// One direction of record protection: key, static IV and the record sequence number.
struct TrafficKeys {
  PLMData key;
  PLMData iv;
  uint64_t sequence = 0;
};
TrafficKeys trafficKeys(const SuiteInfo& suite, std::span<const uint8_t> secret);

}  // namespace plm::tls13
