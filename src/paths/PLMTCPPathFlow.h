#pragma once
// Internal to the TCP path: one flow of its table. The codec's bookkeeping carries the
// flow's routing and connection facts (and moves with the codec when an idle AnyTLS
// socket takes the flow over); what the path itself needs to relay lives here.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/PLMUDPPayload.h"
#include "outbound/PLMOutboundConnection.h"
#include "outbound/PLMOutboundStream.h"
#include "outbound/PLMTCPConnection.h"
#include "paths/PLMTCPPath.h"

// `evaluationState`.
enum : uint64_t {
  kPLMEvaluationNew = 0,
  kPLMEvaluationWaitingForFirstWrite = 1,
  kPLMEvaluationRouting = 2,
  kPLMEvaluationSocketAssigned = 4,
};

// `concurrentConnectionType`.
enum : int32_t {
  kPLMSingleConnect = 0,
  kPLMConcurrentConnect = 3,
};

struct PLMTCPPath::Flow {
  std::string info;
  std::shared_ptr<PLMTCPConnection> socket;

  // Client bytes (and datagrams of UDP over TCP) held until the outbound side is
  // ready; once a failure or a reject is under way nothing more is held.
  PLMData heldBytes;
  bool holding = true;
  std::vector<PLMUDPPayload> heldDatagrams;
  bool holdingDatagrams = false;
  // Client writes carried by each data write still on its way, oldest first.
  std::deque<uint64_t> writesInFlight;
  // Socket writes of any kind not yet completed.
  uint64_t socketWritesPending = 0;

  // What the filter lookup found, for the connect.
  std::optional<std::string> lookupIPv4Address;
  bool isIPv4Target = false;

  // The destination (or the server) has answered.
  bool answered = false;
  // Half-close.
  bool clientWriteShut = false;
  bool outboundWriteShut = false;
  bool outboundReadEnded = false;
  // A read asked by the client is outstanding on the socket.
  bool readPending = false;

  PLMOutboundConnection& codec() const { return *socket->outboundConnection(); }
  PLMOutboundConnectionBookkeeping& book() const { return codec().bookkeeping(); }
  uint64_t localSource() const { return codec().localSource(); }
  const std::string& target() const { return codec().targetAddress(); }
  uint16_t port() const { return codec().targetPort(); }
  uint64_t index() const { return codec().connectionIndex(); }
  // The server's tag, or "DIRECT" without a server (log lines).
  std::string through() const {
    const auto& server = codec().server();
    return server ? server->tag().value_or("") : std::string("DIRECT");
  }
};
