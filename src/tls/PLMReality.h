#pragma once
// Reality, the client side: a token sealed into the ClientHello's session id with a
// key only the server can also derive, and the server's certificate authenticated by
// an HMAC of its Ed25519 key instead of a CA signature.
//
// Session id plaintext (16 bytes): version major, minor, patch, 0, Unix time (4 bytes,
// big-endian), short id (8 bytes, zero-padded). Sealed with AES-256-GCM under the auth
// key, nonce = client random[20..31], additional data = the whole hello with a zero
// session id; the 32-byte session id is the 16 ciphertext bytes and the 16-byte tag.
// Auth key = HKDF-SHA256(X25519(client key, server key), salt = client random[0..19],
// info "REALITY"). The server's leaf authenticates when its signature field holds
// HMAC-SHA512(auth key, its raw Ed25519 public key).
#include <openssl/x509.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "crypto/PLMMLKEM768.h"
#include "platform/PLMValue.h"
#include "tls/PLMTLSClient.h"

class PLMReality {
 public:
  // What one Reality hello is made of. The keys are borrowed (references taken).
  struct Inputs {
    std::string host;
    PLMData serverPublicKey;     // 32 bytes
    EVP_PKEY* x25519 = nullptr;  // the X25519 share; its secret with the server seals the id
    EVP_PKEY* hybridX25519 = nullptr;
    PLMMLKEM768::KeyPair mlkem;  // with hybridX25519: the X25519MLKEM768 share
    PLMData shortID;
    std::array<uint8_t, 32> greaseSeed{};
    std::optional<std::array<uint8_t, 32>> random;  // fresh when absent
    uint32_t unixTime = 0;
    std::array<uint8_t, 3> version{};  // major, minor, patch
  };
  struct Prepared {
    std::unique_ptr<plm::tls::Client> client;  // its hello carries the sealed id
    PLMData authKey;
    PLMData templateHello;  // the same hello with a zero session id
  };
  // Builds the template hello, derives the auth key, seals the token over the
  // template and puts it into the hello; nullopt on any failure.
  static std::optional<Prepared> prepare(const Inputs& inputs);

  // The ClientHello handshake message (header included) fixes the random's place.
  static std::optional<PLMData> authKey(std::span<const uint8_t> sharedSecret, std::span<const uint8_t> clientHello);
  static std::array<uint8_t, 16> sessionIDPlaintext(uint8_t major, uint8_t minor, uint8_t patch, uint32_t unixTime,
                                                    std::span<const uint8_t> shortID);
  // The sealed 32-byte session id over a hello whose session id is still zero.
  static std::optional<std::array<uint8_t, 32>> sealSessionID(std::span<const uint8_t> authKey,
                                                              std::span<const uint8_t> clientHello,
                                                              const std::array<uint8_t, 16>& plaintext);
  // Whether the leaf is an Ed25519 certificate whose signature is the expected HMAC.
  static bool certificateAuthenticates(X509* leaf, std::span<const uint8_t> authKey);
};
