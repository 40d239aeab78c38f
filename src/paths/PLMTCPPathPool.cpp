// The TCP path's flow removal and the idle sweep.
#include <algorithm>
#include <ctime>

#include "entries/PLMServer.h"
#include "foundation/PLMRequestLogManager.h"
#include "outbound/PLMAnyTLSSession.h"
#include "paths/PLMTCPPath.h"
#include "paths/PLMTCPPathClients.h"
#include "paths/PLMTCPPathFlow.h"
#include "paths/PLMTCPPathReusePool.h"
#include "platform/PLMLog.h"

namespace {

double poolNow() {
  return PLMOutboundConnection::currentTimestamp();
}

}  // namespace

bool PLMTCPPath::isReusableAnyTLSSession(uint8_t state, uint32_t streamIndex, bool answered, double idle) {
  return PLMTCPPathReusePool::isReusableAnyTLSSession(state, streamIndex, answered, idle);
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
  return reusePool_->keep(flow, recordStreamClose);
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
  const PLMTCPPathClients::Client client = clients_->forSource(flow->localSource());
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
  reusePool_->removeStale(t);
}
