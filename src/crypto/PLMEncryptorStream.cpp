// Shadowsocks payload ciphers: one packet, stream directions and AEAD chunks; the
// AES-ECB/CBC helpers.
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "crypto/PLMCryptoPrimitives.h"
#include "crypto/PLMEncryptor.h"

using namespace plm::crypto;

namespace {

constexpr size_t kAEADChunk = 0x3FFF;
constexpr size_t k2022Chunk = 0xFFFF;

// The method's row when a cipher operation may run it, else nullptr.
const PLMCipherMethodInfo* knownRow(PLMCipherMethod method) {
  const PLMCipherMethodInfo* row = PLMCipherMethodInfo::of(method);
  return row && row->family != PLMCipherFamily::kRefused ? row : nullptr;
}

bool isOpenSSL(PLMCipherPrimitive primitive) {
  return primitive < PLMCipherPrimitive::kOpenSSLCount;
}

// libsodium's stream ciphers: the keystream from the direction's byte counter, so
// that one long keystream continues across calls without a kept context.
bool runSodiumStream(Bytes data, Bytes vector, Bytes key, uint64_t* counter, const PLMCipherMethodInfo& row,
                     PLMData& out) {
  if (!counter || key.size() != 32 || vector.size() != row.vectorLength) return false;
  ensureLibraries();
  uint64_t block = *counter / 64;
  const size_t skip = size_t(*counter % 64);
  size_t n = data.size();
  const PLMCipherPrimitive primitive = row.primitive;
  if (primitive == PLMCipherPrimitive::kChaCha20IETF) {
    // The IETF variant has a 32-bit block counter; running past it would repeat the keystream.
    const uint64_t lastBlock = (*counter + n + 63) / 64;
    if (lastBlock > (uint64_t(1) << 32)) return false;
  }
  auto xorStream = [&](uint8_t* c, const uint8_t* m, size_t len, uint64_t ic) {
    switch (primitive) {
      case PLMCipherPrimitive::kSalsa20:
        return crypto_stream_salsa20_xor_ic(c, m, len, vector.data(), ic, key.data()) == 0;
      case PLMCipherPrimitive::kChaCha20:
        return crypto_stream_chacha20_xor_ic(c, m, len, vector.data(), ic, key.data()) == 0;
      case PLMCipherPrimitive::kChaCha20IETF:
        return crypto_stream_chacha20_ietf_xor_ic(c, m, len, vector.data(), uint32_t(ic), key.data()) == 0;
      default:
        return false;
    }
  };
  const size_t start = out.size();
  out.resize(start + n);
  uint8_t* w = out.data() + start;
  const uint8_t* in = data.data();
  if (skip != 0 && n > 0) {
    // The first block is shared with the previous call: take its keystream from offset `skip`.
    uint8_t ks[64] = {};
    if (!xorStream(ks, ks, 64, block)) return false;
    const size_t take = std::min(64 - skip, n);
    for (size_t i = 0; i < take; i++) w[i] = in[i] ^ ks[skip + i];
    sodium_memzero(ks, sizeof ks);
    w += take, in += take, n -= take;
    block++;
  }
  if (n > 0 && !xorStream(w, in, n, block)) {
    out.resize(start);
    return false;
  }
  *counter += data.size();
  return true;
}

bool runContextAppending(Bytes data, Bytes vector, Bytes key, PLMCipherContext& cryptor, PLMCipherMethod method,
                         bool encrypting, PLMData& out) {
  const size_t start = out.size();
  out.resize(start + data.size());
  if (runStreamContext(data, vector, key, cryptor, method, encrypting, out.data() + start)) return true;
  out.resize(start);
  return false;
}

// A stream method's bytes: passed through, or run by OpenSSL or libsodium.
bool runStream(Bytes data, Bytes vector, Bytes key, uint64_t* counter, PLMCipherContext& cryptor,
               const PLMCipherMethodInfo& row, bool encrypting, PLMData& out) {
  if (row.family == PLMCipherFamily::kNone) {
    out.insert(out.end(), data.begin(), data.end());
    return true;
  }
  if (isOpenSSL(row.primitive)) return runContextAppending(data, vector, key, cryptor, row.method, encrypting, out);
  return runSodiumStream(data, vector, key, counter, row, out);
}

bool isStreamFamily(const PLMCipherMethodInfo& row) {
  return row.family == PLMCipherFamily::kNone || row.family == PLMCipherFamily::kStream;
}

bool checkAEADArguments(const PLMCipherMethodInfo& row, std::span<uint8_t> nonce, Bytes key) {
  return nonce.size() == row.vectorLength && key.size() == row.keyLength;
}

}  // namespace

