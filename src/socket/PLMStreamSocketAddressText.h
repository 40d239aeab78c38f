#pragma once
// Address texts and socket address records (sockaddr_in / sockaddr_in6 bytes).
#include <cstdint>
#include <optional>
#include <string>

#include "platform/PLMValue.h"

namespace plm::socket {

// The entry layer's address checks (PLMIPHelper).
bool isIPv4AddressText(const std::string& text);
bool isIPv6AddressText(const std::string& text);
PLMData ipv4Record(const std::string& text, uint16_t port);
std::optional<PLMData> ipv6Record(const std::string& text, uint16_t port);

}  // namespace plm::socket
