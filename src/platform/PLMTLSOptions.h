#pragma once
// The TLS options of one proxy server in the one form they travel in: parsed once by
// the server entry, kept by the outbound codec, handed to the stream socket's TLS
// start and from there to the TLS object. It stands in for the platform's stream TLS
// settings dictionary, so it lives beside the other stand-ins every layer can see.
#include <string>

#include "platform/PLMValue.h"

struct PLMTLSOptions {
  // SNI host name; empty sends none.
  std::string serverName;
  // SHA-256 of the leaf's DER encoding and of its DER SubjectPublicKeyInfo; each is
  // either 32 bytes or empty. With both set only the public-key pin is checked.
  PLMData certificateSHA256;
  PLMData publicKeySHA256;
  // Protocols to offer, in ALPN wire form (a length byte before each name).
  PLMData alpn;
  // Reality: the server's 32-byte X25519 key (empty for ordinary TLS) and the short id
  // (at most 8 bytes).
  PLMData realityPublicKey;
  PLMData realityShortID;
  // Accept any certificate.
  bool skipVerification = false;
  // Use the client context without session tickets.
  bool noSessionTicket = false;
  // Neither resume nor cache sessions.
  bool noSessionReuse = false;
  // The server's "tls13" switch: it speaks TLS 1.3.
  bool tls13Only = false;

  bool isReality() const { return !realityPublicKey.empty(); }
  // The last step before a connection uses the options: a pin is always checked, since
  // skipping verification beside one would accept the pinned certificate's impostors.
  void keepPinsChecked() {
    if (!certificateSHA256.empty() || !publicKeySHA256.empty()) skipVerification = false;
  }
  bool operator==(const PLMTLSOptions&) const = default;
};
