#pragma once
// Readers of the TLS 1.3 handshake messages a client receives (RFC 8446 section 4,
// RFC 8879 for CompressedCertificate). Each takes the message body (after the 4-byte
// handshake header) and answers nullopt for anything malformed: a length that does
// not add up, bytes left over, a repeated extension. Whether an extension may appear
// at all is the client's check, not the reader's. Stateless; any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/PLMValue.h"

namespace plm::tls13 {

enum HandshakeType : uint8_t {
  kClientHello = 1,
  kServerHello = 2,
  kNewSessionTicket = 4,
  kEndOfEarlyData = 5,
  kEncryptedExtensions = 8,
  kCertificate = 11,
  kCertificateRequest = 13,
  kCertificateVerify = 15,
  kFinished = 20,
  kKeyUpdate = 24,
  kCompressedCertificate = 25,
  kMessageHash = 254,
};

enum ExtensionType : uint16_t {
  kExtServerName = 0,
  kExtStatusRequest = 5,
  kExtSupportedGroups = 10,
  kExtECPointFormats = 11,
  kExtSignatureAlgorithms = 13,
  kExtALPN = 16,
  kExtSCT = 18,
  kExtPadding = 21,
  kExtExtendedMasterSecret = 23,
  kExtCompressCertificate = 27,
  kExtSessionTicket = 35,
  kExtPreSharedKey = 41,
  kExtEarlyData = 42,
  kExtSupportedVersions = 43,
  kExtCookie = 44,
  kExtPSKKeyExchangeModes = 45,
  kExtCertificateAuthorities = 47,
  kExtKeyShare = 51,
  kExtRenegotiationInfo = 65281,
};

struct Extension {
  uint16_t type = 0;
  std::span<const uint8_t> body;
};

// A ServerHello, or a HelloRetryRequest (the same message with the fixed random).
struct ServerHello {
  bool helloRetryRequest = false;
  uint16_t legacyVersion = 0;
  PLMData random;
  PLMData sessionIDEcho;
  uint16_t cipherSuite = 0;
  uint8_t compressionMethod = 0;
  uint16_t selectedVersion = 0;  // supported_versions; 0 without it
  // ServerHello: the server's share; HelloRetryRequest: only the group it asks for.
  uint16_t keyShareGroup = 0;
  PLMData keyShare;
  PLMData cookie;
  bool hasPreSharedKey = false;
  uint16_t selectedIdentity = 0;
  // What a TLS 1.2 ServerHello answers besides: the selected protocol, the secure
  // renegotiation answer (RFC 5746) and the EC point formats (RFC 8422).
  std::string alpn;
  bool hasRenegotiationInfo = false;
  PLMData renegotiationInfo;
  PLMData pointFormats;
  std::vector<uint16_t> extensionTypes;
};

struct EncryptedExtensions {
  std::string alpn;  // the protocol the server selected, empty without one
  std::vector<uint16_t> extensionTypes;
};

struct CertificateMessage {
  PLMData requestContext;
  std::vector<PLMData> certificates;  // DER, leaf first
  std::vector<uint16_t> entryExtensionTypes;
};

struct CompressedCertificate {
  uint16_t algorithm = 0;  // 1 zlib, 2 Brotli, 3 zstd
  uint32_t uncompressedLength = 0;
  PLMData compressed;
};

struct CertificateRequest {
  PLMData requestContext;
  std::vector<uint16_t> extensionTypes;
};

struct CertificateVerify {
  uint16_t scheme = 0;
  PLMData signature;
};

struct NewSessionTicket {
  uint32_t lifetime = 0;
  uint32_t ageAdd = 0;
  PLMData nonce;
  PLMData ticket;
  uint32_t maxEarlyData = 0;
};

// SHA-256 of "HelloRetryRequest": the random of every HelloRetryRequest.
extern const uint8_t kHelloRetryRequestRandom[32];

// The extensions of a block (2-byte length, then type, length, body each); nullopt
// when it does not add up or a type repeats.
std::optional<std::vector<Extension>> parseExtensions(std::span<const uint8_t> block);

std::optional<ServerHello> parseServerHello(std::span<const uint8_t> body);
std::optional<EncryptedExtensions> parseEncryptedExtensions(std::span<const uint8_t> body);
std::optional<CertificateMessage> parseCertificate(std::span<const uint8_t> body);
std::optional<CompressedCertificate> parseCompressedCertificate(std::span<const uint8_t> body);
std::optional<CertificateRequest> parseCertificateRequest(std::span<const uint8_t> body);
std::optional<CertificateVerify> parseCertificateVerify(std::span<const uint8_t> body);
std::optional<NewSessionTicket> parseNewSessionTicket(std::span<const uint8_t> body);
// 0 (update_not_requested) or 1 (update_requested).
std::optional<uint8_t> parseKeyUpdate(std::span<const uint8_t> body);

}  // namespace plm::tls13
