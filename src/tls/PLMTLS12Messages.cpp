#include "tls/PLMTLS12Messages.h"

#include "tls/PLMTLSReader.h"

namespace plm::tls12 {

using plm::tls::copyOf;
using plm::tls::Reader;

namespace {

constexpr uint8_t kNamedCurve = 3;
constexpr uint8_t kStatusTypeOCSP = 1;

}  // namespace

std::optional<std::vector<PLMData>> parseCertificate(std::span<const uint8_t> body) {
  Reader r{body};
  Reader list{r.vector(3)};
  if (!r.done()) return std::nullopt;
  std::vector<PLMData> out;
  while (list.ok && list.at < list.data.size()) {
    auto certificate = list.vector(3);
    if (!list.ok || certificate.empty()) return std::nullopt;
    out.push_back(copyOf(certificate));
  }
  if (!list.ok) return std::nullopt;
  return out;
}

std::optional<ServerKeyExchange> parseServerKeyExchange(std::span<const uint8_t> body) {
  Reader r{body};
  ServerKeyExchange out;
  if (r.number(1) != kNamedCurve) return std::nullopt;
  out.group = static_cast<uint16_t>(r.number(2));
  out.publicKey = copyOf(r.vector(1));
  if (!r.ok || out.publicKey.empty()) return std::nullopt;
  out.params = copyOf(body.first(r.at));
  out.scheme = static_cast<uint16_t>(r.number(2));
  out.signature = copyOf(r.vector(2));
  if (!r.done() || out.signature.empty()) return std::nullopt;
  return out;
}

std::optional<CertificateRequest> parseCertificateRequest(std::span<const uint8_t> body) {
  Reader r{body};
  CertificateRequest out;
  out.certificateTypes = copyOf(r.vector(1));
  Reader schemes{r.vector(2)};
  r.vector(2);  // certificate authorities: we answer with no certificate anyway
  if (!r.done() || out.certificateTypes.empty() || schemes.data.size() % 2) return std::nullopt;
  while (schemes.at < schemes.data.size()) out.schemes.push_back(static_cast<uint16_t>(schemes.number(2)));
  return out;
}

std::optional<NewSessionTicket> parseNewSessionTicket(std::span<const uint8_t> body) {
  Reader r{body};
  NewSessionTicket out;
  out.lifetimeHint = r.number(4);
  out.ticket = copyOf(r.vector(2));
  if (!r.done()) return std::nullopt;
  return out;
}

bool parseCertificateStatus(std::span<const uint8_t> body) {
  Reader r{body};
  const bool ocsp = r.number(1) == kStatusTypeOCSP;
  auto response = r.vector(3);
  return ocsp && r.done() && !response.empty();
}

PLMData handshakeMessage(uint8_t type, std::span<const uint8_t> body) {
  PLMData out{type, static_cast<uint8_t>(body.size() >> 16), static_cast<uint8_t>(body.size() >> 8),
              static_cast<uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

PLMData clientKeyExchangeECDHE(std::span<const uint8_t> publicKey) {
  PLMData body{static_cast<uint8_t>(publicKey.size())};
  body.insert(body.end(), publicKey.begin(), publicKey.end());
  return handshakeMessage(kClientKeyExchange, body);
}

PLMData clientKeyExchangeRSA(std::span<const uint8_t> encryptedPremaster) {
  PLMData body{static_cast<uint8_t>(encryptedPremaster.size() >> 8), static_cast<uint8_t>(encryptedPremaster.size())};
  body.insert(body.end(), encryptedPremaster.begin(), encryptedPremaster.end());
  return handshakeMessage(kClientKeyExchange, body);
}

}  // namespace plm::tls12
