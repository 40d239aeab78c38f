// The UDP path: creation, lookups, the operations that only read or set, and the
// datagram codec.
#include "paths/PLMUDPPath.h"

#include "config/PLMConfigurationManager.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMRequestInfo.h"
#include "foundation/PLMSystemInfo.h"
#include "outbound/PLMOutboundConnection.h"
#include "outbound/PLMUDPSession.h"
#include "paths/PLMTCPPath.h"
#include "platform/PLMLog.h"
#include "platform/PLMUserDefaults.h"

std::shared_ptr<PLMUDPPath> PLMUDPPath::initWithPathType(uint64_t, std::weak_ptr<PLMOutboundPathDelegate> delegate,
                                                         PLMDispatchQueuePtr delegateQueue, PLMPathServices services) {
  return std::shared_ptr<PLMUDPPath>(
      new PLMUDPPath(std::move(delegate), std::move(delegateQueue), std::move(services)));
}

PLMUDPPath::PLMUDPPath(std::weak_ptr<PLMOutboundPathDelegate> delegate, PLMDispatchQueuePtr delegateQueue,
                       PLMPathServices services)
    : PLMOutboundPath(kPLMOutboundPathTypeUDP, std::move(delegate), std::move(delegateQueue)),
      services_(std::move(services)) {
  if (services_.queue) {
    queue_ = services_.queue;
    socketQueue_ = queue_;
  } else {
    queue_ = PLMOutboundConnection::connectionDelegateQueue();
  }
  if (!queue_) {
    queue_ = PLMDispatchQueue::serial("com.ambrelio.pellumo.udp-path.session-delegate-queue", PLMQos::UserInitiated);
  }
  fallbackUDPPolicyName_ = PLMConfigurationManager::sharedManager().general().fallbackUDPPolicyName();
  boundInterface_ = static_cast<uint64_t>(PLMUserDefaults::group()->integerForKey(kPLMBoundInterface));
  lastResetTimeOfIgnoredDestinations_ = now();
  // Linux is a desktop: the platform's largest limit applies.
  maxNumberOfUDPSessions_ = PLMUDPSessionMaxUDPSessionForMac;
}

PLMUDPPath::~PLMUDPPath() {
  if (idleSweep_) idleSweep_->cancel();
  // The sockets hold the path weakly; none may call into it while it goes.
  for (auto& [id, entry] : udpSessionPool_) {
    entry.session->synchronouslySetDelegate({});
    entry.session->close();
  }
}

double PLMUDPPath::now() const {
  return clock_ ? clock_() : PLMOutboundConnection::currentTimestamp();
}

void PLMUDPPath::updateUDPOverTCPPath(std::shared_ptr<PLMTCPPath> path) {
  auto self = this->self();
  queue_->sync([&] { udpOverTcpPath_ = path; });
  if (path) path->setDelegateForLocalSource(kPLMLocalSourceUDPOverTCP, self, queue_);
}

// ---- lookups

PLMUDPPath::Entry* PLMUDPPath::entryWithId(PLMFlowId id) {
  auto found = udpSessionPool_.find(id);
  return found == udpSessionPool_.end() ? nullptr : &found->second;
}

PLMUDPPath::Entry* PLMUDPPath::entryWithId(PLMFlowId id, const PLMUDPSession* session) {
  Entry* entry = entryWithId(id);
  return entry && entry->session.get() == session ? entry : nullptr;
}

PLMFlowId PLMUDPPath::idForInfo(const std::string& tunnelMapInfo) const {
  auto found = idsByInfo_.find(tunnelMapInfo);
  return found == idsByInfo_.end() ? PLMFlowId{} : found->second;
}

PLMUDPPath::Entry* PLMUDPPath::entryForSocket(const PLMUDPSocketPtr& sock) {
  auto session = std::dynamic_pointer_cast<PLMUDPSession>(sock);
  if (!session || !session->outboundConnection()) return nullptr;
  return entryWithId(session->flow, session.get());
}

// ---- reads and settings

size_t PLMUDPPath::numberOfSessions() {
  return queue_->syncValue([&] { return udpSessionPool_.size(); });
}

