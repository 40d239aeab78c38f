#pragma once
// Recognises a TLS ClientHello record and reads the version and cipher suite of a
// ClientHello or ServerHello. Used by the VLESS vision flow on the first write of
// a connection and on the server's first decoded answer. Stateless; any thread.
#include <cstdint>
#include <optional>
#include <span>

struct PLMTLSHandshakeInfo {
  uint16_t tlsVersion = 0;   // the version read (0x0304 for TLS 1.3)
  bool isTLS13 = false;      // offered (ClientHello) or chosen (ServerHello)
  uint16_t cipherSuite = 0;  // chosen (ServerHello) or first offered (ClientHello)
  bool isServerHello = false;
  bool enableXTLS = false;  // cipherSuite is a TLS 1.3 suite
};

class PLMTLSHandshakeParser {
 public:
  // Exactly one complete ClientHello record, nothing more and nothing less.
  static bool isTLSClientHello(std::span<const uint8_t> data);
  // The hello at the start of `data` (a TLS 1.2-versioned record); nullopt on any mismatch.
  static std::optional<PLMTLSHandshakeInfo> parseTLSHandshake(std::span<const uint8_t> data);
  static bool shouldEnableXTLS(uint16_t cipherSuite) { return cipherSuite >= 0x1301 && cipherSuite <= 0x1304; }
};
