// The negotiations that run before any payload: HTTP CONNECT (with Basic proxy
// authorisation) and the SOCKS5 client (RFC 1928, user name and password of
// RFC 1929). Byte tables: src/outbound/README.md.
#include <arpa/inet.h>

#include <algorithm>
#include <string_view>

#include "crypto/PLMEncryptor.h"
#include "outbound/PLMObfsLayer.h"
#include "outbound/PLMOutboundAnswerHead.h"
#include "outbound/PLMOutboundConnection.h"
#include "outbound/PLMOutboundProtocol.h"
#include "platform/PLMLog.h"

using namespace plm::outbound;

namespace {

const PLMData& kGreetingNoAuth = *new PLMData{0x05, 0x01, 0x00};
const PLMData& kGreetingUserPassword = *new PLMData{0x05, 0x01, 0x02};

bool hasUsername(const std::shared_ptr<const PLMServer>& server) {
  return server && server->username() && !server->username()->empty();
}

void appendCut(PLMData& out, const std::optional<std::string>& text) {
  std::string_view value = text ? std::string_view(*text) : std::string_view();
  if (value.size() > 255) value = value.substr(0, 255);
  out.push_back(uint8_t(value.size()));
  out.insert(out.end(), value.begin(), value.end());
}

}  // namespace

// ---- SOCKS5 messages ----

uint8_t PLMOutboundConnection::methodFieldOfMethodSelectionReply(Bytes reply) {
  return reply.size() >= 2 ? reply[1] : 0xFF;
}

uint8_t PLMOutboundConnection::statusFieldOfSubNegotiationReply(Bytes reply) {
  return reply.size() >= 2 ? reply[1] : 1;
}

uint8_t PLMOutboundConnection::replyFieldOfInformationReply(Bytes reply) {
  return reply.size() >= 4 ? reply[1] : 1;
}

PLMData PLMOutboundConnection::subNegotiationRequestWithUsername(const Text& username, const Text& password) {
  PLMData out{0x01};
  appendCut(out, username);
  appendCut(out, password);
  return out;
}

std::optional<PLMData> PLMOutboundConnection::informationRequestWithAddressType(uint8_t addressType,
                                                                                const std::string& address,
                                                                                uint16_t port) {
  PLMData out{0x05, 0x01, 0x00, addressType};
  if (addressType == 0x03) {
    if (address.size() > 255) return std::nullopt;
    out.push_back(uint8_t(address.size()));
    out.insert(out.end(), address.begin(), address.end());
  } else if (addressType == 0x01) {
    in_addr ipv4{};
    if (inet_pton(AF_INET, address.c_str(), &ipv4) != 1) return std::nullopt;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&ipv4.s_addr);
    out.insert(out.end(), bytes, bytes + 4);
  } else {
    return std::nullopt;
  }
  out.push_back(uint8_t(port >> 8));
  out.push_back(uint8_t(port & 0xFF));
  return out;
}

// ---- requests ----

std::optional<PLMData> PLMOutboundConnection::httpConnectRequest() {
  if (!isSafeHeadToken(targetAddress_)) {
    PLMLogError("[PLMOutboundConnection] HTTP negotiation({}) refused an unsafe target address {}", serverName(),
                logTail());
    return std::nullopt;
  }
  // An IPv6 literal needs brackets in the authority, or its colons read as the port.
  const std::string host = targetAddress_.find(':') != std::string::npos ? "[" + targetAddress_ + "]" : targetAddress_;
  std::string request = fmt::format("CONNECT {}:{} HTTP/1.1\r\n", host, targetPort_);
  if (hasUsername(server_)) {
    std::string credentials = *server_->username() + ":" + server_->password().value_or("");
    request += "Proxy-Authorization: Basic " +
               PLMEncryptor::base64StringWithData(PLMData(credentials.begin(), credentials.end())) + "\r\n";
  }
  request += fmt::format(
      "Host: {}:{}\r\nUser-Agent: curl/7.{}.{}\r\nConnection: Keep-Alive\r\nProxy-Connection: Keep-Alive\r\n\r\n", host,
      targetPort_, curlMinorVersion(), curlPatchVersion());
  return PLMData(request.begin(), request.end());
}

std::optional<PLMData> PLMOutboundConnection::socks5Negotiation() {
  const bool withUser = hasUsername(server_);
  auto connectRequest = [&]() -> std::optional<PLMData> {
    auto request = informationRequestWithAddressType(0x03, targetAddress_, targetPort_);
    if (!request) {
      PLMLogError("[PLMOutboundConnection] SOCKS5({}) target address too long {}", serverName(), logTail());
      return std::nullopt;
    }
    socks5HandshakeState_ = kPLMSOCKS5StateConnectSent;
    return request;
  };
  switch (socks5HandshakeState_) {
    case kPLMSOCKS5StateNothingSent:
      socks5HandshakeState_ = kPLMSOCKS5StateMethodSelectionSent;
      return withUser ? kGreetingUserPassword : kGreetingNoAuth;
    case kPLMSOCKS5StateMethodAccepted:
      if (withUser) {
        socks5HandshakeState_ = kPLMSOCKS5StateSubNegotiationSent;
        return subNegotiationRequestWithUsername(server_->username(), server_->password());
      }
      return connectRequest();
    case kPLMSOCKS5StateAuthenticated:
      return connectRequest();
    default:
      return std::nullopt;
  }
}

