#include "tunnel/PLMTunnelTCPPath.h"

#include "tunnel/PLMHTTPInfo.h"
#include "tunnel/PLMProtocolStack.h"

PLMTCPStackOutboundPath::Factory PLMTunnelTCPPath::factory() {
  return [](std::weak_ptr<PLMTCPStackOutboundPathDelegate> stack, PLMDispatchQueuePtr queue) {
    auto adapter = std::make_shared<PLMTunnelTCPPath>(std::move(stack));
    PLMPathServices services = PLMPathServices::standard();
    services.sniffFirstPayload = PLMHTTPInfo::firstPayloadFacts;
    adapter->path_ =
        PLMTCPPath::initWithPathType(kPLMOutboundPathTypeTCP, adapter, std::move(queue), std::move(services));
    return adapter;
  };
}

PLMTunnelTCPPath::PLMTunnelTCPPath(std::weak_ptr<PLMTCPStackOutboundPathDelegate> stack) : stack_(std::move(stack)) {}

void PLMTunnelTCPPath::addOutboundConnection(const std::optional<std::string>& sourceAddress,
                                             const std::string& remoteInfo, const std::string& targetAddress,
                                             uint16_t targetPort, const std::optional<PLMData>& peekData,
                                             bool MitMEnabledSession, const std::optional<std::string>& MitMPattern) {
  if (!peekData) return path_->addOutboundConnection(sourceAddress, remoteInfo, targetAddress, targetPort);
  path_->addOutboundConnection(sourceAddress, remoteInfo, targetAddress, targetPort, peekData, MitMEnabledSession,
                               MitMPattern);
}

void PLMTunnelTCPPath::writeData(PLMData data, const std::string& remoteInfo) {
  path_->writeDataForTunnelMap(std::move(data), remoteInfo);
}
void PLMTunnelTCPPath::readData(const std::string& remoteInfo) {
  path_->readDataForTunnelMap(remoteInfo);
}
void PLMTunnelTCPPath::shutdownWrite(const std::string& remoteInfo) {
  path_->shutdownWriteForTunnelMap(remoteInfo);
}
void PLMTunnelTCPPath::closeOutboundConnection(const std::string& remoteInfo) {
  path_->closeOutboundConnectionForTunnelMap(remoteInfo);
}
void PLMTunnelTCPPath::hasCompleteAllWrite(const std::string& remoteInfo, BoolCompletion completion) {
  path_->hasCompleteAllWriteForTunnelMap(remoteInfo, std::move(completion));
}
void PLMTunnelTCPPath::handleFailedMitMWithReason(int32_t reason, const std::string& remoteInfo) {
  path_->handleFailedMitMWithReason(reason, remoteInfo);
}
void PLMTunnelTCPPath::handleRewrite(RewritePtr rewrite, RewritePtr backwardRewrite, const std::string& requestURL,
                                     const std::string& path, const std::string& scheme, const std::string& method,
                                     const std::optional<std::string>& sessionDirectory, const std::string& remoteInfo,
                                     const std::optional<std::string>& requestHeaders) {
  path_->handleRewrite(std::move(rewrite), std::move(backwardRewrite), requestURL, path, scheme, method,
                       sessionDirectory, remoteInfo, requestHeaders);
}
void PLMTunnelTCPPath::updateBackwardRewrite(RewritePtr rewrite, const std::string& requestURL, bool requestURLChanged,
                                             const std::string& remoteInfo) {
  path_->updateBackwardRewrite(std::move(rewrite), requestURL, requestURLChanged, remoteInfo);
}
void PLMTunnelTCPPath::handleRewriteActionEngineInitiation(uint64_t action, const std::string& engineIdentifier,
                                                           const std::string& remoteInfo, uint64_t recordIndex) {
  path_->handleRewriteActionEngineInitiation(action, engineIdentifier, remoteInfo, recordIndex);
}
void PLMTunnelTCPPath::closeAllOutboundConnectionsForNetworkChangedToCellular(bool cellular) {
  path_->closeAllOutboundConnectionsForNetworkChangedToCellular(cellular);
}
void PLMTunnelTCPPath::checkConnectionForInterruption() {
  path_->checkConnectionForInterruption();
}
void PLMTunnelTCPPath::reloadWithCompletionHandler(BoolCompletion completion) {
  path_->reloadWithCompletionHandler(std::move(completion));
}
void PLMTunnelTCPPath::getTrafficWithCompletionHandler(TrafficCompletion completion) {
  path_->getTrafficWithCompletionHandler(std::move(completion));
}
void PLMTunnelTCPPath::boundInterface(int64_t interface, BoolCompletion completion) {
  path_->boundInterface(static_cast<uint64_t>(interface), std::move(completion));
}

