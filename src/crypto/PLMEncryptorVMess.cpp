// VMess: key derivation, AEAD request and response headers, legacy header pieces
// and the body chunks in both directions.
#include <zlib.h>

#include <cstring>
#include <memory>

#include "crypto/PLMCryptoPrimitives.h"
#include "crypto/PLMEncryptor.h"
#include "crypto/PLMHMAC.h"

using namespace plm::crypto;

namespace {

constexpr size_t kBodyChunk = 16300;

// One AES-128-GCM block of the AEAD headers under KDF-derived key and nonce.
bool headerSeal(Bytes key, Bytes nonce, Bytes associated, Bytes plain, uint8_t* out) {
  PLMCipherContext context;
  return aeadSeal(context, PLMCipherMethod::kAES128GCM, key, nonce.data(), plain.data(), plain.size(), out, associated);
}

bool headerOpen(Bytes key, Bytes nonce, const uint8_t* in, size_t size, uint8_t* out) {
  PLMCipherContext context;
  return aeadOpen(context, PLMCipherMethod::kAES128GCM, key, nonce.data(), in, size, out);
}

bool isBodyMethod(PLMCipherMethod method) {
  return method == PLMCipherMethod::kNone || method == PLMCipherMethod::kAES128CFB ||
         method == PLMCipherMethod::kAES128GCM || method == PLMCipherMethod::kChaCha20IETFPoly1305;
}

// AES-CFB of the key's size: 16 bytes (the VMess command key) is AES-128.
PLMCipherMethod aesCFBOfKey(Bytes key) {
  switch (key.size()) {
    case 16:
      return PLMCipherMethod::kAES128CFB;
    case 24:
      return PLMCipherMethod::kAES192CFB;
    case 32:
      return PLMCipherMethod::kAES256CFB;
    default:
      return PLMCipherMethod::kUnsupported;
  }
}

uint32_t fnv1a(const uint8_t* p, size_t n, uint32_t h = 0x811C9DC5u) {
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x01000193u;
  return h;
}

// Where decrypted chunks go: one joined buffer (TCP) or one datagram each (UDP).
// An empty chunk still gets a valid (unused) pointer to write its nothing to.
uint8_t gNoBytes[1];

struct JoinedSink {
  PLMData& out;
  size_t used;  // where the next chunk lands; `out` may be longer (a kept buffer's old bytes)
  // The plaintext of `n` input bytes is never longer: one allocation for the call
  // instead of a larger buffer (and a copy) at every chunk.
  void expect(size_t n) { out.reserve(used + n); }
  uint8_t* reserve(size_t n) {
    if (n == 0) return gNoBytes;
    uint8_t* at = roomAt(out, used, n);
    used += n;
    return at;
  }
  void commit(size_t) {}
};

struct DatagramSink {
  std::vector<PLMUDPPayload>& list;
  PLMData chunk;
  void expect(size_t) {}
  uint8_t* reserve(size_t n) {
    if (n == 0) return gNoBytes;
    chunk.assign(n, 0);
    return chunk.data();
  }
  void commit(size_t n) {
    if (n > 0) list.push_back(PLMUDPPayload::initWithPayload(std::move(chunk), std::nullopt, 0));
    chunk = PLMData();
  }
};

template <class Sink>
bool decryptBody(Bytes data, std::span<uint8_t> nonceObject, Bytes key, PLMCipherContext& cryptor,
                 PLMCipherMethod method, PLMData& trailingData, Sink& sink) {
  if (!isBodyMethod(method)) {
    trailingData.clear();
    return false;
  }
  if (method == PLMCipherMethod::kAES128CFB) {
    // The legacy body is one CFB stream: decrypt the new bytes onto the plaintext
    // kept from the last call, then cut chunks out of the plaintext.
    const size_t old = trailingData.size();
    trailingData.resize(old + data.size());
    if (!runStreamContext(data, nonceObject, key, cryptor, method, false, trailingData.data() + old)) {
      trailingData.clear();
      return false;
    }
    const uint8_t* in = trailingData.data();
    const size_t size = trailingData.size();
    sink.expect(size);
    size_t pos = 0;
    while (size - pos > 2) {
      const size_t length = readBE16(in + pos);
      // A chunk always carries its 4-byte checksum; a shorter one can never
      // complete, so waiting for it would stall the stream for good.
      if (length < 4) {
        trailingData.clear();
        return false;
      }
      if (size - pos - 2 < length) break;
      const uint8_t* body = in + pos + 6;
      if (fnv1a(body, length - 4) != readBE32(in + pos + 2)) {
        trailingData.clear();
        return false;
      }
      std::memcpy(sink.reserve(length - 4), body, length - 4);
      sink.commit(length - 4);
      pos += 2 + length;
    }
    trailingData.erase(trailingData.begin(), trailingData.begin() + long(pos));
    return true;
  }

  // A chunk is its 2-byte length and that many bytes; only the low 14 bits of an
  // AEAD chunk's length count.
  const size_t lengthMask = method == PLMCipherMethod::kNone ? 0xFFFF : 0x3FFF;
  JoinedInput input(data, trailingData, 2, [&](const uint8_t* p) { return 2 + (readBE16(p) & lengthMask); });
  sink.expect(input.total());
  size_t pos = 0;
  // The chunk that completes the waiting bytes comes first, then the read's own in place.
  if (method == PLMCipherMethod::kNone) {
    do {
      const uint8_t* in = input.data();
      const size_t size = input.size();
      // An empty chunk (the server's end of the body) is taken like any other.
      while (size - pos >= 2) {
        const size_t length = readBE16(in + pos);
        if (size - pos - 2 < length) break;
        std::memcpy(sink.reserve(length), in + pos + 2, length);
        sink.commit(length);
        pos += 2 + length;
      }
    } while (input.next(pos));
    return input.keep(pos);
  }

  if (nonceObject.size() != 12) return input.fail();
  uint8_t nonce[12];
  std::memcpy(nonce, nonceObject.data(), 12);
  uint16_t count = readBE16(nonce);
  do {
    const uint8_t* in = input.data();
    const size_t size = input.size();
    while (size - pos >= 2 + kAEADTagLength) {
      const size_t length = readBE16(in + pos) & lengthMask;
      if (length < kAEADTagLength) return input.fail();
      if (size - pos - 2 < length) break;
      writeBE16(nonce, count);
      uint8_t* out = sink.reserve(length - kAEADTagLength);
      if (!aeadOpen(cryptor, method, key, nonce, in + pos + 2, length, out)) return input.fail();
      sink.commit(length - kAEADTagLength);
      count = uint16_t(count + 1);
      pos += 2 + length;
    }
  } while (input.next(pos));
  writeBE16(nonceObject.data(), count);
  return input.keep(pos);
}

}  // namespace

