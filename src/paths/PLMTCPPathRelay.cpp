// The TCP path's relay: client writes and reads, closing one flow or all of them,
// half-close, interruption by a changed route, and the settings and snapshots.
#include <ctime>

#include "config/PLMConfigurationManager.h"
#include "entries/PLMFilter.h"
#include "entries/PLMServer.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMRequestInfo.h"
#include "outbound/PLMAnyTLSSession.h"
#include "paths/PLMTCPPath.h"
#include "paths/PLMTCPPathConnector.h"
#include "paths/PLMTCPPathFailedPolicies.h"
#include "paths/PLMTCPPathFlow.h"
#include "paths/PLMTCPPathReusePool.h"
#include "paths/PLMTCPPathRouter.h"
#include "platform/PLMLog.h"
#include "routing/PLMPolicyRoute.h"

namespace {

bool isWebSocketServer(const PLMOutboundConnection& codec) {
  const auto& server = codec.server();
  return server && (server->plugin() == kPLMServerPluginWS || server->plugin() == kPLMServerPluginWSS);
}

}  // namespace

// ---- client writes

void PLMTCPPath::notifyWrites(Flow& flow, uint64_t count) {
  if (count == 0) return;
  notifyClient(flow.localSource(), [info = flow.info, count](PLMOutboundPathDelegate& d, PLMOutboundPath& p) {
    for (uint64_t i = 0; i < count; i++) d.outboundPathDidWriteData(p, info);
  });
}

void PLMTCPPath::writeDataForTunnelMap(PLMData data, const std::string& tunnelMapInfo) {
  auto path = self();
  queue_->async([path, data = std::move(data), tunnelMapInfo]() mutable {
    Flow* flow = path->flowForInfo(tunnelMapInfo);
    if (!flow) {
      PLMLogVerbose("[PLMTCPPath], Can not write data, TCP connection hasn't been added.");
      return;
    }
    auto& book = flow->book();
    if (book.noConnectionNeededForRewrite || flow->clientWriteShut) return;
    if (book.evaluationState == kPLMEvaluationWaitingForFirstWrite) {
      book.evaluationState = kPLMEvaluationRouting;
      path->router_->startEvaluateOutboundConnectionAndConnect(*flow);
      flow = path->flowForInfo(tunnelMapInfo);
      if (!flow) return;
    }
    if (!flow->holding) return;
    flow->relay->write(std::move(data));
  });
}

void PLMTCPPath::writeUDPPayloadForTunnelMap(PLMUDPPayload payload, const std::string& tunnelMapInfo) {
  auto path = self();
  queue_->async([path, payload = std::move(payload), tunnelMapInfo]() mutable {
    Flow* flow = path->flowForInfo(tunnelMapInfo);
    if (!flow) {
      PLMLogVerbose("[PLMTCPPath], Can not write data, TCP connection hasn't been added.");
      return;
    }
    auto& book = flow->book();
    if (book.evaluationState == kPLMEvaluationWaitingForFirstWrite) {
      book.evaluationState = kPLMEvaluationRouting;
      path->router_->startEvaluateOutboundConnectionAndConnect(*flow);
      flow = path->flowForInfo(tunnelMapInfo);
      if (!flow) return;
    }
    if (!flow->holding) return;
    flow->relay->writeDatagram(std::move(payload));
  });
}

// ---- client reads

void PLMTCPPath::readDataForTunnelMap(const std::string& tunnelMapInfo) {
  auto path = self();
  queue_->async([path, tunnelMapInfo] {
    Flow* flow = path->flowForInfo(tunnelMapInfo);
    if (flow && flow->book().evaluationState == kPLMEvaluationSocketAssigned) flow->relay->read();
  });
}

// ---- closing one flow

void PLMTCPPath::closeFlow(const std::string& tunnelMapInfo, bool afterWriting, bool log) {
  Flow* flow = flowForInfo(tunnelMapInfo);
  if (!flow) return;
  if (log) {
    PLMLogDebug("[PLMTCPPath] Initiator of the connection-{}({}:{}) closed.", flow->index(), flow->target(),
                flow->port());
  }
  // A WebSocket server is sent its close frame first (the relay's close does it).
  removeConnectionFromPool(tunnelMapInfo, true, afterWriting || isWebSocketServer(flow->codec()), std::nullopt);
}

