#include "paths/PLMTCPPathRelayNews.h"

#include "entries/PLMServer.h"
#include "foundation/PLMRequestLogManager.h"
#include "paths/PLMTCPPathClients.h"
#include "paths/PLMTCPPathFailedPolicies.h"
#include "paths/PLMTCPPathFlow.h"
#include "platform/PLMLog.h"
#include "routing/PLMPolicyRoute.h"

// ---- connect and TLS

void PLMTCPPathRelayNews::didConnect(Flow& flow, const std::string& host, uint16_t port) {
  auto& book = flow.book();
  path_.moveFlow(flow, PLMFlowState::kOpening, "connected");
  PLMLogDebug(
      "[PLMTCPPath] {} The connection-{}({}:{}) through <{}> connected to "
      "{}:{}, handshake takes {} seconds",
      flow.id, flow.index(), flow.target(), flow.port(), flow.through(), host, port,
      book.connectedTimestamp - book.connectingTimestamp);
  auto& log = PLMRequestLogManager::sharedManager();
  const PLMPathServices& services = path_.services();
  if (!host.empty() && book.concurrentConnectionType != kPLMSingleConnect && book.relayDomain) {
    book.relayAddress = host;
    log.modifyTCPRecordRelayAddress(flow.index(), host);
    if (services.updateFastestConnectedIP) services.updateFastestConnectedIP(host, *book.relayDomain);
  }
  book.boundInterface =
      services.interfaceNameFromIPAddress ? services.interfaceNameFromIPAddress(*book.boundAddress) : std::nullopt;
  flow.recordConnected(book.boundInterface, book.boundAddress, book.connectedTimestamp, false);
  if (!path_.clientOf(flow.localSource()).hearsConnect) return;
  path_.notifyClientOf(flow.localSource(), flow.ref,
                       [](PLMOutboundPathDelegate& d, PLMOutboundPath& p, const PLMFlowRef& info) {
                         d.outboundPathDidConnect(p, info);
                       });
}

void PLMTCPPathRelayNews::didCheckFastOpen(Flow& flow, bool fastOpenWorked, double handshakeDuration) {
  auto& book = flow.book();
  book.fastOpenSuccess = fastOpenWorked;
  book.connectedTimestamp = PLMOutboundConnection::currentTimestamp();
  PLMLogDebug(
      "[PLMTCPPath] {} The connection-{}({}:{}) through <{}> connected to "
      "{}:{}, handshake takes {} seconds, fast open {}",
      flow.id, flow.index(), flow.target(), flow.port(), flow.through(), book.relayAddress.value_or(""), book.relayPort,
      book.connectedTimestamp - book.connectingTimestamp, fastOpenWorked ? 1 : 0);
  PLMRequestLogManager::sharedManager().updateTCPRecordConnectedTime(flow.index(), book.connectedTimestamp,
                                                                     fastOpenWorked);
}

void PLMTCPPathRelayNews::didNegotiateTLS(Flow& flow, const std::string& version, const std::string& cipher,
                                          bool sessionReused) {
  const std::string text = version + " " + cipher;
  PLMRequestLogManager::sharedManager().updateTCPRecordTLSInfo(flow.index(), text);
  if (sessionReused) {
    PLMLogDebug(
        "[PLMTCPPath] {} The connection-{}({}:{}) through <{}> ssl "
        "session reused <{}> completed.",
        flow.id, flow.index(), flow.target(), flow.port(), flow.through(), text);
  } else {
    PLMLogDebug(
        "[PLMTCPPath] {} The connection-{}({}:{}) through <{}> "
        "negotiation <{}> completed.",
        flow.id, flow.index(), flow.target(), flow.port(), flow.through(), text);
  }
}

// ---- writes and reads

void PLMTCPPathRelayNews::didWrite(Flow& flow, uint64_t count) {
  if (count == 0) return;
  path_.notifyClientOf(flow.localSource(), flow.ref,
                       [count](PLMOutboundPathDelegate& d, PLMOutboundPath& p, const PLMFlowRef& info) {
                         for (uint64_t i = 0; i < count; i++) d.outboundPathDidWriteData(p, info);
                       });
}

