#include "tunnel/tcpip/PLMIPv4.h"

#include <algorithm>
#include <cstring>

#include "tunnel/tcpip/PLMInetChecksum.h"
#include "tunnel/tcpip/PLMNetif.h"
#include "tunnel/tcpip/PLMPbuf.h"
#include "tunnel/tcpip/PLMTCPIPAssert.h"
#include "tunnel/tcpip/PLMTCPPrivate.h"

thread_local constinit netif* current_netif = nullptr;
thread_local constinit const ip_hdr* current_header = nullptr;
thread_local constinit ip_addr_t current_iphdr_src = {0};
thread_local constinit ip_addr_t current_iphdr_dest = {0};

namespace {

thread_local uint16_t gIdentification = 0;

void clearCurrent() {
  current_netif = nullptr;
  current_header = nullptr;
  current_iphdr_src.addr = 0;
  current_iphdr_dest.addr = 0;
}

// A fragment's reference into the datagram being fragmented.
struct FragmentRef {
  pbuf_custom pc;
  pbuf* original;
};

void freeFragmentRef(pbuf* p) {
  FragmentRef* ref = reinterpret_cast<FragmentRef*>(p);
  pbuf* original = ref->original;
  plm_lwip_mem_inner_free(ref);
  pbuf_free(original);
}

}  // namespace

bool ip4_addr_isbroadcast(uint32_t address, const netif* interface) {
  if (address == 0 || address == 0xFFFFFFFF) return true;
  if (interface == nullptr || !(interface->flags & NETIF_FLAG_BROADCAST)) return false;
  if (address == interface->ip_addr.addr) return false;
  const uint32_t mask = interface->netmask.addr;
  return (address & mask) == (interface->ip_addr.addr & mask) && (address & ~mask) == (0xFFFFFFFF & ~mask);
}

err_t ip_input(pbuf* p, netif* inp) {
  PLM_TCPIP_ON_OWNER();
  PLMTCPIPBusyScope busy(__func__);
  if (p == nullptr) return ERR_OK;
  // The header must lie whole in the first buffer.
  if (p->len < tcpip::kIPHeaderLength) {
    pbuf_free(p);
    return ERR_OK;
  }
  const ip_hdr* header = static_cast<const ip_hdr*>(p->payload);
  const uint16_t headerLength = uint16_t((header->v_hl & 0x0F) * 4);
  const uint16_t totalLength = lwip_ntohs(header->len);
  if ((header->v_hl >> 4) != 4 || headerLength < tcpip::kIPHeaderLength || headerLength > p->len ||
      totalLength < headerLength || totalLength > p->tot_len || inet_chksum(header, headerLength) != 0) {
    pbuf_free(p);
    return ERR_OK;
  }
  pbuf_realloc(p, totalLength);
  current_iphdr_src.addr = header->src;
  current_iphdr_dest.addr = header->dest;
  const uint16_t offset = lwip_ntohs(header->offset);
  if (ip4_addr_isbroadcast(current_iphdr_src.addr, inp) || ip4_addr_ismulticast(current_iphdr_src.addr) ||
      inp == nullptr || (offset & (IP_MF | IP_OFFMASK)) != 0) {
    clearCurrent();
    pbuf_free(p);
    return ERR_OK;
  }
  current_netif = inp;
  current_header = header;
  if (header->proto == IP_PROTO_TCP) {
    tcp_input(p, inp);
  } else {
    pbuf_free(p);  // UDP and ICMP are served by the engine's other stacks
  }
  clearCurrent();
  return ERR_OK;
}

netif* ip_route(const ip_addr_t* destination) {
  for (netif* n = netif_list; n != nullptr; n = n->next) {
    if ((n->flags & NETIF_FLAG_UP) && (destination->addr & n->netmask.addr) == (n->ip_addr.addr & n->netmask.addr))
      return n;
  }
  return netif_default;
}

err_t ip_output(pbuf* p, const ip_addr_t* source, const ip_addr_t* destination, uint8_t ttl, uint8_t tos,
                uint8_t protocol) {
  PLM_TCPIP_ASSERT("p->ref == 1", p->ref == 1);
  if (netif_list == nullptr) return ERR_CONN;
  return ip_output_if(p, source, destination, ttl, tos, protocol, netif_list);
}

