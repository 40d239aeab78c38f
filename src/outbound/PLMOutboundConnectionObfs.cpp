// The obfuscation layer of what we write: the WebSocket upgrade and its answer, the
// simple HTTP head in front of the first write, simple-obfs TLS records and
// WebSocket frames. The layer sits between the protocol's own encoding and TLS.
// Byte tables: src/outbound/README.md.
#include <string_view>

#include "crypto/PLMEncryptor.h"
#include "crypto/PLMWebSocket.h"
#include "foundation/PLMSystemInfo.h"
#include "outbound/PLMOutboundAnswerHead.h"
#include "outbound/PLMOutboundConnection.h"
#include "outbound/PLMOutboundProtocol.h"
#include "platform/PLMLog.h"

using namespace plm::outbound;

namespace {

// A name that a large content-delivery network serves, so that the disguised
// request looks like ordinary traffic to it.
constexpr std::string_view kDefaultObfsHost = "cloudfront.net";

bool nonEmpty(const std::optional<std::string>& text) {
  return text && !text->empty();
}

// Protocols that negotiate themselves (HTTP CONNECT, SOCKS5) only take TLS.
bool protocolTakesObfsLayer(const PLMOutboundProtocol* row) {
  return !row || !row->negotiation;
}

bool isSimpleHTTPPlugin(PLMServerPlugin plugin) {
  return plugin == kPLMServerPluginHTTP || plugin == kPLMServerPluginShadowsocksHTTP ||
         plugin == kPLMServerPluginVMessHTTP;
}

bool isSSRObfsPlugin(PLMServerPlugin plugin) {
  return plugin >= kPLMServerPluginHTTPSimple && plugin <= kPLMServerPluginTLS12TicketFastAuth;
}

bool isWebSocketPlugin(PLMServerPlugin plugin) {
  return plugin == kPLMServerPluginWS || plugin == kPLMServerPluginWSS;
}

}  // namespace

std::string_view PLMOutboundConnection::simpleObfsDefaultHost() {
  return kDefaultObfsHost;
}

// ---- WebSocket upgrade ----

std::optional<PLMData> PLMOutboundConnection::websocketUpgradeRequest() const {
  const std::string path = nonEmpty(server_->obfsURI()) ? *server_->obfsURI() : "/";
  const std::string host = nonEmpty(server_->obfsHost())  ? *server_->obfsHost()
                           : nonEmpty(server_->tlsHost()) ? *server_->tlsHost()
                                                          : server_->address().value_or("");
  if (!isSafeHeadToken(path) || !isSafeHeadToken(host)) {
    PLMLogError("[PLMOutboundConnection] WebSocket({}) refused an unsafe path or host {}", serverName(), logTail());
    return std::nullopt;
  }
  auto key = PLMEncryptor::generateRandomStringOfLength(16);
  if (!key) {
    PLMLogError("[PLMOutboundConnection] WebSocket({}) key failed(random source) {}", serverName(), logTail());
    return std::nullopt;
  }
  const std::string request = fmt::format(
      "GET {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: {}\r\nSec-WebSocket-Version: 13\r\nUpgrade: websocket\r\n"
      "Connection: Upgrade\r\nSec-WebSocket-Key: {}\r\n\r\n",
      path, host, PLMSystemInfo::safariUserAgent(), *key);
  return PLMData(request.begin(), request.end());
}

PLMNegotiationResult PLMOutboundConnection::websocketDeobfsNegotiation(Bytes data) {
  std::string head;
  PLMData rest;
  const PLMNegotiationResult state = collectAnswerHead(data, "HTTP obfs", head, rest);
  if (state != kPLMNegotiationComplete) return state;
  if (head.rfind("HTTP/1.1 101", 0) != 0) {
    PLMLogError("[PLMOutboundConnection] HTTP obfs({}) failed(need HTTP/1.1 101 but get {}) {}", serverName(), head,
                logTail());
    return kPLMNegotiationFailed;
  }
  firstDeobfsFinished_ = true;
  // Frames that came in the same read as the head are the server's first frames;
  // the WebSocket decoder takes them in front of the next read.
  deobfsTrailingData_ = std::move(rest);
  return kPLMNegotiationComplete;
}

// ---- simple HTTP head ----

