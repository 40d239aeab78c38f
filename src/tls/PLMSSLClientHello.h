#pragma once
// Client-hello shaping on OpenSSL 3.0, for the one client that stays on OpenSSL (the
// inspection client; every other client runs our own, PLMTLSClient.h), and the GREASE
// choice both share.
//
// What the stock library lets us set: the cipher list and TLS 1.3 suite order, the
// groups (one X25519 key share), the signature algorithms in order, ALPN, OCSP status
// and SCT requests, tickets, and one GREASE extension, which goes first because
// OpenSSL writes custom extensions ahead of its own. It cannot reorder its extensions,
// put GREASE into cipher suites, groups, key shares or versions, add a trailing GREASE
// extension, or compress certificates.
#include <openssl/ssl.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace plm::tls {

// The five GREASE code points G1..G5 chosen by a 32-byte seed.
std::array<uint16_t, 5> greaseValuesFromSeed(const uint8_t* seed, size_t length);

// Registers the sixteen GREASE extension types on a client context; each session then
// writes the one its seed chose (G2), empty, as its first extension.
bool addGreaseExtensions(SSL_CTX* ctx);

}  // namespace plm::tls

// Per-session settings (names as the shaping layer calls them).
// 1: browser layout (GREASE extension); anything else: the library's own hello.
int SSL_set_forced_client_fingerprint(SSL* ssl, int mode);
// Input of the GREASE choice; used only when exactly 32 bytes.
int SSL_set_forced_client_grease_random(SSL* ssl, const uint8_t* bytes, size_t length);
// Computes G1..G5 of the session from the bytes; 0 when the session is missing or the
// length is below 1.
int plm_ssl_init_grease_values(SSL* ssl, const uint8_t* bytes, size_t length);
// G1..G5 of a session (zeros before they were computed).
std::array<uint16_t, 5> plm_ssl_grease_values(SSL* ssl);
