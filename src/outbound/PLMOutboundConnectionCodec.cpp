// The codec operations: each one takes the protocol's step from the bound server's
// row of the protocol table.
#include "outbound/PLMObfsLayer.h"
#include "outbound/PLMOutboundConnection.h"
#include "outbound/PLMOutboundProtocol.h"
#include "outbound/PLMProtocolCodec.h"
#include "outbound/PLMProxyNegotiation.h"
#include "platform/PLMLog.h"

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::unsupportedProtocol() const {
  PLMLogError("[PLMOutboundConnection] Protocol({}) of {} unsupported {}", protocolCode(), serverName(), logTail());
  return std::nullopt;
}

std::optional<PLMData> PLMOutboundConnection::encryptProtocolHandshake() {
  if (!server_) return std::nullopt;
  const PLMOutboundProtocol* row = protocolRow();
  if (!row) {
    unsupportedProtocol();
    return std::nullopt;
  }
  if (row->ssrPlugin && ssrPluginMissing()) {
    ssrPluginUnavailable();
    return std::nullopt;
  }
  if (!protocol_) return std::nullopt;
  auto head = protocol_->handshake();
  if (!row->ssrFramesPayload) return head;
  return ssrProtocolEncrypt(std::move(head));
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::encryptData(Bytes data, const Text& toDomain,
                                                                                const Text& toIP, uint16_t toPort) {
  if (data.empty()) return std::nullopt;
  if (!server_) return Pieces{PLMData(data.begin(), data.end())};
  const PLMOutboundProtocol* row = protocolRow();
  if (!row) return unsupportedProtocol();
  if (row->ssrPlugin && ssrPluginMissing()) return ssrPluginUnavailable();
  if (!protocol_) return unchangedPayload(data, toDomain, toIP, toPort);
  if (!row->ssrFramesPayload) return protocol_->encrypt(data, toDomain, toIP, toPort);
  auto framed = ssrProtocolEncrypt(PLMData(data.begin(), data.end()));
  if (!framed) return std::nullopt;
  return protocol_->encrypt(*framed, toDomain, toIP, toPort);
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::unwrapHandshakeWithTCPData(
    Bytes data, std::vector<std::string>* fromIPs, std::vector<uint16_t>* fromPorts, bool* isSendBackData) {
  if (isSendBackData) *isSendBackData = false;
  if (!server_) {
    if (data.empty()) return std::nullopt;
    return Pieces{PLMData(data.begin(), data.end())};
  }
  const PLMOutboundProtocol* row = protocolRow();
  if (!row) return unsupportedProtocol();
  if (row->ssrPlugin && ssrPluginMissing()) return ssrPluginUnavailable();
  return (this->*row->unwrapFirst)(data, fromIPs, fromPorts, isSendBackData);
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::unwrapTCPData(Bytes data,
                                                                                  std::vector<std::string>* fromIPs,
                                                                                  std::vector<uint16_t>* fromPorts,
                                                                                  bool* needCloseConnection) {
  if (needCloseConnection) *needCloseConnection = false;
  if (!server_) {
    if (data.empty()) return std::nullopt;
    return Pieces{PLMData(data.begin(), data.end())};
  }
  const PLMOutboundProtocol* row = protocolRow();
  if (!row) return unsupportedProtocol();
  if (row->ssrPlugin && ssrPluginMissing()) return ssrPluginUnavailable();
  return (this->*row->unwrap)(data, fromIPs, fromPorts, needCloseConnection);
}

// ---- steps several protocols share

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::unchangedPayload(Bytes data, const Text&,
                                                                                     const Text&, uint16_t) {
  return Pieces{PLMData(data.begin(), data.end())};
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::laterReadUnwrap(Bytes data,
                                                                                    std::vector<std::string>* fromIPs,
                                                                                    std::vector<uint16_t>* fromPorts,
                                                                                    bool*) {
  return unwrapTCPData(data, fromIPs, fromPorts, nullptr);
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::negotiatedUnwrap(Bytes data,
                                                                                     std::vector<std::string>*,
                                                                                     std::vector<uint16_t>*, bool*) {
  // Bytes that came behind the negotiation answer and were not taken yet.
  PLMData bytes = takeNegotiationPayloadData();
  bytes.insert(bytes.end(), data.begin(), data.end());
  if (bytes.empty()) return Pieces{};
  return Pieces{std::move(bytes)};
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::streamUnwrap(Bytes data,
                                                                                 std::vector<std::string>* fromIPs,
                                                                                 std::vector<uint16_t>* fromPorts,
                                                                                 bool* needCloseConnection) {
  bool wait = false;
  auto payload = obfs_->laterRead(data, needCloseConnection, wait);
  if (!payload) return std::nullopt;
  if (wait || payload->empty()) return Pieces{};
  return decrypted(*payload, fromIPs, fromPorts);
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::answerHeadUnwrapFirst(
    Bytes data, std::vector<std::string>* fromIPs, std::vector<uint16_t>* fromPorts, bool*) {
  const PLMServerPlugin plugin = pluginCode();
  const bool answerHead = plugin == kPLMServerPluginHTTP || plugin == kPLMServerPluginShadowsocksHTTP ||
                          plugin == kPLMServerPluginVMessHTTP || plugin == kPLMServerPluginTLS;
  if (!answerHead || obfs_->isFirstAnswerDone()) return unwrapTCPData(data, fromIPs, fromPorts, nullptr);
  bool wait = false;
  auto payload = obfs_->firstAnswer(data, wait);
  if (!payload) return std::nullopt;
  if (wait || payload->empty()) return Pieces{};
  return decrypted(*payload, fromIPs, fromPorts);
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::decrypted(Bytes data,
                                                                              std::vector<std::string>* fromIPs,
                                                                              std::vector<uint16_t>* fromPorts) {
  const PLMOutboundProtocol& row = *protocolRow();
  auto pieces = protocol_->decrypt(data, fromIPs, fromPorts);
  if (!row.ssrFramesPayload) return pieces;
  return ssrProtocolDecrypt(std::move(pieces));
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::shadowsocksUnwrapFirst(
    Bytes data, std::vector<std::string>* fromIPs, std::vector<uint16_t>* fromPorts, bool* isSendBackData) {
  if (obfs_->isFirstAnswerDone()) return unwrapTCPData(data, fromIPs, fromPorts, nullptr);
  bool wait = false;
  std::optional<PLMData> sendBack;
  auto payload = obfs_->firstAnswer(data, wait, &sendBack);
  if (!payload) return std::nullopt;
  if (sendBack) {
    // The obfs layer's own answer, which the owner writes back to the server.
    if (isSendBackData) *isSendBackData = true;
    return Pieces{std::move(*sendBack)};
  }
  if (wait || payload->empty()) return Pieces{};
  return protocol_->decrypt(*payload, fromIPs, fromPorts);
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::unpackDatagrams(Bytes data, DatagramDecoder decoder,
                                                                                    std::vector<std::string>* fromIPs,
                                                                                    std::vector<uint16_t>* fromPorts) {
  PLMData trailing = std::exchange(udpOverTcpTrailingData_, {});
  PLMError error;
  auto datagrams = decoder(data, trailing, &error);
  if (!datagrams) {
    PLMLogError("[PLMOutboundConnection] UDP over TCP({}) frame failed({}) {}", serverName(), error.message, logTail());
    return std::nullopt;
  }
  udpOverTcpTrailingData_ = std::move(trailing);
  Pieces out;
  for (auto& datagram : *datagrams) {
    if (fromIPs) fromIPs->push_back(datagram.fromIP.value_or(""));
    if (fromPorts) fromPorts->push_back(datagram.fromPort);
    out.push_back(std::move(datagram.payload));
  }
  return out;
}

// ---- the payload that passes unchanged

bool PLMOutboundConnection::sendsPayloadUnchanged() const {
  if (!server_) return true;
  const PLMOutboundProtocol* row = protocolRow();
  if (!row) return false;
  return row->payload == PLMOutboundProtocol::Payload::kPlain ||
         (row->payload == PLMOutboundProtocol::Payload::kPlainAfterHead && !UDPOverTCP_);
}

bool PLMOutboundConnection::receivesPayloadUnchanged() const {
  if (!server_) return true;
  const PLMOutboundProtocol* row = protocolRow();
  if (!row) return false;
  switch (row->payload) {
    case PLMOutboundProtocol::Payload::kPlain:
      return negotiation_->payloadData().empty();
    case PLMOutboundProtocol::Payload::kPlainAfterHead:
      return !UDPOverTCP_ && pluginCode() != kPLMServerPluginWS && pluginCode() != kPLMServerPluginWSS;
    case PLMOutboundProtocol::Payload::kEncoded:
      return false;
  }
  return false;
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::encryptData(PLMData&& data) {
  if (data.empty() || !sendsPayloadUnchanged()) return encryptData(Bytes(data));
  Pieces pieces;
  pieces.push_back(std::move(data));
  return pieces;
}

std::optional<PLMData> PLMOutboundConnection::obfsData(PLMData&& data) {
  if (data.empty() || obfs_->hasWriteLayer()) return obfsData(Bytes(data));
  return std::move(data);
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::unwrapTCPData(PLMData&& data,
                                                                                  bool* needCloseConnection) {
  if (data.empty() || !receivesPayloadUnchanged())
    return unwrapTCPData(Bytes(data), nullptr, nullptr, needCloseConnection);
  if (needCloseConnection) *needCloseConnection = false;
  Pieces pieces;
  pieces.push_back(std::move(data));
  return pieces;
}
