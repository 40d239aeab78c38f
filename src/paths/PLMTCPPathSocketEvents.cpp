// The TCP path as the owner of its relays: connect, TLS, write completions, the
// destination's end of stream and the close.
#include <cerrno>

#include "entries/PLMServer.h"
#include "foundation/PLMRequestLogManager.h"
#include "outbound/PLMAnyTLSSession.h"
#include "paths/PLMTCPPath.h"
#include "paths/PLMTCPPathClients.h"
#include "paths/PLMTCPPathFailedPolicies.h"
#include "paths/PLMTCPPathFlow.h"
#include "paths/PLMTCPPathReusePool.h"
#include "platform/PLMLog.h"
#include "routing/PLMPolicyRoute.h"

namespace {

double now() {
  return PLMOutboundConnection::currentTimestamp();
}

}  // namespace

void PLMTCPPath::relayDidConnect(PLMOutboundRelay& relay, const std::string& host, uint16_t port) {
  Flow* flow = flowOf(relay);
  if (!flow) return;
  auto& book = flow->book();
  PLMLogDebug("[PLMTCPPath] The connection-{}({}:{}) through <{}> connected to {}:{}, handshake takes {} seconds",
              flow->index(), flow->target(), flow->port(), flow->through(), host, port,
              book.connectedTimestamp - book.connectingTimestamp);
  auto& log = PLMRequestLogManager::sharedManager();
  if (!host.empty() && book.concurrentConnectionType != kPLMSingleConnect && book.relayDomain) {
    book.relayAddress = host;
    log.modifyTCPRecordRelayAddress(flow->index(), host);
    if (services_.updateFastestConnectedIP) services_.updateFastestConnectedIP(host, *book.relayDomain);
  }
  book.boundInterface =
      services_.interfaceNameFromIPAddress ? services_.interfaceNameFromIPAddress(*book.boundAddress) : std::nullopt;
  log.updateTCPRecordForceInterface(flow->index(), book.boundInterface, book.boundAddress);
  log.updateTCPRecordConnectedTime(flow->index(), book.connectedTimestamp, false);
  notifyClient(flow->localSource(), [info = flow->info](PLMOutboundPathDelegate& d, PLMOutboundPath& p) {
    d.outboundPathDidConnect(p, info);
  });
}

void PLMTCPPath::relayDidCheckFastOpen(PLMOutboundRelay& relay, bool fastOpenWorked, double handshakeDuration) {
  Flow* flow = flowOf(relay);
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

void PLMTCPPath::relayDidNegotiateTLS(PLMOutboundRelay& relay, const std::string& version, const std::string& cipher,
                                      bool sessionReused) {
  Flow* flow = flowOf(relay);
  if (!flow) return;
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

void PLMTCPPath::relayDidWrite(PLMOutboundRelay& relay, uint64_t writes) {
  if (Flow* flow = flowOf(relay)) notifyWrites(*flow, writes);
}

void PLMTCPPath::relayDidWriteAll(PLMOutboundRelay& relay) {
  Flow* flow = flowOf(relay);
  if (!flow) return;
  const PLMTCPPathClients::Client& mainClient = clients_->main();
  dispatchToDelegate(
      mainClient.delegate, mainClient.queue,
      [info = flow->info](PLMOutboundPathDelegate& d, PLMOutboundPath& p) { d.outboundPathDidWriteAllData(p, info); });
}

void PLMTCPPath::relayDidCloseReadStream(PLMOutboundRelay& relay) {
  Flow* flow = flowOf(relay);
  if (!flow) {
    if (reusePool_->contains(relay)) reusePool_->remove(relay, true, false);
    return;
  }
  const auto& server = flow->codec().server();
  const std::string info = flow->info;
  if (flow->codec().anytlsSession() || (server && !flow->answered())) {
    // An AnyTLS session that ends takes every stream with it; a server that hangs up
    // before answering refused the flow.
    auto& book = flow->book();
    if (server && book.hasSentPayload && !flow->answered()) {
      const std::string reason = PLMStreamSocket::connectionClosedError().message;
      PLMRequestLogManager::sharedManager().updateTCPRecordClosedReason(flow->index(), reason);
      failedPolicies_->addReasonForFailedServer(reason, server->tag(), book.checkablePolicyName);
    }
    PLMLogDebug("[PLMTCPPath] The connection-{}({}:{}) through <{}> closed.", flow->index(), flow->target(),
                flow->port(), flow->through());
    removeConnectionFromPool(info, true, false, std::nullopt);
    return;
  }
  const PLMTCPPathClients::Client& client = clients_->forSource(flow->localSource());
  auto delegate = client.delegate.lock();
  if (!delegate || !delegate->supportsHalfClose() || flow->clientWriteShut) {
    // Both directions are done, or the client cannot go on alone.
    removeConnectionFromPool(info, true, true, std::nullopt);
    return;
  }
  notifyClient(flow->localSource(),
               [info](PLMOutboundPathDelegate& d, PLMOutboundPath& p) { d.outboundPathDidCloseReadStream(p, info); });
}

void PLMTCPPath::relayDidDisconnect(PLMOutboundRelay& relay, const std::optional<PLMError>& error) {
  if (reusePool_->contains(relay)) {
    reusePool_->remove(relay, false, false);
    return;
  }
  Flow* flow = flowOf(relay);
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
  if (server && book.hasSentPayload && !flow->answered()) {
    failedPolicies_->addReasonForFailedServer(description, server->tag(), book.checkablePolicyName);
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
  removeConnectionFromPool(
      info, false, false,
      PLMOutboundRelay::isOrderlyEnd(*error, secured) ? std::nullopt : std::optional<std::string>(description));
}
