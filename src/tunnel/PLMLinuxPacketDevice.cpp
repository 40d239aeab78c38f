#include "tunnel/PLMLinuxPacketDevice.h"

#include <algorithm>
#include <cstring>

#include "platform/PLMLog.h"
#include "socket/PLMReadBuffers.h"
#include "tunnel/PLMDevicePayload.h"
#include "tunnel/tcpip/PLMTCPIPStack.h"

namespace {

constexpr uint16_t kTCPChecksumOffset = 16;
constexpr uint8_t kProtocolTCP = 6;
constexpr size_t kIPHeader = 20;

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

// A large TCP segment with bare headers lands with its payload in a byte block the flow
// can take as it is; the headers go into a small buffer of their own.
bool PLMLinuxPacketDevice::splitFits(const uint8_t* head) {
  return head[0] == 0x45 && head[9] == kProtocolTCP && (head[kIPHeader + 12] >> 4) == 5;
}

void PLMLinuxPacketDevice::readBatch() {
  if (!handler_) return;
  batch_.clear();
  constexpr size_t kBody = kReadBuffer - kSplitHead;
  size_t bytes = 0;
  while (batch_.size() < kPacketsPerRead && bytes < kBytesPerRead) {
    if (block_.size() != kBody) {
      // A block much larger than a read would stay half empty and be copied from.
      if (block_.capacity() < kBody) block_ = PLMReadBuffers::take(kBody, kBody + kBody / 8);
      block_.resize(kBody);
    }
    PLMTunPacketOffload offload;
    PLMError error;
    const long n =
        tun_->readPacket(std::span<uint8_t>(head_, kSplitHead), std::span<uint8_t>(block_), &offload, &error);
    if (n < 0) PLMLogDebug("[PLMPacketTunnelProvider] {}", error.message);
    if (n <= 0) break;
    const size_t length = size_t(n);
    bytes += length;
    pbuf* p = nullptr;
    if (length >= kCopyBelow && splitFits(head_)) {
      p = pbuf_alloc(PBUF_RAW, uint16_t(kSplitHead), PBUF_RAM);
      if (!p) continue;
      std::memcpy(p->payload, head_, kSplitHead);
      pbuf* body = PLMDevicePayload::make(std::move(block_), uint16_t(length - kSplitHead));
      block_ = PLMData();
      if (!body) {
        pbuf_free(p);
        continue;
      }
      pbuf_cat(p, body);
    } else {
      // Anything else is copied into a buffer of its size; the block serves the next read.
      p = pbuf_alloc(PBUF_RAW, uint16_t(length), PBUF_RAM);
      if (!p) continue;
      auto* bytes = static_cast<uint8_t*>(p->payload);
      std::memcpy(bytes, head_, std::min(length, kSplitHead));
      if (length > kSplitHead) std::memcpy(bytes + kSplitHead, block_.data(), length - kSplitHead);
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
