#pragma once
// The request heads that name the destination: the SOCKS-style address of
// Shadowsocks, Trojan and AnyTLS, the address part of VMess and VLESS, the 2022 form
// with padding, and the heads of a connection that carries UDP over TCP. Stateless:
// the connection passes what it knows (datagram flow, UDP-over-TCP version, cipher
// family). Byte tables: src/outbound/README.md. Every head is nullopt for an address
// longer than 255 bytes (or a failing random source).
#include <cstdint>
#include <optional>
#include <string>

#include "entries/PLMServer.h"
#include "platform/PLMValue.h"

class PLMDestinationHead {
 public:
  // 0x03, length byte, address text, port; IP text too (the servers resolve it).
  static std::optional<PLMData> address(const std::string& address, uint16_t port);
  // 2022: over TCP the address, then padding length and padding (1-900 bytes); for a
  // datagram (`udp`) padding length and padding (1-32 bytes), then the address.
  static std::optional<PLMData> shadowsocks2022(const std::string& address, uint16_t port, bool udp);
  // A Shadowsocks stream that carries datagrams: version 0 names the destination
  // itself (0x0B); versions 1 and 2 name a marker (2: then the destination's request),
  // in the 2022 form for 2022 ciphers.
  static std::optional<PLMData> shadowsocksUDPOverTCP(const std::string& address, uint16_t port, PLMUOTVersion version,
                                                      bool is2022, bool udp);
  // The version 2 request: 0x00 (not a connect), then the destination's address.
  static std::optional<PLMData> udpOverTCPV2Request(const std::string& address, uint16_t port);
  // Trojan: command 0x01 (connect) or 0x03 (UDP associate), then the address.
  static std::optional<PLMData> trojan(const std::string& address, uint16_t port, bool udpOverTCP);
  // AnyTLS: the address, or for a datagram carrier the version 2 marker and request.
  static std::optional<PLMData> anytls(const std::string& address, uint16_t port, bool udpOverTCP);
  // VMess and VLESS name the destination as port, then 0x01 and four IPv4 bytes
  // (IPv4 text when not isDomain) or 0x02, a length byte and the text; false for a
  // text longer than 255 bytes.
  static bool appendPortThenAddress(PLMData& out, const std::string& address, uint16_t port, bool isDomain);
};