void PLMTunnelTCPPath::getRequestInfoWithCompletionHandler(RequestInfoCompletion completion) {
  path_->getRequestInfoWithCompletionHandler(
      [completion = std::move(completion)](bool ok,
                                           std::vector<std::pair<uint64_t, std::shared_ptr<PLMRequestInfo>>> entries) {
        PLMDictionary info;
        for (auto& [index, record] : entries) PLMProtocolStack::addRequestInfo(info, index, std::move(record));
        completion(ok, std::move(info));
      });
}

#define PLM_FORWARD(call) \
  if (auto stack = stack_.lock()) stack->call

void PLMTunnelTCPPath::outboundPathDidNotConnect(PLMOutboundPath&, const std::string& info,
                                                 const std::optional<PLMError>& e) {
  PLM_FORWARD(outboundPathDidNotConnect(info, e));
}
void PLMTunnelTCPPath::outboundPathDidConnect(PLMOutboundPath&, const std::string& info) {
  PLM_FORWARD(outboundPathDidConnect(info));
}
void PLMTunnelTCPPath::outboundPathDidDisconnect(PLMOutboundPath&, const std::string& info,
                                                 const std::optional<PLMError>& e) {
  PLM_FORWARD(outboundPathDidDisconnect(info, e));
}
void PLMTunnelTCPPath::outboundPathDidWriteData(PLMOutboundPath&, const std::string& info) {
  PLM_FORWARD(outboundPathDidWriteData(info));
}
void PLMTunnelTCPPath::outboundPathDidReadData(PLMOutboundPath&, PLMData data, const std::string& info) {
  PLM_FORWARD(outboundPathDidReadData(std::move(data), info));
}
void PLMTunnelTCPPath::outboundPathDidCloseAllOutboundConnections(PLMOutboundPath&, const std::optional<PLMError>& e) {
  PLM_FORWARD(outboundPathDidCloseAllOutboundConnections(e));
}
void PLMTunnelTCPPath::outboundPathDidReplyPlainRewriteData(PLMOutboundPath&, PLMData data, const std::string& info) {
  PLM_FORWARD(outboundPathDidReplyPlainRewriteData(std::move(data), info));
}
void PLMTunnelTCPPath::outboundPathDidRefuseConnection(PLMOutboundPath&, const std::string& info, bool forced) {
  PLM_FORWARD(outboundPathDidRefuseConnection(info, forced));
}
void PLMTunnelTCPPath::outboundPathDidWriteAllData(PLMOutboundPath&, const std::string& info) {
  PLM_FORWARD(outboundPathDidWriteAllData(info));
}
void PLMTunnelTCPPath::outboundPathDidUpdateRecordIndex(PLMOutboundPath&, uint64_t index, const std::string& info) {
  PLM_FORWARD(outboundPathDidUpdateRecordIndex(index, info));
}
void PLMTunnelTCPPath::outboundPathDidCloseReadStream(PLMOutboundPath&, const std::string& info) {
  PLM_FORWARD(outboundPathDidCloseReadStream(info));
}
