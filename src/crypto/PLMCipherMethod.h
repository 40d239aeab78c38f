#pragma once
// The cipher methods of the proxy protocols, described once: the server model reads
// the names, the cipher toolbox the lengths and the primitive that runs a method.
// A method is added by one row in PLMCipherMethod.cpp.
#include <cstdint>
#include <span>
#include <string_view>

// Method codes, as the server model derives them from a method name. Codes that
// only keep a name (2, 3, 13-15, 18, 20) and codes past 30 are refused by every
// cipher operation.
enum class PLMCipherMethod : uint32_t {
  kUnsupported = 0,
  kNone = 1,
  kTable = 2,
  kRC4 = 3,
  kRC4MD5 = 4,
  kRC4MD56 = 5,
  kAES128CFB = 6,
  kAES192CFB = 7,
  kAES256CFB = 8,
  kAES128CTR = 9,
  kAES192CTR = 10,
  kAES256CTR = 11,
  kBFCFB = 12,
  kCamellia128CFB = 13,
  kCamellia192CFB = 14,
  kCamellia256CFB = 15,
  kCAST5CFB = 16,
  kDESCFB = 17,
  kIDEACFB = 18,
  kRC2CFB = 19,
  kSeedCFB = 20,
  kSalsa20 = 21,
  kChaCha20 = 22,
  kChaCha20IETF = 23,
  kAES128GCM = 24,
  kAES192GCM = 25,
  kAES256GCM = 26,
  kChaCha20IETFPoly1305 = 27,
  kXChaCha20IETFPoly1305 = 28,
  k2022BLAKE3AES128GCM = 29,
  k2022BLAKE3AES256GCM = 30,
};

enum class PLMCipherFamily : uint8_t {
  kRefused,  // no cipher: every operation refuses the code
  kNone,     // data as is
  kStream,
  kAEAD,
  k2022,  // AES-GCM chunks under BLAKE3 session keys
};

// The library primitive behind a method, and the AES modes of the fixed helpers.
// The OpenSSL ones come first (their fetched ciphers are kept by this index).
enum class PLMCipherPrimitive : uint8_t {
  kRC4,
  kAES128CFB,
  kAES192CFB,
  kAES256CFB,
  kAES128CTR,
  kAES192CTR,
  kAES256CTR,
  kBFCFB,
  kCAST5CFB,
  kDESCFB,
  kRC2CFB,
  kAES128GCM,
  kAES192GCM,
  kAES256GCM,
  kAES128ECB,
  kAES192ECB,
  kAES256ECB,
  kAES128CBC,
  kAES192CBC,
  kAES256CBC,
  kChaCha20Poly1305,
  kOpenSSLCount,
  // libsodium
  kSalsa20 = kOpenSSLCount,
  kChaCha20,
  kChaCha20IETF,
  kXChaCha20IETFPoly1305,
  kNone,  // "none" and refused codes
};

struct PLMCipherMethodInfo {
  PLMCipherMethod method;
  std::string_view name;  // the configuration text; "" for code 0
  bool readable;          // the name reads back as this method
  PLMCipherFamily family;
  PLMCipherPrimitive primitive;
  uint8_t keyLength, vectorLength, saltLength, tagLength;

  // The row of a code; nullptr past the last code.
  static const PLMCipherMethodInfo* of(PLMCipherMethod method);
  // The method a lower-case configuration text names (one extra spelling:
  // "chacha20-poly1305"); kUnsupported for every other text.
  static PLMCipherMethod methodNamed(std::string_view lowerCaseName);
  // Every row in code order, code 0 first.
  static std::span<const PLMCipherMethodInfo> all();
};
