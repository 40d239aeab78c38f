#include "paths/PLMTCPPath.h"

#include <ctime>
#include <utility>

#include "config/PLMConfigurationManager.h"
#include "entries/PLMEntryText.h"
#include "entries/PLMFilter.h"
#include "entries/PLMRewrite.h"
#include "entries/PLMServer.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMRequestInfo.h"
#include "foundation/PLMRequestLogManager.h"
#include "paths/PLMTCPPathClients.h"
#include "paths/PLMTCPPathConnector.h"
#include "paths/PLMTCPPathFailedPolicies.h"
#include "paths/PLMTCPPathFlow.h"
#include "paths/PLMTCPPathRelayNews.h"
#include "paths/PLMTCPPathReusePool.h"
#include "paths/PLMTCPPathRewriteAnswers.h"
#include "paths/PLMTCPPathRouter.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMLog.h"
#include "platform/PLMUserDefaults.h"
#include "routing/PLMPolicyRoute.h"

namespace {

PLMData asciiBytes(std::string_view text) {
  return PLMData(text.begin(), text.end());
}

bool isConnectMethod(const std::optional<std::string>& method) {
  return method && plm_equalsIgnoringCase(*method, "CONNECT");
}

// The rule that routes a flow straight by a policy the caller names.
std::shared_ptr<PLMFilter> specificFilterForPolicy(uint64_t type, const std::optional<std::string>& policy) {
  if (!policy || policy->empty()) return nullptr;
  auto filter = std::make_shared<PLMFilter>();
  filter->setType(type);
  filter->setPolicy(plm_normalizedPolicyName(*policy));
  return filter;
}

// What the first payload tells: the host (Host header, or a ClientHello's server name
// that is a name) and the user agent; a CONNECT request tells nothing.
struct FirstPayloadHints {
  std::optional<std::string> host;
  std::optional<std::string> userAgent;
};

FirstPayloadHints firstPayloadHints(const PLMFirstPayloadFacts& facts) {
  FirstPayloadHints hints;
  if (isConnectMethod(facts.methodString)) return hints;
  if (facts.relativePath) PLMLogDebug("[PLMTCPPath] Path {} in HTTP header", *facts.relativePath);
  if (facts.host && !PLMIPHelper::isIPv4Address(*facts.host)) {
    hints.host = facts.host;
    PLMLogDebug("[PLMTCPPath] Host {} in HTTP header", *hints.host);
  }
  if (facts.SNI && !facts.SNI->empty() && !PLMIPHelper::isIPv4Address(*facts.SNI)) {
    hints.host = facts.SNI;
    PLMLogDebug("[PLMTCPPath] Host {} in TLS SNI", *hints.host);
  }
  if (facts.userAgent) {
    hints.userAgent = facts.userAgent;
    PLMLogDebug("[PLMTCPPath] User-Agent {} in HTTP header", *hints.userAgent);
  }
  return hints;
}

bool isWebSocketServer(const PLMOutboundConnection& codec) {
  const auto& server = codec.server();
  return server && (server->plugin() == kPLMServerPluginWS || server->plugin() == kPLMServerPluginWSS);
}

bool isLocalPort(uint64_t localSource) {
  return localSource == kPLMLocalSourceHTTPProxy || localSource == kPLMLocalSourceSOCKS5Proxy ||
         localSource == kPLMLocalSourceShadowsocksProxy;
}

bool isBackwardAction(uint64_t action) {
  return action == kPLMRewriteActionResponseHeader || action == kPLMRewriteActionResponseBody ||
         action == kPLMRewriteActionJQResponseBody || action == kPLMRewriteActionScriptResponseHeader ||
         action == kPLMRewriteActionScriptResponseBody;
}

}  // namespace

std::shared_ptr<PLMTCPPath> PLMTCPPath::initWithPathType(uint64_t pathType,
                                                         std::weak_ptr<PLMOutboundPathDelegate> delegate,
                                                         PLMDispatchQueuePtr delegateQueue, PLMPathServices services) {
  return std::shared_ptr<PLMTCPPath>(
      new PLMTCPPath(std::move(delegate), std::move(delegateQueue), std::move(services)));
}

PLMTCPPath::PLMTCPPath(std::weak_ptr<PLMOutboundPathDelegate> delegate, PLMDispatchQueuePtr delegateQueue,
                       PLMPathServices services)
    : PLMOutboundPath(kPLMOutboundPathTypeTCP, delegate, delegateQueue),
      services_(std::move(services)),
      clients_(std::make_unique<PLMTCPPathClients>(
          PLMTCPPathClients::Client{std::move(delegate), std::move(delegateQueue)})),
      reusePool_(std::make_unique<PLMTCPPathReusePool>()),
      failedPolicies_(std::make_unique<PLMTCPPathFailedPolicies>(static_cast<PLMTCPPathCore&>(*this))),
      connector_(
          std::make_unique<PLMTCPPathConnector>(static_cast<PLMTCPPathCore&>(*this), *reusePool_, *failedPolicies_)),
      router_(std::make_unique<PLMTCPPathRouter>(
          static_cast<PLMTCPPathCore&>(*this), *connector_,
          static_cast<uint64_t>(PLMUserDefaults::group()->integerForKey(kPLMBoundInterface)))),
      rewriteAnswers_(std::make_unique<PLMTCPPathRewriteAnswers>(static_cast<PLMTCPPathCore&>(*this))),
      relayNews_(
          std::make_unique<PLMTCPPathRelayNews>(static_cast<PLMTCPPathCore&>(*this), *clients_, *failedPolicies_)),
      rejectPacer_(unixNow()) {
  maxNumberOfTCPConnections_ = PLMTCPConnectionMaxTCPConnection;
  connector_->setTCPMaxReceiveBufferEnabled(
      PLMConfigurationManager::sharedManager().general().TCPMaxReceiveBufferEnabled());
  queue_ = services_.queue ? services_.queue : PLMOutboundConnection::connectionDelegateQueue();
  if (!queue_) {
    queue_ = PLMDispatchQueue::serial("com.ambrelio.pellumo.tcp-path.connection-delegate-queue", PLMQos::UserInitiated);
  }
  if (queue_->isLoop()) addressNews_ = PLMInterfaceAddresses::shared().watchOn(queue_);
}

