#pragma once
// The read pre-buffer of a stream socket: bytes that arrived before a read asked for
// them, or beyond what a read took. One contiguous block with a read and a write
// pointer; it grows in place and returns to its start whenever it runs empty.
#include <cstddef>
#include <cstdint>

class PLMStreamSocketPreBuffer {
 public:
  explicit PLMStreamSocketPreBuffer(size_t capacity);
  ~PLMStreamSocketPreBuffer();
  PLMStreamSocketPreBuffer(const PLMStreamSocketPreBuffer&) = delete;
  PLMStreamSocketPreBuffer& operator=(const PLMStreamSocketPreBuffer&) = delete;

  // Grows the storage so that `length` bytes can be written.
  void ensureCapacityForWrite(size_t length);
  size_t availableBytes() const { return static_cast<size_t>(writePointer_ - readPointer_); }
  const uint8_t* readBuffer() const { return readPointer_; }
  uint8_t* writeBuffer() { return writePointer_; }
  size_t availableSpace() const { return size_ - static_cast<size_t>(writePointer_ - storage_); }
  // Room left under the 32 KiB fill limit of TLS pre-buffering.
  size_t availableCapacity() const;
  void didRead(size_t length);
  void didWrite(size_t length) { writePointer_ += length; }
  void reset() { readPointer_ = writePointer_ = storage_; }
  size_t size() const { return size_; }

 private:
  size_t firstCapacity_ = 1;
  uint8_t* storage_ = nullptr;
  size_t size_ = 0;
  uint8_t* readPointer_ = nullptr;
  uint8_t* writePointer_ = nullptr;
};
