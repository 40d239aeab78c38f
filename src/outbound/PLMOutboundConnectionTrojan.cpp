// Trojan and AnyTLS: both run inside TLS and name the destination with a
// SOCKS-style address at the start of the stream; neither has a response head.
// The AnyTLS framing, authentication and padding belong to its session, which the
// outbound socket drives when it writes and reads.
#include "crypto/PLMEncryptor.h"
#include "outbound/PLMOutboundConnection.h"
#include "platform/PLMLog.h"

std::optional<PLMData> PLMOutboundConnection::trojanOrAnyTLSHandshake() {
  const auto& header = protocolHeaderData_;
  const auto& key = encryptKey_;
  if (!header || !key) {
    PLMLogError("[PLMOutboundConnection] Encrypt({}) head data failed {}", serverName(), logTail());
    return std::nullopt;
  }
  if (protocolCode() == kPLMServerProtocolTrojan)
    return PLMEncryptor::trojanHandshakeDataFromProtocolHeader(*header, *key);
  return PLMEncryptor::anytlsHandshakeDataFromProtocolHeader(*header, *key);
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::trojanOrAnyTLSEncryptData(Bytes data,
                                                                                              const Text& toDomain,
                                                                                              const Text& toIP,
                                                                                              uint16_t toPort) {
  if (!UDPOverTCP_) return Pieces{PLMData(data.begin(), data.end())};
  if (!isUDPOverTCPCarrier()) {
    // Datagrams of this flow travel on their own carrier connection, never here.
    PLMLogError("[PLMOutboundConnection] Encrypt({}) data failed {}", serverName(), logTail());
    return std::nullopt;
  }
  const Text& address = toIP ? toIP : toDomain;
  auto frame = protocolCode() == kPLMServerProtocolTrojan ? trojanUDPOverTCPPackData(data, address, toPort)
                                                          : anytlsUDPOverTCPPackData(data, address, toPort);
  if (!frame) {
    PLMLogError("[PLMOutboundConnection] UOT Pack ({}) data failed {}", serverName(), logTail());
    return std::nullopt;
  }
  return Pieces{std::move(*frame)};
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::trojanDecryptData(
    Bytes data, std::vector<std::string>* fromIPs, std::vector<uint16_t>* fromPorts) {
  if (!UDPOverTCP_) return Pieces{PLMData(data.begin(), data.end())};
  if (!isUDPOverTCPCarrier()) {
    PLMLogError("[PLMOutboundConnection] Decrypt({}) data failed {}", serverName(), logTail());
    return std::nullopt;
  }
  return unpackDatagrams(data, &PLMEncryptor::trojanUDPDecryptData, fromIPs, fromPorts);
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::anytlsDecryptData(
    Bytes data, std::vector<std::string>* fromIPs, std::vector<uint16_t>* fromPorts) {
  if (isUDPOverTCPCarrier() && !data.empty()) {
    return unpackDatagrams(data, &PLMEncryptor::sagernetUDPOverTCPDecryptData, fromIPs, fromPorts);
  }
  return Pieces{PLMData(data.begin(), data.end())};
}
