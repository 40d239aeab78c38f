#include "outbound/PLMProxyNegotiation.h"

#include <arpa/inet.h>

#include <string_view>

#include "crypto/PLMEncryptor.h"
#include "outbound/PLMOutboundAnswerHead.h"
#include "platform/PLMLog.h"

namespace {

const PLMData& kSOCKS5GreetingNoAuth = *new PLMData{0x05, 0x01, 0x00};
const PLMData& kSOCKS5GreetingUserPassword = *new PLMData{0x05, 0x01, 0x02};

// A length byte and the text, cut at 255 bytes.
void appendCutText(PLMData& out, const std::optional<std::string>& text) {
  std::string_view value = text ? std::string_view(*text) : std::string_view();
  if (value.size() > 255) value = value.substr(0, 255);
  out.push_back(uint8_t(value.size()));
  out.insert(out.end(), value.begin(), value.end());
}

}  // namespace

PLMProxyNegotiation::PLMProxyNegotiation(const PLMOutboundConnection& connection) : connection_(connection) {}

bool PLMProxyNegotiation::hasUsername() const {
  const auto& server = connection_.server();
  return server && server->username() && !server->username()->empty();
}

// ---- SOCKS5 messages ----

uint8_t PLMProxyNegotiation::methodFieldOfMethodSelectionReply(Bytes reply) {
  return reply.size() >= 2 ? reply[1] : 0xFF;
}

uint8_t PLMProxyNegotiation::statusFieldOfSubNegotiationReply(Bytes reply) {
  return reply.size() >= 2 ? reply[1] : 1;
}

uint8_t PLMProxyNegotiation::replyFieldOfInformationReply(Bytes reply) {
  return reply.size() >= 4 ? reply[1] : 1;
}

PLMData PLMProxyNegotiation::subNegotiationRequestWithUsername(const Text& username, const Text& password) {
  PLMData out{0x01};
  appendCutText(out, username);
  appendCutText(out, password);
  return out;
}

