#include "tunnel/PLMPacketBytes.h"

#include <arpa/inet.h>

#include <cstring>

#include "platform/PLMLog.h"

namespace plm::tunnel {

uint32_t rawAddress(const uint8_t* p) {
  uint32_t raw;
  std::memcpy(&raw, p, 4);
  return raw;
}

std::string dottedAddress(uint32_t raw) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &raw, text, sizeof(text));
  return text;
}

uint32_t rawAddressFromText(std::string_view text) {
  const std::string copy(text);
  in_addr address{};
  if (inet_pton(AF_INET, copy.c_str(), &address) != 1) return 0;
  return address.s_addr;
}

std::optional<IPv4HeaderView> parseIPv4Header(Bytes data, std::string_view owner, std::string_view emptyMessage,
                                              size_t minimumPayload) {
  if (data.size() < 20) {
    PLMLogDebug("[{}] IPv4 packet of {} bytes is shorter than its header, this packet has been ignored", owner,
                data.size());
    return std::nullopt;
  }
  if (readBE16(&data[2]) != data.size()) {
    PLMLogDebug("[{}] IPv4 packet total length is not equal to pakcet length.", owner);
  }
  IPv4HeaderView header;
  header.source = rawAddress(&data[12]);
  header.destination = rawAddress(&data[16]);
  header.sourceIP = dottedAddress(header.source);
  header.destinationIP = dottedAddress(header.destination);
  header.headerLength = size_t(data[0] & 0x0F) * 4;
  if (header.headerLength < 20 || header.headerLength > data.size()) {
    PLMLogDebug("[{}] IPv4 header length {} does not fit the packet of {} bytes, this packet has been ignored", owner,
                header.headerLength, data.size());
    return std::nullopt;
  }
  if (header.headerLength == data.size()) {
    PLMLogDebug("[{}] {}", owner, emptyMessage);
    return std::nullopt;
  }
  // A later fragment starts inside the datagram: its first bytes are no transport header.
  if ((readBE16(&data[6]) & 0x1FFF) != 0) {
    PLMLogDebug("[{}] IPv4 packet is a later fragment, this packet has been ignored", owner);
    return std::nullopt;
  }
  if (data.size() - header.headerLength < minimumPayload) {
    PLMLogDebug("[{}] IPv4 packet of {} bytes is too short for its transport header, this packet has been ignored",
                owner, data.size());
    return std::nullopt;
  }
  return header;
}

}  // namespace plm::tunnel
