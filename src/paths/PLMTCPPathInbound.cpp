// The TCP path's reads: the AnyTLS session layer, the server's answers to the
// negotiation and to the opening bytes, regular data, and delivery to the client.
#include "entries/PLMServer.h"
#include "foundation/PLMRequestLogManager.h"
#include "outbound/PLMAnyTLSSession.h"
#include "paths/PLMTCPPath.h"
#include "paths/PLMTCPPathFlow.h"
#include "platform/PLMLog.h"

namespace {

constexpr const char* kProtocolFailed = "Protocol fail";
constexpr const char* kUnwrapFailed = "Server unwrap data failed";
constexpr const char* kNegotiationFailed = "Server plugin negotiation failed";
constexpr const char* kAnyTLSStreamClosedAfterData = "AnyTLS stream closed";

bool hasPayload(const std::optional<PLMOutboundConnection::Pieces>& pieces) {
  return pieces && !pieces->empty() && !pieces->front().empty();
}

}  // namespace

void PLMTCPPath::protocolFailure(Flow& flow, const char* logLine, const std::string& reason, bool reportServer) {
  auto& book = flow.book();
  const auto& server = flow.codec().server();
  if (server) {
    PLMRequestLogManager::sharedManager().updateTCPRecordClosedReason(flow.index(), std::string(kProtocolFailed));
    if (reportServer) addReasonForFailedServer(std::string(kProtocolFailed), server->tag(), book.checkablePolicyName);
  }
  PLMLogError(fmt::runtime(logLine), flow.index(), flow.target(), flow.port(), flow.through());
  dropHeldWrites(flow);
  removeConnectionFromPool(flow.info, true, false, reason);
}

void PLMTCPPath::socketDidReadData(const PLMStreamSocketPtr& sock, PLMData& data, double originalTimeout, int64_t tag) {
  Flow* flow = flowForSocket(sock);
  const bool idle = !flow && isReusableSocket(sock);
  if (!flow && !idle) return;
  auto connection = std::static_pointer_cast<PLMTCPConnection>(sock);
  auto& codec = *connection->outboundConnection();
  codec.bookkeeping().recentActiveDateInterval = PLMOutboundConnection::currentTimestamp();

  if (const auto& session = codec.anytlsSession()) {
    bool streamEnded = false, streamOpened = false, failed = false;
    std::string alert;
    auto payload = session->consumeInbound(data, [&](PLMAnyTLSSession::Event event, std::span<const uint8_t> bytes) {
      switch (event) {
        case PLMAnyTLSSession::kEventSendBack:
          connection->writeDataEx({PLMData(bytes.begin(), bytes.end())}, PLMTCPConnectionWriteTimeout,
                                  kTagAnyTLSFrames);
          break;
        case PLMAnyTLSSession::kEventStreamClosed:
          streamEnded = true;
          break;
        case PLMAnyTLSSession::kEventStreamOpen:
          streamOpened = true;
          break;
        case PLMAnyTLSSession::kEventSessionFailed:
          failed = true;
          alert.assign(bytes.begin(), bytes.end());
          break;
        default:
          break;
      }
    });
    const std::string through = codec.serverName();
    if (failed && !alert.empty()) {
      PLMLogWarning("[PLMTCPPath] AnyTLS alert from server for connection-{}({}:{}) through <{}>: {}",
                    codec.connectionIndex(), codec.targetAddress(), codec.targetPort(), through, alert);
    }
    if (!payload || failed) {
      if (!payload) {
        PLMLogWarning("[PLMTCPPath] Invalid AnyTLS data from server for connection-{}({}:{}) through <{}>",
                      codec.connectionIndex(), codec.targetAddress(), codec.targetPort(), through);
      }
      const char* reason = payload ? PLMTCPConnectionErrorAnyTLSSessionClose : PLMTCPConnectionErrorAnyTLSInvalid;
      if (idle) {
        removeFromReusableConnections(connection, true, false);
      } else {
        removeConnectionFromPool(flow->info, true, false, std::string(reason));
      }
      return;
    }
    if (streamOpened && flow) flow->answered = true;
    if (streamEnded) {
      if (idle) return;
      if (payload->empty()) {
        removeConnectionFromPool(flow->info, true, false, std::string(PLMTCPConnectionErrorAnyTLSStreamClose));
        return;
      }
      // The stream ended with this data: deliver it first, then end the flow.
      std::weak_ptr<PLMTCPPath> weak = self();
      queue_->async([weak, info = flow->info, codec = &codec] {
        auto path = weak.lock();
        if (path && path->flowForCodec(info, codec)) {
          path->removeConnectionFromPool(info, true, false, std::string(kAnyTLSStreamClosedAfterData));
        }
      });
    } else if (payload->empty()) {
      if (!idle && session->state() == PLMAnyTLSSession::kStateStreamOpen) readSocket(*flow, tag, originalTimeout);
      return;
    }
    data = std::move(*payload);
  }

  if (idle || flow->book().noConnectionNeededForRewrite) return;
  switch (tag) {
    case kTagOpeningAnswer:
      handleOpeningAnswer(*flow, data);
      break;
    case kTagNegotiationAnswer:
      handleNegotiationAnswer(*flow, data);
      break;
    case kTagData:
      handleDataRead(*flow, data);
      break;
    default:
      break;
  }
}