std::optional<PLMData> PLMProxyNegotiation::informationRequestWithAddressType(uint8_t addressType,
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

std::optional<PLMData> PLMProxyNegotiation::httpConnectRequest() {
  const std::string& target = connection_.targetAddress();
  const uint16_t port = connection_.targetPort();
  if (!plm::outbound::isSafeHeadToken(target)) {
    PLMLogError("[PLMOutboundConnection] HTTP negotiation({}) refused an unsafe target address {}",
                connection_.serverName(), connection_.logTail());
    return std::nullopt;
  }
  // An IPv6 literal needs brackets in the authority, or its colons read as the port.
  const std::string host = target.find(':') != std::string::npos ? "[" + target + "]" : target;
  std::string request = fmt::format("CONNECT {}:{} HTTP/1.1\r\n", host, port);
  if (hasUsername()) {
    const PLMServer& server = *connection_.server();
    std::string credentials = *server.username() + ":" + server.password().value_or("");
    request += "Proxy-Authorization: Basic " +
               PLMEncryptor::base64StringWithData(PLMData(credentials.begin(), credentials.end())) + "\r\n";
  }
  request += fmt::format(
      "Host: {}:{}\r\nUser-Agent: curl/7.{}.{}\r\nConnection: Keep-Alive\r\nProxy-Connection: Keep-Alive\r\n\r\n", host,
      port, PLMOutboundConnection::curlMinorVersion(), PLMOutboundConnection::curlPatchVersion());
  return PLMData(request.begin(), request.end());
}

std::optional<PLMData> PLMProxyNegotiation::socks5ConnectRequest() {
  auto request = informationRequestWithAddressType(0x03, connection_.targetAddress(), connection_.targetPort());
  if (!request) {
    PLMLogError("[PLMOutboundConnection] SOCKS5({}) target address too long {}", connection_.serverName(),
                connection_.logTail());
    return std::nullopt;
  }
  socks5State_ = kPLMSOCKS5StateConnectSent;
  return request;
}

std::optional<PLMData> PLMProxyNegotiation::socks5Request() {
  const bool withUser = hasUsername();
  switch (socks5State_) {
    case kPLMSOCKS5StateNothingSent:
      socks5State_ = kPLMSOCKS5StateMethodSelectionSent;
      return withUser ? kSOCKS5GreetingUserPassword : kSOCKS5GreetingNoAuth;
    case kPLMSOCKS5StateMethodAccepted:
      if (withUser) {
        socks5State_ = kPLMSOCKS5StateSubNegotiationSent;
        return subNegotiationRequestWithUsername(connection_.server()->username(), connection_.server()->password());
      }
      return socks5ConnectRequest();
    case kPLMSOCKS5StateAuthenticated:
      return socks5ConnectRequest();
    default:
      return std::nullopt;
  }
}

// ---- answers ----

PLMNegotiationResult PLMProxyNegotiation::httpConnectAnswer(Bytes data) {
  std::string head;
  PLMData rest;
  const PLMNegotiationResult state = plm::outbound::collectAnswerHead(
      answerData_, data, "HTTP negotiation", connection_.serverName(), connection_.logTail(), head, rest);
  if (state != kPLMNegotiationComplete) return state;
  if (head.rfind("HTTP/1.1 200", 0) != 0 && head.rfind("HTTP/1.0 200", 0) != 0) {
    PLMLogError("[PLMOutboundConnection] HTTP negotiation({}) failed(need HTTP/1.1 200 but get {}) {}",
                connection_.serverName(), head, connection_.logTail());
    return kPLMNegotiationFailed;
  }
  complete_ = true;
  // Bytes behind the head already belong to the destination (a server that speaks
  // first); they are kept for the owner instead of being dropped.
  payloadData_ = std::move(rest);
  return kPLMNegotiationComplete;
}

std::optional<size_t> PLMProxyNegotiation::socks5ConnectReplyLength(const PLMData& reply) {
  switch (reply[3]) {
    case 0x01:
      return 4 + 4 + 2;
    case 0x04:
      return 4 + 16 + 2;
    case 0x03:
      if (reply.size() < 5) return 0;
      return 4 + 1 + size_t(reply[4]) + 2;
    default:
      return std::nullopt;
  }
}

PLMNegotiationResult PLMProxyNegotiation::socks5Answer(Bytes data) {
  PLMData buffer = std::exchange(answerData_, {});
  buffer.insert(buffer.end(), data.begin(), data.end());
  auto wait = [&] {
    answerData_ = std::move(buffer);
    return kPLMNegotiationNeedMoreData;
  };
  // Bytes behind a reply that came in the same read are the next reply's start.
  auto keepBehind = [&](size_t length) { answerData_.assign(buffer.begin() + long(length), buffer.end()); };
  switch (socks5State_) {
    case kPLMSOCKS5StateMethodSelectionSent: {
      if (buffer.size() < 2) return wait();
      socks5State_ = kPLMSOCKS5StateMethodAccepted;
      const uint8_t method = methodFieldOfMethodSelectionReply(buffer);
      if (method != (hasUsername() ? 0x02 : 0x00)) {
        PLMLogError("[PLMOutboundConnection] SOCKS5({}) method selection({}) failed {}", connection_.serverName(),
                    method, connection_.logTail());
        return kPLMNegotiationFailed;
      }
      keepBehind(2);
      return kPLMNegotiationSendNext;
    }
    case kPLMSOCKS5StateSubNegotiationSent: {
      if (buffer.size() < 2) return wait();
      socks5State_ = kPLMSOCKS5StateAuthenticated;
      const uint8_t status = statusFieldOfSubNegotiationReply(buffer);
      if (status != 0) {
        PLMLogError("[PLMOutboundConnection] SOCKS5({}) auth({}) failed {}", connection_.serverName(), status,
                    connection_.logTail());
        return kPLMNegotiationFailed;
      }
      keepBehind(2);
      return kPLMNegotiationSendNext;
    }
    case kPLMSOCKS5StateConnectSent: {
      if (buffer.size() < 4) return wait();
      const uint8_t reply = replyFieldOfInformationReply(buffer);
      if (reply != 0) {
        socks5State_ = kPLMSOCKS5StateConnectRefused;
        PLMLogError("[PLMOutboundConnection] SOCKS5({}) information reply ({}) failed {}", connection_.serverName(),
                    reply, connection_.logTail());
        return kPLMNegotiationFailed;
      }
      // The whole reply (its bound address) is consumed before payload flows, so
      // none of it can reach the destination's stream.
      const auto length = socks5ConnectReplyLength(buffer);
      if (!length) {
        socks5State_ = kPLMSOCKS5StateConnectRefused;
        PLMLogError("[PLMOutboundConnection] SOCKS5({}) information reply address type({}) failed {}",
                    connection_.serverName(), buffer[3], connection_.logTail());
        return kPLMNegotiationFailed;
      }
      if (*length == 0 || buffer.size() < *length) return wait();
      socks5State_ = kPLMSOCKS5StateEstablished;
      complete_ = true;
      payloadData_.assign(buffer.begin() + long(*length), buffer.end());
      return kPLMNegotiationComplete;
    }
    default:
      return kPLMNegotiationFailed;
  }
}
