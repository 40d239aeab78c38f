#include "tunnel/PLMLinuxPacketDevice.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
  if (readerSource_) readerSource_->cancel();
  // Its thread reads through this device: it ends first.
  reader_.reset();
  // The stack let go of them (releaseKeptBuffers) unless it never ran.
  if (!kept_.empty()) PLMLogError("[PLMPacketTunnelProvider] {} segment chains left to the device", kept_.size());
}

void PLMLinuxPacketDevice::startReading(PLMDispatchQueuePtr queue, Handler handler) {
  std::weak_ptr<PLMLinuxPacketDevice> weak = shared_from_this();
  queue->async([weak, queue, handler = std::move(handler)]() mutable {
    auto self = weak.lock();
    if (!self || self->source_) return;
    self->handler_ = std::move(handler);
    self->queue_ = queue;
    self->source_ = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, self->tun_->descriptor(), queue, [weak] {
      if (auto self = weak.lock()) self->readBatch();
    });
    self->source_->resume();
  });
}

void PLMLinuxPacketDevice::stopReading() {
  if (source_) source_->cancel();
  source_.reset();
  if (readerSource_) readerSource_->cancel();
  readerSource_.reset();
  reader_.reset();
  readerHolds_ = false;
  handler_ = nullptr;
}

// A large TCP segment with bare headers lands with its payload in a byte block the flow
// can take as it is; the headers go into a small buffer of their own.
bool PLMLinuxPacketDevice::splitFits(const uint8_t* head) {
  return head[0] == 0x45 && head[9] == kProtocolTCP && (head[kIPHeader + 12] >> 4) == 5;
}

void PLMLinuxPacketDevice::readyBlock(PLMData& block) {
  constexpr size_t kBody = kReadBuffer - kSplitHead;
  if (block.size() == kBody) return;
  // A block much larger than a read would stay half empty and be copied from.
  if (block.capacity() < kBody) block = PLMReadBuffers::take(kBody, kBody + kBody / 8);
  block.resize(kBody);
}

pbuf* PLMLinuxPacketDevice::packetOf(const uint8_t* head, PLMData& block, size_t length,
                                     const PLMTunPacketOffload& offload) {
  pbuf* p = nullptr;
  if (isBulk(head, length)) {
    p = pbuf_alloc(PBUF_RAW, uint16_t(kSplitHead), PBUF_RAM);
    if (!p) return nullptr;
    std::memcpy(p->payload, head, kSplitHead);
    pbuf* body = PLMDevicePayload::make(std::move(block), uint16_t(length - kSplitHead));
    block = PLMData();
    if (!body) {
      pbuf_free(p);
      return nullptr;
    }
    pbuf_cat(p, body);
  } else {
    // Anything else is copied into a buffer of its size; the block serves the next read.
    p = pbuf_alloc(PBUF_RAW, uint16_t(length), PBUF_RAM);
    if (!p) return nullptr;
    auto* bytes = static_cast<uint8_t*>(p->payload);
    std::memcpy(bytes, head, std::min(length, kSplitHead));
    if (length > kSplitHead) std::memcpy(bytes + kSplitHead, block.data(), length - kSplitHead);
  }
  // The kernel made the datagram (or checked it): its checksum needs no second look.
  if (offload.checksumPartial || offload.checksumValid) p->flags |= PBUF_FLAG_CSUM_VALID;
  return p;
}

namespace {

// The TCP ports of a packet whose IPv4 header is ipHeader bytes long.
uint32_t portsOf(const uint8_t* head, size_t ipHeader = kIPHeader) {
  return uint32_t(head[ipHeader]) << 24 | uint32_t(head[ipHeader + 1]) << 16 | uint32_t(head[ipHeader + 2]) << 8 |
         head[ipHeader + 3];
}

}  // namespace

void PLMLinuxPacketDevice::readBatch() {
  // The handler can run once more in the turn the reader took the device.
  if (!handler_ || readerHolds_) return;
  batch_.clear();
  size_t bytes = 0;
  bool bulk = false;
  while (batch_.size() < kPacketsPerRead && bytes < kBytesPerRead) {
    readyBlock(block_);
    PLMTunPacketOffload offload;
    PLMError error;
    const long n =
        tun_->readPacket(std::span<uint8_t>(head_, kSplitHead), std::span<uint8_t>(block_), &offload, &error);
    if (n < 0) PLMLogDebug("[PLMPacketTunnelProvider] {}", error.message);
    if (n <= 0) break;
    const size_t length = size_t(n);
    bytes += length;
    if (isBulk(head_, length)) bulk = bulkIn_.note(portsOf(head_), std::chrono::steady_clock::now());
    if (pbuf* p = packetOf(head_, block_, length, offload)) batch_.emplace_back(p);
  }
  if (!batch_.empty()) handler_(batch_);
  batch_.clear();
  if (bulk && handler_ && tun_->hasOffloads() && loopHasNoTimeLeft()) startReader();
}

