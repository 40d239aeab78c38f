// The UDP path's routing decision: the session, filter lookup, policy route, the
// fallback UDP policy, and direct, relayed or UDP-over-TCP sending.
#include <cmath>
#include <ctime>

#include "entries/PLMEntryText.h"
#include "entries/PLMFilter.h"
#include "entries/PLMServer.h"
#include "foundation/PLMRequestInfo.h"
#include "foundation/PLMRequestLogManager.h"
#include "foundation/PLMTunnelAddressPool.h"
#include "outbound/PLMOutboundConnection.h"
#include "outbound/PLMOutboundProtocol.h"
#include "outbound/PLMUDPSession.h"
#include "paths/PLMPolicyRouteArchive.h"
#include "paths/PLMTCPPath.h"
#include "paths/PLMUDPPath.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMLog.h"
#include "routing/PLMDomainResolving.h"
#include "routing/PLMPolicyRoute.h"

namespace {

std::optional<std::string> firstAddress(const std::optional<std::string>& list) {
  if (!list || list->empty()) return std::nullopt;
  std::string first = list->substr(0, list->find(' '));
  if (first.empty()) return std::nullopt;
  return first;
}

// An unknown protocol passes here; relayThroughServer refuses it.
bool relaysUDP(const PLMServer& server) {
  const PLMOutboundProtocol* row = PLMOutboundProtocol::of(server.protocol());
  return server.isUDPRelayEnabled() && (!row || row->datagrams != PLMOutboundProtocol::Datagrams::kNone);
}

}  // namespace

PLMFlowId PLMUDPPath::addOutboundConnection(const std::optional<std::string>& sourceAddress,
                                            const PLMFlowRef& tunnelMapInfo, const std::string& targetAddress,
                                            uint16_t targetPort) {
  const PLMFlowRef ref(tunnelMapInfo.info, handleFor(tunnelMapInfo), tunnelMapInfo.context);
  if (queue_->isCurrent()) {
    addSession(sourceAddress, ref, targetAddress, targetPort);
    return ref.id;
  }
  std::weak_ptr<PLMUDPPath> weak = self();
  queue_->async([weak, sourceAddress, ref, targetAddress, targetPort] {
    if (auto path = weak.lock()) path->addSession(sourceAddress, ref, targetAddress, targetPort);
  });
  return ref.id;
}

