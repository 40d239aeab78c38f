// The TCP path's connect: direct (literal or resolved, single or concurrent), through
// a server (connect, TLS, the protocol's opening bytes), or on an idle AnyTLS session.
#include <random>

#include "entries/PLMServer.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMRequestLogManager.h"
#include "outbound/PLMAnyTLSSession.h"
#include "outbound/PLMOutboundStream.h"
#include "paths/PLMTCPPath.h"
#include "paths/PLMTCPPathFailedPolicies.h"
#include "paths/PLMTCPPathFlow.h"
#include "paths/PLMTCPPathReusePool.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "routing/PLMDomainResolving.h"

namespace {

constexpr const char* kDNSFail = "DNS error";
constexpr const char* kNoServer = "No server";

std::vector<std::string> addressList(const std::optional<std::string>& text) {
  std::vector<std::string> list;
  if (!text) return list;
  for (auto& item : plm_split(*text, " ")) {
    if (!item.empty()) list.push_back(std::move(item));
  }
  return list;
}

std::string pickRandom(const std::vector<std::string>& candidates) {
  static thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, candidates.size() - 1);
  return candidates[pick(random)];
}

double now() {
  return PLMOutboundConnection::currentTimestamp();
}

}  // namespace

// ---- direct

void PLMTCPPath::connectDirect(Flow& flow) {
  auto& book = flow.book();
  const std::string target = book.evaluationConnectionTargetAddress.value_or(flow.target());
  if (!PLMIPHelper::isIPv4Address(target) && !PLMIPHelper::isIPv6Address(target)) book.relayDomain = target;

  if (flow.lookupIPv4Address && flow.isIPv4Target) {
    const std::string info = flow.info;
    const PLMOutboundConnection* codec = &flow.codec();
    checkThenClearConnection();
    Flow* f = flowForCodec(info, codec);
    if (!f) return;
    auto& b = f->book();
    b.evaluationState = kPLMEvaluationSocketAssigned;
    f->codec().setTransportState(kPLMTransportStatePayloadFlowing);
    b.relayAddress = f->lookupIPv4Address;
    b.relayPort = b.evaluationConnectionTargetPort;
    f->socket()->setIPv6Enabled(false);
    if (b.noConnectionNeededForRewrite) return;
    b.concurrentConnectionType = kPLMSingleConnect;
    PLMLogDebug("[PLMTCPPath] The connection-{}({}:{}) start connecting to {}:{} through <{}>", f->index(), f->target(),
                f->port(), *b.relayAddress, b.relayPort, f->through());
    if (!startConnect(*f, {*b.relayAddress}, *b.relayAddress)) return;
    f->relay->startDirect();
    return;
  }

  std::weak_ptr<PLMTCPPath> weak = self();
  auto queue = queue_;
  services_.resolver->resolveIPAddressForDomain(
      target, [weak, queue, info = flow.info, codec = &flow.codec()](PLMDomainResolving::Answer answer) {
        queue->async([weak, info, codec, answer = std::move(answer)] {
          auto path = weak.lock();
          if (!path) return;
          std::vector<std::string> candidates = addressList(answer.ipv4Addresses);
          auto v6 = addressList(answer.ipv6Addresses);
          candidates.insert(candidates.end(), v6.begin(), v6.end());
          std::string text = answer.ipv4Addresses.value_or("");
          if (answer.ipv6Addresses && !answer.ipv6Addresses->empty()) {
            text += (text.empty() ? "" : " ") + *answer.ipv6Addresses;
          }
          path->handleDirectAnswer(info, codec, std::move(candidates), std::move(text));
        });
      });
}

