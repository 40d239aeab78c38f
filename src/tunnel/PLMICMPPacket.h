#pragma once
// One IPv4 ICMP packet of the device: its addresses and the whole ICMP message after
// the IPv4 header. Immutable after parsing; any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/PLMValue.h"

class PLMICMPPacket {
 public:
  // Nothing when the IPv4 header fills the packet, its length is below 20 bytes or
  // beyond the data, or the packet is a later fragment.
  static std::optional<PLMICMPPacket> initWithIPv4Data(std::span<const uint8_t> data);

  const std::string& destinationIP() const { return destinationIP_; }
  const std::string& sourceIP() const { return sourceIP_; }
  uint32_t destination_addr() const { return destination_addr_; }  // network order
  uint32_t source_addr() const { return source_addr_; }
  const PLMData& payload() const { return payload_; }

 private:
  std::string destinationIP_;
  std::string sourceIP_;
  uint32_t destination_addr_ = 0;
  uint32_t source_addr_ = 0;
  PLMData payload_;
};
