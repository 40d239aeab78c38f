#pragma once
// The TUN device as a PLMTunnelPacketDevice: reads each packet's first 40 bytes into a
// buffer of their own and the rest into a byte block. A large TCP segment with bare
// headers keeps both (the block becomes the flow's payload without a copy,
// PLMDevicePayload); anything else is copied into a TCP/IP stack buffer of its size so
// the block serves the next read. Writes datagrams from the stack's chains with one
// writev, the device's offload header in front. While one or two flows send in bulk
// faster than the loop writes, their joined datagrams are written by the queue's own thread from the segments'
// buffers (PLMDeviceWriter), so the loop reads its sockets meanwhile; while one or two
// flows send to the device in bulk, a reader thread of the queue reads the device and
// the loop takes its packets in order (PLMDeviceReader), so the loop sends to the
// sockets meanwhile.
#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>

#include "platform/PLMTunDevice.h"
#include "platform/PLMValue.h"
#include "socket/PLMBulkGate.h"
#include "tunnel/PLMDeviceReader.h"
#include "tunnel/PLMDeviceWriter.h"
#include "tunnel/PLMLoopBusyGate.h"
#include "tunnel/PLMSteeringGate.h"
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
  void readFromReader();
  void startReader();
  // The packet read into head and block: a chain that takes the block (emptied) when
  // the packet is bulk, or a copy; nullptr when the stack has no buffer.
  static pbuf* packetOf(const uint8_t* head, PLMData& block, size_t length, const PLMTunPacketOffload& offload);
  static void readyBlock(PLMData& block);
  static bool splitFits(const uint8_t* head);
  static bool isBulk(const uint8_t* head, size_t length) { return length >= kCopyBelow && splitFits(head); }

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
  // Only bulk datagrams of one or two flows coming faster than 16 a millisecond go to
  // the writer.
  PLMBulkGate bulkOut_{16, std::chrono::microseconds(1000)};
  // Receive steering, when the queue holds it (on the writing queue only).
  PLMSteeringGate steering_;
  bool steers_ = true;
  // `now` when the write already read the clock (read here only while steering is held).
  void noteWrite(PLMSteeringGate::Write write, uint32_t ports, std::chrono::steady_clock::time_point now = {});
  // The reader takes the device while the device's last 64 bulk segments came from one
  // or two flows within 8 ms (at least 1 Gbit/s: a flow its server paces stays below),
  // checked by the loop, and lets go once they no longer do (the thread's gate, a copy
  // of the loop's when it starts), after 64 packets in a row that are not bulk, or when
  // the device rests. A flow's window holds about 8 bulk segments, so under many busy
  // flows no two of them fill the gate's 64 alone.
  static constexpr size_t kBulkInSeen = 64;
  static constexpr std::chrono::microseconds kBulkInWindow{8000};
  static constexpr size_t kSmallInARow = 64;
  // ... and only while the loop's thread ran on a processor for 80% of each of its last
  // four 50 ms spans: with the socket sends on the loop's sender thread one upload leaves
  // the loop a third of its time, and the reader's hand-overs would then cost a wake-up
  // per packet on both sides for no more bytes. The reader lets go after kReaderSpan at
  // the latest, so the loop is judged alone again.
  static constexpr std::chrono::milliseconds kReaderSpan{1000};
  bool loopHasNoTimeLeft();
  PLMLoopBusyGate loopBusy_{std::chrono::milliseconds(50), 80, 4};
  std::chrono::steady_clock::time_point readerUntil_{};
  PLMBulkGate bulkIn_{kBulkInSeen, kBulkInWindow};
  PLMBulkGate readerGate_{kBulkInSeen, kBulkInWindow};
  size_t readerSmall_ = 0;
  std::unique_ptr<PLMDeviceReader> reader_;
  std::shared_ptr<PLMDispatchSource> readerSource_;
  // The reader holds the device, or has packets the loop did not take yet.
  bool readerHolds_ = false;
  PLMDispatchQueuePtr queue_;
  // Reading state, on the reading queue only.
  std::shared_ptr<PLMDispatchSource> source_;
  Handler handler_;
  uint8_t head_[kSplitHead] = {};
  PLMData block_;
  std::vector<PLMTunnelPacket> batch_;
};
