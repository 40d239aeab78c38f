#include "outbound/PLMObfsLayer.h"

#include <algorithm>
#include <string>

#include "crypto/PLMEncryptor.h"
#include "crypto/PLMWebSocket.h"
#include "foundation/PLMSystemInfo.h"
#include "outbound/PLMOutboundAnswerHead.h"
#include "outbound/PLMOutboundProtocol.h"
#include "outbound/ssr/SSRPlugin.h"
#include "platform/PLMLog.h"

namespace {

// A name that a large content-delivery network serves, so that the disguised
// request looks like ordinary traffic to it.
constexpr std::string_view kDefaultObfsHost = "cloudfront.net";

// A ShadowsocksR simple-HTTP answer head longer than this is refused.
constexpr size_t kMaxSSRObfsAnswerHead = 4097;
// The ShadowsocksR server's TLS hello flight is never shorter.
constexpr size_t kMinSSRTLSHelloAnswer = 76;

bool hasObfsText(const std::optional<std::string>& text) {
  return text && !text->empty();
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

PLMObfsLayer::PLMObfsLayer(const PLMOutboundConnection& connection) : connection_(connection) {}

bool PLMObfsLayer::obfsOnReads() const {
  const PLMOutboundProtocol* row = connection_.protocolRow();
  return !row || row->obfsOnReads;
}

PLMObfsLayer::~PLMObfsLayer() = default;

std::string_view PLMObfsLayer::simpleObfsDefaultHost() {
  return kDefaultObfsHost;
}

bool PLMObfsLayer::takesLayer() const {
  // Protocols that negotiate themselves (HTTP CONNECT, SOCKS5) only take TLS.
  if (!connection_.server()) return false;
  const PLMOutboundProtocol* row = connection_.protocolRow();
  return !row || !row->negotiation;
}

PLMWebSocket& PLMObfsLayer::websocket() {
  if (!websocket_) websocket_ = std::make_unique<PLMWebSocket>();
  return *websocket_;
}

// ---- WebSocket upgrade ----

std::optional<PLMData> PLMObfsLayer::websocketUpgradeRequest() const {
  const PLMServer& server = *connection_.server();
  const std::string path = hasObfsText(server.obfsURI()) ? *server.obfsURI() : "/";
  const std::string host = hasObfsText(server.obfsHost())  ? *server.obfsHost()
                           : hasObfsText(server.tlsHost()) ? *server.tlsHost()
                                                           : server.address().value_or("");
  if (!plm::outbound::isSafeHeadToken(path) || !plm::outbound::isSafeHeadToken(host)) {
    PLMLogError("[PLMOutboundConnection] WebSocket({}) refused an unsafe path or host {}", connection_.serverName(),
                connection_.logTail());
    return std::nullopt;
  }
  auto key = PLMEncryptor::generateRandomStringOfLength(16);
  if (!key) {
    PLMLogError("[PLMOutboundConnection] WebSocket({}) key failed(random source) {}", connection_.serverName(),
                connection_.logTail());
    return std::nullopt;
  }
  const std::string request = fmt::format(
      "GET {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: {}\r\nSec-WebSocket-Version: 13\r\nUpgrade: websocket\r\n"
      "Connection: Upgrade\r\nSec-WebSocket-Key: {}\r\n\r\n",
      path, host, PLMSystemInfo::safariUserAgent(), *key);
  return PLMData(request.begin(), request.end());
}

PLMNegotiationResult PLMObfsLayer::websocketUpgradeAnswer(Bytes data) {
  std::string head;
  PLMData rest;
  const PLMNegotiationResult state = plm::outbound::collectAnswerHead(
      trailingData_, data, "HTTP obfs", connection_.serverName(), connection_.logTail(), head, rest);
  if (state != kPLMNegotiationComplete) return state;
  if (head.rfind("HTTP/1.1 101", 0) != 0) {
    PLMLogError("[PLMOutboundConnection] HTTP obfs({}) failed(need HTTP/1.1 101 but get {}) {}",
                connection_.serverName(), head, connection_.logTail());
    return kPLMNegotiationFailed;
  }
  firstAnswerDone_ = true;
  // Frames that came in the same read as the head are the server's first frames;
  // the WebSocket decoder takes them in front of the next read.
  trailingData_ = std::move(rest);
  return kPLMNegotiationComplete;
}

// ---- simple HTTP head ----

std::optional<PLMData> PLMObfsLayer::simpleHTTPHead(uint64_t contentLength, bool withUpgrade) const {
  const PLMServer& server = *connection_.server();
  const std::string path = hasObfsText(server.obfsURI()) ? *server.obfsURI() : "/";
  const std::string host = hasObfsText(server.obfsHost()) ? *server.obfsHost() : std::string(kDefaultObfsHost);
  if (!plm::outbound::isSafeHeadToken(path) || !plm::outbound::isSafeHeadToken(host)) {
    PLMLogError("[PLMOutboundConnection] HTTP obfs({}) refused an unsafe path or host {}", connection_.serverName(),
                connection_.logTail());
    return std::nullopt;
  }
  std::string head =
      fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: curl/7.{}.{}\r\nContent-Length: {}\r\n", path, host,
                  PLMOutboundConnection::curlMinorVersion(), PLMOutboundConnection::curlPatchVersion(), contentLength);
  if (withUpgrade) {
    auto key = PLMEncryptor::generateRandomStringOfLength(16);
    if (!key) {
      PLMLogError("[PLMOutboundConnection] HTTP obfs({}) key failed(random source) {}", connection_.serverName(),
                  connection_.logTail());
      return std::nullopt;
    }
    head += "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + *key + "\r\n";
  }
  head += "\r\n";
  return PLMData(head.begin(), head.end());
}

// ---- the layer of each write ----

std::optional<PLMData> PLMObfsLayer::firstData(Bytes data, uint64_t extraLength) {
  if (data.empty()) return PLMData{};
  if (!takesLayer()) return PLMData(data.begin(), data.end());
  const PLMServerPlugin plugin = connection_.pluginCode();
  if (isSimpleHTTPPlugin(plugin)) {
    const PLMOutboundProtocol* row = connection_.protocolRow();
    const bool withUpgrade = plugin == kPLMServerPluginShadowsocksHTTP ||
                             (plugin == kPLMServerPluginHTTP && (!row || row->httpObfsUpgradesOnHTTP));
    // The length covers the request and the payloads the owner writes behind it.
    auto head = simpleHTTPHead(extraLength + data.size(), withUpgrade);
    if (!head) return std::nullopt;
    head->insert(head->end(), data.begin(), data.end());
    return head;
  }
  if (plugin == kPLMServerPluginTLS) {
    const auto& obfsHost = connection_.server()->obfsHost();
    const std::string host = hasObfsText(obfsHost) ? *obfsHost : std::string(kDefaultObfsHost);
    auto hello = PLMEncryptor::obfsRequestWithData(data, std::string_view(host));
    if (!hello) {
      PLMLogError("[PLMOutboundConnection] TLS({}) encrypt data failed {}", connection_.serverName(),
                  connection_.logTail());
    }
    return hello;
  }
  if (isSSRObfsPlugin(plugin)) return ssrEncode(data);
  return PLMData(data.begin(), data.end());
}

bool PLMObfsLayer::hasWriteLayer() const {
  if (!takesLayer()) return false;
  const PLMServerPlugin plugin = connection_.pluginCode();
  return plugin == kPLMServerPluginTLS || isWebSocketPlugin(plugin) || isSSRObfsPlugin(plugin);
}

std::optional<PLMData> PLMObfsLayer::data(Bytes data) {
  if (data.empty()) return PLMData{};
  if (!takesLayer()) return PLMData(data.begin(), data.end());
  const PLMServerPlugin plugin = connection_.pluginCode();
  if (plugin == kPLMServerPluginTLS) {
    auto records = PLMEncryptor::obfsRequestWithData(data, std::nullopt);
    if (!records) {
      PLMLogError("[PLMOutboundConnection] TLS({}) encrypt data failed {}", connection_.serverName(),
                  connection_.logTail());
    }
    return records;
  }
  if (isWebSocketPlugin(plugin)) {
    auto frame = PLMWebSocket::constructDataFromPayload(data);
    if (!frame) {
      PLMLogError("[PLMOutboundConnection] WebSocket({}) frame failed {}", connection_.serverName(),
                  connection_.logTail());
    }
    return frame;
  }
  if (isSSRObfsPlugin(plugin)) return ssrEncode(data);
  // The simple HTTP obfuscation only disguises the first write.
  return PLMData(data.begin(), data.end());
}

std::optional<PLMData> PLMObfsLayer::closeData() const {
  if (!takesLayer() || !isWebSocketPlugin(connection_.pluginCode())) return std::nullopt;
  return PLMWebSocket::constructDataForClosure();
}

// ---- the server's answer ----

std::optional<PLMData> PLMObfsLayer::firstAnswer(Bytes data, bool& wait, std::optional<PLMData>* sendBack,
                                                 bool* unchanged) {
  const PLMServerPlugin plugin = connection_.pluginCode();
  switch (plugin) {
    case kPLMServerPluginHTTP:
    case kPLMServerPluginShadowsocksHTTP:
    case kPLMServerPluginVMessHTTP: {
      std::string head;
      PLMData rest;
      const PLMNegotiationResult state = plm::outbound::collectAnswerHead(
          trailingData_, data, "HTTP obfs", connection_.serverName(), connection_.logTail(), head, rest);
      if (state == kPLMNegotiationFailed) return std::nullopt;
      if (state == kPLMNegotiationNeedMoreData) {
        wait = true;
        return PLMData{};
      }
      const PLMOutboundProtocol* row = connection_.protocolRow();
      const bool needsUpgrade = row && row->httpObfsAnswerUpgradesUnlessVMessHTTP
                                    ? plugin != kPLMServerPluginVMessHTTP
                                    : plugin == kPLMServerPluginShadowsocksHTTP;
      if (needsUpgrade && head.rfind("HTTP/1.1 101", 0) != 0) {
        PLMLogError("[PLMOutboundConnection] HTTP obfs({}) failed(no HTTP/1.1 101) {}", connection_.serverName(),
                    connection_.logTail());
        return std::nullopt;
      }
      firstAnswerDone_ = true;
      return rest;
    }
    case kPLMServerPluginTLS: {
      auto payload = PLMEncryptor::deobfsResponseWithData(data, true, trailingData_);
      if (!payload) {
        PLMLogError("[PLMOutboundConnection] TLS({}) decrypt data failed {}", connection_.serverName(),
                    connection_.logTail());
        return std::nullopt;
      }
      if (payload->empty()) {
        wait = true;
        return payload;
      }
      firstAnswerDone_ = true;
      return payload;
    }
    case kPLMServerPluginHTTPSimple:
    case kPLMServerPluginHTTPPost:
    case kPLMServerPluginTLS12TicketAuth:
    case kPLMServerPluginTLS12TicketFastAuth: {
      std::optional<PLMData> back;
      auto payload = ssrFirstAnswer(data, wait, back);
      if (sendBack) *sendBack = std::move(back);
      return payload;
    }
    default:
      if (unchanged) {
        *unchanged = true;
        return PLMData{};
      }
      return PLMData(data.begin(), data.end());
  }
}

std::optional<PLMData> PLMObfsLayer::websocketPayload(Bytes data, bool* needCloseConnection, bool& wait) {
  PLMData payload;
  // Frames that arrived behind the upgrade answer go first.
  PLMData early = std::exchange(trailingData_, {});
  if (!early.empty()) {
    early.insert(early.end(), data.begin(), data.end());
    data = early;
  }
  // Pings stay unanswered here: the codec owns no socket to write a pong to.
  switch (websocket().getPayloadFromData(data, payload)) {
    case PLMWebSocket::Status::Failed:
      PLMLogError("[PLMOutboundConnection] WebSocket({}) bad frame {}", connection_.serverName(),
                  connection_.logTail());
      return std::nullopt;
    case PLMWebSocket::Status::Closed:
      if (needCloseConnection) *needCloseConnection = true;
      PLMLogDebug("[PLMOutboundConnection] WebSocket({}) received closure {}", connection_.serverName(),
                  connection_.logTail());
      // Data that came before the close frame is still delivered.
      if (payload.empty()) return std::nullopt;
      return payload;
    case PLMWebSocket::Status::Open:
      break;
  }
  if (payload.empty()) wait = true;
  return payload;
}

bool PLMObfsLayer::readsUnchanged() const {
  switch (connection_.pluginCode()) {
    case kPLMServerPluginWS:
    case kPLMServerPluginWSS:
      return false;
    case kPLMServerPluginTLS:
    case kPLMServerPluginHTTPSimple:
    case kPLMServerPluginHTTPPost:
    case kPLMServerPluginTLS12TicketAuth:
    case kPLMServerPluginTLS12TicketFastAuth:
      return !obfsOnReads();
    default:
      return true;
  }
}

std::optional<PLMData> PLMObfsLayer::laterRead(Bytes data, bool* needCloseConnection, bool& wait) {
  if (readsUnchanged()) return PLMData(data.begin(), data.end());
  switch (connection_.pluginCode()) {
    case kPLMServerPluginTLS: {
      auto payload = PLMEncryptor::deobfsResponseWithData(data, false, trailingData_);
      if (!payload) {
        PLMLogError("[PLMOutboundConnection] TLS({}) decrypt data failed {}", connection_.serverName(),
                    connection_.logTail());
        return std::nullopt;
      }
      if (payload->empty()) wait = true;
      return payload;
    }
    case kPLMServerPluginWS:
    case kPLMServerPluginWSS:
      return websocketPayload(data, needCloseConnection, wait);
    default:
      // The ShadowsocksR obfs plugins (readsUnchanged answered for every other).
      return ssrLaterRead(data, wait);
  }
}

// ---- the ShadowsocksR obfs plugin ----

std::optional<PLMData> PLMObfsLayer::ssrEncode(Bytes data) {
  SSRPlugin* plugin = connection_.ssrPlugin();
  if (!plugin) {
    connection_.ssrPluginUnavailable();
    return std::nullopt;
  }
  auto encoded = plugin->obfsEncodeData(data);
  if (!encoded) {
    PLMLogError("[PLMOutboundConnection] SSR obfs({}) encode failed {}", connection_.serverName(),
                connection_.logTail());
  }
  return encoded;
}

std::optional<PLMData> PLMObfsLayer::ssrFirstAnswer(Bytes data, bool& wait, std::optional<PLMData>& sendBack) {
  SSRPlugin* ssr = connection_.ssrPlugin();
  if (!ssr) {
    connection_.ssrPluginUnavailable();
    return std::nullopt;
  }
  PLMData buffer = std::exchange(trailingData_, {});
  buffer.insert(buffer.end(), data.begin(), data.end());
  auto keep = [&] {
    trailingData_ = std::move(buffer);
    wait = true;
    return PLMData{};
  };
  auto failed = [&]() -> std::optional<PLMData> {
    PLMLogError("[PLMOutboundConnection] SSR deobfs({}) error {}", connection_.serverName(), connection_.logTail());
    return std::nullopt;
  };
  const PLMServerPlugin plugin = connection_.pluginCode();
  if (plugin == kPLMServerPluginHTTPSimple || plugin == kPLMServerPluginHTTPPost) {
    // The whole answer head, and at least one byte behind it.
    const std::string_view headEnd = plm::outbound::kHeadEnd;
    auto end = std::search(buffer.begin(), buffer.end(), headEnd.begin(), headEnd.end());
    if (end == buffer.end() || size_t(buffer.end() - end) <= headEnd.size()) {
      if (buffer.size() >= kMaxSSRObfsAnswerHead) {
        PLMLogError("[PLMOutboundConnection] SSR deobfs({}) error reached max obfs response header length {}",
                    connection_.serverName(), connection_.logTail());
        return std::nullopt;
      }
      return keep();
    }
  }
  if (plugin == kPLMServerPluginTLS12TicketAuth && buffer.size() < kMinSSRTLSHelloAnswer) return keep();
  bool asked = false;
  auto decoded = ssr->obfsDecodeData(buffer, &asked);
  if (!decoded) return failed();
  if (plugin == kPLMServerPluginTLS12TicketAuth && asked) {
    auto finished = ssr->obfsEncodeData(std::nullopt);
    if (!finished) return failed();
    // The server's hello flight is consumed; what follows are its records.
    firstAnswerDone_ = true;
    if (decoded->empty()) {
      sendBack = std::move(*finished);
      wait = true;
      return PLMData{};
    }
    sendBack = std::move(*finished);
  }
  if (decoded->empty()) {
    wait = true;
    return decoded;
  }
  firstAnswerDone_ = true;
  return decoded;
}

std::optional<PLMData> PLMObfsLayer::ssrLaterRead(Bytes data, bool& wait) {
  SSRPlugin* plugin = connection_.ssrPlugin();
  if (!plugin) {
    connection_.ssrPluginUnavailable();
    return std::nullopt;
  }
  auto decoded = plugin->obfsDecodeData(data, nullptr);
  if (!decoded) {
    PLMLogError("[PLMOutboundConnection] SSR deobfs({}) error {}", connection_.serverName(), connection_.logTail());
    return std::nullopt;
  }
  if (decoded->empty()) wait = true;
  return decoded;
}