std::optional<PLMFlowState> PLMUDPPath::stateOf(PLMFlowId flow) {
  return queue_->syncValue([&]() -> std::optional<PLMFlowState> {
    Entry* entry = entryWithId(flow);
    if (!entry) return std::nullopt;
    return entry->stage.state();
  });
}

void PLMUDPPath::setMaxNumberOfUDPSessions(uint64_t limit) {
  queue_->sync([&] { maxNumberOfUDPSessions_ = limit; });
}

void PLMUDPPath::setClockForTesting(std::function<double()> clock) {
  queue_->sync([&] {
    // The window of ignored destinations starts on the first clock a test gives.
    const bool first = !clock_;
    clock_ = std::move(clock);
    if (first) lastResetTimeOfIgnoredDestinations_ = now();
  });
}

void PLMUDPPath::setIdleSweepIntervalForTesting(double seconds) {
  queue_->sync([&] { idleSweepInterval_ = seconds; });
}

PLMUDPPathDrops PLMUDPPath::drops() const {
  PLMUDPPathDrops drops;
  drops.queueFull = droppedQueueFull_.load(std::memory_order_relaxed);
  drops.refused = droppedRefused_.load(std::memory_order_relaxed);
  drops.noSession = droppedNoSession_.load(std::memory_order_relaxed);
  drops.sendFailed = droppedSendFailed_.load(std::memory_order_relaxed);
  return drops;
}

void PLMUDPPath::reloadWithCompletionHandler(BoolCompletion completion) {
  std::weak_ptr<PLMUDPPath> weak = self();
  queue_->async([weak, completion = std::move(completion)] {
    auto path = weak.lock();
    if (!path) return;
    path->fallbackUDPPolicyName_ = PLMConfigurationManager::sharedManager().general().fallbackUDPPolicyName();
    if (completion) completion(true);
  });
}

void PLMUDPPath::boundInterface(uint64_t interfaceChoice, BoolCompletion completion) {
  std::weak_ptr<PLMUDPPath> weak = self();
  queue_->async([weak, interfaceChoice, completion = std::move(completion)] {
    auto path = weak.lock();
    if (!path) return;
    path->boundInterface_ = interfaceChoice;
    if (completion) completion(true);
  });
}

void PLMUDPPath::getTrafficWithCompletionHandler(TrafficCompletion completion) {
  PLMUDPSession::getTrafficWithCompletionHandler(std::move(completion));
}

void PLMUDPPath::getRequestInfoWithCompletionHandler(RequestInfoCompletion completion) {
  std::weak_ptr<PLMUDPPath> weak = self();
  queue_->async([weak, completion = std::move(completion)] {
    auto path = weak.lock();
    if (!path) return;
    std::vector<std::pair<uint64_t, std::shared_ptr<PLMRequestInfo>>> entries;
    for (const auto& [id, entry] : path->udpSessionPool_) {
      const auto& connection = entry.session->outboundConnection();
      if (!connection) continue;
      const auto& book = entry.session->book();
      auto record = PLMRequestInfo::initWithType(2);
      record->index = static_cast<int64_t>(connection->connectionIndex());
      record->receivedBytes = static_cast<int64_t>(book.receivedBytes);
      record->sentBytes = static_cast<int64_t>(book.sentBytes);
      record->boundAddress = book.boundAddress;
      entries.emplace_back(connection->connectionIndex(), std::move(record));
    }
    if (completion) completion(true, std::move(entries));
  });
}

// ---- datagram codec: the session's codec wraps and opens the relay packets.

PLMData PLMUDPPath::wrapDatagram(PLMOutboundConnection& codec, const PLMUDPPayload& payload) {
  auto packet = codec.wrapUDPData(payload.payload, payload.toDomain, payload.toIP, payload.toPort);
  return packet ? std::move(*packet) : PLMData{};
}

std::optional<PLMUDPPayload> PLMUDPPath::unwrapDatagram(PLMOutboundConnection& codec, const PLMData& packet) {
  std::string fromIP;
  uint16_t fromPort = 0;
  auto datagram = codec.unwrapUDPData(packet, &fromIP, &fromPort);
  if (!datagram) return std::nullopt;
  return PLMUDPPayload::initWithPayload(std::move(*datagram),
                                        fromIP.empty() ? std::nullopt : std::optional<std::string>(fromIP), fromPort);
}