bool PLMLinuxPacketDevice::loopHasNoTimeLeft() {
  // Read on the loop's thread: its own processor time.
  const auto now = std::chrono::steady_clock::now();
  if (!loopBusy_.due(now)) return loopBusy_.busy();
  timespec worked{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &worked) != 0) return true;
  return loopBusy_.note(now, std::chrono::seconds(worked.tv_sec) + std::chrono::nanoseconds(worked.tv_nsec));
}

void PLMLinuxPacketDevice::startReader() {
  if (!reader_) {
    reader_ = std::make_unique<PLMDeviceReader>(
        tun_->descriptor(),
        [this](PLMDeviceReader::Slot& slot) {
          PLMError error;
          const long n = tun_->readPacket(std::span<uint8_t>(slot.head, kSplitHead), std::span<uint8_t>(slot.block),
                                          &slot.offload, &error);
          if (n < 0) PLMLogDebug("[PLMPacketTunnelProvider] {}", error.message);
          return n;
        },
        [this](const PLMDeviceReader::Slot& slot) {
          if (!isBulk(slot.head, slot.length)) return ++readerSmall_ < kSmallInARow;
          readerSmall_ = 0;
          const auto now = std::chrono::steady_clock::now();
          return now < readerUntil_ && readerGate_.note(portsOf(slot.head), now);
        });
    if (reader_->notifier() < 0) {
      reader_.reset();
      return;
    }
    std::weak_ptr<PLMLinuxPacketDevice> weak = shared_from_this();
    readerSource_ = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, reader_->notifier(), queue_, [weak] {
      if (auto self = weak.lock()) self->readFromReader();
    });
    readerSource_->resume();
  }
  for (size_t i = 0; i < PLMDeviceReader::kSlots; i++) readyBlock(reader_->slot(i).block);
  // The thread's gate starts from what the loop saw; start() orders these writes
  // before the thread's first read of them.
  readerGate_ = bulkIn_;
  readerSmall_ = 0;
  readerUntil_ = std::chrono::steady_clock::now() + kReaderSpan;
  readerHolds_ = true;
  source_->suspend();
  reader_->start();
}

void PLMLinuxPacketDevice::readFromReader() {
  if (!reader_ || !readerHolds_) return;
  batch_.clear();
  size_t bytes = 0;
  while (batch_.size() < kPacketsPerRead && bytes < kBytesPerRead) {
    PLMDeviceReader::Slot* slot = reader_->next();
    if (!slot) break;
    bytes += slot->length;
    pbuf* p = packetOf(slot->head, slot->block, slot->length, slot->offload);
    readyBlock(slot->block);
    reader_->handled();
    if (p) batch_.emplace_back(p);
  }
  if (!batch_.empty() && handler_) handler_(batch_);
  batch_.clear();
  // More wait: the notifier stays readable, so the next turn takes them.
  if (!reader_ || reader_->next() || !reader_->settle()) return;
  // The thread let go: the loop reads in place again, and the slots' blocks go back to
  // the thread's kept buffers until the reader takes the device again.
  readerHolds_ = false;
  for (size_t i = 0; i < PLMDeviceReader::kSlots; i++) PLMReadBuffers::giveBack(std::move(reader_->slot(i).block));
  bulkIn_ = PLMBulkGate(kBulkInSeen, kBulkInWindow);
  loopBusy_.reset();
  if (source_) source_->resume();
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
  bool payload = false;
  if (datagram->len >= ipHeader + 20 && bytes[9] == kProtocolTCP) {
    if (datagram->flags & PBUF_FLAG_CSUM_PARTIAL) {
      offload.checksumPartial = true;
      offload.checksumStart = ipHeader;
      offload.checksumOffset = kTCPChecksumOffset;
    }
    const uint16_t headers = uint16_t(ipHeader + (bytes[ipHeader + 12] >> 4) * 4);
    payload = datagram->tot_len > headers;
    if (datagram->gso_size > 0 && datagram->tot_len > headers + datagram->gso_size) {
      offload.segmentSize = datagram->gso_size;
      offload.headerLength = headers;
    }
  }
  // A bulk datagram's payload stays in its segments until they are freed, and a freed
  // one's chain waits here until written (keepSegmentBuffers): only its headers, which
  // a retransmission rewrites, are copied.
  if (offload.segmentSize > 0) {
    const auto now = std::chrono::steady_clock::now();
    const uint32_t ports = portsOf(bytes, ipHeader);
    const bool handOver = bulkOut_.note(ports, now) && offload.headerLength <= datagram->len;
    noteWrite(handOver ? PLMSteeringGate::Write::kHanded : PLMSteeringGate::Write::kDataInPlace, ports, now);
    return writer_.write(std::span<const iovec>(pieces, count), offload, handOver ? offload.headerLength : SIZE_MAX,
                         !handOver);
  }
  noteWrite(payload ? PLMSteeringGate::Write::kDataInPlace : PLMSteeringGate::Write::kOther,
            payload ? portsOf(bytes, ipHeader) : 0);
  return writer_.write(std::span<const iovec>(pieces, count), offload, SIZE_MAX, true);
}

