#pragma once
// Inside the paths library only: the routing decision of a TCP flow. The filter
// lookup runs on the filter manager's queue, which asks for the policy route
// straight from its answer, so the answer and the route come back to the path's
// queue at once. The route rejects (a paced local answer or a close), or binds
// the outbound interface and hands the flow to the connector. Runs on the
// path's queue.
#include <cstdint>
#include <string>

#include "paths/PLMTCPPathCore.h"

class PLMTCPPathConnector;
struct PLMFilterLookupResult;
struct PLMPolicyRoute;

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
  void handleRoute(PLMFlowId id, const PLMOutboundConnection* codec, const PLMPolicyRoute& route);
  void rejectFlow(Flow& flow);
  void applyInterfaceBinding(Flow& flow);

  PLMTCPPathCore& path_;
  PLMTCPPathConnector& connector_;
  uint64_t boundInterface_ = 0;
  // Which of the two ways the next balanced flow takes.
  int32_t balanceHash_ = 0;
};
