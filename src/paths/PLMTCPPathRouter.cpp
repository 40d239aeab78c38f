#include "paths/PLMTCPPathRouter.h"

#include "entries/PLMFilter.h"
#include "foundation/PLMRequestLogManager.h"
#include "paths/PLMPolicyRouteArchive.h"
#include "paths/PLMTCPPath.h"
#include "paths/PLMTCPPathConnector.h"
#include "paths/PLMTCPPathFlow.h"
#include "platform/PLMLog.h"
#include "routing/PLMPolicyRoute.h"

void PLMTCPPathRouter::startEvaluateOutboundConnectionAndConnect(Flow& flow) {
  auto& book = flow.book();
  if (book.noConnectionNeededForRewrite) return;
  PLMLogDebug("[PLMTCPPath] {} Start looking up filter for connection-{}({}:{})", flow.id, flow.index(), flow.target(),
              flow.port());
  const PLMOutboundConnection* codec = &flow.codec();
  const PLMFlowId id = flow.id;
  const PLMPathServices& services = path_.services();
  const std::string& target =
      book.evaluationConnectionTargetAddress ? *book.evaluationConnectionTargetAddress : flow.target();
  // Most flows are decided here and now from the published rules and policies.
  std::optional<PLMFilterLookupResult> now;
  if (services.filterLookupNow) {
    now = services.filterLookupNow(target, book.evaluationHeaderHost, book.evaluationUserAgent,
                                   book.evaluationSpecificFilter);
  }
  if (now && !now->filter) return handleFilterAnswer(id, codec, *now, nullptr);
  if (now && services.policyRouteNow) {
    if (auto route = services.policyRouteNow(now->filter.get())) return handleFilterAnswer(id, codec, *now, &*route);
  }
  // An answer given inside the call is handled once the call returns, in this turn:
  // the callers expect the flow may be gone after this call, not within the lookup.
  asking_ = id;
  if (now) {
    askRoute(this, path_.way(), id, codec, flow.target(), services.policyRoute, std::move(*now));
  } else {
    services.filterLookup(target, book.evaluationHeaderHost, book.evaluationUserAgent, book.evaluationSpecificFilter,
                          [this, way = path_.way(), id, codec, target = flow.target(),
                           policyRoute = services.policyRoute](const PLMFilterLookupResult& result) {
                            if (!result.filter) {
                              answer(this, way, id, codec, result, std::nullopt);
                              return;
                            }
                            // The route is asked for straight from the filter's answer: one
                            // return to the path's queue instead of two for every new flow.
                            askRoute(this, way, id, codec, target, policyRoute, result);
                          });
  }
  asking_ = PLMFlowId{};
  if (!held_) return;
  Held held = std::move(*held_);
  held_.reset();
  handleFilterAnswer(id, codec, held.result, held.route ? &*held.route : nullptr);
}

void PLMTCPPathRouter::askRoute(PLMTCPPathRouter* router, const PLMTCPPathCore::Way& way, PLMFlowId id,
                                const PLMOutboundConnection* codec, const std::string& target,
                                const RouteAsk& policyRoute, PLMFilterLookupResult result) {
  auto filter = result.filter;
  // The route is answered once: the lookup's answer moves on with it.
  policyRoute(target, std::move(filter),
              [router, way, id, codec, result = std::move(result)](PLMPolicyRoute route) mutable {
                answer(router, way, id, codec, std::move(result), std::move(route));
              });
}

void PLMTCPPathRouter::answer(PLMTCPPathRouter* router, const PLMTCPPathCore::Way& way, PLMFlowId id,
                              const PLMOutboundConnection* codec, PLMFilterLookupResult result,
                              std::optional<PLMPolicyRoute> route) {
  // The router's fields are read only on the path's queue, with the path held: a late
  // answer may come after the path is gone.
  if (way.queue->isCurrent()) {
    if (auto alive = way.path.lock(); alive && router->asking_ == id) {
      router->held_.emplace(Held{std::move(result), std::move(route)});
      return;
    }
  }
  way([router, id, codec, result = std::move(result), route = std::move(route)] {
    router->handleFilterAnswer(id, codec, result, route ? &*route : nullptr);
  });
}

