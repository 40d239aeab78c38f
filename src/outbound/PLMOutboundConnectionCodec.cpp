// The codec operations: each one picks the protocol's step by the bound server.
#include "crypto/PLMEncryptor.h"
#include "outbound/PLMOutboundConnection.h"
#include "platform/PLMLog.h"

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::unsupportedProtocol() const {
  PLMLogError("[PLMOutboundConnection] Protocol({}) of {} unsupported {}", protocolCode(), serverName(), logTail());
  return std::nullopt;
}

std::optional<PLMData> PLMOutboundConnection::encryptProtocolHandshake() {
  if (!server_) return std::nullopt;
  switch (server_->protocol()) {
    case kPLMServerProtocolShadowsocks:
      if (ssrPluginMissing()) {
        ssrPluginUnavailable();
        return std::nullopt;
      }
      return shadowsocksHandshake();
    case kPLMServerProtocolHTTP:
    case kPLMServerProtocolSOCKS5:
      return std::nullopt;
    case kPLMServerProtocolTrojan:
    case kPLMServerProtocolAnyTLS:
      return trojanOrAnyTLSHandshake();
    case kPLMServerProtocolVMess:
    case kPLMServerProtocolVLESS:
      if (ssrPluginMissing()) {
        ssrPluginUnavailable();
        return std::nullopt;
      }
      return ssrProtocolEncrypt(vmessOrVLESSHandshake());
    default:
      unsupportedProtocol();
      return std::nullopt;
  }
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::encryptData(Bytes data, const Text& toDomain,
                                                                                const Text& toIP, uint16_t toPort) {
  if (data.empty()) return std::nullopt;
  if (!server_) return Pieces{PLMData(data.begin(), data.end())};
  switch (server_->protocol()) {
    case kPLMServerProtocolShadowsocks:
      if (ssrPluginMissing()) return ssrPluginUnavailable();
      return shadowsocksEncryptData(data, toDomain, toIP, toPort);
    case kPLMServerProtocolHTTP:
    case kPLMServerProtocolSOCKS5:
      return Pieces{PLMData(data.begin(), data.end())};
    case kPLMServerProtocolTrojan:
    case kPLMServerProtocolAnyTLS:
      return trojanOrAnyTLSEncryptData(data, toDomain, toIP, toPort);
    case kPLMServerProtocolVMess:
    case kPLMServerProtocolVLESS: {
      if (ssrPluginMissing()) return ssrPluginUnavailable();
      auto framed = ssrProtocolEncrypt(PLMData(data.begin(), data.end()));
      if (!framed) return std::nullopt;
      return protocolCode() == kPLMServerProtocolVMess ? vmessEncryptData(*framed)
                                                       : vlessEncryptData(*framed, toDomain, toIP, toPort);
    }
    default:
      return unsupportedProtocol();
  }
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::unwrapHandshakeWithTCPData(
    Bytes data, std::vector<std::string>* fromIPs, std::vector<uint16_t>* fromPorts, bool* isSendBackData) {
  if (isSendBackData) *isSendBackData = false;
  if (!server_) {
    if (data.empty()) return std::nullopt;
    return Pieces{PLMData(data.begin(), data.end())};
  }
  switch (server_->protocol()) {
    case kPLMServerProtocolShadowsocks: {
      if (ssrPluginMissing()) return ssrPluginUnavailable();
      if (firstDeobfsFinished_) return unwrapTCPData(data, fromIPs, fromPorts, nullptr);
      bool wait = false;
      std::optional<PLMData> sendBack;
      auto payload = deobfsFirstAnswer(data, wait, &sendBack);
      if (!payload) return std::nullopt;
      if (sendBack) {
        // The obfs layer's own answer, which the owner writes back to the server.
        if (isSendBackData) *isSendBackData = true;
        return Pieces{std::move(*sendBack)};
      }
      if (wait || payload->empty()) return Pieces{};
      return shadowsocksDecryptData(*payload, fromIPs, fromPorts);
    }
    case kPLMServerProtocolVMess:
    case kPLMServerProtocolVLESS: {
      if (ssrPluginMissing()) return ssrPluginUnavailable();
      const PLMServerPlugin plugin = pluginCode();
      // The simple-HTTP answer head and the simple-obfs server hello come once,
      // before the protocol's own answer.
      const bool answerHead = plugin == kPLMServerPluginHTTP || plugin == kPLMServerPluginShadowsocksHTTP ||
                              plugin == kPLMServerPluginVMessHTTP || plugin == kPLMServerPluginTLS;
      if (!answerHead || firstDeobfsFinished_) return unwrapTCPData(data, fromIPs, fromPorts, nullptr);
      bool wait = false;
      auto payload = deobfsFirstAnswer(data, wait);
      if (!payload) return std::nullopt;
      if (wait || payload->empty()) return Pieces{};
      return ssrProtocolDecrypt(protocolCode() == kPLMServerProtocolVMess
                                    ? vmessDecryptData(*payload, fromIPs, fromPorts)
                                    : vlessDecryptData(*payload, fromIPs, fromPorts));
    }
    case kPLMServerProtocolHTTP:
    case kPLMServerProtocolTrojan:
    case kPLMServerProtocolAnyTLS:
    case kPLMServerProtocolSOCKS5:
      return unwrapTCPData(data, fromIPs, fromPorts, nullptr);
    default:
      return unsupportedProtocol();
  }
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
  bool wait = false;
  switch (server_->protocol()) {
    case kPLMServerProtocolShadowsocks: {
      if (ssrPluginMissing()) return ssrPluginUnavailable();
      auto payload = deobfsLaterRead(data, needCloseConnection, wait);
      if (!payload) return std::nullopt;
      if (wait) return Pieces{};
      return shadowsocksDecryptData(*payload, fromIPs, fromPorts);
    }
    case kPLMServerProtocolHTTP:
    case kPLMServerProtocolSOCKS5: {
      // Bytes that came behind the negotiation answer and were not taken yet.
      PLMData bytes = takeNegotiationPayloadData();
      bytes.insert(bytes.end(), data.begin(), data.end());
      if (bytes.empty()) return Pieces{};
      return Pieces{std::move(bytes)};
    }
    case kPLMServerProtocolTrojan:
    case kPLMServerProtocolAnyTLS: {
      auto payload = deobfsLaterRead(data, needCloseConnection, wait);
      if (!payload) return std::nullopt;
      if (wait || payload->empty()) return Pieces{};
      return server_->protocol() == kPLMServerProtocolTrojan ? trojanDecryptData(*payload, fromIPs, fromPorts)
                                                             : anytlsDecryptData(*payload, fromIPs, fromPorts);
    }
    case kPLMServerProtocolVMess:
    case kPLMServerProtocolVLESS: {
      if (ssrPluginMissing()) return ssrPluginUnavailable();
      auto payload = deobfsLaterRead(data, needCloseConnection, wait);
      if (!payload) return std::nullopt;
      if (wait || payload->empty()) return Pieces{};
      return ssrProtocolDecrypt(server_->protocol() == kPLMServerProtocolVMess
                                    ? vmessDecryptData(*payload, fromIPs, fromPorts)
                                    : vlessDecryptData(*payload, fromIPs, fromPorts));
    }
    default:
      return unsupportedProtocol();
  }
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
  switch (server_->protocol()) {
    case kPLMServerProtocolHTTP:
    case kPLMServerProtocolSOCKS5:
      return true;
    case kPLMServerProtocolTrojan:
      return !UDPOverTCP_;
    case kPLMServerProtocolAnyTLS:
      return !UDPOverTCP_;
    default:
      return false;
  }
}

bool PLMOutboundConnection::receivesPayloadUnchanged() const {
  if (!server_) return true;
  switch (server_->protocol()) {
    case kPLMServerProtocolHTTP:
    case kPLMServerProtocolSOCKS5:
      return negotiationPayloadData_.empty();
    case kPLMServerProtocolTrojan:
    case kPLMServerProtocolAnyTLS:
      return !UDPOverTCP_ && pluginCode() != kPLMServerPluginWS && pluginCode() != kPLMServerPluginWSS;
    default:
      return false;
  }
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::encryptData(PLMData&& data) {
  if (data.empty() || !sendsPayloadUnchanged()) return encryptData(Bytes(data));
  Pieces pieces;
  pieces.push_back(std::move(data));
  return pieces;
}

std::optional<PLMData> PLMOutboundConnection::obfsData(PLMData&& data) {
  if (data.empty() || hasObfsWriteLayer()) return obfsData(Bytes(data));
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
