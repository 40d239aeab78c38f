#include "tunnel/PLMIPPacket.h"

#include <algorithm>
#include <cstring>

#include "tunnel/PLMPacketBytes.h"
#include "tunnel/PLMUDPPacket.h"

using namespace plm::tunnel;

namespace {

constexpr size_t kIPHeaderLength = 20;
constexpr size_t kMaximumPacketLength = 65535;
// RFC 1812: an ICMP error quotes as much of the datagram as fits 576 bytes.
constexpr size_t kMaximumICMPErrorQuote = 576 - kIPHeaderLength - 8;

// The one's-complement sum of big-endian words, carries not yet folded.
uint64_t wordSum(std::span<const uint8_t> data, uint64_t sum = 0) {
  size_t i = 0;
  for (; i + 1 < data.size(); i += 2) sum += readBE16(&data[i]);
  if (i < data.size()) sum += uint32_t(data[i]) << 8;
  return sum;
}

uint16_t foldedChecksum(uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(~sum);
}

void appendRaw32(PLMData& out, uint32_t raw) {
  uint8_t bytes[4];
  std::memcpy(bytes, &raw, 4);
  out.insert(out.end(), bytes, bytes + 4);
}

void writeIPHeader(uint8_t* h, size_t payloadLength, uint8_t protocol, uint32_t source, uint32_t destination) {
  h[0] = PLMIPPacketIPHeaderFirstBytes;
  h[1] = PLMIPPacketIPHeaderTypeOfService;
  writeBE16(h + 2, uint16_t(payloadLength + kIPHeaderLength));
  std::memcpy(h + 4, PLMIPPacketIPHeaderIdentification, 2);
  std::memcpy(h + 6, PLMIPPacketIPHeaderFlagsFragmentOffset, 2);
  h[8] = PLMIPPacketIPHeaderTimeToLive;
  h[9] = protocol;
  h[10] = h[11] = 0;
  std::memcpy(h + 12, &source, 4);
  std::memcpy(h + 16, &destination, 4);
  writeBE16(h + 10, PLMIPPacket::checksumWithData({h, kIPHeaderLength}));
}

// A buffer with room for the IPv4 header in front of `payloadLength` bytes.
PLMData packetBuffer(size_t payloadLength) {
  PLMData packet;
  packet.reserve(kIPHeaderLength + payloadLength);
  packet.resize(kIPHeaderLength);
  return packet;
}

// The question name of a DNS message: the offset of its final zero byte and of its
// last label (12 when the name is the root). Compressed or extended labels and a name
// that runs past the message or beyond the 255 bytes a name may have give nothing.
struct QuestionName {
  size_t end = 0;
  size_t lastLabel = 0;
};

std::optional<QuestionName> questionName(std::span<const uint8_t> dns) {
  QuestionName name{12, 12};
  size_t o = 12;
  while (true) {
    if (o >= dns.size()) return std::nullopt;
    const uint8_t length = dns[o];
    if (length == 0) break;
    if (length >= 0x40) return std::nullopt;
    name.lastLabel = o;
    o += size_t(length) + 1;
    if (o - 12 >= 255) return std::nullopt;
  }
  name.end = o;
  return name;
}

PLMData dnsHeader(std::span<const uint8_t> query, uint8_t flags0, uint8_t flags1, uint16_t answers,
                  uint16_t authorities) {
  PLMData out{query[0], query[1], flags0, flags1};
  appendBE16(out, 1);
  appendBE16(out, answers);
  appendBE16(out, authorities);
  appendBE16(out, 0);
  return out;
}

std::optional<PLMData> answerPacket(const std::optional<PLMData>& dns, const PLMUDPPacket& query) {
  if (!dns) return std::nullopt;
  return PLMIPPacket::IPDataWithUDPPayload(*dns, query.destinationIP(), query.destinationPort(), query.sourceIP(),
                                           query.sourcePort());
}

// The empty and NXDOMAIN answers: the question as asked, no answer, and one SOA record
// whose owner is a pointer into the question name.
std::optional<PLMData> soaAnswer(std::span<const uint8_t> query, uint8_t flags0, uint8_t flags1,
                                 bool ownerIsLastLabel) {
  const auto q = query;
  const auto name = questionName(q);
  if (!name || name->end + 5 > q.size()) return std::nullopt;
  PLMData dns = dnsHeader(q, flags0, flags1, 0, 1);
  dns.insert(dns.end(), q.begin() + 12, q.begin() + name->end + 5);  // name, QTYPE, QCLASS
  // A compression pointer has 14 bits of offset.
  const size_t owner = ownerIsLastLabel ? name->lastLabel : 12;
  appendBE16(dns, uint16_t(0xC000 | owner));
  const PLMData& soa = PLMIPPacket::placeholderSOARecord();
  dns.insert(dns.end(), soa.begin(), soa.end());
  return dns;
}

}  // namespace

