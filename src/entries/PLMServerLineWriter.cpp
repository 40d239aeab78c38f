#include "entries/PLMServerLineWriter.h"

#include "entries/PLMEntryText.h"

PLMServerLineWriter::PLMServerLineWriter(std::string_view protocolName, const PLMServer& server)
    : line_(std::string(protocolName) + "=" + server.address().value_or("") + ":" + std::to_string(server.port())) {}

void PLMServerLineWriter::add(std::string_view key, std::string_view value) {
  if (!line_.empty()) line_ += ", ";
  line_.append(key).append("=").append(value);
}

void PLMServerLineWriter::addTLSItems(const PLMServer& s, bool withFlow) {
  addSwitch("tls-verification", s.isTLSVerificationEnabled());
  addFlag("tls-no-session-ticket", s.TLSNoSessionTicket());
  addFlag("tls-no-session-reuse", s.TLSNoSessionReuse());
  addPresent("tls-cert-sha256", s.TLSSHA256CertificateFingerprintHexString());
  addPresent("tls-pubkey-sha256", s.TLSSHA256PubKeyFingerprintHexString());
  addPresent("tls-alpn", s.TLSALPNHexString());
  addPresent("reality-base64-pubkey", s.realityTLSPublicKeyBase64String());
  addPresent("reality-hex-shortid", s.realityTLSShortIDHexString());
  if (withFlow && s.vlessFlow() == kPLMVLESSFlowVision) add("vless-flow", "xtls-rprx-vision");
  addNonEmpty("tls-host", s.tlsHost());
  addFlag("tls13", s.isTLS13());
}

std::string PLMServerLineWriter::finish() const {
  // A value holding a line break would split the configuration file's line.
  if (plm_containsLineBreak(line_)) return "";
  return line_;
}
