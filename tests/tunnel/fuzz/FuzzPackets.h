#pragma once
// The drivers shared by the libFuzzer targets and the robustness test: every parser of
// device input and every builder that reads a parsed packet. Each input is copied into
// a heap block of exactly its size, so the sanitizers catch a read past it. A built
// packet whose IPv4 header checksum does not verify stops the run.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "foundation/PLMHTTPRequestReader.h"
#include "platform/PLMASCIICase.h"
#include "platform/PLMURL.h"
#include "tunnel/PLMHTTPInfo.h"
#include "tunnel/PLMICMPPacket.h"
#include "tunnel/PLMIPPacket.h"
#include "tunnel/PLMIPv4Reassembly.h"
#include "tunnel/PLMUDPPacket.h"

namespace plm::fuzz {

inline void requireValidHeader(const std::optional<PLMData>& packet) {
  if (!packet) return;
  if (packet->size() < 20 || PLMIPPacket::checksumWithData({packet->data(), 20}) != 0) std::abort();
  if (((size_t((*packet)[2]) << 8) | (*packet)[3]) != packet->size()) std::abort();
}

inline void udpPacket(const PLMData& ip) {
  const auto packet = PLMUDPPacket::initWithIPv4Data(ip);
  if (!packet) return;
  uint16_t type = 0;
  (void)packet->domainNameInQueryDataWithType(&type);
  (void)packet->domainNameInIPv4DNSQueryData();
  (void)packet->isProtocolSTUN();
  std::optional<std::string> name;
  (void)packet->isProtocolQUIC(&name);
  requireValidHeader(PLMIPPacket::IPDataDNSAnswerWithTunnelIPAddress("198.18.0.1", *packet));
  requireValidHeader(PLMIPPacket::IPDataDNSNoAnswerForUDPPacket(*packet));
  requireValidHeader(PLMIPPacket::IPDataDNSNXDomainAnswerForUDPPacket(*packet));
  requireValidHeader(PLMIPPacket::IPDataICMPPortUnreachableForUDPPacket(&*packet, ip));
}

// The input as a run of pieces for one reassembly, each a 2-byte length and its bytes,
// and once more with every piece read as a plain 20-byte header: what is joined carries a
// valid header and its own length, and what is held stays within the bounds.
inline void fragments(const uint8_t* data, size_t size) {
  for (const bool forced : {false, true}) {
    PLMIPv4Reassembly reassembly;
    size_t o = 0;
    while (o + 2 <= size) {
      const size_t n = std::min((size_t(data[o]) << 8) | data[o + 1], size - o - 2);
      PLMData piece(data + o + 2, data + o + 2 + n);
      o += 2 + n;
      if (forced && !piece.empty()) piece[0] = 0x45;
      const bool fragment = PLMIPv4Reassembly::isFragment(piece);
      const auto joined = reassembly.take(std::move(piece));
      if (fragment) requireValidHeader(joined);
      if (reassembly.heldBytes() > PLMIPv4Reassembly::kHeldBytes ||
          reassembly.heldDatagrams() > PLMIPv4Reassembly::kHeldDatagrams)
        std::abort();
    }
  }
}

// The input as an IPv4 packet (UDP and ICMP), and as the payload of a DNS query
// datagram, so the payload readers see it unchanged.
inline void packets(const uint8_t* data, size_t size) {
  const PLMData ip(data, data + size);
  udpPacket(ip);
  fragments(data, size);
  if (const auto icmp = PLMICMPPacket::initWithIPv4Data(ip)) {
    requireValidHeader(
        PLMIPPacket::IPDataEchoReplyWithICMPPayload(icmp->payload(), icmp->source_addr(), icmp->destination_addr()));
  }
  // The input as a DNS message alone, as a query over TCP reaches the answers.
  uint16_t type = 0;
  (void)PLMUDPPacket::domainNameInDNSMessage(ip, &type);
  (void)PLMIPPacket::DNSAnswerWithTunnelIPAddress("198.18.0.1", ip);
  (void)PLMIPPacket::DNSNoAnswer(ip);
  (void)PLMIPPacket::DNSNXDomainAnswer(ip);
  if (const auto failure = PLMIPPacket::DNSServerFailure(ip); failure && failure->size() > ip.size()) std::abort();
  const auto wrapped = PLMIPPacket::IPDataWithUDPPayload(ip, "198.19.0.1", 5353, "198.19.0.3", 53);
  requireValidHeader(wrapped);
  if (wrapped) udpPacket(*wrapped);
}

// The sniff names what the shared request reader reads: the method, the host of the
// absolute form or of the first Host field (without its port, letters lowered), the
// first User-Agent. A head cut short names no other host or agent than the whole head
// does, and a head the reader refuses names nothing.
inline void requireSniffAgrees(const PLMData& bytes) {
  const PLMHTTPInfo info = PLMHTTPInfo::httpLimitedInfoFromData(bytes);
  PLMHTTPRequestHead head;
  const auto outcome = PLMHTTPRequestReader::read(bytes, bytes.size(), head);
  if (outcome == PLMHTTPRequestReader::Outcome::kRefused || outcome == PLMHTTPRequestReader::Outcome::kNotRequest) {
    if (info.methodString || info.host || info.userAgent) std::abort();
    return;
  }
  if (outcome == PLMHTTPRequestReader::Outcome::kNeedMore && head.method.empty()) {
    if (info.methodString || info.host || info.userAgent) std::abort();
    return;
  }
  if (info.methodString != head.method) std::abort();
  const auto agent = head.field("User-Agent");
  if (agent.has_value() != info.userAgent.has_value()) std::abort();
  if (agent && plm_isValidUTF8(*agent) && *info.userAgent != *agent) std::abort();
  // The host is the authority's name: an IPv6 literal's address, else up to a port.
  std::optional<std::string> host;
  if (const auto authority = head.authority()) {
    const std::string_view name(*authority);
    const size_t close = name.find(']');
    const std::string_view bare = name.front() == '[' && close != std::string_view::npos
                                      ? name.substr(1, close - 1)
                                      : name.substr(0, name.find(':'));
    if (!bare.empty() && plm_isValidUTF8(bare)) host = plm_asciiLowercased(bare);
  }
  if (info.host != host) std::abort();
  if (outcome != PLMHTTPRequestReader::Outcome::kHead) return;
  // Every cut of a whole head names no other host or agent.
  for (size_t cut = 0; cut < head.length; cut += 1 + cut / 4) {
    const PLMHTTPInfo part = PLMHTTPInfo::httpLimitedInfoFromData(PLMData(bytes.begin(), bytes.begin() + long(cut)));
    if (part.host && part.host != info.host) std::abort();
    if (part.userAgent && part.userAgent != info.userAgent) std::abort();
    if (part.methodString && part.methodString != info.methodString) std::abort();
  }
}

inline void sniff(const uint8_t* data, size_t size) {
  const PLMData bytes(data, data + size);
  requireSniffAgrees(bytes);
  bool compatible = false;
  std::vector<std::string> alpn;
  (void)PLMHTTPInfo::serverNameIndicationInClientHello(bytes, &compatible, &alpn);
}

}  // namespace plm::fuzz
