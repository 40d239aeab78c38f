#pragma once
// The stack's single network interface. lwip_init creates it ("lo", 127.0.0.1/8,
// MTU 0: no fragmentation) as the only entry of netif_list; the user then replaces its
// output function with one that hands every datagram to the packet flow.
#include <cstdint>

#include "tunnel/tcpip/PLMTCPIPTypes.h"

struct pbuf;
struct netif;

// Takes ownership of the chain (a complete IPv4 datagram); answers 0.
using netif_input_fn = err_t (*)(pbuf* p, netif* inp);
// Called with a chain holding one complete IPv4 datagram and its destination. The
// function copies what it needs and keeps nothing; its result is not acted upon.
using netif_output_fn = err_t (*)(netif* interface, pbuf* p, const ip_addr_t* destination);

inline constexpr uint8_t NETIF_FLAG_UP = 0x01;
inline constexpr uint8_t NETIF_FLAG_BROADCAST = 0x02;

struct netif {
  netif* next;
  ip_addr_t ip_addr;
  ip_addr_t netmask;
  ip_addr_t gw;
  netif_input_fn input;
  netif_output_fn output;
  uint16_t mtu;
  uint8_t flags;
  char name[2];
  uint8_t num;
};

extern thread_local constinit netif* netif_list;
extern thread_local constinit netif* netif_default;

// Creates the interface (once; later calls answer the same one).
netif* netif_init();
// Changes the interface address: active connections bound to the old address are
// aborted, listeners bound to it move to the new one.
void netif_set_ipaddr(netif* interface, const ip_addr_t* address);
// Datagrams for the interface's own address: nothing in the tunnel sends them, so
// they are dropped.
err_t netif_loop_output(netif* interface, pbuf* p);
// Drops the interface (tests start over with a fresh stack).
void netif_deinit();
