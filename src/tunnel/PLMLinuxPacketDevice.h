#pragma once
// The TUN device as a PLMTunnelPacketDevice: reads each packet's first 40 bytes into a
// buffer of their own and the rest into a byte block. A large TCP segment with bare
// headers keeps both (the block becomes the flow's payload without a copy,
// PLMDevicePayload); anything else is copied into a TCP/IP stack buffer of its size so
// the block serves the next read. Writes datagrams from the stack's chains with one
// writev, the device's offload header in front. While one or two flows send in bulk
// faster than the loop writes, their joined datagrams are written by the queue's own thread from the segments'
// buffers (PLMDeviceWriter), so the loop reads its sockets meanwhile.
#include <chrono>
#include <deque>
#include <memory>

#include "platform/PLMTunDevice.h"
#include "platform/PLMValue.h"
#include "tunnel/PLMDeviceWriter.h"
#include "tunnel/PLMTunnelPacketDevice.h"

class PLMLinuxPacketDevice : public PLMTunnelPacketDevice, public std::enable_shared_from_this<PLMLinuxPacketDevice> {
 public:
  // Packets below this size are copied out of the read buffer.
  static constexpr size_t kCopyBelow = 16384;
  // The largest packet read.
  static constexpr uint16_t kReadBuffer = 65504;
  // IPv4 and TCP headers without options: what the device's bulk segments carry.
  static constexpr size_t kSplitHead = 40;
  static constexpr size_t kPacketsPerRead = 512;
  // A batch ends once it read this much: its blocks go to the sockets at the batch's
  // end, and a batch of many large segments (a full queue under many uploads) would
  // have them sent from memory the cache no longer holds.
  static constexpr size_t kBytesPerRead = 256 * 1024;

  explicit PLMLinuxPacketDevice(std::shared_ptr<PLMTunDevice> tun) : tun_(std::move(tun)) {}
  ~PLMLinuxPacketDevice() override;

  bool hasOffloads() const override { return tun_->hasOffloads(); }
  void startReading(PLMDispatchQueuePtr queue, Handler handler) override;
  void stopReading() override;
  bool writeDatagram(const pbuf* datagram) override;
  bool keepSegmentBuffers(pbuf* chain) override;
  void releaseKeptBuffers(bool all) override;

 private:
  void readBatch();
  static bool splitFits(const uint8_t* head);
  bool handsOverBulk(uint32_t ports);

  std::shared_ptr<PLMTunDevice> tun_;
  // After tun_: it ends (writing what waits) while the device is still open.
  PLMDeviceWriter writer_{[this](std::span<const iovec> pieces, const PLMTunPacketOffload& offload) {
    return tun_->writePacket(pieces, offload);
  }};
  // Chains of freed segments the writer may still write from, with the number of the
  // last datagram handed over before (on the reading queue only).
  struct Kept {
    pbuf* chain;
    uint64_t handed;
  };
  std::deque<Kept> kept_;
  // The ports and times of the last bulk datagrams. Under many busy flows the shard's
  // processors, not its loop, are the limit; and a flow slower than the loop (one paced
  // by its server) gains nothing while the writer's wake-ups and wait cost it CPU: only
  // bulk datagrams of one or two flows coming faster than kBulkSeen in kBulkWindow go
  // to the writer.
  static constexpr size_t kBulkSeen = 16;
  static constexpr std::chrono::microseconds kBulkWindow{1000};
  uint32_t bulkPorts_[kBulkSeen] = {};
  std::chrono::steady_clock::time_point bulkTimes_[kBulkSeen] = {};
  size_t bulkAt_ = 0;
  // Reading state, on the reading queue only.
  std::shared_ptr<PLMDispatchSource> source_;
  Handler handler_;
  uint8_t head_[kSplitHead] = {};
  PLMData block_;
  std::vector<PLMTunnelPacket> batch_;
};
