#include "paths/PLMTCPPathConnector.h"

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

constexpr const char* kConnectorDNSFail = "DNS error";
constexpr const char* kConnectorNoServer = "No server";

std::vector<std::string> resolvedAddressList(const std::optional<std::string>& text) {
  std::vector<std::string> list;
  if (!text) return list;
  for (auto& item : plm_split(*text, " ")) {
    if (!item.empty()) list.push_back(std::move(item));
  }
  return list;
}

std::string pickRandomCandidate(const std::vector<std::string>& candidates) {
  static thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, candidates.size() - 1);
  return candidates[pick(random)];
}

}  // namespace

// ---- resolving

void PLMTCPPathConnector::resolveThen(const std::string& name, const Flow& flow, AnswerStep step) {
  path_.services().resolver->resolveIPAddressForDomain(
      name, [this, way = path_.way(), id = flow.id, codec = &flow.codec(), step](PLMDomainResolving::Answer answer) {
        way([this, id, codec, step, answer = std::move(answer)] {
          std::vector<std::string> candidates = resolvedAddressList(answer.ipv4Addresses);
          auto v6 = resolvedAddressList(answer.ipv6Addresses);
          candidates.insert(candidates.end(), v6.begin(), v6.end());
          std::string text = answer.ipv4Addresses.value_or("");
          if (answer.ipv6Addresses && !answer.ipv6Addresses->empty()) {
            text += (text.empty() ? "" : " ") + *answer.ipv6Addresses;
          }
          (this->*step)(id, codec, std::move(candidates), std::move(text));
        });
      });
}

// ---- direct

void PLMTCPPathConnector::connectDirect(Flow& flow) {
  auto& book = flow.book();
  const std::string target = book.evaluationConnectionTargetAddress.value_or(flow.target());
  if (!PLMIPHelper::isIPv4Address(target) && !PLMIPHelper::isIPv6Address(target)) book.relayDomain = target;

  if (!flow.lookupIPv4Address || !flow.isIPv4Target) {
    resolveThen(target, flow, &PLMTCPPathConnector::handleDirectAnswer);
    return;
  }
  const PLMFlowId id = flow.id;
  const PLMOutboundConnection* codec = &flow.codec();
  path_.checkThenClearConnection();
  Flow* f = path_.flowWithId(id, codec);
  if (!f) return;
  auto& b = f->book();
  path_.moveFlow(*f, PLMFlowState::kConnecting, "socket assigned, direct");
  f->codec().setTransportState(kPLMTransportStatePayloadFlowing);
  b.relayAddress = f->lookupIPv4Address;
  b.relayPort = b.evaluationConnectionTargetPort;
  f->socket()->setIPv6Enabled(false);
  if (b.noConnectionNeededForRewrite) return;
  b.concurrentConnectionType = kPLMSingleConnect;
  PLMLogDebug(
      "[PLMTCPPath] {} The connection-{}({}:{}) start connecting to {}:{} "
      "through <{}>",
      f->id, f->index(), f->target(), f->port(), *b.relayAddress, b.relayPort, f->through());
  if (!startConnect(*f, {}, *b.relayAddress)) return;
  f->relay->startDirect();
}

