#pragma once
// The UDP stack's outbound path in the engine: the paths layer's PLMUDPPath behind
// the stack's seam. The path's client callbacks (on the stack queue) are forwarded to
// the stack; the stack's calls go to the path unchanged. linkTCPPath gives the path the
// TCP path that carries UDP over TCP.
#include <memory>

#include "paths/PLMUDPPath.h"
#include "tunnel/PLMUDPStackOutboundPath.h"

class PLMTunnelUDPPath : public PLMUDPStackOutboundPath,
                         public PLMOutboundPathDelegate,
                         public std::enable_shared_from_this<PLMTunnelUDPPath> {
 public:
  static Factory factory();
  const std::shared_ptr<PLMUDPPath>& path() const { return path_; }
  void linkTCPPath(std::shared_ptr<PLMTCPPath> path) { path_->updateUDPOverTCPPath(std::move(path)); }

  void addOutboundConnection(const std::optional<std::string>& sourceAddress, const std::string& remoteInfo,
                             const std::string& targetAddress, uint16_t targetPort) override;
  void writeUDPPayload(PLMUDPPayload payload, const std::string& remoteInfo) override;
  void blockPacket(const std::optional<std::string>& sourceAddress, const std::string& targetAddress,
                   uint16_t targetPort, const std::optional<std::string>& description) override;
  void dropPacket(const std::optional<std::string>& sourceAddress, const std::string& targetAddress,
                  uint16_t targetPort, const std::optional<std::string>& description) override;
  void reloadWithCompletionHandler(std::function<void(bool)> completion) override;
  void getTrafficWithCompletionHandler(TrafficCompletion completion) override;
  void getRequestInfoWithCompletionHandler(RequestInfoCompletion completion) override;
  void boundInterface(int64_t interface, std::function<void(bool)> completion) override;

  // PLMOutboundPathDelegate
  void outboundPathDidNotConnect(PLMOutboundPath&, const std::string& info, const std::optional<PLMError>& e) override;
  void outboundPathDidConnect(PLMOutboundPath&, const std::string& info) override;
  void outboundPathDidDisconnect(PLMOutboundPath&, const std::string& info, const std::optional<PLMError>& e) override;
  void outboundPathDidWriteData(PLMOutboundPath&, const std::string& info) override;
  void outboundPathDidReadData(PLMOutboundPath&, PLMData data, const std::string& info) override;
  void outboundPathDidCloseAllOutboundConnections(PLMOutboundPath&, const std::optional<PLMError>& e) override;
  void outboundPathDidReadUDPPayload(PLMOutboundPath&, PLMUDPPayload payload, const std::string& info) override;

  explicit PLMTunnelUDPPath(std::weak_ptr<PLMUDPStackOutboundPathDelegate> stack);

 private:
  std::weak_ptr<PLMUDPStackOutboundPathDelegate> stack_;
  std::shared_ptr<PLMUDPPath> path_;
};
