#include "socket/PLMStreamSocketPreBuffer.h"

#include <algorithm>
#include <new>

#include "foundation/PLMMEMHelper.h"

namespace {
constexpr size_t kTLSPreBufferFillLimit = 32768;
}

// The storage is taken at the first write: most sockets never hold a byte here.
PLMStreamSocketPreBuffer::PLMStreamSocketPreBuffer(size_t capacity) : firstCapacity_(capacity ? capacity : 1) {}

PLMStreamSocketPreBuffer::~PLMStreamSocketPreBuffer() {
  plm_mem_free(storage_);
}

void PLMStreamSocketPreBuffer::ensureCapacityForWrite(size_t length) {
  size_t space = availableSpace();
  if (length <= space) return;
  size_t grow = length - space;
  if (!storage_) grow = std::max(grow, firstCapacity_);
  size_t readOffset = static_cast<size_t>(readPointer_ - storage_);
  size_t writeOffset = static_cast<size_t>(writePointer_ - storage_);
  auto* grown = static_cast<uint8_t*>(plm_mem_realloc(storage_, size_ + grow));
  if (!grown) throw std::bad_alloc();
  storage_ = grown;
  size_ += grow;
  readPointer_ = storage_ + readOffset;
  writePointer_ = storage_ + writeOffset;
}

size_t PLMStreamSocketPreBuffer::availableCapacity() const {
  size_t used = static_cast<size_t>(writePointer_ - storage_);
  return used >= kTLSPreBufferFillLimit ? 0 : kTLSPreBufferFillLimit - used;
}

void PLMStreamSocketPreBuffer::didRead(size_t length) {
  readPointer_ += length;
  if (readPointer_ == writePointer_) reset();
}
