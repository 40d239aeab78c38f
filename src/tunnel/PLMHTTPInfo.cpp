#include "tunnel/PLMHTTPInfo.h"

#include <string_view>
#include <utility>

#include "paths/PLMPathServices.h"
#include "platform/PLMASCIICase.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "tunnel/PLMPacketBytes.h"

using namespace plm::tunnel;

namespace {

// Length of the line terminator at `i` of UTF-8 text, 0 when there is none: CR, LF,
// CRLF, NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR all end a line.
size_t terminatorAt(std::string_view text, size_t i) {
  const unsigned char c = text[i];
  if (c == '\n') return 1;
  if (c == '\r') return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
  if (c == 0xC2 && i + 1 < text.size() && uint8_t(text[i + 1]) == 0x85) return 2;
  if (c == 0xE2 && i + 2 < text.size() && uint8_t(text[i + 1]) == 0x80 &&
      (uint8_t(text[i + 2]) == 0xA8 || uint8_t(text[i + 2]) == 0xA9)) {
    return 3;
  }
  return 0;
}

// The host of a Host header value: the port cut off; an IPv6 literal keeps its
// address, whose colons are no port separator.
std::string hostWithoutPort(std::string_view value) {
  if (!value.empty() && value[0] == '[') {
    const size_t close = value.find(']');
    if (close != std::string_view::npos) return std::string(value.substr(1, close - 1));
  }
  return std::string(value.substr(0, value.find(':')));
}

void readHead(std::string_view text, PLMHTTPInfo& info) {
  constexpr std::string_view kHost = "Host: ";
  constexpr std::string_view kUserAgent = "User-Agent: ";
  auto userAgentRule = [&](std::string_view line) {
    if (line.starts_with(kUserAgent)) info.userAgent = std::string(line.substr(kUserAgent.size()));
  };
  bool firstLine = true;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start, terminator = 0;
    while (end < text.size() && (terminator = terminatorAt(text, end)) == 0) end++;
    const std::string_view line = text.substr(start, end - start);
    start = end + terminator;
    if (firstLine) {
      firstLine = false;
      const size_t blank = line.find(' ');
      if (blank != std::string_view::npos) info.methodString = std::string(line.substr(0, blank));
    } else if (!info.host) {
      if (plm_startsWithIgnoringASCIICase(line, kHost)) {
        info.host = hostWithoutPort(line.substr(kHost.size()));
      } else if (!info.userAgent) {
        userAgentRule(line);
      }
    } else {
      if (info.userAgent) break;
      userAgentRule(line);
    }
  }
}

void collect(std::string name, bool asciiOnly, std::vector<std::string>& names) {
  if (name.empty()) return;
  if (asciiOnly ? !plm_isASCII(name) : !plm_isValidUTF8(name)) return;
  names.push_back(std::move(name));
}

// The server name extension: a list length, then entries of a name type, a 2-byte
// name length and the name.
int32_t serverNameInExtension(const uint8_t* e, size_t length, std::vector<std::string>& names, bool asciiOnly) {
  if (length < 6) return length == 2 ? PLMHTTPInfo::kClientHelloNoValue : PLMHTTPInfo::kClientHelloMalformed;
  size_t offset = 2;
  while (true) {
    const uint8_t type = e[offset];
    const size_t nameLength = readBE16(&e[offset + 1]);
    if (offset + 3 + nameLength > length) return PLMHTTPInfo::kClientHelloMalformed;
    if (type == 0) {
      const auto* name = reinterpret_cast<const char*>(&e[offset + 3]);
      const std::string_view whole(name, nameLength);
      const std::string_view cut = whole.substr(0, whole.find('\0'));
      collect(std::string(cut), asciiOnly, names);
      return int32_t(cut.size());
    }
    offset += 3 + nameLength;
    if (length - offset < 4) break;
  }
  return offset == length ? PLMHTTPInfo::kClientHelloNoValue : PLMHTTPInfo::kClientHelloMalformed;
}

// The ALPN extension: a list length, then entries of a 1-byte length and the name.
int32_t alpnInExtension(const uint8_t* e, size_t length, std::vector<std::string>& names, bool asciiOnly) {
  if (length < 4) return length == 2 ? PLMHTTPInfo::kClientHelloNoValue : PLMHTTPInfo::kClientHelloMalformed;
  size_t offset = 2;
  int32_t count = 0;
  while (true) {
    const size_t nameLength = e[offset];
    if (offset + 1 + nameLength > length) return count > 0 ? count : PLMHTTPInfo::kClientHelloMalformed;
    const size_t before = names.size();
    collect(std::string(reinterpret_cast<const char*>(&e[offset + 1]), nameLength), asciiOnly, names);
    count += int32_t(names.size() - before);
    offset += 1 + nameLength;
    if (length - offset < 2) break;
  }
  if (count > 0) return count;
  return offset == length ? PLMHTTPInfo::kClientHelloNoValue : PLMHTTPInfo::kClientHelloMalformed;
}

}  // namespace

