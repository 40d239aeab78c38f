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

double poolNow() {
  return PLMOutboundConnection::currentTimestamp();
}

}  // namespace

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
  if (!session || !isReusableAnyTLSSession(session->state(), session->streamIndex(), flow.answered(),
                                           poolNow() - book.recentActiveDateInterval)) {
    return false;
  }
  if (reusableConnections_.size() >= PLMTCPPathMaxReusableConnections) {
    if (auto oldest = oldestReusableConnection()) removeFromReusableConnections(*oldest, true, false);
  }
  auto relay = flow.relay;
  relay->ownerContext = nullptr;
  reusableConnections_.push_back(relay);
  relay->park();
  if (session->state() == PLMAnyTLSSession::kStateStreamOpen) {
    if (recordStreamClose) {
      log.updateTCPRecordClosedReason(flow.index(), std::string(PLMTCPConnectionErrorAnyTLSStreamClose));
    }
    if (auto frame = session->buildCloseStreamFrame(); frame && !frame->empty()) {
      relay->socket()->writeDataEx({std::move(*frame)}, PLMTCPConnectionWriteTimeout,
                                   PLMOutboundRelay::kTagAnyTLSFrames);
    }
    session->setState(PLMAnyTLSSession::kStateStreamClosed);
  }
  book.recentActiveDateInterval = poolNow();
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
  if (!finishRecordAndKeepForReuse(*flow, true)) flow->relay->close(shouldDisconnect && needCompleteWrite);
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
  if (!finishRecordAndKeepForReuse(*flow, false)) flow->relay->close(false);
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

std::shared_ptr<PLMOutboundRelay> PLMTCPPath::dequeueReusableConnectionForServerTag(const std::string& tag) {
  if (reusableConnections_.empty() || tag.empty()) return nullptr;
  auto best = reusableConnections_.end();
  for (auto it = reusableConnections_.begin(); it != reusableConnections_.end(); ++it) {
    const auto& codec = (*it)->codec();
    const auto& server = codec.server();
    if (!server || !server->tag() || server->tag()->empty() || *server->tag() != tag) continue;
    if (best == reusableConnections_.end() ||
        codec.bookkeeping().originalConnectionIndex > (*best)->codec().bookkeeping().originalConnectionIndex) {
      best = it;
    }
  }
  if (best == reusableConnections_.end()) return nullptr;
  auto relay = *best;
  reusableConnections_.erase(best);
  return relay;
}

std::shared_ptr<PLMOutboundRelay> PLMTCPPath::oldestReusableConnection() const {
  std::shared_ptr<PLMOutboundRelay> oldest;
  for (const auto& relay : reusableConnections_) {
    if (!oldest ||
        relay->codec().bookkeeping().originalConnectionIndex < oldest->codec().bookkeeping().originalConnectionIndex) {
      oldest = relay;
    }
  }
  return oldest;
}

void PLMTCPPath::removeFromReusableConnections(const PLMOutboundRelay& relay, bool shouldDisconnect,
                                               bool needCompleteWrite) {
  auto it = std::find_if(reusableConnections_.begin(), reusableConnections_.end(),
                         [&](const std::shared_ptr<PLMOutboundRelay>& idle) { return idle.get() == &relay; });
  if (it == reusableConnections_.end()) return;
  auto kept = *it;
  if (const auto& session = kept->codec().anytlsSession()) session->setState(PLMAnyTLSSession::kStateFailed);
  reusableConnections_.erase(it);
  kept->close(shouldDisconnect && needCompleteWrite);
}

void PLMTCPPath::checkThenClearConnection() {
  const size_t count = flows_.size();
  const double t = poolNow();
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
  std::vector<std::shared_ptr<PLMOutboundRelay>> stale;
  for (const auto& relay : reusableConnections_) {
    if (t - relay->codec().bookkeeping().recentActiveDateInterval > PLMAnyTLSSessionMaxIdleInterval) {
      stale.push_back(relay);
    }
  }
  for (const auto& relay : stale) removeFromReusableConnections(*relay, true, false);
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
