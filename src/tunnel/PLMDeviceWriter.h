#pragma once
// The writes of one device queue, off the loop that makes them. A device write does
// more than copy: the kernel takes the datagram in within it, and on a machine where
// waking the receiving socket's reader and taking its lock are dear that is most of
// the loop's time. A datagram the caller hands over (its headers copied, its payload
// written from where it is) is written by a thread of the queue's own, so the loop
// reads its sockets while the datagrams before are written; one written in place (an
// ACK, a slow flow's) goes at once while nothing waits, so it pays no wake-up and no
// copy.
//
// Contract
// --------
// * write is called on one thread (the loop's); datagrams reach the device in the
//   order of the calls, whichever way each goes. A datagram's first `copied` bytes are
//   copied (or written) before write returns; the bytes after them the thread writes
//   from where they are, so the caller keeps them as they are until written() reaches
//   the datagram's number (handed() after the call).
// * At most kQueued datagrams wait; a write finding them all taken waits for room
//   (the device is then what sets the pace).
// * The thread starts with the first datagram handed over. The destructor writes what
//   waits and joins it.
#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/PLMTunDevice.h"

class PLMDeviceWriter {
 public:
  // Writes one datagram: pieces behind the offload header.
  using Sink = std::function<bool(std::span<const iovec> pieces, const PLMTunPacketOffload& offload)>;
  static constexpr size_t kQueued = 8;
  // The pieces of one datagram (the stack keeps a chain within 160).
  static constexpr size_t kPieces = 176;
  // How long the thread stays awake for the next datagram before it sleeps.
  static constexpr std::chrono::microseconds kAwake{50};

  explicit PLMDeviceWriter(Sink sink) : sink_(std::move(sink)) {}
  ~PLMDeviceWriter();
  PLMDeviceWriter(const PLMDeviceWriter&) = delete;
  PLMDeviceWriter& operator=(const PLMDeviceWriter&) = delete;

  // False when the device refused a datagram written in place; a handed-over one is
  // counted in failures() instead. `inPlace`: written at once while nothing waits.
  bool write(std::span<const iovec> pieces, const PLMTunPacketOffload& offload, size_t copied, bool inPlace);
  size_t failures() const;
  // Datagrams handed over so far (the loop's count), and how many of them the thread
  // has written.
  uint64_t handed() const { return handed_; }
  uint64_t written() const { return written_.load(std::memory_order_acquire); }
  // Until everything handed over is written.
  void waitWritten();

 private:
  // Large enough for the largest datagram; never zero-filled.
  using Buffer = std::unique_ptr<uint8_t[]>;
  static constexpr size_t kLargest = 65535;
  struct Datagram {
    Buffer bytes;
    size_t length = 0;
    PLMTunPacketOffload offload;
    // The bytes after the copied ones, where the caller keeps them.
    std::vector<iovec> referenced;
  };
  void run();

  Sink sink_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable room_;
  // Handed over and not yet written, the one being written included.
  std::deque<Datagram> queued_;
  // Buffers written, kept for the next datagrams (at most kQueued).
  std::vector<Buffer> spare_;
  // queued_.size(), read unlocked while the thread waits awake.
  std::atomic<size_t> count_{0};
  uint64_t handed_ = 0;
  std::atomic<uint64_t> written_{0};
  bool sleeping_ = false;
  bool stopping_ = false;
  size_t failures_ = 0;
};
