#include "crypto/PLMCipherContext.h"

#include <nettle/gcm.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "crypto/PLMCryptoPrimitives.h"
#include "platform/PLMThreadKept.h"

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
    shortState_ = std::exchange(other.shortState_, nullptr);
    shortStateSize_ = other.shortStateSize_;
    method_ = other.method_;
    encrypting_ = other.encrypting_;
    keyLength_ = other.keyLength_;
    std::memcpy(key_, other.key_, sizeof key_);
    other.reset();
  }
  return *this;
}

namespace {
// crypto_aead_aes256gcm_state asks for 16-byte alignment, which plain operator new
// gives here (the aligned form costs a slower allocation).
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16);
constexpr size_t kWipePiece = 1024;

// A few wiped states kept per thread for the next directions: nettle's AES-128 state
// (4.3 KiB) is larger than the allocator keeps at hand, so each new one took its slow
// road, and set off a merge of the small blocks freed meanwhile, twice a connection.
// As many as eight connections at once on a loop hold (two directions each): with
// four, a quarter of such a loop's new directions still took that road.
constexpr size_t kKeptStates = 16;

struct KeptStates {
  void* states[kKeptStates] = {};
  uint16_t sizes[kKeptStates] = {};
  size_t count = 0;
  ~KeptStates() {
    for (size_t i = 0; i < count; i++) ::operator delete(states[i]);
  }
};

// nullptr once the thread's kept states are freed: a state freed later in its exit is
// then simply freed.
KeptStates* thisThreadsStates() {
  return PLMThreadKept<KeptStates>::get();
}

void* takeState(size_t size) {
  if (KeptStates* kept = thisThreadsStates()) {
    for (size_t i = kept->count; i-- > 0;) {
      if (kept->sizes[i] != size) continue;
      void* state = kept->states[i];
      kept->count--;
      kept->states[i] = kept->states[kept->count];
      kept->sizes[i] = kept->sizes[kept->count];
      return state;
    }
  }
  return ::operator new(size);
}

// `state` is wiped already.
void giveBackState(void* state, size_t size) {
  KeptStates* kept = thisThreadsStates();
  if (!kept || kept->count == kKeptStates) {
    ::operator delete(state);
    return;
  }
  kept->states[kept->count] = state;
  kept->sizes[kept->count] = uint16_t(size);
  kept->count++;
}
}  // namespace

void PLMCipherContext::reset() {
  if (ctx_) EVP_CIPHER_CTX_free(ctx_);
  ctx_ = nullptr;
  if (shortState_) {
    // In pieces: from 2 KiB on glibc's memset takes `rep stosb`, slower on this hot
    // 4 KiB state (nettle's GHASH table) than the vector stores of smaller sizes
    // (47 against 30 ns measured here).
    auto* bytes = static_cast<uint8_t*>(shortState_);
    for (size_t at = 0; at < shortStateSize_; at += kWipePiece) {
      sodium_memzero(bytes + at, std::min<size_t>(kWipePiece, shortStateSize_ - at));
    }
    giveBackState(shortState_, shortStateSize_);
    shortState_ = nullptr;
    shortStateSize_ = 0;
  }
  method_ = PLMCipherMethod::kUnsupported;
  keyLength_ = 0;
  sodium_memzero(key_, sizeof key_);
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

void* PLMCipherContext::shortStateFor(PLMCipherMethod method, std::span<const uint8_t> key, bool encrypting) {
  if (shortState_ && keptFor(method, key, encrypting)) return shortState_;
  const PLMCipherMethodInfo* row = PLMCipherMethodInfo::of(method);
  const PLMCipherPrimitive primitive = row ? row->primitive : PLMCipherPrimitive::kNone;
  size_t size = 0, keyLength = 0;
  switch (primitive) {
    case PLMCipherPrimitive::kAES128GCM:
      size = sizeof(gcm_aes128_ctx), keyLength = 16;
      break;
    case PLMCipherPrimitive::kAES256GCM:
      size = crypto_aead_aes256gcm_statebytes(), keyLength = crypto_aead_aes256gcm_KEYBYTES;
      break;
    default:
      return nullptr;
  }
  if (key.size() != keyLength) return nullptr;
  // An OpenSSL context of the same key stays: a direction's large blocks go on with it.
  if (!keptFor(method, key, encrypting)) reset();
  if (!shortState_) {
    shortState_ = takeState(size);
    shortStateSize_ = uint16_t(size);
  }
  switch (primitive) {
    case PLMCipherPrimitive::kAES128GCM: {
      // The round keys from the AES instructions (nettle's own expansion looks the key
      // up in its S-box table), then nettle's GHASH key from them.
      auto* gcm = static_cast<gcm_aes128_ctx*>(shortState_);
      plm::crypto::expandAES128Key(gcm->cipher.keys, key.data());
      gcm_set_key(&gcm->key, &gcm->cipher, reinterpret_cast<nettle_cipher_func*>(&aes128_encrypt));
      break;
    }
    default:
      crypto_aead_aes256gcm_beforenm(static_cast<crypto_aead_aes256gcm_state*>(shortState_), key.data());
      break;
  }
  take(method, key, encrypting);
  return shortState_;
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
