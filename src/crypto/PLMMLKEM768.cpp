// ML-KEM-768 after FIPS 203: k = 3, eta1 = eta2 = 2, du = 10, dv = 4, q = 3329.
#include "crypto/PLMMLKEM768.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>

namespace {

constexpr int kN = 256;
constexpr int kK = 3;
constexpr uint32_t kQ = 3329;
constexpr int kEta = 2;
constexpr int kDU = 10;
constexpr int kDV = 4;
constexpr size_t kPolyBytes = 384;  // 256 coefficients of 12 bits
constexpr size_t kU = kK * 32 * kDU;
constexpr size_t kPKEKeyLength = kK * kPolyBytes;

using Poly = std::array<uint16_t, kN>;
using Vec = std::array<Poly, kK>;

// ζ^BitRev7(i) mod q for ζ = 17, i = 0..127.
constexpr std::array<uint16_t, 128> makeZetas() {
  std::array<uint16_t, 128> out{};
  for (int i = 0; i < 128; i++) {
    int rev = 0;
    for (int b = 0; b < 7; b++) rev |= ((i >> b) & 1) << (6 - b);
    uint32_t z = 1;
    for (int e = 0; e < rev; e++) z = z * 17 % kQ;
    out[i] = static_cast<uint16_t>(z);
  }
  return out;
}
// ζ^(2·BitRev7(i)+1) mod q, the moduli of the degree-two factors.
constexpr std::array<uint16_t, 128> makeGammas() {
  std::array<uint16_t, 128> out{};
  for (int i = 0; i < 128; i++) {
    int rev = 0;
    for (int b = 0; b < 7; b++) rev |= ((i >> b) & 1) << (6 - b);
    uint32_t z = 1;
    for (int e = 0; e < 2 * rev + 1; e++) z = z * 17 % kQ;
    out[i] = static_cast<uint16_t>(z);
  }
  return out;
}
constexpr auto kZetas = makeZetas();
constexpr auto kGammas = makeGammas();

inline uint16_t add(uint32_t a, uint32_t b) {
  return static_cast<uint16_t>((a + b) % kQ);
}
inline uint16_t sub(uint32_t a, uint32_t b) {
  return static_cast<uint16_t>((a + kQ - b) % kQ);
}
inline uint16_t mul(uint32_t a, uint32_t b) {
  return static_cast<uint16_t>(a * b % kQ);
}

void ntt(Poly& f) {
  int i = 1;
  for (int len = 128; len >= 2; len /= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      uint32_t zeta = kZetas[i++];
      for (int j = start; j < start + len; j++) {
        uint16_t t = mul(zeta, f[j + len]);
        f[j + len] = sub(f[j], t);
        f[j] = add(f[j], t);
      }
    }
  }
}

void inverseNTT(Poly& f) {
  int i = 127;
  for (int len = 2; len <= 128; len *= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      uint32_t zeta = kZetas[i--];
      for (int j = start; j < start + len; j++) {
        uint16_t t = f[j];
        f[j] = add(t, f[j + len]);
        f[j + len] = mul(zeta, sub(f[j + len], t));
      }
    }
  }
  for (auto& c : f) c = mul(c, 3303);  // 128^-1 mod q
}

// Adds the NTT-domain product a∘b to acc.
void multiplyAdd(Poly& acc, const Poly& a, const Poly& b) {
  for (int i = 0; i < 128; i++) {
    uint32_t a0 = a[2 * i], a1 = a[2 * i + 1], b0 = b[2 * i], b1 = b[2 * i + 1];
    uint16_t c0 = add(mul(a0, b0), mul(mul(a1, b1), kGammas[i]));
    uint16_t c1 = add(mul(a0, b1), mul(a1, b0));
    acc[2 * i] = add(acc[2 * i], c0);
    acc[2 * i + 1] = add(acc[2 * i + 1], c1);
  }
}

// ---- hashes

bool digest(const EVP_MD* md, std::initializer_list<std::span<const uint8_t>> parts, uint8_t* out, size_t outLength) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, md, nullptr) == 1;
  for (auto part : parts) ok = ok && EVP_DigestUpdate(ctx, part.data(), part.size()) == 1;
  if (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) {
    ok = ok && EVP_DigestFinalXOF(ctx, out, outLength) == 1;
  } else {
    ok = ok && static_cast<size_t>(EVP_MD_get_size(md)) == outLength && EVP_DigestFinal_ex(ctx, out, nullptr) == 1;
  }
  EVP_MD_CTX_free(ctx);
  return ok;
}

