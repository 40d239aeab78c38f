#include "outbound/PLMVLESSCodec.h"

#include "crypto/PLMEncryptor.h"
#include "crypto/PLMTLSHandshakeParser.h"
#include "outbound/PLMDestinationHead.h"
#include "outbound/PLMObfsLayer.h"
#include "platform/PLMLog.h"

namespace {

constexpr uint32_t kVisionPaddedBlocks = 7;
constexpr std::string_view kVisionFlowName = "xtls-rprx-vision";
constexpr uint16_t kVisionTLS12 = 0x0303;
constexpr uint16_t kVisionTLS13 = 0x0304;

}  // namespace

std::unique_ptr<PLMProtocolCodec> PLMVLESSCodec::make(PLMOutboundConnection& connection) {
  return std::make_unique<PLMVLESSCodec>(connection);
}

PLMVLESSCodec::PLMVLESSCodec(PLMOutboundConnection& connection) : PLMProtocolCodec(connection) {}

void PLMVLESSCodec::bind(bool tcp) {
  PLMOutboundConnection& c = connection_;
  if (c.server_->vlessFlow() == kPLMVLESSFlowVision) {
    c.vlessXRVReadState_ = kPLMVisionStateNothingSent;
    c.vlessXRVWriteState_ = kPLMVisionStateNothingSent;
    c.vlessXRVNextWriteState_ = kPLMVisionStateNothingSent;
    numberOfPaddings_ = kVisionPaddedBlocks;
  }
  if (!tcp) return;
  c.obfs_->setFirstAnswerDone(false);
  c.responseVerifyData_ = PLMData{0x00};
  c.protocolHeaderData_ =
      constructHeaderWithTargetAddress(c.targetAddress_, c.targetPort_, true, c.server_->password().value_or(""));
}

std::optional<PLMData> PLMVLESSCodec::constructHeaderWithTargetAddress(const std::string& address, uint16_t port,
                                                                       bool isDomain, const std::string& UUID) const {
  auto uuid = PLMEncryptor::UUIDDataWithString(UUID);
  if (!uuid || uuid->size() != 16) return std::nullopt;
  const auto& server = connection_.server();
  const bool vision = server && server->vlessFlow() == kPLMVLESSFlowVision;
  const bool udp = connection_.isUDPOverTCP();
  PLMData head{0x00};
  head.insert(head.end(), uuid->begin(), uuid->end());
  if (vision) {
    // Add-ons: protobuf field 1 (flow), a string of 16 bytes.
    head.insert(head.end(), {uint8_t(2 + kVisionFlowName.size()), 0x0A, uint8_t(kVisionFlowName.size())});
    head.insert(head.end(), kVisionFlowName.begin(), kVisionFlowName.end());
  } else {
    head.push_back(0x00);
  }
  if (udp && vision) {
    // The mux command: the XUDP frames carry each datagram's destination.
    head.push_back(0x03);
    return head;
  }
  head.push_back(udp ? 0x02 : 0x01);
  if (!PLMDestinationHead::appendPortThenAddress(head, address, port, isDomain)) return std::nullopt;
  return head;
}

std::optional<PLMData> PLMVLESSCodec::handshake() {
  if (!connection_.protocolHeaderData_) {
    PLMLogError("[PLMOutboundConnection] Encrypt({}) head data failed {}", connection_.serverName(),
                connection_.logTail());
    return std::nullopt;
  }
  return connection_.protocolHeaderData_;
}

