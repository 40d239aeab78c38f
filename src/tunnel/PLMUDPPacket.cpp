#include "tunnel/PLMUDPPacket.h"

#include <arpa/nameser.h>
#include <resolv.h>

#include <algorithm>
#include <cstring>

#include "platform/PLMLog.h"
#include "platform/PLMURL.h"
#include "tunnel/PLMPacketBytes.h"

using namespace plm::tunnel;

std::optional<PLMUDPPacket> PLMUDPPacket::initWithIPv4Data(std::span<const uint8_t> data) {
  auto header =
      parseIPv4Header(data, "PLMUDPPacket", "IPv4 packet of UDP has no upd part, this packet has been ignored", 8);
  if (!header) return std::nullopt;
  PLMUDPPacket packet;
  packet.source_addr_ = header->source;
  packet.destination_addr_ = header->destination;
  packet.sourceIP_ = std::move(header->sourceIP);
  packet.destinationIP_ = std::move(header->destinationIP);
  const uint8_t* udp = data.data() + header->headerLength;
  packet.sourcePort_ = readBE16(udp);
  packet.destinationPort_ = readBE16(udp + 2);
  // A length field below 8 wraps to a large value and so takes the rest of the packet.
  const uint16_t announced = uint16_t(readBE16(udp + 4) - 8);
  const size_t available = data.size() - header->headerLength - 8;
  size_t length = announced;
  if (available < length) {
    PLMLogDebug("[PLMUDPPacket] Length in UDP part is excess the UDP range, use the less as the payload.");
    length = available;
  }
  packet.payload_.assign(udp + 8, udp + 8 + length);
  return packet;
}

std::optional<std::string> PLMUDPPacket::questionName(std::span<const uint8_t> payload, uint16_t* type,
                                                      bool onlyTypeA) {
  if (payload.size() <= 12 || payload.size() > 65535) return std::nullopt;
  ns_msg message;
  if (ns_initparse(payload.data(), int(payload.size()), &message) != 0) return std::nullopt;
  const int count = ns_msg_count(message, ns_s_qd);
  for (int i = 0; i < count; i++) {
    ns_rr question;
    if (ns_parserr(&message, ns_s_qd, i, &question) != 0) continue;
    if (ns_rr_class(question) != ns_c_in) continue;
    if (onlyTypeA && ns_rr_type(question) != ns_t_a) continue;
    if (type) *type = ns_rr_type(question);
    std::string name = ns_rr_name(question);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); });
    if (name.empty() || name == "." || (name.find('.') == std::string::npos && name != "pellumo")) {
      return std::nullopt;
    }
    return name;
  }
  return std::nullopt;
}

std::optional<std::string> PLMUDPPacket::domainNameInQueryDataWithType(uint16_t* type) const {
  if (destinationPort_ != 53) return std::nullopt;
  return questionName(payload_, type, false);
}

std::optional<std::string> PLMUDPPacket::domainNameInIPv4DNSQueryData() const {
  if (destinationPort_ != 53) return std::nullopt;
  return questionName(payload_, nullptr, true);
}

std::optional<std::string> PLMUDPPacket::domainNameInDNSMessage(std::span<const uint8_t> message, uint16_t* type) {
  return questionName(message, type, false);
}

bool PLMUDPPacket::isProtocolSTUN() const {
  const PLMData& p = payload_;
  return p.size() >= 20 && p[0] < 64 && p[4] == 0x21 && p[5] == 0x12 && p[6] == 0xA4 && p[7] == 0x42 &&
         readBE16(&p[2]) % 4 == 0;
}

namespace {

bool isDigit(uint8_t c) {
  return c >= '0' && c <= '9';
}

// The SNI value of the first CHLO tag map of a legacy QUIC packet. The tag map is a
// little-endian entry count (2 bytes, 2 bytes padding), entries of a tag and the end
// offset of its value (4 + 4 bytes), then the values back to back.
std::optional<std::string> legacyQUICServerName(const PLMData& p) {
  const size_t length = p.size();
  size_t k = 0;
  for (;; k++) {
    if (18 + k > length) return std::nullopt;
    if (std::memcmp(&p[14 + k], "CHLO", 4) == 0) break;
  }
  if (22 + k > length) return std::nullopt;
  const size_t n = size_t(p[18 + k]) | (size_t(p[19 + k]) << 8);
  if (n == 0 || 22 + k + 8 * n > length) return std::nullopt;
  const size_t values = 22 + k + 8 * n;
  size_t previousEnd = 0;
  for (size_t i = 0; i < n; i++) {
    const size_t entry = 22 + k + 8 * i;
    const size_t end = readLE32(&p[entry + 4]);
    if (end < previousEnd) return std::nullopt;
    if (std::memcmp(&p[entry], "SNI\0", 4) == 0) {
      if (end > previousEnd && values + end <= length) {
        std::string name(reinterpret_cast<const char*>(&p[values + previousEnd]), end - previousEnd);
        if (plm_isValidUTF8(name)) return name;
      }
      return std::nullopt;
    }
    previousEnd = end;
  }
  return std::nullopt;
}

}  // namespace

bool PLMUDPPacket::isProtocolQUIC(std::optional<std::string>* serverName) const {
  if (serverName) serverName->reset();
  const PLMData& p = payload_;
  if (p.size() < 14) return false;
  if ((p[0] & 0x89) == 0x09) {
    if ((p[9] != 'Q' && p[9] != 'T') || !isDigit(p[10]) || !isDigit(p[11]) || !isDigit(p[12])) return false;
    if (serverName && p.size() >= 18) *serverName = legacyQUICServerName(p);
    return true;
  }
  if (p[0] < 0xC0) return false;
  const uint32_t version = readBE32(&p[1]);
  return version == 1 || version == 0x6b3343cf || (version >= 0xff000000 && version <= 0xff000022);
}