void PLMUDPPath::addSession(const std::optional<std::string>& sourceAddress, const PLMFlowRef& tunnelMapInfo,
                            const std::string& targetAddress, uint16_t targetPort) {
  checkThenClearSession();
  Entry* existing = entryWithId(tunnelMapInfo.id);
  if (!existing) existing = entryWithId(idForInfo(tunnelMapInfo.info));
  if (existing) {
    const auto& connection = *existing->session->outboundConnection();
    PLMLogDebug("[PLMUDPPath] {} Add UDP session for <{}>, session-{}({}:{}) already existed.", tunnelMapInfo.id,
                tunnelMapInfo, connection.connectionIndex(), connection.targetAddress(), connection.targetPort());
    return;
  }
  PLMLogVerbose("[PLMUDPPath] {} New UDP session request from tunnel to {}:{}", tunnelMapInfo.id, targetAddress,
                targetPort);
  std::string target = targetAddress;
  if (PLMTunnelAddressPool::isTunnelAddress(targetAddress)) {
    auto domain = services_.domainForTunnelIP ? services_.domainForTunnelIP(targetAddress) : std::nullopt;
    if (!domain) {
      dispatchToDelegate(delegate(), delegateQueue(), [tunnelMapInfo](PLMOutboundPathDelegate& d, PLMOutboundPath& p) {
        d.outboundPathDidNotConnect(p, tunnelMapInfo, std::nullopt);
      });
      return;
    }
    PLMLogVerbose("[PLMUDPPath] {} Hit domain {} for tunnle IP {}", tunnelMapInfo.id, *domain, targetAddress);
    target = *domain;
  }
  auto session = PLMUDPSession::initWithDelegate(self(), queue_, target, targetPort, tunnelMapInfo, socketQueue_);
  if (!session || !session->outboundConnection()) {
    PLMLogError("[PLMUDPPath] {} Create UDP session({}:{}) failed.", tunnelMapInfo.id, targetAddress, targetPort);
    dispatchToDelegate(delegate(), delegateQueue(), [tunnelMapInfo](PLMOutboundPathDelegate& d, PLMOutboundPath& p) {
      d.outboundPathDidNotConnect(p, tunnelMapInfo, std::nullopt);
    });
    return;
  }
  // The path starts receiving with the first send; every send need not be reported.
  session->setReportsSentData(false);
  auto& connection = *session->outboundConnection();
  auto& book = session->book();
  connection.setFromSourceAddress(sourceAddress);
  book.recentActiveDateInterval = now();
  session->flow = tunnelMapInfo.id;
  Entry& entry = udpSessionPool_.try_emplace(tunnelMapInfo.id, tunnelMapInfo.id).first->second;
  idsByInfo_[tunnelMapInfo.info] = tunnelMapInfo.id;
  entry.ref = tunnelMapInfo;
  entry.session = session;
  entry.cached.emplace();
  armIdleSweep();
  PLMLogInfo("[PLMUDPPath] {} New session-{}({}:{}) (active {})", tunnelMapInfo.id, connection.connectionIndex(),
             target, targetPort, udpSessionPool_.size());
  PLMRequestLogManager::sharedManager().addUDPRecord(connection.connectionIndex(), book.birthDate, sourceAddress,
                                                     target, targetPort);
  entry.stage.moveTo(PLMFlowState::kRouting, "added");
  PLMLogDebug("[PLMUDPPath] {} Look up filter for connection-{}({}:{})", tunnelMapInfo.id, connection.connectionIndex(),
              target, targetPort);

  std::weak_ptr<PLMUDPPath> weak = self();
  auto queue = queue_;
  const PLMUDPSession* key = session.get();
  auto policyRoute = services_.policyRoute;
  services_.filterLookup(
      target, std::nullopt, std::nullopt, nullptr,
      [weak, queue, id = tunnelMapInfo.id, key, target, policyRoute](const PLMFilterLookupResult& result) {
        if (!result.filter) {
          queue->async([weak, id, key, result] {
            if (auto path = weak.lock()) path->handleFilterAnswer(id, key, result, nullptr);
          });
          return;
        }
        // The route is asked for straight from the filter's answer: one return to the
        // path's queue instead of two.
        policyRoute(target, result.filter, [weak, queue, id, key, result](const PLMPolicyRoute& route) {
          queue->async([weak, id, key, result, route] {
            if (auto path = weak.lock()) path->handleFilterAnswer(id, key, result, &route);
          });
        });
      });
}

void PLMUDPPath::handleFilterAnswer(PLMFlowId id, const PLMUDPSession* session, const PLMFilterLookupResult& result,
                                    const PLMPolicyRoute* route) {
  Entry* entry = entryWithId(id, session);
  if (!entry) return;
  auto& connection = *entry->session->outboundConnection();
  auto& book = entry->session->book();
  PLMLogDebug("[PLMUDPPath] {} Finish looking up filter for connection-{}({}:{}), takes {}s, triggered dns({})", id,
              connection.connectionIndex(), connection.targetAddress(), connection.targetPort(), result.duration,
              result.triggeredDNS ? "yes" : "no");
  if (!result.filter) {
    refuse(*entry, std::nullopt);
    PLMLogWarning("[PLMUDPPath] {} Filter looking up failed for session-{}({}:{})", id, connection.connectionIndex(),
                  connection.targetAddress(), connection.targetPort());
    if (result.error && !result.error->message.empty())
      PLMRequestLogManager::sharedManager().updateUDPRecordClosedReason(connection.connectionIndex(),
                                                                        result.error->message);
    return;
  }
  const auto& filter = *result.filter;
  const uint64_t choice = filter.boundInterface() != kPLMFilterBoundNone ? filter.boundInterface() : boundInterface_;
  std::optional<std::string> interfaceName = filter.interfaceName();
  if (interfaceName && *interfaceName == PLMFilterCurrentTUNInterfaceName)
    interfaceName = services_.tunnelInterfaceName ? services_.tunnelInterfaceName() : std::nullopt;
  if (result.name && result.ipv4Address) {
    PLMLogDebug("[PLMUDPPath] {} Filter {} matched for session-{}({}:{}) to {}:{}", id, filter.description(),
                connection.connectionIndex(), connection.targetAddress(), connection.targetPort(), *result.name,
                *result.ipv4Address);
  } else {
    PLMLogDebug("[PLMUDPPath] {} Filter {} matched for session-{}({}:{}) to {}", id, filter.description(),
                connection.connectionIndex(), connection.targetAddress(), connection.targetPort(),
                result.name ? *result.name : result.ipv4Address.value_or(connection.targetAddress()));
  }
  entry->lookupIPv4Address = result.ipv4Address;
  entry->matchedName = result.name;
  book.matchedFilter = result.filter;

  if (!route) return;
  PLMRequestLogManager::sharedManager().updateUDPRecordFilter(
      connection.connectionIndex(), filter.description(),
      PLMPolicyRouteArchive::evaluationMilliseconds(result.duration), result.evaluatedAddress, result.triggeredDNS,
      filter.remoteResourceTag(), PLMPolicyRouteArchive::archivedRoute(route->matchedPolicyRoute),
      route->policyErrorReason);
  handleRoute(id, session, *route, choice, interfaceName);
}

