#include "crypto/PLMHMAC.h"

#include "crypto/PLMCryptoPrimitives.h"

using namespace plm::crypto;

namespace {
DigestId digestOf(uint32_t algorithm) {
  return algorithm == PLMHMAC::kAlgorithmSHA256 ? DigestId::SHA256 : DigestId::MD5;
}
}  // namespace

PLMHMAC::PLMHMAC(std::span<const uint8_t> key, uint32_t defaultAlgorithm) : algorithm_(defaultAlgorithm) {
  if (key.size() > 64) {
    key_.resize(digestLength(digestOf(algorithm_)));
    digestParts(digestOf(algorithm_), {key}, key_.data());
  } else {
    key_.assign(key.begin(), key.end());
  }
  key_.resize(64, 0);
}

PLMHMAC::PLMHMAC(std::span<const uint8_t> key, std::shared_ptr<const PLMHMAC> hashFunction)
    : algorithm_(0), hashFunction_(std::move(hashFunction)) {
  if (key.size() > hashFunction_->hashBlockSize()) {
    key_ = hashFunction_->hashMessage(key);
  } else {
    key_.assign(key.begin(), key.end());
  }
  key_.resize(hashFunction_->hashBlockSize(), 0);
}

size_t PLMHMAC::hashDigestLength() const {
  if (hashFunction_) return hashFunction_->hashDigestLength();
  return digestLength(digestOf(algorithm_));
}

PLMData PLMHMAC::hashMessage(std::span<const uint8_t> message) const {
  if (!hashFunction_) {
    // The zero-padded block key gives the same HMAC as the key itself.
    PLMData out(hashDigestLength());
    if (!hmacParts(digestOf(algorithm_), key_, {message}, out.data())) out.clear();
    return out;
  }
  PLMData inner(key_.size() + message.size());
  for (size_t i = 0; i < key_.size(); i++) inner[i] = key_[i] ^ 0x36;
  std::copy(message.begin(), message.end(), inner.begin() + long(key_.size()));
  PLMData innerHash = hashFunction_->hashMessage(inner);
  PLMData outer(key_.size() + innerHash.size());
  for (size_t i = 0; i < key_.size(); i++) outer[i] = key_[i] ^ 0x5C;
  std::copy(innerHash.begin(), innerHash.end(), outer.begin() + long(key_.size()));
  return hashFunction_->hashMessage(outer);
}
