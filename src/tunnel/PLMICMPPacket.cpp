#include "tunnel/PLMICMPPacket.h"

#include "tunnel/PLMPacketBytes.h"

using namespace plm::tunnel;

std::optional<PLMICMPPacket> PLMICMPPacket::initWithIPv4Data(std::span<const uint8_t> data) {
  auto header =
      parseIPv4Header(data, "PLMICMPPacket", "IPv4 packet of ICMP has no payload, this packet has been ignored", 1);
  if (!header) return std::nullopt;
  PLMICMPPacket packet;
  packet.source_addr_ = header->source;
  packet.destination_addr_ = header->destination;
  packet.sourceIP_ = std::move(header->sourceIP);
  packet.destinationIP_ = std::move(header->destinationIP);
  packet.payload_.assign(data.begin() + header->headerLength, data.end());
  return packet;
}