void PLMUDPPath::updateRouteRecord(Entry& entry, const std::vector<std::string>& route,
                                   const std::optional<std::string>& error) {
  auto& book = entry.session->book();
  book.matchedPolicyRoute = route;
  const auto& filter = book.matchedFilter;
  PLMRequestLogManager::sharedManager().updateUDPRecordFilter(
      entry.session->outboundConnection()->connectionIndex(),
      filter ? std::optional(filter->description()) : std::nullopt, 0, std::nullopt, false,
      filter ? filter->remoteResourceTag() : std::nullopt, PLMPolicyRouteArchive::archivedRoute(route), error);
}

void PLMUDPPath::refuse(Entry& entry, const std::optional<std::string>& closedReason) {
  entry.stage.moveForwardTo(PLMFlowState::kClosing, "refused");
  // What waited for the route is lost with it.
  if (entry.cached) droppedRefused_.fetch_add(entry.cached->size(), std::memory_order_relaxed);
  entry.cached.reset();
  if (closedReason)
    PLMRequestLogManager::sharedManager().updateUDPRecordClosedReason(
        entry.session->outboundConnection()->connectionIndex(), closedReason);
}

void PLMUDPPath::handleRoute(PLMFlowId id, const PLMUDPSession* session, const PLMPolicyRoute& route,
                             uint64_t interfaceChoice, std::optional<std::string> interfaceName) {
  Entry* entry = entryWithId(id, session);
  if (!entry) return;
  auto& connection = *entry->session->outboundConnection();
  auto& book = entry->session->book();
  book.matchedPolicyRoute = route.matchedPolicyRoute;
  book.policyErrorReason = route.policyErrorReason;
  const uint64_t index = connection.connectionIndex();
  PLMLogDebug("[PLMUDPPath] {} Matched policy result {} for session-{}({}:{})", id,
              PLMPolicyRouteArchive::routeLines(route.matchedPolicyRoute), index, connection.targetAddress(),
              connection.targetPort());

  const std::string& decision = route.decision();
  if (decision == PLMPolicyNameReject) {
    refuse(*entry, route.policyErrorReason);
    PLMLogDebug("[PLMUDPPath] {} Rejected for session-{}({}:{})", id, index, connection.targetAddress(),
                connection.targetPort());
    return;
  }
  bindInterface(*entry, interfaceChoice, interfaceName);
  if (decision == PLMPolicyNameDirect) return sendDirect(*entry);

  auto server = services_.fetchServer ? services_.fetchServer(decision) : nullptr;
  if (!server) {
    refuse(*entry, std::string(PLMOutboundConnectionErrorNoServer));
    PLMLogError("[PLMUDPPath] {} No server name is {}, drop session-{}({}:{})", id, decision, index,
                connection.targetAddress(), connection.targetPort());
    return;
  }
  std::vector<std::string> extended = route.matchedPolicyRoute;
  if (!relaysUDP(*server) && !fallbackUDPPolicyName_.empty()) {
    const std::string& fallback = fallbackUDPPolicyName_;
    if (plm_equalsIgnoringCase(fallback, PLMPolicyNameReject)) {
      extended.insert(extended.end(), {PLMPolicyNameFallbackUDPPolicy, PLMPolicyNameReject});
      updateRouteRecord(*entry, extended, std::nullopt);
      refuse(*entry, std::string(PLMOutboundConnectionErrorFallbackToReject));
      PLMLogDebug("[PLMUDPPath] {} Fallback to reject, drop session-{}({}:{})", id, index, connection.targetAddress(),
                  connection.targetPort());
      return;
    }
    if (plm_equalsIgnoringCase(fallback, PLMPolicyNameDirect)) {
      // A user who names "direct" as the fallback wants these datagrams sent directly.
      extended.insert(extended.end(), {PLMPolicyNameFallbackUDPPolicy, PLMPolicyNameDirect});
      updateRouteRecord(*entry, extended, std::nullopt);
      return sendDirect(*entry);
    }
    extended.insert(extended.end(), {PLMPolicyNameFallbackUDPPolicy, fallback});
    updateRouteRecord(*entry, extended, std::nullopt);
    server = services_.fetchServer ? services_.fetchServer(fallback) : nullptr;
    if (!server) {
      refuse(*entry, std::string(PLMOutboundConnectionErrorNoServer));
      PLMLogError("[PLMUDPPath] {} No fallback server name is {}, drop session-{}({}:{})", id, fallback, index,
                  connection.targetAddress(), connection.targetPort());
      return;
    }
  }
  if (relaysUDP(*server)) return relayThroughServer(*entry, std::move(server));
  extended.insert(extended.end(), {PLMPolicyNameFallbackUDPPolicy, PLMPolicyNameDirect});
  updateRouteRecord(*entry, extended, std::string(PLMPolicyErrorNOUDPServer));
  PLMLogDebug(
      "[PLMUDPPath] {} Server {}({}:{}) matched for session-{}({}:{}), but not support UDP relay, switch to direct", id,
      server->tag().value_or(""), server->address().value_or(""), server->port(), index, connection.targetAddress(),
      connection.targetPort());
  sendDirect(*entry);
}

