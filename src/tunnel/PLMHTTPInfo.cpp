#include "tunnel/PLMHTTPInfo.h"

#include <string_view>
#include <utility>

#include "foundation/PLMHTTPRequestReader.h"
#include "paths/PLMPathServices.h"
#include "platform/PLMASCIICase.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "tunnel/PLMPacketBytes.h"

using namespace plm::tunnel;

namespace {

// The host of a Host value or an authority: the port cut off; an IPv6 literal keeps its
// address, whose colons are no port separator.
std::string hostWithoutPort(std::string_view value) {
  if (!value.empty() && value[0] == '[') {
    const size_t close = value.find(']');
    if (close != std::string_view::npos) return std::string(value.substr(1, close - 1));
  }
  return std::string(value.substr(0, value.find(':')));
}

// The head as an origin reads it, with the reader inspection and the local HTTP port
// read requests with: a spelling the reader takes is a spelling the rules see. A head
// the payload cuts short gives what its whole lines hold (its first Host stays the
// first); one an origin refuses, or bytes that are no request, give nothing.
void readHead(std::span<const uint8_t> data, PLMHTTPInfo& info) {
  PLMHTTPRequestHead head;
  const auto outcome = PLMHTTPRequestReader::read(data, data.size(), head);
  if (outcome != PLMHTTPRequestReader::Outcome::kHead &&
      !(outcome == PLMHTTPRequestReader::Outcome::kNeedMore && !head.method.empty()))
    return;
  info.methodString = head.method;
  if (const auto authority = head.authority()) {
    std::string host = hostWithoutPort(*authority);
    if (!host.empty() && plm_isValidUTF8(host)) info.host = plm_asciiLowercased(host);
  }
  // An origin reads the agent whatever its bytes: broken UTF-8 stays matchable.
  if (const auto agent = head.field("User-Agent")) info.userAgent = plm_replacingBrokenUTF8(*agent);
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
  readHead(data, info);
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