void PLMTCPPathRouter::handleFilterAnswer(PLMFlowId id, const PLMOutboundConnection* codec,
                                          const PLMFilterLookupResult& result, const PLMPolicyRoute* route) {
  Flow* flow = path_.flowWithId(id, codec);
  if (!flow) return;
  auto& book = flow->book();
  PLMLogDebug(
      "[PLMTCPPath] {} Finish looking up filter for connection-{}({}:{}), "
      "takes {}s, triggered dns({})",
      flow->id, flow->index(), flow->target(), flow->port(), result.duration, result.triggeredDNS ? "yes" : "no");
  if (book.noConnectionNeededForRewrite) return;

  if (!result.filter) {
    path_.handleConnectionRefuseProcess(*flow, false);
    flow->stopTaking("no route");
    PLMLogWarning("[PLMTCPPath] {} Filter looking up failed for connection-{}({}:{})", flow->id, flow->index(),
                  flow->target(), flow->port());
    std::optional<std::string> reason;
    if (result.error && !result.error->message.empty()) {
      reason = result.error->message;
      flow->recordClosedReason(reason);
    }
    path_.removeConnectionFromPool(id, false, false, reason);
    return;
  }

  flow->lookupIPv4Address = result.ipv4Address;
  flow->lookupName = result.name;
  flow->isIPv4Target = result.isIPv4Target;
  const auto& filter = *result.filter;
  const std::string& description = descriptionOf(result.filter);
  if (result.name && result.ipv4Address) {
    PLMLogDebug("[PLMTCPPath] {} Filter {} matched({}, {}) for connection-{}({}:{})", flow->id, description,
                *result.name, *result.ipv4Address, flow->index(), flow->target(), flow->port());
  } else {
    const std::string what =
        result.name ? *result.name : result.ipv4Address.value_or(book.evaluationConnectionTargetAddress.value_or(""));
    PLMLogDebug("[PLMTCPPath] {} Filter {} matched({}) for connection-{}({}:{})", flow->id, description, what,
                flow->index(), flow->target(), flow->port());
  }
  book.matchedFilter = result.filter;

  if (!route) return;
  flow->recordFilter(description, PLMPolicyRouteArchive::evaluationMilliseconds(result.duration),
                     result.evaluatedAddress, result.triggeredDNS, filter.remoteResourceTag(),
                     PLMPolicyRouteArchive::archivedRoute(route->matchedPolicyRoute), route->policyErrorReason);
  handleRoute(id, codec, *route);
}

const std::string& PLMTCPPathRouter::descriptionOf(const std::shared_ptr<const PLMFilter>& filter) {
  if (filter != described_) {
    description_ = filter->description();
    described_ = filter;
  }
  return description_;
}

void PLMTCPPathRouter::handleRoute(PLMFlowId id, const PLMOutboundConnection* codec, const PLMPolicyRoute& route) {
  Flow* flow = path_.flowWithId(id, codec);
  if (!flow) return;
  auto& book = flow->book();
  if (route.checkablePolicyName) book.checkablePolicyName = route.checkablePolicyName;
  if (!route.policyNameForInterruption.empty()) book.policyNameForInterruption = route.policyNameForInterruption;
  book.matchedPolicyRoute = route.matchedPolicyRoute;
  book.policyErrorReason = route.policyErrorReason;
  PLMLogDebug("[PLMTCPPath] {} Matched policy result {} for connection-{}({}:{})", flow->id,
              PLMPolicyRouteArchive::routeLines(route.matchedPolicyRoute), flow->index(), flow->target(), flow->port());

  const std::string& decision = route.decision();
  if (decision == PLMPolicyNameReject) {
    rejectFlow(*flow);
    return;
  }
  applyInterfaceBinding(*flow);
  if (decision == PLMPolicyNameDirect) {
    connector_.connectDirect(*flow);
  } else {
    connector_.connectThroughServer(*flow);
  }
}

