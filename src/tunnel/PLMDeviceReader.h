#pragma once
// The reads of one device queue, off the loop that handles them. An upload's loop
// carries the device read (the copy out of the kernel), the stack and the socket send
// (the copy into the kernel and the server side's TCP input behind it); while one or
// two flows send in bulk, a thread of the queue's own reads the device into slots the
// loop takes in order, so the loop handles the packets of one read while the next is
// copied. Small or slow flows never wake it: the loop reads in place until its reads
// show bulk, and the thread hands the device back once they do not.
//
// Contract
// --------
// * start, next, handled and settle are called on one thread (the loop's). start
//   hands the device to the thread; until settle answers true the loop does not read
//   the device itself, so packets reach the loop in the device's order.
// * The thread fills at most kSlots slots ahead of the loop; with all of them taken it
//   waits for the loop (the device's queue, then the flows' windows, hold the rest).
// * The thread lets go of the device when `goes` answers false for a packet, after
//   kIdle without one, or when the device fails; the loop then finds settle true once it
//   handled every slot.
// * notifier() is readable while a slot waits for the loop or the thread let go.
// * The destructor stops the thread (within a poll of the device) and joins it; the
//   slots' packets not handled are dropped.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/PLMTunDevice.h"
#include "platform/PLMValue.h"

class PLMDeviceReader {
 public:
  static constexpr size_t kSlots = 32;
  static constexpr size_t kHead = 40;
  static constexpr std::chrono::milliseconds kIdle{2};

  // One packet: its first kHead bytes, the rest in the block (the loop sizes it).
  struct Slot {
    uint8_t head[kHead] = {};
    PLMData block;
    size_t length = 0;
    PLMTunPacketOffload offload;
  };
  // Reads one packet into the slot: its length, 0 when none is ready, < 0 when the
  // device failed.
  using Read = std::function<long(Slot& slot)>;
  // On the thread, after each packet: whether it goes on reading.
  using Goes = std::function<bool(const Slot& slot)>;

  // `fd` is polled for the next packet; `read` takes it.
  PLMDeviceReader(int fd, Read read, Goes goes);
  ~PLMDeviceReader();
  PLMDeviceReader(const PLMDeviceReader&) = delete;
  PLMDeviceReader& operator=(const PLMDeviceReader&) = delete;

  int notifier() const { return notifier_; }
  // Every slot, for the loop to ready their blocks while the thread does not read.
  Slot& slot(size_t index) { return slots_[index]; }
  // Hands the device to the thread (started on first use).
  void start();
  // The oldest slot filled and not yet handled, or nullptr.
  Slot* next();
  // The slot next() gave is handled: its block is ready for a read again.
  void handled();
  // After next() gave nullptr: whether the thread let go of the device (every slot is
  // handled). While it reads, the notifier turns readable again with its next packet.
  bool settle();
  // Times the thread took and let go of the device.
  uint64_t starts() const { return starts_; }

 private:
  void run();
  void signal();

  const int fd_;
  const int notifier_;
  Read read_;
  Goes goes_;
  Slot slots_[kSlots];
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable started_;
  // Slots filled (the thread's count) and handled (the loop's).
  std::atomic<uint64_t> filled_{0};
  std::atomic<uint64_t> handled_{0};
  // Bumped by the loop when the thread waits for a slot, and to stop it.
  std::atomic<uint32_t> room_{0};
  std::atomic<bool> waitsForRoom_{false};
  // The notifier was written since the loop last cleared it.
  std::atomic<bool> signalled_{false};
  // The thread holds the device (set by start, cleared by the thread).
  std::atomic<bool> reading_{false};
  std::atomic<bool> stopping_{false};
  uint64_t starts_ = 0;
};