err_t ip_output_if(pbuf* p, const ip_addr_t* source, const ip_addr_t* destination, uint8_t ttl, uint8_t tos,
                   uint8_t protocol, netif* interface) {
  ip_addr_t target;
  if (destination != nullptr) {
    if (pbuf_header(p, int16_t(tcpip::kIPHeaderLength))) return ERR_BUF;
    PLM_TCPIP_ASSERT("check that first pbuf can hold struct ip_hdr", p->len >= tcpip::kIPHeaderLength);
    ip_hdr* header = static_cast<ip_hdr*>(p->payload);
    header->v_hl = 0x45;
    header->tos = tos;
    header->len = lwip_htons(p->tot_len);
    header->id = lwip_htons(gIdentification++);
    header->offset = 0;
    header->ttl = ttl;
    header->proto = protocol;
    header->chksum = 0;
    header->src = (source == nullptr || source->addr == 0) ? interface->ip_addr.addr : source->addr;
    header->dest = destination->addr;
    header->chksum = inet_chksum(header, tcpip::kIPHeaderLength);
    target = *destination;
  } else {
    target.addr = static_cast<const ip_hdr*>(p->payload)->dest;
  }
  if (target.addr == interface->ip_addr.addr) return netif_loop_output(interface, p);
  if (interface->mtu != 0 && p->tot_len > interface->mtu) return ip_frag(p, interface, &target);
  return interface->output(interface, p, &target);
}

err_t ip_frag(pbuf* p, netif* interface, const ip_addr_t* destination) {
  const ip_hdr* original = static_cast<const ip_hdr*>(p->payload);
  const uint16_t headerLength = uint16_t((original->v_hl & 0x0F) * 4);
  if (p->len < headerLength || interface->mtu <= headerLength + 8) return ERR_BUF;
  const uint16_t perFragment = uint16_t(((interface->mtu - headerLength) / 8) * 8);
  const uint16_t originalOffset = lwip_ntohs(original->offset);
  const uint16_t moreFragments = originalOffset & IP_MF;
  uint16_t unitOffset = originalOffset & IP_OFFMASK;
  uint16_t left = uint16_t(p->tot_len - headerLength);
  // Walk the data with (buffer, position) and let every fragment refer to it.
  pbuf* at = p;
  uint16_t position = headerLength;
  while (left > 0) {
    const bool last = left <= perFragment;
    const uint16_t take = last ? left : perFragment;
    pbuf* head = pbuf_alloc(PBUF_LINK, headerLength, PBUF_RAM);
    if (head == nullptr) return ERR_MEM;
    std::memcpy(head->payload, original, headerLength);
    uint16_t needed = take;
    while (needed > 0) {
      while (position >= at->len) {
        position = uint16_t(position - at->len);
        at = at->next;
      }
      const uint16_t piece = uint16_t(std::min<int>(at->len - position, needed));
      FragmentRef* ref = static_cast<FragmentRef*>(plm_lwip_mem_inner_malloc(sizeof(FragmentRef)));
      if (ref == nullptr) {
        pbuf_free(head);
        return ERR_MEM;
      }
      ref->original = at;
      ref->pc.custom_free_function = freeFragmentRef;
      pbuf* q = pbuf_alloced_custom(PBUF_RAW, piece, PBUF_REF, &ref->pc, static_cast<uint8_t*>(at->payload) + position,
                                    piece);
      pbuf_ref(at);
      pbuf_cat(head, q);
      position = uint16_t(position + piece);
      needed = uint16_t(needed - piece);
    }
    ip_hdr* header = static_cast<ip_hdr*>(head->payload);
    header->offset = lwip_htons(uint16_t(unitOffset | moreFragments | (last ? 0 : IP_MF)));
    header->len = lwip_htons(uint16_t(take + headerLength));
    header->chksum = 0;
    header->chksum = inet_chksum(header, headerLength);
    interface->output(interface, head, destination);
    pbuf_free(head);
    left = uint16_t(left - take);
    unitOffset = uint16_t(unitOffset + take / 8);
  }
  return ERR_OK;
}

void ip_reset_identification() {
  gIdentification = 0;
}
