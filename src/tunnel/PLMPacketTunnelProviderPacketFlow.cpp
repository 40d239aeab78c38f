// Reading the device's packets and sorting them into the stacks, and writing the
// stacks' packets back.
#include "platform/PLMLog.h"
#include "tunnel/PLMICMPStack.h"
#include "tunnel/PLMIPPacket.h"
#include "tunnel/PLMIPv4Reassembly.h"
#include "tunnel/PLMPacketTunnelProvider.h"
#include "tunnel/PLMTCPStack.h"
#include "tunnel/tcpip/PLMTCPIPStack.h"

namespace {

constexpr size_t kMinimumTCPPacket = 40;
constexpr size_t kMinimumUDPPacket = 28;
constexpr size_t kMinimumICMPPacket = 28;

}  // namespace

// Each queue's reads land on its TCP shard's loop, in its buffers: TCP packets go in
// where they are, the rest is sorted from there.
void PLMPacketTunnelProvider::readPacketFlow() {
  std::vector<std::shared_ptr<PLMTCPStack>> stacks{tcpStack_};
  stacks.insert(stacks.end(), tcpStack_->shards().begin(), tcpStack_->shards().end());
  const auto devices = platform_->packetDevices();
  std::weak_ptr<PLMPacketTunnelProvider> weak = weakSelf();
  for (size_t i = 0; i < devices.size() && i < stacks.size(); i++) {
    std::weak_ptr<PLMTCPStack> weakStack = stacks[i];
    devices[i]->startReading(stacks[i]->tcpStackQueue(), [weak, weakStack](std::vector<PLMTunnelPacket>& packets) {
      auto self = weak.lock();
      auto stack = weakStack.lock();
      if (self && stack) self->sortPackets(packets, *stack);
    });
  }
}

void PLMPacketTunnelProvider::sortPackets(std::vector<PLMTunnelPacket>& packets, PLMTCPStack& stack) {
  if (!(tunnelStartCompletion_ && hasValidInterface_)) {
    PLMLogDebug("[PLMPacketTunnelProvider] Drop tunnel packets for none satisfied path status.");
    return;
  }
  stack.beginInputBatch();
  std::vector<PLMData> udpBatch;
  for (auto& packet : packets) {
    const pbuf* p = packet.chain();
    const auto* bytes = static_cast<const uint8_t*>(p->payload);
    if (p->len < 20 || (bytes[0] >> 4) != 4) continue;
    const uint8_t protocol = bytes[9];
    const size_t length = p->tot_len;
    if (protocol == PLMIPPacketTCPProtocolNumber && length >= kMinimumTCPPacket) {
      PLMLogVerbose("[PLMPacketTunnelProvider] Read IP(TCP) packet {}", length);
      stack.inputDatagram(packet.release());
      continue;
    }
    // The other stacks take their packets as bytes of their own.
    PLMData copy(length);
    pbuf_copy_partial(p, copy.data(), uint16_t(length), 0);
    // A datagram's last fragment may be shorter than any whole packet.
    const bool fragment = PLMIPv4Reassembly::isFragment(bytes, p->len);
    if (protocol == PLMIPPacketUDPProtocolNumber && (length >= kMinimumUDPPacket || fragment)) {
      PLMLogVerbose("[PLMPacketTunnelProvider] Read IP(UDP) packet {}", length);
      udpBatch.push_back(std::move(copy));
    } else if (protocol == PLMIPPacketICMPProtocolNumber && (length >= kMinimumICMPPacket || fragment)) {
      PLMLogVerbose("[PLMPacketTunnelProvider] Read IP(ICMP) packet {}", length);
      icmpStack_->writeIPData(std::move(copy));
    } else {
      PLMLogDebug("[PLMPacketTunnelProvider] Packet with protocol number {} won't be dealt with.", protocol);
    }
  }
  // The read's datagrams cross to the UDP stack's queue in one hop.
  udpStack_->writeIPPackets(std::move(udpBatch));
  stack.endInputBatch();
}

void PLMPacketTunnelProvider::protocolStackDidReadIPData(PLMProtocolStack& stack, PLMData packet) {
  const size_t length = packet.size();
  switch (stack.protocol()) {
    case PLMProtocolStackProtocolTCP:
      PLMLogVerbose("[PLMPacketTunnelProvider] Write IP(TCP) packet {}", length);
      break;
    case PLMProtocolStackProtocolUDP:
      PLMLogVerbose("[PLMPacketTunnelProvider] Write IP(UDP) packet {}", length);
      break;
    case PLMProtocolStackProtocolICMP:
      PLMLogVerbose("[PLMPacketTunnelProvider] Write IP(ICMP) packet {}", length);
      break;
  }
  if (!platform_->writePackets({std::move(packet)}))
    PLMLogDebug("[PLMPacketTunnelProvider] Failed to write IP packet {}", length);
}

void PLMPacketTunnelProvider::protocolStackDidReadIPPackets(PLMProtocolStack&, std::vector<PLMData> packets) {
  if (!platform_->writePackets(packets)) PLMLogDebug("[PLMPacketTunnelProvider] Failed to write IP packets.");
}