bool PLMEncryptor::encryptData(Bytes data, std::span<uint8_t> initVector, Bytes key, uint64_t* counter,
                               PLMCipherContext& cryptor, PLMCipherMethod method, bool includingLengthChunk,
                               PLMData& out, size_t start) {
  const PLMCipherMethodInfo* row = knownRow(method);
  auto refused = [&] {
    out.resize(start);
    return false;
  };
  if (!row) return refused();
  if (isStreamFamily(*row)) {
    out.resize(start);
    // libsodium's keystream can fail after the buffer grew.
    return runStream(data, initVector, key, counter, cryptor, *row, true, out) || refused();
  }
  if (!checkAEADArguments(*row, initVector, key)) return refused();

  // Work on a copy of the nonce: a failed seal leaves the caller's nonce as it was.
  uint8_t nonce[24];
  const size_t nonceLength = initVector.size();
  std::memcpy(nonce, initVector.data(), nonceLength);
  const bool is2022 = row->family == PLMCipherFamily::k2022;
  if (is2022 && !includingLengthChunk) {
    if (data.size() > k2022Chunk) return refused();
    out.resize(start + data.size() + kAEADTagLength);
    uint8_t* w = out.data() + start;
    if (!aeadSeal(cryptor, method, key, nonce, data.data(), data.size(), w)) return refused();
    incrementNonce(nonce, nonceLength);
  } else {
    const size_t maxChunk = is2022 ? k2022Chunk : kAEADChunk;
    const size_t chunks = (data.size() + maxChunk - 1) / maxChunk;
    const size_t total = data.size() + chunks * (2 + 2 * kAEADTagLength);
    out.resize(start + total);
    uint8_t* w = out.data() + start;
    for (size_t offset = 0; offset < data.size();) {
      const size_t n = std::min(maxChunk, data.size() - offset);
      uint8_t length[2];
      writeBE16(length, uint16_t(n));
      if (!aeadSeal(cryptor, method, key, nonce, length, 2, w)) return refused();
      incrementNonce(nonce, nonceLength);
      w += 2 + kAEADTagLength;
      if (!aeadSeal(cryptor, method, key, nonce, data.data() + offset, n, w)) return refused();
      incrementNonce(nonce, nonceLength);
      w += n + kAEADTagLength;
      offset += n;
    }
  }
  std::memcpy(initVector.data(), nonce, nonceLength);
  return true;
}

std::optional<PLMData> PLMEncryptor::encryptData(Bytes data, std::span<uint8_t> initVector, Bytes key,
                                                 uint64_t* counter, PLMCipherContext& cryptor, PLMCipherMethod method,
                                                 bool includingLengthChunk) {
  PLMData out;
  if (!encryptData(data, initVector, key, counter, cryptor, method, includingLengthChunk, out, 0)) return std::nullopt;
  return out;
}