void PLMTCPPathRelayNews::didWriteAll(Flow& flow) {
  // Only the packet stack waits for this, and only of its own flows (it takes the record
  // of a flow for one of its own).
  if (flow.localSource() != kPLMLocalSourcePacketStack) return;
  path_.notifyClientOf(kPLMLocalSourcePacketStack, flow.ref,
                       [](PLMOutboundPathDelegate& d, PLMOutboundPath& p, const PLMFlowRef& info) {
                         d.outboundPathDidWriteAllData(p, info);
                       });
}

void PLMTCPPathRelayNews::didGetAnswer(Flow& flow) {
  if (const auto& policy = flow.book().checkablePolicyName) failures_.markAvailableForCheckablePolicy(*policy);
}

void PLMTCPPathRelayNews::didReadData(Flow& flow, PLMOutboundConnection::Pieces pieces,
                                      std::vector<std::string> fromIPs, std::vector<uint16_t> fromPorts) {
  path_.notifyClientOf(flow.localSource(), flow.ref,
                       [pieces = std::move(pieces), fromIPs = std::move(fromIPs), fromPorts = std::move(fromPorts)](
                           PLMOutboundPathDelegate& d, PLMOutboundPath& p, const PLMFlowRef& info) mutable {
                         const bool datagrams = d.implementsDidReadUDPData();
                         for (size_t i = 0; i < pieces.size(); i++) {
                           if (pieces[i].empty()) continue;
                           if (datagrams) {
                             std::optional<std::string> ip =
                                 i < fromIPs.size() ? std::optional(fromIPs[i]) : std::nullopt;
                             const uint16_t port = i < fromPorts.size() ? fromPorts[i] : 0;
                             d.outboundPathDidReadUDPData(p, std::move(pieces[i]), ip, port, info);
                           } else {
                             d.outboundPathDidReadData(p, std::move(pieces[i]), info);
                           }
                         }
                       });
  // UDP over TCP reads on by itself: datagrams are not paced by the client.
  if (flow.localSource() == kPLMLocalSourceUDPOverTCP) flow.relay->read();
}

// ---- ends

void PLMTCPPathRelayNews::didCloseReadStream(Flow& flow) {
  const auto& server = flow.codec().server();
  const PLMFlowId id = flow.id;
  if (flow.codec().anytlsSession() || (server && !flow.answered())) {
    // An AnyTLS session that ends takes every stream with it; a server that
    // hangs up before answering refused the flow.
    auto& book = flow.book();
    if (server && book.hasSentPayload && !flow.answered()) {
      const std::string reason = PLMStreamSocket::connectionClosedError().message;
      flow.recordClosedReason(reason);
      failures_.addReasonForFailedServer(reason, server->tag(), book.checkablePolicyName);
    }
    PLMLogDebug("[PLMTCPPath] {} The connection-{}({}:{}) through <{}> closed.", flow.id, flow.index(), flow.target(),
                flow.port(), flow.through());
    path_.removeConnectionFromPool(id, true, false, std::nullopt);
    return;
  }
  // The row says who ended the flow, as a direct socket's close does: a proxy server
  // passes a destination's reset on as a plain end of its stream. An error after this
  // (a reset of its own) writes over it.
  flow.recordClosedReason(PLMStreamSocket::connectionClosedError().message);
  auto delegate = clients_.forSource(flow.localSource()).delegate.lock();
  if (!delegate || !delegate->supportsHalfClose() || flow.clientEnded()) {
    // Both directions are done, or the client cannot go on alone.
    path_.removeConnectionFromPool(id, true, true, std::nullopt);
    return;
  }
  path_.notifyClientOf(flow.localSource(), flow.ref,
                       [](PLMOutboundPathDelegate& d, PLMOutboundPath& p, const PLMFlowRef& info) {
                         d.outboundPathDidCloseReadStream(p, info);
                       });
}

void PLMTCPPathRelayNews::protocolFailure(Flow& flow, const std::string& reason, bool reportServer, int64_t errorCode) {
  auto& book = flow.book();
  const auto& server = flow.codec().server();
  if (server) {
    flow.recordClosedReason(std::string(kPLMProtocolFailed));
    if (reportServer) {
      failures_.addReasonForFailedServer(std::string(kPLMProtocolFailed), server->tag(), book.checkablePolicyName);
    }
  }
  flow.stopTaking("protocol failure");
  path_.removeConnectionFromPool(flow.id, true, false, reason, errorCode);
}

