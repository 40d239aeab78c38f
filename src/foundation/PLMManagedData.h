#pragma once
// Bytes whose storage is a block of the memory pools (PLMMEMHelper), for payloads and
// buffers on the traffic path. Growth reallocates through plm_mem_realloc, which keeps
// the block in place while it still fits its size class.
//
// A PLMManagedData is move-only; copies are explicit (copy()). Not thread-safe: one
// owner at a time.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string_view>

#include "platform/PLMValue.h"

class PLMManagedData {
 public:
  static constexpr size_t kUnlimited = std::numeric_limits<size_t>::max();

  PLMManagedData() = default;
  ~PLMManagedData();
  PLMManagedData(PLMManagedData&& other) noexcept;
  PLMManagedData& operator=(PLMManagedData&& other) noexcept;
  PLMManagedData(const PLMManagedData&) = delete;
  PLMManagedData& operator=(const PLMManagedData&) = delete;

  // Empty growable data.
  static PLMManagedData managedMutableData() { return PLMManagedData(); }
  // Empty data that never grows past `capacity` bytes (appends beyond it fail).
  static PLMManagedData managedMutableDataWithFixedCapacity(size_t capacity);
  // A copy of the bytes; nothing appended for null bytes or length 0.
  static PLMManagedData managedMutableDataWithBytes(const void* bytes, size_t length);
  static PLMManagedData managedMutableDataWithData(std::span<const uint8_t> data) {
    return managedMutableDataWithBytes(data.data(), data.size());
  }

  const uint8_t* bytes() const { return bytes_; }
  uint8_t* mutableBytes() { return bytes_; }
  size_t length() const { return length_; }
  bool empty() const { return length_ == 0; }
  size_t capacity() const { return capacity_; }
  size_t maximumCapacity() const { return limit_; }
  std::span<const uint8_t> span() const { return {bytes_, length_}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_), length_}; }
  PLMData data() const { return PLMData(bytes_, bytes_ + length_); }

  // False (and nothing changed) when the fixed capacity would be exceeded or no memory
  // could be had.
  bool appendBytes(const void* bytes, size_t length);
  bool appendData(std::span<const uint8_t> data) { return appendBytes(data.data(), data.size()); }
  // New bytes are zero-filled.
  bool setLength(size_t length);
  bool reserve(size_t capacity);
  // Drops the first `count` bytes (all when count >= length).
  void removeFront(size_t count);
  void clear() { length_ = 0; }

  // A pool-backed copy.
  PLMManagedData copy() const { return managedMutableDataWithBytes(bytes_, length_); }
  bool operator==(const PLMManagedData& other) const { return view() == other.view(); }

 private:
  bool grow(size_t needed);
  uint8_t* bytes_ = nullptr;
  size_t length_ = 0;
  size_t capacity_ = 0;
  size_t limit_ = kUnlimited;
};

// Immutable pool-backed data as handed around (payloads of packets and streams).
using PLMPooledData = std::shared_ptr<const PLMManagedData>;