void PLMTCPPath::handleOpeningAnswer(Flow& flow, PLMData& data) {
  auto& codec = flow.codec();
  std::vector<std::string> fromIPs;
  std::vector<uint16_t> fromPorts;
  const bool datagrams = codec.isUDPOverTCP();
  bool sendBack = false;
  auto pieces = codec.unwrapHandshakeWithTCPData(data, datagrams ? &fromIPs : nullptr, datagrams ? &fromPorts : nullptr,
                                                 &sendBack);
  if (!pieces) {
    protocolFailure(flow, "[PLMTCPPath] Unwrap data failed, close connection-{}({}:{}) through <{}>", kUnwrapFailed,
                    true);
    return;
  }
  if (!hasPayload(pieces)) {
    PLMLogDebug("[PLMTCPPath] Need receive more data for connection-{}({}:{}) through <{}>", flow.index(),
                flow.target(), flow.port(), flow.through());
    readSocket(flow, kTagOpeningAnswer, PLMTCPConnectionFirstReadTimeout);
    return;
  }
  if (sendBack) {
    // A step of the server's handshake that goes back to it, not to the client.
    flow.writesInFlight.push_back(0);
    writeSocket(flow, {std::move(pieces->front())}, kTagData);
    readSocket(flow, kTagData, PLMTCPConnectionFirstReadTimeout);
    return;
  }
  if (const auto& policy = flow.book().checkablePolicyName) markAvailableForCheckablePolicy(*policy);
  flow.answered = true;
  deliver(flow, std::move(*pieces), std::move(fromIPs), std::move(fromPorts));
}

void PLMTCPPath::handleNegotiationAnswer(Flow& flow, PLMData& data) {
  auto& codec = flow.codec();
  switch (codec.deobfsPureNegotiation(data)) {
    case kPLMNegotiationComplete: {
      const uint64_t protocol = codec.server() ? codec.server()->protocol() : 0;
      if (protocol == kPLMServerProtocolHTTP || protocol == kPLMServerProtocolSOCKS5) {
        // The proxy's answer is the whole handshake: the client's bytes flow now.
        codec.setTransportState(kPLMTransportStateHandshakeSent);
        PLMData early = codec.takeNegotiationPayloadData();
        if (!flushAfterHandshake(flow)) return;
        if (!early.empty()) {
          // A destination that speaks first: its bytes came with the answer.
          flow.answered = true;
          std::vector<PLMData> pieces;
          pieces.push_back(std::move(early));
          deliver(flow, std::move(pieces), {}, {});
        } else {
          readSocket(flow, kTagData, PLMTCPConnectionFirstReadTimeout);
        }
        return;
      }
      auto handshake = codec.encryptProtocolHandshake();
      auto wrapped = handshake ? codec.obfsData(*handshake) : std::nullopt;
      if (!wrapped) {
        protocolFailure(flow, "[PLMTCPPath] Building the protocol request failed for connection-{}({}:{}) through <{}>",
                        "Server protocol request failed", true);
        return;
      }
      codec.setTransportState(kPLMTransportStateHandshakeSent);
      if (wrapped->empty()) {
        if (!flushAfterHandshake(flow)) return;
      } else {
        writeSocket(flow, {std::move(*wrapped)}, kTagOpening);
      }
      if (!codec.deobfsTrailingData().empty()) {
        // Frames that came with the upgrade answer are decoded now, not when more arrives.
        PLMData none;
        handleDataRead(flow, none);
      } else {
        readSocket(flow, kTagData, PLMTCPConnectionFirstReadTimeout);
      }
      return;
    }
    case kPLMNegotiationNeedMoreData:
      PLMLogDebug("[PLMTCPPath] Need receive more data for connection-{}({}:{}) through <{}>", flow.index(),
                  flow.target(), flow.port(), flow.through());
      readSocket(flow, kTagNegotiationAnswer, PLMTCPConnectionFirstReadTimeout);
      return;
    case kPLMNegotiationSendNext: {
      if (auto request = codec.obfsPureNegotiation(); request && !request->empty()) {
        writeSocket(flow, {std::move(*request)}, kTagNegotiation);
      }
      readSocket(flow, kTagNegotiationAnswer, PLMTCPConnectionFirstReadTimeout);
      return;
    }
    default:
      protocolFailure(flow, "[PLMTCPPath] Plugin negotiation failed, close connection-{}({}:{}) through <{}>",
                      kNegotiationFailed, true);
      return;
  }
}

