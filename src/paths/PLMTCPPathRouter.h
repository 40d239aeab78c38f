#pragma once
// Inside the paths library only: the routing decision of a TCP flow. Where the
// published rules and policies answer on the path's thread, the flow is decided in the
// call, with no completion; else the filter lookup asks for the policy route straight
// from its answer, so the answer and the route come back to the path's queue at once;
// answered inside the call, they are handled as it returns. The route rejects (a paced local answer or a close), or
// binds the outbound interface and hands the flow to the connector. Runs on the path's queue.
#include <cstdint>
#include <optional>
#include <string>

#include "paths/PLMPathServices.h"
#include "paths/PLMTCPPathCore.h"
#include "routing/PLMFilterManager.h"
#include "routing/PLMPolicyRoute.h"

class PLMTCPPathConnector;

class PLMTCPPathRouter {
 public:
  using Flow = PLMTCPPathFlow;

  PLMTCPPathRouter(PLMTCPPathCore& path, PLMTCPPathConnector& connector, uint64_t boundInterface)
      : path_(path), connector_(connector), boundInterface_(boundInterface) {}
  PLMTCPPathRouter(const PLMTCPPathRouter&) = delete;
  PLMTCPPathRouter& operator=(const PLMTCPPathRouter&) = delete;

  void startEvaluateOutboundConnectionAndConnect(Flow& flow);

  // The interface choice of flows whose rule names none.
  uint64_t boundInterface() const { return boundInterface_; }
  void setBoundInterface(uint64_t choice) { boundInterface_ = choice; }

 private:
  // `route` is the policy route of the filter (asked for before the answer came
  // back); nullptr only without a filter.
  void handleFilterAnswer(PLMFlowId id, const PLMOutboundConnection* codec, const PLMFilterLookupResult& result,
                          const PLMPolicyRoute* route);
  // The answer back on the path's queue: held while its own lookup is still being asked
  // (the rules in memory answered inside the call), else queued there.
  static void answer(PLMTCPPathRouter* router, const PLMTCPPathCore::Way& way, PLMFlowId id,
                     const PLMOutboundConnection* codec, PLMFilterLookupResult result,
                     std::optional<PLMPolicyRoute> route);
  // The filter's route asked for, its answer on to `answer`.
  using RouteAsk = decltype(PLMPathServices::policyRoute);
  static void askRoute(PLMTCPPathRouter* router, const PLMTCPPathCore::Way& way, PLMFlowId id,
                       const PLMOutboundConnection* codec, const std::string& target, const RouteAsk& policyRoute,
                       PLMFilterLookupResult result);
  void handleRoute(PLMFlowId id, const PLMOutboundConnection* codec, const PLMPolicyRoute& route);
  void rejectFlow(Flow& flow);
  // The rule's line, kept for the last rule asked: most flows match one of a few rules,
  // and a rule handed to routing is not changed any more.
  const std::string& descriptionOf(const std::shared_ptr<const PLMFilter>& filter);
  void applyInterfaceBinding(Flow& flow);

  PLMTCPPathCore& path_;
  PLMTCPPathConnector& connector_;
  uint64_t boundInterface_ = 0;
  // Which of the two ways the next balanced flow takes.
  int32_t balanceHash_ = 0;
  // The flow whose lookup is being asked, and an answer given inside that call.
  PLMFlowId asking_;
  struct Held {
    PLMFilterLookupResult result;
    std::optional<PLMPolicyRoute> route;
  };
  std::optional<Held> held_;
  std::shared_ptr<const PLMFilter> described_;
  std::string description_;
};
