#pragma once
// Readers of the TLS 1.2 handshake messages a client receives (RFC 5246 section 7.4,
// RFC 8422 for ServerKeyExchange, RFC 5077 for NewSessionTicket, RFC 6066 for
// CertificateStatus) and the writers of the ones it sends. A reader takes the message
// body (after the 4-byte header) and answers nullopt for anything malformed: a length
// that does not add up or bytes left over. Stateless; any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/PLMValue.h"

namespace plm::tls12 {

// Message types of TLS 1.2 alone; Certificate (11), CertificateRequest (13), Finished
// (20) and NewSessionTicket (4) share their numbers with TLS 1.3.
enum HandshakeType : uint8_t {
  kHelloRequest = 0,
  kServerKeyExchange = 12,
  kServerHelloDone = 14,
  kClientKeyExchange = 16,
  kCertificateStatus = 22,
};

struct ServerKeyExchange {
  uint16_t group = 0;
  PLMData publicKey;  // the server's point
  PLMData params;     // curve type, group and point: what is signed after the randoms
  uint16_t scheme = 0;
  PLMData signature;
};

struct CertificateRequest {
  PLMData certificateTypes;
  std::vector<uint16_t> schemes;
};

struct NewSessionTicket {
  uint32_t lifetimeHint = 0;
  PLMData ticket;  // empty: the server will not renew a ticket after all
};

// The DER certificates of a Certificate message, leaf first (may be empty).
std::optional<std::vector<PLMData>> parseCertificate(std::span<const uint8_t> body);
// Only the named-curve form (curve type 3) exists for us: the others are deprecated.
std::optional<ServerKeyExchange> parseServerKeyExchange(std::span<const uint8_t> body);
std::optional<CertificateRequest> parseCertificateRequest(std::span<const uint8_t> body);
std::optional<NewSessionTicket> parseNewSessionTicket(std::span<const uint8_t> body);
// An OCSP status (type 1) with a non-empty response.
bool parseCertificateStatus(std::span<const uint8_t> body);

// A handshake message: type, 3-byte length, body.
PLMData handshakeMessage(uint8_t type, std::span<const uint8_t> body);
// ClientKeyExchange of ECDHE (the point behind a 1-byte length) and of RSA key
// transport (the encrypted premaster behind a 2-byte length).
PLMData clientKeyExchangeECDHE(std::span<const uint8_t> publicKey);
PLMData clientKeyExchangeRSA(std::span<const uint8_t> encryptedPremaster);

}  // namespace plm::tls12