void PLMTCPPath::closeOutboundConnectionForTunnelMap(const std::string& tunnelMapInfo) {
  auto path = self();
  queue_->async([path, tunnelMapInfo] { path->closeFlow(tunnelMapInfo, false, true); });
}

void PLMTCPPath::closeOutboundConnectionAfterWritingForTunnelMap(const std::string& tunnelMapInfo) {
  auto path = self();
  queue_->async([path, tunnelMapInfo] { path->closeFlow(tunnelMapInfo, true, false); });
}

// ---- half-close

void PLMTCPPath::shutdownWriteForTunnelMap(const std::string& tunnelMapInfo) {
  auto path = self();
  queue_->async([path, tunnelMapInfo] {
    Flow* flow = path->flowForInfo(tunnelMapInfo);
    if (!flow || flow->clientWriteShut) return;
    flow->clientWriteShut = true;
    if (flow->relay->isReadEnded()) {
      // Both directions are done.
      path->removeConnectionFromPool(tunnelMapInfo, true, true, std::nullopt);
      return;
    }
    flow->relay->shutdownWrite();
  });
}

// ---- writes done?

void PLMTCPPath::hasCompleteAllWriteForTunnelMap(const std::string& tunnelMapInfo, BoolCompletion completion) {
  std::weak_ptr<PLMTCPPath> weak = self();
  queue_->async([weak, tunnelMapInfo, completion = std::move(completion)] {
    auto path = weak.lock();
    Flow* flow = path ? path->flowForInfo(tunnelMapInfo) : nullptr;
    if (!flow) {
      if (completion) completion(false);
      return;
    }
    flow->relay->hasCompleteAllWrite([completion](bool done) {
      if (completion) completion(done);
    });
  });
}

// ---- closing everything

void PLMTCPPath::closeAllOutboundConnections() {
  std::weak_ptr<PLMTCPPath> weak = self();
  queue_->async([weak] {
    auto path = weak.lock();
    if (!path) return;
    std::vector<std::string> infos;
    infos.reserve(path->flows_.size());
    for (const auto& [info, flow] : path->flows_) infos.push_back(info);
    for (const auto& info : infos) path->removeConnectionFromPool(info, true, false, std::nullopt);
    path->reusePool_->closeAll();
  });
}

void PLMTCPPath::closeAllOutboundConnectionsForNetworkChangedToCellular(bool cellular) {
  std::weak_ptr<PLMTCPPath> weak = self();
  queue_->async([weak, cellular] {
    auto path = weak.lock();
    if (!path) return;
    auto misfits = [&](const PLMOutboundConnection& codec) {
      const auto& name = codec.bookkeeping().boundInterface;
      if (!name || name->empty()) return false;
      const bool onCellular = path->services_.isCellularInterface && path->services_.isCellularInterface(*name);
      return onCellular != cellular;
    };
    std::vector<std::string> infos;
    for (const auto& [info, flow] : path->flows_) {
      if (misfits(flow->codec())) infos.push_back(info);
    }
    const std::string reason = PLMLanguageManager::text("PELLUMO_0841");
    for (const auto& info : infos) path->removeConnectionFromPool(info, true, false, reason, true);
    path->reusePool_->closeAll([&](const PLMOutboundRelay& relay) { return misfits(relay.codec()); });
  });
}

// ---- interruption

void PLMTCPPath::checkConnectionForInterruption() {
  checkConnectionForInterruptionWithCompletionHandler(nullptr);
}

