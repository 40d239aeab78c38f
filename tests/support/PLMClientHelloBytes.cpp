#include "PLMClientHelloBytes.h"

#include <arpa/inet.h>

#include <algorithm>

#include "PLMTestSupport.h"

namespace plm::test {

bool isGrease(uint16_t value) {
  return (value & 0x0f0f) == 0x0a0a && (value >> 8) == (value & 0xff);
}

namespace {
struct Reader {
  const PLMData& d;
  size_t at;
  size_t end;
  bool ok = true;
  uint32_t u8() {
    if (at + 1 > end) return ok = false, 0;
    return d[at++];
  }
  uint32_t u16() { return (u8() << 8) | u8(); }
  uint32_t u24() { return (u8() << 16) | u16(); }
  PLMData bytes(size_t n) {
    if (at + n > end) return ok = false, PLMData();
    PLMData out(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + n));
    at += n;
    return out;
  }
};
}  // namespace

bool parseClientHello(const PLMData& record, ClientHello* out) {
  Reader r{record, 0, record.size()};
  if (r.u8() != 22) return false;
  r.u16();
  size_t recordLength = r.u16();
  if (!r.ok || record.size() < 5 + recordLength) return false;
  r.end = 5 + recordLength;
  if (r.u8() != 1) return false;
  size_t helloLength = r.u24();
  if (r.at + helloLength > r.end) return false;
  out->legacyVersion = static_cast<uint16_t>(r.u16());
  r.bytes(32);
  out->sessionID = r.bytes(r.u8());
  size_t suites = r.u16();
  for (size_t i = 0; i < suites / 2; i++) out->cipherSuites.push_back(static_cast<uint16_t>(r.u16()));
  r.bytes(r.u8());
  size_t extEnd = r.u16() + r.at;
  while (r.ok && r.at < extEnd) {
    uint16_t type = static_cast<uint16_t>(r.u16());
    PLMData body = r.bytes(r.u16());
    out->extensionTypes.push_back(type);
    out->extensions[type] = body;
    Reader e{body, 0, body.size()};
    switch (type) {
      case 0:
        e.u16();
        e.u8();
        {
          PLMData name = e.bytes(e.u16());
          out->serverName.assign(name.begin(), name.end());
        }
        break;
      case 10:
        for (size_t n = e.u16() / 2; n > 0; n--) out->groups.push_back(static_cast<uint16_t>(e.u16()));
        break;
      case 13:
        for (size_t n = e.u16() / 2; n > 0; n--) out->signatureAlgorithms.push_back(static_cast<uint16_t>(e.u16()));
        break;
      case 16: {
        size_t listEnd = e.u16() + e.at;
        while (e.ok && e.at < listEnd) {
          PLMData p = e.bytes(e.u8());
          out->alpn.emplace_back(p.begin(), p.end());
        }
        break;
      }
      case 43:
        for (size_t n = e.u8() / 2; n > 0; n--) out->supportedVersions.push_back(static_cast<uint16_t>(e.u16()));
        break;
      case 51: {
        size_t listEnd = e.u16() + e.at;
        while (e.ok && e.at < listEnd) {
          uint16_t group = static_cast<uint16_t>(e.u16());
          PLMData key = e.bytes(e.u16());
          out->keyShares.emplace_back(group, key.size());
          out->keyShareKeys.push_back(key);
        }
        break;
      }
      default:
        break;
    }
    if (!e.ok) return false;
  }
  return r.ok;
}

namespace {

constexpr uint16_t kGreaseCanonical = 0x0a0a;

uint16_t u16At(const PLMData& d, size_t at) {
  return static_cast<uint16_t>(d[at] << 8 | d[at + 1]);
}

void putU16(PLMData& d, size_t at, uint16_t v) {
  d[at] = static_cast<uint8_t>(v >> 8);
  d[at + 1] = static_cast<uint8_t>(v);
}

void canonicalGrease(PLMData& d, size_t at) {
  if (isGrease(u16At(d, at))) putU16(d, at, kGreaseCanonical);
}

}  // namespace