// ---- sampling

// Rejection sampling of a uniform NTT-domain polynomial from SHAKE128(ρ‖j‖i). OpenSSL
// 3.0 cannot squeeze a SHAKE state twice, so a longer output is asked for again in
// the rare case the first did not yield 256 coefficients (a prefix stays the same).
bool sampleNTT(Poly& out, std::span<const uint8_t> rho, uint8_t j, uint8_t i) {
  const uint8_t index[2] = {j, i};
  for (size_t length = 168 * 6; length <= 168 * 48; length *= 2) {
    PLMData stream(length);
    if (!digest(EVP_shake128(), {rho, index}, stream.data(), length)) return false;
    int count = 0;
    for (size_t at = 0; at + 3 <= length && count < kN; at += 3) {
      uint16_t d1 = static_cast<uint16_t>(stream[at] | ((stream[at + 1] & 0x0f) << 8));
      uint16_t d2 = static_cast<uint16_t>((stream[at + 1] >> 4) | (stream[at + 2] << 4));
      if (d1 < kQ) out[count++] = d1;
      if (d2 < kQ && count < kN) out[count++] = d2;
    }
    if (count == kN) return true;
  }
  return false;
}

// Centred binomial sample with η = 2 from PRF(s, n) = SHAKE256(s‖n, 128 bytes).
bool sampleCBD(Poly& out, std::span<const uint8_t> seed, uint8_t n) {
  uint8_t bytes[64 * kEta];
  const uint8_t counter[1] = {n};
  if (!digest(EVP_shake256(), {seed, counter}, bytes, sizeof bytes)) return false;
  for (int i = 0; i < kN; i++) {
    // Four bits per coefficient: two for x, two for y.
    uint8_t bits = static_cast<uint8_t>((bytes[i / 2] >> (4 * (i % 2))) & 0x0f);
    uint32_t x = (bits & 1) + ((bits >> 1) & 1);
    uint32_t y = ((bits >> 2) & 1) + ((bits >> 3) & 1);
    out[i] = sub(x, y);
  }
  return true;
}

// ---- encodings (little-endian bit strings)

void encode(const Poly& f, int d, uint8_t* out) {
  uint32_t buffer = 0;
  int bits = 0;
  size_t at = 0;
  for (int i = 0; i < kN; i++) {
    buffer |= static_cast<uint32_t>(f[i]) << bits;
    bits += d;
    while (bits >= 8) {
      out[at++] = static_cast<uint8_t>(buffer);
      buffer >>= 8;
      bits -= 8;
    }
  }
}

void decode(Poly& f, int d, const uint8_t* in) {
  uint32_t buffer = 0;
  int bits = 0;
  size_t at = 0;
  const uint32_t mask = (1u << d) - 1;
  for (int i = 0; i < kN; i++) {
    while (bits < d) {
      buffer |= static_cast<uint32_t>(in[at++]) << bits;
      bits += 8;
    }
    f[i] = static_cast<uint16_t>(buffer & mask);
    buffer >>= d;
    bits -= d;
  }
}

uint16_t compress(uint16_t x, int d) {
  // round(2^d · x / q) mod 2^d, without a division by a secret-dependent value.
  uint64_t scaled = (static_cast<uint64_t>(x) << (d + 1)) + kQ;
  return static_cast<uint16_t>((scaled / (2 * kQ)) & ((1u << d) - 1));
}

uint16_t decompress(uint16_t y, int d) {
  return static_cast<uint16_t>((static_cast<uint32_t>(y) * kQ + (1u << (d - 1))) >> d);
}

// ---- K-PKE

bool expandMatrix(std::array<Vec, kK>& a, std::span<const uint8_t> rho) {
  for (int i = 0; i < kK; i++) {
    for (int j = 0; j < kK; j++) {
      if (!sampleNTT(a[i][j], rho, static_cast<uint8_t>(j), static_cast<uint8_t>(i))) return false;
    }
  }
  return true;
}

