#pragma once
// Joins the fragments of IPv4 datagrams from the device. A UDP or ICMP datagram larger
// than the device's MTU leaves its sender's kernel in pieces; the first piece alone
// carries the transport header and a cut payload, which must not pass for the datagram.
//
// A datagram is held until its pieces cover it from 0 to the end the last piece names,
// then handed on as one packet: the first piece's header (options kept) with the whole
// length, no fragment fields and a fresh checksum. Exact duplicate pieces are ignored;
// pieces that overlap otherwise, or that disagree on the end, discard the datagram
// (RFC 5722's rule, which the host kernels apply to IPv4 as well). Datagrams not whole
// within kLifetime are discarded, and the oldest go first when kHeldBytes or
// kHeldDatagrams would be passed. Not thread-safe: each stack keeps its own, on its queue.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>

#include "platform/PLMValue.h"

class PLMIPv4Reassembly {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kLifetime = std::chrono::seconds(30);
  static constexpr size_t kHeldBytes = 4 << 20;
  static constexpr size_t kHeldDatagrams = 256;

  // Whether the packet is an IPv4 fragment (more-fragments set or a non-zero offset).
  static bool isFragment(const uint8_t* bytes, size_t length);
  static bool isFragment(const PLMData& packet) { return isFragment(packet.data(), packet.size()); }

  // The packet itself when it is no fragment; the whole datagram when this piece
  // completes one; nothing while one is incomplete or when the piece is refused.
  std::optional<PLMData> take(PLMData packet, Clock::time_point now = Clock::now());

  size_t heldDatagrams() const { return datagrams_.size(); }
  size_t heldBytes() const { return heldBytes_; }

 private:
  struct Key {
    uint32_t source = 0;
    uint32_t destination = 0;
    uint16_t identification = 0;
    uint8_t protocol = 0;
    bool operator==(const Key& other) const = default;
    bool operator<(const Key& other) const {
      return std::tie(source, destination, identification, protocol) <
             std::tie(other.source, other.destination, other.identification, other.protocol);
    }
  };
  struct Datagram {
    Clock::time_point started;
    PLMData header;                    // the first piece's, once it came
    std::map<size_t, PLMData> pieces;  // payload bytes by offset
    size_t end = 0;                    // payload length, once the last piece came
    size_t held = 0;
  };

  void discard(std::map<Key, Datagram>::iterator it);
  void makeRoom(size_t bytes, Clock::time_point now, const Key& keep);
  std::optional<PLMData> joinedIfWhole(std::map<Key, Datagram>::iterator it);

  std::map<Key, Datagram> datagrams_;
  size_t heldBytes_ = 0;
};
