#pragma once
// An HMAC whose hash is either a built-in digest (SHA-256 or MD5) or another
// PLMHMAC: the building block of the VMess AEAD key derivation, which nests one
// HMAC per path element. Immutable after construction; built for one derivation
// and dropped, so it may be used from any thread.
#include <cstdint>
#include <memory>
#include <span>

#include "platform/PLMValue.h"

class PLMHMAC {
 public:
  enum : uint32_t { kAlgorithmMD5 = 0, kAlgorithmSHA256 = 1 };

  // Built-in digest: algorithm 1 is SHA-256, any other value MD5.
  PLMHMAC(std::span<const uint8_t> key, uint32_t defaultAlgorithm);
  // On an inner HMAC that plays the role of the hash.
  PLMHMAC(std::span<const uint8_t> key, std::shared_ptr<const PLMHMAC> hashFunction);

  PLMData hashMessage(std::span<const uint8_t> message) const;

  const PLMData& key() const { return key_; }  // normalised to one 64-byte block
  uint32_t algorithm() const { return algorithm_; }
  const std::shared_ptr<const PLMHMAC>& hashFunction() const { return hashFunction_; }
  size_t hashDigestLength() const;
  size_t hashBlockSize() const { return 64; }

 private:
  PLMData key_;
  uint32_t algorithm_ = 0;
  std::shared_ptr<const PLMHMAC> hashFunction_;
};
