// The TCP path's flow removal, the reuse list of idle AnyTLS sockets, the idle sweep
// and the failure reports of checkable policies.
#include <algorithm>
#include <ctime>

#include "entries/PLMServer.h"
#include "foundation/PLMRequestLogManager.h"
#include "outbound/PLMAnyTLSSession.h"
#include "paths/PLMTCPPath.h"
#include "paths/PLMTCPPathFlow.h"
#include "platform/PLMLog.h"

namespace {

double now() {
  return PLMOutboundConnection::currentTimestamp();
}

// A socket closing after its writes gets this long before it is closed anyway.
constexpr auto kClosingGrace = std::chrono::seconds(30);

}  // namespace

void PLMTCPPath::closeSocket(const std::shared_ptr<PLMTCPConnection>& socket, bool afterWriting) {
  if (!afterWriting || socket->outboundConnection()->bookkeeping().connectingTimestamp == 0) {
    socket->setDelegate({});
    socket->disconnectAsync();
    return;
  }
  // The socket holds itself only weakly: keep it until its close is reported, so its
  // queued writes (a WebSocket close frame, the client's last bytes) still go out.
  closingSockets_.push_back(socket);
  socket->disconnectAfterWriting();
  std::weak_ptr<PLMTCPConnection> weak = socket;
  queue_->after(kClosingGrace, [weak] {
    if (auto s = weak.lock()) s->disconnectAsync();
  });
}

bool PLMTCPPath::isReusableAnyTLSSession(uint8_t state, uint32_t streamIndex, bool answered, double idle) {
  return answered && idle < PLMAnyTLSSessionMaxIdleInterval && streamIndex < PLMAnyTLSSessionMaximumReuseCount &&
         (state == PLMAnyTLSSession::kStateStreamOpen || state == PLMAnyTLSSession::kStateStreamClosed);
}

std::optional<PLMError> PLMTCPPath::errorForReason(const std::optional<std::string>& reason, bool networkChange) const {
  if (!reason) return std::nullopt;
  return PLMError(PLMTCPPathErrorDomain,
                  networkChange ? PLMTCPPathErrorNetworkChangedError : PLMTCPPathErrorClosedWithReason, *reason);
}

bool PLMTCPPath::finishRecordAndKeepForReuse(Flow& flow, bool recordStreamClose) {
  auto& book = flow.book();
  auto& log = PLMRequestLogManager::sharedManager();
  log.updateTCPRecordReceived(flow.index(), book.receivedBytes, book.connectedTimestamp == 0 ? 0 : book.sentBytes);
  log.updateTCPRecordWithDestroyDate(flow.index(), static_cast<int64_t>(std::time(nullptr)));

  const auto& session = flow.codec().anytlsSession();
  if (!session || !isReusableAnyTLSSession(session->state(), session->streamIndex(), flow.answered,
                                           now() - book.recentActiveDateInterval)) {
    return false;
  }
  if (reusableConnections_.size() >= PLMTCPPathMaxReusableConnections) {
    if (auto oldest = oldestReusableConnection()) removeFromReusableConnections(oldest, true, false);
  }
  auto socket = flow.socket;
  reusableConnections_.push_back(socket);
  socket->cancelPendingReadsAsynchronously();
  if (session->state() == PLMAnyTLSSession::kStateStreamOpen) {
    if (recordStreamClose) {
      log.updateTCPRecordClosedReason(flow.index(), std::string(PLMTCPConnectionErrorAnyTLSStreamClose));
    }
    if (auto frame = session->buildCloseStreamFrame(); frame && !frame->empty()) {
      socket->writeDataEx({std::move(*frame)}, PLMTCPConnectionWriteTimeout, kTagAnyTLSFrames);
    }
    session->setState(PLMAnyTLSSession::kStateStreamClosed);
  }
  book.recentActiveDateInterval = now();
  return true;
}

void PLMTCPPath::removeConnectionFromPool(const std::string& tunnelMapInfo, bool shouldDisconnect,
                                          bool needCompleteWrite, const std::optional<std::string>& reason,
                                          bool networkChangeEvent) {
  auto it = flows_.find(tunnelMapInfo);
  if (it == flows_.end()) return;
  std::unique_ptr<Flow> flow = std::move(it->second);
  flows_.erase(it);
  if (networkChangeEvent && reason) {
    PLMRequestLogManager::sharedManager().updateTCPRecordClosedReason(flow->index(), reason);
  }
  if (!finishRecordAndKeepForReuse(*flow, true)) {
    if (shouldDisconnect) {
      closeSocket(flow->socket, needCompleteWrite);
    } else {
      flow->socket->setDelegate({});
    }
  }
  notifyClient(flow->localSource(),
               [info = tunnelMapInfo, error = errorForReason(reason, networkChangeEvent)](
                   PLMOutboundPathDelegate& d, PLMOutboundPath& p) { d.outboundPathDidDisconnect(p, info, error); });
  PLMLogVerbose("[PLMTCPPath] Removed connection-{}({}:{}) out from pool({}).", flow->index(), flow->target(),
                flow->port(), flows_.size());
}

