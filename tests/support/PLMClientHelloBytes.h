#pragma once
// A TLS ClientHello record taken apart, made comparable across connections (its random
// parts fixed), and the browser hello our clients send written out from its table, for
// the tests of every road that sends one (proxy lines, inspection).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/PLMValue.h"

namespace plm::test {

struct ClientHello {
  uint16_t legacyVersion = 0;
  PLMData sessionID;
  std::vector<uint16_t> cipherSuites;
  std::vector<uint16_t> extensionTypes;
  std::map<uint16_t, PLMData> extensions;
  std::vector<uint16_t> groups;
  std::vector<std::pair<uint16_t, size_t>> keyShares;  // group, key length
  std::vector<PLMData> keyShareKeys;                   // the keys, in the same order
  std::vector<uint16_t> signatureAlgorithms;
  std::vector<std::string> alpn;
  std::vector<uint16_t> supportedVersions;
  std::string serverName;
};
// A ClientHello record with its random parts set to fixed values: the random and the
// session id zeroed, every GREASE value 0x0a0a, the key-share keys zeroed. What is left
// is what a hello of given settings must carry byte for byte. Empty when malformed.
PLMData canonicalClientHello(const PLMData& record);
// The hello of our proxy client as the browser layout lays it out, written from its
// table alone (independent of the code that builds it), in canonical form: SNI (none
// for an address), ALPN list, session_ticket when `tickets`, one X25519 share.
PLMData expectedProxyClientHello(const std::string& serverName, const PLMData& alpn, bool tickets);
// Parses one TLS record holding a ClientHello; false on malformed input.
bool parseClientHello(const PLMData& record, ClientHello* out);
bool isGrease(uint16_t value);
// The types with every GREASE value as 0x0a0a, so lists compare across connections.
inline std::vector<uint16_t> normalized(std::vector<uint16_t> types) {
  for (auto& t : types) {
    if (isGrease(t)) t = 0x0a0a;
  }
  return types;
}

}  // namespace plm::test
