#include "tunnel/tcpip/PLMNetif.h"

#include "tunnel/tcpip/PLMIPv4.h"
#include "tunnel/tcpip/PLMTCPPrivate.h"

thread_local constinit netif* netif_list = nullptr;
thread_local constinit netif* netif_default = nullptr;

namespace {

thread_local netif gInterface;
thread_local uint8_t gNextNumber = 0;

err_t dropOutput(netif*, pbuf*, const ip_addr_t*) {
  return ERR_OK;
}

constexpr uint32_t address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return lwip_htonl((uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | d);
}

}  // namespace

netif* netif_init() {
  if (netif_list == &gInterface) return &gInterface;
  gInterface = netif{};
  gInterface.netmask.addr = address(255, 0, 0, 0);
  gInterface.gw.addr = address(127, 0, 0, 1);
  gInterface.input = ip_input;
  gInterface.output = dropOutput;
  gInterface.mtu = 0;
  gInterface.flags = NETIF_FLAG_UP;
  gInterface.name[0] = 'l';
  gInterface.name[1] = 'o';
  gInterface.num = gNextNumber++;
  const ip_addr_t loopback{address(127, 0, 0, 1)};
  netif_set_ipaddr(&gInterface, &loopback);
  gInterface.next = nullptr;
  netif_list = &gInterface;
  return &gInterface;
}

void netif_set_ipaddr(netif* interface, const ip_addr_t* address) {
  const ip_addr_t old = interface->ip_addr;
  if (old.addr != address->addr && old.addr != 0) tcp_netif_ipaddr_changed(&old, address);
  interface->ip_addr = *address;
}

err_t netif_loop_output(netif*, pbuf*) {
  return ERR_OK;
}

void netif_deinit() {
  netif_list = nullptr;
  netif_default = nullptr;
  gInterface = netif{};
}
