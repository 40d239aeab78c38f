#pragma once
// What our TLS client does with the server's certificates: decompressing a
// CompressedCertificate (zlib, Brotli, zstd: RFC 8879), checking the CertificateVerify
// (TLS 1.3) or ServerKeyExchange (TLS 1.2) signature with the leaf's key, and verifying the chain against the system
// store (SSL_CERT_FILE and SSL_CERT_DIR honoured) for a host name or IP address.
#include <openssl/x509.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/PLMValue.h"
#include "tls/PLMTLS13Messages.h"

namespace plm::tls13 {

// The largest certificate message we decompress.
inline constexpr uint32_t kMaxUncompressedCertificate = 1 << 20;

// The Certificate message body, or nullopt (unknown algorithm, damaged data, or a
// size other than the one announced).
std::optional<PLMData> decompressCertificate(const CompressedCertificate& message);

// Checks a signature of the server's leaf key over `content` by one of the schemes
// our hello offers (Ed25519 only when allowed). TLS 1.3 binds each ECDSA scheme to its
// curve and has no PKCS#1 v1.5; TLS 1.2 (ServerKeyExchange) does neither.
struct SignatureRules {
  bool tls13 = true;
  bool allowEd25519 = false;
};
bool verifySignature(uint16_t scheme, X509* leaf, std::span<const uint8_t> content, std::span<const uint8_t> signature,
                     SignatureRules rules);

// Checks a TLS 1.3 CertificateVerify signature over `transcriptHash`. Ed25519 is taken
// only when `allowEd25519` (the Reality server signs with it although the browser's
// hello does not offer it). PKCS#1 v1.5 schemes are never valid in TLS 1.3.
bool verifyCertificateSignature(uint16_t scheme, X509* leaf, std::span<const uint8_t> transcriptHash,
                                std::span<const uint8_t> signature, bool allowEd25519);

// Verifies the chain (leaf first) for the host (a name, an IP address, or empty for
// no name check). Answers X509_V_OK or the verification error.
long verifyCertificateChain(STACK_OF(X509) * chain, const std::string& host);

}  // namespace plm::tls13
