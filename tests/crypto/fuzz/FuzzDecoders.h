#pragma once
// The decoder drivers shared by the libFuzzer targets (one per decoder) and by the
// robustness test of the normal builds.
//
// Input layout: byte 0 chooses how the stream is cut into reads (0: one read),
// byte 1 chooses the decoder's variant where it has one, the rest is the stream.
// Every read is copied into its own heap block of exactly its size, so the
// sanitizers catch any read past the bytes a decoder was given.
//
// Fixed keys (vectors/generate.py writes its seeds with the same ones): key byte i
// is i + 1, the VMess vector byte i is 100 + i, the vision UUID is 16 bytes 0x11.
#include <cstdint>
#include <span>
#include <vector>

#include "crypto/PLMEncryptor.h"
#include "crypto/PLMTLSHandshakeParser.h"
#include "crypto/PLMWebSocket.h"

namespace plm::fuzz {

inline PLMData fuzzKey(size_t n) {
  PLMData k(n);
  for (size_t i = 0; i < n; i++) k[i] = uint8_t(i + 1);
  return k;
}

inline PLMData fuzzVector() {
  PLMData v(16);
  for (size_t i = 0; i < 16; i++) v[i] = uint8_t(100 + i);
  return v;
}

// Feeds `body` in reads cut by `cut`, then one empty read; stops when `read` answers false.
template <class Read>
void feed(uint8_t cut, const uint8_t* body, size_t size, Read&& read) {
  const size_t step = cut == 0 ? (size == 0 ? 1 : size) : 1 + cut % 97;
  for (size_t at = 0; at < size; at += step) {
    std::vector<uint8_t> piece(body + at, body + at + std::min(step, size - at));
    if (!read(std::span<const uint8_t>(piece))) return;
  }
  read(std::span<const uint8_t>());
}

using UDPDecoder = std::optional<PLMEncryptor::Datagrams> (*)(std::span<const uint8_t>, PLMData&, PLMError*);

inline void udpStream(UDPDecoder decode, const uint8_t* data, size_t size) {
  if (size < 1) return;
  PLMData trailing;
  feed(data[0], data + 1, size - 1, [&](std::span<const uint8_t> piece) {
    PLMError error;
    return decode(piece, trailing, &error).has_value();
  });
}

inline void vmessBody(const uint8_t* data, size_t size) {
  if (size < 2) return;
  using M = PLMCipherMethod;
  static constexpr M kMethods[] = {M::kNone, M::kAES128CFB, M::kAES128GCM, M::kChaCha20IETFPoly1305};
  const M method = kMethods[data[1] & 3];
  const bool udp = data[1] & 4;
  PLMData key = fuzzKey(method == M::kChaCha20IETFPoly1305 ? 32 : 16), vector = fuzzVector();
  if (method == M::kAES128GCM || method == M::kChaCha20IETFPoly1305)
    vector = {0, 0, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111};
  PLMCipherContext cryptor;
  PLMData trailing, out;
  feed(data[0], data + 2, size - 2, [&](std::span<const uint8_t> piece) {
    if (udp)
      return PLMEncryptor::vmessUDPDecryptData(piece, vector, key, nullptr, cryptor, method, trailing).has_value();
    // `out` keeps the last piece's length and bytes, as a kept read buffer does.
    return PLMEncryptor::vmessDecryptData(piece, vector, key, nullptr, cryptor, method, trailing, out, 0);
  });
}

inline void vmessResponseHeader(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  (void)PLMEncryptor::decryptVmessAeadHeader(copy, fuzzVector(), fuzzKey(16));
}

inline void aeadStream(const uint8_t* data, size_t size) {
  if (size < 2) return;
  // The AEAD and 2022 codes, 24-30.
  const auto method = PLMCipherMethod(24 + (data[1] & 0x7F) % 7);
  // For the 2022 codes the high bit starts with the fixed response header block.
  bool fixedFirst = (data[1] & 0x80) && PLMEncryptor::is2022Method(method);
  PLMData key = fuzzKey(PLMEncryptor::keyLengthOfMethod(method));
  PLMData nonce(PLMEncryptor::initVectorLengthOfMethod(method));
  PLMCipherContext cryptor;
  PLMData trailing, out;
  const uint16_t fixedLength = uint16_t(11 + key.size());
  feed(data[0], data + 2, size - 2, [&](std::span<const uint8_t> piece) {
    // `out` keeps the last piece's length and bytes, as a kept read buffer does.
    const bool ok = PLMEncryptor::decryptData(piece, nonce, key, nullptr, cryptor, method, trailing,
                                              fixedFirst ? fixedLength : 0, out, 0);
    if (ok && fixedFirst && !out.empty()) fixedFirst = false;
    return ok;
  });
}

inline void visionReader(const uint8_t* data, size_t size) {
  if (size < 2) return;
  auto state = PLMVisionState(data[1] % 5);  // 4 is not a state: the reader must refuse it
  const PLMVLESSFlow flow = (data[1] & 0x80) ? kPLMVLESSFlowNone : kPLMVLESSFlowVision;
  const PLMData uuid(16, 0x11);
  PLMData trailing;
  feed(data[0], data + 2, size - 2, [&](std::span<const uint8_t> piece) {
    return PLMEncryptor::vlessDecryptData(piece, trailing, flow, state, uuid).has_value();
  });
}

inline void deobfsResponse(const uint8_t* data, size_t size) {
  if (size < 2) return;
  bool first = data[1] & 1;
  PLMData held;
  feed(data[0], data + 2, size - 2, [&](std::span<const uint8_t> piece) {
    auto payload = PLMEncryptor::deobfsResponseWithData(piece, first, held);
    if (payload && !payload->empty()) first = false;
    return payload.has_value();
  });
}

inline void webSocket(const uint8_t* data, size_t size) {
  if (size < 1) return;
  PLMWebSocket ws;
  PLMData payload, reply;
  feed(data[0], data + 1, size - 1, [&](std::span<const uint8_t> piece) {
    payload.clear();
    return ws.getPayloadFromData(piece, payload, &reply) == PLMWebSocket::Status::Open;
  });
}

inline void tlsHandshake(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  (void)PLMTLSHandshakeParser::isTLSClientHello(copy);
  (void)PLMTLSHandshakeParser::parseTLSHandshake(copy);
}

}  // namespace plm::fuzz
