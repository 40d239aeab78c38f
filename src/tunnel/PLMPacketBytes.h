#pragma once
// Byte helpers of the packet classes: network-order fields and the IPv4 header step
// that the UDP and ICMP parsers share. Internal to src/tunnel.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/PLMByteOrder.h"

namespace plm::tunnel {

using Bytes = std::span<const uint8_t>;

using plm::appendBE16, plm::readBE16, plm::readBE32, plm::readLE32, plm::writeBE16;

// The 4 bytes of an address as they stand in the packet, kept as one integer.
uint32_t rawAddress(const uint8_t* p);
// Dotted text of a raw (network-order) address.
std::string dottedAddress(uint32_t raw);
// Raw address of dotted text; 0.0.0.0 for anything else.
uint32_t rawAddressFromText(std::string_view text);

struct IPv4HeaderView {
  size_t headerLength = 0;  // bytes, from the header-length nibble
  uint32_t source = 0;      // raw
  uint32_t destination = 0;
  std::string sourceIP;  // dotted text
  std::string destinationIP;
};

// The IPv4 header at the start of `data`, or nothing when it cannot carry a payload of
// at least `minimumPayload` bytes. `owner` is the class name of the log lines and
// `emptyMessage` the line logged when the header fills the whole packet.
std::optional<IPv4HeaderView> parseIPv4Header(Bytes data, std::string_view owner, std::string_view emptyMessage,
                                              size_t minimumPayload);

}  // namespace plm::tunnel