// What is kept of a reject (the client's refusal of the destination, the pacing of
// repeated rejects) keys on what the rule matched. A host rule matched the name behind
// the destination only when the target is that name (a fake address stands for it
// alone); for an address target it matched what the first payload named, and other
// hosts share the address, so the address is not refused. An address rule matched
// the address itself.
void PLMTCPPathRouter::rejectFlow(Flow& flow) {
  auto& book = flow.book();
  const auto& filter = book.matchedFilter;
  const uint64_t type = filter ? filter->type() : 0;
  const bool hostRule = type >= kPLMFilterTypeHost && type <= kPLMFilterTypeHostKeyword;
  if (hostRule && !flow.isIPv4Target) {
    path_.handleConnectionRefuseProcess(flow, false);
  } else if (type == kPLMFilterTypeIPCIDR || type == kPLMFilterTypeIP6CIDR) {
    path_.handleConnectionRefuseProcess(flow, true);
  }
  if (book.policyErrorReason) {
    flow.recordClosedReason(book.policyErrorReason);
  }
  flow.stopTaking("rejected");
  PLMLogDebug("[PLMTCPPath] {} Rejected for connection-{}({}:{})", flow.id, flow.index(), flow.target(), flow.port());

  if (flow.localSource() == kPLMLocalSourceHTTPClient) {
    const std::string decision = book.matchedPolicyRoute.empty() ? "" : book.matchedPolicyRoute.back();
    path_.removeConnectionFromPool(
        flow.id, false, false,
        "Rejected by filter \"" + (filter ? filter->description() : std::string()) + "\", policy \"" + decision + "\"");
    return;
  }

  std::string key = book.evaluationHeaderHost && !book.evaluationHeaderHost->empty()
                        ? *book.evaluationHeaderHost
                        : book.evaluationConnectionTargetAddress.value_or(flow.target());
  if (hostRule && flow.lookupName) key = *flow.lookupName;
  if (type == kPLMFilterTypeUserAgent && book.evaluationUserAgent) key = "user-agent " + *book.evaluationUserAgent;
  const double delay = path_.rejectDelayFor(key);
  const PLMOutboundConnection* codec = &flow.codec();
  const bool plainHTTP = book.evaluationUserAgent.has_value();
  path_.way().after(delay, [this, id = flow.id, codec, plainHTTP] {
    if (!path_.flowWithId(id, codec)) return;
    if (plainHTTP) {
      path_.sendBackHTTPResponse(PLMTCPPath::HTTPRejectedResponseRejectNormal(), id);
      path_.removeConnectionFromPool(id, false, false, std::nullopt);
    } else {
      path_.removeConnectionFromPool(id, false, false, std::string("Rejected by filter"));
    }
  });
}

void PLMTCPPathRouter::applyInterfaceBinding(Flow& flow) {
  const auto& filter = flow.book().matchedFilter;
  const uint64_t choice =
      filter && filter->boundInterface() != kPLMFilterBoundNone ? filter->boundInterface() : boundInterface_;
  if (choice == kPLMFilterBoundNone) return;
  const bool multi = choice == kPLMFilterBoundMultiInterface || choice == kPLMFilterBoundMultiInterfaceBalance;
  const bool balance = choice == kPLMFilterBoundMultiInterfaceBalance;
  const PLMPathServices& services = path_.services();
  std::optional<std::string> name = filter ? filter->interfaceName() : std::nullopt;
  if (name && *name == PLMFilterCurrentTUNInterfaceName) {
    name = services.tunnelInterfaceName ? services.tunnelInterfaceName() : std::nullopt;
  }
  const bool named = name && !name->empty();

  const std::optional<std::string> interface =
      named ? name : (services.cellularInterfaceName ? services.cellularInterfaceName() : std::nullopt);
  if (!interface || interface->empty()) return;
  const auto prefer = services.preferInterfaceName ? services.preferInterfaceName() : std::nullopt;
  if (prefer && *prefer == *interface) return;
  if (balance && !named) {
    // Successive flows alternate between the default route and the interface.
    if (balanceHash_ == 1) {
      balanceHash_ = 0;
      return;
    }
    balanceHash_ = 1;
  }
  flow.socket()->boundInterface(*interface);
  if (multi && !named) flow.socket()->updateViaMultipleInterfaces(true);
}
