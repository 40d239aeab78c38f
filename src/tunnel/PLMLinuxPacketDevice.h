#pragma once
// The TUN device as a PLMTunnelPacketDevice: reads straight into TCP/IP stack buffers
// (a large packet keeps the buffer it was read into, a small one is moved into one of
// its size so the large buffer serves the next read) and writes datagrams from the
// stack's chains with one writev, the device's offload header in front.
#include <memory>

#include "platform/PLMTunDevice.h"
#include "tunnel/PLMTunnelPacketDevice.h"

class PLMLinuxPacketDevice : public PLMTunnelPacketDevice, public std::enable_shared_from_this<PLMLinuxPacketDevice> {
 public:
  // Packets below this size are copied out of the read buffer.
  static constexpr size_t kCopyBelow = 16384;
  // The read buffer: the payload of a 64 KiB pool block.
  static constexpr uint16_t kReadBuffer = 65504;
  static constexpr size_t kPacketsPerRead = 64;

  explicit PLMLinuxPacketDevice(std::shared_ptr<PLMTunDevice> tun) : tun_(std::move(tun)) {}
  ~PLMLinuxPacketDevice() override;

  bool hasOffloads() const override { return tun_->hasOffloads(); }
  void startReading(PLMDispatchQueuePtr queue, Handler handler) override;
  void stopReading() override;
  bool writeDatagram(const pbuf* datagram) override;

 private:
  void readBatch();

  std::shared_ptr<PLMTunDevice> tun_;
  // Reading state, on the reading queue only.
  std::shared_ptr<PLMDispatchSource> source_;
  Handler handler_;
  pbuf* spare_ = nullptr;
  std::vector<PLMTunnelPacket> batch_;
};