std::optional<PLMData> PLMOutboundConnection::simpleHTTPObfsHead(uint64_t contentLength, bool withUpgrade) const {
  const std::string path = nonEmpty(server_->obfsURI()) ? *server_->obfsURI() : "/";
  const std::string host = nonEmpty(server_->obfsHost()) ? *server_->obfsHost() : std::string(kDefaultObfsHost);
  if (!isSafeHeadToken(path) || !isSafeHeadToken(host)) {
    PLMLogError("[PLMOutboundConnection] HTTP obfs({}) refused an unsafe path or host {}", serverName(), logTail());
    return std::nullopt;
  }
  std::string head = fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: curl/7.{}.{}\r\nContent-Length: {}\r\n",
                                 path, host, curlMinorVersion(), curlPatchVersion(), contentLength);
  if (withUpgrade) {
    auto key = PLMEncryptor::generateRandomStringOfLength(16);
    if (!key) {
      PLMLogError("[PLMOutboundConnection] HTTP obfs({}) key failed(random source) {}", serverName(), logTail());
      return std::nullopt;
    }
    head += "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + *key + "\r\n";
  }
  head += "\r\n";
  return PLMData(head.begin(), head.end());
}

// ---- the layer of each write ----

std::optional<PLMData> PLMOutboundConnection::obfsFirstData(Bytes data, uint64_t extraLength) {
  if (data.empty()) return PLMData{};
  if (!server_ || !protocolTakesObfsLayer(protocolRow())) return PLMData(data.begin(), data.end());
  const PLMServerPlugin plugin = pluginCode();
  if (isSimpleHTTPPlugin(plugin)) {
    const bool vmessOrVLESS = protocolCode() == kPLMServerProtocolVMess || protocolCode() == kPLMServerProtocolVLESS;
    const bool withUpgrade =
        plugin == kPLMServerPluginShadowsocksHTTP || (plugin == kPLMServerPluginHTTP && !vmessOrVLESS);
    // The length covers the request and the payloads the owner writes behind it.
    auto head = simpleHTTPObfsHead(extraLength + data.size(), withUpgrade);
    if (!head) return std::nullopt;
    head->insert(head->end(), data.begin(), data.end());
    return head;
  }
  if (plugin == kPLMServerPluginTLS) {
    const std::string host = nonEmpty(server_->obfsHost()) ? *server_->obfsHost() : std::string(kDefaultObfsHost);
    auto hello = PLMEncryptor::obfsRequestWithData(data, std::string_view(host));
    if (!hello) PLMLogError("[PLMOutboundConnection] TLS({}) encrypt data failed {}", serverName(), logTail());
    return hello;
  }
  if (isSSRObfsPlugin(plugin)) return ssrObfsEncodeData(data);
  return PLMData(data.begin(), data.end());
}

bool PLMOutboundConnection::hasObfsWriteLayer() const {
  if (!server_ || !protocolTakesObfsLayer(protocolRow())) return false;
  const PLMServerPlugin plugin = pluginCode();
  return plugin == kPLMServerPluginTLS || isWebSocketPlugin(plugin) || isSSRObfsPlugin(plugin);
}

std::optional<PLMData> PLMOutboundConnection::obfsData(Bytes data) {
  if (data.empty()) return PLMData{};
  if (!server_ || !protocolTakesObfsLayer(protocolRow())) return PLMData(data.begin(), data.end());
  const PLMServerPlugin plugin = pluginCode();
  if (plugin == kPLMServerPluginTLS) {
    auto records = PLMEncryptor::obfsRequestWithData(data, std::nullopt);
    if (!records) PLMLogError("[PLMOutboundConnection] TLS({}) encrypt data failed {}", serverName(), logTail());
    return records;
  }
  if (isWebSocketPlugin(plugin)) {
    auto frame = PLMWebSocket::constructDataFromPayload(data);
    if (!frame) PLMLogError("[PLMOutboundConnection] WebSocket({}) frame failed {}", serverName(), logTail());
    return frame;
  }
  if (isSSRObfsPlugin(plugin)) return ssrObfsEncodeData(data);
  // The simple HTTP obfuscation only disguises the first write.
  return PLMData(data.begin(), data.end());
}

std::optional<PLMData> PLMOutboundConnection::sendbackCloseData() const {
  if (!server_ || !protocolTakesObfsLayer(protocolRow()) || !isWebSocketPlugin(pluginCode())) return std::nullopt;
  return PLMWebSocket::constructDataForClosure();
}