uint16_t PLMIPPacket::checksumWithData(std::span<const uint8_t> data) {
  return foldedChecksum(wordSum(data));
}

std::optional<PLMData> PLMIPPacket::IPHeaderWithPayloadLength(size_t payloadLength, uint8_t protocol,
                                                              uint32_t sourceAddress, uint32_t destinationAddress) {
  if (payloadLength > kMaximumPacketLength - kIPHeaderLength) return std::nullopt;
  PLMData header(kIPHeaderLength);
  writeIPHeader(header.data(), payloadLength, protocol, sourceAddress, destinationAddress);
  return header;
}

std::optional<PLMData> PLMIPPacket::IPDataWithUDPPayload(std::span<const uint8_t> payload,
                                                         std::string_view sourceAddress, uint16_t sourcePort,
                                                         std::string_view destinationAddress,
                                                         uint16_t destinationPort) {
  const size_t udpLength = payload.size() + 8;
  if (udpLength > kMaximumPacketLength - kIPHeaderLength) return std::nullopt;
  const uint32_t source = rawAddressFromText(sourceAddress);
  const uint32_t destination = rawAddressFromText(destinationAddress);
  PLMData packet = packetBuffer(udpLength);
  appendBE16(packet, sourcePort);
  appendBE16(packet, destinationPort);
  appendBE16(packet, uint16_t(udpLength));
  appendBE16(packet, 0);
  packet.insert(packet.end(), payload.begin(), payload.end());

  // The pseudo header (addresses, zero, protocol, UDP length) is summed, not sent.
  uint8_t pseudo[12];
  std::memcpy(pseudo, &source, 4);
  std::memcpy(pseudo + 4, &destination, 4);
  pseudo[8] = 0;
  pseudo[9] = PLMIPPacketUDPProtocolNumber;
  writeBE16(pseudo + 10, uint16_t(udpLength));
  uint16_t checksum = foldedChecksum(wordSum({packet.data() + kIPHeaderLength, udpLength}, wordSum(pseudo)));
  // Zero in the field means "no checksum" for UDP; a computed zero goes out as all ones.
  if (checksum == 0) checksum = 0xFFFF;
  writeBE16(packet.data() + kIPHeaderLength + 6, checksum);
  writeIPHeader(packet.data(), udpLength, PLMIPPacketUDPProtocolNumber, source, destination);
  return packet;
}

std::optional<PLMData> PLMIPPacket::IPDataICMPPortUnreachableForUDPPacket(const PLMUDPPacket* packet,
                                                                          std::span<const uint8_t> originalIPData) {
  if (!packet || originalIPData.size() < 28) return std::nullopt;
  const size_t quote = std::min(originalIPData.size(), kMaximumICMPErrorQuote);
  const size_t icmpLength = quote + 8;
  PLMData out = packetBuffer(icmpLength);
  const uint8_t head[8] = {3, 3, 0, 0, 0, 0, 0, 0};  // destination unreachable, port unreachable
  out.insert(out.end(), head, head + 8);
  out.insert(out.end(), originalIPData.begin(), originalIPData.begin() + quote);
  writeBE16(out.data() + kIPHeaderLength + 2, checksumWithData({out.data() + kIPHeaderLength, icmpLength}));
  writeIPHeader(out.data(), icmpLength, PLMIPPacketICMPProtocolNumber, packet->destination_addr(),
                packet->source_addr());
  return out;
}

