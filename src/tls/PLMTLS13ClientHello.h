#pragma once
// The ClientHello of our own TLS 1.3 client, laid out byte for byte as the browser's
// (see README.md in this folder for the table): GREASE in the suites, the extensions,
// the groups, the key shares and the versions, the extensions in the browser's order,
// certificate compression asked for, OpenSSL's padding rule. What a context may offer
// (suites, groups, key shares, versions) is its profile, one table row per context.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/PLMValue.h"

namespace plm::tls13 {

enum NamedGroup : uint16_t {
  kGroupP256 = 0x0017,
  kGroupP384 = 0x0018,
  kGroupP521 = 0x0019,
  kGroupX25519 = 0x001d,
  kGroupX25519MLKEM768 = 0x11ec,
};

enum CipherSuite : uint16_t {
  kTLSAES128GCMSHA256 = 0x1301,
  kTLSAES256GCMSHA384 = 0x1302,
  kTLSChaCha20Poly1305SHA256 = 0x1303,
};

struct HelloProfile {
  std::vector<uint16_t> tls13Suites;
  std::vector<uint16_t> tls12Suites;  // then the renegotiation signal (0x00ff)
  std::vector<uint16_t> groups;
  std::vector<uint16_t> keyShareGroups;
  std::vector<uint16_t> versions;  // highest first
};

// The two contexts our client serves: Reality and the proxy client (TLS 1.3 servers).
const HelloProfile& realityHelloProfile();
const HelloProfile& proxyHelloProfile();

// The signature schemes every hello offers, in order (one scheme twice, as the browser).
extern const std::array<uint16_t, 10> kHelloSignatureSchemes;

struct HelloFields {
  std::string serverName;  // empty, or an IP address text: no server_name
  PLMData alpn;            // wire form; empty: no ALPN
  bool sessionTicket = false;
  PLMData sessionTicketData;  // a TLS 1.2 ticket offered for resumption
  std::array<uint8_t, 32> random{};
  PLMData sessionID;
  std::array<uint16_t, 5> grease{};  // G1..G5
  std::vector<std::pair<uint16_t, PLMData>> keyShares;
  bool greaseKeyShare = true;  // the first hello only
  PLMData cookie;              // the second hello after a HelloRetryRequest that sent one
  // Resumption: one ticket offered in pre_shared_key (last), its binder left zero for
  // the caller to fill in (the binder covers the hello up to the binder list).
  PLMData pskIdentity;
  uint32_t pskObfuscatedAge = 0;
  size_t pskBinderLength = 0;
};

// Length of the binder list at the end of a hello with a pre-shared key: its 2-byte
// length and one binder with its length byte.
inline size_t pskBindersLength(size_t binderLength) {
  return 2 + 1 + binderLength;
}

// Whether a host text is an IPv4 or IPv6 address: no server_name for it, and the
// certificate is checked for the address instead of a name.
bool isIPAddressLiteral(const std::string& host);

// The handshake message, its 4-byte header included.
PLMData buildClientHello(const HelloProfile& profile, const HelloFields& fields);

// Offset of the 32 session-id bytes in a hello built here (after the header, the
// version, the random and the length byte).
inline constexpr size_t kHelloSessionIDOffset = 4 + 2 + 32 + 1;

}  // namespace plm::tls13
