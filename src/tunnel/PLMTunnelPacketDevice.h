#pragma once
// The packet flow in the TCP/IP stack's own buffers, where the platform offers it: a
// read lands in a stack buffer chain that the TCP/IP stack takes as it is, and the
// stack's datagrams are written from its buffers, so no byte is copied on the way in
// or out. Large segments travel whole when the device segments and sums for us.
//
// Contract
// --------
// * startReading reads on the queue it is given (the TCP stack's queue), and runs the
//   handler there with each read's packets in order; the handler owns the chains it
//   is handed. Reading goes on until stopReading (called on that queue, or after the
//   reader is gone).
// * writeDatagram writes one datagram of the TCP/IP stack, on the reading queue's
//   thread, in the order of the calls. A datagram that carries more than one segment
//   of the device (a gso_size) may be written later from the segments' own buffers:
//   the headers are copied, and the stack hands a freed segment's chain to
//   keepSegmentBuffers. Every other datagram is written or copied before the call
//   returns. A datagram whose buffer carries
//   PBUF_FLAG_CSUM_PARTIAL or a gso_size is handed to the device with those facts.
#include <functional>
#include <memory>
#include <vector>

#include "platform/PLMDispatch.h"

struct pbuf;

// One packet read from the device: a chain the holder frees (or hands on).
class PLMTunnelPacket {
 public:
  explicit PLMTunnelPacket(pbuf* chain) : chain_(chain) {}
  PLMTunnelPacket(PLMTunnelPacket&& other) noexcept : chain_(other.release()) {}
  PLMTunnelPacket& operator=(PLMTunnelPacket&& other) noexcept;
  PLMTunnelPacket(const PLMTunnelPacket&) = delete;
  PLMTunnelPacket& operator=(const PLMTunnelPacket&) = delete;
  ~PLMTunnelPacket();

  pbuf* chain() const { return chain_; }
  pbuf* release() {
    pbuf* p = chain_;
    chain_ = nullptr;
    return p;
  }

 private:
  pbuf* chain_;
};

class PLMTunnelPacketDevice {
 public:
  using Handler = std::function<void(std::vector<PLMTunnelPacket>& packets)>;
  virtual ~PLMTunnelPacketDevice() = default;
  // The device sums and segments TCP for us (PLMTunDevice offloads): the TCP/IP stack
  // may send partial checksums and joined segments.
  virtual bool hasOffloads() const = 0;
  virtual void startReading(PLMDispatchQueuePtr queue, Handler handler) = 0;
  virtual void stopReading() = 0;
  // False when the device refused the datagram (a full queue drops it, as a link would).
  virtual bool writeDatagram(const pbuf* datagram) = 0;
  // A connection's segment is being freed while the device may still write from its
  // buffers: true when the device took the chain, which it frees on the reading queue
  // once written.
  virtual bool keepSegmentBuffers(pbuf*) { return false; }
  // Frees the kept chains already written (`all`: waits for every write first; before
  // the TCP/IP stack goes).
  virtual void releaseKeptBuffers(bool /*all*/) {}
};
