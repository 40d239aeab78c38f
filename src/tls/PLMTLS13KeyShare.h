#pragma once
// One key share the client offers, with its private part: X25519, the NIST curves
// P-256, P-384 and P-521 (uncompressed points), or the hybrid X25519MLKEM768, whose
// client share is the ML-KEM-768 encapsulation key followed by the X25519 key, whose
// server share is the ML-KEM ciphertext followed by the server's X25519 key, and
// whose secret is the ML-KEM secret followed by the X25519 secret.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "crypto/PLMMLKEM768.h"
#include "platform/PLMValue.h"

struct evp_pkey_st;

namespace plm::tls13 {

class KeyShare {
 public:
  ~KeyShare();
  KeyShare(const KeyShare&) = delete;
  KeyShare& operator=(const KeyShare&) = delete;

  // A fresh key of a group; nullptr for a group we do not run or a failed generation.
  static std::unique_ptr<KeyShare> generate(uint16_t group);
  // Shares around keys given by the caller (a reference is taken).
  static std::unique_ptr<KeyShare> withX25519(evp_pkey_st* key);
  static std::unique_ptr<KeyShare> withHybrid(evp_pkey_st* x25519, const PLMMLKEM768::KeyPair& mlkem);

  uint16_t group() const { return group_; }
  const PLMData& publicBytes() const { return public_; }
  // The shared secret with the server's share; nullopt when the share is malformed
  // or the exchange gives the all-zero X25519 value.
  std::optional<PLMData> sharedSecret(std::span<const uint8_t> serverShare) const;

  // A fresh X25519 key pair (for callers that force the share).
  static evp_pkey_st* newX25519Key();

 private:
  KeyShare() = default;
  uint16_t group_ = 0;
  evp_pkey_st* key_ = nullptr;  // X25519 or EC key
  PLMMLKEM768::KeyPair mlkem_;
  PLMData public_;
};

}  // namespace plm::tls13
