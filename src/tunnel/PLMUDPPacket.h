#pragma once
// One IPv4 UDP packet of the device, parsed: addresses, ports and payload, with the
// readers the UDP stack needs (the DNS question, STUN and QUIC recognition).
// Immutable after parsing; any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/PLMValue.h"

class PLMUDPPacket {
 public:
  // Nothing for data that is no complete IPv4 header plus UDP header (header length
  // below 20 or beyond the data, a later fragment). A wrong total length and a UDP
  // length beyond the data are tolerated: the payload is then what follows the header.
  static std::optional<PLMUDPPacket> initWithIPv4Data(std::span<const uint8_t> data);

  const std::string& destinationIP() const { return destinationIP_; }
  const std::string& sourceIP() const { return sourceIP_; }
  // The addresses as their 4 bytes stand in the packet (network order).
  uint32_t destination_addr() const { return destination_addr_; }
  uint32_t source_addr() const { return source_addr_; }
  uint16_t destinationPort() const { return destinationPort_; }
  uint16_t sourcePort() const { return sourcePort_; }
  const PLMData& payload() const { return payload_; }

  // The lower-cased name of the first class-IN question of a query to port 53, and its
  // type through `type`. The name is refused (the type still written) when it is
  // empty, the root, or a single label other than "pellumo".
  std::optional<std::string> domainNameInQueryDataWithType(uint16_t* type) const;
  // The same for the first question of type A and class IN.
  std::optional<std::string> domainNameInIPv4DNSQueryData() const;
  // The same read of a DNS message alone (a query over TCP), whatever carried it.
  static std::optional<std::string> domainNameInDNSMessage(std::span<const uint8_t> message, uint16_t* type);

  bool isProtocolSTUN() const;
  // QUIC long-header Initials of version 1, 2 and drafts 0-34, and legacy QUIC with a
  // Q0xx/T0xx version tag. Only a legacy client hello carries a readable server name;
  // `serverName` is cleared first and filled when one is found.
  bool isProtocolQUIC(std::optional<std::string>* serverName = nullptr) const;

 private:
  static std::optional<std::string> questionName(std::span<const uint8_t> message, uint16_t* type, bool onlyTypeA);

  std::string destinationIP_;
  std::string sourceIP_;
  uint32_t destination_addr_ = 0;
  uint32_t source_addr_ = 0;
  uint16_t destinationPort_ = 0;
  uint16_t sourcePort_ = 0;
  PLMData payload_;
};
