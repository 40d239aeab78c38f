#include "entries/PLMServerLineValues.h"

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
  if (!v.scan_ || !v.presenceAllowed()) return std::nullopt;
  v.hasVerification = v.scan_->has("tls-verification");
  if (!v.readCommonValues()) return std::nullopt;
  return v;
}

// "name = host : port" before the first ","; the protocol is the name's word.
bool PLMServerLineValues::readHead(std::string_view line) {
  size_t comma = line.find(',');
  if (comma == std::string_view::npos) return false;
  std::string_view head = line.substr(0, comma);
  size_t equals = head.find('=');
  if (equals == std::string_view::npos) return false;
  row = PLMServerProtocolInfo::of(PLMServer::protocolFromString(plm_trimBlanks(head.substr(0, equals))));
  size_t colon = head.rfind(':');
  if (colon == std::string_view::npos || colon <= equals) return false;
  // A port is 1-65535 in decimal digits; anything else (a sign, 65537, 30 digits) is
  // refused rather than wrapped.
  auto portValue = plm_portFromText(plm_trimBlanks(head.substr(colon + 1)));
  if (!portValue) return false;
  std::string_view hostText = head.substr(equals + 1, colon - equals - 1);
  if (hostText.empty()) return false;
  address = strippedServerHost(hostText);
  port = *portValue;
  return row != nullptr;
}

// Keys a line must have, and keys only some protocols may have.
bool PLMServerLineValues::presenceAllowed() const {
  using F = PLMServerProtocolInfo::Family;
  const PLMOptionScan& scan = *scan_;
  if (!scan.has("tag")) return false;
  if (row->family == F::kShadowsocks && (!scan.has("method") || !scan.has("password"))) return false;
  if (scan.has("vless-flow") && !row->vlessFlowKey) return false;
  if (scan.has("aead") && !row->aeadKey) return false;
  if (row->family == F::kShadowsocks && !scan.has("obfs") && (scan.has("obfs-host") || scan.has("obfs-uri")))
    return false;
  if (row->family == F::kTrojan && scan.has("over-tls") && scan.has("obfs")) return false;
  return true;
}

// The TLS and Reality values: ALPN, the Reality key and short id as checked bytes.
bool PLMServerLineValues::readTLSValues() {
  certificatePin = pin("tls-cert-sha256");
  publicKeyPin = pin("tls-pubkey-sha256");
  if (auto value = text("tls-alpn")) {
    alpn = plm_removingCharacters(*value, ": ");
    auto bytes = PLMServer::dataWithHexString(*alpn);
    if (!bytes || !PLMServer::isValidAlpnData(*bytes)) return false;
  }
  realityKey = text("reality-base64-pubkey");
  if (realityKey) {
    auto bytes = PLMServer::dataWithbase64URLString(*realityKey);
    if (!bytes || bytes->size() != 32) return false;
  }
  if (auto value = text("reality-hex-shortid")) {
    shortID = plm_removingCharacters(*value, ": ");
    auto bytes = PLMServer::dataWithHexString(*shortID);
    if (!bytes || bytes->size() > 8) return false;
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
    if (plm_lowercase(*value) != "xtls-rprx-vision") return false;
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
      return false;
  }
  return !failed_;
}

PLMServerLineValues::Text PLMServerLineValues::clean(std::string_view key) {
  auto value = text(key);
  if (value && value->find_first_of(",#") != std::string::npos) failed_ = true;
  return value;
}

bool PLMServerLineValues::flag(std::string_view key, bool fallback) {
  auto value = text(key);
  if (!value) return fallback;
  std::string lower = plm_lowercase(*value);
  if (lower == "true") return true;
  if (lower == "false") return false;
  failed_ = true;
  return fallback;
}

PLMServerLineValues::Text PLMServerLineValues::pin(std::string_view key) {
  auto value = text(key);
  if (!value) return value;
  std::string cleaned = plm_removingCharacters(*value, ": ");
  if (!PLMServer::dataWithSHA256HexString(cleaned)) failed_ = true;
  return cleaned;
}