void PLMUDPPath::bindInterface(Entry& entry, uint64_t choice, const std::optional<std::string>& name) {
  if (choice == kPLMFilterBoundNone || choice == kPLMFilterBoundMultiInterface) return;
  std::optional<std::string> interface =
      name && !name->empty() ? name
                             : (services_.cellularInterfaceName ? services_.cellularInterfaceName() : std::nullopt);
  if (!interface || interface->empty()) return;
  const auto prefer = services_.preferInterfaceName ? services_.preferInterfaceName() : std::nullopt;
  if (prefer && *prefer == *interface) return;
  entry.session->bindToInterface(*interface);
  entry.session->book().boundInterface = *interface;
}

void PLMUDPPath::becomeReady(Entry& entry, const std::string& relayAddress, uint16_t relayPort) {
  auto& book = entry.session->book();
  entry.stage.moveForwardTo(PLMFlowState::kRelaying, "ready");
  book.relayAddress = relayAddress;
  book.relayPort = relayPort;
  PLMRequestLogManager::sharedManager().updateUDPRecordRelayAddress(
      entry.session->outboundConnection()->connectionIndex(), relayAddress, relayPort);
}

void PLMUDPPath::sendDirect(Entry& entry) {
  auto& connection = *entry.session->outboundConnection();
  if (entry.lookupIPv4Address) {
    becomeReady(entry, *entry.lookupIPv4Address, connection.targetPort());
    sendCachedOrRefuse(entry, std::nullopt);
    return;
  }
  const std::string name = entry.matchedName.value_or(connection.targetAddress());
  resolveRelay(entry, name, [this, name](Entry& entry, std::optional<std::string> address) {
    auto& connection = *entry.session->outboundConnection();
    if (!address) {
      refuse(entry, std::string(PLMOutboundConnectionErrorDNSFail));
      PLMLogWarning("[PLMUDPPath] {} Resolve(AAAA and A) domain get 0 record for session-{}({}:{}) to {}", entry.ref.id,
                    connection.connectionIndex(), connection.targetAddress(), connection.targetPort(), name);
      return;
    }
    becomeReady(entry, *address, connection.targetPort());
    sendCachedOrRefuse(entry, std::nullopt);
  });
}

