#include "crypto/PLMCipherContext.h"

#include <openssl/evp.h>

#include <cstring>
#include <utility>

#include "crypto/PLMCryptoPrimitives.h"

namespace {

bool isStreamMethod(PLMCipherMethod method) {
  const PLMCipherMethodInfo* row = PLMCipherMethodInfo::of(method);
  return row && row->family == PLMCipherFamily::kStream;
}

}  // namespace

PLMCipherContext::~PLMCipherContext() {
  reset();
}

PLMCipherContext::PLMCipherContext(PLMCipherContext&& other) noexcept {
  *this = std::move(other);
}

PLMCipherContext& PLMCipherContext::operator=(PLMCipherContext&& other) noexcept {
  if (this != &other) {
    reset();
    ctx_ = std::exchange(other.ctx_, nullptr);
    method_ = other.method_;
    encrypting_ = other.encrypting_;
    keyLength_ = other.keyLength_;
    std::memcpy(key_, other.key_, sizeof key_);
    other.reset();
  }
  return *this;
}

void PLMCipherContext::reset() {
  if (ctx_) EVP_CIPHER_CTX_free(ctx_);
  ctx_ = nullptr;
  method_ = PLMCipherMethod::kUnsupported;
  keyLength_ = 0;
  OPENSSL_cleanse(key_, sizeof key_);
}

evp_cipher_ctx_st* PLMCipherContext::contextFor(PLMCipherMethod method, std::span<const uint8_t> key,
                                                std::span<const uint8_t> vector, bool encrypting) {
  if (ctx_ && method_ == method && encrypting_ == encrypting) {
    // A stream cipher's context carries its keystream position: it is kept as it
    // is. An AEAD context only caches the key schedule, so it must be the same key.
    if (isStreamMethod(method)) return ctx_;
    if (key.size() == keyLength_ && std::memcmp(key.data(), key_, keyLength_) == 0) return ctx_;
  }
  reset();
  const PLMCipherMethodInfo* row = PLMCipherMethodInfo::of(method);
  const EVP_CIPHER* cipher = row ? plm::crypto::cipher(row->primitive) : nullptr;
  if (!cipher) return nullptr;
  // Fixed lengths are checked here so that OpenSSL never reads past a short key or vector.
  if (key.size() != size_t(EVP_CIPHER_get_key_length(cipher)) || key.size() > sizeof key_) return nullptr;
  const bool aead = !isStreamMethod(method);
  if (!aead && vector.size() != size_t(EVP_CIPHER_get_iv_length(cipher))) return nullptr;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return nullptr;
  if (!EVP_CipherInit_ex2(ctx, cipher, key.data(), aead || vector.empty() ? nullptr : vector.data(), encrypting ? 1 : 0,
                          nullptr)) {
    EVP_CIPHER_CTX_free(ctx);
    return nullptr;
  }
  ctx_ = ctx;
  method_ = method;
  encrypting_ = encrypting;
  keyLength_ = uint8_t(key.size());
  std::memcpy(key_, key.data(), key.size());
  return ctx_;
}
