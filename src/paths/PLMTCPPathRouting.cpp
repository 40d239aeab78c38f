// The TCP path's routing decision: filter lookup, policy route, rejects and the
// outbound interface.
#include <cmath>
#include <ctime>

#include "entries/PLMFilter.h"
#include "foundation/PLMRequestLogManager.h"
#include "paths/PLMPolicyRouteArchive.h"
#include "paths/PLMTCPPath.h"
#include "paths/PLMTCPPathFlow.h"
#include "platform/PLMLog.h"
#include "routing/PLMPolicyRoute.h"

int64_t PLMTCPPath::unixNow() const {
  return services_.now ? services_.now() : static_cast<int64_t>(std::time(nullptr));
}

void PLMTCPPath::startEvaluateOutboundConnectionAndConnect(Flow& flow) {
  auto& book = flow.book();
  if (book.noConnectionNeededForRewrite) return;
  PLMLogDebug("[PLMTCPPath] Start looking up filter for connection-{}({}:{})", flow.index(), flow.target(),
              flow.port());
  std::weak_ptr<PLMTCPPath> weak = self();
  const PLMOutboundConnection* codec = &flow.codec();
  auto queue = queue_;
  auto policyRoute = services_.policyRoute;
  services_.filterLookup(
      book.evaluationConnectionTargetAddress.value_or(flow.target()), book.evaluationHeaderHost,
      book.evaluationUserAgent, book.evaluationSpecificFilter,
      [weak, queue, info = flow.info, codec, target = flow.target(), policyRoute](const PLMFilterLookupResult& result) {
        if (!result.filter) {
          queue->async([weak, info, codec, result] {
            if (auto path = weak.lock()) path->handleFilterAnswer(info, codec, result, nullptr);
          });
          return;
        }
        // The route is asked for straight from the filter's answer: one return to the
        // path's queue instead of two for every new flow.
        policyRoute(target, result.filter, [weak, queue, info, codec, result](const PLMPolicyRoute& route) {
          queue->async([weak, info, codec, result, route] {
            if (auto path = weak.lock()) path->handleFilterAnswer(info, codec, result, &route);
          });
        });
      });
}

void PLMTCPPath::handleFilterAnswer(const std::string& tunnelMapInfo, const PLMOutboundConnection* codec,
                                    const PLMFilterLookupResult& result, const PLMPolicyRoute* route) {
  Flow* flow = flowForCodec(tunnelMapInfo, codec);
  if (!flow) return;
  auto& book = flow->book();
  PLMLogDebug("[PLMTCPPath] Finish looking up filter for connection-{}({}:{}), takes {}s, triggered dns({})",
              flow->index(), flow->target(), flow->port(), result.duration, result.triggeredDNS ? "yes" : "no");
  if (book.noConnectionNeededForRewrite) return;

  if (!result.filter) {
    handleConnectionRefuseProcess(*flow, false);
    flow->stopHolding();
    PLMLogWarning("[PLMTCPPath] Filter looking up failed for connection-{}({}:{})", flow->index(), flow->target(),
                  flow->port());
    std::optional<std::string> reason;
    if (result.error && !result.error->message.empty()) {
      reason = result.error->message;
      PLMRequestLogManager::sharedManager().updateTCPRecordClosedReason(flow->index(), reason);
    }
    removeConnectionFromPool(tunnelMapInfo, false, false, reason);
    return;
  }

  flow->lookupIPv4Address = result.ipv4Address;
  flow->isIPv4Target = result.isIPv4Target;
  const auto& filter = *result.filter;
  const std::string description = filter.description();
  if (result.name && result.ipv4Address) {
    PLMLogDebug("[PLMTCPPath] Filter {} matched({}, {}) for connection-{}({}:{})", description, *result.name,
                *result.ipv4Address, flow->index(), flow->target(), flow->port());
  } else {
    const std::string what =
        result.name ? *result.name : result.ipv4Address.value_or(book.evaluationConnectionTargetAddress.value_or(""));
    PLMLogDebug("[PLMTCPPath] Filter {} matched({}) for connection-{}({}:{})", description, what, flow->index(),
                flow->target(), flow->port());
  }
  book.matchedFilter = result.filter;

  if (!route) return;
  PLMRequestLogManager::sharedManager().updateTCPRecordFilter(
      flow->index(), description, PLMPolicyRouteArchive::evaluationMilliseconds(result.duration),
      result.evaluatedAddress, result.triggeredDNS, filter.remoteResourceTag(),
      PLMPolicyRouteArchive::archivedRoute(route->matchedPolicyRoute), route->policyErrorReason);
  handleRoute(tunnelMapInfo, codec, *route);
}

