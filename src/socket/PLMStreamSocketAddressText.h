#pragma once
// Socket address records (sockaddr_in / sockaddr_in6 bytes).
#include <cstdint>
#include <optional>
#include <string>

#include "platform/PLMValue.h"

namespace plm::socket {

PLMData ipv4Record(const std::string& text, uint16_t port);
std::optional<PLMData> ipv6Record(const std::string& text, uint16_t port);

}  // namespace plm::socket
