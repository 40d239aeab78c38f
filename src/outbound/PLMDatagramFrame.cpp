#include "outbound/PLMDatagramFrame.h"

#include <arpa/inet.h>

#include <algorithm>

#include "crypto/PLMEncryptor.h"
#include "platform/PLMByteOrder.h"

namespace {

constexpr size_t kVLESSDatagramFrameLimit = 16300;
constexpr uint8_t kXUDPStatusNew = 0x01;
constexpr uint8_t kXUDPStatusKeep = 0x02;
constexpr uint8_t kXUDPOptionData = 0x01;
constexpr uint8_t kXUDPNetworkUDP = 0x02;
constexpr uint8_t kXUDPAddressDomain = 0x02;
constexpr uint8_t kSagerNetFamilyDomain = 0x02;
constexpr uint8_t kSOCKSAddressDomain = 0x03;

// Length byte and text; false above 255 bytes (one length byte).
bool appendDatagramName(PLMData& out, const std::string& name) {
  if (name.size() > 255) return false;
  out.push_back(uint8_t(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  return true;
}

std::string dottedIPv4(const uint8_t* p) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, p, text, sizeof text);
  return text;
}

bool isIPv4Mapped(const uint8_t* p) {
  static constexpr uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::equal(p, p + 12, kPrefix);
}

}  // namespace

bool PLMDatagramFrame::checkAndUpdateSlidingWindow(ReplayWindow& window, uint64_t packetID) {
  uint64_t& highest = window[0];
  uint64_t& bitmap = window[1];
  if (packetID > highest) {
    const uint64_t shift = packetID - highest;
    bitmap = shift < 64 ? (bitmap << shift) | 1 : 1;
    highest = packetID;
    return true;
  }
  const uint64_t distance = highest - packetID;
  if (distance >= 64) return false;
  const uint64_t bit = uint64_t(1) << distance;
  if (bitmap & bit) return false;
  bitmap |= bit;
  return true;
}

std::optional<PLMData> PLMDatagramFrame::deconstructData(Bytes plain, std::string* fromIP, uint16_t* fromPort) {
  if (plain.size() < 8) return std::nullopt;
  switch (plain[0]) {
    case 0x01:
      if (fromIP) fromIP->append(dottedIPv4(plain.data() + 1));
      if (fromPort) *fromPort = uint16_t(plm::readBE(plain.data() + 5, 2));
      return PLMData(plain.begin() + 7, plain.end());
    case 0x03: {
      const size_t length = plain[1];
      if (plain.size() < length + 4) return std::nullopt;
      return PLMData(plain.begin() + 4 + length, plain.end());
    }
    case 0x04:
      if (plain.size() < 20) return std::nullopt;
      if (isIPv4Mapped(plain.data() + 1)) {
        if (fromIP) fromIP->append(dottedIPv4(plain.data() + 13));
        if (fromPort) *fromPort = uint16_t(plm::readBE(plain.data() + 17, 2));
      }
      return PLMData(plain.begin() + 19, plain.end());
    default:
      return std::nullopt;
  }
}

// ---- UDP-over-TCP frames

std::optional<PLMData> PLMDatagramFrame::shadowsocksV0(Bytes payload, const std::string& name, uint16_t to) {
  // Version 0: frame length (counting itself), 0x00, a SOCKS-style address, payload.
  const size_t length = 2 + 1 + 1 + 1 + name.size() + 2 + payload.size();
  if (name.size() > 255 || length > 0xFFFF) return std::nullopt;
  PLMData out;
  out.reserve(length);
  plm::appendBE(out, length, 2);
  out.push_back(0x00);
  out.push_back(kSOCKSAddressDomain);
  appendDatagramName(out, name);
  plm::appendBE(out, to, 2);
  plm::appendBytes(out, payload);
  return out;
}

std::optional<PLMData> PLMDatagramFrame::sagernet(Bytes payload, const std::string& name, uint16_t to) {
  if (name.size() > 255 || payload.size() > 0xFFFF) return std::nullopt;
  // Family 2 (a name), the name, port, payload length, payload.
  PLMData out;
  out.reserve(1 + 1 + name.size() + 4 + payload.size());
  out.push_back(kSagerNetFamilyDomain);
  appendDatagramName(out, name);
  plm::appendBE(out, to, 2);
  plm::appendBE(out, payload.size(), 2);
  plm::appendBytes(out, payload);
  return out;
}

std::optional<PLMData> PLMDatagramFrame::trojan(Bytes payload, const std::string& name, uint16_t to) {
  if (name.size() > 255 || payload.size() > 0xFFFF) return std::nullopt;
  // A SOCKS-style address, payload length, CR LF, payload.
  PLMData out;
  out.reserve(1 + 1 + name.size() + 6 + payload.size());
  out.push_back(kSOCKSAddressDomain);
  appendDatagramName(out, name);
  plm::appendBE(out, to, 2);
  plm::appendBE(out, payload.size(), 2);
  out.insert(out.end(), {'\r', '\n'});
  plm::appendBytes(out, payload);
  return out;
}

std::optional<std::vector<PLMData>> PLMDatagramFrame::vless(Bytes payload, const std::string& name, uint16_t to,
                                                            bool vision, bool initialPacket,
                                                            const std::string& flowKey) {
  std::vector<PLMData> pieces;
  if (!vision) {
    // Plain VLESS UDP: the destination is the request's, each frame a length and bytes.
    for (size_t at = 0; at < payload.size(); at += kVLESSDatagramFrameLimit) {
      const size_t n = std::min(kVLESSDatagramFrameLimit, payload.size() - at);
      PLMData frame;
      frame.reserve(2 + n);
      plm::appendBE(frame, n, 2);
      plm::appendBytes(frame, payload.subspan(at, n));
      pieces.push_back(std::move(frame));
    }
    return pieces;
  }
  if (name.size() > 255 || payload.size() > 0xFFFF) return std::nullopt;
  std::optional<PLMData> globalID;
  if (initialPacket) {
    globalID =
        PLMEncryptor::blake3HashData(std::span(reinterpret_cast<const uint8_t*>(flowKey.data()), flowKey.size()), 8);
    if (!globalID) return std::nullopt;
  }
  // Metadata: session 0, status, option "data follows", network UDP, port, address,
  // and on the first frame the global identifier.
  const size_t metadata = 2 + 1 + 1 + 1 + 2 + 1 + 1 + name.size() + (globalID ? 8 : 0);
  PLMData frame;
  frame.reserve(2 + metadata + 2 + payload.size());
  plm::appendBE(frame, metadata, 2);
  plm::appendBE(frame, 0, 2);
  frame.push_back(initialPacket ? kXUDPStatusNew : kXUDPStatusKeep);
  frame.push_back(kXUDPOptionData);
  frame.push_back(kXUDPNetworkUDP);
  plm::appendBE(frame, to, 2);
  frame.push_back(kXUDPAddressDomain);
  appendDatagramName(frame, name);
  if (globalID) plm::appendBytes(frame, *globalID);
  plm::appendBE(frame, payload.size(), 2);
  plm::appendBytes(frame, payload);
  pieces.push_back(std::move(frame));
  return pieces;
}
