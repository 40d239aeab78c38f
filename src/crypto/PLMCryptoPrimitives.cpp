#include "crypto/PLMCryptoPrimitives.h"

#include <nettle/gcm.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/params.h>
#include <openssl/sha.h>
#include <pthread.h>
#include <sodium.h>
#include <sys/random.h>
#include <wmmintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "crypto/PLMCipherContext.h"
#include "crypto/PLMEncryptor.h"
#include "crypto/PLMOpenSSL.h"

namespace plm::crypto {
namespace {

struct Tables {
  std::array<EVP_CIPHER*, size_t(PLMCipherPrimitive::kOpenSSLCount)> ciphers{};
  std::array<EVP_MD*, size_t(DigestId::Count)> digests{};

  Tables() {
    PLMOpenSSLInit();
    static constexpr const char* kCipherNames[] = {
        "RC4",         "AES-128-CFB", "AES-192-CFB", "AES-256-CFB", "AES-128-CTR", "AES-192-CTR", "AES-256-CTR",
        "BF-CFB",      "CAST5-CFB",   "DES-CFB",     "RC2-CFB",     "AES-128-GCM", "AES-192-GCM", "AES-256-GCM",
        "AES-128-ECB", "AES-192-ECB", "AES-256-ECB", "AES-128-CBC", "AES-192-CBC", "AES-256-CBC", "ChaCha20-Poly1305"};
    static_assert(std::size(kCipherNames) == size_t(PLMCipherPrimitive::kOpenSSLCount));
    for (size_t i = 0; i < ciphers.size(); i++) ciphers[i] = EVP_CIPHER_fetch(nullptr, kCipherNames[i], nullptr);
    static constexpr const char* kDigestNames[] = {"MD5", "SHA1", "SHA224", "SHA256"};
    for (size_t i = 0; i < digests.size(); i++) digests[i] = EVP_MD_fetch(nullptr, kDigestNames[i], nullptr);
  }
};

const Tables& tables() {
  static const Tables& t = *new Tables();  // lives until exit, as the providers do
  return t;
}

std::atomic<PLMEncryptor::RandomSource> gRandomSource{nullptr};

bool systemRandom(uint8_t* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = getrandom(out + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

}  // namespace

void ensureLibraries() {
  (void)tables();
}

const EVP_CIPHER* cipher(PLMCipherPrimitive id) {
  return id < PLMCipherPrimitive::kOpenSSLCount ? tables().ciphers[size_t(id)] : nullptr;
}
const EVP_MD* digest(DigestId id) {
  return tables().digests[size_t(id)];
}

size_t digestLength(DigestId id) {
  static constexpr size_t kLengths[] = {16, 20, 28, 32};
  return kLengths[size_t(id)];
}

namespace {

// The digests of these four on their own functions, not through the EVP layer: for the
// short inputs of a connection's key derivation (an HMAC of a few dozen bytes, four per
// connection) the EVP layer's context set-up and provider calls cost a third of the
// digest's instructions. The compression functions are the same the EVP layer runs.
// They are deprecated in OpenSSL 3 but kept by it; nothing else in the tree uses them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
class ShortDigest {
 public:
  explicit ShortDigest(DigestId id) : id_(id) {
    switch (id_) {
      case DigestId::MD5:
        MD5_Init(&state_.md5);
        break;
      case DigestId::SHA1:
        SHA1_Init(&state_.sha1);
        break;
      case DigestId::SHA224:
        SHA224_Init(&state_.sha256);
        break;
      case DigestId::SHA256:
        SHA256_Init(&state_.sha256);
        break;
      case DigestId::Count:
        break;
    }
  }
  ~ShortDigest() { OPENSSL_cleanse(&state_, sizeof state_); }
  ShortDigest(const ShortDigest&) = delete;
  ShortDigest& operator=(const ShortDigest&) = delete;

  void update(Bytes part) {
    if (part.empty()) return;
    switch (id_) {
      case DigestId::MD5:
        MD5_Update(&state_.md5, part.data(), part.size());
        break;
      case DigestId::SHA1:
        SHA1_Update(&state_.sha1, part.data(), part.size());
        break;
      case DigestId::SHA224:
        SHA224_Update(&state_.sha256, part.data(), part.size());
        break;
      case DigestId::SHA256:
        SHA256_Update(&state_.sha256, part.data(), part.size());
        break;
      case DigestId::Count:
        break;
    }
  }
  // Writes digestLength(id) bytes; the state is spent.
  bool finish(uint8_t* out) {
    switch (id_) {
      case DigestId::MD5:
        return MD5_Final(out, &state_.md5) == 1;
      case DigestId::SHA1:
        return SHA1_Final(out, &state_.sha1) == 1;
      case DigestId::SHA224:
        return SHA224_Final(out, &state_.sha256) == 1;
      case DigestId::SHA256:
        return SHA256_Final(out, &state_.sha256) == 1;
      case DigestId::Count:
        break;
    }
    return false;
  }

 private:
  DigestId id_;
  union State {
    MD5_CTX md5;
    SHA_CTX sha1;
    SHA256_CTX sha256;
  } state_;
};
#pragma GCC diagnostic pop

bool knownDigest(DigestId id) {
  return id == DigestId::MD5 || id == DigestId::SHA1 || id == DigestId::SHA224 || id == DigestId::SHA256;
}

constexpr size_t kHMACBlock = 64;  // the block of every digest HMAC is asked with here

}  // namespace

bool digestParts(DigestId id, std::initializer_list<Bytes> parts, uint8_t* out) {
  if (!knownDigest(id)) return false;
  ShortDigest digest(id);
  for (Bytes p : parts) digest.update(p);
  return digest.finish(out);
}

// HMAC as two plain digests: the library's HMAC object would be keyed afresh per use
// anyway, as every connection's key derivation does, with its contexts on top.
bool hmacParts(DigestId id, Bytes key, std::initializer_list<Bytes> parts, uint8_t* out) {
  if (!knownDigest(id)) return false;
  const size_t length = digestLength(id);
  uint8_t block[kHMACBlock] = {};
  uint8_t inner[EVP_MAX_MD_SIZE];
  bool ok = true;
  // A key longer than a block is its digest.
  if (key.size() > kHMACBlock) {
    ok = digestParts(id, {key}, block);
  } else if (!key.empty()) {
    std::memcpy(block, key.data(), key.size());
  }
  for (uint8_t& b : block) b ^= 0x36;
  if (ok) {
    ShortDigest digest(id);
    digest.update(Bytes(block, kHMACBlock));
    for (Bytes p : parts) digest.update(p);
    ok = digest.finish(inner);
  }
  for (uint8_t& b : block) b ^= 0x36 ^ 0x5c;
  if (ok) {
    ShortDigest digest(id);
    digest.update(Bytes(block, kHMACBlock));
    digest.update(Bytes(inner, length));
    ok = digest.finish(out);
  }
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(inner, sizeof inner);
  return ok;
}

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
constexpr size_t kSHA1Length = 20;
// Bytes of a message that still fit in its last block beside SHA-1's padding.
constexpr size_t kSHA1OneBlockMessage = kHMACBlock - 9;

// One word big-endian in a single store (the byte-wise writer costs five times as much
// in the two finishing steps of each block).
template <class Word>
void storeBE(uint8_t* p, Word v) {
  if constexpr (std::endian::native == std::endian::little) {
    if constexpr (sizeof(Word) == 8) {
      v = __builtin_bswap64(v);
    } else {
      v = __builtin_bswap32(v);
    }
  }
  std::memcpy(p, &v, sizeof v);
}

// HMAC-SHA1 keyed once: the states after the key's inner and outer pad blocks, copied
// for each message (HKDF's expansion runs one key over several blocks).
struct SHA1Pads {
  SHA_CTX inner;
  SHA_CTX outer;
};

// The scratch of one derivation, wiped once at its end.
struct HKDFWork {
  SHA1Pads pads;
  SHA_CTX state;
  uint8_t block[kHMACBlock];
  uint8_t inner[kSHA1Length];
  uint8_t prk[kSHA1Length];
  uint8_t t[kSHA1Length];
};

void keySHA1Pads(HKDFWork& w, Bytes key) {
  std::memset(w.block, 0, sizeof w.block);
  if (key.size() > kHMACBlock) {
    digestParts(DigestId::SHA1, {key}, w.block);  // a key longer than a block is its digest
  } else if (!key.empty()) {
    std::memcpy(w.block, key.data(), key.size());
  }
  for (uint8_t& b : w.block) b ^= 0x36;
  SHA1_Init(&w.pads.inner);
  SHA1_Update(&w.pads.inner, w.block, kHMACBlock);
  for (uint8_t& b : w.block) b ^= 0x36 ^ 0x5c;
  SHA1_Init(&w.pads.outer);
  SHA1_Update(&w.pads.outer, w.block, kHMACBlock);
}

// The digest of `state`, which has taken one pad block, followed by `parts`. Parts that
// fit in one block with the padding (all of HKDF's short messages) are padded here and
// compressed once, without the digest's buffering; longer ones go through it.
void finishSHA1(HKDFWork& w, std::initializer_list<Bytes> parts, uint8_t* out) {
  size_t length = 0;
  for (Bytes p : parts) length += p.size();
  if (length > kSHA1OneBlockMessage) {
    for (Bytes p : parts) SHA1_Update(&w.state, p.data(), p.size());
    SHA1_Final(out, &w.state);
    return;
  }
  std::memset(w.block, 0, kHMACBlock);
  uint8_t* at = w.block;
  for (Bytes p : parts) {
    if (!p.empty()) std::memcpy(at, p.data(), p.size());
    at += p.size();
  }
  *at = 0x80;
  storeBE(w.block + kHMACBlock - 8, uint64_t(kHMACBlock + length) * 8);
  SHA1_Transform(&w.state, w.block);
  const SHA_LONG h[] = {w.state.h0, w.state.h1, w.state.h2, w.state.h3, w.state.h4};
  for (size_t i = 0; i < 5; i++) storeBE(out + 4 * i, uint32_t(h[i]));
}

void hmacSHA1(HKDFWork& w, std::initializer_list<Bytes> parts, uint8_t* out) {
  w.state = w.pads.inner;
  finishSHA1(w, parts, w.inner);
  w.state = w.pads.outer;
  finishSHA1(w, {Bytes(w.inner, kSHA1Length)}, out);
}
#pragma GCC diagnostic pop

}  // namespace

bool hkdfSHA1(Bytes key, Bytes salt, Bytes info, uint8_t* out, size_t length) {
  if (length > 255 * kSHA1Length) return false;
  HKDFWork w;
  keySHA1Pads(w, salt);
  hmacSHA1(w, {key}, w.prk);
  keySHA1Pads(w, Bytes(w.prk, kSHA1Length));
  size_t done = 0;
  for (uint8_t counter = 1; done < length; counter++) {
    hmacSHA1(w, {Bytes(w.t, counter == 1 ? 0 : kSHA1Length), info, Bytes(&counter, 1)}, w.t);
    const size_t n = std::min(kSHA1Length, length - done);
    std::memcpy(out + done, w.t, n);
    done += n;
  }
  // libsodium's wipe is libc's vector memset; OpenSSL's cleanse loops over words (280
  // instructions for this scratch against 40).
  sodium_memzero(&w, sizeof w);
  return true;
}

namespace {

// Small draws (a salt, a nonce, a query identifier: one or more per connection) come
// from a block of the kernel's bytes kept per thread, one system call per block instead
// of one per draw. Every byte is handed out once; a forked child starts empty.
struct RandomBlock {
  static constexpr size_t kSize = 512;
  static constexpr size_t kLargestDraw = 64;
  uint8_t bytes[kSize];
  size_t left = 0;
  ~RandomBlock() { OPENSSL_cleanse(bytes, sizeof bytes); }
};
thread_local RandomBlock tRandomBlock;

bool blockRandom(uint8_t* out, size_t size) {
  static const bool childForgets = [] {
    pthread_atfork(nullptr, nullptr, [] { tRandomBlock.left = 0; });
    return true;
  }();
  (void)childForgets;
  RandomBlock& block = tRandomBlock;
  if (size > RandomBlock::kLargestDraw) return systemRandom(out, size);
  if (block.left < size) {
    if (!systemRandom(block.bytes, RandomBlock::kSize)) return false;
    block.left = RandomBlock::kSize;
  }
  uint8_t* taken = block.bytes + (RandomBlock::kSize - block.left);
  std::memcpy(out, taken, size);
  OPENSSL_cleanse(taken, size);
  block.left -= size;
  return true;
}

}  // namespace

bool randomBytes(uint8_t* out, size_t size) {
  if (size == 0) return true;
  auto source = gRandomSource.load(std::memory_order_acquire);
  if (!source) source = blockRandom;
  if (source(out, size)) return true;
  if (source(out, size)) return true;  // one retry, then the caller fails
  std::memset(out, 0, size);           // nothing half-random is left behind
  return false;
}

bool randomUniform(uint32_t bound, uint32_t* value) {
  if (bound <= 1) {
    *value = 0;
    return true;
  }
  // Rejection sampling keeps the draw uniform for any bound.
  const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
  for (int tries = 0; tries < 64; tries++) {
    uint32_t r;
    if (!randomBytes(reinterpret_cast<uint8_t*>(&r), sizeof r)) return false;
    if (r < limit) {
      *value = r % bound;
      return true;
    }
  }
  return false;
}

uint64_t unixTimeNow() {
  return uint64_t(std::time(nullptr));
}

// Each round key: the previous one folded onto itself word by word, then the assist's
// rotated and substituted last word with the round constant.
#define PLM_AES128_ROUND(i, rcon)                                                       \
  do {                                                                                  \
    const __m128i assist = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k, rcon), 0xff); \
    k = _mm_xor_si128(k, _mm_slli_si128(k, 4));                                         \
    k = _mm_xor_si128(k, _mm_slli_si128(k, 4));                                         \
    k = _mm_xor_si128(k, _mm_slli_si128(k, 4));                                         \
    k = _mm_xor_si128(k, assist);                                                       \
    _mm_storeu_si128(out + (i), k);                                                     \
  } while (0)

