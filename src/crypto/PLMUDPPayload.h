#pragma once
// One datagram as it passes between the UDP stack, the outbound paths and the
// codecs: its bytes and either where it goes (a domain or an address, and a port)
// or where it came from. Immutable after creation by convention; plain value.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/PLMValue.h"

struct PLMUDPPayload {
  std::optional<std::string> toDomain;
  std::optional<std::string> toIP;
  uint16_t toPort = 0;
  std::optional<std::string> fromIP;
  uint16_t fromPort = 0;
  PLMData payload;

  // An outgoing datagram: no sender.
  static PLMUDPPayload initWithPayload(PLMData payload, std::optional<std::string> toDomain,
                                       std::optional<std::string> toIP, uint16_t port) {
    PLMUDPPayload p;
    p.payload = std::move(payload);
    p.toDomain = std::move(toDomain);
    p.toIP = std::move(toIP);
    p.toPort = port;
    return p;
  }
  // An incoming datagram: no destination.
  static PLMUDPPayload initWithPayload(PLMData payload, std::optional<std::string> fromIP, uint16_t port) {
    PLMUDPPayload p;
    p.payload = std::move(payload);
    p.fromIP = std::move(fromIP);
    p.fromPort = port;
    return p;
  }
};