void PLMTCPPath::checkConnectionForInterruptionWithCompletionHandler(std::function<void(uint64_t)> completion) {
  std::weak_ptr<PLMTCPPath> weak = self();
  queue_->async([weak, completion] {
    auto path = weak.lock();
    if (!path) {
      if (completion) completion(0);
      return;
    }
    struct Tally {
      uint64_t pending = 0;
      uint64_t closed = 0;
      bool started = false;
    };
    auto tally = std::make_shared<Tally>();
    auto finishOne = [tally, completion] {
      if (--tally->pending == 0 && completion) completion(tally->closed);
    };
    auto queue = path->queue_;
    for (const auto& entry : path->flows_) {
      // Plain names, not a structured binding: clang 14 cannot capture one in a lambda.
      const std::string& info = entry.first;
      const auto& flow = entry.second;
      const auto& book = flow->book();
      if (!book.matchedFilter || !book.policyNameForInterruption) continue;
      tally->pending++;
      tally->started = true;
      const PLMOutboundConnection* codec = &flow->codec();
      const std::string stored = *book.policyNameForInterruption;
      path->services_.policyRoute(
          flow->target(), book.matchedFilter,
          [weak, queue, info, codec, stored, tally, finishOne](const PLMPolicyRoute& route) {
            queue->async([weak, info, codec, stored, tally, finishOne, route] {
              auto path = weak.lock();
              Flow* flow = path ? path->flowForCodec(info, codec) : nullptr;
              if (flow && !route.policyNameForInterruption.empty() && route.policyNameForInterruption != stored) {
                const auto& filter = flow->book().matchedFilter;
                PLMLogDebug("[PLMTCPPath] Final route changed for policy {}, force disconnect connection-{}.",
                            filter && filter->policy() ? *filter->policy() : std::string(), flow->index());
                path->removeConnectionFromPool(info, true, false, std::nullopt);
                tally->closed++;
              }
              finishOne();
            });
          });
    }
    if (!tally->started && completion) completion(0);
  });
}

// ---- settings and snapshots

void PLMTCPPath::reloadWithCompletionHandler(BoolCompletion completion) {
  std::weak_ptr<PLMTCPPath> weak = self();
  queue_->async([weak, completion = std::move(completion)] {
    auto path = weak.lock();
    if (!path) return;
    path->failedPolicies_->clear();
    path->connector_->setTCPMaxReceiveBufferEnabled(
        PLMConfigurationManager::sharedManager().general().TCPMaxReceiveBufferEnabled());
    if (completion) completion(true);
  });
}

void PLMTCPPath::boundInterface(uint64_t interfaceChoice, BoolCompletion completion) {
  std::weak_ptr<PLMTCPPath> weak = self();
  queue_->async([weak, interfaceChoice, completion = std::move(completion)] {
    auto path = weak.lock();
    if (!path) return;
    path->router_->setBoundInterface(interfaceChoice);
    if (completion) completion(true);
  });
}

void PLMTCPPath::getTrafficWithCompletionHandler(TrafficCompletion completion) {
  PLMTCPConnection::getTrafficWithCompletionHandler(std::move(completion));
}

void PLMTCPPath::getRequestInfoWithCompletionHandler(RequestInfoCompletion completion) {
  auto path = self();
  queue_->async([path, completion = std::move(completion)] {
    std::vector<std::pair<uint64_t, std::shared_ptr<PLMRequestInfo>>> entries;
    entries.reserve(path->flows_.size());
    for (const auto& [info, flow] : path->flows_) {
      const auto& codec = flow->codec();
      const auto& book = codec.bookkeeping();
      auto entry = PLMRequestInfo::initWithType(1);
      entry->index = static_cast<int64_t>(book.connectionIndex);
      entry->originalIndex = static_cast<int64_t>(book.originalConnectionIndex);
      entry->receivedBytes = static_cast<int64_t>(book.receivedBytes);
      entry->sentBytes = book.connectedTimestamp == 0 ? 0 : static_cast<int64_t>(book.sentBytes);
      entry->mitmEnabled = book.MitMSession;
      entry->mitmErrorCode = book.MitMErrorCode;
      entry->mitmPattern = book.MitMPatten;
      entry->applicationType = codec.localSource() == kPLMLocalSourceHTTPClient ? 1 : 0;
      entry->boundAddress = book.boundAddress;
      entry->boundInterface = book.boundInterface;
      if (codec.TLSNegotiatedVersion()) {
        entry->TLSInfo = *codec.TLSNegotiatedVersion() + " " + codec.TLSNegotiatedCipher().value_or("");
      }
      entries.emplace_back(book.connectionIndex, std::move(entry));
    }
    if (completion) completion(true, std::move(entries));
  });
}
