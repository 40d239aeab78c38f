#include "crypto/PLMCipherContext.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <cstring>
#include <new>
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
    sodiumAES_ = std::exchange(other.sodiumAES_, nullptr);
    method_ = other.method_;
    encrypting_ = other.encrypting_;
    keyLength_ = other.keyLength_;
    std::memcpy(key_, other.key_, sizeof key_);
    other.reset();
  }
  return *this;
}

namespace {
// crypto_aead_aes256gcm_state asks for 16-byte alignment.
constexpr std::align_val_t kSodiumAlignment{16};
}  // namespace

void PLMCipherContext::reset() {
  if (ctx_) EVP_CIPHER_CTX_free(ctx_);
  ctx_ = nullptr;
  if (sodiumAES_) {
    sodium_memzero(sodiumAES_, crypto_aead_aes256gcm_statebytes());
    ::operator delete(sodiumAES_, kSodiumAlignment);
    sodiumAES_ = nullptr;
  }
  method_ = PLMCipherMethod::kUnsupported;
  keyLength_ = 0;
  OPENSSL_cleanse(key_, sizeof key_);
}

bool PLMCipherContext::keptFor(PLMCipherMethod method, std::span<const uint8_t> key, bool encrypting) const {
  return method_ == method && encrypting_ == encrypting && key.size() == keyLength_ &&
         std::memcmp(key.data(), key_, keyLength_) == 0;
}

void PLMCipherContext::take(PLMCipherMethod method, std::span<const uint8_t> key, bool encrypting) {
  method_ = method;
  encrypting_ = encrypting;
  keyLength_ = uint8_t(key.size());
  std::memcpy(key_, key.data(), key.size());
}

void* PLMCipherContext::sodiumAESFor(PLMCipherMethod method, std::span<const uint8_t> key, bool encrypting) {
  if (sodiumAES_ && keptFor(method, key, encrypting)) return sodiumAES_;
  if (key.size() != crypto_aead_aes256gcm_KEYBYTES) return nullptr;
  // An OpenSSL context of the same key stays: a direction's large blocks go on with it.
  if (!keptFor(method, key, encrypting)) reset();
  if (!sodiumAES_) sodiumAES_ = ::operator new(crypto_aead_aes256gcm_statebytes(), kSodiumAlignment);
  crypto_aead_aes256gcm_beforenm(static_cast<crypto_aead_aes256gcm_state*>(sodiumAES_), key.data());
  take(method, key, encrypting);
  return sodiumAES_;
}

evp_cipher_ctx_st* PLMCipherContext::contextFor(PLMCipherMethod method, std::span<const uint8_t> key,
                                                std::span<const uint8_t> vector, bool encrypting) {
  if (ctx_ && method_ == method && encrypting_ == encrypting) {
    // A stream cipher's context carries its keystream position: it is kept as it
    // is. An AEAD context only caches the key schedule, so it must be the same key.
    if (isStreamMethod(method)) return ctx_;
    if (keptFor(method, key, encrypting)) return ctx_;
  }
  // libsodium's state of the same key stays beside the context made here.
  if (isStreamMethod(method) || !keptFor(method, key, encrypting)) reset();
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
  take(method, key, encrypting);
  return ctx_;
}
