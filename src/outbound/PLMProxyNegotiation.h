#pragma once
// The negotiations that run before any payload when the server is itself a proxy:
// HTTP CONNECT (with Basic proxy authorisation) and the SOCKS5 client (RFC 1928,
// user name and password of RFC 1929). Byte tables: src/outbound/README.md.
//
// It reads the destination, the server's credentials and the log names of the
// connection that holds it; it is used from the connection-delegate queue only.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "outbound/PLMOutboundConnection.h"
#include "platform/PLMValue.h"

class PLMProxyNegotiation {
 public:
  using Bytes = std::span<const uint8_t>;
  using Text = std::optional<std::string>;

  explicit PLMProxyNegotiation(const PLMOutboundConnection& connection);
  PLMProxyNegotiation(const PLMProxyNegotiation&) = delete;
  PLMProxyNegotiation& operator=(const PLMProxyNegotiation&) = delete;

  // ---- SOCKS5 messages ----
  static uint8_t methodFieldOfMethodSelectionReply(Bytes reply);
  static uint8_t statusFieldOfSubNegotiationReply(Bytes reply);
  static uint8_t replyFieldOfInformationReply(Bytes reply);
  static PLMData subNegotiationRequestWithUsername(const Text& username, const Text& password);
  // Type 3 (domain, at most 255 bytes) or 1 (dotted IPv4 text); nullopt otherwise.
  static std::optional<PLMData> informationRequestWithAddressType(uint8_t addressType, const std::string& address,
                                                                  uint16_t port);

  // ---- steps (the protocol table's rows name them) ----
  // The next request, nullopt when none is due (or refused, logged).
  std::optional<PLMData> httpConnectRequest();
  std::optional<PLMData> socks5Request();
  // The server's answer; incomplete answers wait here.
  PLMNegotiationResult httpConnectAnswer(Bytes data);
  PLMNegotiationResult socks5Answer(Bytes data);

  // ---- state ----
  // The server's answer accepted: payload may flow.
  bool isComplete() const { return complete_; }
  PLMSOCKS5State socks5State() const { return socks5State_; }
  void setSocks5State(PLMSOCKS5State v) { socks5State_ = v; }
  // Bytes the server sent behind its answer (a destination that speaks first).
  const PLMData& payloadData() const { return payloadData_; }
  PLMData takePayloadData() { return std::exchange(payloadData_, {}); }

 private:
  bool hasUsername() const;
  std::optional<PLMData> socks5ConnectRequest();
  // The length of the whole SOCKS5 connect reply at the start of `reply`, 0 when
  // more bytes must come first; nullopt for an unknown address type.
  static std::optional<size_t> socks5ConnectReplyLength(const PLMData& reply);

  const PLMOutboundConnection& connection_;
  PLMSOCKS5State socks5State_ = kPLMSOCKS5StateNothingSent;
  bool complete_ = false;
  // The answer read so far.
  PLMData answerData_;
  PLMData payloadData_;
};
