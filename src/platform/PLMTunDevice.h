#pragma once
// A TUN device: the Linux stand-in for the packet flow of the tunnel provider.
//
// open() attaches to (or creates) the layer-3 device `name` through /dev/net/tun with
// IFF_TUN | IFF_NO_PI, so every read gives one IPv4/IPv6 packet without a header and
// every write sends one. The descriptor is nonblocking; readPackets drains what is
// waiting, in batches. Addresses, routes and the MTU are set elsewhere (rtnetlink).
// The device needs CAP_NET_ADMIN and disappears when the descriptor is closed.
//
// Not thread-safe: one owner (a queue or a thread) reads and writes.
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/PLMError.h"

class PLMTunDevice {
 public:
  // The device, or nullptr with the reason in *error.
  static std::unique_ptr<PLMTunDevice> open(const std::string& name, PLMError* error = nullptr);
  ~PLMTunDevice();
  PLMTunDevice(const PLMTunDevice&) = delete;
  PLMTunDevice& operator=(const PLMTunDevice&) = delete;

  int descriptor() const { return fd_; }
  // The name the kernel gave the device (a name with "%d" is filled in).
  const std::string& name() const { return name_; }

  // Reads up to `maxPackets` waiting packets and hands each to `handler` (the bytes are
  // valid during the call only). Answers the number read; stops early when nothing
  // more waits. -1 on a read error other than "nothing waiting" (error filled).
  long readPackets(size_t maxPackets, const std::function<void(std::span<const uint8_t>)>& handler,
                   PLMError* error = nullptr);
  // Sends one packet given as pieces. False when the kernel refused it (a full queue
  // drops the packet, as a network would).
  bool writePacket(std::span<const iovec> pieces, PLMError* error = nullptr);
  bool writePacket(std::span<const uint8_t> packet, PLMError* error = nullptr);
  // Sends each packet; answers how many went out.
  size_t writePackets(const std::vector<std::vector<uint8_t>>& packets);

 private:
  PLMTunDevice(int fd, std::string name);
  int fd_;
  std::string name_;
  std::vector<uint8_t> buffer_;
};