void PLMTCPPathConnector::handleDirectAnswer(PLMFlowId id, const PLMOutboundConnection* codec,
                                             std::vector<std::string> candidates, std::string preConnectText) {
  Flow* flow = path_.flowWithId(id, codec);
  if (!flow) return;
  if (candidates.empty()) {
    path_.handleConnectionRefuseProcess(*flow, false);
    flow->recordClosedReason(std::string(kConnectorDNSFail));
    PLMLogWarning(
        "[PLMTCPPath] {} Resolve domain get 0 A and AAAA record for "
        "connection-{}({}:{}) through <{}> to {}",
        flow->id, flow->index(), flow->target(), flow->port(), flow->through(),
        flow->book().evaluationConnectionTargetAddress.value_or(""));
    flow->stopTaking("no address for the target");
    path_.removeConnectionFromPool(id, false, false, std::string("No DNS results"));
    return;
  }
  path_.checkThenClearConnection();
  flow = path_.flowWithId(id, codec);
  if (!flow) return;
  auto& book = flow->book();
  path_.moveFlow(*flow, PLMFlowState::kConnecting, "socket assigned, direct");
  flow->codec().setTransportState(kPLMTransportStatePayloadFlowing);
  const bool loadBalance = flow->codec().isLoadBalanceDNSResults() && candidates.size() >= 2;
  book.relayAddress = loadBalance ? pickRandomCandidate(candidates) : candidates.front();
  book.relayPort = book.evaluationConnectionTargetPort;
  if (book.noConnectionNeededForRewrite) return;
  if (candidates.size() < 2 || loadBalance) {
    book.concurrentConnectionType = kPLMSingleConnect;
    PLMLogDebug(
        "[PLMTCPPath] {} The connection-{}({}:{}) start connecting to "
        "{}:{} through <{}>",
        flow->id, flow->index(), flow->target(), flow->port(), *book.relayAddress, book.relayPort, flow->through());
    if (!startConnect(*flow, {}, *book.relayAddress)) return;
  } else {
    book.concurrentConnectionType = kPLMConcurrentConnect;
    PLMLogDebug(
        "[PLMTCPPath] {} The connection-{}({}:{}) start connecting to "
        "[{}]:{} through <{}>",
        flow->id, flow->index(), flow->target(), flow->port(), preConnectText, book.relayPort, flow->through());
    if (!startConnect(*flow, candidates, preConnectText)) return;
  }
  flow->relay->startDirect();
}

// ---- the connect call

bool PLMTCPPathConnector::startConnect(Flow& flow, const std::vector<std::string>& candidates,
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
  book.connectingTimestamp = PLMOutboundConnection::currentTimestamp();
  flow.recordConnectingTime(book.connectingTimestamp, relay, preConnectText, book.relayPort);
  if (started) return true;

  const std::string description = error.message.empty() ? std::string("Connect failed") : error.message;
  const auto& server = flow.codec().server();
  if (server) {
    failures_.addReasonForFailedServer(description, server->tag(), book.checkablePolicyName);
  } else if (PLMTCPPath::isInvalidRemoteAddressError(error)) {
    path_.handleConnectionRefuseProcess(flow, false);
  }
  logConnectFailure(flow, description, preConnectText);
  flow.stopTaking("connect failed");
  flow.recordClosedReason(description);
  path_.removeConnectionFromPool(flow.id, false, false, description);
  return false;
}

void PLMTCPPathConnector::logConnectFailure(const Flow& flow, const std::string& description,
                                            const std::string& preConnectText) {
  const auto& book = flow.book();
  const std::string relay = book.relayAddress.value_or("");
  const bool concurrent = book.concurrentConnectionType == kPLMConcurrentConnect;
  if (!flow.codec().server()) {
    if (concurrent) {
      PLMLogError(
          "[PLMTCPPath] {} socket error {} for connection-{}([{}]:{}) "
          "through <{}>",
          flow.id, description, flow.index(), preConnectText, flow.port(), flow.through());
    } else {
      PLMLogError("[PLMTCPPath] {} socket error {} for connection-{}({}:{}) through <{}>", flow.id, description,
                  flow.index(), flow.target(), flow.port(), flow.through());
    }
  } else if (!book.relayDomain) {
    PLMLogError(
        "[PLMTCPPath] {} socket error {} for connection-{}({}:{}) through "
        "<{}> when connecting to ({}:{})",
        flow.id, description, flow.index(), flow.target(), flow.port(), flow.through(), relay, book.relayPort);
  } else if (concurrent) {
    PLMLogError(
        "[PLMTCPPath] {} socket error {} for connection-{}({}:{}) through "
        "<{}>, when connecting to [{}]:{}",
        flow.id, description, flow.index(), flow.target(), flow.port(), flow.through(), preConnectText, book.relayPort);
  } else {
    PLMLogError(
        "[PLMTCPPath] {} socket error {} for connection-{}({}:{}) through "
        "<{}>, when connecting to ({}:{})",
        flow.id, description, flow.index(), flow.target(), flow.port(), flow.through(), relay, book.relayPort);
  }
}

// ---- through a server

