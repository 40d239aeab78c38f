#pragma once
// The TLS 1.2 key schedule of our client (RFC 5246 section 5 and 8, RFC 7627): the
// PRF, the master secret (extended or not), the key block of the AEAD suites and the
// Finished values, over OpenSSL's HMAC. Stateless; any thread.
//
// Our client runs every suite of the hello: ECDHE with an ECDSA or RSA signature, or
// RSA key transport, each with AES-GCM (RFC 5288), ChaCha20-Poly1305 (RFC 7905) or,
// for the older servers the browser's list still serves, AES-CBC with HMAC-SHA1.
#include <openssl/evp.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/PLMValue.h"
#include "tls/PLMTLSRecordCipher.h"

namespace plm::tls12 {

enum class KeyExchange { ECDHE, RSA };

struct Suite {
  uint16_t code;
  const char* name;  // as OpenSSL names it
  KeyExchange keyExchange;
  int signatureKey;  // ECDHE: the key type that signs (EVP_PKEY_EC or EVP_PKEY_RSA)
  const EVP_MD* (*prf)();
  const EVP_CIPHER* (*cipher)();
  plm::tls::RecordCipher::Layout layout;
  size_t keyLength;
  size_t ivLength;  // the fixed part of the nonce: 4 for GCM, 12 for ChaCha20, none for CBC
  // CBC suites only: the record MAC's hash, whose size is also its key's.
  const EVP_MD* (*mac)() = nullptr;
};

// nullptr for a suite we do not run.
const Suite* suiteInfo(uint16_t code);

inline constexpr size_t kMasterSecretLength = 48;
inline constexpr size_t kFinishedLength = 12;

// P_hash(secret, label ‖ seed) cut to `length` bytes (RFC 5246 section 5).
PLMData prf(const EVP_MD* md, std::span<const uint8_t> secret, std::string_view label, std::span<const uint8_t> seed,
            size_t length);
// "master secret" over client random ‖ server random.
PLMData masterSecret(const EVP_MD* md, std::span<const uint8_t> premaster, std::span<const uint8_t> clientRandom,
                     std::span<const uint8_t> serverRandom);
// "extended master secret" over the hash of the handshake up to ClientKeyExchange.
PLMData extendedMasterSecret(const EVP_MD* md, std::span<const uint8_t> premaster,
                             std::span<const uint8_t> sessionHash);

struct KeyBlock {
  PLMData clientMACKey, serverMACKey, clientKey, serverKey, clientIV, serverIV;
};
// "key expansion" over server random ‖ client random; AEAD suites have no MAC keys.
// The key pairs come in this order: MAC keys, cipher keys, fixed IVs.
KeyBlock keyBlock(const Suite& suite, std::span<const uint8_t> master, std::span<const uint8_t> clientRandom,
                  std::span<const uint8_t> serverRandom);

// verify_data of a Finished: "client finished" or "server finished" over the hash of
// the handshake messages.
PLMData finishedVerifyData(const EVP_MD* md, std::span<const uint8_t> master, bool client,
                           std::span<const uint8_t> transcriptHash);

}  // namespace plm::tls12
