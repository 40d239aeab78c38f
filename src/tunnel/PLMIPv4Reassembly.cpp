#include "tunnel/PLMIPv4Reassembly.h"

#include <cstring>
#include <iterator>

#include "platform/PLMLog.h"
#include "tunnel/PLMIPPacket.h"
#include "tunnel/PLMPacketBytes.h"

using namespace plm::tunnel;

namespace {

constexpr uint16_t kMoreFragments = 0x2000;
constexpr uint16_t kOffsetMask = 0x1FFF;
constexpr size_t kMaximumPacket = 65535;

}  // namespace

bool PLMIPv4Reassembly::isFragment(const uint8_t* bytes, size_t length) {
  return length >= 20 && (bytes[0] >> 4) == 4 && (readBE16(bytes + 6) & (kMoreFragments | kOffsetMask)) != 0;
}

void PLMIPv4Reassembly::discard(std::map<Key, Datagram>::iterator it) {
  heldBytes_ -= it->second.held;
  datagrams_.erase(it);
}

// Expired datagrams go first, then the oldest other than `keep`, until `bytes` more fit.
void PLMIPv4Reassembly::makeRoom(size_t bytes, Clock::time_point now, const Key& keep) {
  for (auto it = datagrams_.begin(); it != datagrams_.end();) {
    auto next = std::next(it);
    if (now - it->second.started >= kLifetime) discard(it);
    it = next;
  }
  const auto full = [&] {
    const size_t count = datagrams_.size() + (datagrams_.count(keep) ? 0 : 1);
    return heldBytes_ + bytes > kHeldBytes || count > kHeldDatagrams;
  };
  while (full()) {
    auto oldest = datagrams_.end();
    for (auto it = datagrams_.begin(); it != datagrams_.end(); ++it)
      if (!(it->first == keep) && (oldest == datagrams_.end() || it->second.started < oldest->second.started))
        oldest = it;
    if (oldest == datagrams_.end()) oldest = datagrams_.find(keep);
    if (oldest == datagrams_.end()) return;
    PLMLogDebug("[PLMIPv4Reassembly] Too many fragments held, an incomplete datagram has been dropped");
    discard(oldest);
  }
}

std::optional<PLMData> PLMIPv4Reassembly::take(PLMData packet, Clock::time_point now) {
  if (!isFragment(packet)) return packet;
  const size_t headerLength = size_t(packet[0] & 0x0F) * 4;
  const size_t totalLength = readBE16(&packet[2]);
  if (headerLength < 20 || totalLength < headerLength || totalLength > packet.size()) return std::nullopt;
  packet.resize(totalLength);  // link padding is no payload
  const uint16_t fields = readBE16(&packet[6]);
  const bool more = (fields & kMoreFragments) != 0;
  const size_t offset = size_t(fields & kOffsetMask) * 8;
  const size_t length = totalLength - headerLength;
  // Every piece but the last ends on an 8-byte boundary; none reaches past 64 KiB.
  if (length == 0 || (more && length % 8 != 0) || headerLength + offset + length > kMaximumPacket) return std::nullopt;

  const Key key{rawAddress(&packet[12]), rawAddress(&packet[16]), readBE16(&packet[4]), packet[9]};
  makeRoom(packet.size(), now, key);
  auto it = datagrams_.try_emplace(key, Datagram{now, {}, {}, 0, 0}).first;
  Datagram& d = it->second;

  const size_t pieceEnd = offset + length;
  const size_t heldEnd = d.pieces.empty() ? 0 : d.pieces.rbegin()->first + d.pieces.rbegin()->second.size();
  if ((!more && ((d.end != 0 && d.end != pieceEnd) || heldEnd > pieceEnd)) ||
      (more && d.end != 0 && pieceEnd > d.end)) {
    PLMLogDebug("[PLMIPv4Reassembly] IPv4 fragments disagree on the datagram's end, the datagram has been dropped");
    discard(it);
    return std::nullopt;
  }
  // The neighbours decide: the same piece again is a duplicate, any other overlap ends the datagram.
  auto after = d.pieces.lower_bound(offset);
  if (after != d.pieces.end() && after->first == offset && after->second.size() == length) return std::nullopt;
  const bool overlapsAfter = after != d.pieces.end() && after->first < pieceEnd;
  const bool overlapsBefore =
      after != d.pieces.begin() && std::prev(after)->first + std::prev(after)->second.size() > offset;
  if (overlapsAfter || overlapsBefore) {
    PLMLogDebug("[PLMIPv4Reassembly] Overlapping IPv4 fragments, the datagram has been dropped");
    discard(it);
    return std::nullopt;
  }

  if (offset == 0) d.header.assign(packet.begin(), packet.begin() + long(headerLength));
  if (!more) d.end = pieceEnd;
  d.pieces.emplace(offset, PLMData(packet.begin() + long(headerLength), packet.end()));
  d.held += packet.size();
  heldBytes_ += packet.size();
  return joinedIfWhole(it);
}

std::optional<PLMData> PLMIPv4Reassembly::joinedIfWhole(std::map<Key, Datagram>::iterator it) {
  const Datagram& d = it->second;
  if (d.header.empty() || d.end == 0) return std::nullopt;
  size_t covered = 0;
  for (const auto& [offset, bytes] : d.pieces) {
    if (offset != covered) return std::nullopt;
    covered += bytes.size();
  }
  if (covered != d.end) return std::nullopt;
  PLMData whole;
  whole.reserve(d.header.size() + d.end);
  whole = d.header;
  for (const auto& piece : d.pieces) whole.insert(whole.end(), piece.second.begin(), piece.second.end());
  writeBE16(&whole[2], uint16_t(whole.size()));
  writeBE16(&whole[6], uint16_t(readBE16(&whole[6]) & ~(kMoreFragments | kOffsetMask)));
  writeBE16(&whole[10], 0);
  writeBE16(&whole[10], PLMIPPacket::checksumWithData({whole.data(), d.header.size()}));
  discard(it);
  return whole;
}
