#include "crypto/PLMTLSHandshakeParser.h"

#include <algorithm>

#include "crypto/PLMCryptoPrimitives.h"

using plm::crypto::readBE16;

namespace {
size_t readBE24(const uint8_t* p) {
  return (size_t(p[0]) << 16) | (size_t(p[1]) << 8) | p[2];
}
}  // namespace

bool PLMTLSHandshakeParser::isTLSClientHello(std::span<const uint8_t> d) {
  if (d.size() <= 42 || d[0] != 0x16) return false;
  const uint16_t version = readBE16(&d[1]);
  if (version < 0x0300 || version > 0x0304) return false;
  if (d.size() != size_t(readBE16(&d[3])) + 5) return false;
  const size_t handshake = readBE24(&d[6]);
  if (d[5] != 0x01 || handshake + 9 != d.size() || handshake < 35) return false;
  const size_t s = d[43];
  if (d.size() < s + 46) return false;
  return d.size() >= s + 46 + readBE16(&d[s + 44]);
}

std::optional<PLMTLSHandshakeInfo> PLMTLSHandshakeParser::parseTLSHandshake(std::span<const uint8_t> d) {
  if (d.size() <= 42 || d[0] != 0x16 || readBE16(&d[1]) != 0x0303) return std::nullopt;
  if (d.size() < size_t(readBE16(&d[3])) + 5) return std::nullopt;
  PLMTLSHandshakeInfo info;
  if (d[5] == 0x02) {
    info.isServerHello = true;
  } else if (d[5] != 0x01) {
    return std::nullopt;
  }
  const size_t g = readBE24(&d[6]);
  if (d.size() < g + 9 || g <= 1) return std::nullopt;
  const uint16_t legacyVersion = readBE16(&d[9]);
  info.tlsVersion = legacyVersion;
  if (g <= 34) return std::nullopt;
  // Everything below is read within the handshake message, never past it.
  const size_t end = g + 9;
  const size_t s = d[43];
  size_t p = 44 + s;
  if (info.isServerHello) {
    if (end < p + 3) return std::nullopt;  // suite and compression byte
    info.cipherSuite = readBE16(&d[p]);
    p += 3;
  } else {
    if (end < p + 2) return std::nullopt;
    const size_t suites = readBE16(&d[p]);
    p += 2;
    if (end < p + suites) return std::nullopt;
    if (suites >= 2) info.cipherSuite = readBE16(&d[p]);
    p += suites;
    if (end < p + 1 || end < p + 1 + d[p]) {
      p = end + 1;  // no room for the compression list: no extensions either
    } else {
      p += 1 + d[p];
    }
  }
  const bool extensionsFit = p + 2 <= end && p + 2 + readBE16(&d[p]) <= end;
  if (!extensionsFit) {
    info.isTLS13 = legacyVersion == 0x0304;
  } else {
    const size_t blockEnd = p + 2 + readBE16(&d[p]);
    p += 2;
    while (p + 4 <= blockEnd) {
      const uint16_t type = readBE16(&d[p]);
      const size_t length = readBE16(&d[p + 2]);
      const size_t body = p + 4;
      if (body + length > blockEnd) break;
      if (type == 0x002B) {
        if (info.isServerHello) {
          if (length >= 2) {
            const uint16_t v = readBE16(&d[body]);
            info.tlsVersion = v == 0 ? legacyVersion : v;
            info.isTLS13 = v == 0 ? legacyVersion == 0x0304 : v == 0x0304;
          }
        } else if (length >= 3) {
          const size_t listEnd = std::min(body + length, body + 1 + size_t(d[body]));
          for (size_t v = body + 1; v + 2 <= listEnd; v += 2) {
            if (readBE16(&d[v]) == 0x0304) {
              info.isTLS13 = true;
              info.tlsVersion = 0x0304;
            }
          }
        }
        break;  // only the first supported-versions extension counts
      }
      p = body + length;
    }
  }
  info.enableXTLS = shouldEnableXTLS(info.cipherSuite);
  return info;
}
