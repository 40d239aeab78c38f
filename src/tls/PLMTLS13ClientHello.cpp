#include "tls/PLMTLS13ClientHello.h"

#include <arpa/inet.h>

#include <algorithm>

#include "tls/PLMTLS13Messages.h"

namespace plm::tls13 {

namespace {

// Debian's OpenSSL has no 3DES suites, so the client contexts' TLS 1.2 list ends here.
const std::vector<uint16_t> kTLS12Suites = {0xc02c, 0xc02b, 0xcca9, 0xc030, 0xc02f, 0xcca8, 0xc00a,
                                            0xc009, 0xc014, 0xc013, 0x009d, 0x009c, 0x0035, 0x002f};
const std::vector<uint16_t>& kVersions = *new std::vector<uint16_t>{0x0304, 0x0303, 0x0302, 0x0301};
// uncompressed, ansiX962_compressed_prime, ansiX962_compressed_char2
const PLMData& kPointFormats = *new PLMData{0, 1, 2};
constexpr uint16_t kRenegotiationSignal = 0x00ff;
constexpr uint16_t kCompressionZlib = 1;

class Writer {
 public:
  void u8(uint32_t v) { out_.push_back(static_cast<uint8_t>(v)); }
  void u16(uint32_t v) {
    u8(v >> 8);
    u8(v);
  }
  void bytes(const PLMData& b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void bytes(const uint8_t* b, size_t n) { out_.insert(out_.end(), b, b + n); }
  // Opens a length-prefixed block; close() fills the length in.
  size_t open(size_t lengthBytes) {
    size_t at = out_.size();
    out_.insert(out_.end(), lengthBytes, 0);
    marks_.push_back({at, lengthBytes});
    return at;
  }
  void close() {
    auto [at, lengthBytes] = marks_.back();
    marks_.pop_back();
    size_t length = out_.size() - at - lengthBytes;
    for (size_t i = 0; i < lengthBytes; i++) out_[at + i] = static_cast<uint8_t>(length >> (8 * (lengthBytes - 1 - i)));
  }
  // One extension: its type and its length-prefixed body.
  template <class Body>
  void extension(uint16_t type, Body&& body) {
    u16(type);
    open(2);
    body();
    close();
  }
  size_t size() const { return out_.size(); }
  PLMData take() { return std::move(out_); }

 private:
  PLMData out_;
  std::vector<std::pair<size_t, size_t>> marks_;
};

bool offersTLS12(const HelloProfile& p) {
  return std::find(p.versions.begin(), p.versions.end(), 0x0303) != p.versions.end();
}

}  // namespace

bool isIPAddressLiteral(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

const std::array<uint16_t, 10> kHelloSignatureSchemes = {0x0403, 0x0804, 0x0401, 0x0503, 0x0805,
                                                         0x0805, 0x0501, 0x0806, 0x0601, 0x0201};

const HelloProfile& realityHelloProfile() {
  static const HelloProfile& p =
      *new HelloProfile{{kTLSAES256GCMSHA384, kTLSChaCha20Poly1305SHA256, kTLSAES128GCMSHA256},
                        kTLS12Suites,
                        {kGroupX25519MLKEM768, kGroupX25519, kGroupP256, kGroupP384, kGroupP521},
                        {kGroupX25519MLKEM768, kGroupX25519},
                        kVersions};
  return p;
}

const HelloProfile& proxyHelloProfile() {
  static const HelloProfile& p =
      *new HelloProfile{{kTLSAES128GCMSHA256, kTLSAES256GCMSHA384, kTLSChaCha20Poly1305SHA256},
                        kTLS12Suites,
                        {kGroupX25519, kGroupP256, kGroupP384, kGroupP521},
                        {kGroupX25519},
                        kVersions};
  return p;
}

namespace {

// Version, random, session id, cipher suites and the null compression method.
void writeHelloHead(Writer& w, const HelloProfile& profile, const HelloFields& f, bool tls12) {
  w.u16(0x0303);
  w.bytes(f.random.data(), f.random.size());
  w.open(1);
  w.bytes(f.sessionID);
  w.close();

  w.open(2);
  w.u16(f.grease[0]);
  for (uint16_t s : profile.tls13Suites) w.u16(s);
  if (tls12) {
    for (uint16_t s : profile.tls12Suites) w.u16(s);
  }
  w.u16(kRenegotiationSignal);
  w.close();
  w.u8(1);  // one compression method: null
  w.u8(0);
}

// From the first GREASE extension to the signed certificate timestamps.
void writeNegotiationExtensions(Writer& w, const HelloProfile& profile, const HelloFields& f, bool tls12) {
  w.extension(f.grease[1], [] {});
  if (!f.serverName.empty() && !isIPAddressLiteral(f.serverName)) {
    w.extension(kExtServerName, [&] {
      w.open(2);
      w.u8(0);  // host_name
      w.open(2);
      w.bytes(reinterpret_cast<const uint8_t*>(f.serverName.data()), f.serverName.size());
      w.close();
      w.close();
    });
  }
  if (tls12) w.extension(kExtExtendedMasterSecret, [] {});
  w.extension(kExtSupportedGroups, [&] {
    w.open(2);
    w.u16(f.grease[2]);
    for (uint16_t g : profile.groups) w.u16(g);
    w.close();
  });
  if (tls12) {
    w.extension(kExtECPointFormats, [&] {
      w.open(1);
      w.bytes(kPointFormats);
      w.close();
    });
  }
  if (!f.alpn.empty()) {
    w.extension(kExtALPN, [&] {
      w.open(2);
      w.bytes(f.alpn);
      w.close();
    });
  }
  if (f.sessionTicket) w.extension(kExtSessionTicket, [&] { w.bytes(f.sessionTicketData); });
  w.extension(kExtStatusRequest, [&] {
    w.u8(1);  // OCSP, no responder ids, no request extensions
    w.u16(0);
    w.u16(0);
  });
  w.extension(kExtSignatureAlgorithms, [&] {
    w.open(2);
    for (uint16_t s : kHelloSignatureSchemes) w.u16(s);
    w.close();
  });
  w.extension(kExtSCT, [] {});
}

// Key shares, key-exchange modes, versions, the cookie, certificate compression and
// the last GREASE extension.
void writeKeyExtensions(Writer& w, const HelloProfile& profile, const HelloFields& f) {
  w.extension(kExtKeyShare, [&] {
    w.open(2);
    if (f.greaseKeyShare) {
      w.u16(f.grease[2]);
      w.u16(1);
      w.u8(0);
    }
    for (const auto& [group, key] : f.keyShares) {
      w.u16(group);
      w.open(2);
      w.bytes(key);
      w.close();
    }
    w.close();
  });
  w.extension(kExtPSKKeyExchangeModes, [&] {
    w.u8(1);
    w.u8(1);  // psk_dhe_ke
  });
  w.extension(kExtSupportedVersions, [&] {
    w.open(1);
    w.u16(f.grease[3]);
    for (uint16_t v : profile.versions) w.u16(v);
    w.close();
  });
  if (!f.cookie.empty()) {
    w.extension(kExtCookie, [&] {
      w.open(2);
      w.bytes(f.cookie);
      w.close();
    });
  }
  w.extension(kExtCompressCertificate, [&] {
    w.open(1);
    w.u16(kCompressionZlib);
    w.close();
  });
  w.extension(f.grease[4], [&] { w.u8(0); });
}

// The padding, then the pre-shared key, which must come last.
void writePaddingAndPreSharedKey(Writer& w, const HelloFields& f) {
  // OpenSSL's padding rule: a hello of 256 to 511 bytes is padded to 512, counting
  // the pre-shared key that follows.
  size_t length = w.size();
  if (!f.pskIdentity.empty()) length += 15 + f.pskIdentity.size() + f.pskBinderLength;
  if (length > 0xff && length < 0x200) {
    size_t padding = 0x200 - length;
    padding = padding > 4 ? padding - 4 : 1;
    w.extension(kExtPadding, [&] { w.bytes(PLMData(padding, 0)); });
  }
  if (f.pskIdentity.empty()) return;
  w.extension(kExtPreSharedKey, [&] {
    w.open(2);
    w.open(2);
    w.bytes(f.pskIdentity);
    w.close();
    w.u16(f.pskObfuscatedAge >> 16);
    w.u16(f.pskObfuscatedAge & 0xffff);
    w.close();
    w.open(2);
    w.open(1);
    w.bytes(PLMData(f.pskBinderLength, 0));
    w.close();
    w.close();
  });
}

}  // namespace

PLMData buildClientHello(const HelloProfile& profile, const HelloFields& f) {
  const bool tls12 = offersTLS12(profile);
  Writer w;
  w.u8(kClientHello);
  w.open(3);
  writeHelloHead(w, profile, f, tls12);
  w.open(2);  // extensions
  writeNegotiationExtensions(w, profile, f, tls12);
  writeKeyExtensions(w, profile, f);
  writePaddingAndPreSharedKey(w, f);
  w.close();
  w.close();
  return w.take();
}

}  // namespace plm::tls13
