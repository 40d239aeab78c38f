// The TCP path as the delegate of its outbound sockets: connect, TLS, read time-outs,
// write completions, traffic counters, the destination's end of stream and the close.
#include <cerrno>

#include "entries/PLMServer.h"
#include "foundation/PLMRequestLogManager.h"
#include "outbound/PLMAnyTLSSession.h"
#include "paths/PLMTCPPath.h"
#include "paths/PLMTCPPathFlow.h"
#include "platform/PLMLog.h"
#include "routing/PLMPolicyRoute.h"

namespace {

double now() {
  return PLMOutboundConnection::currentTimestamp();
}

// An orderly end of the outbound connection: the peer's close, a broken pipe, or a
// TLS peer that ends without (or with) its closing alert once the handshake is done.
bool isOrderlyEnd(const PLMError& error, bool secured) {
  if (error.domain == kPLMStreamSocketErrorDomain && error.code == PLMStreamSocketClosedError) return true;
  if (error.domain == kPLMPOSIXErrorDomain && error.code == EPIPE) return true;
  if (error.domain == kPLMStreamSocketSSLErrorDomain &&
      (error.code == PLMSSLClosedGraceful || (secured && error.code == PLMSSLClosedAbort))) {
    return true;
  }
  return false;
}

}  // namespace

void PLMTCPPath::socketDidConnectToHost(const PLMStreamSocketPtr& sock, const std::string& host, uint16_t port) {
  Flow* flow = flowForSocket(sock);
  if (!flow) return;
  auto& book = flow->book();
  book.connectedTimestamp = now();
  PLMLogDebug("[PLMTCPPath] The connection-{}({}:{}) through <{}> connected to {}:{}, handshake takes {} seconds",
              flow->index(), flow->target(), flow->port(), flow->through(), host, port,
              book.connectedTimestamp - book.connectingTimestamp);
  auto& log = PLMRequestLogManager::sharedManager();
  if (!host.empty() && book.concurrentConnectionType != kPLMSingleConnect && book.relayDomain) {
    book.relayAddress = host;
    log.modifyTCPRecordRelayAddress(flow->index(), host);
    if (services_.updateFastestConnectedIP) services_.updateFastestConnectedIP(host, *book.relayDomain);
  }
  book.boundAddress = sock->localHost();
  book.boundInterface =
      services_.interfaceNameFromIPAddress ? services_.interfaceNameFromIPAddress(*book.boundAddress) : std::nullopt;
  log.updateTCPRecordForceInterface(flow->index(), book.boundInterface, book.boundAddress);
  log.updateTCPRecordConnectedTime(flow->index(), book.connectedTimestamp, false);
  notifyClient(flow->localSource(), [info = flow->info](PLMOutboundPathDelegate& d, PLMOutboundPath& p) {
    d.outboundPathDidConnect(p, info);
  });
  maybeShutdownOutboundWrite(*flow);
}

void PLMTCPPath::socketDidCheckedFastOpen(const PLMStreamSocketPtr& sock, bool fastOpenWorked,
                                          double handshakeDuration) {
  Flow* flow = flowForSocket(sock);
  if (!flow) return;
  auto& book = flow->book();
  book.fastOpenSuccess = fastOpenWorked;
  book.connectedTimestamp = now();
  PLMLogDebug(
      "[PLMTCPPath] The connection-{}({}:{}) through <{}> connected to {}:{}, handshake takes {} seconds, fast open {}",
      flow->index(), flow->target(), flow->port(), flow->through(), book.relayAddress.value_or(""), book.relayPort,
      book.connectedTimestamp - book.connectingTimestamp, fastOpenWorked ? 1 : 0);
  PLMRequestLogManager::sharedManager().updateTCPRecordConnectedTime(flow->index(), book.connectedTimestamp,
                                                                     fastOpenWorked);
}

void PLMTCPPath::socketDidNegotiated(const PLMStreamSocketPtr& sock, const std::string& version,
                                     const std::string& cipher, bool sessionReused) {
  Flow* flow = flowForSocket(sock);
  if (!flow || !flow->codec().server()) return;
  flow->codec().setTLSNegotiatedVersion(version);
  flow->codec().setTLSNegotiatedCipher(cipher);
  const std::string text = version + " " + cipher;
  PLMRequestLogManager::sharedManager().updateTCPRecordTLSInfo(flow->index(), text);
  if (sessionReused) {
    PLMLogDebug("[PLMTCPPath] The connection-{}({}:{}) through <{}> ssl session reused <{}> completed.", flow->index(),
                flow->target(), flow->port(), flow->through(), text);
  } else {
    PLMLogDebug("[PLMTCPPath] The connection-{}({}:{}) through <{}> negotiation <{}> completed.", flow->index(),
                flow->target(), flow->port(), flow->through(), text);
  }
}