void PLMTCPPath::removeConnectionDelayCallBack(bool delay, const std::string& tunnelMapInfo,
                                               const std::optional<std::string>& reason) {
  auto it = flows_.find(tunnelMapInfo);
  if (it == flows_.end()) return;
  std::unique_ptr<Flow> flow = std::move(it->second);
  flows_.erase(it);
  if (!finishRecordAndKeepForReuse(*flow, false)) closeSocket(flow->socket, false);
  const Client client = clientFor(flow->localSource());
  std::weak_ptr<PLMTCPPath> weak = self();
  auto tell = [weak, client, info = tunnelMapInfo, error = errorForReason(reason, false)] {
    auto path = weak.lock();
    if (!path) return;
    path->dispatchToDelegate(
        client.delegate, client.queue,
        [info, error](PLMOutboundPathDelegate& d, PLMOutboundPath& p) { d.outboundPathDidDisconnect(p, info, error); });
  };
  if (delay) {
    queue_->after(std::chrono::seconds(1), std::move(tell));
  } else {
    tell();
  }
  PLMLogVerbose("[PLMTCPPath] Removed connection-{}({}:{}) out from pool({}).", flow->index(), flow->target(),
                flow->port(), flows_.size());
}

void PLMTCPPath::replaceConnectionInPool(const std::string& tunnelMapInfo, std::shared_ptr<PLMTCPConnection> socket) {
  Flow* flow = flowForInfo(tunnelMapInfo);
  if (!flow) return;
  if (flow->socket && flow->socket != socket) closeSocket(flow->socket, false);
  flow->socket = std::move(socket);
}

std::shared_ptr<PLMTCPConnection> PLMTCPPath::dequeueReusableConnectionForServerTag(const std::string& tag) {
  if (reusableConnections_.empty() || tag.empty()) return nullptr;
  auto best = reusableConnections_.end();
  for (auto it = reusableConnections_.begin(); it != reusableConnections_.end(); ++it) {
    const auto& codec = *(*it)->outboundConnection();
    const auto& server = codec.server();
    if (!server || !server->tag() || server->tag()->empty() || *server->tag() != tag) continue;
    if (best == reusableConnections_.end() ||
        codec.bookkeeping().originalConnectionIndex >
            (*best)->outboundConnection()->bookkeeping().originalConnectionIndex) {
      best = it;
    }
  }
  if (best == reusableConnections_.end()) return nullptr;
  auto socket = *best;
  reusableConnections_.erase(best);
  return socket;
}

std::shared_ptr<PLMTCPConnection> PLMTCPPath::oldestReusableConnection() const {
  std::shared_ptr<PLMTCPConnection> oldest;
  for (const auto& socket : reusableConnections_) {
    if (!oldest || socket->outboundConnection()->bookkeeping().originalConnectionIndex <
                       oldest->outboundConnection()->bookkeeping().originalConnectionIndex) {
      oldest = socket;
    }
  }
  return oldest;
}

void PLMTCPPath::removeFromReusableConnections(const std::shared_ptr<PLMTCPConnection>& socket, bool shouldDisconnect,
                                               bool needCompleteWrite) {
  auto it = std::find(reusableConnections_.begin(), reusableConnections_.end(), socket);
  if (it == reusableConnections_.end()) return;
  auto kept = *it;
  if (const auto& session = kept->outboundConnection()->anytlsSession()) {
    session->setState(PLMAnyTLSSession::kStateFailed);
  }
  reusableConnections_.erase(it);
  if (shouldDisconnect) {
    closeSocket(kept, needCompleteWrite);
  } else {
    kept->setDelegate({});
  }
}

void PLMTCPPath::checkThenClearConnection() {
  const size_t count = flows_.size();
  const double t = now();
  uint64_t active = 0;
  std::vector<std::string> marked;
  std::optional<std::string> longest;
  double longestIdle = 0;
  for (const auto& [info, flow] : flows_) {
    const auto& book = flow->book();
    const double idle = t - book.recentActiveDateInterval;
    if (book.evaluationState == kPLMEvaluationSocketAssigned) {
      active++;
      if (idle > longestIdle) {
        longestIdle = idle;
        longest = info;
      }
    }
    if (idle > PLMTCPConnectionMaxIdleInterval &&
        (count > PLMTCPConnectionMaxIdleTCPConnection || flow->codec().anytlsSession())) {
      marked.push_back(info);
    }
  }
  for (const auto& info : marked) removeConnectionFromPool(info, true, false, std::nullopt);
  if (active > maxNumberOfTCPConnections_ && marked.empty() && longest) {
    removeConnectionFromPool(*longest, true, false, std::nullopt);
  }
  if (flows_.size() > maxNumberOfTCPConnections_) {
    PLMLogDebug("[PLMTCPPath] Number of connections {}", flows_.size());
  }
  std::vector<std::shared_ptr<PLMTCPConnection>> stale;
  for (const auto& socket : reusableConnections_) {
    if (t - socket->outboundConnection()->bookkeeping().recentActiveDateInterval > PLMAnyTLSSessionMaxIdleInterval) {
      stale.push_back(socket);
    }
  }
  for (const auto& socket : stale) removeFromReusableConnections(socket, true, false);
}

void PLMTCPPath::addReasonForFailedServer(const std::optional<std::string>& reason,
                                          const std::optional<std::string>& serverTag,
                                          const std::optional<std::string>& policyName) {
  if (!reason || !serverTag || !policyName) return;
  if (++failedPolicies_[*policyName] != 1) return;
  PLMLogWarning(
      "[PLMTCPPath]The server {} in policy {} encountered too many fails, notify the policy checking process.",
      *serverTag, *policyName);
  auto server = services_.fetchServer ? services_.fetchServer(*serverTag) : nullptr;
  if (!server || !services_.recheckPolicy) return;
  std::weak_ptr<PLMTCPPath> weak = self();
  auto queue = queue_;
  services_.recheckPolicy(*policyName, server, [weak, queue, policy = *policyName](bool) {
    queue->async([weak, policy] {
      if (auto path = weak.lock()) path->markAvailableForCheckablePolicy(policy);
    });
  });
}

void PLMTCPPath::markAvailableForCheckablePolicy(const std::string& policyName) {
  failedPolicies_.erase(policyName);
}
