#pragma once
// Address questions the whole system asks: is a text an IPv4 or IPv6 address, what are
// its raw bits, which range an IPv6 prefix covers. Class operations only, pure, callable
// from any thread.
//
// Raw IPv4: uint32 in host order, first dotted number most significant.
// Raw IPv6: 16 bytes in network order.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

using PLMRawIPv6 = std::array<uint8_t, 16>;

class PLMIPHelper {
 public:
  // Four numbers 0-255 without leading zeros, nothing else.
  static bool isIPv4Address(std::string_view text);
  // Optional white space, an RFC 4291 text form (dotted IPv4 tail allowed), an optional
  // "%zone", optional white space. Brackets and prefix lengths are no part of it.
  static bool isIPv6Address(std::string_view text);
  // 127.0.0.0/8 or ::1 (the machine itself: never routed into a tunnel).
  static bool isLoopbackAddress(std::string_view text);
  // inet_aton rules (short and octal/hex forms too); 0 when it does not convert.
  static uint32_t rawHostOrderIPFromIPv4Address(std::string_view text);
  // inet_pton for IPv6 (no brackets, no zone); `out` is zeroed first.
  static bool rawIP(PLMRawIPv6& out, std::optional<std::string_view> text);

  // Lowest / highest address of `in` under a prefix of 0-128 bits; false (out
  // untouched) for any other length.
  static bool minRawIP(PLMRawIPv6& out, const PLMRawIPv6& in, int32_t prefix);
  static bool maxRawIP(PLMRawIPv6& out, const PLMRawIPv6& in, int32_t prefix);
  static bool minRawIP(PLMRawIPv6& min, PLMRawIPv6& max, const PLMRawIPv6& in, int32_t prefix);
  // "address/prefix": the prefix is 1-3 decimal digits of at most 128.
  static bool minRawIP(PLMRawIPv6& min, PLMRawIPv6& max, std::string_view cidr);
  // The address lies in the prefix (IP6CIDR:containsIP:).
  static bool IP6CIDR(std::string_view cidr, std::string_view address);
  // left >= right as 128-bit big-endian numbers (IPv6Left:greaterThanOrEqualIPv6Right:).
  static bool IPv6Left(const PLMRawIPv6& left, const PLMRawIPv6& right);

  // The prefix mask of 0-128 bits; nullopt outside.
  static std::optional<PLMRawIPv6> prefixMask(int32_t prefix);
  // A CIDR prefix length: 1-3 decimal digits with a value of at most `maximum`.
  static std::optional<int32_t> prefixLength(std::string_view text, int32_t maximum);
};
