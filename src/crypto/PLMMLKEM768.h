#pragma once
// ML-KEM-768 (FIPS 203), the lattice key encapsulation of the X25519MLKEM768 key share.
// Debian 12's OpenSSL has no ML-KEM, so it is written here over OpenSSL's SHA3 and
// SHAKE. Keys and ciphertexts are the standard's byte strings:
//   encapsulation key 1,184 bytes, decapsulation key 2,400, ciphertext 1,088,
//   shared secret 32, key-generation seed 64 (d then z).
// Encapsulation checks the key's coefficients and decapsulation the key's embedded
// hash (the standard's input checks); a ciphertext that does not re-encrypt gives the
// implicit-rejection secret, never an error, as the standard asks.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/PLMValue.h"

class PLMMLKEM768 {
 public:
  static constexpr size_t kEncapsulationKeyLength = 1184;
  static constexpr size_t kDecapsulationKeyLength = 2400;
  static constexpr size_t kCiphertextLength = 1088;
  static constexpr size_t kSharedSecretLength = 32;
  static constexpr size_t kSeedLength = 64;
  static constexpr size_t kMessageLength = 32;

  struct KeyPair {
    PLMData encapsulationKey;
    PLMData decapsulationKey;
  };
  struct Encapsulation {
    PLMData ciphertext;
    PLMData sharedSecret;
  };

  // A key pair from fresh random bytes; nullopt when the random source fails.
  static std::optional<KeyPair> generateKeyPair();
  // The deterministic key pair of a 64-byte seed (d, then z); nullopt for another length.
  static std::optional<KeyPair> keyPairFromSeed(std::span<const uint8_t> seed);
  // Encapsulates to a key with a fresh random message, or with the 32-byte message
  // given (deterministic, for known answers). nullopt for a malformed key.
  static std::optional<Encapsulation> encapsulate(std::span<const uint8_t> encapsulationKey);
  static std::optional<Encapsulation> encapsulate(std::span<const uint8_t> encapsulationKey,
                                                  std::span<const uint8_t> message);
  // The shared secret of a ciphertext; nullopt for wrong lengths or a damaged key.
  static std::optional<PLMData> decapsulate(std::span<const uint8_t> decapsulationKey,
                                            std::span<const uint8_t> ciphertext);
};
