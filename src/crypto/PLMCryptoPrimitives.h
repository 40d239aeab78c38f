#pragma once
// Building blocks shared by the cipher toolbox's files: big-endian fields, the
// ciphers and digests fetched once from OpenSSL, HMAC, the random source and the
// AEAD seal/open of one block. Internal to src/crypto; the other layers use
// PLMEncryptor.
#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/PLMCipherMethod.h"
#include "platform/PLMByteOrder.h"

class PLMCipherContext;

namespace plm::crypto {

using Bytes = std::span<const uint8_t>;

// The tag every AEAD cipher of the proxy protocols appends.
inline constexpr size_t kAEADTagLength = 16;

inline Bytes textBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

using plm::readBE16, plm::readBE32, plm::readBE64, plm::writeBE16, plm::writeBE32, plm::writeBE64;

// Runs the one-time set-up of OpenSSL and libsodium (libsodium picks its
// vectorised code there); cheap after the first call.
void ensureLibraries();

// The OpenSSL cipher of a primitive, fetched once per process (after
// PLMOpenSSLInit); nullptr for a libsodium primitive or when the provider that serves
// it is missing.
const EVP_CIPHER* cipher(PLMCipherPrimitive id);

enum class DigestId { MD5, SHA1, SHA224, SHA256, Count };
const EVP_MD* digest(DigestId id);
size_t digestLength(DigestId id);
// The digest of the parts laid end to end; `out` holds digestLength(id) bytes.
bool digestParts(DigestId id, std::initializer_list<Bytes> parts, uint8_t* out);
// HMAC of the parts laid end to end under `key`; `out` holds digestLength(id) bytes.
bool hmacParts(DigestId id, Bytes key, std::initializer_list<Bytes> parts, uint8_t* out);
// HKDF with SHA-1 (RFC 5869): extract under `salt`, expand with `info` to `length`
// bytes (at most 255 * 20) into `out`.
bool hkdfSHA1(Bytes key, Bytes salt, Bytes info, uint8_t* out, size_t length);

// Fills `out` from the system's secure random source, one retry on failure.
// A false answer must fail the caller's operation: there is no fallback.
bool randomBytes(uint8_t* out, size_t size);
// A uniform number in [0, bound) from the secure source; nullopt-like false on failure.
bool randomUniform(uint32_t bound, uint32_t* value);

uint64_t unixTimeNow();

// AES-128's 11 round keys expanded with the processor's AES instructions (no table
// lookups on the key), laid out as nettle's aes128_ctx holds them (FIPS-197 byte order).
// Only where the processor has them (the short AES-GCM road's test).
void expandAES128Key(uint32_t* roundKeys, const uint8_t* key);

// One AEAD block of an AEAD or 2022 method: AES-GCM (the key schedule is cached in
// `context`) or libsodium's (X)ChaCha20-Poly1305. `out` receives size + 16 bytes
// (ciphertext then tag) for a seal, size - 16 for an open; it may equal `in`.
bool aeadSeal(PLMCipherContext& context, PLMCipherMethod method, Bytes key, const uint8_t* nonce, const uint8_t* in,
              size_t size, uint8_t* out, Bytes associated = {});
bool aeadOpen(PLMCipherContext& context, PLMCipherMethod method, Bytes key, const uint8_t* nonce, const uint8_t* in,
              size_t size, uint8_t* out, Bytes associated = {});

// An OpenSSL stream method (and the VMess CFB pieces): runs the direction's context,
// made at its first call from key and vector (RC4 from MD5(key || vector)). `out` holds
// data.size() bytes and may equal data.data().
bool runStreamContext(Bytes data, Bytes vector, Bytes key, PLMCipherContext& cryptor, PLMCipherMethod method,
                      bool encrypting, uint8_t* out);

// The nonce as one little-endian number over its whole length, plus one.
inline void incrementNonce(uint8_t* nonce, size_t size) {
  for (size_t i = 0; i < size; i++) {
    if (++nonce[i] != 0) break;
  }
}

// Room for `n` bytes of `out` at `at`, for a writer that learns its end only as it
// goes (resizing to a known end does the same). A buffer already longer (one kept from
// an earlier read) is written over: only growth past its size is filled with zeros.
inline uint8_t* roomAt(std::vector<uint8_t>& out, size_t at, size_t n) {
  if (out.size() < at + n) out.resize(at + n);
  return out.data() + at;
}

// The bytes a stream decoder works on: the trailing buffer's bytes followed by the
// new ones. Without trailing bytes (the usual case) the new bytes are read in place
// and nothing is copied; only the unfinished unit at the end is kept.
class JoinedInput {
 public:
  JoinedInput(Bytes data, std::vector<uint8_t>& trailing) : trailing_(trailing) {
    if (trailing.empty()) {
      bytes_ = data;
    } else {
      trailing.insert(trailing.end(), data.begin(), data.end());
      bytes_ = Bytes(trailing);
      joined_ = true;
    }
  }
  // The same for a decoder of length-prefixed units that moves on with `next`: the
  // waiting bytes get only what completes their unit, not a copy of the whole read.
  // `unitLength` answers a unit's whole length from its first `header` bytes (0 when
  // it cannot tell: then everything is joined).
  template <class UnitLength>
  JoinedInput(Bytes data, std::vector<uint8_t>& trailing, size_t header, UnitLength unitLength) : trailing_(trailing) {
    if (trailing.empty()) {
      bytes_ = data;
      return;
    }
    size_t taken = 0;
    auto topUpTo = [&](size_t wanted) {
      const size_t n = wanted > trailing.size() ? std::min(wanted - trailing.size(), data.size() - taken) : 0;
      trailing.insert(trailing.end(), data.begin() + long(taken), data.begin() + long(taken + n));
      taken += n;
    };
    topUpTo(header);
    const size_t unit = trailing.size() >= header ? unitLength(trailing.data()) : 0;
    topUpTo(unit > 0 ? unit : SIZE_MAX);
    bytes_ = Bytes(trailing);
    rest_ = data.subspan(taken);
    joined_ = true;
  }
  Bytes bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }
  const uint8_t* data() const { return bytes_.data(); }
  // The bytes now and those `next` would still bring.
  size_t total() const { return bytes_.size() + rest_.size(); }
  // The decoder read up to `pos`: the read's bytes after the joined unit come next,
  // in place, from `pos` 0 (false when there are none). Bytes left unread are joined
  // to them first.
  bool next(size_t& pos) {
    if (rest_.empty()) return false;
    if (pos == bytes_.size()) {
      bytes_ = rest_;
      joined_ = false;
    } else {
      trailing_.erase(trailing_.begin(), trailing_.begin() + long(pos));
      trailing_.insert(trailing_.end(), rest_.begin(), rest_.end());
      bytes_ = Bytes(trailing_);
    }
    rest_ = {};
    pos = 0;
    return true;
  }
  // Leaves bytes [from, end) in the trailing buffer and answers true.
  bool keep(size_t from) {
    if (joined_) {
      trailing_.erase(trailing_.begin(), trailing_.begin() + long(from));
      trailing_.insert(trailing_.end(), rest_.begin(), rest_.end());
    } else {
      trailing_.assign(bytes_.begin() + long(from), bytes_.end());
    }
    bytes_ = {};
    rest_ = {};
    return true;
  }
  // A broken stream: nothing is kept.
  bool fail() {
    trailing_.clear();
    bytes_ = {};
    rest_ = {};
    return false;
  }

 private:
  std::vector<uint8_t>& trailing_;
  Bytes bytes_;
  Bytes rest_;  // the read's bytes after the joined unit
  bool joined_ = false;
};

}  // namespace plm::crypto
