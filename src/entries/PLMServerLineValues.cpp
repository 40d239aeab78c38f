#include "entries/PLMServerLineValues.h"

#include "entries/PLMLineRefusal.h"
#include "entries/PLMServerProtocolInfo.h"

namespace {

// Strips "[", "]" and blanks from both ends of the host.
std::string strippedServerHost(std::string_view text) {
  std::string host(text);
  while (true) {
    std::string trimmed = plm_trimBlanks(host);
    size_t b = 0, e = trimmed.size();
    while (b < e && (trimmed[b] == '[' || trimmed[b] == ']')) b++;
    while (e > b && (trimmed[e - 1] == '[' || trimmed[e - 1] == ']')) e--;
    std::string next = trimmed.substr(b, e - b);
    if (next == host) return host;
    host = next;
  }
}

}  // namespace

std::optional<PLMServerLineValues> PLMServerLineValues::read(std::string_view line) {
  PLMServerLineValues v;
  if (!v.readHead(line)) return std::nullopt;
  v.scan_ = PLMOptionScan::scan(line, v.row->keys);
  if (!v.scan_) {
    PLMLineRefusalScope::note(kPLMRefusalRepeatedOption);
    return std::nullopt;
  }
  if (!v.presenceAllowed()) return std::nullopt;
  v.hasVerification = v.scan_->has("tls-verification");
  if (!v.readCommonValues()) return std::nullopt;
  return v;
}

// "name = host : port" before the first ","; the protocol is the name's word.
bool PLMServerLineValues::readHead(std::string_view line) {
  size_t comma = line.find(',');
  std::string_view head = line.substr(0, comma);
  size_t equals = head.find('=');
  if (comma == std::string_view::npos || equals == std::string_view::npos) {
    PLMLineRefusalScope::note(kPLMRefusalServerHead);
    return false;
  }
  std::string word = plm_trimBlanks(head.substr(0, equals));
  row = PLMServerProtocolInfo::of(PLMServer::protocolFromString(word));
  if (!row) {
    PLMLineRefusalScope::note(kPLMRefusalServerProtocol, word);
    return false;
  }
  size_t colon = head.rfind(':');
  std::string_view hostText = colon == std::string_view::npos || colon <= equals
                                  ? std::string_view()
                                  : head.substr(equals + 1, colon - equals - 1);
  if (plm_trimBlanks(hostText).empty()) {
    PLMLineRefusalScope::note(kPLMRefusalServerHead);
    return false;
  }
  // A port is 1-65535 in decimal digits; anything else (a sign, 65537, 30 digits) is
  // refused rather than wrapped.
  std::string portText = plm_trimBlanks(head.substr(colon + 1));
  auto portValue = plm_portFromText(portText);
  if (!portValue) {
    PLMLineRefusalScope::note(kPLMRefusalPort, portText);
    return false;
  }
  address = strippedServerHost(hostText);
  port = *portValue;
  return true;
}

// Keys a line must have, and keys only some protocols may have.
bool PLMServerLineValues::presenceAllowed() const {
  using F = PLMServerProtocolInfo::Family;
  const PLMOptionScan& scan = *scan_;
  auto missing = [](const char* key) {
    PLMLineRefusalScope::note(kPLMRefusalMissingOption, key);
    return false;
  };
  auto misplaced = [](const char* key) {
    PLMLineRefusalScope::note(kPLMRefusalOptionNotAllowed, key);
    return false;
  };
  if (!scan.has("tag")) return missing("tag");
  if (row->family == F::kShadowsocks && !scan.has("method")) return missing("method");
  if (row->family == F::kShadowsocks && !scan.has("password")) return missing("password");
  if (scan.has("vless-flow") && !row->vlessFlowKey) return misplaced("vless-flow");
  if (scan.has("aead") && !row->aeadKey) return misplaced("aead");
  if (row->family == F::kShadowsocks && !scan.has("obfs") && (scan.has("obfs-host") || scan.has("obfs-uri")))
    return misplaced(scan.has("obfs-host") ? "obfs-host" : "obfs-uri");
  if (row->family == F::kTrojan && scan.has("over-tls") && scan.has("obfs")) return misplaced("over-tls");
  return true;
}