void PLMTCPPath::handleDataRead(Flow& flow, PLMData& data) {
  auto& codec = flow.codec();
  if (!codec.server()) {
    // Direct: the bytes are the destination's as they are.
    if (data.empty()) {
      readSocket(flow, kTagData, PLMTCPConnectionRegularReadTimeout);
      return;
    }
    flow.answered = true;
    std::vector<PLMData> pieces;
    pieces.push_back(std::move(data));
    deliver(flow, std::move(pieces), {}, {});
    return;
  }
  std::vector<std::string> fromIPs;
  std::vector<uint16_t> fromPorts;
  const bool datagrams = codec.isUDPOverTCP();
  bool needClose = false;
  auto pieces = codec.unwrapTCPData(data, datagrams ? &fromIPs : nullptr, datagrams ? &fromPorts : nullptr, &needClose);
  if (needClose) {
    // The server closed its WebSocket: answer with our close frame, then end.
    if (auto frame = codec.sendbackCloseData(); frame && !frame->empty()) {
      flow.socket->writeDataEx({std::move(*frame)}, PLMTCPConnectionWriteTimeout, kTagCloseFrame);
    }
    flow.socket->disconnectAfterWriting();
    if (!hasPayload(pieces)) return;
  }
  if (!pieces) {
    protocolFailure(flow, "[PLMTCPPath] Unwrap data failed, close connection-{}({}:{}) through <{}>", kUnwrapFailed,
                    false);
    return;
  }
  if (!hasPayload(pieces)) {
    readSocket(flow, kTagData, PLMTCPConnectionRegularReadTimeout);
    return;
  }
  flow.answered = true;
  deliver(flow, std::move(*pieces), std::move(fromIPs), std::move(fromPorts));
}

void PLMTCPPath::deliver(Flow& flow, std::vector<PLMData> pieces, std::vector<std::string> fromIPs,
                         std::vector<uint16_t> fromPorts) {
  const bool readsOn = flow.localSource() == kPLMLocalSourceUDPOverTCP;
  notifyClient(flow.localSource(),
               [info = flow.info, pieces = std::move(pieces), fromIPs = std::move(fromIPs),
                fromPorts = std::move(fromPorts), readsOn](PLMOutboundPathDelegate& d, PLMOutboundPath& p) mutable {
                 const bool datagrams = d.implementsDidReadUDPData();
                 for (size_t i = 0; i < pieces.size(); i++) {
                   if (pieces[i].empty()) continue;
                   if (datagrams) {
                     std::optional<std::string> ip = i < fromIPs.size() ? std::optional(fromIPs[i]) : std::nullopt;
                     const uint16_t port = i < fromPorts.size() ? fromPorts[i] : 0;
                     d.outboundPathDidReadUDPData(p, std::move(pieces[i]), ip, port, info);
                   } else {
                     d.outboundPathDidReadData(p, std::move(pieces[i]), info);
                   }
                 }
                 if (readsOn) p.readDataForTunnelMap(info);
               });
}