void PLMTCPPath::handleDirectAnswer(const std::string& tunnelMapInfo, const PLMOutboundConnection* codec,
                                    std::vector<std::string> candidates, std::string preConnectText) {
  Flow* flow = flowForCodec(tunnelMapInfo, codec);
  if (!flow) return;
  auto& log = PLMRequestLogManager::sharedManager();
  if (candidates.empty()) {
    handleConnectionRefuseProcess(*flow, false);
    log.updateTCPRecordClosedReason(flow->index(), std::string(kDNSFail));
    PLMLogWarning("[PLMTCPPath] Resolve domain get 0 A and AAAA record for connection-{}({}:{}) through <{}> to {}",
                  flow->index(), flow->target(), flow->port(), flow->through(),
                  flow->book().evaluationConnectionTargetAddress.value_or(""));
    flow->stopHolding();
    removeConnectionFromPool(tunnelMapInfo, false, false, std::string("No DNS results"));
    return;
  }
  checkThenClearConnection();
  flow = flowForCodec(tunnelMapInfo, codec);
  if (!flow) return;
  auto& book = flow->book();
  book.evaluationState = kPLMEvaluationSocketAssigned;
  flow->codec().setTransportState(kPLMTransportStatePayloadFlowing);
  const bool loadBalance = flow->codec().isLoadBalanceDNSResults() && candidates.size() >= 2;
  book.relayAddress = loadBalance ? pickRandom(candidates) : candidates.front();
  book.relayPort = book.evaluationConnectionTargetPort;
  if (book.noConnectionNeededForRewrite) return;
  if (candidates.size() < 2 || loadBalance) {
    book.concurrentConnectionType = kPLMSingleConnect;
    PLMLogDebug("[PLMTCPPath] The connection-{}({}:{}) start connecting to {}:{} through <{}>", flow->index(),
                flow->target(), flow->port(), *book.relayAddress, book.relayPort, flow->through());
    if (!startConnect(*flow, {*book.relayAddress}, *book.relayAddress)) return;
  } else {
    book.concurrentConnectionType = kPLMConcurrentConnect;
    PLMLogDebug("[PLMTCPPath] The connection-{}({}:{}) start connecting to [{}]:{} through <{}>", flow->index(),
                flow->target(), flow->port(), preConnectText, book.relayPort, flow->through());
    if (!startConnect(*flow, candidates, preConnectText)) return;
  }
  flow->relay->startDirect();
}

// ---- the connect call

bool PLMTCPPath::startConnect(Flow& flow, const std::vector<std::string>& candidates,
                              const std::string& preConnectText) {
  auto& book = flow.book();
  const std::string relay = book.relayAddress.value_or("");
  PLMError error;
  bool started;
  if (book.concurrentConnectionType == kPLMConcurrentConnect) {
    started = flow.socket()->concurrentConnectToIPAddresses(candidates, book.relayPort, PLMTCPConnectionConnectTimeout,
                                                            &error);
  } else {
    started = flow.socket()->connectToHost(relay, book.relayPort, PLMTCPConnectionConnectTimeout, &error);
  }
  book.connectingTimestamp = now();
  auto& log = PLMRequestLogManager::sharedManager();
  log.updateTCPRecordConnectingTime(flow.index(), book.connectingTimestamp, relay, preConnectText, book.relayPort);
  if (started) return true;

  const std::string description = error.message.empty() ? std::string("Connect failed") : error.message;
  const auto& server = flow.codec().server();
  if (!server) {
    if (isInvalidRemoteAddressError(error)) handleConnectionRefuseProcess(flow, false);
    if (book.concurrentConnectionType == kPLMConcurrentConnect) {
      PLMLogError("[PLMTCPPath] socket error {} for connection-{}([{}]:{}) through <{}>", description, flow.index(),
                  preConnectText, flow.port(), flow.through());
    } else {
      PLMLogError("[PLMTCPPath] socket error {} for connection-{}({}:{}) through <{}>", description, flow.index(),
                  flow.target(), flow.port(), flow.through());
    }
  } else {
    failedPolicies_->addReasonForFailedServer(description, server->tag(), book.checkablePolicyName);
    if (!book.relayDomain) {
      PLMLogError("[PLMTCPPath] socket error {} for connection-{}({}:{}) through <{}> when connecting to ({}:{})",
                  description, flow.index(), flow.target(), flow.port(), flow.through(), relay, book.relayPort);
    } else if (book.concurrentConnectionType == kPLMConcurrentConnect) {
      PLMLogError("[PLMTCPPath] socket error {} for connection-{}({}:{}) through <{}>, when connecting to [{}]:{}",
                  description, flow.index(), flow.target(), flow.port(), flow.through(), preConnectText,
                  book.relayPort);
    } else {
      PLMLogError("[PLMTCPPath] socket error {} for connection-{}({}:{}) through <{}>, when connecting to ({}:{})",
                  description, flow.index(), flow.target(), flow.port(), flow.through(), relay, book.relayPort);
    }
  }
  flow.stopHolding();
  log.updateTCPRecordClosedReason(flow.index(), description);
  removeConnectionFromPool(flow.info, false, false, description);
  return false;
}

// ---- through a server