double PLMTCPPath::socketShouldTimeoutReadWithTag(const PLMStreamSocketPtr& sock, int64_t tag, double elapsed,
                                                  uint64_t bytesDone) {
  Flow* flow = flowForSocket(sock);
  if (!flow) return -1;
  const auto& book = flow->book();
  if (book.MitMSession && !book.hasSentPayload) {
    PLMLogDebug("[PLMTCPPath] The connection-{}({}:{}) through <{}> extend reading timeout", flow->index(),
                flow->target(), flow->port(), flow->through());
    return PLMTCPConnectionFirstReadTimeout;
  }
  const double idle = now() - book.recentActiveDateInterval;
  if (tag == kTagData && (idle < PLMTCPConnectionFirstReadTimeout || (!flow->codec().server() && idle < 15))) {
    return PLMTCPConnectionFirstReadTimeout;
  }
  if (book.sentBytes > 0) return idle < PLMTCPConnectionOnlySendTimeout ? PLMTCPConnectionFirstReadTimeout : -1;
  return elapsed <= 60 ? PLMTCPConnectionFirstReadTimeout : -1;
}

void PLMTCPPath::socketDidReadRawDataOfLengthFromSocket(const PLMStreamSocketPtr& sock, uint64_t length) {
  Flow* flow = flowForSocket(sock);
  if (!flow || flow->book().noConnectionNeededForRewrite) return;
  PLMTCPConnection::receiveDataWithLength(length, flow->codec().serverName());
  flow->book().receivedBytes += length;
}

void PLMTCPPath::socketDidWriteRawDataOfLengthToSocket(const PLMStreamSocketPtr& sock, uint64_t length) {
  Flow* flow = flowForSocket(sock);
  if (!flow) return;
  PLMTCPConnection::writeDataWithLength(length, flow->codec().serverName());
  flow->book().sentBytes += length;
  PLMLogVerbose("[PLMTCPPath] The connection-{}({}:{}) did write {} bytes data.", flow->index(), flow->target(),
                flow->port(), length);
}

void PLMTCPPath::socketDidWriteDataWithTag(const PLMStreamSocketPtr& sock, int64_t tag) {
  Flow* flow = flowForSocket(sock);
  if (!flow) return;
  if (flow->socketWritesPending > 0) flow->socketWritesPending--;
  if (tag == kTagOpening) {
    if (!flushAfterHandshake(*flow)) return;
  } else if (tag == kTagData && !flow->writesInFlight.empty()) {
    const uint64_t writes = flow->writesInFlight.front();
    flow->writesInFlight.pop_front();
    notifyWrites(*flow, writes);
  }
  if (Flow* f = flowForSocket(sock)) maybeShutdownOutboundWrite(*f);
}

void PLMTCPPath::socketDidCompleteWriteAllData(const PLMStreamSocketPtr& sock) {
  Flow* flow = flowForSocket(sock);
  if (!flow) return;
  dispatchToDelegate(
      mainClient_.delegate, mainClient_.queue,
      [info = flow->info](PLMOutboundPathDelegate& d, PLMOutboundPath& p) { d.outboundPathDidWriteAllData(p, info); });
}

