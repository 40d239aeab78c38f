#pragma once
// Inside the paths library only: the connect of a routed TCP flow. Direct: to
// the address the filter lookup found, or to the resolved name (one address, a
// random one of several when the codec balances, or all at once). Through a
// server: an idle AnyTLS session of that server when the pool has one, else the
// server's connect, then TLS and the protocol's opening bytes (the relay's
// start). A connect that cannot start removes the flow; a server at fault is
// reported to its checkable policy. Runs on the path's queue; any flow may be
// gone after a call.
#include <memory>
#include <string>
#include <vector>

#include "paths/PLMTCPPathCore.h"
#include "platform/PLMTLSOptions.h"

class PLMOutboundRelay;
class PLMServer;
class PLMTCPPathFailedPolicies;
class PLMTCPPathReusePool;

class PLMTCPPathConnector {
 public:
  using Flow = PLMTCPPathFlow;

  PLMTCPPathConnector(PLMTCPPathCore& path, PLMTCPPathReusePool& pool, PLMTCPPathFailedPolicies& failures)
      : path_(path), pool_(pool), failures_(failures) {}
  PLMTCPPathConnector(const PLMTCPPathConnector&) = delete;
  PLMTCPPathConnector& operator=(const PLMTCPPathConnector&) = delete;

  void connectDirect(Flow& flow);
  void connectThroughServer(Flow& flow);

  // The general setting, read at the path's creation and reload.
  void setTCPMaxReceiveBufferEnabled(bool enabled) { TCPMaxReceiveBufferEnabled_ = enabled; }

 private:
  using AnswerStep = void (PLMTCPPathConnector::*)(PLMFlowId id, const PLMOutboundConnection* codec,
                                                   std::vector<std::string> candidates, std::string preConnectText);
  // Resolves `name` and hands its addresses (A before AAAA) to `step` on the
  // path's queue.
  void resolveThen(const std::string& name, const Flow& flow, AnswerStep step);
  void handleDirectAnswer(PLMFlowId id, const PLMOutboundConnection* codec, std::vector<std::string> candidates,
                          std::string preConnectText);
  // A server that cannot carry the flow removes it; true when it can.
  bool acceptServer(Flow& flow, const std::string& tag, const std::shared_ptr<const PLMServer>& server);
  void handleServerAnswer(PLMFlowId id, const PLMOutboundConnection* codec, std::vector<std::string> candidates,
                          std::string preConnectText);
  // Starts the connect; false when it could not start (the flow is gone then). A single
  // connect goes to the book's relay address; `candidates` are a concurrent one's.
  bool startConnect(Flow& flow, const std::vector<std::string>& candidates, const std::string& preConnectText);
  void logConnectFailure(const Flow& flow, const std::string& description, const std::string& preConnectText);
  void afterServerConnectStarted(Flow& flow);
  void reuseIdleSession(Flow& flow, std::shared_ptr<PLMOutboundRelay> idle);
  PLMTLSOptions TLSOptionsForFlow(const Flow& flow) const;

  PLMTCPPathCore& path_;
  PLMTCPPathReusePool& pool_;
  PLMTCPPathFailedPolicies& failures_;
  bool TCPMaxReceiveBufferEnabled_ = false;
};
