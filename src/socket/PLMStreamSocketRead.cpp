// The read requests of the stream socket; the reader serves them
// (PLMStreamSocketReader).
#include <cmath>

#include "socket/PLMStreamSocketInternal.h"

using namespace plm::socket;

// ---- requests

namespace {
ReadPacket makePacket(double timeout, std::shared_ptr<PLMData> buffer, size_t offset, size_t maxLength,
                      size_t readLength, PLMData term, int64_t tag, bool passthrough) {
  ReadPacket packet;
  if (buffer) {
    packet.bufferOwner = false;
    packet.originalBufferLength = buffer->size();
    packet.startOffset = offset;
    packet.buffer = std::move(buffer);
  } else {
    packet.buffer = std::make_shared<PLMData>();
    packet.buffer->resize(readLength);
  }
  packet.maxLength = maxLength;
  packet.timeout = timeout;
  packet.readLength = readLength;
  packet.term = std::move(term);
  packet.tag = tag;
  packet.sslPassthroughEnabled = passthrough;
  return packet;
}

bool offsetFits(const std::shared_ptr<PLMData>& buffer, size_t offset) {
  return offset <= (buffer ? buffer->size() : 0);
}
}  // namespace

void PLMStreamSocket::readDataWithTimeout(double timeout, int64_t tag) {
  readDataWithTimeout(timeout, nullptr, 0, 0, tag);
}

void PLMStreamSocket::readDataWithTimeout(double timeout, std::shared_ptr<PLMData> buffer, size_t offset, int64_t tag) {
  readDataWithTimeout(timeout, std::move(buffer), offset, 0, tag);
}

void PLMStreamSocket::readDataWithTimeout(double timeout, std::shared_ptr<PLMData> buffer, size_t offset,
                                          size_t maxLength, int64_t tag, bool sslPassthroughEnabled) {
  if (!offsetFits(buffer, offset)) return;
  impl_->reader->enqueue(makePacket(timeout, std::move(buffer), offset, maxLength, 0, {}, tag, sslPassthroughEnabled));
}

void PLMStreamSocket::readDataToLength(size_t length, double timeout, int64_t tag) {
  readDataToLength(length, timeout, nullptr, 0, tag);
}

void PLMStreamSocket::readDataToLength(size_t length, double timeout, std::shared_ptr<PLMData> buffer, size_t offset,
                                       int64_t tag) {
  if (length == 0 || !offsetFits(buffer, offset)) return;
  impl_->reader->enqueue(makePacket(timeout, std::move(buffer), offset, 0, length, {}, tag, false));
}

void PLMStreamSocket::readDataToData(const PLMData& term, double timeout, int64_t tag) {
  readDataToData(term, timeout, nullptr, 0, 0, tag);
}

void PLMStreamSocket::readDataToData(const PLMData& term, double timeout, std::shared_ptr<PLMData> buffer,
                                     size_t offset, int64_t tag) {
  readDataToData(term, timeout, std::move(buffer), offset, 0, tag);
}

void PLMStreamSocket::readDataToData(const PLMData& term, double timeout, size_t maxLength, int64_t tag) {
  readDataToData(term, timeout, nullptr, 0, maxLength, tag);
}

void PLMStreamSocket::readDataToData(const PLMData& term, double timeout, std::shared_ptr<PLMData> buffer,
                                     size_t offset, size_t maxLength, int64_t tag) {
  if (term.empty() || (maxLength > 0 && maxLength < term.size()) || !offsetFits(buffer, offset)) return;
  impl_->reader->enqueue(makePacket(timeout, std::move(buffer), offset, maxLength, 0, term, tag, false));
}

double PLMStreamSocket::progressOfRead(int64_t* tag, uint64_t* bytesDone, uint64_t* total) const {
  return impl_->socketQueue->syncValue([&] {
    const auto& read = impl_->reader->current();
    if (!read || read->special) {
      if (tag) *tag = 0;
      if (bytesDone) *bytesDone = 0;
      if (total) *total = 0;
      return std::nan("");
    }
    if (tag) *tag = read->tag;
    if (bytesDone) *bytesDone = read->bytesDone;
    if (total) *total = read->readLength;
    return read->readLength > 0 ? double(read->bytesDone) / double(read->readLength) : 1.0;
  });
}

void PLMStreamSocket::cancelPendingReadsAsynchronously() {
  auto weak = weak_from_this();
  impl_->socketQueue->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->impl_->reader->cancelPending();
  });
}
