// The obfuscation layer of what a server sends back: the simple-HTTP answer head,
// simple-obfs TLS records and WebSocket frames. Whatever is left goes to the
// protocol decoder; an unfinished unit waits in its own trailing buffer.
#include <algorithm>
#include <string_view>

#include "crypto/PLMEncryptor.h"
#include "crypto/PLMWebSocket.h"
#include "outbound/PLMOutboundConnection.h"
#include "platform/PLMLog.h"

std::optional<PLMData> PLMOutboundConnection::deobfsFirstAnswer(Bytes data, bool& wait,
                                                                std::optional<PLMData>* sendBack) {
  const PLMServerPlugin plugin = pluginCode();
  switch (plugin) {
    case kPLMServerPluginHTTP:
    case kPLMServerPluginShadowsocksHTTP:
    case kPLMServerPluginVMessHTTP: {
      std::string head;
      PLMData rest;
      const PLMNegotiationResult state = collectAnswerHead(data, "HTTP obfs", head, rest);
      if (state == kPLMNegotiationFailed) return std::nullopt;
      if (state == kPLMNegotiationNeedMoreData) {
        wait = true;
        return PLMData{};
      }
      const bool needsUpgrade = protocolCode() == kPLMServerProtocolShadowsocks
                                    ? plugin != kPLMServerPluginVMessHTTP
                                    : plugin == kPLMServerPluginShadowsocksHTTP;
      if (needsUpgrade && head.rfind("HTTP/1.1 101", 0) != 0) {
        PLMLogError("[PLMOutboundConnection] HTTP obfs({}) failed(no HTTP/1.1 101) {}", serverName(), logTail());
        return std::nullopt;
      }
      firstDeobfsFinished_ = true;
      return rest;
    }
    case kPLMServerPluginTLS: {
      auto payload = PLMEncryptor::deobfsResponseWithData(data, true, deobfsTrailingData_);
      if (!payload) {
        PLMLogError("[PLMOutboundConnection] TLS({}) decrypt data failed {}", serverName(), logTail());
        return std::nullopt;
      }
      if (payload->empty()) {
        wait = true;
        return payload;
      }
      firstDeobfsFinished_ = true;
      return payload;
    }
    case kPLMServerPluginHTTPSimple:
    case kPLMServerPluginHTTPPost:
    case kPLMServerPluginTLS12TicketAuth:
    case kPLMServerPluginTLS12TicketFastAuth: {
      std::optional<PLMData> back;
      auto payload = ssrDeobfsFirstAnswer(data, wait, back);
      if (sendBack) *sendBack = std::move(back);
      return payload;
    }
    default:
      return PLMData(data.begin(), data.end());
  }
}

std::optional<PLMData> PLMOutboundConnection::websocketPayload(Bytes data, bool* needCloseConnection, bool& wait) {
  PLMData payload;
  // Frames that arrived behind the upgrade answer go first.
  PLMData early = std::exchange(deobfsTrailingData_, {});
  if (!early.empty()) {
    early.insert(early.end(), data.begin(), data.end());
    data = early;
  }
  // Pings stay unanswered here: the codec owns no socket to write a pong to.
  switch (websocket().getPayloadFromData(data, payload)) {
    case PLMWebSocket::Status::Failed:
      PLMLogError("[PLMOutboundConnection] WebSocket({}) bad frame {}", serverName(), logTail());
      return std::nullopt;
    case PLMWebSocket::Status::Closed:
      if (needCloseConnection) *needCloseConnection = true;
      PLMLogDebug("[PLMOutboundConnection] WebSocket({}) received closure {}", serverName(), logTail());
      // Data that came before the close frame is still delivered.
      if (payload.empty()) return std::nullopt;
      return payload;
    case PLMWebSocket::Status::Open:
      break;
  }
  if (payload.empty()) wait = true;
  return payload;
}

std::optional<PLMData> PLMOutboundConnection::deobfsLaterRead(Bytes data, bool* needCloseConnection, bool& wait) {
  switch (pluginCode()) {
    case kPLMServerPluginTLS: {
      // Trojan and AnyTLS have no simple-obfs layer.
      if (protocolCode() == kPLMServerProtocolTrojan || protocolCode() == kPLMServerProtocolAnyTLS) break;
      auto payload = PLMEncryptor::deobfsResponseWithData(data, false, deobfsTrailingData_);
      if (!payload) {
        PLMLogError("[PLMOutboundConnection] TLS({}) decrypt data failed {}", serverName(), logTail());
        return std::nullopt;
      }
      if (payload->empty()) wait = true;
      return payload;
    }
    case kPLMServerPluginWS:
    case kPLMServerPluginWSS:
      return websocketPayload(data, needCloseConnection, wait);
    case kPLMServerPluginHTTPSimple:
    case kPLMServerPluginHTTPPost:
    case kPLMServerPluginTLS12TicketAuth:
    case kPLMServerPluginTLS12TicketFastAuth:
      // Trojan and AnyTLS have no ShadowsocksR layer.
      if (protocolCode() == kPLMServerProtocolTrojan || protocolCode() == kPLMServerProtocolAnyTLS) break;
      return ssrDeobfsLaterRead(data, wait);
    default:
      break;
  }
  return PLMData(data.begin(), data.end());
}
