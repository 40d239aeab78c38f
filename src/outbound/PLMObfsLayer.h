#pragma once
// The obfuscation layer of one outbound connection (by the server's plugin): it sits
// between the protocol's own encoding and TLS. What we write: the WebSocket upgrade,
// the simple HTTP head in front of the first write, simple-obfs TLS records, WebSocket
// frames and the ShadowsocksR obfs plugin. What the server sends back: the answers
// to those, after which the bytes go to the protocol decoder. An unfinished unit
// waits in the layer's trailing buffer (or the WebSocket decoder).
//
// The layer reads the server, the protocol and the log names of the connection that
// holds it; it is used from the connection-delegate queue only.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "outbound/PLMOutboundConnection.h"
#include "platform/PLMValue.h"

class PLMWebSocket;

class PLMObfsLayer {
 public:
  using Bytes = std::span<const uint8_t>;

  explicit PLMObfsLayer(const PLMOutboundConnection& connection);
  ~PLMObfsLayer();
  PLMObfsLayer(const PLMObfsLayer&) = delete;
  PLMObfsLayer& operator=(const PLMObfsLayer&) = delete;

  // The host the simple HTTP and TLS obfuscations name when the server sets none.
  static std::string_view simpleObfsDefaultHost();

  // ---- what we write ----
  // The first write, with `extraLength` payload bytes that the owner sends right
  // behind it; every later write. An empty input gives no bytes.
  std::optional<PLMData> firstData(Bytes data, uint64_t extraLength);
  std::optional<PLMData> data(Bytes data);
  // Whether later writes change on their way (TLS records, WebSocket frames, the
  // ShadowsocksR obfs plugin).
  bool hasWriteLayer() const;
  // ws and wss: a masked close frame (status 1000); nullopt for every other layer.
  std::optional<PLMData> closeData() const;
  // ws and wss: the upgrade request and its answer ("HTTP/1.1 101"); frames behind
  // the answer's blank line wait for the WebSocket decoder.
  std::optional<PLMData> websocketUpgradeRequest() const;
  PLMNegotiationResult websocketUpgradeAnswer(Bytes data);

  // ---- what the server sends back ----
  // The first answer: the simple-HTTP head, the simple-obfs server hello or the
  // ShadowsocksR obfs plugin's first answer; `sendBack` receives what the layer must
  // write back at once (ShadowsocksR tls1.2_ticket_auth). `wait`: more bytes needed.
  // With no first answer to take, the bytes pass as they came: a copy of them, or,
  // when `unchanged` is given, nothing and *unchanged set (the caller reads them where
  // they are).
  std::optional<PLMData> firstAnswer(Bytes data, bool& wait, std::optional<PLMData>* sendBack = nullptr,
                                     bool* unchanged = nullptr);
  // Every later read; `needCloseConnection` is set by a WebSocket close frame.
  std::optional<PLMData> laterRead(Bytes data, bool* needCloseConnection, bool& wait);
  // Whether laterRead hands every byte on as it came (no layer on reads): the caller
  // then reads the bytes where they are instead of a copy.
  bool readsUnchanged() const;

  // ---- state ----
  bool isFirstAnswerDone() const { return firstAnswerDone_; }
  void setFirstAnswerDone(bool v) { firstAnswerDone_ = v; }
  const PLMData& trailingData() const { return trailingData_; }
  const PLMData& delayedHandshakeData() const { return delayedHandshakeData_; }
  void setDelayedHandshakeData(PLMData v) { delayedHandshakeData_ = std::move(v); }

 private:
  bool takesLayer() const;
  bool obfsOnReads() const;
  std::optional<PLMData> simpleHTTPHead(uint64_t contentLength, bool withUpgrade) const;
  PLMWebSocket& websocket();
  std::optional<PLMData> websocketPayload(Bytes data, bool* needCloseConnection, bool& wait);
  // The ShadowsocksR obfs plugin of the connection.
  std::optional<PLMData> ssrEncode(Bytes data);
  // http_simple and http_post wait for the whole head; tls1.2_ticket_auth answers
  // with the bytes to send back.
  std::optional<PLMData> ssrFirstAnswer(Bytes data, bool& wait, std::optional<PLMData>& sendBack);
  std::optional<PLMData> ssrLaterRead(Bytes data, bool& wait);

  const PLMOutboundConnection& connection_;
  bool firstAnswerDone_ = false;
  PLMData trailingData_;
  PLMData delayedHandshakeData_;
  std::unique_ptr<PLMWebSocket> websocket_;
};