void PLMTCPPathConnector::connectThroughServer(Flow& flow) {
  const std::string tag = flow.book().matchedPolicyRoute.empty() ? "" : flow.book().matchedPolicyRoute.back();
  const PLMFlowId id = flow.id;
  const PLMOutboundConnection* codec = &flow.codec();
  if (!pool_.empty() && !tag.empty()) {
    path_.checkThenClearConnection();
    Flow* f = path_.flowWithId(id, codec);
    if (!f) return;
    if (auto idle = pool_.takeForServerTag(tag)) {
      reuseIdleSession(*f, std::move(idle));
      return;
    }
  }
  Flow* f = path_.flowWithId(id, codec);
  if (!f) return;
  const PLMPathServices& services = path_.services();
  auto server = services.fetchServer ? services.fetchServer(tag) : nullptr;
  if (!acceptServer(*f, tag, server)) return;
  auto& book = f->book();
  PLMLogDebug("[PLMTCPPath] {} {}({}:{}) matched for connection-{}({}:{})", f->id, tag, server->address().value_or(""),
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
    f->recordRelayServerDomain(relay);
    resolveThen(relay, *f, &PLMTCPPathConnector::handleServerAnswer);
    return;
  }
  if (book.noConnectionNeededForRewrite) return;
  book.concurrentConnectionType = kPLMSingleConnect;
  PLMLogDebug(
      "[PLMTCPPath] {} The connection-{}({}:{}) through <{}> start "
      "connecting to {}:{}",
      f->id, f->index(), f->target(), f->port(), f->through(), relay, book.relayPort);
  if (!startConnect(*f, {}, relay)) return;
  afterServerConnectStarted(*f);
}

bool PLMTCPPathConnector::acceptServer(Flow& flow, const std::string& tag,
                                       const std::shared_ptr<const PLMServer>& server) {
  if (!server) {
    flow.stopTaking("no such server");
    flow.recordClosedReason(std::string(kConnectorNoServer));
    PLMLogError("[PLMTCPPath] {} No server name is {}, drop connection-{}({}:{})", flow.id, tag, flow.index(),
                flow.target(), flow.port());
    path_.removeConnectionFromPool(flow.id, false, false, std::string("No specified server"));
    return false;
  }
  if (auto unsupported = PLMOutboundStream::unsupportedReason(*server)) {
    // Nothing of it could be carried: end now with the reason instead of a
    // failed handshake.
    flow.stopTaking("the server cannot carry it");
    flow.recordClosedReason(std::string(kPLMProtocolFailed));
    PLMLogError("[PLMTCPPath] {} Server {} cannot carry connection-{}({}:{}): {}", flow.id, tag, flow.index(),
                flow.target(), flow.port(), *unsupported);
    path_.removeConnectionFromPool(flow.id, false, false, *unsupported);
    return false;
  }
  return true;
}

void PLMTCPPathConnector::handleServerAnswer(PLMFlowId id, const PLMOutboundConnection* codec,
                                             std::vector<std::string> candidates, std::string preConnectText) {
  Flow* flow = path_.flowWithId(id, codec);
  if (!flow) return;
  auto& book = flow->book();
  const auto& server = flow->codec().server();
  if (candidates.empty()) {
    failures_.addReasonForFailedServer(std::string(kConnectorDNSFail), server ? server->tag() : std::nullopt,
                                       book.checkablePolicyName);
    flow->recordClosedReason(std::string(kConnectorDNSFail));
    PLMLogWarning(
        "[PLMTCPPath] {} Resolve domain get 0 A and AAAA record for "
        "connection-{}({}:{}) through <{}> when connecting to "
        "({}:{})",
        flow->id, flow->index(), flow->target(), flow->port(), flow->through(), book.relayDomain.value_or(""),
        book.relayPort);
    flow->stopTaking("no address for the server");
    path_.removeConnectionFromPool(id, false, false, std::string("No DNS results"));
    return;
  }
  const bool loadBalance = flow->codec().isLoadBalanceDNSResults() && candidates.size() >= 2;
  book.relayAddress = loadBalance ? pickRandomCandidate(candidates) : candidates.front();
  if (book.noConnectionNeededForRewrite) return;
  if (candidates.size() < 2 || loadBalance) {
    book.concurrentConnectionType = kPLMSingleConnect;
    PLMLogDebug(
        "[PLMTCPPath] {} The connection-{}({}:{}) through <{}> start "
        "connecting to {}:{}",
        flow->id, flow->index(), flow->target(), flow->port(), flow->through(), *book.relayAddress, book.relayPort);
    if (!startConnect(*flow, {}, *book.relayAddress)) return;
  } else {
    book.concurrentConnectionType = kPLMConcurrentConnect;
    PLMLogDebug(
        "[PLMTCPPath] {} The connection-{}({}:{}) through <{}> start "
        "connecting to ([{}]:{})",
        flow->id, flow->index(), flow->target(), flow->port(), flow->through(), preConnectText, book.relayPort);
    if (!startConnect(*flow, candidates, preConnectText)) return;
  }
  afterServerConnectStarted(*flow);
}