std::optional<PLMProtocolCodec::Pieces> PLMVLESSCodec::encrypt(Bytes data, const Text& toDomain, const Text& toIP,
                                                               uint16_t toPort) {
  PLMOutboundConnection& c = connection_;
  std::optional<Pieces> frames;
  if (c.isUDPOverTCP()) {
    if (!c.isUDPOverTCPCarrier()) {
      PLMLogError("[PLMOutboundConnection] Encrypt({}) data failed {}", c.serverName(), c.logTail());
      return std::nullopt;
    }
    // Datagrams are never TLS for the vision flow's sake.
    const bool initial = c.vlessXRVWriteState_ == kPLMVisionStateNothingSent;
    if (initial) contentIsTLS_ = false;
    frames = c.vlessUDPOverTCPPackData(data, toIP ? toIP : toDomain, toPort, initial);
    if (!frames) {
      PLMLogError("[PLMOutboundConnection] UOT Pack ({}) data failed {}", c.serverName(), c.logTail());
      return std::nullopt;
    }
    if (c.server_->vlessFlow() != kPLMVLESSFlowVision) return frames;
  } else if (c.vlessXRVWriteState_ == kPLMVisionStateNothingSent) {
    contentIsTLS_ = PLMTLSHandshakeParser::isTLSClientHello(data);
  }
  const auto& uuid = c.passwordUUIDData();
  std::optional<std::vector<PLMData>> pieces;
  if (uuid) {
    // The vision padding wraps the XUDP frame as it wraps a stream's bytes.
    const Bytes bytes = frames ? Bytes(frames->front()) : data;
    pieces = PLMEncryptor::vlessEncryptData(bytes, c.server_->vlessFlow(), c.vlessXRVWriteState_, *uuid,
                                            numberOfPaddings_, c.vlessXRVNextWriteState_, contentIsTLS_);
  }
  if (!pieces) {
    PLMLogError("[PLMOutboundConnection] Encrypt({}) data failed {}", c.serverName(), c.logTail());
    return std::nullopt;
  }
  return Pieces(std::move(*pieces));
}

void PLMVLESSCodec::readServerHandshake(const PLMData& plain) {
  // A TLS 1.3 suite lets our writes go direct, otherwise padding just stops.
  if (auto info = PLMTLSHandshakeParser::parseTLSHandshake(plain)) {
    if (info->tlsVersion == kVisionTLS13 && info->enableXTLS) {
      connection_.vlessXRVNextWriteState_ = kPLMVisionStateDirect;
    } else if (info->tlsVersion == kVisionTLS12 || info->tlsVersion == kVisionTLS13) {
      connection_.vlessXRVNextWriteState_ = kPLMVisionStatePaddingEnded;
    }
  }
}

std::optional<PLMProtocolCodec::Pieces> PLMVLESSCodec::decrypt(Bytes data, Senders fromIPs, SenderPorts fromPorts) {
  PLMOutboundConnection& c = connection_;
  if (c.isUDPOverTCP() && !c.isUDPOverTCPCarrier()) {
    PLMLogError("[PLMOutboundConnection] Decrypt({}) data failed {}", c.serverName(), c.logTail());
    return std::nullopt;
  }
  // Version, add-ons length, add-ons (not read).
  auto measureHead = [&](const PLMData& buffer) -> std::optional<size_t> {
    if (buffer.size() <= 1) return 0;
    if (c.responseVerifyData_->empty() || buffer[0] != (*c.responseVerifyData_)[0]) {
      PLMLogError("[PLMOutboundConnection] Decrypt({}) response version not match {}", c.serverName(), c.logTail());
      return std::nullopt;
    }
    return 2 + size_t(buffer[1]);
  };
  PLMData buffer;
  Bytes body = data;
  if (c.responseVerifyData_) {
    auto bodyFollows = takeAnswerHead(buffer, body, measureHead);
    if (!bodyFollows) return std::nullopt;
    if (!*bodyFollows) return Pieces{};
  }

  const PLMVLESSFlow flow = c.server_->vlessFlow();
  const bool first = c.vlessXRVReadState_ == kPLMVisionStateNothingSent && !c.isUDPOverTCP();
  const auto& uuid = c.passwordUUIDData();
  std::optional<PLMData> plain;
  if (uuid) plain = PLMEncryptor::vlessDecryptData(body, c.decryptionTrailingData_, flow, c.vlessXRVReadState_, *uuid);
  if (!plain) {
    PLMLogError("[PLMOutboundConnection] Decrypt({}) data failed {}", c.serverName(), c.logTail());
    return std::nullopt;
  }
  if (first) readServerHandshake(*plain);
  if (plain->empty()) return Pieces{};
  if (c.isUDPOverTCPCarrier()) {
    return c.unpackDatagrams(
        *plain,
        flow == kPLMVLESSFlowVision ? &PLMEncryptor::vlessXUDPDecryptDecryptData : &PLMEncryptor::vlessUDPDecryptData,
        fromIPs, fromPorts);
  }
  return onePiece(std::move(*plain));
}
