// The TCP path: creation, clients, flow registration and the client notifications.
#include "paths/PLMTCPPath.h"

#include <ctime>

#include "config/PLMConfigurationManager.h"
#include "entries/PLMEntryText.h"
#include "entries/PLMFilter.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMRequestLogManager.h"
#include "paths/PLMTCPPathClients.h"
#include "paths/PLMTCPPathConnector.h"
#include "paths/PLMTCPPathFailedPolicies.h"
#include "paths/PLMTCPPathFlow.h"
#include "paths/PLMTCPPathReusePool.h"
#include "paths/PLMTCPPathRewriteAnswers.h"
#include "paths/PLMTCPPathRouter.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMLog.h"
#include "platform/PLMUserDefaults.h"

namespace {

PLMData asciiBytes(std::string_view text) {
  return PLMData(text.begin(), text.end());
}

bool isConnectMethod(const std::optional<std::string>& method) {
  return method && plm_equalsIgnoringCase(*method, "CONNECT");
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
      rejectPacer_(unixNow()) {
  maxNumberOfTCPConnections_ = PLMTCPConnectionMaxTCPConnection;
  connector_->setTCPMaxReceiveBufferEnabled(
      PLMConfigurationManager::sharedManager().general().TCPMaxReceiveBufferEnabled());
  queue_ = PLMOutboundConnection::connectionDelegateQueue();
  if (!queue_) {
    queue_ = PLMDispatchQueue::serial("com.ambrelio.pellumo.tcp-path.connection-delegate-queue", PLMQos::UserInitiated);
  }
}

PLMTCPPath::~PLMTCPPath() {
  for (auto& [info, flow] : flows_) flow->relay->close(false);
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

void PLMTCPPath::notifyClient(uint64_t localSource, ClientCall call) {
  const PLMTCPPathClients::Client& client = clients_->forSource(localSource);
  dispatchToDelegate(client.delegate, client.queue, std::move(call));
}

void PLMTCPPath::handleConnectionRefuseProcess(const Flow& flow, bool forced) {
  notifyClient(flow.localSource(), [info = flow.info, forced](PLMOutboundPathDelegate& d, PLMOutboundPath& p) {
    d.outboundPathDidRefuseConnection(p, info, forced);
  });
}

void PLMTCPPath::updateConnectionRecordIndex(const Flow& flow) {
  notifyClient(flow.localSource(),
               [info = flow.info, index = flow.index()](PLMOutboundPathDelegate& d, PLMOutboundPath& p) {
                 d.outboundPathDidUpdateRecordIndex(p, index, info);
               });
}

void PLMTCPPath::sendBackHTTPResponse(PLMData data, const std::string& tunnelMapInfo, bool hasMorePayload) {
  Flow* flow = flowForInfo(tunnelMapInfo);
  if (!flow || flow->book().echoResponseSent) return;
  if (!hasMorePayload) flow->book().echoResponseSent = true;
  notifyClient(flow->localSource(),
               [data = std::move(data), info = tunnelMapInfo](PLMOutboundPathDelegate& d, PLMOutboundPath& p) mutable {
                 d.outboundPathDidReplyPlainRewriteData(p, std::move(data), info);
               });
}

// ---- lookups

int64_t PLMTCPPath::unixNow() const {
  return services_.now ? services_.now() : static_cast<int64_t>(std::time(nullptr));
}

PLMTCPPathCore::Way PLMTCPPath::way() {
  return Way{weakSelf(), queue_};
}

double PLMTCPPath::rejectDelayFor(const std::string& key) {
  return rejectPacer_.delayFor(key, unixNow());
}

PLMTCPPath::Flow* PLMTCPPath::flowForInfo(const std::string& tunnelMapInfo) {
  auto it = flows_.find(tunnelMapInfo);
  return it == flows_.end() ? nullptr : it->second.get();
}

PLMTCPPath::Flow* PLMTCPPath::flowOf(const PLMOutboundRelay& relay) {
  auto* flow = static_cast<Flow*>(relay.ownerContext);
  return flow && flow->relay.get() == &relay ? flow : nullptr;
}

PLMTCPPath::Flow* PLMTCPPath::flowForCodec(const std::string& tunnelMapInfo, const PLMOutboundConnection* codec) {
  Flow* flow = flowForInfo(tunnelMapInfo);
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

// ---- registration

void PLMTCPPath::addOutboundConnection(const std::optional<std::string>& sourceAddress,
                                       const std::string& tunnelMapInfo, const std::string& targetAddress,
                                       uint16_t targetPort) {
  addOutboundConnection(sourceAddress, tunnelMapInfo, kPLMLocalSourcePacketStack, targetAddress, targetPort,
                        std::nullopt, false, std::nullopt, nullptr);
}

void PLMTCPPath::addOutboundConnection(const std::optional<std::string>& sourceAddress,
                                       const std::string& tunnelMapInfo, const std::string& targetAddress,
                                       uint16_t targetPort, const std::optional<PLMData>& peekData,
                                       bool MitMEnabledSession, const std::optional<std::string>& MitMPattern) {
  addOutboundConnection(sourceAddress, tunnelMapInfo, kPLMLocalSourcePacketStack, targetAddress, targetPort, peekData,
                        MitMEnabledSession, MitMPattern, nullptr);
}

void PLMTCPPath::addOutboundConnectionForHTTPProxyService(const std::optional<std::string>& sourceAddress,
                                                          const std::string& tunnelMapInfo,
                                                          const std::string& targetAddress, uint16_t targetPort,
                                                          const std::optional<PLMData>& peekData) {
  addOutboundConnection(sourceAddress, tunnelMapInfo, kPLMLocalSourceHTTPProxy, targetAddress, targetPort, peekData,
                        false, std::nullopt, nullptr);
}

void PLMTCPPath::addOutboundConnectionForSOCKS5ProxyService(const std::optional<std::string>& sourceAddress,
                                                            const std::string& tunnelMapInfo,
                                                            const std::string& targetAddress, uint16_t targetPort,
                                                            const std::optional<PLMData>& peekData) {
  addOutboundConnection(sourceAddress, tunnelMapInfo, kPLMLocalSourceSOCKS5Proxy, targetAddress, targetPort, peekData,
                        false, std::nullopt, nullptr);
}

void PLMTCPPath::addOutboundConnectionForSSProxyService(const std::optional<std::string>& sourceAddress,
                                                        const std::string& tunnelMapInfo,
                                                        const std::string& targetAddress, uint16_t targetPort,
                                                        const std::optional<PLMData>& peekData) {
  addOutboundConnection(sourceAddress, tunnelMapInfo, kPLMLocalSourceShadowsocksProxy, targetAddress, targetPort,
                        peekData, false, std::nullopt, nullptr);
}

namespace {

// The rule that routes a flow straight by a policy the caller names.
std::shared_ptr<PLMFilter> specificFilterForPolicy(uint64_t type, const std::optional<std::string>& policy) {
  if (!policy || policy->empty()) return nullptr;
  auto filter = std::make_shared<PLMFilter>();
  filter->setType(type);
  filter->setPolicy(plm_normalizedPolicyName(*policy));
  return filter;
}

}  // namespace

void PLMTCPPath::addOutboundConnectionForHTTPClient(const std::optional<std::string>& sourceAddress,
                                                    const std::string& tunnelMapInfo, const std::string& targetAddress,
                                                    uint16_t targetPort, const std::optional<PLMData>& peekData,
                                                    const std::optional<std::string>& viaPolicy) {
  addOutboundConnection(sourceAddress, tunnelMapInfo, kPLMLocalSourceHTTPClient, targetAddress, targetPort, peekData,
                        false, std::nullopt, specificFilterForPolicy(kPLMFilterTypeFetch, viaPolicy));
}

void PLMTCPPath::addOutboundConnectionForUDPClient(const std::optional<std::string>& sourceAddress,
                                                   const std::string& tunnelMapInfo, const std::string& targetAddress,
                                                   uint16_t targetPort, const std::optional<PLMData>& peekData,
                                                   const std::optional<std::string>& viaPolicy) {
  addOutboundConnection(sourceAddress, tunnelMapInfo, kPLMLocalSourceUDPOverTCP, targetAddress, targetPort, peekData,
                        false, std::nullopt, specificFilterForPolicy(kPLMFilterTypeUDPOverTCP, viaPolicy));
}

void PLMTCPPath::addOutboundConnection(const std::optional<std::string>& sourceAddress,
                                       const std::string& tunnelMapInfo, uint64_t localSource,
                                       const std::string& targetAddress, uint16_t targetPort,
                                       const std::optional<PLMData>& peekData, bool MitMEnabledSession,
                                       const std::optional<std::string>& MitMPattern, FilterPtr specificFilter) {
  std::weak_ptr<PLMTCPPath> weak = self();
  queue_->async([weak, sourceAddress, tunnelMapInfo, localSource, targetAddress, targetPort, peekData,
                 MitMEnabledSession, MitMPattern, specificFilter = std::move(specificFilter)] {
    if (auto path = weak.lock()) {
      path->registerFlow(sourceAddress, tunnelMapInfo, localSource, targetAddress, targetPort, peekData,
                         MitMEnabledSession, MitMPattern, specificFilter);
    }
  });
}

void PLMTCPPath::registerFlow(const std::optional<std::string>& sourceAddress, const std::string& tunnelMapInfo,
                              uint64_t localSource, std::string targetAddress, uint16_t targetPort,
                              const std::optional<PLMData>& peekData, bool MitM,
                              const std::optional<std::string>& pattern, FilterPtr specificFilter) {
  if (Flow* existing = flowForInfo(tunnelMapInfo)) {
    PLMLogDebug("[PLMTCPPath], Add TCP connection, TCP connection-{}({}:{}) already existed.", existing->index(),
                existing->target(), existing->port());
    return;
  }
  if (localSource > kPLMLocalSourceShadowsocksProxy) localSource = kPLMLocalSourcePacketStack;

  // What the first payload tells: the host (Host header, or a ClientHello's server
  // name that is a name) and the user agent; a CONNECT request tells nothing.
  std::optional<std::string> host, userAgent;
  if (peekData && !peekData->empty() && services_.sniffFirstPayload) {
    const PLMFirstPayloadFacts facts = services_.sniffFirstPayload(*peekData);
    if (!isConnectMethod(facts.methodString)) {
      if (facts.relativePath) PLMLogDebug("[PLMTCPPath] Path {} in HTTP header", *facts.relativePath);
      if (facts.host && !PLMIPHelper::isIPv4Address(*facts.host)) {
        host = facts.host;
        PLMLogDebug("[PLMTCPPath] Host {} in HTTP header", *host);
      }
      if (facts.SNI && !facts.SNI->empty() && !PLMIPHelper::isIPv4Address(*facts.SNI)) {
        host = facts.SNI;
        PLMLogDebug("[PLMTCPPath] Host {} in TLS SNI", *host);
      }
      if (facts.userAgent) {
        userAgent = facts.userAgent;
        PLMLogDebug("[PLMTCPPath] User-Agent {} in HTTP header", *userAgent);
      }
    }
  }

  if (services_.domainForTunnelIP) {
    if (auto domain = services_.domainForTunnelIP(targetAddress)) {
      PLMLogVerbose("[PLMTCPPath] Hit domain {} for placeholder tunnel IP {}", *domain, targetAddress);
      targetAddress = *domain;
    }
  }
  PLMLogVerbose("[PLMTCPPath] New TCP connection request from tunnel to {}:{}", targetAddress, targetPort);

  // The local ports run on the path's queue; their flows' sockets do too (see
  // PLMLocalProxyServer).
  const bool localPort = localSource == kPLMLocalSourceHTTPProxy || localSource == kPLMLocalSourceSOCKS5Proxy ||
                         localSource == kPLMLocalSourceShadowsocksProxy;
  auto relay = PLMOutboundRelay::create(std::static_pointer_cast<PLMOutboundRelayOwner>(self()), queue_, targetAddress,
                                        targetPort, tunnelMapInfo, localPort ? queue_ : nullptr);
  if (!relay) {
    // Nothing to carry the flow: the client hears of it at once.
    PLMLogError("[PLMTCPPath] Create TCP connection({}:{}) failed.", targetAddress, targetPort);
    notifyClient(localSource, [tunnelMapInfo](PLMOutboundPathDelegate& d, PLMOutboundPath& p) {
      d.outboundPathDidDisconnect(
          p, tunnelMapInfo, PLMError(PLMTCPPathErrorDomain, PLMTCPPathErrorClosedWithReason, "Create socket failed"));
    });
    return;
  }
  // The destination's end of stream is reported, not turned into a close (half-close).
  relay->socket()->setAutoDisconnectOnClosedReadStream(false);
  relay->logTag = "PLMTCPPath";

  auto flow = std::make_unique<Flow>();
  flow->info = tunnelMapInfo;
  flow->relay = relay;
  relay->ownerContext = flow.get();
  auto& codec = flow->codec();
  auto& book = codec.bookkeeping();
  codec.setLocalSource(PLMLocalSource(localSource));
  codec.setFromSourceAddress(sourceAddress);
  book.MitMSession = MitM;
  book.MitMPatten = MitM ? pattern : std::nullopt;
  book.evaluationSpecificFilter = std::move(specificFilter);
  if (localSource == kPLMLocalSourceUDPOverTCP) codec.setUDPOverTCP(true);
  Flow& f = *flow;
  flows_[tunnelMapInfo] = std::move(flow);

  PLMRequestLogManager::sharedManager().addTCPRecord(f.index(), book.originalConnectionIndex, book.birthDate,
                                                     sourceAddress, targetAddress, targetPort, host, userAgent, MitM,
                                                     book.MitMPatten, localSource == kPLMLocalSourceHTTPClient ? 1 : 0);
  PLMLogInfo("[PLMTCPPath] New connection-{}({}:{}) (active {})", f.index(), targetAddress, targetPort, flows_.size());

  book.evaluationConnectionTargetAddress = targetAddress;
  book.evaluationConnectionTargetPort = targetPort;
  book.evaluationHeaderHost = host;
  book.evaluationUserAgent = userAgent;
  if (peekData && !peekData->empty()) {
    // The client writes that payload as its first write, which starts the lookup.
    book.evaluationState = kPLMEvaluationWaitingForFirstWrite;
  } else {
    book.evaluationState = kPLMEvaluationRouting;
    router_->startEvaluateOutboundConnectionAndConnect(f);
  }
}
