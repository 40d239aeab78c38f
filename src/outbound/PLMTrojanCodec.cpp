#include "outbound/PLMTrojanCodec.h"

#include "crypto/PLMEncryptor.h"
#include "outbound/PLMAnyTLSSession.h"
#include "platform/PLMLog.h"

std::unique_ptr<PLMProtocolCodec> PLMTrojanCodec::makeTrojan(PLMOutboundConnection& connection) {
  return std::make_unique<PLMTrojanCodec>(connection, false);
}

std::unique_ptr<PLMProtocolCodec> PLMTrojanCodec::makeAnyTLS(PLMOutboundConnection& connection) {
  return std::make_unique<PLMTrojanCodec>(connection, true);
}

PLMTrojanCodec::PLMTrojanCodec(PLMOutboundConnection& connection, bool anytls)
    : PLMProtocolCodec(connection), anytls_(anytls) {}

void PLMTrojanCodec::bind(bool tcp) {
  if (!tcp) return;
  PLMOutboundConnection& c = connection_;
  const std::string password = c.server_->password().value_or("");
  c.keysDerived_ = true;
  if (!anytls_) {
    c.encryptKey_ = PLMEncryptor::trojanEncryptKeyFromPassword(password);
    c.protocolHeaderData_ = c.trojanConstructHeaderWithTargetAddress(c.targetAddress_, c.targetPort_);
    return;
  }
  c.encryptKey_ = PLMEncryptor::anytlsEncryptKeyFromPassword(password);
  c.protocolHeaderData_ = c.anytlsConstructHeaderWithTargetAddress(c.targetAddress_, c.targetPort_);
  c.anytlsSession_ = std::make_shared<PLMAnyTLSSession>(password, c.server_->tag().value_or(""));
}

std::optional<PLMData> PLMTrojanCodec::handshake() {
  const auto& header = connection_.protocolHeaderData_;
  const auto& key = connection_.encryptKey_;
  if (!header || !key) {
    PLMLogError("[PLMOutboundConnection] Encrypt({}) head data failed {}", connection_.serverName(),
                connection_.logTail());
    return std::nullopt;
  }
  if (!anytls_) return PLMEncryptor::trojanHandshakeDataFromProtocolHeader(*header, *key);
  return PLMEncryptor::anytlsHandshakeDataFromProtocolHeader(*header, *key);
}

std::optional<PLMProtocolCodec::Pieces> PLMTrojanCodec::encrypt(Bytes data, const Text& toDomain, const Text& toIP,
                                                                uint16_t toPort) {
  if (!connection_.isUDPOverTCP()) return Pieces{PLMData(data.begin(), data.end())};
  if (!connection_.isUDPOverTCPCarrier()) {
    // Datagrams of this flow travel on their own carrier connection, never here.
    PLMLogError("[PLMOutboundConnection] Encrypt({}) data failed {}", connection_.serverName(), connection_.logTail());
    return std::nullopt;
  }
  const Text& address = toIP ? toIP : toDomain;
  auto frame = anytls_ ? connection_.anytlsUDPOverTCPPackData(data, address, toPort)
                       : connection_.trojanUDPOverTCPPackData(data, address, toPort);
  if (!frame) {
    PLMLogError("[PLMOutboundConnection] UOT Pack ({}) data failed {}", connection_.serverName(),
                connection_.logTail());
    return std::nullopt;
  }
  return onePiece(std::move(*frame));
}

std::optional<PLMProtocolCodec::Pieces> PLMTrojanCodec::decrypt(Bytes data, Senders fromIPs, SenderPorts fromPorts) {
  if (anytls_) {
    if (connection_.isUDPOverTCPCarrier() && !data.empty()) {
      return connection_.unpackDatagrams(data, &PLMEncryptor::sagernetUDPOverTCPDecryptData, fromIPs, fromPorts);
    }
    return Pieces{PLMData(data.begin(), data.end())};
  }
  if (!connection_.isUDPOverTCP()) return Pieces{PLMData(data.begin(), data.end())};
  if (!connection_.isUDPOverTCPCarrier()) {
    PLMLogError("[PLMOutboundConnection] Decrypt({}) data failed {}", connection_.serverName(), connection_.logTail());
    return std::nullopt;
  }
  return connection_.unpackDatagrams(data, &PLMEncryptor::trojanUDPDecryptData, fromIPs, fromPorts);
}
