#pragma once
// A TUN device: the Linux stand-in for the packet flow of the tunnel provider.
//
// open() attaches to (or creates) the layer-3 device `name` through /dev/net/tun with
// IFF_TUN | IFF_NO_PI, so every read gives one IPv4/IPv6 packet without a header and
// every write sends one. The descriptor is nonblocking; readPackets drains what is
// waiting, in batches. Addresses, routes and the MTU are set elsewhere (rtnetlink).
// The device needs CAP_NET_ADMIN and disappears when the descriptor is closed.
//
// Offloads. Opened with `offloads`, the device also carries a virtio-net header
// (IFF_VNET_HDR) before each packet and is told (TUNSETOFFLOAD) that its reader sums
// and segments TCP itself: the kernel then hands over TCP segments of up to 64 KiB
// with only their pseudo-header sum filled in, and takes such segments, cutting them
// into packets of the MTU. readPacket and writePacket(pieces, offload) speak that form;
// readPackets and the other writes keep the plain form (the header is stripped and the
// checksum completed, or an empty header is added), so either kind of reader works.
//
// Not thread-safe for reading: one owner reads. Writes are single system calls and
// may come from any thread.
#include <sched.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/PLMError.h"

// What travels with a packet when the device's offloads are on.
struct PLMTunPacketOffload {
  // The transport checksum holds only the pseudo-header sum: the rest is summed from
  // `checksumStart` on and the result stored `checksumOffset` bytes further.
  bool checksumPartial = false;
  uint16_t checksumStart = 0;
  uint16_t checksumOffset = 0;
  // (reads) The kernel checked or made the transport checksum.
  bool checksumValid = false;
  // A TCP/IPv4 packet larger than one segment: the payload of each segment it stands
  // for (it is cut into segments of this size); 0 for an ordinary packet.
  uint16_t segmentSize = 0;
  // IP and TCP header bytes before the payload (with segmentSize).
  uint16_t headerLength = 0;
};

class PLMTunDevice {
 public:
  // The device, or nullptr with the reason in *error. With `offloads` the device is
  // asked for them; a kernel that refuses leaves it plain (see hasOffloads()).
  static std::unique_ptr<PLMTunDevice> open(const std::string& name, PLMError* error = nullptr, bool offloads = false);
  // `count` queues of one device (IFF_MULTI_QUEUE), each a descriptor of its own read
  // by one owner: the kernel sends each flow's packets to one queue (by the flow's
  // hash, then to the queue its replies were last written on). One queue is the plain
  // device of open(). Empty with the reason when a queue cannot be had.
  static std::vector<std::unique_ptr<PLMTunDevice>> openQueues(const std::string& name, size_t count,
                                                               PLMError* error = nullptr, bool offloads = false);
  ~PLMTunDevice();
  PLMTunDevice(const PLMTunDevice&) = delete;
  PLMTunDevice& operator=(const PLMTunDevice&) = delete;

  int descriptor() const { return fd_; }
  // Sets how many packets each queue of the device holds toward its reader (the
  // kernel's transmit queue length, 500 when a TUN device is made); what arrives while
  // a queue is full is dropped. False, with the reason, when the kernel refuses.
  bool setQueueLength(uint32_t packets, PLMError* error = nullptr);
  // Has the kernel deliver what is written to the device on the processors of `cpus`
  // (receive packet steering on each of its receive queues; each flow to one of them)
  // instead of within the write: the receiver's TCP work, its wake-up and the wait for
  // its socket's lock then leave the writer's thread, which otherwise carries the
  // receiving end's whole kernel side beside its own. A queue that already has
  // processors (set by the administrator) keeps them. Answers the queues set; -1, with
  // the reason, when the kernel refused one. `set`, when given, gets the numbers of the
  // queues set.
  long spreadReceiveProcessing(const cpu_set_t& cpus, PLMError* error = nullptr, std::vector<size_t>* set = nullptr);
  // Takes this queue's receive steering (receive queue `queue`, as spreading left it) so
  // that steerReceiving can turn it off and on again. False, with the reason, when /sys
  // does not give it or it steers to no processor.
  bool holdReceiveSteering(size_t queue, PLMError* error = nullptr);
  bool holdsReceiveSteering() const { return steeringFile_ >= 0; }
  void releaseReceiveSteering();
  // Off: what is written to this queue is taken in within the write, on the writer's
  // processor; on: on the processors held. False when not held or the kernel refused.
  bool steerReceiving(bool on);
  // The kernel's text of a processor mask (hexadecimal, 32 bits per comma-separated
  // group, highest first), "0" for none.
  static std::string processorMaskText(const cpu_set_t& cpus);
  // The name the kernel gave the device (a name with "%d" is filled in).
  const std::string& name() const { return name_; }
  bool hasOffloads() const { return offloads_; }

  // Reads up to `maxPackets` waiting packets and hands each to `handler` (the bytes are
  // valid during the call only). Answers the number read; stops early when nothing
  // more waits. -1 on a read error other than "nothing waiting" (error filled).
  long readPackets(size_t maxPackets, const std::function<void(std::span<const uint8_t>)>& handler,
                   PLMError* error = nullptr);
  // Reads one packet into `buffer` with what the kernel tells of it: its length, 0 when
  // nothing waits, -1 on an error (filled). A packet longer than the buffer is cut.
  long readPacket(std::span<uint8_t> buffer, PLMTunPacketOffload* offload, PLMError* error = nullptr);
  // The same into two buffers: the packet's first head.size() bytes land in `head`, the
  // rest in `body` (so a payload can land where it is to stay).
  long readPacket(std::span<uint8_t> head, std::span<uint8_t> body, PLMTunPacketOffload* offload,
                  PLMError* error = nullptr);
  // Sends one packet given as pieces. False when the kernel refused it (a full queue
  // drops the packet, as a network would).
  bool writePacket(std::span<const iovec> pieces, PLMError* error = nullptr);
  bool writePacket(std::span<const uint8_t> packet, PLMError* error = nullptr);
  // The same with the offload facts (used only when the device has offloads).
  bool writePacket(std::span<const iovec> pieces, const PLMTunPacketOffload& offload, PLMError* error = nullptr);
  // Sends each packet; answers how many went out.
  size_t writePackets(const std::vector<std::vector<uint8_t>>& packets);

 private:
  PLMTunDevice(int fd, std::string name, bool offloads);
  static std::unique_ptr<PLMTunDevice> attach(const std::string& name, bool multiQueue, PLMError* error, bool offloads);
  // The device's index in this network namespace, 0 when it has none.
  int interfaceIndex() const;
  bool sysShowsDevice(PLMError* error) const;
  bool writeWithHeader(std::span<const iovec> pieces, const PLMTunPacketOffload& offload, PLMError* error);
  int fd_;
  std::string name_;
  bool offloads_;
  // The queue's rps_cpus, open, and the mask it had when held.
  int steeringFile_ = -1;
  std::string steeringMask_;
  std::vector<uint8_t> buffer_;
};
