#include "outbound/PLMDestinationHead.h"

#include <arpa/inet.h>

#include "crypto/PLMEncryptor.h"

namespace {

constexpr uint8_t kHeadAddressTypeDomain = 0x03;
constexpr const char* kUDPOverTCPMarker = "sp.udp-over-tcp.arpa";
constexpr const char* kUDPOverTCPV2Marker = "sp.v2.udp-over-tcp.arpa";

void appendHeadPort(PLMData& out, uint16_t port) {
  out.push_back(uint8_t(port >> 8));
  out.push_back(uint8_t(port & 0xFF));
}

// 0x03, length byte, address text, port.
bool appendDomainAddress(PLMData& out, const std::string& address, uint16_t port) {
  if (address.size() > 255) return false;
  // One block for the whole head: grown a byte at a time it was four.
  out.reserve(out.size() + 4 + address.size());
  out.push_back(kHeadAddressTypeDomain);
  out.push_back(uint8_t(address.size()));
  out.insert(out.end(), address.begin(), address.end());
  appendHeadPort(out, port);
  return true;
}

// A uniform number in [1, limit] from the secure source.
std::optional<uint16_t> randomPaddingLength(uint16_t limit) {
  auto value = PLMEncryptor::randomNumberBelow(limit);
  if (!value) return std::nullopt;
  return uint16_t(*value + 1);
}

}  // namespace

std::optional<PLMData> PLMDestinationHead::address(const std::string& address, uint16_t port) {
  PLMData out;
  if (!appendDomainAddress(out, address, port)) return std::nullopt;
  return out;
}

bool PLMDestinationHead::appendPortThenAddress(PLMData& out, const std::string& address, uint16_t port, bool isDomain) {
  appendHeadPort(out, port);
  in_addr ipv4{};
  if (!isDomain && inet_pton(AF_INET, address.c_str(), &ipv4) == 1) {
    const auto* b = reinterpret_cast<const uint8_t*>(&ipv4.s_addr);
    out.insert(out.end(), {0x01, b[0], b[1], b[2], b[3]});
    return true;
  }
  if (address.size() > 255) return false;
  out.insert(out.end(), {0x02, uint8_t(address.size())});
  out.insert(out.end(), address.begin(), address.end());
  return true;
}

std::optional<PLMData> PLMDestinationHead::shadowsocks2022(const std::string& address, uint16_t port, bool udp) {
  auto paddingLength = randomPaddingLength(udp ? 32 : 900);
  if (!paddingLength) return std::nullopt;
  auto padding = PLMEncryptor::randomDataOfLength(*paddingLength);
  if (!padding) return std::nullopt;
  PLMData out;
  if (udp) {
    appendHeadPort(out, *paddingLength);
    out.insert(out.end(), padding->begin(), padding->end());
    if (!appendDomainAddress(out, address, port)) return std::nullopt;
  } else {
    if (!appendDomainAddress(out, address, port)) return std::nullopt;
    appendHeadPort(out, *paddingLength);
    out.insert(out.end(), padding->begin(), padding->end());
  }
  return out;
}

std::optional<PLMData> PLMDestinationHead::shadowsocksUDPOverTCP(const std::string& address, uint16_t port,
                                                                 PLMUOTVersion version, bool is2022, bool udp) {
  auto markerHeader = [&](const char* marker) {
    return is2022 ? shadowsocks2022(marker, 0, udp) : PLMDestinationHead::address(marker, 0);
  };
  if (version == kPLMUOTVersionSPV1) return markerHeader(kUDPOverTCPMarker);
  if (version == kPLMUOTVersionSPV2) {
    auto head = markerHeader(kUDPOverTCPV2Marker);
    auto request = udpOverTCPV2Request(address, port);
    if (!head || !request) return std::nullopt;
    head->insert(head->end(), request->begin(), request->end());
    return head;
  }
  if (address.size() > 255) return std::nullopt;
  PLMData out{0x0B, uint8_t(address.size())};
  out.insert(out.end(), address.begin(), address.end());
  appendHeadPort(out, port);
  return out;
}

std::optional<PLMData> PLMDestinationHead::udpOverTCPV2Request(const std::string& address, uint16_t port) {
  PLMData out{0x00};
  if (!appendDomainAddress(out, address, port)) return std::nullopt;
  return out;
}

std::optional<PLMData> PLMDestinationHead::trojan(const std::string& address, uint16_t port, bool udpOverTCP) {
  PLMData out{uint8_t(udpOverTCP ? 0x03 : 0x01)};
  if (!appendDomainAddress(out, address, port)) return std::nullopt;
  return out;
}

std::optional<PLMData> PLMDestinationHead::anytls(const std::string& address, uint16_t port, bool udpOverTCP) {
  if (!udpOverTCP) return PLMDestinationHead::address(address, port);
  auto head = PLMDestinationHead::address(kUDPOverTCPV2Marker, 0);
  auto request = udpOverTCPV2Request(address, port);
  if (!head || !request) return std::nullopt;
  head->insert(head->end(), request->begin(), request->end());
  return head;
}
