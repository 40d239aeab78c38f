#include "platform/PLMIPHelper.h"

#include <arpa/inet.h>

#include <string>

#include "platform/PLMStrings.h"

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

bool PLMIPHelper::isIPv4Address(std::string_view text) {
  int parts = 0;
  size_t i = 0;
  while (i <= text.size()) {
    size_t start = i;
    int value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + (text[i] - '0');
      if (value > 255) return false;
      i++;
    }
    size_t digits = i - start;
    if (digits == 0 || digits > 3) return false;
    if (digits > 1 && text[start] == '0') return false;
    parts++;
    if (i == text.size()) break;
    if (text[i] != '.' || parts == 4) return false;
    i++;
  }
  return parts == 4;
}

bool PLMIPHelper::isIPv6Address(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && isSpace(text[b])) b++;
  while (e > b && isSpace(text[e - 1])) e--;
  std::string_view core = text.substr(b, e - b);
  if (size_t zone = core.find('%'); zone != std::string_view::npos) {
    if (zone + 1 == core.size()) return false;
    core = core.substr(0, zone);
  }
  if (core.empty() || core.size() > INET6_ADDRSTRLEN) return false;
  std::string address(core);
  unsigned char raw[16];
  return inet_pton(AF_INET6, address.c_str(), raw) == 1;
}

bool PLMIPHelper::isLoopbackAddress(std::string_view text) {
  if (isIPv4Address(text)) return text.starts_with("127.");
  PLMRawIPv6 raw;
  return isIPv6Address(text) && rawIP(raw, text) && raw == PLMRawIPv6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
}

uint32_t PLMIPHelper::rawHostOrderIPFromIPv4Address(std::string_view text) {
  std::string address(text);
  if (address.find('\0') != std::string::npos) return 0;
  in_addr raw{};
  if (inet_aton(address.c_str(), &raw) == 0) return 0;
  return ntohl(raw.s_addr);
}

bool PLMIPHelper::rawIP(PLMRawIPv6& out, std::optional<std::string_view> text) {
  out.fill(0);
  if (!text || text->size() > INET6_ADDRSTRLEN) return false;
  std::string address(*text);
  PLMRawIPv6 raw{};
  if (inet_pton(AF_INET6, address.c_str(), raw.data()) != 1) return false;
  out = raw;
  return true;
}

std::optional<PLMRawIPv6> PLMIPHelper::prefixMask(int32_t prefix) {
  if (prefix < 0 || prefix > 128) return std::nullopt;
  PLMRawIPv6 mask{};
  for (int i = 0; i < 16; i++) {
    int remaining = prefix - 8 * i;
    if (remaining >= 8)
      mask[i] = 0xFF;
    else if (remaining > 0)
      mask[i] = static_cast<uint8_t>(0xFF << (8 - remaining));
  }
  return mask;
}

bool PLMIPHelper::minRawIP(PLMRawIPv6& out, const PLMRawIPv6& in, int32_t prefix) {
  auto mask = prefixMask(prefix);
  if (!mask) return false;
  for (int i = 0; i < 16; i++) out[i] = in[i] & (*mask)[i];
  return true;
}

bool PLMIPHelper::maxRawIP(PLMRawIPv6& out, const PLMRawIPv6& in, int32_t prefix) {
  auto mask = prefixMask(prefix);
  if (!mask) return false;
  for (int i = 0; i < 16; i++) out[i] = static_cast<uint8_t>(in[i] | ~(*mask)[i]);
  return true;
}

bool PLMIPHelper::minRawIP(PLMRawIPv6& min, PLMRawIPv6& max, const PLMRawIPv6& in, int32_t prefix) {
  if (!prefixMask(prefix)) return false;
  PLMRawIPv6 source = in;  // `in` may alias an output
  return minRawIP(min, source, prefix) && maxRawIP(max, source, prefix);
}

std::optional<int32_t> PLMIPHelper::prefixLength(std::string_view text, int32_t maximum) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > maximum) return std::nullopt;
  return value;
}

bool PLMIPHelper::minRawIP(PLMRawIPv6& min, PLMRawIPv6& max, std::string_view cidr) {
  if (cidr.empty()) return false;
  auto parts = plm_split(cidr, "/");
  if (parts.size() != 2) return false;
  // Reading a non-numeric prefix ("2001:db8::/x") as /0 would turn a typo into a rule
  // for every address: the prefix must be digits.
  auto prefix = prefixLength(parts[1], 128);
  if (!prefix) return false;
  PLMRawIPv6 address;
  if (!rawIP(address, parts[0])) return false;
  return minRawIP(min, max, address, *prefix);
}

bool PLMIPHelper::IP6CIDR(std::string_view cidr, std::string_view address) {
  if (cidr.empty() || address.empty()) return false;
  PLMRawIPv6 min, max, raw;
  if (!minRawIP(min, max, cidr) || !rawIP(raw, address)) return false;
  return IPv6Left(raw, min) && IPv6Left(max, raw);
}

bool PLMIPHelper::IPv6Left(const PLMRawIPv6& left, const PLMRawIPv6& right) {
  return left >= right;
}
