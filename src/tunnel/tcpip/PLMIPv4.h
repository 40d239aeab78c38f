#pragma once
// The IPv4 layer. Input accepts every destination address (every address counts as
// the stack's own), never reassembles fragments and hands only TCP upward; output
// sends every datagram through the single interface without a routing decision.
#include <bit>
#include <cstdint>

#include "tunnel/tcpip/PLMTCPIPTypes.h"

struct pbuf;
struct netif;

inline constexpr uint8_t IP_PROTO_TCP = 6;
inline constexpr uint16_t IP_MF = 0x2000;
inline constexpr uint16_t IP_OFFMASK = 0x1FFF;

// The fixed part of an IPv4 header as it lies on the wire.
struct __attribute__((packed)) ip_hdr {
  uint8_t v_hl;
  uint8_t tos;
  uint16_t len;
  uint16_t id;
  uint16_t offset;
  uint8_t ttl;
  uint8_t proto;
  uint16_t chksum;
  uint32_t src;
  uint32_t dest;
};
static_assert(sizeof(ip_hdr) == 20);

// Plain byte swaps on this little-endian machine.
static_assert(std::endian::native == std::endian::little);
constexpr uint16_t lwip_htons(uint16_t v) {
  return uint16_t((v << 8) | (v >> 8));
}
constexpr uint16_t lwip_ntohs(uint16_t v) {
  return lwip_htons(v);
}
constexpr uint32_t lwip_htonl(uint32_t v) {
  return ((v & 0xFF) << 24) | ((v & 0xFF00) << 8) | ((v >> 8) & 0xFF00) | (v >> 24);
}
constexpr uint32_t lwip_ntohl(uint32_t v) {
  return lwip_htonl(v);
}

// The datagram under input processing; cleared when it is done.
extern thread_local constinit netif* current_netif;
extern thread_local constinit const ip_hdr* current_header;
extern thread_local constinit ip_addr_t current_iphdr_src;
extern thread_local constinit ip_addr_t current_iphdr_dest;

// Input of one datagram; always takes the chain and answers 0.
err_t ip_input(pbuf* p, netif* inp);
// Output through the first interface. The chain must hold a single reference.
err_t ip_output(pbuf* p, const ip_addr_t* source, const ip_addr_t* destination, uint8_t ttl, uint8_t tos,
                uint8_t protocol);
// Adds the IPv4 header (when a destination is given) and sends through `interface`.
err_t ip_output_if(pbuf* p, const ip_addr_t* source, const ip_addr_t* destination, uint8_t ttl, uint8_t tos,
                   uint8_t protocol, netif* interface);
// The first interface that is up and whose network holds the destination, else the
// default interface (none).
netif* ip_route(const ip_addr_t* destination);
// Sends a datagram larger than the interface MTU as fragments that refer to its data.
err_t ip_frag(pbuf* p, netif* interface, const ip_addr_t* destination);
bool ip4_addr_isbroadcast(uint32_t address, const netif* interface);
// An address in network order: its first octet is the low byte.
inline bool ip4_addr_ismulticast(uint32_t address) {
  const uint8_t first = uint8_t(address & 0xFF);
  return first >= 224 && first <= 239;
}