__attribute__((target("aes"))) void expandAES128Key(uint32_t* roundKeys, const uint8_t* key) {
  auto* out = reinterpret_cast<__m128i*>(roundKeys);
  __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  _mm_storeu_si128(out, k);
  PLM_AES128_ROUND(1, 0x01);
  PLM_AES128_ROUND(2, 0x02);
  PLM_AES128_ROUND(3, 0x04);
  PLM_AES128_ROUND(4, 0x08);
  PLM_AES128_ROUND(5, 0x10);
  PLM_AES128_ROUND(6, 0x20);
  PLM_AES128_ROUND(7, 0x40);
  PLM_AES128_ROUND(8, 0x80);
  PLM_AES128_ROUND(9, 0x1b);
  PLM_AES128_ROUND(10, 0x36);
}
#undef PLM_AES128_ROUND

namespace {

PLMCipherPrimitive primitiveOf(PLMCipherMethod method) {
  const PLMCipherMethodInfo* row = PLMCipherMethodInfo::of(method);
  return row ? row->primitive : PLMCipherPrimitive::kNone;
}

// The AEADs that run on OpenSSL: AES-GCM, and ChaCha20-Poly1305, which OpenSSL seals
// and opens faster than libsodium once the block is a few hundred bytes (bench/crypto,
// LibrarySealOpen).
bool runsOnEVP(PLMCipherPrimitive primitive) {
  return primitive == PLMCipherPrimitive::kAES128GCM || primitive == PLMCipherPrimitive::kAES192GCM ||
         primitive == PLMCipherPrimitive::kAES256GCM || primitive == PLMCipherPrimitive::kChaCha20Poly1305;
}

// Below this many bytes an AES-GCM or ChaCha20-Poly1305 block goes to a lean library
// (libsodium; nettle for AES-128), which takes the key or its expanded
// state as it is: OpenSSL answers every call's IV, tag and length through its parameter
// lists, which costs more than such a block's cipher work (a connection's length blocks
// and short requests; bench/crypto, LibrarySealOpen at 64 bytes and ConnectionCiphers).
// Past a few hundred bytes OpenSSL's wider AES code wins.
constexpr size_t kShortBlockLargest = 256;

// XChaCha20-Poly1305 is libsodium's alone, at every size.
enum class ShortRoad { None, ChaCha20Poly1305, XChaCha20Poly1305, AES256GCM, AES128GCM };

ShortRoad shortRoad(PLMCipherPrimitive primitive, size_t size) {
  if (primitive == PLMCipherPrimitive::kXChaCha20IETFPoly1305) return ShortRoad::XChaCha20Poly1305;
  if (size >= kShortBlockLargest) return ShortRoad::None;
  if (primitive == PLMCipherPrimitive::kChaCha20Poly1305) return ShortRoad::ChaCha20Poly1305;
  // AES-192 stays on OpenSSL: nettle would expand its key with table lookups.
  if (primitive != PLMCipherPrimitive::kAES128GCM && primitive != PLMCipherPrimitive::kAES256GCM)
    return ShortRoad::None;
  // Only with the processor's AES and carry-less multiply instructions (libsodium's
  // test): without them the lean libraries fall back to table lookups, OpenSSL does not.
  ensureLibraries();
  static const bool available = crypto_aead_aes256gcm_is_available() != 0;
  if (!available) return ShortRoad::None;
  if (primitive == PLMCipherPrimitive::kAES128GCM) return ShortRoad::AES128GCM;
  return ShortRoad::AES256GCM;
}

// libsodium's ChaCha20 pair of one nonce length (both take the same arguments).
struct SodiumChaCha {
  decltype(&crypto_aead_chacha20poly1305_ietf_encrypt_detached) seal;
  decltype(&crypto_aead_chacha20poly1305_ietf_decrypt_detached) open;
};

// nettle's AES-128-GCM on the direction's kept state (its round keys and GHASH key).
bool nettleAES128GCMRun(void* state, const uint8_t* nonce, const uint8_t* in, size_t size, uint8_t* out,
                        Bytes associated, bool encrypting, uint8_t* tag) {
  auto* gcm = static_cast<gcm_aes128_ctx*>(state);
  gcm_aes128_set_iv(gcm, 12, nonce);
  if (!associated.empty()) gcm_aes128_update(gcm, associated.size(), associated.data());
  if (encrypting) {
    gcm_aes128_encrypt(gcm, size, out, in);
    gcm_aes128_digest(gcm, kAEADTagLength, tag);
    return true;
  }
  gcm_aes128_decrypt(gcm, size, out, in);
  uint8_t computed[kAEADTagLength];
  gcm_aes128_digest(gcm, kAEADTagLength, computed);
  return CRYPTO_memcmp(computed, tag, kAEADTagLength) == 0;
}

bool shortRun(ShortRoad road, PLMCipherContext& context, PLMCipherMethod method, Bytes key, const uint8_t* nonce,
              const uint8_t* in, size_t size, uint8_t* out, Bytes associated, bool encrypting, uint8_t* tag) {
  ensureLibraries();
  unsigned long long tagLength = 0;
  if (road == ShortRoad::ChaCha20Poly1305 || road == ShortRoad::XChaCha20Poly1305) {
    if (key.size() != 32) return false;
    const SodiumChaCha chacha = road == ShortRoad::ChaCha20Poly1305
                                    ? SodiumChaCha{crypto_aead_chacha20poly1305_ietf_encrypt_detached,
                                                   crypto_aead_chacha20poly1305_ietf_decrypt_detached}
                                    : SodiumChaCha{crypto_aead_xchacha20poly1305_ietf_encrypt_detached,
                                                   crypto_aead_xchacha20poly1305_ietf_decrypt_detached};
    if (encrypting) {
      return chacha.seal(out, tag, &tagLength, in, size, associated.data(), associated.size(), nullptr, nonce,
                         key.data()) == 0;
    }
    return chacha.open(out, nullptr, in, size, tag, associated.data(), associated.size(), nonce, key.data()) == 0;
  }
  void* state = context.shortStateFor(method, key, encrypting);
  if (!state) return false;
  if (road == ShortRoad::AES128GCM) return nettleAES128GCMRun(state, nonce, in, size, out, associated, encrypting, tag);
  auto* aes = static_cast<crypto_aead_aes256gcm_state*>(state);
  if (encrypting) {
    return crypto_aead_aes256gcm_encrypt_detached_afternm(out, tag, &tagLength, in, size, associated.data(),
                                                          associated.size(), nullptr, nonce, aes) == 0;
  }
  return crypto_aead_aes256gcm_decrypt_detached_afternm(out, nullptr, in, size, tag, associated.data(),
                                                        associated.size(), nonce, aes) == 0;
}

bool evpAeadRun(PLMCipherContext& context, PLMCipherMethod method, Bytes key, const uint8_t* nonce, const uint8_t* in,
                size_t size, uint8_t* out, Bytes associated, bool encrypting, uint8_t* tag) {
  EVP_CIPHER_CTX* ctx = context.contextFor(method, key, {}, encrypting);
  if (!ctx) return false;
  // Only the nonce changes: the key schedule and the direction stay as set up.
  if (!EVP_CipherInit_ex2(ctx, nullptr, nullptr, nonce, encrypting ? 1 : 0, nullptr)) return false;
  int len = 0;
  if (!associated.empty() && !EVP_CipherUpdate(ctx, nullptr, &len, associated.data(), int(associated.size())))
    return false;
  // EVP takes int lengths; the chunk sizes here stay far below that.
  if (size > 0 && !EVP_CipherUpdate(ctx, out, &len, in, int(size))) return false;
  // The tag goes as a parameter, not through the control call, which builds the same
  // parameter list itself.
  OSSL_PARAM tagParameter[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag, kAEADTagLength),
                               OSSL_PARAM_construct_end()};
  if (!encrypting && !EVP_CIPHER_CTX_set_params(ctx, tagParameter)) return false;
  int finalLen = 0;
  if (!EVP_CipherFinal_ex(ctx, out + size, &finalLen)) return false;
  if (encrypting && !EVP_CIPHER_CTX_get_params(ctx, tagParameter)) return false;
  return true;
}

