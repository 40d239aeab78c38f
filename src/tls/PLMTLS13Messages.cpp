#include "tls/PLMTLS13Messages.h"

#include <set>

#include "tls/PLMTLSReader.h"

namespace plm::tls13 {

const uint8_t kHelloRetryRequestRandom[32] = {0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C,
                                              0x02, 0x1E, 0x65, 0xB8, 0x91, 0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB,
                                              0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};

using plm::tls::Reader;

namespace {

PLMData copy(std::span<const uint8_t> s) {
  return plm::tls::copyOf(s);
}

// A server's ALPN answer: exactly one protocol name.
bool parseALPNAnswer(std::span<const uint8_t> body, std::string* protocol) {
  Reader x{body};
  Reader list{x.vector(2)};
  auto name = list.vector(1);
  if (!x.done() || !list.done() || name.empty()) return false;
  protocol->assign(name.begin(), name.end());
  return true;
}

// The entries of an extension list without its length prefix.
std::optional<std::vector<Extension>> parseExtensionList(std::span<const uint8_t> entries) {
  Reader list{entries};
  std::vector<Extension> out;
  std::set<uint16_t> seen;
  while (list.ok && list.at < list.data.size()) {
    uint16_t type = static_cast<uint16_t>(list.number(2));
    auto body = list.vector(2);
    if (!list.ok || !seen.insert(type).second) return std::nullopt;
    out.push_back({type, body});
  }
  if (!list.ok) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::vector<Extension>> parseExtensions(std::span<const uint8_t> block) {
  Reader r{block};
  auto entries = r.vector(2);
  if (!r.done()) return std::nullopt;
  return parseExtensionList(entries);
}

std::optional<ServerHello> parseServerHello(std::span<const uint8_t> body) {
  Reader r{body};
  ServerHello h;
  h.legacyVersion = static_cast<uint16_t>(r.number(2));
  h.random = copy(r.bytes(32));
  auto sessionID = r.vector(1);
  if (sessionID.size() > 32) return std::nullopt;
  h.sessionIDEcho = copy(sessionID);
  h.cipherSuite = static_cast<uint16_t>(r.number(2));
  h.compressionMethod = static_cast<uint8_t>(r.number(1));
  if (!r.ok) return std::nullopt;
  h.helloRetryRequest = h.random.size() == 32 && std::equal(h.random.begin(), h.random.end(), kHelloRetryRequestRandom);
  // A TLS 1.2 ServerHello may end here; a TLS 1.3 one always has extensions.
  if (r.at == body.size()) return h;
  auto extensions = parseExtensions(body.subspan(r.at));
  if (!extensions) return std::nullopt;
  for (const auto& e : *extensions) {
    h.extensionTypes.push_back(e.type);
    Reader x{e.body};
    switch (e.type) {
      case kExtSupportedVersions:
        h.selectedVersion = static_cast<uint16_t>(x.number(2));
        break;
      case kExtKeyShare:
        h.keyShareGroup = static_cast<uint16_t>(x.number(2));
        if (!h.helloRetryRequest) h.keyShare = copy(x.vector(2));
        break;
      case kExtCookie:
        h.cookie = copy(x.vector(2));
        if (h.cookie.empty()) return std::nullopt;
        break;
      case kExtPreSharedKey:
        h.hasPreSharedKey = true;
        h.selectedIdentity = static_cast<uint16_t>(x.number(2));
        break;
      // The answers of a TLS 1.2 ServerHello.
      case kExtALPN:
        if (!parseALPNAnswer(e.body, &h.alpn)) return std::nullopt;
        x.at = x.data.size();
        break;
      case kExtRenegotiationInfo:
        h.hasRenegotiationInfo = true;
        h.renegotiationInfo = copy(x.vector(1));
        break;
      case kExtECPointFormats:
        h.pointFormats = copy(x.vector(1));
        if (h.pointFormats.empty()) return std::nullopt;
        break;
      case kExtServerName:
      case kExtStatusRequest:
      case kExtExtendedMasterSecret:
      case kExtSessionTicket:
        break;  // acknowledgements: empty
      default:
        x.at = x.data.size();  // judged by the client
        break;
    }
    if (!x.done()) return std::nullopt;
  }
  return h;
}

std::optional<EncryptedExtensions> parseEncryptedExtensions(std::span<const uint8_t> body) {
  auto extensions = parseExtensions(body);
  if (!extensions) return std::nullopt;
  EncryptedExtensions out;
  for (const auto& e : *extensions) {
    out.extensionTypes.push_back(e.type);
    if (e.type == kExtALPN && !parseALPNAnswer(e.body, &out.alpn)) return std::nullopt;
  }
  return out;
}

std::optional<CertificateMessage> parseCertificate(std::span<const uint8_t> body) {
  Reader r{body};
  CertificateMessage out;
  out.requestContext = copy(r.vector(1));
  Reader list{r.vector(3)};
  if (!r.done()) return std::nullopt;
  while (list.ok && list.at < list.data.size()) {
    auto certificate = list.vector(3);
    auto entryExtensions = list.vector(2);
    if (!list.ok || certificate.empty()) return std::nullopt;
    auto extensions = parseExtensionList(entryExtensions);
    if (!extensions) return std::nullopt;
    out.certificates.push_back(copy(certificate));
    for (const auto& e : *extensions) out.entryExtensionTypes.push_back(e.type);
  }
  if (!list.ok) return std::nullopt;
  return out;
}

std::optional<CompressedCertificate> parseCompressedCertificate(std::span<const uint8_t> body) {
  Reader r{body};
  CompressedCertificate out;
  out.algorithm = static_cast<uint16_t>(r.number(2));
  out.uncompressedLength = r.number(3);
  out.compressed = copy(r.vector(3));
  if (!r.done() || out.compressed.empty() || out.uncompressedLength == 0) return std::nullopt;
  return out;
}

std::optional<CertificateRequest> parseCertificateRequest(std::span<const uint8_t> body) {
  Reader r{body};
  CertificateRequest out;
  out.requestContext = copy(r.vector(1));
  if (!r.ok) return std::nullopt;
  auto extensions = parseExtensions(body.subspan(r.at));
  if (!extensions) return std::nullopt;
  for (const auto& e : *extensions) out.extensionTypes.push_back(e.type);
  return out;
}

std::optional<CertificateVerify> parseCertificateVerify(std::span<const uint8_t> body) {
  Reader r{body};
  CertificateVerify out;
  out.scheme = static_cast<uint16_t>(r.number(2));
  out.signature = copy(r.vector(2));
  if (!r.done() || out.signature.empty()) return std::nullopt;
  return out;
}

std::optional<NewSessionTicket> parseNewSessionTicket(std::span<const uint8_t> body) {
  Reader r{body};
  NewSessionTicket out;
  out.lifetime = r.number(4);
  out.ageAdd = r.number(4);
  out.nonce = copy(r.vector(1));
  out.ticket = copy(r.vector(2));
  if (!r.ok || out.ticket.empty()) return std::nullopt;
  auto extensions = parseExtensions(body.subspan(r.at));
  if (!extensions) return std::nullopt;
  for (const auto& e : *extensions) {
    if (e.type != kExtEarlyData) continue;
    Reader x{e.body};
    out.maxEarlyData = x.number(4);
    if (!x.done()) return std::nullopt;
  }
  return out;
}

std::optional<uint8_t> parseKeyUpdate(std::span<const uint8_t> body) {
  if (body.size() != 1 || body[0] > 1) return std::nullopt;
  return body[0];
}

}  // namespace plm::tls13