void PLMTCPPath::handleRoute(const std::string& tunnelMapInfo, const PLMOutboundConnection* codec,
                             const PLMPolicyRoute& route) {
  Flow* flow = flowForCodec(tunnelMapInfo, codec);
  if (!flow) return;
  auto& book = flow->book();
  if (route.checkablePolicyName) book.checkablePolicyName = route.checkablePolicyName;
  if (!route.policyNameForInterruption.empty()) book.policyNameForInterruption = route.policyNameForInterruption;
  book.matchedPolicyRoute = route.matchedPolicyRoute;
  book.policyErrorReason = route.policyErrorReason;
  PLMLogDebug("[PLMTCPPath] Matched policy result {} for connection-{}({}:{})",
              PLMPolicyRouteArchive::routeLines(route.matchedPolicyRoute), flow->index(), flow->target(), flow->port());

  const std::string& decision = route.decision();
  if (decision == PLMPolicyNameReject) {
    rejectFlow(*flow);
    return;
  }
  applyInterfaceBinding(*flow);
  if (decision == PLMPolicyNameDirect) {
    connectDirect(*flow);
  } else {
    connectThroughServer(*flow);
  }
}

void PLMTCPPath::rejectFlow(Flow& flow) {
  auto& book = flow.book();
  const auto& filter = book.matchedFilter;
  const uint64_t type = filter ? filter->type() : 0;
  if (type >= kPLMFilterTypeHost && type <= kPLMFilterTypeHostKeyword) {
    handleConnectionRefuseProcess(flow, flow.isIPv4Target);
  } else if (type == kPLMFilterTypeIPCIDR || type == kPLMFilterTypeIP6CIDR) {
    handleConnectionRefuseProcess(flow, true);
  }
  if (book.policyErrorReason) {
    PLMRequestLogManager::sharedManager().updateTCPRecordClosedReason(flow.index(), book.policyErrorReason);
  }
  flow.stopHolding();
  PLMLogDebug("[PLMTCPPath] Rejected for connection-{}({}:{})", flow.index(), flow.target(), flow.port());

  if (flow.localSource() == kPLMLocalSourceHTTPClient) {
    const std::string decision = book.matchedPolicyRoute.empty() ? "" : book.matchedPolicyRoute.back();
    removeConnectionFromPool(
        flow.info, false, false,
        "Rejected by filter \"" + (filter ? filter->description() : std::string()) + "\", policy \"" + decision + "\"");
    return;
  }

  const std::string key = book.evaluationHeaderHost && !book.evaluationHeaderHost->empty()
                              ? *book.evaluationHeaderHost
                              : book.evaluationConnectionTargetAddress.value_or(flow.target());
  const double delay = rejectDelayFor(key);
  std::weak_ptr<PLMTCPPath> weak = self();
  const PLMOutboundConnection* codec = &flow.codec();
  const bool plainHTTP = book.evaluationUserAgent.has_value();
  queue_->after(std::chrono::duration_cast<PLMDuration>(std::chrono::duration<double>(delay)),
                [weak, info = flow.info, codec, plainHTTP] {
                  auto path = weak.lock();
                  if (!path || !path->flowForCodec(info, codec)) return;
                  if (plainHTTP) {
                    path->sendBackHTTPResponse(HTTPRejectedResponseRejectNormal(), info);
                    path->removeConnectionFromPool(info, false, false, std::nullopt);
                  } else {
                    path->removeConnectionFromPool(info, false, false, std::string("Rejected by filter"));
                  }
                });
}

void PLMTCPPath::applyInterfaceBinding(Flow& flow) {
  const auto& filter = flow.book().matchedFilter;
  const uint64_t choice =
      filter && filter->boundInterface() != kPLMFilterBoundNone ? filter->boundInterface() : boundInterface_;
  if (choice == kPLMFilterBoundNone) return;
  const bool multi = choice == kPLMFilterBoundMultiInterface || choice == kPLMFilterBoundMultiInterfaceBalance;
  const bool balance = choice == kPLMFilterBoundMultiInterfaceBalance;
  std::optional<std::string> name = filter ? filter->interfaceName() : std::nullopt;
  if (name && *name == PLMFilterCurrentTUNInterfaceName) {
    name = services_.tunnelInterfaceName ? services_.tunnelInterfaceName() : std::nullopt;
  }
  const bool named = name && !name->empty();

  const std::optional<std::string> interface =
      named ? name : (services_.cellularInterfaceName ? services_.cellularInterfaceName() : std::nullopt);
  if (!interface || interface->empty()) return;
  const auto prefer = services_.preferInterfaceName ? services_.preferInterfaceName() : std::nullopt;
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