PLMTCPPath::~PLMTCPPath() {
  for (auto& [id, flow] : flows_) flow->relay->close(false);
  reusePool_->closeAll();
}

// ---- the reject answers

const PLMData& PLMTCPPath::HTTPRejectedResponseRejectNormal() {
  static const PLMData& data =
      *new PLMData(asciiBytes("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
  return data;
}

const PLMData& PLMTCPPath::HTTPRejectedResponse200() {
  static const PLMData& data =
      *new PLMData(asciiBytes("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
  return data;
}

const PLMData& PLMTCPPath::HTTPRejectedResponseImage() {
  static const PLMData& data = *new PLMData([] {
    PLMData d =
        asciiBytes("HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nContent-Length: 42\r\nConnection: close\r\n\r\n");
    auto gif = plm_base64Decode("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");
    d.insert(d.end(), gif->begin(), gif->end());
    return d;
  }());
  return data;
}

const PLMData& PLMTCPPath::HTTPRejectedResponseDict() {
  static const PLMData& data = *new PLMData(
      asciiBytes("HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 2\r\nConnection: "
                 "close\r\n\r\n{}"));
  return data;
}

const PLMData& PLMTCPPath::HTTPRejectedResponseArray() {
  static const PLMData& data = *new PLMData(
      asciiBytes("HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 2\r\nConnection: "
                 "close\r\n\r\n[]"));
  return data;
}

bool PLMTCPPath::isInvalidRemoteAddressError(const PLMError& error) {
  return error.domain == kPLMStreamSocketErrorDomain && error.code == PLMStreamSocketInvalidAddressError;
}

// ---- clients

void PLMTCPPath::setDelegateForLocalSource(uint64_t localSource, std::weak_ptr<PLMOutboundPathDelegate> delegate,
                                           PLMDispatchQueuePtr queue) {
  auto path = self();
  queue_->sync([&] { clients_->set(localSource, {std::move(delegate), std::move(queue)}); });
}

const PLMTCPPathClients::Client& PLMTCPPath::clientOf(uint64_t localSource) const {
  return clients_->forSource(localSource);
}

// Only a port set for the source itself: the main client keeps its queued news.
bool PLMTCPPath::sharesQueue(uint64_t localSource, const PLMTCPPathClients::Client& client) const {
  return isLocalPort(localSource) && &client != &clients_->main() && client.queue == queue_ && queue_->isCurrent();
}

bool PLMTCPPath::beginTelling() {
  if (operating_ || queuedOperations_.load(std::memory_order_relaxed) != 0) return false;
  operating_ = true;
  return true;
}

void PLMTCPPath::moveFlow(Flow& flow, PLMFlowState to, std::string_view why) {
  if (!flow.stage.moveForwardTo(to, why) || to != PLMFlowState::kConnecting) return;
  flow.assigned = true;
  if (flow.ref.context.expired()) return;
  const PLMTCPPathClients::Client& client = clients_->forSource(flow.localSource());
  if (!client.queue) return;
  // A client on the path's own queue (the local ports, a stack on its loop) is moved
  // where it stands: what news of the flow may still wait for it moves no flow before
  // connecting.
  if (client.queue == queue_) {
    if (auto record = flow.ref.context.lock()) record->moveForwardTo(to, why);
    return;
  }
  client.queue->async([record = flow.ref.context, to, why = std::string(why)] {
    if (auto flow = record.lock()) flow->moveForwardTo(to, why);
  });
}

void PLMTCPPath::handleConnectionRefuseProcess(const Flow& flow, bool forced) {
  notifyClientOf(flow.localSource(), flow.ref,
                 [forced](PLMOutboundPathDelegate& d, PLMOutboundPath& p, const PLMFlowRef& info) {
                   d.outboundPathDidRefuseConnection(p, info, forced);
                 });
}

void PLMTCPPath::updateConnectionRecordIndex(const Flow& flow) {
  notifyClientOf(flow.localSource(), flow.ref,
                 [index = flow.index()](PLMOutboundPathDelegate& d, PLMOutboundPath& p, const PLMFlowRef& info) {
                   d.outboundPathDidUpdateRecordIndex(p, index, info);
                 });
}

void PLMTCPPath::sendBackHTTPResponse(PLMData data, PLMFlowId id, bool hasMorePayload) {
  Flow* flow = flowWithId(id);
  if (!flow || flow->book().echoResponseSent) return;
  if (!hasMorePayload) flow->book().echoResponseSent = true;
  notifyClientOf(
      flow->localSource(), flow->ref,
      [data = std::move(data)](PLMOutboundPathDelegate& d, PLMOutboundPath& p, const PLMFlowRef& info) mutable {
        d.outboundPathDidReplyPlainRewriteData(p, std::move(data), info);
      });
}

// ---- the clock, the way back to the queue, reject pacing and lookups

int64_t PLMTCPPath::unixNow() const {
  return services_.now ? services_.now() : static_cast<int64_t>(std::time(nullptr));
}

PLMTCPPathCore::Way PLMTCPPath::way() {
  return Way{weakSelf(), queue_};
}

double PLMTCPPath::rejectDelayFor(const std::string& key) {
  return rejectPacer_.delayFor(key, unixNow());
}

PLMTCPPath::Flow* PLMTCPPath::flowWithId(PLMFlowId id) {
  auto it = flows_.find(id);
  return it == flows_.end() ? nullptr : it->second.get();
}

PLMFlowId PLMTCPPath::idForInfo(const std::string& tunnelMapInfo) const {
  auto it = idsByInfo_.find(tunnelMapInfo);
  return it == idsByInfo_.end() ? PLMFlowId{} : it->second;
}

PLMTCPPath::Flow* PLMTCPPath::flowOf(const PLMOutboundRelay& relay) {
  auto* flow = static_cast<Flow*>(relay.ownerContext);
  return flow && flow->relay.get() == &relay ? flow : nullptr;
}

PLMTCPPath::Flow* PLMTCPPath::flowWithId(PLMFlowId id, const PLMOutboundConnection* codec) {
  Flow* flow = flowWithId(id);
  return flow && &flow->codec() == codec ? flow : nullptr;
}

size_t PLMTCPPath::numberOfFlows() {
  return queue_->syncValue([&] { return flows_.size(); });
}

size_t PLMTCPPath::numberOfReusableConnections() {
  return queue_->syncValue([&] { return reusePool_->size(); });
}

uint64_t PLMTCPPath::boundInterfaceChoice() {
  return queue_->syncValue([&] { return router_->boundInterface(); });
}

void PLMTCPPath::setMaxNumberOfTCPConnections(uint64_t limit) {
  queue_->sync([&] { maxNumberOfTCPConnections_ = limit; });
}

// ---- how a client's operations reach the queue

bool PLMTCPPath::mayOperateNow() const {
  return queue_->isCurrent() && !operating_ && queuedOperations_.load(std::memory_order_relaxed) == 0;
}

bool PLMTCPPath::mayOperateNowOn(PLMFlowId id) {
  if (!mayOperateNow()) return false;
  // Another client's flows, and a flow not in the table, keep the queued road.
  const Flow* flow = flowWithId(id);
  return flow && flow->portClient;
}

template <class Step>
void PLMTCPPath::operateNow(Step&& step) {
  const bool outer = std::exchange(operating_, true);
  step();
  operating_ = outer;
}

template <class Step>
void PLMTCPPath::queueOperation(Step&& step) {
  queuedOperations_.fetch_add(1, std::memory_order_relaxed);
  queue_->async([path = self(), step = std::forward<Step>(step)]() mutable {
    path->queuedOperations_.fetch_sub(1, std::memory_order_relaxed);
    path->operateNow([&] { step(*path); });
  });
}

// ---- registration

PLMFlowId PLMTCPPath::addOutboundConnection(const std::optional<std::string>& sourceAddress,
                                            const PLMFlowRef& tunnelMapInfo, const std::string& targetAddress,
                                            uint16_t targetPort) {
  return addOutboundConnection(sourceAddress, tunnelMapInfo, kPLMLocalSourcePacketStack, targetAddress, targetPort,
                               std::nullopt, false, std::nullopt, nullptr);
}

PLMFlowId PLMTCPPath::addOutboundConnection(const std::optional<std::string>& sourceAddress,
                                            const PLMFlowRef& tunnelMapInfo, const std::string& targetAddress,
                                            uint16_t targetPort, const std::optional<PLMData>& peekData,
                                            bool MitMEnabledSession, const std::optional<std::string>& MitMPattern) {
  return addOutboundConnection(sourceAddress, tunnelMapInfo, kPLMLocalSourcePacketStack, targetAddress, targetPort,
                               peekData, MitMEnabledSession, MitMPattern, nullptr);
}

PLMFlowId PLMTCPPath::addOutboundConnectionForHTTPProxyService(const std::optional<std::string>& sourceAddress,
                                                               const PLMFlowRef& tunnelMapInfo,
                                                               const std::string& targetAddress, uint16_t targetPort,
                                                               const std::optional<PLMData>& peekData) {
  return addOutboundConnection(sourceAddress, tunnelMapInfo, kPLMLocalSourceHTTPProxy, targetAddress, targetPort,
                               peekData, false, std::nullopt, nullptr);
}

PLMFlowId PLMTCPPath::addOutboundConnectionForSOCKS5ProxyService(const std::optional<std::string>& sourceAddress,
                                                                 const PLMFlowRef& tunnelMapInfo,
                                                                 const std::string& targetAddress, uint16_t targetPort,
                                                                 const std::optional<PLMData>& peekData) {
  return addOutboundConnection(sourceAddress, tunnelMapInfo, kPLMLocalSourceSOCKS5Proxy, targetAddress, targetPort,
                               peekData, false, std::nullopt, nullptr);
}

PLMFlowId PLMTCPPath::addOutboundConnectionForSSProxyService(const std::optional<std::string>& sourceAddress,
                                                             const PLMFlowRef& tunnelMapInfo,
                                                             const std::string& targetAddress, uint16_t targetPort,
                                                             const std::optional<PLMData>& peekData) {
  return addOutboundConnection(sourceAddress, tunnelMapInfo, kPLMLocalSourceShadowsocksProxy, targetAddress, targetPort,
                               peekData, false, std::nullopt, nullptr);
}

PLMFlowId PLMTCPPath::addOutboundConnectionForHTTPClient(const std::optional<std::string>& sourceAddress,
                                                         const PLMFlowRef& tunnelMapInfo,
                                                         const std::string& targetAddress, uint16_t targetPort,
                                                         const std::optional<PLMData>& peekData,
                                                         const std::optional<std::string>& viaPolicy) {
  return addOutboundConnection(sourceAddress, tunnelMapInfo, kPLMLocalSourceHTTPClient, targetAddress, targetPort,
                               peekData, false, std::nullopt, specificFilterForPolicy(kPLMFilterTypeFetch, viaPolicy));
}

PLMFlowId PLMTCPPath::addOutboundConnectionForUDPClient(const std::optional<std::string>& sourceAddress,
                                                        const PLMFlowRef& tunnelMapInfo,
                                                        const std::string& targetAddress, uint16_t targetPort,
                                                        const std::optional<PLMData>& peekData,
                                                        const std::optional<std::string>& viaPolicy) {
  return addOutboundConnection(sourceAddress, tunnelMapInfo, kPLMLocalSourceUDPOverTCP, targetAddress, targetPort,
                               peekData, false, std::nullopt,
                               specificFilterForPolicy(kPLMFilterTypeUDPOverTCP, viaPolicy));
}

PLMFlowId PLMTCPPath::addOutboundConnection(const std::optional<std::string>& sourceAddress,
                                            const PLMFlowRef& tunnelMapInfo, uint64_t localSource,
                                            const std::string& targetAddress, uint16_t targetPort,
                                            const std::optional<PLMData>& peekData, bool MitMEnabledSession,
                                            const std::optional<std::string>& MitMPattern, FilterPtr specificFilter) {
  const PLMFlowId id = handleFor(tunnelMapInfo);
  if (isLocalPort(localSource) && mayOperateNow()) {
    operateNow([&] {
      registerFlow(sourceAddress, tunnelMapInfo, id, localSource, targetAddress, targetPort, peekData,
                   MitMEnabledSession, MitMPattern, std::move(specificFilter));
    });
    return id;
  }
  // Queued, it counts as an operation; it holds the path only weakly (a path let go
  // makes no more flows).
  queuedOperations_.fetch_add(1, std::memory_order_relaxed);
  std::weak_ptr<PLMTCPPath> weak = self();
  queue_->async([weak, sourceAddress, ref = PLMFlowRef(tunnelMapInfo.info, id, tunnelMapInfo.context), localSource,
                 targetAddress, targetPort, peekData, MitMEnabledSession, MitMPattern,
                 specificFilter = std::move(specificFilter)] {
    if (auto path = weak.lock()) {
      path->queuedOperations_.fetch_sub(1, std::memory_order_relaxed);
      path->operateNow([&] {
        path->registerFlow(sourceAddress, ref, ref.id, localSource, targetAddress, targetPort, peekData,
                           MitMEnabledSession, MitMPattern, specificFilter);
      });
    }
  });
  return id;
}

void PLMTCPPath::registerFlow(const std::optional<std::string>& sourceAddress, const PLMFlowRef& tunnelMapInfo,
                              PLMFlowId id, uint64_t localSource, std::string targetAddress, uint16_t targetPort,
                              const std::optional<PLMData>& peekData, bool MitM,
                              const std::optional<std::string>& pattern, FilterPtr specificFilter) {
  Flow* existing = flowWithId(id);
  // A local port's texts carry a number of their own and never repeat: only other
  // clients' texts are kept to refuse a second flow under one.
  const bool portClient = isLocalPort(localSource);
  if (!existing && !portClient) existing = flowWithId(idForInfo(tunnelMapInfo.info));
  if (existing) {
    PLMLogDebug("[PLMTCPPath] {} Add TCP connection, TCP connection-{}({}:{}) already existed.", id, existing->index(),
                existing->target(), existing->port());
    return;
  }
  if (localSource > kPLMLocalSourceShadowsocksProxy) localSource = kPLMLocalSourcePacketStack;

  FirstPayloadHints hints;
  if (peekData && !peekData->empty() && services_.sniffFirstPayload) {
    hints = firstPayloadHints(services_.sniffFirstPayload(*peekData));
  }
  const std::optional<std::string>& host = hints.host;
  const std::optional<std::string>& userAgent = hints.userAgent;

  if (services_.domainForTunnelIP) {
    if (auto domain = services_.domainForTunnelIP(targetAddress)) {
      PLMLogVerbose("[PLMTCPPath] Hit domain {} for placeholder tunnel IP {}", *domain, targetAddress);
      targetAddress = *domain;
    }
  }
  PLMLogVerbose("[PLMTCPPath] {} New TCP connection request from tunnel to {}:{}", id, targetAddress, targetPort);
  auto relay = createRelay(tunnelMapInfo, id, localSource, targetAddress, targetPort);
  if (!relay) return;

  auto flow = std::make_unique<Flow>(id, tunnelMapInfo.info, tunnelMapInfo.context);
  flow->portClient = portClient;
  flow->relay = relay;
  relay->ownerContext = flow.get();
  auto& codec = flow->codec();
  auto& book = flow->book();
  codec.setLocalSource(PLMLocalSource(localSource));
  codec.setFromSourceAddress(sourceAddress);
  book.MitMSession = MitM;
  book.MitMPatten = MitM ? pattern : std::nullopt;
  book.evaluationSpecificFilter = std::move(specificFilter);
  if (localSource == kPLMLocalSourceUDPOverTCP) codec.setUDPOverTCP(true);
  Flow& f = *flow;
  flows_[f.id] = std::move(flow);
  if (!portClient) idsByInfo_[f.info()] = f.id;

  f.row = PLMRequestLogManager::sharedManager().addTCPRecordRow(
      f.index(), book.originalConnectionIndex, book.birthDate, sourceAddress, targetAddress, targetPort, host,
      userAgent, MitM, book.MitMPatten, localSource == kPLMLocalSourceHTTPClient ? 1 : 0);
  PLMLogInfo("[PLMTCPPath] {} New connection-{}({}:{}) (active {})", f.id, f.index(), targetAddress, targetPort,
             flows_.size());

  book.evaluationConnectionTargetAddress = targetAddress;
  book.evaluationConnectionTargetPort = targetPort;
  book.evaluationHeaderHost = host;
  book.evaluationUserAgent = userAgent;
  if (peekData && !peekData->empty()) {
    // The client writes that payload as its first write, which starts the lookup.
    moveFlow(f, PLMFlowState::kWaitingForFirstPayload, "the client writes what it peeked first");
  } else {
    moveFlow(f, PLMFlowState::kRouting, "added");
    router_->startEvaluateOutboundConnectionAndConnect(f);
  }
}

std::shared_ptr<PLMOutboundRelay> PLMTCPPath::createRelay(const PLMFlowRef& tunnelMapInfo, PLMFlowId id,
                                                          uint64_t localSource, const std::string& targetAddress,
                                                          uint16_t targetPort) {
  // The local ports run on the path's queue; their flows' sockets do too (see
  // PLMLocalProxyServer). On a loop every flow's socket does: no queue is crossed
  // between the relay and its socket.
  const bool localPort = isLocalPort(localSource);
  auto relay = PLMOutboundRelay::create(std::static_pointer_cast<PLMOutboundRelayOwner>(self()), queue_, targetAddress,
                                        targetPort, tunnelMapInfo, localPort || queue_->isLoop() ? queue_ : nullptr);
  if (!relay) {
    // Nothing to carry the flow: the client hears of it at once.
    PLMLogError("[PLMTCPPath] {} Create TCP connection({}:{}) failed.", id, targetAddress, targetPort);
    notifyClient(localSource, [ref = PLMFlowRef(tunnelMapInfo.info, id, tunnelMapInfo.context)](
                                  PLMOutboundPathDelegate& d, PLMOutboundPath& p) {
      d.outboundPathDidDisconnect(
          p, ref, PLMError(PLMTCPPathErrorDomain, PLMTCPPathErrorClosedWithReason, "Create socket failed"));
    });
    return nullptr;
  }
  // The destination's end of stream is reported, not turned into a close (half-close).
  relay->socket()->setAutoDisconnectOnClosedReadStream(false);
  relay->logTag = "PLMTCPPath";
  return relay;
}

// ---- client writes

// Stream bytes are also dropped once a rewrite answers locally or the client ended its
// direction.
PLMTCPPath::Flow* PLMTCPPath::flowToWrite(PLMFlowId id, bool streamBytes) {
  Flow* flow = flowWithId(id);
  if (!flow) {
    PLMLogVerbose("[PLMTCPPath] {} Can not write data, TCP connection hasn't been added.", id);
    return nullptr;
  }
  auto& book = flow->book();
  if (streamBytes && (book.noConnectionNeededForRewrite || flow->clientEnded())) return nullptr;
  if (flow->state() == PLMFlowState::kWaitingForFirstPayload) {
    moveFlow(*flow, PLMFlowState::kRouting, "the first payload");
    router_->startEvaluateOutboundConnectionAndConnect(*flow);
    flow = flowWithId(id);
    if (!flow) return nullptr;
  }
  return flow->taking() ? flow : nullptr;
}

void PLMTCPPath::writeNow(PLMFlowId id, PLMData data) {
  if (Flow* flow = flowToWrite(id, true)) flow->relay->write(std::move(data));
}

void PLMTCPPath::writeUDPPayloadNow(PLMFlowId id, PLMUDPPayload payload) {
  if (Flow* flow = flowToWrite(id, false)) flow->relay->writeDatagram(std::move(payload));
}

void PLMTCPPath::writeData(PLMFlowId id, PLMData data) {
  if (mayOperateNowOn(id)) return operateNow([&] { writeNow(id, std::move(data)); });
  queueOperation([data = std::move(data), id](PLMTCPPath& path) mutable { path.writeNow(id, std::move(data)); });
}

void PLMTCPPath::writeUDPPayload(PLMFlowId id, PLMUDPPayload payload) {
  queueOperation([payload = std::move(payload), id](PLMTCPPath& path) mutable {
    path.writeUDPPayloadNow(id, std::move(payload));
  });
}

// ---- client reads

void PLMTCPPath::readNow(PLMFlowId id) {
  Flow* flow = flowWithId(id);
  if (flow && flow->socketAssigned()) flow->relay->read();
}

void PLMTCPPath::readData(PLMFlowId id) {
  if (mayOperateNowOn(id)) return operateNow([&] { readNow(id); });
  queueOperation([id](PLMTCPPath& path) { path.readNow(id); });
}

// ---- closing one flow

void PLMTCPPath::closeFlow(PLMFlowId id, bool afterWriting, bool log) {
  Flow* flow = flowWithId(id);
  if (!flow) return;
  if (log) {
    PLMLogDebug("[PLMTCPPath] {} Initiator of the connection-{}({}:{}) closed.", flow->id, flow->index(),
                flow->target(), flow->port());
  }
  // A WebSocket server is sent its close frame first (the relay's close does it).
  removeConnectionFromPool(id, true, afterWriting || isWebSocketServer(flow->codec()), std::nullopt);
}

void PLMTCPPath::close(PLMFlowId id) {
  if (mayOperateNowOn(id)) return operateNow([&] { closeFlow(id, false, true); });
  queueOperation([id](PLMTCPPath& path) { path.closeFlow(id, false, true); });
}

void PLMTCPPath::closeAtClientEnd(PLMFlowId id, const std::string& reason) {
  auto end = [id, reason](PLMTCPPath& path) {
    Flow* flow = path.flowWithId(id);
    if (!flow) return;
    if (flow->taking() && !(flow->relay && flow->relay->isReadEnded())) flow->recordClosedReason(reason);
    path.closeFlow(id, false, true);
  };
  if (mayOperateNowOn(id)) return operateNow([&] { end(*this); });
  queueOperation(std::move(end));
}

void PLMTCPPath::closeAfterWriting(PLMFlowId id) {
  queueOperation([id](PLMTCPPath& path) { path.closeFlow(id, true, false); });
}

// ---- half-close

void PLMTCPPath::shutdownWrite(PLMFlowId id) {
  auto end = [id](PLMTCPPath& path) {
    Flow* flow = path.flowWithId(id);
    if (!flow || flow->clientEnded()) return;
    if (flow->relay->isReadEnded()) {
      // Both directions are done.
      path.removeConnectionFromPool(id, true, true, std::nullopt);
      return;
    }
    flow->relay->shutdownWrite();
  };
  if (mayOperateNowOn(id)) return operateNow([&] { end(*this); });
  queueOperation(std::move(end));
}

// ---- writes done?

void PLMTCPPath::hasCompleteAllWrite(PLMFlowId id, BoolCompletion completion) {
  queueOperation([id, completion = std::move(completion)](PLMTCPPath& path) {
    Flow* flow = path.flowWithId(id);
    if (!flow) {
      if (completion) completion(false);
      return;
    }
    flow->relay->hasCompleteAllWrite([completion](bool done) {
      if (completion) completion(done);
    });
  });
}

// ---- closing everything

void PLMTCPPath::closeAllOutboundConnections() {
  std::weak_ptr<PLMTCPPath> weak = self();
  queue_->async([weak] {
    auto path = weak.lock();
    if (!path) return;
    std::vector<PLMFlowId> ids;
    ids.reserve(path->flows_.size());
    for (const auto& [id, flow] : path->flows_) ids.push_back(id);
    for (PLMFlowId id : ids) path->removeConnectionFromPool(id, true, false, std::nullopt);
    path->reusePool_->closeAll();
  });
}

void PLMTCPPath::closeAllOutboundConnectionsWithReason(const std::string& reason, std::function<void()> done) {
  // Queued behind the clients' operations already on their way, so none of them finds
  // its flow gone half-way.
  queueOperation([reason, done = std::move(done)](PLMTCPPath& path) {
    path.cutFlows([](const Flow&) { return true; }, reason);
    path.reusePool_->closeAll();
    if (done) done();
  });
}

void PLMTCPPath::cutFlows(const std::function<bool(const Flow&)>& which, const std::string& reason) {
  std::vector<PLMFlowId> ids;
  for (const auto& [id, flow] : flows_) {
    if (!which(*flow)) continue;
    ids.push_back(id);
    // A flow already ending, or whose server already ended its stream, keeps the
    // reason it has.
    if (flow->taking() && !(flow->relay && flow->relay->isReadEnded())) flow->recordClosedReason(reason);
  }
  // A cut, not an end: a body without a length of its own would look whole.
  for (PLMFlowId id : ids) removeConnectionFromPool(id, true, false, reason, PLMTCPPathErrorBrokenError);
}

void PLMTCPPath::closeAllOutboundConnectionsForNetworkChangedToCellular(bool cellular) {
  std::weak_ptr<PLMTCPPath> weak = self();
  queue_->async([weak, cellular] {
    auto path = weak.lock();
    if (!path) return;
    auto misfits = [&](const PLMFlowBook& book) {
      const auto& name = book.boundInterface;
      if (!name || name->empty()) return false;
      const bool onCellular = path->services_.isCellularInterface && path->services_.isCellularInterface(*name);
      return onCellular != cellular;
    };
    std::vector<PLMFlowId> ids;
    for (const auto& [id, flow] : path->flows_) {
      if (misfits(flow->book())) ids.push_back(id);
    }
    const std::string reason = PLMLanguageManager::text("PELLUMO_0841");
    for (PLMFlowId id : ids)
      path->removeConnectionFromPool(id, true, false, reason, PLMTCPPathErrorNetworkChangedError);
    path->reusePool_->closeAll([&](const PLMOutboundRelay& relay) { return misfits(relay.book()); });
  });
}

void PLMTCPPath::closeLocalPortConnectionsWithReason(const std::string& reason) {
  queueOperation(
      [reason](PLMTCPPath& path) { path.cutFlows([](const Flow& flow) { return bool(flow.portClient); }, reason); });
}

// ---- interruption

void PLMTCPPath::checkConnectionForInterruption() {
  checkConnectionForInterruptionWithCompletionHandler(nullptr);
}

void PLMTCPPath::checkConnectionForInterruptionWithCompletionHandler(std::function<void(uint64_t)> completion) {
  std::weak_ptr<PLMTCPPath> weak = self();
  queue_->async([weak, completion] {
    auto path = weak.lock();
    if (!path) {
      if (completion) completion(0);
      return;
    }
    struct Tally {
      uint64_t pending = 0;
      uint64_t closed = 0;
      bool started = false;
    };
    auto tally = std::make_shared<Tally>();
    auto finishOne = [tally, completion] {
      if (--tally->pending == 0 && completion) completion(tally->closed);
    };
    auto queue = path->queue_;
    for (const auto& entry : path->flows_) {
      // Plain names, not a structured binding: clang 14 cannot capture one in a lambda.
      const PLMFlowId id = entry.first;
      const auto& flow = entry.second;
      const auto& book = flow->book();
      if (!book.matchedFilter || !book.policyNameForInterruption) continue;
      tally->pending++;
      tally->started = true;
      const PLMOutboundConnection* codec = &flow->codec();
      const std::string stored = *book.policyNameForInterruption;
      path->services_.policyRoute(
          flow->target(), book.matchedFilter,
          [weak, queue, id, codec, stored, tally, finishOne](const PLMPolicyRoute& route) {
            queue->async([weak, id, codec, stored, tally, finishOne, route] {
              auto path = weak.lock();
              Flow* flow = path ? path->flowWithId(id, codec) : nullptr;
              if (flow && !route.policyNameForInterruption.empty() && route.policyNameForInterruption != stored) {
                const auto& filter = flow->book().matchedFilter;
                PLMLogDebug("[PLMTCPPath] {} Final route changed for policy {}, force disconnect connection-{}.",
                            flow->id, filter && filter->policy() ? *filter->policy() : std::string(), flow->index());
                // A cut, not an end: its client is reset, or a body without a length of its
                // own would look whole; the row says why.
                flow->recordClosedReason(std::string(kInterruptedReason));
                path->removeConnectionFromPool(id, true, false, std::string(kInterruptedReason),
                                               PLMTCPPathErrorBrokenError);
                tally->closed++;
              }
              finishOne();
            });
          });
    }
    if (!tally->started && completion) completion(0);
  });
}

// ---- settings and snapshots

void PLMTCPPath::reloadWithCompletionHandler(BoolCompletion completion) {
  std::weak_ptr<PLMTCPPath> weak = self();
  queue_->async([weak, completion = std::move(completion)] {
    auto path = weak.lock();
    if (!path) return;
    path->failedPolicies_->clear();
    path->connector_->setTCPMaxReceiveBufferEnabled(
        PLMConfigurationManager::sharedManager().general().TCPMaxReceiveBufferEnabled());
    if (completion) completion(true);
  });
}

void PLMTCPPath::boundInterface(uint64_t interfaceChoice, BoolCompletion completion) {
  std::weak_ptr<PLMTCPPath> weak = self();
  queue_->async([weak, interfaceChoice, completion = std::move(completion)] {
    auto path = weak.lock();
    if (!path) return;
    path->router_->setBoundInterface(interfaceChoice);
    if (completion) completion(true);
  });
}

void PLMTCPPath::getTrafficWithCompletionHandler(TrafficCompletion completion) {
  PLMTCPConnection::getTrafficWithCompletionHandler(std::move(completion));
}

void PLMTCPPath::getRequestInfoWithCompletionHandler(RequestInfoCompletion completion) {
  auto path = self();
  queue_->async([path, completion = std::move(completion)] {
    std::vector<std::pair<uint64_t, std::shared_ptr<PLMRequestInfo>>> entries;
    entries.reserve(path->flows_.size());
    for (const auto& [id, flow] : path->flows_) {
      const auto& codec = flow->codec();
      const auto& book = flow->book();
      auto entry = PLMRequestInfo::initWithType(1);
      entry->index = static_cast<int64_t>(codec.connectionIndex());
      entry->originalIndex = static_cast<int64_t>(book.originalConnectionIndex);
      entry->receivedBytes = static_cast<int64_t>(book.receivedBytes);
      entry->sentBytes = book.connectedTimestamp == 0 ? 0 : static_cast<int64_t>(book.sentBytes);
      entry->mitmEnabled = book.MitMSession;
      entry->mitmErrorCode = book.MitMErrorCode;
      entry->mitmPattern = book.MitMPatten;
      entry->applicationType = codec.localSource() == kPLMLocalSourceHTTPClient ? 1 : 0;
      entry->boundAddress = book.boundAddress;
      entry->boundInterface = book.boundInterface;
      if (codec.TLSNegotiatedVersion()) {
        entry->TLSInfo = *codec.TLSNegotiatedVersion() + " " + codec.TLSNegotiatedCipher().value_or("");
      }
      entries.emplace_back(codec.connectionIndex(), std::move(entry));
    }
    if (completion) completion(true, std::move(entries));
  });
}

// ---- inspection and rewrite hooks

void PLMTCPPath::handleFailedMitM(int32_t code, PLMFlowId id) {
  std::weak_ptr<PLMTCPPath> weak = self();
  queue_->async([weak, code, id] {
    auto path = weak.lock();
    Flow* flow = path ? path->flowWithId(id) : nullptr;
    if (!flow || flow->book().MitMErrorCode != 0) return;
    flow->book().MitMErrorCode = code;
    PLMRequestLogManager::sharedManager().updateTCPRecordWithFailedMitMErrorCode(flow->index(), code);
  });
}

void PLMTCPPath::handleRewriteActionEngineInitiation(uint64_t action,
                                                     const std::optional<std::string>& engineIdentifier, PLMFlowId id,
                                                     uint64_t recordIndex) {
  std::weak_ptr<PLMTCPPath> weak = self();
  queue_->async([weak, action, engineIdentifier, id, recordIndex] {
    auto path = weak.lock();
    if (!path) return;
    Flow* flow = path->flowWithId(id);
    const uint64_t index = flow ? flow->index() : recordIndex;
    if (index == 0) return;
    auto& log = PLMRequestLogManager::sharedManager();
    if (isBackwardAction(action)) {
      log.updateTCPRecordBackwardEngineIdentifier(index, engineIdentifier);
    } else {
      log.updateTCPRecordForwardEngineIdentifier(index, engineIdentifier);
    }
  });
}

void PLMTCPPath::updateBackwardRewrite(RewritePtr rewrite, const std::string& requestURL, bool requestURLChanged,
                                       PLMFlowId id) {
  std::weak_ptr<PLMTCPPath> weak = self();
  queue_->async([weak, rewrite, requestURL, requestURLChanged, id] {
    auto path = weak.lock();
    Flow* flow = path ? path->flowWithId(id) : nullptr;
    if (!flow) return;
    auto& log = PLMRequestLogManager::sharedManager();
    if (rewrite) {
      log.updateTCPRecordAppendRewriteExpression(flow->index(),
                                                 requestURL + " " + rewrite->rewriteConfigurationString().value_or(""),
                                                 rewrite->actionString());
    }
    if (requestURLChanged) log.updateTCPRecordRewrittenURL(flow->index(), requestURL);
  });
}

void PLMTCPPath::handleRewrite(RewritePtr rewrite, RewritePtr backwardRewrite, const std::string& requestURL,
                               const std::string& pathString, const std::string& scheme,
                               const std::string& methodString,
                               const std::optional<std::string>& sessionDirectoryURLString, PLMFlowId id,
                               const std::optional<std::string>& requestHeaders,
                               const std::optional<std::string>& engineIdentifier) {
  std::weak_ptr<PLMTCPPath> weak = self();
  queue_->async([weak, rewrite, backwardRewrite, requestURL, pathString, scheme, methodString,
                 sessionDirectoryURLString, id, requestHeaders, engineIdentifier] {
    auto path = weak.lock();
    Flow* flow = path ? path->flowWithId(id) : nullptr;
    if (!flow) return;
    auto& book = flow->book();
    if (book.httpRequestIndex == 1) path->rewriteAnswers_->openFollowUpRecord(*flow);
    path->updateConnectionRecordIndex(*flow);
    book.httpRequestIndex++;
    const bool firstRecord = book.httpRequestIndex == 1;

    std::string expression, action;
    if (rewrite && backwardRewrite) {
      expression =
          requestURL + " " + rewrite->description() + "\n\n" + requestURL + " " + backwardRewrite->description();
      action = rewrite->actionString().value_or("") + "\n\n" + backwardRewrite->actionString().value_or("");
    } else if (rewrite || backwardRewrite) {
      const auto& only = rewrite ? rewrite : backwardRewrite;
      expression = requestURL + " " + only->rewriteConfigurationString().value_or("");
      action = only->actionString().value_or("");
    }
    PLMRequestLogManager::sharedManager().updateTCPRecordMethodString(
        flow->index(), methodString, requestURL, sessionDirectoryURLString, expression, action, firstRecord,
        rewrite || backwardRewrite ? std::nullopt : engineIdentifier);
    if (!rewrite) return;
    path->rewriteAnswers_->answerRewriteLocally(*flow, rewrite, requestURL, pathString, scheme, methodString,
                                                requestHeaders);
  });
}

// ---- the relays' news: the flow a relay carries hears it; an idle session's news is
// the reuse pool's

void PLMTCPPath::relayDidConnect(PLMOutboundRelay& relay, const std::string& host, uint16_t port) {
  if (Flow* flow = flowOf(relay)) relayNews_->didConnect(*flow, host, port);
}

void PLMTCPPath::relayDidCheckFastOpen(PLMOutboundRelay& relay, bool worked, double duration) {
  if (Flow* flow = flowOf(relay)) relayNews_->didCheckFastOpen(*flow, worked, duration);
}

void PLMTCPPath::relayDidNegotiateTLS(PLMOutboundRelay& relay, const std::string& version, const std::string& cipher,
                                      bool reused) {
  if (Flow* flow = flowOf(relay)) relayNews_->didNegotiateTLS(*flow, version, cipher, reused);
}

void PLMTCPPath::relayDidGetAnswer(PLMOutboundRelay& relay) {
  if (Flow* flow = flowOf(relay)) relayNews_->didGetAnswer(*flow);
}

void PLMTCPPath::relayDidReadData(PLMOutboundRelay& relay, PLMOutboundConnection::Pieces pieces,
                                  std::vector<std::string> fromIPs, std::vector<uint16_t> fromPorts) {
  if (Flow* flow = flowOf(relay))
    relayNews_->didReadData(*flow, std::move(pieces), std::move(fromIPs), std::move(fromPorts));
}

void PLMTCPPath::relayDidWrite(PLMOutboundRelay& relay, uint64_t writes) {
  if (Flow* flow = flowOf(relay)) relayNews_->didWrite(*flow, writes);
}

void PLMTCPPath::relayDidWriteAll(PLMOutboundRelay& relay) {
  if (Flow* flow = flowOf(relay)) relayNews_->didWriteAll(*flow);
}

void PLMTCPPath::relayDidCloseReadStream(PLMOutboundRelay& relay) {
  if (Flow* flow = flowOf(relay)) {
    relayNews_->didCloseReadStream(*flow);
  } else if (reusePool_->contains(relay)) {
    reusePool_->remove(relay, true, false);
  }
}

void PLMTCPPath::relayDidFail(PLMOutboundRelay& relay, PLMRelayFailure failure, const std::string& reason) {
  if (reusePool_->contains(relay)) {
    // An idle session that fails is dropped from the reuse list.
    reusePool_->remove(relay, true, false);
    return;
  }
  if (Flow* flow = flowOf(relay)) relayNews_->didFail(*flow, failure, reason);
}

void PLMTCPPath::relayDidDisconnect(PLMOutboundRelay& relay, const std::optional<PLMError>& error) {
  if (reusePool_->contains(relay)) {
    reusePool_->remove(relay, false, false);
    return;
  }
  if (Flow* flow = flowOf(relay)) relayNews_->didDisconnect(*flow, error);
}

// ---- removal and the idle sweep

bool PLMTCPPath::isReusableAnyTLSSession(uint8_t state, uint32_t streamIndex, bool answered, double idle) {
  return PLMTCPPathReusePool::isReusableAnyTLSSession(state, streamIndex, answered, idle);
}

std::optional<PLMError> PLMTCPPath::errorForReason(const std::optional<std::string>& reason, int64_t errorCode) const {
  if (!reason) return std::nullopt;
  return PLMError(PLMTCPPathErrorDomain, errorCode, *reason);
}

bool PLMTCPPath::finishRecordAndKeepForReuse(Flow& flow, bool recordStreamClose) {
  auto& book = flow.book();
  flow.recordEnded(book.receivedBytes, book.connectedTimestamp == 0 ? 0 : book.sentBytes,
                   static_cast<int64_t>(std::time(nullptr)));
  return reusePool_->keep(flow, recordStreamClose);
}

void PLMTCPPath::removeConnectionFromPool(PLMFlowId id, bool shouldDisconnect, bool needCompleteWrite,
                                          const std::optional<std::string>& reason, int64_t errorCode) {
  std::unique_ptr<Flow> flow = takeFlow(id);
  if (!flow) return;
  if (errorCode == PLMTCPPathErrorNetworkChangedError && reason) {
    flow->recordClosedReason(reason);
  }
  if (!finishRecordAndKeepForReuse(*flow, true)) flow->relay->close(shouldDisconnect && needCompleteWrite);
  notifyClientOf(flow->localSource(), flow->ref,
                 [error = errorForReason(reason, errorCode)](PLMOutboundPathDelegate& d, PLMOutboundPath& p,
                                                             const PLMFlowRef& info) {
                   d.outboundPathDidDisconnect(p, info, error);
                 });
  PLMLogVerbose("[PLMTCPPath] {} Removed connection-{}({}:{}) out from pool({}).", flow->id, flow->index(),
                flow->target(), flow->port(), flows_.size());
}

void PLMTCPPath::removeConnectionDelayCallBack(bool delay, PLMFlowId id, const std::optional<std::string>& reason) {
  std::unique_ptr<Flow> flow = takeFlow(id);
  if (!flow) return;
  if (!finishRecordAndKeepForReuse(*flow, false)) flow->relay->close(false);
  const PLMTCPPathClients::Client client = clients_->forSource(flow->localSource());
  std::weak_ptr<PLMTCPPath> weak = self();
  auto tell = [weak, client, info = flow->ref, error = errorForReason(reason, PLMTCPPathErrorClosedWithReason)] {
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
  PLMLogVerbose("[PLMTCPPath] {} Removed connection-{}({}:{}) out from pool({}).", flow->id, flow->index(),
                flow->target(), flow->port(), flows_.size());
}

std::unique_ptr<PLMTCPPath::Flow> PLMTCPPath::takeFlow(PLMFlowId id) {
  auto it = flows_.find(id);
  if (it == flows_.end()) return nullptr;
  std::unique_ptr<Flow> flow = std::move(it->second);
  flows_.erase(it);
  flow->stage.moveTo(PLMFlowState::kClosed, "removed");
  if (!flow->portClient) {
    auto named = idsByInfo_.find(flow->info());
    if (named != idsByInfo_.end() && named->second == id) idsByInfo_.erase(named);
  }
  return flow;
}

void PLMTCPPath::checkThenClearConnection() {
  const size_t count = flows_.size();
  const double t = PLMOutboundConnection::currentTimestamp();
  // Within the connection limit a walk finds only flows idle for minutes and sessions
  // idle for a minute, which a walk once a second finds as well: a burst of new flows
  // does not walk every flow at each connect.
  if (count <= maxNumberOfTCPConnections_ && t >= lastIdleSweep_ && t - lastIdleSweep_ < kIdleSweepInterval) return;
  lastIdleSweep_ = t;
  uint64_t active = 0;
  std::vector<PLMFlowId> marked;
  std::optional<PLMFlowId> longest;
  double longestIdle = 0;
  for (const auto& [id, flow] : flows_) {
    const auto& book = flow->book();
    const double idle = t - book.recentActiveDateInterval;
    if (flow->socketAssigned()) {
      active++;
      if (idle > longestIdle) {
        longestIdle = idle;
        longest = id;
      }
    }
    if (idle > PLMTCPConnectionMaxIdleInterval &&
        (count > PLMTCPConnectionMaxIdleTCPConnection || flow->codec().anytlsSession())) {
      marked.push_back(id);
    }
  }
  for (PLMFlowId id : marked) removeConnectionFromPool(id, true, false, std::nullopt);
  if (active > maxNumberOfTCPConnections_ && marked.empty() && longest) {
    removeConnectionFromPool(*longest, true, false, std::nullopt);
  }
  if (flows_.size() > maxNumberOfTCPConnections_) {
    PLMLogDebug("[PLMTCPPath] Number of connections {}", flows_.size());
  }
  reusePool_->removeStale(t);
}