// The TLS and Reality values: ALPN, the Reality key and short id as checked bytes.
bool PLMServerLineValues::readTLSValues() {
  certificatePin = pin("tls-cert-sha256");
  publicKeyPin = pin("tls-pubkey-sha256");
  if (auto value = text("tls-alpn")) {
    alpn = plm_removingCharacters(*value, ": ");
    auto bytes = PLMServer::dataWithHexString(*alpn);
    if (!bytes || !PLMServer::isValidAlpnData(*bytes)) return badValue("tls-alpn");
  }
  realityKey = text("reality-base64-pubkey");
  if (realityKey) {
    auto bytes = PLMServer::dataWithbase64URLString(*realityKey);
    if (!bytes || bytes->size() != 32) return badValue("reality-base64-pubkey");
  }
  if (auto value = text("reality-hex-shortid")) {
    shortID = plm_removingCharacters(*value, ": ");
    auto bytes = PLMServer::dataWithHexString(*shortID);
    if (!bytes || bytes->size() > 8) return badValue("reality-hex-shortid");
  }
  return true;
}

// The values common to every family; false for a value the line may not hold.
bool PLMServerLineValues::readCommonValues() {
  password = text("password");
  username = text("username");
  tag = text("tag");
  checkURL = text("server_check_url");
  obfsHost = clean("obfs-host");
  obfsURI = clean("obfs-uri");
  tlsHost = clean("tls-host");
  verification = flag("tls-verification", false);
  noTicket = flag("tls-no-session-ticket", false);
  noReuse = flag("tls-no-session-reuse", false);
  tls13 = flag("tls13", false);
  fastOpen = flag("fast-open", false);
  udpRelay = flag("udp-relay", false);
  loadBalance = flag("load-balance-dns", false);
  aead = flag("aead", true);
  overTLSSwitch = flag("over-tls", false);
  if (!readTLSValues()) return false;
  if (auto value = text("vless-flow")) {
    if (plm_lowercase(*value) != "xtls-rprx-vision") return badValue("vless-flow");
    vlessFlow = kPLMVLESSFlowVision;
  }
  if (auto value = text("udp-over-tcp")) {
    std::string lower = plm_lowercase(*value);
    if (lower == "true")
      uotOn = true;
    else if (lower == "sp.v1")
      uotOn = true, uotVersion = kPLMUOTVersionSPV1;
    else if (lower == "sp.v2")
      uotOn = true, uotVersion = kPLMUOTVersionSPV2;
    else if (lower != "false")
      return badValue("udp-over-tcp");
  }
  return !failed_;
}

PLMServerLineValues::Text PLMServerLineValues::clean(std::string_view key) {
  auto value = text(key);
  if (value && value->find_first_of(",#") != std::string::npos) badValue(key);
  return value;
}

bool PLMServerLineValues::flag(std::string_view key, bool fallback) {
  auto value = text(key);
  if (!value) return fallback;
  std::string lower = plm_lowercase(*value);
  if (lower == "true") return true;
  if (lower == "false") return false;
  badValue(key);
  return fallback;
}

PLMServerLineValues::Text PLMServerLineValues::pin(std::string_view key) {
  auto value = text(key);
  if (!value) return value;
  std::string cleaned = plm_removingCharacters(*value, ": ");
  if (!PLMServer::dataWithSHA256HexString(cleaned)) badValue(key);
  return cleaned;
}

bool PLMServerLineValues::badValue(std::string_view key) {
  PLMLineRefusalScope::note(kPLMRefusalOptionValue, key);
  failed_ = true;
  return false;
}
