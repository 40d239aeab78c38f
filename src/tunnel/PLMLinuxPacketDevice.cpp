#include "tunnel/PLMLinuxPacketDevice.h"

#include <cstring>

#include "platform/PLMLog.h"
#include "tunnel/tcpip/PLMTCPIPStack.h"

namespace {

constexpr uint16_t kTCPChecksumOffset = 16;
constexpr uint8_t kProtocolTCP = 6;

}  // namespace

PLMTunnelPacket& PLMTunnelPacket::operator=(PLMTunnelPacket&& other) noexcept {
  if (this != &other) {
    if (chain_) pbuf_free(chain_);
    chain_ = other.release();
  }
  return *this;
}

PLMTunnelPacket::~PLMTunnelPacket() {
  if (chain_) pbuf_free(chain_);
}

PLMLinuxPacketDevice::~PLMLinuxPacketDevice() {
  if (source_) source_->cancel();
  if (spare_) pbuf_free(spare_);
}

void PLMLinuxPacketDevice::startReading(PLMDispatchQueuePtr queue, Handler handler) {
  std::weak_ptr<PLMLinuxPacketDevice> weak = shared_from_this();
  queue->async([weak, queue, handler = std::move(handler)]() mutable {
    auto self = weak.lock();
    if (!self || self->source_) return;
    self->handler_ = std::move(handler);
    self->source_ = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, self->tun_->descriptor(), queue, [weak] {
      if (auto self = weak.lock()) self->readBatch();
    });
    self->source_->resume();
  });
}

void PLMLinuxPacketDevice::stopReading() {
  if (source_) source_->cancel();
  source_.reset();
  handler_ = nullptr;
}

void PLMLinuxPacketDevice::readBatch() {
  if (!handler_) return;
  batch_.clear();
  while (batch_.size() < kPacketsPerRead) {
    if (!spare_) spare_ = pbuf_alloc(PBUF_RAW, kReadBuffer, PBUF_RAM);
    if (!spare_) break;
    PLMTunPacketOffload offload;
    PLMError error;
    const long n =
        tun_->readPacket(std::span<uint8_t>(static_cast<uint8_t*>(spare_->payload), kReadBuffer), &offload, &error);
    if (n < 0) PLMLogDebug("[PLMPacketTunnelProvider] {}", error.message);
    if (n <= 0) break;
    pbuf* p = nullptr;
    if (size_t(n) < kCopyBelow) {
      p = pbuf_alloc(PBUF_RAW, uint16_t(n), PBUF_RAM);
      if (!p) continue;
      std::memcpy(p->payload, spare_->payload, size_t(n));
    } else {
      p = spare_;
      spare_ = nullptr;
      pbuf_realloc(p, uint16_t(n));
    }
    // The kernel made the datagram (or checked it): its checksum needs no second look.
    if (offload.checksumPartial || offload.checksumValid) p->flags |= PBUF_FLAG_CSUM_VALID;
    batch_.emplace_back(p);
  }
  if (!batch_.empty()) handler_(batch_);
  batch_.clear();
}

bool PLMLinuxPacketDevice::writeDatagram(const pbuf* datagram) {
  // The stack keeps a datagram's chain within 128 buffers (joined segments included).
  iovec pieces[160];
  size_t count = 0;
  const pbuf* q = datagram;
  for (; q != nullptr && count < std::size(pieces); q = q->next) {
    if (q->len > 0) pieces[count++] = {q->payload, q->len};
  }
  while (q != nullptr && q->len == 0) q = q->next;
  // A cut datagram would leave with the length of the whole in its header.
  if (count == 0 || q != nullptr) return false;
  PLMTunPacketOffload offload;
  const auto* bytes = static_cast<const uint8_t*>(datagram->payload);
  const uint16_t ipHeader = uint16_t((bytes[0] & 0x0F) * 4);
  if (datagram->len >= ipHeader + 20 && bytes[9] == kProtocolTCP) {
    if (datagram->flags & PBUF_FLAG_CSUM_PARTIAL) {
      offload.checksumPartial = true;
      offload.checksumStart = ipHeader;
      offload.checksumOffset = kTCPChecksumOffset;
    }
    const uint16_t headers = uint16_t(ipHeader + (bytes[ipHeader + 12] >> 4) * 4);
    if (datagram->gso_size > 0 && datagram->tot_len > headers + datagram->gso_size) {
      offload.segmentSize = datagram->gso_size;
      offload.headerLength = headers;
    }
  }
  return tun_->writePacket(std::span<const iovec>(pieces, count), offload);
}