std::optional<PLMData> PLMIPPacket::IPDataEchoReplyWithICMPPayload(std::span<const uint8_t> icmpMessage,
                                                                   uint32_t sourceAddress,
                                                                   uint32_t destinationAddress) {
  // Type, code, checksum, identifier and sequence make the 8-byte echo header.
  if (icmpMessage.size() < 8 || icmpMessage[0] != 8) return std::nullopt;
  if (icmpMessage.size() > kMaximumPacketLength - kIPHeaderLength) return std::nullopt;
  PLMData out = packetBuffer(icmpMessage.size());
  out.insert(out.end(), icmpMessage.begin(), icmpMessage.end());
  uint8_t* icmp = out.data() + kIPHeaderLength;
  icmp[0] = 0;
  icmp[2] = icmp[3] = 0;
  writeBE16(icmp + 2, checksumWithData({icmp, icmpMessage.size()}));
  writeIPHeader(out.data(), icmpMessage.size(), PLMIPPacketICMPProtocolNumber, destinationAddress, sourceAddress);
  return out;
}

std::optional<PLMData> PLMIPPacket::DNSAnswerWithTunnelIPAddress(std::string_view address,
                                                                 std::span<const uint8_t> query) {
  const auto q = query;
  const auto name = questionName(q);
  if (!name) return std::nullopt;
  PLMData dns = dnsHeader(q, 0x81, 0x80, 1, 0);
  dns.insert(dns.end(), q.begin() + 12, q.begin() + name->end + 1);
  appendBE16(dns, 1);  // QTYPE A
  appendBE16(dns, 1);  // QCLASS IN
  appendBE16(dns, 0xC00C);
  appendBE16(dns, 1);
  appendBE16(dns, 1);
  appendBE16(dns, 0);
  appendBE16(dns, 6);  // TTL
  appendBE16(dns, 4);
  appendRaw32(dns, rawAddressFromText(address));
  return dns;
}

std::optional<PLMData> PLMIPPacket::DNSNoAnswer(std::span<const uint8_t> query) {
  return soaAnswer(query, 0x81, 0x80, false);
}

std::optional<PLMData> PLMIPPacket::DNSNXDomainAnswer(std::span<const uint8_t> query) {
  return soaAnswer(query, 0x85, 0x83, true);
}

std::optional<PLMData> PLMIPPacket::DNSServerFailure(std::span<const uint8_t> query) {
  if (query.size() < 12) return std::nullopt;
  const auto q = query;
  // QR, the query's opcode and RD; RA and RCODE 2.
  const uint8_t flags0 = uint8_t(0x80 | (q[2] & 0x79));
  const auto name = questionName(q);
  PLMData dns = dnsHeader(q, flags0, 0x82, 0, 0);
  if (!name || name->end + 5 > q.size()) {
    dns[4] = dns[5] = 0;  // no question that could be read
    return dns;
  }
  dns.insert(dns.end(), q.begin() + 12, q.begin() + name->end + 5);
  return dns;
}

std::optional<PLMData> PLMIPPacket::IPDataDNSAnswerWithTunnelIPAddress(std::string_view address,
                                                                       const PLMUDPPacket& query) {
  return answerPacket(DNSAnswerWithTunnelIPAddress(address, query.payload()), query);
}

std::optional<PLMData> PLMIPPacket::IPDataDNSLoopbackAnswerForUDPPacket(const PLMUDPPacket& query) {
  return IPDataDNSAnswerWithTunnelIPAddress("127.0.0.1", query);
}

std::optional<PLMData> PLMIPPacket::IPDataDNSNoAnswerForUDPPacket(const PLMUDPPacket& query) {
  return answerPacket(DNSNoAnswer(query.payload()), query);
}

std::optional<PLMData> PLMIPPacket::IPDataDNSNXDomainAnswerForUDPPacket(const PLMUDPPacket& query) {
  return answerPacket(DNSNXDomainAnswer(query.payload()), query);
}

const PLMData& PLMIPPacket::placeholderSOARecord() {
  static const PLMData& record = *new PLMData([] {
    PLMData r;
    appendBE16(r, 6);  // SOA
    appendBE16(r, 1);  // IN
    appendBE16(r, 0);
    appendBE16(r, 6);   // TTL
    appendBE16(r, 38);  // RDLENGTH
    const uint8_t placeholder[9] = {3, 'p', 'l', 'm', 3, 'l', 'a', 'n', 0};
    r.insert(r.end(), placeholder, placeholder + 9);  // MNAME
    r.insert(r.end(), placeholder, placeholder + 9);  // RNAME
    for (uint32_t value : {1u, 1800u, 1800u, 1800u, 6u}) {
      appendBE16(r, uint16_t(value >> 16));
      appendBE16(r, uint16_t(value));
    }
    return r;
  }());
  return record;
}