bool PLMEncryptor::decryptData(Bytes data, std::span<uint8_t> initVector, Bytes key, uint64_t* counter,
                               PLMCipherContext& cryptor, PLMCipherMethod method, PLMData& trailingData,
                               uint16_t expectedPayloadLength, PLMData& out, size_t start) {
  const PLMCipherMethodInfo* row = knownRow(method);
  auto refused = [&] {
    out.resize(start);
    trailingData.clear();
    return false;
  };
  if (!row) return refused();
  if (isStreamFamily(*row)) {
    JoinedInput input(data, trailingData);
    out.resize(start);
    if (runStream(input.bytes(), initVector, key, counter, cryptor, *row, false, out)) return input.keep(input.size());
    out.resize(start);
    return input.fail();
  }
  if (!checkAEADArguments(*row, initVector, key)) return refused();
  const bool is2022 = row->family == PLMCipherFamily::k2022;

  uint8_t nonce[24];
  const size_t nonceLength = initVector.size();
  std::memcpy(nonce, initVector.data(), nonceLength);

  if (is2022 && expectedPayloadLength > 0) {
    // A fixed-size block without length (the 2022 response header); what follows
    // it is left for the caller's ordinary chunk decryption.
    JoinedInput input(data, trailingData);
    const size_t block = size_t(expectedPayloadLength) + kAEADTagLength;
    if (input.size() < block) {
      out.resize(start);
      return input.keep(0);
    }
    out.resize(start + expectedPayloadLength);
    if (!aeadOpen(cryptor, method, key, nonce, input.data(), block, out.data() + start)) {
      out.resize(start);
      return input.fail();
    }
    incrementNonce(nonce, nonceLength);
    std::memcpy(initVector.data(), nonce, nonceLength);
    return input.keep(block);
  }

  // A chunk: its sealed length, then the sealed payload. The sender never sets the two
  // high bits for the 16383-byte chunks.
  auto lengthOf = [&](const uint8_t* lengthBlockIn, uint16_t* announced) {
    uint8_t lengthBlock[2];
    if (!aeadOpen(cryptor, method, key, nonce, lengthBlockIn, 2 + kAEADTagLength, lengthBlock)) return false;
    *announced = readBE16(lengthBlock);
    return true;
  };
  auto payloadLength = [&](uint16_t announced) -> size_t { return is2022 ? announced : (announced & kAEADChunk); };
  JoinedInput input(data, trailingData, 2 + kAEADTagLength, [&](const uint8_t* p) -> size_t {
    uint16_t announced = 0;
    return lengthOf(p, &announced) ? 2 + kAEADTagLength + payloadLength(announced) + kAEADTagLength : 0;
  });
  auto failed = [&] {
    out.resize(start);
    return input.fail();
  };
  out.reserve(start + input.total());
  size_t used = start;
  size_t pos = 0;
  // The chunk that completes the waiting bytes comes first, then the read's own in place.
  do {
    const uint8_t* in = input.data();
    const size_t size = input.size();
    while (size - pos >= 2 + 2 * kAEADTagLength) {
      uint16_t announced = 0;
      if (!lengthOf(in + pos, &announced)) return failed();
      const size_t length = payloadLength(announced);
      if (size - pos < 2 + kAEADTagLength + length + kAEADTagLength)
        break;  // the same length block is opened again next time
      // A ChaCha length block with a high bit set breaks the stream; GCM ignores those bits.
      const bool chacha =
          method == PLMCipherMethod::kChaCha20IETFPoly1305 || method == PLMCipherMethod::kXChaCha20IETFPoly1305;
      if (chacha && length != announced) return failed();
      uint8_t nextNonce[24];
      std::memcpy(nextNonce, nonce, nonceLength);
      incrementNonce(nextNonce, nonceLength);
      if (!aeadOpen(cryptor, method, key, nextNonce, in + pos + 2 + kAEADTagLength, length + kAEADTagLength,
                    roomAt(out, used, length)))
        return failed();
      used += length;
      incrementNonce(nextNonce, nonceLength);
      std::memcpy(nonce, nextNonce, nonceLength);
      pos += 2 + kAEADTagLength + length + kAEADTagLength;
    }
  } while (input.next(pos));
  out.resize(used);
  std::memcpy(initVector.data(), nonce, nonceLength);
  return input.keep(pos);
}

std::optional<PLMData> PLMEncryptor::decryptData(Bytes data, std::span<uint8_t> initVector, Bytes key,
                                                 uint64_t* counter, PLMCipherContext& cryptor, PLMCipherMethod method,
                                                 PLMData& trailingData, uint16_t expectedPayloadLength) {
  PLMData out;
  if (!decryptData(data, initVector, key, counter, cryptor, method, trailingData, expectedPayloadLength, out, 0))
    return std::nullopt;
  return out;
}

