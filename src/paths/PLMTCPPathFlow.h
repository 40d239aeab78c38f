#pragma once
// Inside the paths library only: one flow of the TCP path's table. The book of the
// relay's socket carries the flow's routing and connection facts (and moves with the
// codec when an idle AnyTLS socket takes the flow over); the relay carries the bytes;
// what the path itself needs beside them lives here.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/PLMUDPPayload.h"
#include "foundation/PLMRequestLogManager.h"
#include "outbound/PLMOutboundConnection.h"
#include "outbound/PLMOutboundRelay.h"
#include "outbound/PLMTCPConnection.h"
#include "paths/PLMOutboundPath.h"

// The closing reason of a flow whose protocol exchange failed.
inline constexpr const char* kPLMProtocolFailed = "Protocol fail";

// `concurrentConnectionType`.
enum : int32_t {
  kPLMSingleConnect = 0,
  kPLMConcurrentConnect = 3,
};

struct PLMTCPPathFlow {
  // The flow's handle (the client's id for it).
  PLMFlowId id;
  // What the client knows the flow by, handed back with every piece of news: the
  // client's text, the handle and the client's own record of the flow.
  const PLMFlowRef ref;
  // The flow's outbound side: its socket and codec, driven by the relay.
  std::shared_ptr<PLMOutboundRelay> relay;

  // Where the path has the flow, moved only by its logged moveTo: accepted, waiting for
  // the first payload (the client writes the payload it peeked as its first write),
  // routing, connecting (a socket is assigned: it connects, or an idle session carries
  // the flow), opening (connected), closing (a failure, a reject or a local answer is
  // under way). Each direction's end is the relay's own (isReadEnded,
  // isShutdownRequested); the client's record moves through the half-closes.
  PLMFlow stage;

  // What the filter lookup found, for the connect, and the name its host rules were
  // matched against (the target's own name, or what the first payload named).
  std::optional<std::string> lookupIPv4Address;
  std::optional<std::string> lookupName;
  bool isIPv4Target = false;
  // The path moved the flow to connecting: a fact, kept once the flow ends.
  bool assigned = false;
  // Its client is a local port, which calls from the path's own queue: its operations
  // may run where it calls them (PLMTCPPath::mayOperateNow).
  bool portClient = false;

  // The flow's request-log row: what the path learns of the connection gathers there and
  // reaches the log with the row's next hand-over, not in a write of its own each.
  std::shared_ptr<PLMTCPRecordRow> row;

  PLMOutboundConnection& codec() const { return relay->codec(); }
  const std::shared_ptr<PLMTCPConnection>& socket() const { return relay->socket(); }
  PLMFlowBook& book() const { return relay->book(); }
  uint64_t localSource() const { return codec().localSource(); }
  const std::string& target() const { return codec().targetAddress(); }
  uint16_t port() const { return codec().targetPort(); }
  uint64_t index() const { return codec().connectionIndex(); }
  bool answered() const { return relay->isAnswered(); }
  PLMTCPPathFlow(PLMFlowId flowId, std::string flowInfo, std::weak_ptr<PLMFlow> context)
      : id(flowId), ref(std::move(flowInfo), flowId, std::move(context)), stage(flowId, "PLMTCPPath") {}
  const std::string& info() const { return ref.info; }

  PLMFlowState state() const { return stage.state(); }
  // Client bytes go to the relay (which holds them until the outbound side is ready)
  // until a failure, a reject or a local answer is under way.
  bool taking() const { return !stage.isEnding(); }
  // A socket carries the flow (or was assigned before it began to end). A flow that
  // ends while routing never had one, though its stage is past connecting then.
  bool socketAssigned() const { return assigned; }
  // The client ended its direction (half-close).
  bool clientEnded() const { return relay->isShutdownRequested(); }
  // Nothing more of the client's goes to the server, and what the relay held goes.
  void stopTaking(std::string_view why) {
    stage.moveForwardTo(PLMFlowState::kClosing, why);
    relay->dropHeldWrites();
  }
  // The request-log row's facts. The row is always the flow's current index's: a reused
  // connection opens its follow-up row as its index moves on.
  void recordFilter(const std::string& filter, int32_t milliseconds, std::optional<std::string> evaluatedAddress,
                    bool triggeredDNS, std::optional<std::string> resourceTag, std::optional<PLMData> policy,
                    std::optional<std::string> policyError) const {
    row->setFilter(filter, milliseconds, std::move(evaluatedAddress), triggeredDNS, std::move(resourceTag),
                   std::move(policy), std::move(policyError));
  }
  void recordConnectingTime(double time, std::optional<std::string> relayAddress,
                            std::optional<std::string> preConnectAddresses, uint16_t relayPort) const {
    row->setConnectingTime(time, std::move(relayAddress), std::move(preConnectAddresses), relayPort);
  }
  void recordConnected(std::optional<std::string> interfaceName, std::optional<std::string> address, double time,
                       bool fastOpen) const {
    row->setConnected(std::move(interfaceName), std::move(address), time, fastOpen);
  }
  void recordEnded(uint64_t received, uint64_t sent, int64_t destroyDate) const {
    row->setEnded(received, sent, destroyDate);
  }
  void recordClosedReason(std::optional<std::string> reason) const { row->setClosedReason(std::move(reason)); }
  void recordRelayServerDomain(std::optional<std::string> domain) const {
    row->setRelayServerDomain(std::move(domain));
  }
  // The server's tag, or "DIRECT" without a server (log lines).
  std::string through() const {
    const auto& server = codec().server();
    return server ? server->tag().value_or("") : std::string("DIRECT");
  }
};