PLMTLSOptions PLMTCPPathConnector::TLSOptionsForFlow(const Flow& flow) const {
  PLMTLSOptions options = flow.codec().TLSOptions();
  options.keepPinsChecked();
  return options;
}

void PLMTCPPathConnector::afterServerConnectStarted(Flow& flow) {
  const PLMFlowId id = flow.id;
  const PLMOutboundConnection* codec = &flow.codec();
  path_.checkThenClearConnection();
  Flow* f = path_.flowWithId(id, codec);
  if (!f) return;
  path_.moveFlow(*f, PLMFlowState::kConnecting, "socket assigned, through the server");
  // Only a server over TLS reads the options: the others take empty ones, not a copy.
  f->relay->startThroughServer(f->codec().isOverTLS() ? TLSOptionsForFlow(*f) : PLMTLSOptions{});
}

// ---- an idle AnyTLS session takes the flow

void PLMTCPPathConnector::reuseIdleSession(Flow& flow, std::shared_ptr<PLMOutboundRelay> idle) {
  const uint64_t oldIndex = idle->codec().connectionIndex();
  auto socket = idle->takeSocket();
  socket->updateWithOutboundConnection(flow.relay->socket()->outboundConnection(), flow.relay->socket()->sharedBook());
  auto& book = flow.book();
  if (const auto& session = socket->outboundConnection()->anytlsSession()) session->reuseSession();
  path_.moveFlow(flow, PLMFlowState::kConnecting, "an idle session carries it");

  auto& log = PLMRequestLogManager::sharedManager();
  const uint64_t index = flow.index();
  log.updateTCPRecordClosedReason(oldIndex,
                                  PLMLanguageManager::text("PELLUMO_0645") + " " + std::to_string(index) + " (AnyTLS)");
  log.updateTCPRecordOriginalIndex(index, book.originalConnectionIndex);
  flow.recordConnectingTime(book.connectingTimestamp, book.relayAddress, book.relayAddress, book.relayPort);
  log.updateTCPRecordConnectedTime(index, book.connectedTimestamp, book.fastOpenSuccess);
  if (const auto& version = flow.codec().TLSNegotiatedVersion()) {
    log.updateTCPRecordTLSInfo(index, *version + " " + flow.codec().TLSNegotiatedCipher().value_or(""));
  }
  if (book.boundAddress) log.updateTCPRecordForceInterface(index, book.boundInterface, book.boundAddress);
  PLMLogDebug(
      "[PLMTCPPath] {} The connection-{}({}:{}) reuses the AnyTLS session "
      "of connection-{}",
      flow.id, index, flow.target(), flow.port(), oldIndex);

  const PLMFlowId id = flow.id;
  const PLMOutboundConnection* codec = &flow.codec();
  const uint64_t localSource = flow.localSource();
  const bool negotiation = flow.codec().isNegotiableObfs();
  flow.relay->startOnReusedSession(std::move(socket));
  Flow* f = negotiation ? nullptr : path_.flowWithId(id, codec);
  if (f && path_.clientOf(localSource).hearsConnect) {
    path_.notifyClientOf(localSource, f->ref,
                         [](PLMOutboundPathDelegate& d, PLMOutboundPath& p, const PLMFlowRef& info) {
                           d.outboundPathDidConnect(p, info);
                         });
  }
}
