#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>

// Whether a device queue's receive steering pays for itself. A write to a queue that
// steers interrupts the processor it steers the datagram to when that one idles, and
// in a virtual machine that interrupt costs the writer more than the receiving
// socket's work on a download's datagram does in place. The ACKs of uploads keep it
// (in place they would carry the sender's ACK work and its next transmission), and so
// do one or two flows the loop writes all by itself (their receivers' socket lock,
// which the loop would wait for in place). So a queue stops steering once, in each of
// kWindowsToStop windows in a row, at least kDataPerWindow datagrams with payload were
// three quarters of its writes and came from more than two downloads, or a quarter of
// them or more went through the device's writer thread (one or two downloads' bulk
// datagrams, shared by the loop and the writer near the writer's own gate: the lock
// then costs the loop less than the interrupts); it steers again at the
// first window in which more than a quarter of at least kJudged writes were other ones,
// or after kSlowWindows windows in a row below that rate (a stolen processor's pause
// alone does not turn it back). One datagram of a flow may then overtake another still
// waiting on the steered processor: once per change.
class PLMSteeringGate {
 public:
  static constexpr std::chrono::milliseconds kWindow{10};
  // 8 a millisecond: more than the flows a server paces give one loop here.
  static constexpr size_t kDataPerWindow = 80;
  static constexpr int kWindowsToStop = 3;
  static constexpr size_t kJudged = 16;
  static constexpr int kSlowWindows = 10;
  enum class Write {
    kOther,
    // A TCP datagram with payload the loop writes itself.
    kDataInPlace,
    // A bulk datagram handed to the device's writer thread.
    kHanded,
  };
  // Notes one write (of the flow `ports` when it carries data); answers whether the
  // queue steers from now on.
  bool note(Write write, uint32_t ports, std::chrono::steady_clock::time_point now);
  bool steers() const { return steers_; }

 private:
  void closeWindow();
  std::chrono::steady_clock::time_point windowStart_{};
  size_t writes_ = 0;
  size_t data_ = 0;
  size_t handed_ = 0;
  // The window's first two flows, and whether a third came.
  uint32_t flows_[2] = {};
  bool manyFlows_ = false;
  int dataWindows_ = 0;
  int slowWindows_ = 0;
  bool steers_ = true;
};