void PLMTCPPath::socketDidCloseReadStream(const PLMStreamSocketPtr& sock) {
  Flow* flow = flowForSocket(sock);
  if (!flow) {
    if (isReusableSocket(sock)) {
      removeFromReusableConnections(std::static_pointer_cast<PLMTCPConnection>(sock), true, false);
    }
    return;
  }
  const auto& server = flow->codec().server();
  const std::string info = flow->info;
  if (flow->codec().anytlsSession() || (server && !flow->answered)) {
    // An AnyTLS session that ends takes every stream with it; a server that hangs up
    // before answering refused the flow.
    auto& book = flow->book();
    if (server && book.hasSentPayload && !flow->answered) {
      const std::string reason = PLMStreamSocket::connectionClosedError().message;
      PLMRequestLogManager::sharedManager().updateTCPRecordClosedReason(flow->index(), reason);
      addReasonForFailedServer(reason, server->tag(), book.checkablePolicyName);
    }
    PLMLogDebug("[PLMTCPPath] The connection-{}({}:{}) through <{}> closed.", flow->index(), flow->target(),
                flow->port(), flow->through());
    removeConnectionFromPool(info, true, false, std::nullopt);
    return;
  }
  flow->outboundReadEnded = true;
  const Client& client = clientFor(flow->localSource());
  auto delegate = client.delegate.lock();
  if (!delegate || !delegate->supportsHalfClose() || flow->clientWriteShut) {
    // Both directions are done, or the client cannot go on alone.
    removeConnectionFromPool(info, true, true, std::nullopt);
    return;
  }
  notifyClient(flow->localSource(),
               [info](PLMOutboundPathDelegate& d, PLMOutboundPath& p) { d.outboundPathDidCloseReadStream(p, info); });
}

void PLMTCPPath::socketDidDisconnect(const PLMStreamSocketPtr& sock, const std::optional<PLMError>& error) {
  if (!sock) return;
  std::erase_if(closingSockets_, [&](const std::shared_ptr<PLMTCPConnection>& s) { return s.get() == sock.get(); });
  auto* connection = dynamic_cast<PLMTCPConnection*>(sock.get());
  if (!connection) return;
  if (const auto& session = connection->outboundConnection()->anytlsSession()) {
    session->setState(PLMAnyTLSSession::kStateFailed);
  }
  if (isReusableSocket(sock)) {
    removeFromReusableConnections(std::static_pointer_cast<PLMTCPConnection>(sock), false, false);
    return;
  }
  Flow* flow = flowForSocket(sock);
  if (!flow || flow->book().noConnectionNeededForRewrite) return;
  const std::string info = flow->info;
  if (!error) {
    PLMLogDebug("[PLMTCPPath] The connection-{}({}:{}) through <{}> closed.", flow->index(), flow->target(),
                flow->port(), flow->through());
    removeConnectionFromPool(info, false, false, std::nullopt);
    return;
  }
  auto& book = flow->book();
  const std::string description = error->message;
  PLMRequestLogManager::sharedManager().updateTCPRecordClosedReason(flow->index(), description);
  const auto& server = flow->codec().server();
  if (server && book.hasSentPayload && !flow->answered) {
    addReasonForFailedServer(description, server->tag(), book.checkablePolicyName);
  }
  auto forgetFastest = [&] {
    if (book.concurrentConnectionType == kPLMSingleConnect && book.relayAddress && book.relayDomain &&
        services_.removeFailedFastestConnectedIP) {
      services_.removeFailedFastestConnectedIP(*book.relayAddress, *book.relayDomain);
    }
  };
  const std::string line = fmt::format("[PLMTCPPath] The connection-{}({}:{}) through <{}> closed: {}", flow->index(),
                                       flow->target(), flow->port(), flow->through(), description);
  if (error->domain == kPLMStreamSocketErrorDomain) {
    switch (error->code) {
      case PLMStreamSocketConnectTimeoutError:
        forgetFastest();
        PLMLogDebug("{}", line);
        break;
      case PLMStreamSocketTLSHandshakeTimeoutError:
      case PLMStreamSocketReadTimeoutError:
      case PLMStreamSocketWriteTimeoutError:
      case PLMStreamSocketReadMaxedOutError:
      case PLMStreamSocketClosedError:
        PLMLogDebug("{}", line);
        break;
      case PLMStreamSocketConnectionRefusedError:
      case PLMStreamSocketNoRouteToHostError:
        if (!book.matchedPolicyRoute.empty() && book.matchedPolicyRoute.back() == PLMPolicyNameDirect) {
          handleConnectionRefuseProcess(*flow, false);
        }
        forgetFastest();
        PLMLogError("{}", line);
        break;
      default:
        PLMLogWarning("{}", line);
        break;
    }
  } else {
    PLMLogWarning("{}", line);
  }
  const bool secured = flow->codec().TLSNegotiatedVersion().has_value();
  removeConnectionFromPool(info, false, false,
                           isOrderlyEnd(*error, secured) ? std::nullopt : std::optional<std::string>(description));
}
