// The TCP path's side of its relays' reads: the server's bytes delivered to the
// client, a first answer that clears a failing server, and failures in the bytes.
#include "entries/PLMServer.h"
#include "foundation/PLMRequestLogManager.h"
#include "paths/PLMTCPPath.h"
#include "paths/PLMTCPPathFailedPolicies.h"
#include "paths/PLMTCPPathFlow.h"
#include "paths/PLMTCPPathReusePool.h"
#include "platform/PLMLog.h"

namespace {}  // namespace

void PLMTCPPath::protocolFailure(Flow& flow, const std::string& reason, bool reportServer) {
  auto& book = flow.book();
  const auto& server = flow.codec().server();
  if (server) {
    PLMRequestLogManager::sharedManager().updateTCPRecordClosedReason(flow.index(), std::string(kPLMProtocolFailed));
    if (reportServer)
      failedPolicies_->addReasonForFailedServer(std::string(kPLMProtocolFailed), server->tag(),
                                                book.checkablePolicyName);
  }
  flow.stopHolding();
  removeConnectionFromPool(flow.info, true, false, reason);
}

void PLMTCPPath::relayDidFail(PLMOutboundRelay& relay, PLMRelayFailure failure, const std::string& reason) {
  if (reusePool_->contains(relay)) {
    // An idle session that fails is dropped from the reuse list.
    reusePool_->remove(relay, true, false);
    return;
  }
  Flow* flow = flowOf(relay);
  if (!flow) return;
  switch (failure) {
    case PLMRelayFailure::kEncode:
    case PLMRelayFailure::kBadData:
      protocolFailure(*flow, reason, false);
      return;
    case PLMRelayFailure::kRefused:
      protocolFailure(*flow, reason, true);
      return;
    case PLMRelayFailure::kSession:
    case PLMRelayFailure::kStreamEnded:
      removeConnectionFromPool(flow->info, true, false, reason);
      return;
  }
}

void PLMTCPPath::relayDidGetAnswer(PLMOutboundRelay& relay) {
  Flow* flow = flowOf(relay);
  if (!flow) return;
  if (const auto& policy = flow->book().checkablePolicyName) failedPolicies_->markAvailableForCheckablePolicy(*policy);
}

void PLMTCPPath::relayDidReadData(PLMOutboundRelay& relay, PLMOutboundConnection::Pieces pieces,
                                  std::vector<std::string> fromIPs, std::vector<uint16_t> fromPorts) {
  Flow* flow = flowOf(relay);
  if (!flow) return;
  notifyClient(flow->localSource(),
               [info = flow->info, pieces = std::move(pieces), fromIPs = std::move(fromIPs),
                fromPorts = std::move(fromPorts)](PLMOutboundPathDelegate& d, PLMOutboundPath& p) mutable {
                 const bool datagrams = d.implementsDidReadUDPData();
                 for (size_t i = 0; i < pieces.size(); i++) {
                   if (pieces[i].empty()) continue;
                   if (datagrams) {
                     std::optional<std::string> ip = i < fromIPs.size() ? std::optional(fromIPs[i]) : std::nullopt;
                     const uint16_t port = i < fromPorts.size() ? fromPorts[i] : 0;
                     d.outboundPathDidReadUDPData(p, std::move(pieces[i]), ip, port, info);
                   } else {
                     d.outboundPathDidReadData(p, std::move(pieces[i]), info);
                   }
                 }
               });
  // UDP over TCP reads on by itself: datagrams are not paced by the client.
  if (flow->localSource() == kPLMLocalSourceUDPOverTCP) relay.read();
}