std::optional<PLMData> PLMOutboundConnection::obfsPureNegotiation() {
  const PLMOutboundProtocol* row = protocolRow();
  if (row && row->negotiation) return (this->*row->negotiation)();
  return isNegotiableObfs() ? obfs_->websocketUpgradeRequest() : std::nullopt;
}

// ---- answers ----

PLMNegotiationResult PLMOutboundConnection::httpDeobfsNegotiation(Bytes data) {
  std::string head;
  PLMData rest;
  const PLMNegotiationResult state =
      collectAnswerHead(negotiationAnswerData_, data, "HTTP negotiation", serverName(), logTail(), head, rest);
  if (state != kPLMNegotiationComplete) return state;
  if (head.rfind("HTTP/1.1 200", 0) != 0 && head.rfind("HTTP/1.0 200", 0) != 0) {
    PLMLogError("[PLMOutboundConnection] HTTP negotiation({}) failed(need HTTP/1.1 200 but get {}) {}", serverName(),
                head, logTail());
    return kPLMNegotiationFailed;
  }
  obfs_->setFirstAnswerDone(true);
  // Bytes behind the head already belong to the destination (a server that speaks
  // first); they are kept for the owner instead of being dropped.
  negotiationPayloadData_ = std::move(rest);
  return kPLMNegotiationComplete;
}

PLMNegotiationResult PLMOutboundConnection::socks5DeobfsNegotiation(Bytes data) {
  PLMData buffer = std::exchange(negotiationAnswerData_, {});
  buffer.insert(buffer.end(), data.begin(), data.end());
  auto wait = [&] {
    negotiationAnswerData_ = std::move(buffer);
    return kPLMNegotiationNeedMoreData;
  };
  // Bytes behind a reply that came in the same read are the next reply's start.
  auto keepBehind = [&](size_t length) { negotiationAnswerData_.assign(buffer.begin() + long(length), buffer.end()); };
  switch (socks5HandshakeState_) {
    case kPLMSOCKS5StateMethodSelectionSent: {
      if (buffer.size() < 2) return wait();
      socks5HandshakeState_ = kPLMSOCKS5StateMethodAccepted;
      const uint8_t method = methodFieldOfMethodSelectionReply(buffer);
      if (method != (hasUsername(server_) ? 0x02 : 0x00)) {
        PLMLogError("[PLMOutboundConnection] SOCKS5({}) method selection({}) failed {}", serverName(), method,
                    logTail());
        return kPLMNegotiationFailed;
      }
      keepBehind(2);
      return kPLMNegotiationSendNext;
    }
    case kPLMSOCKS5StateSubNegotiationSent: {
      if (buffer.size() < 2) return wait();
      socks5HandshakeState_ = kPLMSOCKS5StateAuthenticated;
      const uint8_t status = statusFieldOfSubNegotiationReply(buffer);
      if (status != 0) {
        PLMLogError("[PLMOutboundConnection] SOCKS5({}) auth({}) failed {}", serverName(), status, logTail());
        return kPLMNegotiationFailed;
      }
      keepBehind(2);
      return kPLMNegotiationSendNext;
    }
    case kPLMSOCKS5StateConnectSent: {
      if (buffer.size() < 4) return wait();
      const uint8_t reply = replyFieldOfInformationReply(buffer);
      if (reply != 0) {
        socks5HandshakeState_ = kPLMSOCKS5StateConnectRefused;
        PLMLogError("[PLMOutboundConnection] SOCKS5({}) information reply ({}) failed {}", serverName(), reply,
                    logTail());
        return kPLMNegotiationFailed;
      }
      // The whole reply (its bound address) is consumed before payload flows, so
      // none of it can reach the destination's stream.
      size_t length = 0;
      switch (buffer[3]) {
        case 0x01:
          length = 4 + 4 + 2;
          break;
        case 0x04:
          length = 4 + 16 + 2;
          break;
        case 0x03:
          if (buffer.size() < 5) return wait();
          length = 4 + 1 + size_t(buffer[4]) + 2;
          break;
        default:
          socks5HandshakeState_ = kPLMSOCKS5StateConnectRefused;
          PLMLogError("[PLMOutboundConnection] SOCKS5({}) information reply address type({}) failed {}", serverName(),
                      buffer[3], logTail());
          return kPLMNegotiationFailed;
      }
      if (buffer.size() < length) return wait();
      socks5HandshakeState_ = kPLMSOCKS5StateEstablished;
      obfs_->setFirstAnswerDone(true);
      negotiationPayloadData_.assign(buffer.begin() + long(length), buffer.end());
      return kPLMNegotiationComplete;
    }
    default:
      return kPLMNegotiationFailed;
  }
}

PLMNegotiationResult PLMOutboundConnection::deobfsPureNegotiation(Bytes data) {
  const PLMOutboundProtocol* row = protocolRow();
  if (row && row->deobfsNegotiation) return (this->*row->deobfsNegotiation)(data);
  if (!isNegotiableObfs()) return kPLMNegotiationFailed;
  return obfs_->websocketUpgradeAnswer(data);
}
