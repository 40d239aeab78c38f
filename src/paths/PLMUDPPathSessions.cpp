// The UDP path's datagrams and sessions: writes and the send queue, the session
// sockets' and the TCP path's callbacks, removal, eviction and the session limit, the
// records of dropped and blocked datagrams, and closing everything.
#include <ctime>

#include "foundation/PLMRequestLogManager.h"
#include "outbound/PLMOutboundConnection.h"
#include "outbound/PLMUDPSession.h"
#include "paths/PLMTCPPath.h"
#include "paths/PLMUDPPath.h"
#include "platform/PLMLog.h"
#include "socket/PLMStreamSocket.h"

namespace {

constexpr double kIgnoredDestinationsWindow = 30;

}  // namespace

// ---- writing

void PLMUDPPath::writeUDPPayload(PLMFlowId flow, PLMUDPPayload payload) {
  // A client on the path's queue (the engine's UDP stack) writes in place: its adds run
  // in place too, so the order holds.
  if (queue_->isCurrent()) return writeDatagram(std::move(payload), flow);
  std::weak_ptr<PLMUDPPath> weak = self();
  queue_->async([weak, payload = std::move(payload), flow]() mutable {
    if (auto path = weak.lock()) path->writeDatagram(std::move(payload), flow);
  });
}