// ---- Key derivation ----

PLMData PLMEncryptor::vmessKDF(Bytes key, std::initializer_list<Bytes> metas) {
  auto h = std::make_shared<const PLMHMAC>(textBytes("VMess AEAD KDF"), PLMHMAC::kAlgorithmSHA256);
  for (Bytes path : metas) h = std::make_shared<const PLMHMAC>(path, h);
  return h->hashMessage(key);
}

PLMData PLMEncryptor::vmessKDF16(Bytes key, std::initializer_list<Bytes> metas) {
  PLMData d = vmessKDF(key, metas);
  d.resize(16);
  return d;
}

// ---- AEAD headers ----

std::optional<PLMData> PLMEncryptor::encryptVmessAeadHeader(Bytes command, Bytes key) {
  uint8_t random[12];
  if (!randomBytes(random, sizeof random)) return std::nullopt;
  return encryptVmessAeadHeader(command, key, unixTimeNow(), Bytes(random, 4), Bytes(random + 4, 8));
}

std::optional<PLMData> PLMEncryptor::encryptVmessAeadHeader(Bytes command, Bytes key, uint64_t unixTime,
                                                            Bytes authRandom, Bytes connectionNonce) {
  if (command.size() > 0xFFFF || authRandom.size() != 4 || connectionNonce.size() != 8) return std::nullopt;
  uint8_t authID[16];
  writeBE64(authID, unixTime);
  std::memcpy(authID + 8, authRandom.data(), 4);
  writeBE32(authID + 12, uint32_t(crc32(0, authID, 12)));
  auto sealedID = aesECBEncryptData(Bytes(authID, 16), vmessKDF16(key, {textBytes("AES Auth ID Encryption")}));
  if (!sealedID) return std::nullopt;
  const Bytes a(*sealedID);
  const Bytes n = connectionNonce;

  PLMData out(16 + 18 + 8 + command.size() + kAEADTagLength);
  std::memcpy(out.data(), a.data(), 16);
  uint8_t length[2];
  writeBE16(length, uint16_t(command.size()));
  if (!headerSeal(vmessKDF16(key, {textBytes("VMess Header AEAD Key_Length"), a, n}),
                  vmessKDF(key, {textBytes("VMess Header AEAD Nonce_Length"), a, n}), a, Bytes(length, 2),
                  out.data() + 16))
    return std::nullopt;
  std::memcpy(out.data() + 34, n.data(), 8);
  if (!headerSeal(vmessKDF16(key, {textBytes("VMess Header AEAD Key"), a, n}),
                  vmessKDF(key, {textBytes("VMess Header AEAD Nonce"), a, n}), a, command, out.data() + 42))
    return std::nullopt;
  return out;
}

