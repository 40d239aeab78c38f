// How a flow ends: close, graceful abort and abort of the device connection, the
// device's reset, the outbound side's end or refusal, and the reaping of idle flows.
#include <vector>

#include "foundation/PLMTunnelAddressPool.h"
#include "platform/PLMLog.h"
#include "tunnel/PLMTCPStack.h"
#include "tunnel/tcpip/PLMTCPIPStack.h"

void PLMTCPStack::detach(PLMTunnelMap& map, std::string_view why) {
  map.moveTo(PLMFlowState::kClosed, why);
  cancelWaitForPayloadTimer(map);
  if (auto key = flowIdsByKey_.find(map.mapInfo()); key != flowIdsByKey_.end() && key->second == map.id())
    flowIdsByKey_.erase(key);
  if (auto parser = parserOf(map); parser && services_.inspection)
    services_.inspection->markParserActive(parser, false);
}

bool PLMTCPStack::inspectionFailed(const PLMTunnelMap& map) {
  auto parser = parserOf(map);
  if (!parser || !parser->serverNameIndication() || map.totalSentBytes == 0) return false;
  const uint64_t tls = parser->tlsStateOptions();
  if (!(tls & kPLMParserTLSLeftBegun) || (tls & kPLMParserTLSLeftHandshakeDone)) return false;
  if (parser->serverNameIndication()->empty())
    PLMLogWarning("[PLMDataParser] MitM might be failed for empty SNI.");
  else
    PLMLogWarning("[PLMDataParser] MitM might be failed for {}", *parser->serverNameIndication());
  if (outboundPath_) outboundPath_->handleFailedMitM(kPLMSSLClosedAbort, map.id());
  return true;
}

// The record lets go of its connection: the extra reference goes, the outbound side
// is closed, and the flow's parts the record does not carry are forgotten.
void PLMTCPStack::releasePcb(const PLMTunnelMapPtr& map) {
  map->pcb = nullptr;
  map->pcb_argument = nullptr;
  if (outboundPath_) {
    // A parser that closed its TLS toward the server has its close_notify on the way:
    // the connection ends once that is written.
    auto parser = parserOf(*map);
    if (parser && (parser->tlsStateOptions() & kPLMParserTLSClosedTowardServer))
      outboundPath_->closeAfterWriting(map->id());
    else
      outboundPath_->close(map->id());
  }
  forgetParts(map);
}

void PLMTCPStack::forgetParts(const PLMTunnelMapPtr& map) {
  if (map->parser) {
    map->parser->setDelegate({});
    map->parser.reset();
  }
  map->pcbPayloadOffset = 0;
  towardDevice_.change(map->heldTowardDevice, 0);
  map->heldTowardDevice = 0;
  map->queuedTowardDevice = 0;
  map->lentTowardDevice.clear();
  map->readReservedTowardDevice = false;
  towardServer_.change(map->creditTowardServer, 0);
  map->creditTowardServer = 0;
  map->heldTowardServer = 0;
  // The record lets go of its connection: the flow's entry goes with it (detached
  // flows only: every teardown detaches first).
  if (!isLive(*map)) flows_.erase(map->id());
}

err_t PLMTCPStack::closeOrGracefullyAbort(PLMFlowId index, bool testInspection) {
  auto map = flowForIndex(index);
  if (!map) return ERR_OK;
  map->moveForwardTo(PLMFlowState::kClosing, testInspection ? "close" : "ended by the stack");
  detach(*map, "device connection closed");
  if (map->pcb == nullptr || map->pcb_argument == nullptr) {
    forgetParts(map);
    return ERR_OK;
  }
  if (testInspection) inspectionFailed(*map);
  tcp_pcb* pcb = map->pcb;
  err_t result = ERR_OK;
  batchOutputDuring([&] {
    // Unread bytes would turn the FIN into a reset.
    reopenWindow(*map, map->windowLengthArray.size(), true);
    tcp_arg(pcb, nullptr);
    tcp_sent(pcb, nullptr);
    tcp_err(pcb, nullptr);
    if (tcp_close(pcb) != ERR_OK) {
      tcp_abort(pcb);
      result = ERR_ABRT;
    }
  });
  releasePcb(map);
  return result;
}

err_t PLMTCPStack::closePcbForTunnelMap(PLMFlowId index) {
  auto map = flowForIndex(index);
  if (map && map->pcb && map->serverEnd() == PLMFlowServerEnd::kReset) {
    // The server side broke: the device gets everything that came, then a reset where
    // a FIN would tell it the stream was whole. Its acknowledgements bring the flow
    // back here (writePayloadToPcb) until nothing is left.
    if (!map->pcbPayloadArray.empty() || pendingBufferLengthInPcb(map->pcb) > 0) return ERR_OK;
    abortPcbForTunnelMap(index);
    return ERR_ABRT;
  }
  if (map && map->pcb && !map->isEnding()) {
    map->moveTo(PLMFlowState::kClosing, "close");
    if (auto parser = parserOf(*map)) {
      // What ends the parser's side toward the device (an inspected connection's
      // close_notify) leaves before the FIN; the queue's end then closes the flow.
      parser->endResponse();
      map = flowForIndex(index);
      if (map && map->pcb && !map->pcbPayloadArray.empty()) {
        map->endServerSide(PLMFlowServerEnd::kClosed, "closing");
        return ERR_OK;
      }
    }
  }
  return closeOrGracefullyAbort(index, true);
}