void PLMLinuxPacketDevice::noteWrite(PLMSteeringGate::Write write, uint32_t ports,
                                     std::chrono::steady_clock::time_point now) {
  if (!tun_->holdsReceiveSteering()) return;
  if (now == std::chrono::steady_clock::time_point{}) now = std::chrono::steady_clock::now();
  const bool steers = steering_.note(write, ports, now);
  if (steers == steers_) return;
  if (!tun_->steerReceiving(steers)) {
    // Not tried again per write: the queue keeps what it has.
    PLMLogInfo("[PLMPacketTunnelProvider] TUN device {} kept its receive steering {}", tun_->name(),
               steers_ ? "on" : "off");
    tun_->releaseReceiveSteering();
    return;
  }
  steers_ = steers;
}

bool PLMLinuxPacketDevice::keepSegmentBuffers(pbuf* chain) {
  releaseKeptBuffers(false);
  const uint64_t handed = writer_.handed();
  if (writer_.written() >= handed) return false;
  kept_.push_back({chain, handed});
  return true;
}

void PLMLinuxPacketDevice::releaseKeptBuffers(bool all) {
  if (all) writer_.waitWritten();
  if (kept_.empty()) return;
  const uint64_t written = writer_.written();
  while (!kept_.empty() && kept_.front().handed <= written) {
    pbuf_free(kept_.front().chain);
    kept_.pop_front();
  }
}

// ---- PLMDeviceWriter

PLMDeviceWriter::~PLMDeviceWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void PLMDeviceWriter::waitWritten() {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [this] { return queued_.empty(); });
}

size_t PLMDeviceWriter::failures() const {
  std::lock_guard lock(mutex_);
  return failures_;
}

bool PLMDeviceWriter::write(std::span<const iovec> pieces, const PLMTunPacketOffload& offload, size_t copied,
                            bool inPlace) {
  size_t length = 0;
  for (const iovec& piece : pieces) length += piece.iov_len;
  if (length > kLargest) return false;
  Buffer bytes;
  {
    std::unique_lock lock(mutex_);
    // Nothing waits (the one being written counts as waiting): in place keeps the order.
    if (queued_.empty() && inPlace) {
      lock.unlock();
      return sink_(pieces, offload);
    }
    room_.wait(lock, [this] { return queued_.size() < kQueued; });
    if (!spare_.empty()) {
      bytes = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  // The copy runs unlocked, so the thread takes its next datagram meanwhile.
  if (!bytes) bytes.reset(new uint8_t[kLargest]);
  size_t at = 0;
  std::vector<iovec> referenced;
  for (const iovec& piece : pieces) {
    const size_t copy = std::min(piece.iov_len, copied > at ? copied - at : 0);
    std::memcpy(bytes.get() + at, piece.iov_base, copy);
    at += copy;
    if (copy < piece.iov_len)
      referenced.push_back({static_cast<uint8_t*>(piece.iov_base) + copy, piece.iov_len - copy});
  }
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    handed_++;
    queued_.push_back(Datagram{std::move(bytes), at, offload, std::move(referenced)});
    count_.store(queued_.size(), std::memory_order_release);
    wake = sleeping_;
    sleeping_ = false;
  }
  if (!thread_.joinable()) {
    thread_ = std::thread([this] { run(); });
  } else if (wake) {
    work_.notify_one();
  }
  return true;
}

void PLMDeviceWriter::run() {
  pthread_setname_np(pthread_self(), "plm-device-out");
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queued_.empty()) {
      if (stopping_) return;
      // A busy flow hands over the next datagram within microseconds: waiting a moment
      // awake spares the loop the wake-up (a futex call and an interrupt each).
      lock.unlock();
      const auto until = std::chrono::steady_clock::now() + kAwake;
      // No pause instruction: in a virtual machine a pause loop hands the processor back.
      while (count_.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until) {
      }
      lock.lock();
      if (!queued_.empty()) continue;
      if (stopping_) return;
      sleeping_ = true;
      work_.wait(lock, [this] { return !queued_.empty() || stopping_; });
      continue;
    }
    // Only this thread pops: the front stays put while the loop pushes behind it.
    Datagram& next = queued_.front();
    lock.unlock();
    iovec pieces[kPieces];
    size_t count = 0;
    pieces[count++] = {next.bytes.get(), next.length};
    for (const iovec& piece : next.referenced)
      if (count < kPieces) pieces[count++] = piece;
    const bool written =
        count == next.referenced.size() + 1 && sink_(std::span<const iovec>(pieces, count), next.offload);
    written_.fetch_add(1, std::memory_order_release);
    lock.lock();
    if (!written) failures_++;
    if (spare_.size() < kQueued) spare_.push_back(std::move(next.bytes));
    queued_.pop_front();
    count_.store(queued_.size(), std::memory_order_release);
    room_.notify_all();
  }
}