int32_t PLMEncryptor::decryptVmessAeadHeader(Bytes data, Bytes initVector, Bytes key) {
  if (data.size() < 18) return -1;
  uint8_t length[2];
  if (!headerOpen(vmessKDF16(key, {textBytes("AEAD Resp Header Len Key")}),
                  vmessKDF(initVector, {textBytes("AEAD Resp Header Len IV")}), data.data(), 18, length))
    return -1;
  const size_t total = size_t(readBE16(length)) + 34;
  if (data.size() >= total) {
    PLMData header(total - 34);
    if (!headerOpen(vmessKDF16(key, {textBytes("AEAD Resp Header Key")}),
                    vmessKDF(initVector, {textBytes("AEAD Resp Header IV")}), data.data() + 18, total - 18,
                    header.data()))
      return -1;
  }
  return int32_t(total);
}

// ---- Legacy header pieces ----

std::optional<PLMData> PLMEncryptor::UUIDDataWithString(std::string_view uuid) {
  std::string hex;
  hex.reserve(32);
  for (char c : uuid)
    if (c != '-') hex.push_back(c);
  if (hex.size() != 32) return std::nullopt;
  return dataWithHexString(hex);
}

std::optional<PLMData> PLMEncryptor::generateEncryptKeyFromUUID(std::string_view uuid) {
  auto bytes = UUIDDataWithString(uuid);
  if (!bytes) return std::nullopt;
  PLMData key(16);
  if (!digestParts(DigestId::MD5, {Bytes(*bytes), textBytes("c48619fe-8f02-49e0-b9e9-edf763e17e21")}, key.data()))
    return std::nullopt;
  return key;
}

PLMData PLMEncryptor::vmessDataFromTime() {
  PLMData t(8);
  writeBE64(t.data(), unixTimeNow());
  return t;
}

PLMData PLMEncryptor::generateVmessVerificationFromKey(Bytes key, Bytes time) {
  PLMData out(16);
  if (!hmacParts(DigestId::MD5, key, {time}, out.data())) out.clear();
  return out;
}

std::optional<PLMData> PLMEncryptor::generateVmessRandomP() {
  uint32_t count;
  if (!randomUniform(14, &count)) return std::nullopt;
  return randomDataOfLength(count + 1);
}

std::optional<PLMData> PLMEncryptor::encryptVmessCommand(Bytes command, Bytes initVector, Bytes key) {
  const PLMCipherMethod method = aesCFBOfKey(key);
  if (method == PLMCipherMethod::kUnsupported) return std::nullopt;
  return encryptDataOnce(command, initVector, key, method);
}

std::optional<PLMData> PLMEncryptor::decryptVmessCommand(Bytes data, Bytes initVector, Bytes key,
                                                         PLMCipherContext& cryptor) {
  const PLMCipherMethod method = aesCFBOfKey(key);
  if (method == PLMCipherMethod::kUnsupported) return std::nullopt;
  PLMData out(data.size());
  if (!runStreamContext(data, initVector, key, cryptor, method, false, out.data())) return std::nullopt;
  return out;
}

// ---- Body ----