void PLMTCPPath::connectThroughServer(Flow& flow) {
  const std::string tag = flow.book().matchedPolicyRoute.empty() ? "" : flow.book().matchedPolicyRoute.back();
  const std::string info = flow.info;
  const PLMOutboundConnection* codec = &flow.codec();
  if (!reusePool_->empty() && !tag.empty()) {
    checkThenClearConnection();
    Flow* f = flowForCodec(info, codec);
    if (!f) return;
    if (auto idle = reusePool_->takeForServerTag(tag)) {
      reuseIdleSession(*f, std::move(idle));
      return;
    }
  }
  Flow* f = flowForCodec(info, codec);
  if (!f) return;
  auto& log = PLMRequestLogManager::sharedManager();
  auto server = services_.fetchServer ? services_.fetchServer(tag) : nullptr;
  if (!server) {
    f->stopHolding();
    log.updateTCPRecordClosedReason(f->index(), std::string(kNoServer));
    PLMLogError("[PLMTCPPath] No server name is {}, drop connection-{}({}:{})", tag, f->index(), f->target(),
                f->port());
    removeConnectionFromPool(info, false, false, std::string("No specified server"));
    return;
  }
  if (auto unsupported = PLMOutboundStream::unsupportedReason(*server)) {
    // Nothing of it could be carried: end now with the reason instead of a failed handshake.
    f->stopHolding();
    log.updateTCPRecordClosedReason(f->index(), std::string(kPLMProtocolFailed));
    PLMLogError("[PLMTCPPath] Server {} cannot carry connection-{}({}:{}): {}", tag, f->index(), f->target(), f->port(),
                *unsupported);
    removeConnectionFromPool(info, false, false, *unsupported);
    return;
  }
  auto& book = f->book();
  PLMLogDebug("[PLMTCPPath] {}({}:{}) matched for connection-{}({}:{})", tag, server->address().value_or(""),
              server->port(), f->index(), f->target(), f->port());
  f->codec().setServer(server);
  f->socket()->updateCustomizedSetting();
  if (TCPMaxReceiveBufferEnabled_) f->socket()->setTCPMaxReceiveBufferEnabled(true);
  if (f->isIPv4Target && f->lookupIPv4Address) f->codec().setTargetAddress(*f->lookupIPv4Address);
  book.relayAddress = server->address().value_or("");
  book.relayPort = server->port();
  const std::string relay = *book.relayAddress;
  if (PLMIPHelper::isIPv4Address(relay)) {
    f->socket()->setIPv6Enabled(false);
  } else if (PLMIPHelper::isIPv6Address(relay)) {
    f->socket()->setIPv4Enabled(false);
  } else {
    book.relayDomain = relay;
    log.updateTCPRecordRelayServerDomain(f->index(), relay);
    std::weak_ptr<PLMTCPPath> weak = self();
    auto queue = queue_;
    services_.resolver->resolveIPAddressForDomain(relay, [weak, queue, info, codec](PLMDomainResolving::Answer answer) {
      queue->async([weak, info, codec, answer = std::move(answer)] {
        auto path = weak.lock();
        if (!path) return;
        std::vector<std::string> candidates = addressList(answer.ipv4Addresses);
        auto v6 = addressList(answer.ipv6Addresses);
        candidates.insert(candidates.end(), v6.begin(), v6.end());
        std::string text = answer.ipv4Addresses.value_or("");
        if (answer.ipv6Addresses && !answer.ipv6Addresses->empty()) {
          text += (text.empty() ? "" : " ") + *answer.ipv6Addresses;
        }
        path->handleServerAnswer(info, codec, std::move(candidates), std::move(text));
      });
    });
    return;
  }
  if (book.noConnectionNeededForRewrite) return;
  book.concurrentConnectionType = kPLMSingleConnect;
  PLMLogDebug("[PLMTCPPath] The connection-{}({}:{}) through <{}> start connecting to {}:{}", f->index(), f->target(),
              f->port(), f->through(), relay, book.relayPort);
  if (!startConnect(*f, {relay}, relay)) return;
  afterServerConnectStarted(*f);
}

