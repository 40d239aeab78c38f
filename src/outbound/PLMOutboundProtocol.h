#pragma once
// The server protocols as the outbound codec runs them, described once: one row per
// protocol makes the protocol's own steps (a PLMProtocolCodec), names the codec's
// shared steps and the negotiation it runs, and tells how its payload and datagrams
// travel. A protocol is added by one row in PLMOutboundProtocol.cpp; the
// codec and its owners read the row instead of testing the protocol.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "outbound/PLMOutboundConnection.h"
#include "outbound/PLMProtocolCodec.h"
#include "outbound/PLMProxyNegotiation.h"

struct PLMOutboundProtocol {
  using Connection = PLMOutboundConnection;
  using Bytes = std::span<const uint8_t>;
  using Pieces = std::vector<PLMData>;
  using Text = std::optional<std::string>;
  using Senders = std::vector<std::string>*;
  using SenderPorts = std::vector<uint16_t>*;

  // How the payload crosses the codec once the connection stands.
  enum class Payload : uint8_t {
    kEncoded,         // every payload is encoded
    kPlain,           // as it is, after the negotiation
    kPlainAfterHead,  // as it is behind the request head, unless the stream carries datagrams
  };
  // How a UDP flow reaches the server.
  enum class Datagrams : uint8_t {
    kNone,        // the protocol relays no datagrams
    kRelayOrTCP,  // its UDP relay, or a UDP-over-TCP stream when the server asks for one
    kTCP,         // always a UDP-over-TCP stream
  };

  PLMServerProtocol protocol;
  Payload payload;
  Datagrams datagrams;
  // ShadowsocksR plugins may ride the protocol: every step fails while the server's
  // plugin is missing.
  bool ssrPlugin;
  // The plugin's protocol framing wraps the protocol's own head and payload encoding.
  bool ssrFramesPayload;
  // The server's reads pass the simple-obfs "tls" and ShadowsocksR obfs layers; a
  // protocol that runs those plugins' names over its own TLS reads its bytes as they are.
  bool obfsOnReads;
  // The simple HTTP obfs dialect: whether the "http" plugin's request asks for an
  // upgrade, and whether every answer but "vmess-http"'s must be "101" (otherwise only
  // "shadowsocks-http"'s must).
  bool httpObfsUpgradesOnHTTP;
  bool httpObfsAnswerUpgradesUnlessVMessHTTP;
  // The server's "vless-flow" option turns on the vision flow.
  bool visionFlow;

  // The protocol's own steps (binding, request head, payload both ways), made when
  // the connection is bound to a server; nullptr: none, the payload passes as it is.
  std::unique_ptr<PLMProtocolCodec> (*make)(Connection& connection);
  // The negotiation the protocol runs itself; nullptr: only a ws or wss layer
  // negotiates.
  std::optional<PLMData> (PLMProxyNegotiation::*negotiation)();
  PLMNegotiationResult (PLMProxyNegotiation::*deobfsNegotiation)(Bytes data);
  // The server's first bytes, and every later read.
  std::optional<Pieces> (Connection::*unwrapFirst)(Bytes data, Senders fromIPs, SenderPorts fromPorts,
                                                   bool* isSendBackData);
  std::optional<Pieces> (Connection::*unwrap)(Bytes data, Senders fromIPs, SenderPorts fromPorts,
                                              bool* needCloseConnection);
  // Why a server line of the protocol cannot carry traffic; nullptr: it always can.
  std::optional<std::string> (*unsupportedReason)(const PLMServer& server);

  // The row of a protocol; nullptr for an unknown code.
  static const PLMOutboundProtocol* of(PLMServerProtocol protocol);

 private:
  static std::span<const PLMOutboundProtocol> rows();
};