PLMData canonicalClientHello(const PLMData& record) {
  ClientHello parsed;
  if (!parseClientHello(record, &parsed)) return {};
  PLMData d = record;
  size_t at = 5 + 4 + 2;
  std::fill(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + 32), 0);  // random
  at += 32;
  const size_t idLength = d[at++];
  std::fill(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + idLength), 0);
  at += idLength;
  const size_t suites = u16At(d, at);
  at += 2;
  for (size_t i = 0; i < suites; i += 2) canonicalGrease(d, at + i);
  at += suites;
  at += 1 + d[at];  // compression methods
  const size_t end = at + 2 + u16At(d, at);
  at += 2;
  while (at + 4 <= end) {
    const uint16_t type = u16At(d, at);
    const size_t length = u16At(d, at + 2);
    canonicalGrease(d, at);
    const size_t body = at + 4;
    if (type == 10) {
      for (size_t i = 2; i < length; i += 2) canonicalGrease(d, body + i);
    } else if (type == 43) {
      for (size_t i = 1; i < length; i += 2) canonicalGrease(d, body + i);
    } else if (type == 51) {
      for (size_t i = body + 2; i + 4 <= body + length;) {
        canonicalGrease(d, i);
        const size_t keyLength = u16At(d, i + 2);
        std::fill(d.begin() + static_cast<long>(i + 4), d.begin() + static_cast<long>(i + 4 + keyLength), 0);
        i += 4 + keyLength;
      }
    }
    at = body + length;
  }
  return d;
}

// Written from the browser layout's table: every extension in its place and with its
// body, GREASE (canonical 0x0a0a) where the browser puts it.
PLMData expectedProxyClientHello(const std::string& serverName, const PLMData& alpn, bool tickets) {
  PLMData ext;
  auto u8 = [](PLMData& d, uint32_t v) { d.push_back(static_cast<uint8_t>(v)); };
  auto u16 = [&u8](PLMData& d, uint32_t v) {
    u8(d, v >> 8);
    u8(d, v);
  };
  auto extension = [&](uint16_t type, const PLMData& body) {
    u16(ext, type);
    u16(ext, static_cast<uint32_t>(body.size()));
    ext.insert(ext.end(), body.begin(), body.end());
  };
  extension(kGreaseCanonical, {});
  unsigned char address[16];
  if (!serverName.empty() && inet_pton(AF_INET, serverName.c_str(), address) != 1 &&
      inet_pton(AF_INET6, serverName.c_str(), address) != 1) {
    PLMData body;
    u16(body, static_cast<uint32_t>(serverName.size() + 3));
    u8(body, 0);
    u16(body, static_cast<uint32_t>(serverName.size()));
    body.insert(body.end(), serverName.begin(), serverName.end());
    extension(0, body);
  }
  extension(23, {});
  extension(10, bytesFromHex("000a0a0a001d001700180019"));
  extension(11, bytesFromHex("03000102"));
  if (!alpn.empty()) {
    PLMData body;
    u16(body, static_cast<uint32_t>(alpn.size()));
    body.insert(body.end(), alpn.begin(), alpn.end());
    extension(16, body);
  }
  if (tickets) extension(35, {});
  extension(5, bytesFromHex("0100000000"));
  extension(13, bytesFromHex("00140403080404010503080508050501080606010201"));
  extension(18, {});
  PLMData shares = bytesFromHex("00290a0a000100001d0020");
  shares.insert(shares.end(), 32, 0);
  extension(51, shares);
  extension(45, bytesFromHex("0101"));
  extension(43, bytesFromHex("0a0a0a0304030303020301"));
  extension(27, bytesFromHex("020001"));
  extension(kGreaseCanonical, {0});

  PLMData body = bytesFromHex("0303");
  body.insert(body.end(), 32, 0);  // random
  u8(body, 32);
  body.insert(body.end(), 32, 0);  // session id
  PLMData suites = bytesFromHex("0a0a130113021303c02cc02bcca9c030c02fcca8c00ac009c014c013009d009c0035002f00ff");
  u16(body, static_cast<uint32_t>(suites.size()));
  body.insert(body.end(), suites.begin(), suites.end());
  body.insert(body.end(), {1, 0});
  // The library's padding rule: a hello (its handshake header counted) of 256 to 511
  // bytes is filled to 512 by a padding extension of at least one byte.
  const size_t length = 4 + body.size() + 2 + ext.size();
  if (length > 0xff && length < 0x200) {
    size_t padding = 0x200 - length;
    padding = padding > 4 ? padding - 4 : 1;
    extension(21, PLMData(padding, 0));
  }
  u16(body, static_cast<uint32_t>(ext.size()));
  body.insert(body.end(), ext.begin(), ext.end());
  PLMData record = {22, 3, 1};
  u16(record, static_cast<uint32_t>(body.size() + 4));
  u8(record, 1);
  u8(record, 0);
  u16(record, static_cast<uint32_t>(body.size()));
  record.insert(record.end(), body.begin(), body.end());
  return record;
}

}  // namespace plm::test