// ek = ByteEncode12(t̂) ‖ ρ, dk = ByteEncode12(ŝ).
bool pkeKeyGen(std::span<const uint8_t> d, uint8_t* ek, uint8_t* dk) {
  uint8_t rhoSigma[64];
  const uint8_t k[1] = {kK};
  if (!digest(EVP_sha3_512(), {d, k}, rhoSigma, 64)) return false;
  std::span<const uint8_t> rho(rhoSigma, 32), sigma(rhoSigma + 32, 32);
  std::array<Vec, kK> a;
  if (!expandMatrix(a, rho)) return false;
  Vec s, e;
  uint8_t n = 0;
  for (auto& p : s)
    if (!sampleCBD(p, sigma, n++)) return false;
  for (auto& p : e)
    if (!sampleCBD(p, sigma, n++)) return false;
  for (auto& p : s) ntt(p);
  for (auto& p : e) ntt(p);
  for (int i = 0; i < kK; i++) {
    Poly t = e[i];
    for (int j = 0; j < kK; j++) multiplyAdd(t, a[i][j], s[j]);
    encode(t, 12, ek + i * kPolyBytes);
    encode(s[i], 12, dk + i * kPolyBytes);
  }
  std::memcpy(ek + kPKEKeyLength, rho.data(), 32);
  OPENSSL_cleanse(rhoSigma, sizeof rhoSigma);
  return true;
}

bool pkeEncrypt(std::span<const uint8_t> ek, std::span<const uint8_t> m, std::span<const uint8_t> r, uint8_t* c) {
  Vec t;
  for (int i = 0; i < kK; i++) decode(t[i], 12, ek.data() + i * kPolyBytes);
  std::span<const uint8_t> rho = ek.subspan(kPKEKeyLength, 32);
  std::array<Vec, kK> a;
  if (!expandMatrix(a, rho)) return false;
  Vec y, e1;
  Poly e2;
  uint8_t n = 0;
  for (auto& p : y)
    if (!sampleCBD(p, r, n++)) return false;
  for (auto& p : e1)
    if (!sampleCBD(p, r, n++)) return false;
  if (!sampleCBD(e2, r, n++)) return false;
  for (auto& p : y) ntt(p);
  for (int i = 0; i < kK; i++) {
    Poly u{};
    for (int j = 0; j < kK; j++) multiplyAdd(u, a[j][i], y[j]);
    inverseNTT(u);
    for (int x = 0; x < kN; x++) u[x] = compress(add(u[x], e1[i][x]), kDU);
    encode(u, kDU, c + i * 32 * kDU);
  }
  Poly v{};
  for (int j = 0; j < kK; j++) multiplyAdd(v, t[j], y[j]);
  inverseNTT(v);
  Poly mu;
  decode(mu, 1, m.data());
  for (int x = 0; x < kN; x++) v[x] = compress(add(add(v[x], e2[x]), decompress(mu[x], 1)), kDV);
  encode(v, kDV, c + kU);
  return true;
}

void pkeDecrypt(const uint8_t* dk, const uint8_t* c, uint8_t* m) {
  Poly w{};
  for (int i = 0; i < kK; i++) {
    Poly u, s;
    decode(u, kDU, c + i * 32 * kDU);
    for (auto& x : u) x = decompress(x, kDU);
    ntt(u);
    decode(s, 12, dk + i * kPolyBytes);
    multiplyAdd(w, s, u);
  }
  inverseNTT(w);
  Poly v;
  decode(v, kDV, c + kU);
  for (int x = 0; x < kN; x++) w[x] = compress(sub(decompress(v[x], kDV), w[x]), 1);
  encode(w, 1, m);
}

// Every 12-bit value of the key's polynomial part is below q.
bool encapsulationKeyIsCanonical(std::span<const uint8_t> ek) {
  for (int i = 0; i < kK; i++) {
    Poly t;
    decode(t, 12, ek.data() + i * kPolyBytes);
    for (auto c : t)
      if (c >= kQ) return false;
  }
  return true;
}

}  // namespace

std::optional<PLMMLKEM768::KeyPair> PLMMLKEM768::generateKeyPair() {
  uint8_t seed[kSeedLength];
  if (RAND_bytes(seed, sizeof seed) != 1) return std::nullopt;
  auto pair = keyPairFromSeed(seed);
  OPENSSL_cleanse(seed, sizeof seed);
  return pair;
}