void PLMTCPStack::gracefullyAbortPcbForTunnelMap(PLMFlowId index) {
  // A broken flow that waited too long for the device to take its bytes still ends
  // with the reset.
  if (auto map = flowForIndex(index); map && map->serverEnd() == PLMFlowServerEnd::kReset)
    return abortPcbForTunnelMap(index);
  closeOrGracefullyAbort(index, false);
}

void PLMTCPStack::abortPcbForTunnelMap(PLMFlowId index) {
  auto map = flowForIndex(index);
  if (!map) return;
  detach(*map, "reset toward the device");
  if (map->pcb == nullptr || map->pcb_argument == nullptr) {
    forgetParts(map);
    return;
  }
  tcp_pcb* pcb = map->pcb;
  tcp_arg(pcb, nullptr);
  tcp_recv(pcb, nullptr);
  tcp_sent(pcb, nullptr);
  tcp_err(pcb, nullptr);
  batchOutputDuring([&] { tcp_abort(pcb); });
  releasePcb(map);
}

void PLMTCPStack::errorHook(void* arg, err_t err) {
  PLMTCPStack* self = current();
  if (self) self->connectionFailed(self->mapOfArgument(arg), err);
}

void PLMTCPStack::connectionFailed(PLMTunnelMap* raw, err_t err) {
  if (raw == nullptr || raw->pcb == nullptr || raw->pcb_argument == nullptr) return;
  PLMTunnelMapPtr map = raw->shared_from_this();
  // The TCP/IP stack has already freed the connection.
  map->pcb = nullptr;
  detach(*map, err == ERR_RST ? "reset by the device" : "device connection failed");
  if (err == ERR_RST) inspectionFailed(*map);
  releasePcb(map);
}

void PLMTCPStack::outboundPathDidDisconnect(PLMOutboundPath&, const PLMFlowRef& remoteInfo,
                                            const std::optional<PLMError>& error) {
  outboundSideEnded(remoteInfo, error);
}

void PLMTCPStack::outboundSideEnded(const PLMFlowRef& remoteInfo, const std::optional<PLMError>& error) {
  auto map = flowOf(remoteInfo);
  if (!map) return;
  if (error && error->domain == PLMTCPPathErrorDomain && error->code == PLMTCPPathErrorNetworkChangedError) {
    gracefullyAbortPcbForTunnelMap(map->id());
    return;
  }
  if (map->waitingForRewriteBackData) return;
  if (error && error->domain == PLMTCPPathErrorDomain && error->code == PLMTCPPathErrorBrokenError) {
    // What the parser may still hold of the cut stream goes with it.
    map->endServerSide(PLMFlowServerEnd::kReset, "server side broke");
    if (map->pcb) closePcbForTunnelMap(map->id());
    return;
  }
  map->endServerSide(PLMFlowServerEnd::kClosed, "server side ended");
  if (!map->pcbPayloadArray.empty()) return;
  auto parser = parserOf(*map);
  if (parser && parser->stillParsingResponse()) {
    afterOnQueue(kDelayedCloseAfterDisconnect,
                 [index = map->id()](PLMTCPStack& self) { self.closePcbForTunnelMap(index); });
    return;
  }
  if ((!parser || !parser->hasCallbackHTTPResponsePendingData()) && map->pcb) closePcbForTunnelMap(map->id());
}

void PLMTCPStack::outboundPathDidCloseReadStream(PLMOutboundPath&, const PLMFlowRef& remoteInfo) {
  // The server's direction ended: as a disconnect for the device side, whose own
  // direction (if still open) ends with the close.
  outboundSideEnded(remoteInfo, std::nullopt);
}

void PLMTCPStack::outboundPathDidRefuseConnection(PLMOutboundPath&, const PLMFlowRef& remoteInfo, bool forced) {
  auto map = flowOf(remoteInfo);
  if (!map) return;
  if (!forced && !PLMTunnelAddressPool::isTunnelAddress(map->destinationIP())) {
    refusalsNotKept_++;
    return;
  }
  rejectedDestinations_[PLMTunnelMap::TCPDestinationInfoFromDestinationIP(map->destinationIP(),
                                                                          map->destinationPort())]++;
}

void PLMTCPStack::checkThenClearMaps() {
  const double now = PLMTunnelMap::currentTimestamp();
  const bool canHandle = !services_.inspection || services_.inspection->canHandleNewMitMConnections();
  std::vector<PLMFlowId> reaped;
  for (const auto& [id, map] : flows_) {
    if (!isLive(*map) || map->mapInfo().empty()) continue;
    const double idle = now - map->recentActiveDateInterval;
    if (map->remoteCloseEventReceived() && idle > kReapIdle) {
      reaped.push_back(map->id());
    } else if (!map->remoteCloseEventReceived() && map->pcb == nullptr && idle > kReapIdle) {
      reaped.push_back(map->id());
    } else if (!canHandle) {
      auto parser = parserOf(*map);
      // Only a flow between exchanges gives its place up: one whose request the
      // server is still answering would lose the answer the server is making.
      if (parser && parser->serverNameIndication() && parser->isRunningMitM() && map->pcbPayloadArray.empty() &&
          !parser->answerOwed() && idle > kReapInspectedIdle)
        reaped.push_back(map->id());
    }
  }
  for (PLMFlowId index : reaped) gracefullyAbortPcbForTunnelMap(index);
}