// ---- One packet ----

namespace {

std::optional<PLMData> runOnce(Bytes data, Bytes initVector, Bytes key, PLMCipherMethod method, bool encrypting) {
  const PLMCipherMethodInfo* row = knownRow(method);
  if (!row) return std::nullopt;
  PLMData out;
  PLMCipherContext context;
  if (isStreamFamily(*row)) {
    uint64_t counter = 0;
    if (!runStream(data, initVector, key, &counter, context, *row, encrypting, out)) return std::nullopt;
    return out;
  }
  uint8_t nonce[24] = {};
  if (row->family == PLMCipherFamily::k2022) {
    if (initVector.size() != 12) return std::nullopt;
    std::memcpy(nonce, initVector.data(), 12);
  }
  if (key.size() != row->keyLength) return std::nullopt;
  if (encrypting) {
    if (data.empty()) return out;
    out.resize(data.size() + kAEADTagLength);
    if (!aeadSeal(context, method, key, nonce, data.data(), data.size(), out.data())) return std::nullopt;
  } else {
    if (data.size() < kAEADTagLength) return std::nullopt;
    out.resize(data.size() - kAEADTagLength);
    if (!aeadOpen(context, method, key, nonce, data.data(), data.size(), out.data())) return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<PLMData> PLMEncryptor::encryptDataOnce(Bytes data, Bytes initVector, Bytes key, PLMCipherMethod method) {
  return runOnce(data, initVector, key, method, true);
}

std::optional<PLMData> PLMEncryptor::decryptDataOnce(Bytes data, Bytes initVector, Bytes key, PLMCipherMethod method) {
  return runOnce(data, initVector, key, method, false);
}

// ---- AES helpers ----

namespace {

std::optional<PLMData> aesRun(Bytes data, Bytes key, bool cbc, bool encrypting) {
  PLMCipherPrimitive id;
  switch (key.size()) {
    case 16:
      id = cbc ? PLMCipherPrimitive::kAES128CBC : PLMCipherPrimitive::kAES128ECB;
      break;
    case 24:
      id = cbc ? PLMCipherPrimitive::kAES192CBC : PLMCipherPrimitive::kAES192ECB;
      break;
    case 32:
      id = cbc ? PLMCipherPrimitive::kAES256CBC : PLMCipherPrimitive::kAES256ECB;
      break;
    default:
      return std::nullopt;
  }
  if (!cbc && data.size() % 16 != 0) return std::nullopt;
  if (data.size() > size_t(INT_MAX) - 32) return std::nullopt;
  const EVP_CIPHER* c = cipher(id);
  if (!c) return std::nullopt;
  static const uint8_t kZeroVector[16] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return std::nullopt;
  PLMData out(data.size() + 16);
  int len = 0, finalLen = 0;
  bool ok = EVP_CipherInit_ex2(ctx, c, key.data(), cbc ? kZeroVector : nullptr, encrypting ? 1 : 0, nullptr) &&
            EVP_CIPHER_CTX_set_padding(ctx, cbc ? 1 : 0) &&
            EVP_CipherUpdate(ctx, out.data(), &len, data.data(), int(data.size())) &&
            EVP_CipherFinal_ex(ctx, out.data() + len, &finalLen);
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  out.resize(size_t(len + finalLen));
  return out;
}

}  // namespace

std::optional<PLMData> PLMEncryptor::aesECBEncryptData(Bytes data, Bytes key) {
  return aesRun(data, key, false, true);
}
std::optional<PLMData> PLMEncryptor::aesECBDecryptData(Bytes data, Bytes key) {
  return aesRun(data, key, false, false);
}
std::optional<PLMData> PLMEncryptor::aesEncryptData(Bytes data, Bytes key) {
  return aesRun(data, key, true, true);
}
std::optional<PLMData> PLMEncryptor::aesDecryptData(Bytes data, Bytes key) {
  return aesRun(data, key, true, false);
}