void PLMUDPPath::writeDatagram(PLMUDPPayload payload, PLMFlowId id) {
  Entry* entry = entryWithId(id);
  if (!entry) {
    droppedNoSession_.fetch_add(1, std::memory_order_relaxed);
    PLMLogVerbose("[PLMUDPPath] {} Can't write data, UDP session hasn't been added", id);
    return;
  }
  const PLMFlowState state = entry->stage.state();
  if (state != PLMFlowState::kRelaying && state != PLMFlowState::kRouting) {
    droppedRefused_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // A session on its socket sends at once: the socket queues what the kernel cannot
  // take yet.
  if (state == PLMFlowState::kRelaying && !entry->session->outboundConnection()->isUDPOverTCP()) {
    sendOrRefuse(*entry, payload, std::nullopt);
    return;
  }
  if (entry->session->outboundConnection()->isUDPOverTCP()) return writeOverTCP(*entry, std::move(payload));
  // A decision in progress has its queue from creation on.
  if (entry->cached && entry->cached->size() < PLMUDPPathMaxCachedDatagrams) {
    entry->cached->push_back(std::move(payload));
  } else {
    droppedQueueFull_.fetch_add(1, std::memory_order_relaxed);
  }
}

void PLMUDPPath::writeOverTCP(Entry& entry, PLMUDPPayload payload) {
  const size_t size = payload.payload.size();
  if (entry.stage.state() == PLMFlowState::kRelaying) {
    if (entry.carriedBytes + size > PLMUDPPathMaxCarrierBytes) {
      droppedQueueFull_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    carry(entry, payload);
    return;
  }
  if (!entry.carrierOpening) {
    // The client is still there: a session waiting out a pause is not idle.
    entry.session->book().recentActiveDateInterval = now();
    if (now() < entry.carrierRetryAt) {
      droppedRefused_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    entry.cached.emplace();
    openCarrier(entry);
    if (!entry.carrierOpening) return;
  }
  if (!entry.cached) entry.cached.emplace();
  if (entry.cachedBytes + size > PLMUDPPathMaxCarrierBytes) {
    droppedQueueFull_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  entry.cachedBytes += size;
  entry.cached->push_back(std::move(payload));
}

void PLMUDPPath::carry(Entry& entry, const PLMUDPPayload& payload) {
  entry.carried.push_back(payload.payload.size());
  entry.carriedBytes += payload.payload.size();
  sendDatagram(entry, payload);
}

void PLMUDPPath::openCarrier(Entry& entry) {
  auto& connection = *entry.session->outboundConnection();
  const auto& server = connection.server();
  if (!udpOverTcpPath_ || !server) {
    refuse(entry, std::nullopt);
    PLMLogError("[PLMUDPPath] {} No TCP path for UDP over TCP, drop session-{}({}:{})", entry.ref.id,
                connection.connectionIndex(), connection.targetAddress(), connection.targetPort());
    return;
  }
  entry.carrierOpening = true;
  entry.carrierAnswered = false;
  entry.carried.clear();
  entry.carriedBytes = 0;
  entry.cachedBytes = 0;
  if (entry.cached) {
    for (const auto& waiting : *entry.cached) entry.cachedBytes += waiting.payload.size();
  }
  // The flow's handle on the TCP path is its own: the TCP path's news name the entry.
  udpOverTcpPath_->addOutboundConnectionForUDPClient(
      connection.fromSourceAddress(), PLMFlowRef(connection.connectionInfo(), entry.ref.id, {}),
      connection.targetAddress(), connection.targetPort(), std::nullopt, server->tag());
}

void PLMUDPPath::carrierFailed(Entry& entry, const std::optional<PLMError>& error) {
  const auto& connection = *entry.session->outboundConnection();
  const std::string reason = error ? error->localizedDescription() : std::string("UDP over TCP carrier closed");
  PLMRequestLogManager::sharedManager().updateUDPRecordClosedReason(connection.connectionIndex(), reason);
  entry.carrierPause = entry.carrierPause > 0 ? std::min(entry.carrierPause * 2, PLMUDPPathCarrierMaxPause)
                                              : PLMUDPPathCarrierFirstPause;
  entry.carrierRetryAt = now() + entry.carrierPause;
  entry.carrierOpening = false;
  if (entry.cached) droppedRefused_.fetch_add(entry.cached->size(), std::memory_order_relaxed);
  entry.cached.reset();
  entry.cachedBytes = 0;
  entry.carried.clear();
  entry.carriedBytes = 0;
  entry.stage.moveTo(PLMFlowState::kRouting, "the carrier failed");
  PLMLogError("[PLMUDPPath] {} The session-{}({}:{}) lost its carrier: {}; the next in {} s", entry.ref.id,
              connection.connectionIndex(), connection.targetAddress(), connection.targetPort(), reason,
              entry.carrierPause);
}

bool PLMUDPPath::sendOrRefuse(Entry& entry, const PLMUDPPayload& payload, const std::optional<std::string>& decision) {
  if (sendDatagram(entry, payload)) return true;
  droppedRefused_.fetch_add(1, std::memory_order_relaxed);
  const auto& connection = *entry.session->outboundConnection();
  if (decision) {
    PLMLogError("[PLMUDPPath] {} Wrap data failed {}, drop session-{}({}:{})", entry.ref.id, *decision,
                connection.connectionIndex(), connection.targetAddress(), connection.targetPort());
  } else {
    PLMLogError("[PLMUDPPath] {} Wrap data failed, drop session-{}({}:{})", entry.ref.id, connection.connectionIndex(),
                connection.targetAddress(), connection.targetPort());
  }
  return false;
}

// On its socket every datagram that waited for the route goes out now, in order.
void PLMUDPPath::sendCachedOrRefuse(Entry& entry, const std::optional<std::string>& decision) {
  auto waiting = std::move(entry.cached);
  entry.cached.reset();
  if (!waiting) return;
  for (const auto& payload : *waiting) {
    if (!sendOrRefuse(entry, payload, decision)) return;
  }
}

bool PLMUDPPath::sendDatagram(Entry& entry, const PLMUDPPayload& payload) {
  auto& connection = *entry.session->outboundConnection();
  auto& book = entry.session->book();
  if (connection.isUDPOverTCP()) {
    book.recentActiveDateInterval = now();
    if (udpOverTcpPath_) udpOverTcpPath_->writeUDPPayload(entry.ref.id, payload);
    return true;
  }
  PLMData bytes = wrapDatagram(connection, payload);
  if (bytes.empty()) {
    refuse(entry, std::nullopt);
    return false;
  }
  book.recentActiveDateInterval = now();
  // The socket makes its descriptor with the first send and reads from then on.
  if (!book.readyToReceiveUDPData) {
    book.readyToReceiveUDPData = true;
    PLMError error;
    if (!entry.session->beginReceiving(&error))
      PLMLogError("[PLMUDPPath] {} The session-{}({}:{}) cannot receive: {}", entry.ref.id,
                  connection.connectionIndex(), connection.targetAddress(), connection.targetPort(), error.message);
  }
  // A direct session follows each datagram's own destination (one socket may talk to
  // several ports of the destination).
  if (!connection.server() && payload.toIP) {
    entry.session->sendData(std::move(bytes), *payload.toIP, payload.toPort, PLMUDPSessionSendTimeout, 0);
  } else {
    entry.session->sendData(std::move(bytes), book.relayAddress.value_or(""), book.relayPort, PLMUDPSessionSendTimeout,
                            0);
  }
  return true;
}

void PLMUDPPath::deliver(Entry& entry, PLMUDPPayload payload) {
  auto& book = entry.session->book();
  book.recentActiveDateInterval = now();
  // A client on the path's own queue hears at once.
  if (delegateQueue() && delegateQueue()->isCurrent() && delegateQueue() == queue_) {
    if (auto client = delegate()) {
      client->outboundPathDidReadUDPPayload(*this, std::move(payload), entry.ref);
    }
    return;
  }
  dispatchToDelegate(
      delegate(), delegateQueue(),
      [payload = std::move(payload), info = entry.ref](PLMOutboundPathDelegate& d, PLMOutboundPath& p) mutable {
        d.outboundPathDidReadUDPPayload(p, std::move(payload), info);
      });
}

// ---- session sockets

void PLMUDPPath::udpSocketDidNotSendDataWithTag(const PLMUDPSocketPtr& sock, int64_t, const PLMError& error) {
  Entry* entry = entryForSocket(sock);
  if (!entry) return;
  // Only this datagram is lost; the session and its source port stay (see the header).
  droppedSendFailed_.fetch_add(1, std::memory_order_relaxed);
  const auto connection = entry->session->outboundConnection();
  PLMLogVerbose("[PLMUDPPath] {} The session-{}({}:{}) <{}> send data with error {}.", entry->ref.id,
                connection->connectionIndex(), connection->targetAddress(), connection->targetPort(),
                connection->connectionInfo(), error.localizedDescription());
}

void PLMUDPPath::udpSocketDidReceiveData(const PLMUDPSocketPtr& sock, PLMData& data, const PLMData& address,
                                         const std::shared_ptr<void>&) {
  Entry* entry = entryForSocket(sock);
  if (!entry) return;
  auto& connection = *entry->session->outboundConnection();
  auto& book = entry->session->book();
  PLMUDPSession::receiveDataWithLength(data.size(), connection.serverName());
  book.receivedBytes += data.size();
  PLMLogVerbose("[PLMUDPPath] {} The session-{}({}:{}) <{}> did receceive data {}.", entry->ref.id,
                connection.connectionIndex(), connection.targetAddress(), connection.targetPort(),
                connection.connectionInfo(), data.size());
  auto payload = unwrapDatagram(connection, data);
  if (!payload || payload->payload.empty()) return;
  if (!connection.server()) {
    payload->fromIP = PLMStreamSocket::hostFromAddress(address);
    payload->fromPort = PLMStreamSocket::portFromAddress(address);
  }
  if (payload->fromIP && payload->fromIP->empty()) payload->fromIP.reset();
  deliver(*entry, std::move(*payload));
}

void PLMUDPPath::udpSocketDidClose(const PLMUDPSocketPtr& sock, const std::optional<PLMError>& error) {
  Entry* entry = entryForSocket(sock);
  if (!entry) return;
  const auto connection = entry->session->outboundConnection();
  const PLMFlowId id = entry->ref.id;
  if (error) {
    PLMRequestLogManager::sharedManager().updateUDPRecordClosedReason(connection->connectionIndex(),
                                                                      error->localizedDescription());
    if (error->code == PLMUDPSocketSendTimeoutError || error->code == PLMUDPSocketClosedError) {
      PLMLogDebug("[PLMUDPPath] {} The session-{}({}:{}) closed: {}", id, connection->connectionIndex(),
                  connection->targetAddress(), connection->targetPort(), error->localizedDescription());
    } else {
      PLMLogError("[PLMUDPPath] {} The session-{}({}:{}) closed: {}", id, connection->connectionIndex(),
                  connection->targetAddress(), connection->targetPort(), error->localizedDescription());
    }
  } else {
    PLMLogDebug("[PLMUDPPath] {} The session-{}({}:{}) closed", id, connection->connectionIndex(),
                connection->targetAddress(), connection->targetPort());
  }
  removeSession(id, false);
}

// ---- the TCP path's UDP-over-TCP callbacks (each names the entry by its handle)

void PLMUDPPath::outboundPathDidConnect(PLMOutboundPath&, const PLMFlowRef& tunnelMapInfo) {
  Entry* entry = entryWithId(tunnelMapInfo.id);
  if (!entry) return;
  entry->stage.moveForwardTo(PLMFlowState::kRelaying, "connected over TCP");
  entry->carrierOpening = false;
  // A row that took an earlier carrier's error no longer stands for this one.
  if (entry->carrierPause > 0) {
    PLMRequestLogManager::sharedManager().updateUDPRecordClosedReason(
        entry->session->outboundConnection()->connectionIndex(), std::nullopt);
  }
  auto waiting = std::move(entry->cached);
  entry->cached.reset();
  entry->cachedBytes = 0;
  if (!waiting) return;
  for (const auto& payload : *waiting) carry(*entry, payload);
}

void PLMUDPPath::outboundPathDidWriteData(PLMOutboundPath&, const PLMFlowRef& tunnelMapInfo) {
  Entry* entry = entryWithId(tunnelMapInfo.id);
  if (!entry) return;
  if (!entry->carried.empty()) {
    entry->carriedBytes -= entry->carried.front();
    entry->carried.pop_front();
  }
  const auto& connection = *entry->session->outboundConnection();
  PLMLogVerbose("[PLMUDPPath] {} The session-{}({}:{}) <{}> did send data.", entry->ref.id,
                connection.connectionIndex(), connection.targetAddress(), connection.targetPort(), tunnelMapInfo);
}

void PLMUDPPath::outboundPathDidReadUDPData(PLMOutboundPath&, PLMData data, const std::optional<std::string>& fromIP,
                                            uint16_t fromPort, const PLMFlowRef& tunnelMapInfo) {
  Entry* entry = entryWithId(tunnelMapInfo.id);
  if (!entry) return;
  auto& connection = *entry->session->outboundConnection();
  entry->session->book().receivedBytes += data.size();
  if (!entry->carrierAnswered) {
    entry->carrierAnswered = true;
    entry->carrierPause = 0;
  }
  PLMLogVerbose("[PLMUDPPath] {} The session-{}({}:{}) <{}> did receceive data {}.", entry->ref.id,
                connection.connectionIndex(), connection.targetAddress(), connection.targetPort(), tunnelMapInfo.info,
                data.size());
  std::optional<std::string> sender = fromIP && !fromIP->empty() ? fromIP : std::nullopt;
  deliver(*entry, PLMUDPPayload::initWithPayload(std::move(data), std::move(sender), fromPort));
}

void PLMUDPPath::outboundPathDidReadData(PLMOutboundPath& path, PLMData data, const PLMFlowRef& tunnelMapInfo) {
  outboundPathDidReadUDPData(path, std::move(data), std::nullopt, 0, tunnelMapInfo);
}

void PLMUDPPath::outboundPathDidDisconnect(PLMOutboundPath&, const PLMFlowRef& tunnelMapInfo,
                                           const std::optional<PLMError>& error) {
  Entry* entry = entryWithId(tunnelMapInfo.id);
  if (!entry) return;
  // A carrier the server ended before a word (a refused password, a server going down)
  // is a failed one: the next would most likely end the same way.
  if (!entry->carrierAnswered && entry->stage.state() != PLMFlowState::kClosing) {
    carrierFailed(*entry, error);
    return;
  }
  const auto& connection = *entry->session->outboundConnection();
  PLMLogDebug("[PLMUDPPath] {} The session-{}({}:{}) closed", entry->ref.id, connection.connectionIndex(),
              connection.targetAddress(), connection.targetPort());
  removeSession(tunnelMapInfo.id, false);
}

void PLMUDPPath::outboundPathDidNotConnect(PLMOutboundPath&, const PLMFlowRef& tunnelMapInfo,
                                           const std::optional<PLMError>& error) {
  Entry* entry = entryWithId(tunnelMapInfo.id);
  if (!entry || entry->stage.state() == PLMFlowState::kClosing) return;
  carrierFailed(*entry, error);
}

// ---- removal and eviction

void PLMUDPPath::removeSession(PLMFlowId id, bool shouldClose) {
  auto found = udpSessionPool_.find(id);
  if (found == udpSessionPool_.end()) return;
  std::shared_ptr<PLMUDPSession> session = std::move(found->second.session);
  const PLMFlowRef tunnelMapInfo = std::move(found->second.ref);
  auto named = idsByInfo_.find(tunnelMapInfo.info);
  if (named != idsByInfo_.end() && named->second == id) idsByInfo_.erase(named);
  // What still waited for the route or the TCP path leaves with the session.
  if (found->second.cached) droppedRefused_.fetch_add(found->second.cached->size(), std::memory_order_relaxed);
  udpSessionPool_.erase(found);
  session->setDelegate({});
  const auto connection = session->outboundConnection();
  const auto& book = session->book();
  auto& log = PLMRequestLogManager::sharedManager();
  log.updateUDPRecordReceived(connection->connectionIndex(), book.receivedBytes, book.sentBytes);
  log.updateUDPRecordWithDestroyDate(connection->connectionIndex(), static_cast<int64_t>(std::time(nullptr)));
  if (shouldClose) {
    if (connection->isUDPOverTCP() && udpOverTcpPath_) {
      udpOverTcpPath_->close(id);
    } else {
      session->close();
    }
  }
  dispatchToDelegate(delegate(), delegateQueue(), [tunnelMapInfo](PLMOutboundPathDelegate& d, PLMOutboundPath& p) {
    d.outboundPathDidDisconnect(p, tunnelMapInfo, std::nullopt);
  });
  PLMLogVerbose("[PLMUDPPath] {} Removed session-{}({}:{}) <{}> out from pool({}).", id, connection->connectionIndex(),
                connection->targetAddress(), connection->targetPort(), tunnelMapInfo, udpSessionPool_.size());
}

void PLMUDPPath::checkThenClearSession() {
  const double current = now();
  std::vector<PLMFlowId> marked;
  std::optional<PLMFlowId> longestIdle;
  double longest = -1;
  for (const auto& [id, entry] : udpSessionPool_) {
    const auto& connection = *entry.session->outboundConnection();
    const auto& book = entry.session->book();
    const double idle = current - book.recentActiveDateInterval;
    if (idle > PLMUDPSessionMaxIdleInterval || (idle > PLMUDPSessionSendTimeout && book.receivedBytes == 0)) {
      PLMLogDebug("[PLMUDPPath] {} Destroy inactive session-{}({}:{}).", id, connection.connectionIndex(),
                  connection.targetAddress(), connection.targetPort());
      marked.push_back(id);
    }
    if (idle > longest) {
      longest = idle;
      longestIdle = id;
    }
  }
  for (PLMFlowId id : marked) removeSession(id, true);
  if (!marked.empty() || !longestIdle) return;
  const uint64_t active = PLMUDPSession::activeSessionCount();
  if (active > maxNumberOfUDPSessions_) {
    removeSession(*longestIdle, true);
    PLMLogVerbose("[PLMUDPPath], Current active session count {}", active);
  }
}

void PLMUDPPath::armIdleSweep() {
  if (idleSweepArmed_) return;
  if (!idleSweep_) {
    std::weak_ptr<PLMUDPPath> weak = weakSelf();
    idleSweep_ = PLMDispatchTimer::create(queue_, [weak] {
      auto path = weak.lock();
      if (!path) return;
      path->idleSweepArmed_ = false;
      path->checkThenClearSession();
      if (!path->udpSessionPool_.empty()) path->armIdleSweep();
    });
    idleSweep_->resume();
  }
  idleSweepArmed_ = true;
  idleSweep_->schedule(std::chrono::duration_cast<PLMDuration>(std::chrono::duration<double>(idleSweepInterval_)),
                       PLMDuration::zero(), std::chrono::milliseconds(500));
}

// ---- records of datagrams the stack dropped or blocked

void PLMUDPPath::dropPacket(const std::optional<std::string>& sourceAddress, const std::string& targetAddress,
                            uint16_t targetPort, const std::optional<std::string>& description) {
  std::weak_ptr<PLMUDPPath> weak = self();
  queue_->async([weak, sourceAddress, targetAddress, targetPort, description] {
    if (auto path = weak.lock()) path->recordIgnoredPacket(true, sourceAddress, targetAddress, targetPort, description);
  });
}

void PLMUDPPath::blockPacket(const std::optional<std::string>& sourceAddress, const std::string& targetAddress,
                             uint16_t targetPort, const std::optional<std::string>& description) {
  std::weak_ptr<PLMUDPPath> weak = self();
  queue_->async([weak, sourceAddress, targetAddress, targetPort, description] {
    if (auto path = weak.lock())
      path->recordIgnoredPacket(false, sourceAddress, targetAddress, targetPort, description);
  });
}

void PLMUDPPath::recordIgnoredPacket(bool drop, const std::optional<std::string>& sourceAddress,
                                     const std::string& targetAddress, uint16_t targetPort,
                                     const std::optional<std::string>& description) {
  const double current = now();
  if (current - lastResetTimeOfIgnoredDestinations_ > kIgnoredDestinationsWindow) {
    lastResetTimeOfIgnoredDestinations_ = current;
    ignoredDestinations_.clear();
  }
  const std::string key = "* " + targetAddress + ":" + std::to_string(targetPort);
  if (!ignoredDestinations_.insert(key).second) return;
  std::weak_ptr<PLMUDPPath> weak = self();
  auto queue = queue_;
  PLMUDPSession::fetchSessionIndexWithCompletionHandler(
      [weak, queue, drop, sourceAddress, targetAddress, targetPort, description,
       birth = static_cast<int64_t>(std::time(nullptr))](uint64_t index) {
        queue->async([weak, drop, sourceAddress, targetAddress, targetPort, description, birth, index] {
          auto path = weak.lock();
          if (!path) return;
          std::optional<std::string> target = targetAddress;
          if (path->services_.domainForTunnelIP) {
            if (auto domain = path->services_.domainForTunnelIP(targetAddress)) target = domain;
          }
          auto& log = PLMRequestLogManager::sharedManager();
          if (drop) {
            log.addUDPRecordDropTargetPort(index, birth, sourceAddress, target, targetPort,
                                           description.value_or(PLMFilterDescriptionPortDropUDP));
          } else {
            log.addUDPRecordBlockTargetPort(index, birth, sourceAddress, target, targetPort,
                                            description.value_or(PLMFilterDescriptionPortBlockUDP));
          }
        });
      });
}

// ---- closing everything

void PLMUDPPath::closeAllOutboundConnections() {
  // The pool lives on the path's queue; a caller elsewhere waits for it.
  queue_->sync([&] { closeAllOnQueue(); });
}

void PLMUDPPath::closeAllOutboundConnectionsWithReason(const std::string& reason, std::function<void()> done) {
  queue_->async([path = self(), reason, done = std::move(done)] {
    auto& log = PLMRequestLogManager::sharedManager();
    for (const auto& [id, entry] : path->udpSessionPool_) {
      if (entry.stage.state() == PLMFlowState::kClosing) continue;
      log.updateUDPRecordClosedReason(entry.session->outboundConnection()->connectionIndex(), reason);
    }
    path->closeAllOnQueue();
    if (done) done();
  });
}

void PLMUDPPath::closeAllOnQueue() {
  std::vector<PLMFlowId> ids;
  for (const auto& [id, entry] : udpSessionPool_) {
    const auto& connection = *entry.session->outboundConnection();
    PLMLogVerbose("[PLMUDPPath] {} Destroy session-{}({}:{}) <{}> for path.", id, connection.connectionIndex(),
                  connection.targetAddress(), connection.targetPort(), entry.ref);
    ids.push_back(id);
  }
  for (PLMFlowId id : ids) removeSession(id, true);
  dispatchToDelegate(delegate(), delegateQueue(), [](PLMOutboundPathDelegate& d, PLMOutboundPath& p) {
    d.outboundPathDidCloseAllOutboundConnections(p, std::nullopt);
  });
}