std::optional<PLMMLKEM768::KeyPair> PLMMLKEM768::keyPairFromSeed(std::span<const uint8_t> seed) {
  if (seed.size() != kSeedLength) return std::nullopt;
  KeyPair pair;
  pair.encapsulationKey.resize(kEncapsulationKeyLength);
  pair.decapsulationKey.resize(kDecapsulationKeyLength);
  uint8_t* dk = pair.decapsulationKey.data();
  if (!pkeKeyGen(seed.first(32), pair.encapsulationKey.data(), dk)) return std::nullopt;
  // dk = dk_pke ‖ ek ‖ H(ek) ‖ z
  std::memcpy(dk + kPKEKeyLength, pair.encapsulationKey.data(), kEncapsulationKeyLength);
  if (!digest(EVP_sha3_256(), {pair.encapsulationKey}, dk + kPKEKeyLength + kEncapsulationKeyLength, 32)) {
    return std::nullopt;
  }
  std::memcpy(dk + kPKEKeyLength + kEncapsulationKeyLength + 32, seed.data() + 32, 32);
  return pair;
}

std::optional<PLMMLKEM768::Encapsulation> PLMMLKEM768::encapsulate(std::span<const uint8_t> encapsulationKey) {
  uint8_t message[kMessageLength];
  if (RAND_bytes(message, sizeof message) != 1) return std::nullopt;
  auto result = encapsulate(encapsulationKey, message);
  OPENSSL_cleanse(message, sizeof message);
  return result;
}

std::optional<PLMMLKEM768::Encapsulation> PLMMLKEM768::encapsulate(std::span<const uint8_t> encapsulationKey,
                                                                   std::span<const uint8_t> message) {
  if (encapsulationKey.size() != kEncapsulationKeyLength || message.size() != kMessageLength) return std::nullopt;
  if (!encapsulationKeyIsCanonical(encapsulationKey)) return std::nullopt;
  uint8_t h[32], kr[64];
  if (!digest(EVP_sha3_256(), {encapsulationKey}, h, 32)) return std::nullopt;
  if (!digest(EVP_sha3_512(), {message, h}, kr, 64)) return std::nullopt;
  Encapsulation out;
  out.ciphertext.resize(kCiphertextLength);
  if (!pkeEncrypt(encapsulationKey, message, std::span<const uint8_t>(kr + 32, 32), out.ciphertext.data())) {
    return std::nullopt;
  }
  out.sharedSecret.assign(kr, kr + 32);
  OPENSSL_cleanse(kr, sizeof kr);
  return out;
}

std::optional<PLMData> PLMMLKEM768::decapsulate(std::span<const uint8_t> decapsulationKey,
                                                std::span<const uint8_t> ciphertext) {
  if (decapsulationKey.size() != kDecapsulationKeyLength || ciphertext.size() != kCiphertextLength) {
    return std::nullopt;
  }
  const uint8_t* dk = decapsulationKey.data();
  std::span<const uint8_t> ek = decapsulationKey.subspan(kPKEKeyLength, kEncapsulationKeyLength);
  std::span<const uint8_t> h = decapsulationKey.subspan(kPKEKeyLength + kEncapsulationKeyLength, 32);
  std::span<const uint8_t> z = decapsulationKey.subspan(kPKEKeyLength + kEncapsulationKeyLength + 32, 32);
  uint8_t check[32];
  if (!digest(EVP_sha3_256(), {ek}, check, 32) || CRYPTO_memcmp(check, h.data(), 32) != 0) return std::nullopt;

  uint8_t m[32], kr[64], rejection[32];
  pkeDecrypt(dk, ciphertext.data(), m);
  if (!digest(EVP_sha3_512(), {std::span<const uint8_t>(m, 32), h}, kr, 64)) return std::nullopt;
  if (!digest(EVP_shake256(), {z, ciphertext}, rejection, 32)) return std::nullopt;
  PLMData again(kCiphertextLength);
  if (!pkeEncrypt(ek, std::span<const uint8_t>(m, 32), std::span<const uint8_t>(kr + 32, 32), again.data())) {
    return std::nullopt;
  }
  // Constant-time choice between the derived and the rejection secret.
  uint8_t differs = CRYPTO_memcmp(again.data(), ciphertext.data(), kCiphertextLength) != 0 ? 0xff : 0x00;
  PLMData secret(32);
  for (int i = 0; i < 32; i++) {
    secret[i] = static_cast<uint8_t>((kr[i] & ~differs) | (rejection[i] & differs));
  }
  OPENSSL_cleanse(m, sizeof m);
  OPENSSL_cleanse(kr, sizeof kr);
  return secret;
}