// ---- PLMDeviceReader

PLMDeviceReader::PLMDeviceReader(int fd, Read read, Goes goes)
    : fd_(fd), notifier_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), read_(std::move(read)), goes_(std::move(goes)) {}

PLMDeviceReader::~PLMDeviceReader() {
  {
    std::lock_guard lock(mutex_);
    stopping_.store(true);
  }
  started_.notify_one();
  room_.fetch_add(1);
  room_.notify_one();
  if (thread_.joinable()) thread_.join();
  if (notifier_ >= 0) ::close(notifier_);
}

void PLMDeviceReader::start() {
  {
    std::lock_guard lock(mutex_);
    reading_.store(true);
    starts_++;
  }
  if (!thread_.joinable())
    thread_ = std::thread([this] { run(); });
  else
    started_.notify_one();
}

PLMDeviceReader::Slot* PLMDeviceReader::next() {
  const uint64_t at = handled_.load(std::memory_order_relaxed);
  if (at == filled_.load(std::memory_order_acquire)) return nullptr;
  return &slots_[at % kSlots];
}

void PLMDeviceReader::handled() {
  handled_.fetch_add(1);
  if (waitsForRoom_.load()) {
    room_.fetch_add(1);
    room_.notify_one();
  }
}

bool PLMDeviceReader::settle() {
  uint64_t count;
  (void)!::read(notifier_, &count, sizeof count);
  signalled_.store(false);
  // A packet (or the let-go) published before the flag cleared did not write again.
  if (next() != nullptr) {
    signal();
    return false;
  }
  return !reading_.load() && next() == nullptr;
}

void PLMDeviceReader::signal() {
  if (signalled_.exchange(true)) return;
  const uint64_t one = 1;
  (void)!::write(notifier_, &one, sizeof one);
}

void PLMDeviceReader::run() {
  pthread_setname_np(pthread_self(), "plm-device-in");
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      started_.wait(lock, [this] { return reading_.load() || stopping_.load(); });
      if (stopping_.load()) return;
    }
    auto last = std::chrono::steady_clock::now();
    while (!stopping_.load()) {
      const uint64_t at = filled_.load(std::memory_order_relaxed);
      if (at - handled_.load() == kSlots) {
        // Every slot waits for the loop: the loop bumps room_ once it handled one.
        const uint32_t seen = room_.load();
        waitsForRoom_.store(true);
        if (at - handled_.load() == kSlots && !stopping_.load()) room_.wait(seen);
        waitsForRoom_.store(false);
        last = std::chrono::steady_clock::now();
        continue;
      }
      Slot& slot = slots_[at % kSlots];
      const long n = read_(slot);
      if (n < 0) break;
      if (n == 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now - last >= kIdle) break;
        pollfd wait{fd_, POLLIN, 0};
        ::poll(&wait, 1, 1);
        continue;
      }
      last = std::chrono::steady_clock::now();
      slot.length = size_t(n);
      // Asked before the slot is the loop's.
      const bool goes = goes_(slot);
      filled_.store(at + 1, std::memory_order_release);
      signal();
      if (!goes) break;
    }
    // Let go: the loop reads the device again once it handled what was read.
    reading_.store(false);
    signal();
  }
}
