#include "crypto/PLMCipherContext.h"

#include <openssl/evp.h>

#include <cstring>
#include <utility>

#include "crypto/PLMCryptoPrimitives.h"

using plm::crypto::CipherId;

namespace {

// The OpenSSL cipher behind a method code, for the codes served by a kept context.
// clang-format off
bool cipherIdForMethod(uint32_t method, CipherId* id) {
  switch (method) {
    case 4: case 5: *id = CipherId::RC4; return true;
    case 6: *id = CipherId::AES128CFB; return true;
    case 7: *id = CipherId::AES192CFB; return true;
    case 8: *id = CipherId::AES256CFB; return true;
    case 9: *id = CipherId::AES128CTR; return true;
    case 10: *id = CipherId::AES192CTR; return true;
    case 11: *id = CipherId::AES256CTR; return true;
    case 12: *id = CipherId::BFCFB; return true;
    case 16: *id = CipherId::CAST5CFB; return true;
    case 17: *id = CipherId::DESCFB; return true;
    case 19: *id = CipherId::RC2CFB; return true;
    case 24: case 29: *id = CipherId::AES128GCM; return true;
    case 25: *id = CipherId::AES192GCM; return true;
    case 26: case 30: *id = CipherId::AES256GCM; return true;
    case 27: *id = CipherId::ChaCha20Poly1305; return true;
    default: return false;
  }
}

// clang-format on
bool isStreamMethod(uint32_t method) {
  return method >= 4 && method <= 19;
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
  method_ = 0;
  keyLength_ = 0;
  OPENSSL_cleanse(key_, sizeof key_);
}

evp_cipher_ctx_st* PLMCipherContext::contextFor(uint32_t method, std::span<const uint8_t> key,
                                                std::span<const uint8_t> vector, bool encrypting) {
  if (ctx_ && method_ == method && encrypting_ == encrypting) {
    // A stream cipher's context carries its keystream position: it is kept as it
    // is. An AEAD context only caches the key schedule, so it must be the same key.
    if (isStreamMethod(method)) return ctx_;
    if (key.size() == keyLength_ && std::memcmp(key.data(), key_, keyLength_) == 0) return ctx_;
  }
  reset();
  CipherId id;
  if (!cipherIdForMethod(method, &id)) return nullptr;
  const EVP_CIPHER* cipher = plm::crypto::cipher(id);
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