int32_t PLMHTTPInfo::parseClientHello(std::span<const uint8_t> d, uint16_t extensionType, bool* TLSCompatible,
                                      std::vector<std::string>* names, bool asciiOnly) {
  if (TLSCompatible) *TLSCompatible = false;
  if (d.size() < 5) return kClientHelloIncomplete;
  if (d[0] & 0x80) return d[2] == 1 ? kClientHelloNoValue : kClientHelloMalformed;  // SSL 2.0 record header
  if (d[0] != 22) return kClientHelloMalformed;
  if (d[1] < 3) return kClientHelloNoValue;
  // Only the first record is read; a hello spread over several records is not looked into.
  const size_t T = 5 + size_t(readBE16(&d[3]));
  if (d.size() < T) return kClientHelloIncomplete;
  if (T < 6 || d[5] != 1 || T < 44) return kClientHelloMalformed;
  // Record header (5), handshake header (4), version (2) and random (32) come first.
  const size_t session = d[43];
  if (44 + session + 2 > T) return kClientHelloMalformed;
  size_t p = 46 + session + readBE16(&d[44 + session]);
  if (p >= T) return kClientHelloMalformed;
  p += 1 + size_t(d[p]);
  if (d[1] == 3 && d[2] == 0 && p == T) return kClientHelloNoValue;  // SSL 3.0 without extensions
  if (p + 2 > T) return kClientHelloMalformed;
  const size_t blockLength = readBE16(&d[p]);
  const uint8_t* block = &d[p + 2];
  if (p + 2 + blockLength > T) return kClientHelloMalformed;
  if (TLSCompatible) *TLSCompatible = true;

  size_t q = 0;
  size_t length = 0;
  while (true) {
    if (q + 4 > blockLength) return q == blockLength ? kClientHelloNoValue : kClientHelloMalformed;
    length = readBE16(&block[q + 2]);
    if (readBE16(&block[q]) == extensionType) break;
    q += 4 + length;
  }
  if (q + 4 + length > blockLength) return kClientHelloMalformed;
  if (!names) return kClientHelloNoList;
  if (extensionType == kExtensionServerName) return serverNameInExtension(&block[q + 4], length, *names, asciiOnly);
  if (extensionType == kExtensionALPN) return alpnInExtension(&block[q + 4], length, *names, asciiOnly);
  return kClientHelloNoValue;
}

std::optional<std::string> PLMHTTPInfo::serverNameIndicationInClientHello(std::span<const uint8_t> data,
                                                                          bool* TLSCompatible) {
  std::vector<std::string> names;
  if (parseClientHello(data, kExtensionServerName, TLSCompatible, &names, false) < 0 || names.empty()) {
    return std::nullopt;
  }
  return names.front();
}

std::optional<std::string> PLMHTTPInfo::serverNameIndicationInClientHello(
    std::span<const uint8_t> data, bool* TLSCompatible, std::vector<std::string>* alpnProtocolOptions) {
  std::vector<std::string> names;
  bool compatible = false;
  std::optional<std::string> serverName;
  if (parseClientHello(data, kExtensionServerName, &compatible, &names, true) >= 0 && !names.empty()) {
    serverName = names.front();
  }
  if (alpnProtocolOptions) {
    bool alpnCompatible = false;
    parseClientHello(data, kExtensionALPN, &alpnCompatible, alpnProtocolOptions, true);
    compatible = compatible || alpnCompatible;
  }
  if (TLSCompatible) *TLSCompatible = compatible;
  return serverName;
}

PLMHTTPInfo PLMHTTPInfo::httpLimitedInfoFromData(std::span<const uint8_t> data) {
  PLMHTTPInfo info;
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  const size_t marker = bytes.find("\r\n\r\n");
  if (marker != std::string_view::npos) {
    const std::string_view head = bytes.substr(0, marker + 4);
    if (plm_isValidUTF8(head)) readHead(head, info);
  }
  if (!info.host) info.SNI = serverNameIndicationInClientHello(data, nullptr);
  return info;
}

PLMFirstPayloadFacts PLMHTTPInfo::firstPayloadFacts(std::span<const uint8_t> data) {
  PLMHTTPInfo info = httpLimitedInfoFromData(data);
  return PLMFirstPayloadFacts{std::move(info.methodString), std::move(info.host), std::move(info.SNI),
                              std::move(info.userAgent), std::move(info.relativePath)};
}

std::optional<PLMHTTPInfo> PLMHTTPInfo::httpLimitedInfoFromData(const PLMData* data) {
  if (!data) return std::nullopt;
  return httpLimitedInfoFromData(std::span<const uint8_t>(*data));
}
