// The request heads that name the destination: the SOCKS-style address of
// Shadowsocks, Trojan and AnyTLS, the address part of VMess and VLESS, the 2022
// form with padding, and the heads of a connection that carries UDP over TCP.
// Byte tables: src/outbound/README.md.
#include <arpa/inet.h>

#include "crypto/PLMEncryptor.h"
#include "outbound/PLMOutboundConnection.h"

namespace {

constexpr uint8_t kAddressTypeDomain = 0x03;
constexpr const char* kUDPOverTCPMarker = "sp.udp-over-tcp.arpa";
constexpr const char* kUDPOverTCPV2Marker = "sp.v2.udp-over-tcp.arpa";

void appendPort(PLMData& out, uint16_t port) {
  out.push_back(uint8_t(port >> 8));
  out.push_back(uint8_t(port & 0xFF));
}

// 0x03, length byte, address text, port. The address is always sent in domain form,
// also IP text: the servers resolve it themselves.
bool appendDomainAddress(PLMData& out, const std::string& address, uint16_t port) {
  if (address.size() > 255) return false;
  out.push_back(kAddressTypeDomain);
  out.push_back(uint8_t(address.size()));
  out.insert(out.end(), address.begin(), address.end());
  appendPort(out, port);
  return true;
}

// A uniform number in [1, limit] from the secure source.
std::optional<uint16_t> randomPaddingLength(uint16_t limit) {
  auto value = PLMEncryptor::randomNumberBelow(limit);
  if (!value) return std::nullopt;
  return uint16_t(*value + 1);
}

}  // namespace

std::optional<PLMData> PLMOutboundConnection::constructHeaderWithTargetAddress(const std::string& address,
                                                                               uint16_t port) {
  PLMData out;
  if (!appendDomainAddress(out, address, port)) return std::nullopt;
  return out;
}

bool PLMOutboundConnection::appendPortThenAddress(PLMData& out, const std::string& address, uint16_t port,
                                                  bool isDomain) {
  appendPort(out, port);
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

std::optional<PLMData> PLMOutboundConnection::constructShadowsocks2022HeaderWithTargetAddress(
    const std::string& address, uint16_t port) {
  const bool udp = transportType_ == kPLMTransportTypeUDP;
  auto paddingLength = randomPaddingLength(udp ? 32 : 900);
  if (!paddingLength) return std::nullopt;
  auto padding = PLMEncryptor::randomDataOfLength(*paddingLength);
  if (!padding) return std::nullopt;
  PLMData out;
  if (udp) {
    appendPort(out, *paddingLength);
    out.insert(out.end(), padding->begin(), padding->end());
    if (!appendDomainAddress(out, address, port)) return std::nullopt;
  } else {
    if (!appendDomainAddress(out, address, port)) return std::nullopt;
    appendPort(out, *paddingLength);
    out.insert(out.end(), padding->begin(), padding->end());
  }
  return out;
}

std::optional<PLMData> PLMOutboundConnection::shadowsocksUDPOverTCPConstructHeaderWithTargetAddress(
    const std::string& address, uint16_t port) {
  const PLMUOTVersion version = server_ ? server_->UOTVersion() : kPLMUOTVersionUnspecified;
  const bool is2022 = PLMEncryptor::is2022Method(methodCode());
  auto markerHeader = [&](const char* marker) {
    return is2022 ? constructShadowsocks2022HeaderWithTargetAddress(marker, 0)
                  : constructHeaderWithTargetAddress(marker, 0);
  };
  if (version == kPLMUOTVersionSPV1) return markerHeader(kUDPOverTCPMarker);
  if (version == kPLMUOTVersionSPV2) {
    auto head = markerHeader(kUDPOverTCPV2Marker);
    auto request = constructUDPOverTCPSagernetV2HeaderWithTargetAddress(address, port);
    if (!head || !request) return std::nullopt;
    head->insert(head->end(), request->begin(), request->end());
    return head;
  }
  if (address.size() > 255) return std::nullopt;
  PLMData out{0x0B, uint8_t(address.size())};
  out.insert(out.end(), address.begin(), address.end());
  appendPort(out, port);
  return out;
}

std::optional<PLMData> PLMOutboundConnection::constructUDPOverTCPSagernetV2HeaderWithTargetAddress(const Text& address,
                                                                                                   uint16_t port) {
  // Not an "is connect" request (0x00), then the destination as a SOCKS address.
  PLMData out{0x00};
  if (!appendDomainAddress(out, address.value_or(targetAddress_), port)) return std::nullopt;
  return out;
}

std::optional<PLMData> PLMOutboundConnection::trojanConstructHeaderWithTargetAddress(const std::string& address,
                                                                                     uint16_t port) {
  PLMData out{uint8_t(UDPOverTCP_ ? 0x03 : 0x01)};
  if (!appendDomainAddress(out, address, port)) return std::nullopt;
  return out;
}

std::optional<PLMData> PLMOutboundConnection::anytlsConstructHeaderWithTargetAddress(const std::string& address,
                                                                                     uint16_t port) {
  if (!UDPOverTCP_) return constructHeaderWithTargetAddress(address, port);
  auto head = constructHeaderWithTargetAddress(kUDPOverTCPV2Marker, 0);
  auto request = constructUDPOverTCPSagernetV2HeaderWithTargetAddress(address, port);
  if (!head || !request) return std::nullopt;
  head->insert(head->end(), request->begin(), request->end());
  return head;
}