bool PLMEncryptor::vmessEncryptData(Bytes payload, std::span<uint8_t> initVector, Bytes key, uint64_t*,
                                    PLMCipherContext& cryptor, PLMCipherMethod method, PLMData& out, size_t start) {
  if (!isBodyMethod(method)) {
    out.resize(start);
    return false;
  }
  const size_t chunks = (payload.size() + kBodyChunk - 1) / kBodyChunk;
  const size_t perChunk = method == PLMCipherMethod::kNone        ? 2
                          : method == PLMCipherMethod::kAES128CFB ? 6
                                                                  : 2 + kAEADTagLength;
  const size_t total = payload.size() + chunks * perChunk;
  out.resize(start + total);
  uint8_t* w = out.data() + start;

  uint8_t nonce[12];
  uint16_t count = 0;
  if (method == PLMCipherMethod::kAES128GCM || method == PLMCipherMethod::kChaCha20IETFPoly1305) {
    if (initVector.size() != 12) {
      out.resize(start);
      return false;
    }
    std::memcpy(nonce, initVector.data(), 12);
    count = readBE16(nonce);
  }
  for (size_t offset = 0; offset < payload.size();) {
    const size_t n = std::min(kBodyChunk, payload.size() - offset);
    const uint8_t* chunk = payload.data() + offset;
    switch (method) {
      case PLMCipherMethod::kNone:
        writeBE16(w, uint16_t(n));
        std::memcpy(w + 2, chunk, n);
        break;
      case PLMCipherMethod::kAES128CFB:
        writeBE16(w, uint16_t(n + 4));
        writeBE32(w + 2, fnv1a(chunk, n));
        std::memcpy(w + 6, chunk, n);
        break;
      default:
        // The length travels in clear: the request never asks for length masking.
        writeBE16(w, uint16_t(n + kAEADTagLength));
        writeBE16(nonce, count);
        if (!aeadSeal(cryptor, method, key, nonce, chunk, n, w + 2)) {
          out.resize(start);
          return false;
        }
        count = uint16_t(count + 1);
        break;
    }
    w += perChunk + n;
    offset += n;
  }
  if (method == PLMCipherMethod::kAES128CFB &&
      !runStreamContext(Bytes(out.data() + start, total), initVector, key, cryptor, method, true, out.data() + start)) {
    out.resize(start);
    return false;
  }
  if (method == PLMCipherMethod::kAES128GCM || method == PLMCipherMethod::kChaCha20IETFPoly1305)
    writeBE16(initVector.data(), count);
  return true;
}

std::optional<PLMData> PLMEncryptor::vmessEncryptData(Bytes payload, std::span<uint8_t> initVector, Bytes key,
                                                      uint64_t* counter, PLMCipherContext& cryptor,
                                                      PLMCipherMethod method) {
  PLMData out;
  if (!vmessEncryptData(payload, initVector, key, counter, cryptor, method, out, 0)) return std::nullopt;
  return out;
}

bool PLMEncryptor::vmessDecryptData(Bytes data, std::span<uint8_t> initVector, Bytes key, uint64_t*,
                                    PLMCipherContext& cryptor, PLMCipherMethod method, PLMData& trailingData,
                                    PLMData& out, size_t start) {
  JoinedSink sink{out, start};
  const bool ok = decryptBody(data, initVector, key, cryptor, method, trailingData, sink);
  out.resize(ok ? sink.used : start);
  return ok;
}

std::optional<PLMData> PLMEncryptor::vmessDecryptData(Bytes data, std::span<uint8_t> initVector, Bytes key,
                                                      uint64_t* counter, PLMCipherContext& cryptor,
                                                      PLMCipherMethod method, PLMData& trailingData) {
  PLMData out;
  if (!vmessDecryptData(data, initVector, key, counter, cryptor, method, trailingData, out, 0)) return std::nullopt;
  return out;
}

std::optional<std::vector<PLMUDPPayload>> PLMEncryptor::vmessUDPDecryptData(Bytes data, std::span<uint8_t> initVector,
                                                                            Bytes key, uint64_t*,
                                                                            PLMCipherContext& cryptor,
                                                                            PLMCipherMethod method,
                                                                            PLMData& trailingData) {
  std::vector<PLMUDPPayload> list;
  DatagramSink sink{list, {}};
  if (!decryptBody(data, initVector, key, cryptor, method, trailingData, sink)) return std::nullopt;
  return list;
}

uint32_t PLMEncryptor::hashWithFNV1aFromData(Bytes data, size_t length, uint32_t inHash) {
  return fnv1a(data.data(), std::min(length, data.size()), inHash == 0 ? 0x811C9DC5u : inHash);
}