bool aeadRun(PLMCipherContext& context, PLMCipherMethod method, Bytes key, const uint8_t* nonce, const uint8_t* in,
             size_t size, uint8_t* out, Bytes associated, bool encrypting, uint8_t* tag) {
  const PLMCipherPrimitive primitive = primitiveOf(method);
  if (const ShortRoad road = shortRoad(primitive, size); road != ShortRoad::None) {
    return shortRun(road, context, method, key, nonce, in, size, out, associated, encrypting, tag);
  }
  if (runsOnEVP(primitive)) return evpAeadRun(context, method, key, nonce, in, size, out, associated, encrypting, tag);
  return false;
}

}  // namespace

// The direction's OpenSSL context, made at its first call.
bool runStreamContext(Bytes data, Bytes vector, Bytes key, PLMCipherContext& cryptor, PLMCipherMethod method,
                      bool encrypting, uint8_t* out) {
  EVP_CIPHER_CTX* ctx = nullptr;
  if (cryptor.holds(method, encrypting)) {
    ctx = cryptor.current();
  } else if (primitiveOf(method) == PLMCipherPrimitive::kRC4) {
    // RC4 is keyed with MD5(key || vector), so the vector still varies the keystream.
    if (key.size() != 16 || vector.size() != PLMEncryptor::initVectorLengthOfMethod(method)) return false;
    uint8_t rc4Key[16];
    if (!digestParts(DigestId::MD5, {key, vector}, rc4Key)) return false;
    ctx = cryptor.contextFor(method, Bytes(rc4Key, 16), {}, encrypting);
    OPENSSL_cleanse(rc4Key, sizeof rc4Key);
  } else {
    ctx = cryptor.contextFor(method, key, vector, encrypting);
  }
  if (!ctx) return false;
  size_t done = 0;
  while (done < data.size()) {
    const int piece = int(std::min<size_t>(data.size() - done, 1u << 30));
    int len = 0;
    if (!EVP_CipherUpdate(ctx, out + done, &len, data.data() + done, piece) || len != piece) return false;
    done += size_t(piece);
  }
  return true;
}

bool aeadSeal(PLMCipherContext& context, PLMCipherMethod method, Bytes key, const uint8_t* nonce, const uint8_t* in,
              size_t size, uint8_t* out, Bytes associated) {
  if (size > size_t(INT32_MAX) - 16) return false;
  return aeadRun(context, method, key, nonce, in, size, out, associated, true, out + size);
}

bool aeadOpen(PLMCipherContext& context, PLMCipherMethod method, Bytes key, const uint8_t* nonce, const uint8_t* in,
              size_t size, uint8_t* out, Bytes associated) {
  if (size < 16 || size > size_t(INT32_MAX)) return false;
  // The tag is read before `out` (which may alias `in`) is written.
  uint8_t tag[16];
  std::memcpy(tag, in + size - 16, 16);
  return aeadRun(context, method, key, nonce, in, size - 16, out, associated, false, tag);
}

}  // namespace plm::crypto

void PLMEncryptor::setRandomSourceForTesting(RandomSource source) {
  plm::crypto::gRandomSource.store(source, std::memory_order_release);
}