void PLMUDPPath::resolveRelay(Entry& entry, const std::string& name,
                              std::function<void(Entry& entry, std::optional<std::string> address)> next) {
  if (PLMIPHelper::isIPv4Address(name) || PLMIPHelper::isIPv6Address(name) || !services_.resolver) {
    next(entry, services_.resolver || !name.empty() ? std::optional(name) : std::nullopt);
    return;
  }
  std::weak_ptr<PLMUDPPath> weak = self();
  auto queue = queue_;
  services_.resolver->resolveIPAddressForDomain(
      name, [weak, queue, id = entry.ref.id, session = entry.session.get(),
             next = std::move(next)](PLMDomainResolving::Answer answer) mutable {
        queue->async([weak, id, session, next = std::move(next), answer = std::move(answer)] {
          auto path = weak.lock();
          if (!path) return;
          Entry* entry = path->entryWithId(id, session);
          if (!entry) return;
          auto address = firstAddress(answer.ipv4Addresses);
          if (!address) address = firstAddress(answer.ipv6Addresses);
          next(*entry, std::move(address));
        });
      });
}

void PLMUDPPath::relayThroughServer(Entry& entry, std::shared_ptr<const PLMServer> server) {
  auto& connection = *entry.session->outboundConnection();
  const uint64_t index = connection.connectionIndex();
  PLMLogDebug("[PLMUDPPath] {} Server {}({}:{}) matched for session-{}({}:{})", entry.ref.id,
              server->tag().value_or(""), server->address().value_or(""), server->port(), index,
              connection.targetAddress(), connection.targetPort());
  using Datagrams = PLMOutboundProtocol::Datagrams;
  const PLMOutboundProtocol* row = PLMOutboundProtocol::of(server->protocol());
  if (!row || row->datagrams == Datagrams::kNone) {
    refuse(entry, std::nullopt);
    PLMLogError("[PLMUDPPath] {} Unknown server protocol for session-{}({}:{})", entry.ref.id, index,
                connection.targetAddress(), connection.targetPort());
    return;
  }
  const bool overTCP =
      row->datagrams == Datagrams::kTCP || (row->datagrams == Datagrams::kRelayOrTCP && server->isUDPOverTCPEnabled());
  connection.setUDPOverTCP(overTCP);
  connection.setServer(server);
  entry.session->receiveOnlyFromPreferredRemoteAddress();

  auto& book = entry.session->book();
  if (overTCP) {
    book.relayAddress = PLMRequestInfoRemoteUDPOverTCP;
    book.relayPort = 0;
    PLMRequestLogManager::sharedManager().updateUDPRecordRelayAddress(index, book.relayAddress, 0);
    openCarrier(entry);
    return;
  }

  const std::string serverAddress = server->address().value_or("");
  const uint16_t serverPort = server->port();
  const std::string decision = server->tag().value_or("");
  auto ready = [this, decision, serverPort](Entry& entry, const std::string& address) {
    becomeReady(entry, address, serverPort);
    sendCachedOrRefuse(entry, decision);
  };
  if (PLMIPHelper::isIPv4Address(serverAddress) || PLMIPHelper::isIPv6Address(serverAddress)) {
    ready(entry, serverAddress);
    return;
  }
  PLMRequestLogManager::sharedManager().updateUDPPRecordRelayServerDomain(index, serverAddress);
  resolveRelay(entry, serverAddress,
               [this, ready, serverAddress, serverPort, decision](Entry& entry, std::optional<std::string> address) {
                 if (!address) {
                   auto& connection = *entry.session->outboundConnection();
                   refuse(entry, std::nullopt);
                   PLMLogWarning(
                       "[PLMUDPPath] {} Resolve domain get 0 AAAA and A record for session-{}({}:{}) when send to "
                       "server {}({}:{})",
                       entry.ref.id, connection.connectionIndex(), connection.targetAddress(), connection.targetPort(),
                       decision, serverAddress, serverPort);
                   return;
                 }
                 ready(entry, *address);
               });
}