void PLMTCPPath::handleServerAnswer(const std::string& tunnelMapInfo, const PLMOutboundConnection* codec,
                                    std::vector<std::string> candidates, std::string preConnectText) {
  Flow* flow = flowForCodec(tunnelMapInfo, codec);
  if (!flow) return;
  auto& book = flow->book();
  const auto& server = flow->codec().server();
  if (candidates.empty()) {
    failedPolicies_->addReasonForFailedServer(std::string(kDNSFail), server ? server->tag() : std::nullopt,
                                              book.checkablePolicyName);
    PLMRequestLogManager::sharedManager().updateTCPRecordClosedReason(flow->index(), std::string(kDNSFail));
    PLMLogWarning(
        "[PLMTCPPath] Resolve domain get 0 A and AAAA record for connection-{}({}:{}) through <{}> when connecting to "
        "({}:{})",
        flow->index(), flow->target(), flow->port(), flow->through(), book.relayDomain.value_or(""), book.relayPort);
    flow->stopHolding();
    removeConnectionFromPool(tunnelMapInfo, false, false, std::string("No DNS results"));
    return;
  }
  const bool loadBalance = flow->codec().isLoadBalanceDNSResults() && candidates.size() >= 2;
  book.relayAddress = loadBalance ? pickRandom(candidates) : candidates.front();
  if (book.noConnectionNeededForRewrite) return;
  if (candidates.size() < 2 || loadBalance) {
    book.concurrentConnectionType = kPLMSingleConnect;
    PLMLogDebug("[PLMTCPPath] The connection-{}({}:{}) through <{}> start connecting to {}:{}", flow->index(),
                flow->target(), flow->port(), flow->through(), *book.relayAddress, book.relayPort);
    if (!startConnect(*flow, {*book.relayAddress}, *book.relayAddress)) return;
  } else {
    book.concurrentConnectionType = kPLMConcurrentConnect;
    PLMLogDebug("[PLMTCPPath] The connection-{}({}:{}) through <{}> start connecting to ([{}]:{})", flow->index(),
                flow->target(), flow->port(), flow->through(), preConnectText, book.relayPort);
    if (!startConnect(*flow, candidates, preConnectText)) return;
  }
  afterServerConnectStarted(*flow);
}

PLMTLSOptions PLMTCPPath::TLSOptionsForFlow(const Flow& flow) const {
  PLMTLSOptions options = flow.codec().TLSOptions();
  options.keepPinsChecked();
  return options;
}

void PLMTCPPath::afterServerConnectStarted(Flow& flow) {
  const std::string info = flow.info;
  const PLMOutboundConnection* codec = &flow.codec();
  checkThenClearConnection();
  Flow* f = flowForCodec(info, codec);
  if (!f) return;
  f->book().evaluationState = kPLMEvaluationSocketAssigned;
  f->relay->startThroughServer(TLSOptionsForFlow(*f));
}

// ---- an idle AnyTLS session takes the flow

void PLMTCPPath::reuseIdleSession(Flow& flow, std::shared_ptr<PLMOutboundRelay> idle) {
  const uint64_t oldIndex = idle->codec().connectionIndex();
  auto socket = idle->takeSocket();
  socket->updateWithOutboundConnection(flow.relay->socket()->outboundConnection());
  auto& book = flow.book();
  if (const auto& session = socket->outboundConnection()->anytlsSession()) session->reuseSession();
  book.evaluationState = kPLMEvaluationSocketAssigned;

  auto& log = PLMRequestLogManager::sharedManager();
  const uint64_t index = flow.index();
  log.updateTCPRecordClosedReason(oldIndex,
                                  PLMLanguageManager::text("PELLUMO_0645") + " " + std::to_string(index) + " (AnyTLS)");
  log.updateTCPRecordOriginalIndex(index, book.originalConnectionIndex);
  log.updateTCPRecordConnectingTime(index, book.connectingTimestamp, book.relayAddress, book.relayAddress,
                                    book.relayPort);
  log.updateTCPRecordConnectedTime(index, book.connectedTimestamp, book.fastOpenSuccess);
  if (const auto& version = flow.codec().TLSNegotiatedVersion()) {
    log.updateTCPRecordTLSInfo(index, *version + " " + flow.codec().TLSNegotiatedCipher().value_or(""));
  }
  if (book.boundAddress) log.updateTCPRecordForceInterface(index, book.boundInterface, book.boundAddress);
  PLMLogDebug("[PLMTCPPath] The connection-{}({}:{}) reuses the AnyTLS session of connection-{}", index, flow.target(),
              flow.port(), oldIndex);

  const std::string info = flow.info;
  const PLMOutboundConnection* codec = &flow.codec();
  const uint64_t localSource = flow.localSource();
  const bool negotiation = flow.codec().isNegotiableObfs();
  flow.relay->startOnReusedSession(std::move(socket));
  if (!negotiation && flowForCodec(info, codec)) {
    notifyClient(localSource,
                 [info](PLMOutboundPathDelegate& d, PLMOutboundPath& p) { d.outboundPathDidConnect(p, info); });
  }
}
