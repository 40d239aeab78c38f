#include "foundation/PLMManagedData.h"

#include <cstring>
#include <utility>

#include "foundation/PLMMEMHelper.h"

PLMManagedData::~PLMManagedData() {
  plm_mem_free(bytes_);
}

PLMManagedData::PLMManagedData(PLMManagedData&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      limit_(other.limit_) {}

PLMManagedData& PLMManagedData::operator=(PLMManagedData&& other) noexcept {
  if (this != &other) {
    plm_mem_free(bytes_);
    bytes_ = std::exchange(other.bytes_, nullptr);
    length_ = std::exchange(other.length_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    limit_ = other.limit_;
  }
  return *this;
}

PLMManagedData PLMManagedData::managedMutableDataWithFixedCapacity(size_t capacity) {
  PLMManagedData d;
  d.limit_ = capacity;
  return d;
}

PLMManagedData PLMManagedData::managedMutableDataWithBytes(const void* bytes, size_t length) {
  PLMManagedData d;
  if (bytes && length) d.appendBytes(bytes, length);
  return d;
}

bool PLMManagedData::grow(size_t needed) {
  if (needed <= capacity_) return true;
  if (needed > limit_) return false;
  // Doubling keeps appends amortised; within a pool block realloc is free anyway.
  size_t target = capacity_ < 64 ? 64 : capacity_;
  while (target < needed) target = target > kUnlimited / 2 ? needed : target * 2;
  if (target > limit_) target = limit_;
  void* p = plm_mem_realloc(bytes_, target);
  if (!p) return false;
  bytes_ = static_cast<uint8_t*>(p);
  capacity_ = target;
  return true;
}

bool PLMManagedData::appendBytes(const void* bytes, size_t length) {
  if (length == 0) return true;
  if (!bytes || length > kUnlimited - length_) return false;
  if (!grow(length_ + length)) return false;
  std::memcpy(bytes_ + length_, bytes, length);
  length_ += length;
  return true;
}

bool PLMManagedData::setLength(size_t length) {
  if (length > length_) {
    if (!grow(length)) return false;
    std::memset(bytes_ + length_, 0, length - length_);
  }
  length_ = length;
  return true;
}

bool PLMManagedData::reserve(size_t capacity) {
  return grow(capacity);
}

void PLMManagedData::removeFront(size_t count) {
  if (count >= length_) {
    length_ = 0;
    return;
  }
  std::memmove(bytes_, bytes_ + count, length_ - count);
  length_ -= count;
}
