#pragma once
// Address texts and socket address records (sockaddr_in / sockaddr_in6 bytes).
// The text checks are the socket's own small stand-ins for the entry layer's IP
// helpers, which live above this library.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/PLMValue.h"

namespace plm::socket {

// A whole dotted quad, four numbers 0-255 without leading zeros.
bool isIPv4AddressText(const std::string& text);
// An IPv6 address in full or compressed form, optionally followed by "%zone".
bool isIPv6AddressText(const std::string& text);
PLMData ipv4Record(const std::string& text, uint16_t port);
std::optional<PLMData> ipv6Record(const std::string& text, uint16_t port);

}  // namespace plm::socket
