#pragma once
// Address texts.
#include <string_view>

// The whole text is a dotted-quad IPv4 address, each number 0-255 without leading zeros.
bool plm_isIPv4Address(std::string_view text);
