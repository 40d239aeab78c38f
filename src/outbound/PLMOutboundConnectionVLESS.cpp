// VLESS: a clear request head inside the connection's TLS, an answer head of a
// version byte and add-ons, and with the vision flow the padded frames of both
// directions. Byte tables: src/outbound/README.md; frames: PLMEncryptor.
#include "crypto/PLMEncryptor.h"
#include "crypto/PLMTLSHandshakeParser.h"
#include "outbound/PLMObfsLayer.h"
#include "outbound/PLMOutboundConnection.h"
#include "platform/PLMLog.h"

namespace {

constexpr uint32_t kVisionPaddedBlocks = 7;
constexpr std::string_view kVisionFlowName = "xtls-rprx-vision";
constexpr uint16_t kTLS12 = 0x0303;
constexpr uint16_t kTLS13 = 0x0304;

}  // namespace

void PLMOutboundConnection::bindVLESS(bool tcp) {
  if (server_->vlessFlow() == kPLMVLESSFlowVision) {
    vlessXRVReadState_ = kPLMVisionStateNothingSent;
    vlessXRVWriteState_ = kPLMVisionStateNothingSent;
    vlessXRVNextWriteState_ = kPLMVisionStateNothingSent;
    vlessXRVNumberOfPaddings_ = kVisionPaddedBlocks;
  }
  if (!tcp) return;
  obfs_->setFirstAnswerDone(false);
  protocolMarkReceived_ = false;
  responseVerifyData_ = PLMData{0x00};
  protocolHeaderData_ =
      vlessConstructHeaderWithTargetAddress(targetAddress_, targetPort_, true, server_->password().value_or(""));
}

std::optional<PLMData> PLMOutboundConnection::vlessConstructHeaderWithTargetAddress(const std::string& address,
                                                                                    uint16_t port, bool isDomain,
                                                                                    const std::string& UUID) {
  auto uuid = PLMEncryptor::UUIDDataWithString(UUID);
  if (!uuid || uuid->size() != 16) return std::nullopt;
  const bool vision = server_ && server_->vlessFlow() == kPLMVLESSFlowVision;
  PLMData head{0x00};
  head.insert(head.end(), uuid->begin(), uuid->end());
  if (vision) {
    // Add-ons: protobuf field 1 (flow), a string of 16 bytes.
    head.insert(head.end(), {uint8_t(2 + kVisionFlowName.size()), 0x0A, uint8_t(kVisionFlowName.size())});
    head.insert(head.end(), kVisionFlowName.begin(), kVisionFlowName.end());
  } else {
    head.push_back(0x00);
  }
  if (UDPOverTCP_ && vision) {
    // The mux command: the XUDP frames carry each datagram's destination.
    head.push_back(0x03);
    return head;
  }
  head.push_back(UDPOverTCP_ ? 0x02 : 0x01);
  if (!appendPortThenAddress(head, address, port, isDomain)) return std::nullopt;
  return head;
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::vlessEncryptData(Bytes data, const Text& toDomain,
                                                                                     const Text& toIP,
                                                                                     uint16_t toPort) {
  std::optional<Pieces> frames;
  if (UDPOverTCP_) {
    if (!isUDPOverTCPCarrier()) {
      PLMLogError("[PLMOutboundConnection] Encrypt({}) data failed {}", serverName(), logTail());
      return std::nullopt;
    }
    // Datagrams are never TLS for the vision flow's sake.
    const bool initial = vlessXRVWriteState_ == kPLMVisionStateNothingSent;
    if (initial) vlessContentIsTLS_ = false;
    frames = vlessUDPOverTCPPackData(data, toIP ? toIP : toDomain, toPort, initial);
    if (!frames) {
      PLMLogError("[PLMOutboundConnection] UOT Pack ({}) data failed {}", serverName(), logTail());
      return std::nullopt;
    }
    if (server_->vlessFlow() != kPLMVLESSFlowVision) return frames;
  } else if (vlessXRVWriteState_ == kPLMVisionStateNothingSent) {
    vlessContentIsTLS_ = PLMTLSHandshakeParser::isTLSClientHello(data);
  }
  const auto& uuid = passwordUUIDData();
  std::optional<std::vector<PLMData>> pieces;
  if (uuid) {
    // The vision padding wraps the XUDP frame as it wraps a stream's bytes.
    const Bytes bytes = frames ? Bytes(frames->front()) : data;
    pieces = PLMEncryptor::vlessEncryptData(bytes, server_->vlessFlow(), vlessXRVWriteState_, *uuid,
                                            vlessXRVNumberOfPaddings_, vlessXRVNextWriteState_, vlessContentIsTLS_);
  }
  if (!pieces) {
    PLMLogError("[PLMOutboundConnection] Encrypt({}) data failed {}", serverName(), logTail());
    return std::nullopt;
  }
  return Pieces(std::move(*pieces));
}

std::optional<PLMOutboundConnection::Pieces> PLMOutboundConnection::vlessDecryptData(Bytes data,
                                                                                     std::vector<std::string>* fromIPs,
                                                                                     std::vector<uint16_t>* fromPorts) {
  if (UDPOverTCP_ && !isUDPOverTCPCarrier()) {
    PLMLogError("[PLMOutboundConnection] Decrypt({}) data failed {}", serverName(), logTail());
    return std::nullopt;
  }
  // Version, add-ons length, add-ons (not read).
  auto measureHead = [&](const PLMData& buffer) -> std::optional<size_t> {
    if (buffer.size() <= 1) return 0;
    if (responseVerifyData_->empty() || buffer[0] != (*responseVerifyData_)[0]) {
      PLMLogError("[PLMOutboundConnection] Decrypt({}) response version not match {}", serverName(), logTail());
      return std::nullopt;
    }
    return 2 + size_t(buffer[1]);
  };
  PLMData buffer;
  Bytes body = data;
  if (responseVerifyData_) {
    auto bodyFollows = takeAnswerHead(buffer, body, measureHead);
    if (!bodyFollows) return std::nullopt;
    if (!*bodyFollows) return Pieces{};
  }

  const PLMVLESSFlow flow = server_->vlessFlow();
  const bool first = vlessXRVReadState_ == kPLMVisionStateNothingSent && !UDPOverTCP_;
  const auto& uuid = passwordUUIDData();
  std::optional<PLMData> plain;
  if (uuid) plain = PLMEncryptor::vlessDecryptData(body, decryptionTrailingData_, flow, vlessXRVReadState_, *uuid);
  if (!plain) {
    PLMLogError("[PLMOutboundConnection] Decrypt({}) data failed {}", serverName(), logTail());
    return std::nullopt;
  }
  if (first) {
    // The server's handshake inside the tunnel decides how our writes end: a TLS 1.3
    // suite lets them go direct, otherwise padding just stops.
    if (auto info = PLMTLSHandshakeParser::parseTLSHandshake(*plain)) {
      if (info->tlsVersion == kTLS13 && info->enableXTLS) {
        vlessXRVNextWriteState_ = kPLMVisionStateDirect;
      } else if (info->tlsVersion == kTLS12 || info->tlsVersion == kTLS13) {
        vlessXRVNextWriteState_ = kPLMVisionStatePaddingEnded;
      }
    }
  }
  if (plain->empty()) return Pieces{};
  if (isUDPOverTCPCarrier()) {
    return unpackDatagrams(
        *plain,
        flow == kPLMVLESSFlowVision ? &PLMEncryptor::vlessXUDPDecryptDecryptData : &PLMEncryptor::vlessUDPDecryptData,
        fromIPs, fromPorts);
  }
  return Pieces{std::move(*plain)};
}