void PLMTCPPathRelayNews::didFail(Flow& flow, PLMRelayFailure failure, const std::string& reason) {
  switch (failure) {
    case PLMRelayFailure::kEncode:
    case PLMRelayFailure::kBadData:
      // Bytes of the stream were lost or forged (a failed tag, a stream cut inside a
      // chunk): the flow broke.
      protocolFailure(flow, reason, false, PLMTCPPathErrorBrokenError);
      return;
    case PLMRelayFailure::kRefused:
      protocolFailure(flow, reason, true, PLMTCPPathErrorClosedWithReason);
      return;
    case PLMRelayFailure::kSession:
      // Once the server's bytes came, what the client got before the failure is not all.
      path_.removeConnectionFromPool(flow.id, true, false, reason,
                                     flow.answered() ? PLMTCPPathErrorBrokenError : PLMTCPPathErrorClosedWithReason);
      return;
    case PLMRelayFailure::kStreamEnded:
      path_.removeConnectionFromPool(flow.id, true, false, reason);
      return;
  }
}

void PLMTCPPathRelayNews::didDisconnect(Flow& flow, const std::optional<PLMError>& error) {
  if (flow.book().noConnectionNeededForRewrite) return;
  const PLMFlowId id = flow.id;
  if (!error) {
    PLMLogDebug("[PLMTCPPath] {} The connection-{}({}:{}) through <{}> closed.", flow.id, flow.index(), flow.target(),
                flow.port(), flow.through());
    path_.removeConnectionFromPool(id, false, false, std::nullopt);
    return;
  }
  auto& book = flow.book();
  const std::string description = error->message;
  flow.recordClosedReason(description);
  const auto& server = flow.codec().server();
  if (server && book.hasSentPayload && !flow.answered()) {
    failures_.addReasonForFailedServer(description, server->tag(), book.checkablePolicyName);
  }
  logDisconnect(flow, *error);
  const bool secured = flow.codec().TLSNegotiatedVersion().has_value();
  if (PLMOutboundRelay::isOrderlyEnd(*error, secured)) {
    path_.removeConnectionFromPool(id, false, false, std::nullopt);
    return;
  }
  // A connection that failed to come up ends the flow with its reason; one that was up
  // and then failed (a reset, a read error) broke it.
  path_.removeConnectionFromPool(
      id, false, false, description,
      flow.relay->isConnected() ? PLMTCPPathErrorBrokenError : PLMTCPPathErrorClosedWithReason);
}

void PLMTCPPathRelayNews::logDisconnect(Flow& flow, const PLMError& error) {
  auto& book = flow.book();
  const PLMPathServices& services = path_.services();
  auto forgetFastest = [&] {
    if (book.concurrentConnectionType == kPLMSingleConnect && book.relayAddress && book.relayDomain &&
        services.removeFailedFastestConnectedIP) {
      services.removeFailedFastestConnectedIP(*book.relayAddress, *book.relayDomain);
    }
  };
  // Made only at a level that logs it: most ends are debug lines nobody reads.
  auto line = [&] {
    return fmt::format("[PLMTCPPath] {} The connection-{}({}:{}) through <{}> closed: {}", flow.id, flow.index(),
                       flow.target(), flow.port(), flow.through(), error.message);
  };
  if (error.domain != kPLMStreamSocketErrorDomain) {
    PLMLogWarning("{}", line());
    return;
  }
  switch (error.code) {
    case PLMStreamSocketConnectTimeoutError:
      forgetFastest();
      PLMLogDebug("{}", line());
      break;
    case PLMStreamSocketTLSHandshakeTimeoutError:
    case PLMStreamSocketReadTimeoutError:
    case PLMStreamSocketWriteTimeoutError:
    case PLMStreamSocketReadMaxedOutError:
    case PLMStreamSocketClosedError:
      PLMLogDebug("{}", line());
      break;
    case PLMStreamSocketConnectionRefusedError:
    case PLMStreamSocketNoRouteToHostError:
      if (!book.matchedPolicyRoute.empty() && book.matchedPolicyRoute.back() == PLMPolicyNameDirect) {
        path_.handleConnectionRefuseProcess(flow, false);
      }
      forgetFastest();
      PLMLogError("{}", line());
      break;
    default:
      PLMLogWarning("{}", line());
      break;
  }
}
