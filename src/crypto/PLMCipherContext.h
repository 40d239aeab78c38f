#pragma once
// The running cipher of one stream direction (the "cryptor" the chunk operations
// take by reference). It starts empty; the first call of a direction makes the
// OpenSSL context (stream ciphers: key and vector; AES-GCM: the key schedule) and
// every later call of that direction continues with it, so a stream cipher's
// keystream goes on and AES-GCM does not re-expand its key per chunk. AES-GCM's
// short blocks run on a lean library's expanded key (libsodium's for AES-256,
// nettle's for AES-128), kept here beside the OpenSSL context
// (whichever the direction needed first; both for the same key).
//
// Owner: the outbound connection keeps one per direction and drops it when the
// direction ends. Not thread-safe: one direction's calls run on one serial queue.
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/PLMCipherMethod.h"

struct evp_cipher_ctx_st;

class PLMCipherContext {
 public:
  PLMCipherContext() = default;
  ~PLMCipherContext();
  PLMCipherContext(PLMCipherContext&& other) noexcept;
  PLMCipherContext& operator=(PLMCipherContext&& other) noexcept;
  PLMCipherContext(const PLMCipherContext&) = delete;
  PLMCipherContext& operator=(const PLMCipherContext&) = delete;

  bool isEmpty() const { return ctx_ == nullptr && shortState_ == nullptr; }
  void reset();
  // Whether a context for this method and direction is already running.
  bool holds(PLMCipherMethod method, bool encrypting) const {
    return ctx_ != nullptr && method_ == method && encrypting_ == encrypting;
  }

  // Internal to the cipher toolbox: the OpenSSL context made for (method, key,
  // direction), or nullptr when it cannot be made. An existing context made for
  // something else is replaced.
  evp_cipher_ctx_st* contextFor(PLMCipherMethod method, std::span<const uint8_t> key, std::span<const uint8_t> vector,
                                bool encrypting);
  evp_cipher_ctx_st* current() const { return ctx_; }
  // Internal to the cipher toolbox: the short-block AES-GCM state expanded from `key`,
  // made at the first call: libsodium's crypto_aead_aes256gcm_state for AES-256,
  // nettle's gcm_aes128_ctx for AES-128; nullptr for other methods or when it cannot
  // be made. The caller checks that the processor has the AES instructions.
  void* shortStateFor(PLMCipherMethod method, std::span<const uint8_t> key, bool encrypting);

 private:
  bool keptFor(PLMCipherMethod method, std::span<const uint8_t> key, bool encrypting) const;
  void take(PLMCipherMethod method, std::span<const uint8_t> key, bool encrypting);

  evp_cipher_ctx_st* ctx_ = nullptr;
  void* shortState_ = nullptr;
  uint16_t shortStateSize_ = 0;
  PLMCipherMethod method_ = PLMCipherMethod::kUnsupported;
  bool encrypting_ = false;
  uint8_t keyLength_ = 0;
  uint8_t key_[32] = {};
};
