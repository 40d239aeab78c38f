#include "tunnel/PLMTunnelUDPPath.h"

#include "tunnel/PLMProtocolStack.h"

PLMUDPStackOutboundPath::Factory PLMTunnelUDPPath::factory() {
  return [](std::weak_ptr<PLMUDPStackOutboundPathDelegate> stack, PLMDispatchQueuePtr queue) {
    auto adapter = std::make_shared<PLMTunnelUDPPath>(std::move(stack));
    adapter->path_ = PLMUDPPath::initWithPathType(kPLMOutboundPathTypeUDP, adapter, std::move(queue));
    return adapter;
  };
}

PLMTunnelUDPPath::PLMTunnelUDPPath(std::weak_ptr<PLMUDPStackOutboundPathDelegate> stack) : stack_(std::move(stack)) {}

void PLMTunnelUDPPath::addOutboundConnection(const std::optional<std::string>& sourceAddress,
                                             const std::string& remoteInfo, const std::string& targetAddress,
                                             uint16_t targetPort) {
  path_->addOutboundConnection(sourceAddress, remoteInfo, targetAddress, targetPort);
}
void PLMTunnelUDPPath::writeUDPPayload(PLMUDPPayload payload, const std::string& remoteInfo) {
  path_->writeUDPPayloadForTunnelMap(std::move(payload), remoteInfo);
}
void PLMTunnelUDPPath::blockPacket(const std::optional<std::string>& sourceAddress, const std::string& targetAddress,
                                   uint16_t targetPort, const std::optional<std::string>& description) {
  path_->blockPacket(sourceAddress, targetAddress, targetPort, description);
}
void PLMTunnelUDPPath::dropPacket(const std::optional<std::string>& sourceAddress, const std::string& targetAddress,
                                  uint16_t targetPort, const std::optional<std::string>& description) {
  path_->dropPacket(sourceAddress, targetAddress, targetPort, description);
}
void PLMTunnelUDPPath::reloadWithCompletionHandler(std::function<void(bool)> completion) {
  path_->reloadWithCompletionHandler(std::move(completion));
}
void PLMTunnelUDPPath::getTrafficWithCompletionHandler(TrafficCompletion completion) {
  path_->getTrafficWithCompletionHandler(std::move(completion));
}
void PLMTunnelUDPPath::getRequestInfoWithCompletionHandler(RequestInfoCompletion completion) {
  path_->getRequestInfoWithCompletionHandler(
      [completion = std::move(completion)](bool ok,
                                           std::vector<std::pair<uint64_t, std::shared_ptr<PLMRequestInfo>>> entries) {
        PLMDictionary info;
        for (auto& [index, record] : entries) PLMProtocolStack::addRequestInfo(info, index, std::move(record));
        completion(ok, std::move(info));
      });
}
void PLMTunnelUDPPath::boundInterface(int64_t interface, std::function<void(bool)> completion) {
  path_->boundInterface(static_cast<uint64_t>(interface), std::move(completion));
}

#define PLM_FORWARD(call) \
  if (auto stack = stack_.lock()) stack->call

void PLMTunnelUDPPath::outboundPathDidNotConnect(PLMOutboundPath&, const std::string& info,
                                                 const std::optional<PLMError>& e) {
  PLM_FORWARD(outboundPathDidNotConnect(info, e));
}
void PLMTunnelUDPPath::outboundPathDidConnect(PLMOutboundPath&, const std::string& info) {
  PLM_FORWARD(outboundPathDidConnect(info));
}
void PLMTunnelUDPPath::outboundPathDidDisconnect(PLMOutboundPath&, const std::string& info,
                                                 const std::optional<PLMError>& e) {
  PLM_FORWARD(outboundPathDidDisconnect(info, e));
}
void PLMTunnelUDPPath::outboundPathDidWriteData(PLMOutboundPath&, const std::string& info) {
  PLM_FORWARD(outboundPathDidWriteData(info));
}
void PLMTunnelUDPPath::outboundPathDidReadData(PLMOutboundPath&, PLMData data, const std::string& info) {
  PLM_FORWARD(outboundPathDidReadData(std::move(data), info));
}
void PLMTunnelUDPPath::outboundPathDidCloseAllOutboundConnections(PLMOutboundPath&, const std::optional<PLMError>& e) {
  PLM_FORWARD(outboundPathDidCloseAllOutboundConnections(e));
}
void PLMTunnelUDPPath::outboundPathDidReadUDPPayload(PLMOutboundPath&, PLMUDPPayload payload, const std::string& info) {
  PLM_FORWARD(outboundPathDidReadUDPPayload(std::move(payload), info));
}
