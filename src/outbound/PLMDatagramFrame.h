#pragma once
// Datagram framing, stateless: the frames that carry datagrams inside one TCP stream
// (UDP over TCP) for Shadowsocks, AnyTLS, Trojan and VLESS, the SOCKS-style sender in
// front of a relayed datagram, and the 2022 replay window. Byte tables:
// src/outbound/README.md.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/PLMValue.h"

class PLMDatagramFrame {
 public:
  using Bytes = std::span<const uint8_t>;
  // Word 0 the highest packet identifier accepted, word 1 the bitmap of the 64
  // identifiers at and below it.
  using ReplayWindow = std::array<uint64_t, 2>;

  // One datagram to `name`:`to`; nullopt for a name longer than 255 bytes or a
  // payload too long for its length field.
  // Shadowsocks version 0: frame length (counting itself), 0x00, a SOCKS-style
  // address, payload.
  static std::optional<PLMData> shadowsocksV0(Bytes payload, const std::string& name, uint16_t to);
  // Shadowsocks versions 1 and 2 and AnyTLS: family 2 (a name), the name, port,
  // payload length, payload.
  static std::optional<PLMData> sagernet(Bytes payload, const std::string& name, uint16_t to);
  // Trojan: a SOCKS-style address, payload length, CR LF, payload.
  static std::optional<PLMData> trojan(Bytes payload, const std::string& name, uint16_t to);
  // VLESS: length-prefixed frames (datagrams above 16300 bytes take several), or with
  // the vision flow one XUDP frame (`initialPacket` marks the first of the carrier,
  // which carries the global identifier drawn from `flowKey`).
  static std::optional<std::vector<PLMData>> vless(Bytes payload, const std::string& name, uint16_t to, bool vision,
                                                   bool initialPacket, const std::string& flowKey);

  // The bytes after a SOCKS-style address (types 1, 3, 4); the sender for types 1 and
  // IPv4-mapped 4. nullopt when the address is malformed.
  static std::optional<PLMData> deconstructData(Bytes plain, std::string* fromIP, uint16_t* fromPort);
  // True accepts (and records) the packet.
  static bool checkAndUpdateSlidingWindow(ReplayWindow& window, uint64_t packetID);
};
