#include "paths/PLMTCPPathReusePool.h"

#include <algorithm>

#include "entries/PLMServer.h"
#include "foundation/PLMRequestLogManager.h"
#include "outbound/PLMAnyTLSSession.h"
#include "paths/PLMTCPPath.h"
#include "paths/PLMTCPPathFlow.h"

PLMTCPPathReusePool::~PLMTCPPathReusePool() {
  closeAll();
}

bool PLMTCPPathReusePool::isReusableAnyTLSSession(uint8_t state, uint32_t streamIndex, bool answered, double idle) {
  return answered && idle < PLMAnyTLSSessionMaxIdleInterval && streamIndex < PLMAnyTLSSessionMaximumReuseCount &&
         (state == PLMAnyTLSSession::kStateStreamOpen || state == PLMAnyTLSSession::kStateStreamClosed);
}

bool PLMTCPPathReusePool::keep(PLMTCPPathFlow& flow, bool recordStreamClose) {
  auto& book = flow.book();
  const auto& session = flow.codec().anytlsSession();
  if (!session || !isReusableAnyTLSSession(session->state(), session->streamIndex(), flow.answered(),
                                           PLMOutboundConnection::currentTimestamp() - book.recentActiveDateInterval)) {
    return false;
  }
  if (relays_.size() >= PLMTCPPathMaxReusableConnections) {
    if (auto first = oldest()) remove(*first, true, false);
  }
  auto relay = flow.relay;
  relay->ownerContext = nullptr;
  relays_.push_back(relay);
  relay->park();
  if (session->state() == PLMAnyTLSSession::kStateStreamOpen) {
    if (recordStreamClose) {
      PLMRequestLogManager::sharedManager().updateTCPRecordClosedReason(
          flow.index(), std::string(PLMTCPConnectionErrorAnyTLSStreamClose));
    }
    if (auto frame = session->buildCloseStreamFrame(); frame && !frame->empty()) {
      relay->socket()->writeDataEx({std::move(*frame)}, PLMTCPConnectionWriteTimeout,
                                   PLMOutboundRelay::kTagAnyTLSFrames);
    }
    session->setState(PLMAnyTLSSession::kStateStreamClosed);
  }
  book.recentActiveDateInterval = PLMOutboundConnection::currentTimestamp();
  return true;
}

std::shared_ptr<PLMOutboundRelay> PLMTCPPathReusePool::takeForServerTag(const std::string& tag) {
  if (relays_.empty() || tag.empty()) return nullptr;
  auto best = relays_.end();
  for (auto it = relays_.begin(); it != relays_.end(); ++it) {
    const auto& codec = (*it)->codec();
    const auto& server = codec.server();
    if (!server || !server->tag() || server->tag()->empty() || *server->tag() != tag) continue;
    if (best == relays_.end() || (*it)->book().originalConnectionIndex > (*best)->book().originalConnectionIndex) {
      best = it;
    }
  }
  if (best == relays_.end()) return nullptr;
  auto relay = *best;
  relays_.erase(best);
  return relay;
}

std::shared_ptr<PLMOutboundRelay> PLMTCPPathReusePool::oldest() const {
  std::shared_ptr<PLMOutboundRelay> found;
  for (const auto& relay : relays_) {
    if (!found || relay->book().originalConnectionIndex < found->book().originalConnectionIndex) {
      found = relay;
    }
  }
  return found;
}

bool PLMTCPPathReusePool::contains(const PLMOutboundRelay& relay) const {
  return std::any_of(relays_.begin(), relays_.end(),
                     [&](const std::shared_ptr<PLMOutboundRelay>& idle) { return idle.get() == &relay; });
}

void PLMTCPPathReusePool::remove(const PLMOutboundRelay& relay, bool shouldDisconnect, bool needCompleteWrite) {
  auto it = std::find_if(relays_.begin(), relays_.end(),
                         [&](const std::shared_ptr<PLMOutboundRelay>& idle) { return idle.get() == &relay; });
  if (it == relays_.end()) return;
  auto kept = *it;
  if (const auto& session = kept->codec().anytlsSession()) session->setState(PLMAnyTLSSession::kStateFailed);
  relays_.erase(it);
  kept->close(shouldDisconnect && needCompleteWrite);
}

void PLMTCPPathReusePool::removeStale(double now) {
  std::vector<std::shared_ptr<PLMOutboundRelay>> stale;
  for (const auto& relay : relays_) {
    if (now - relay->book().recentActiveDateInterval > PLMAnyTLSSessionMaxIdleInterval) {
      stale.push_back(relay);
    }
  }
  for (const auto& relay : stale) remove(*relay, true, false);
}

void PLMTCPPathReusePool::closeAll(const std::function<bool(const PLMOutboundRelay&)>& drop) {
  std::vector<std::shared_ptr<PLMOutboundRelay>> dropped;
  std::erase_if(relays_, [&](const std::shared_ptr<PLMOutboundRelay>& relay) {
    if (drop && !drop(*relay)) return false;
    dropped.push_back(relay);
    return true;
  });
  for (auto& relay : dropped) relay->close(false);
}
