#pragma once
// What a server line says, read once and checked: the protocol's row, the head and
// the options every family knows. The family's read step, named by the row, builds
// the server from them and reads the family's own options.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "entries/PLMEntryText.h"
#include "entries/PLMServer.h"

struct PLMServerLineValues {
  using Text = PLMServer::Text;

  const PLMServerProtocolInfo* row = nullptr;
  std::string address;
  uint16_t port = 0;
  bool hasVerification = false;  // "tls-verification" stands on the line
  Text password, username, tag, checkURL, obfsHost, obfsURI, tlsHost;
  bool verification = false, noTicket = false, noReuse = false, tls13 = false, fastOpen = false, udpRelay = false,
       loadBalance = false, aead = true, overTLSSwitch = false;
  Text certificatePin, publicKeyPin, alpn, realityKey, shortID;
  PLMVLESSFlow vlessFlow = kPLMVLESSFlowNone;
  bool uotOn = false;
  PLMUOTVersion uotVersion = kPLMUOTVersionUnspecified;

  // The values of a line; nullopt when its head, the keys it holds or one of the
  // values every family knows is refused.
  static std::optional<PLMServerLineValues> read(std::string_view line);

  // An option of the line as written, blanks trimmed; nullopt when absent.
  Text text(std::string_view key) const { return scan_->value(key); }

 private:
  std::optional<PLMOptionScan> scan_;
  bool failed_ = false;  // a malformed switch, pin or text

  bool readHead(std::string_view line);
  bool presenceAllowed() const;
  bool readTLSValues();
  bool readCommonValues();
  // Text that must hold neither "," nor "#".
  Text clean(std::string_view key);
  // "true" or "false" in any letter case; the fallback when absent.
  bool flag(std::string_view key, bool fallback);
  // A SHA-256 pin: ":" and " " removed, 64 hexadecimal digits.
  Text pin(std::string_view key);
  // Notes the key's value as the reason of the refusal; always false.
  bool badValue(std::string_view key);
};
