#pragma once
// The TCP stack's outbound path in the engine: the paths layer's PLMTCPPath
// behind the stack's seam. The path's client callbacks (on the stack queue) are
// forwarded to the stack; the stack's calls go to the path unchanged. The stack
// is a half-close client.
#include <memory>

#include "paths/PLMTCPPath.h"
#include "tunnel/PLMTCPStackOutboundPath.h"

class PLMTunnelTCPPath : public PLMTCPStackOutboundPath,
                         public PLMOutboundPathDelegate,
                         public std::enable_shared_from_this<PLMTunnelTCPPath> {
 public:
  static Factory factory();
  // The path itself (the local proxy ports and the other clients share it).
  const std::shared_ptr<PLMTCPPath>& path() const { return path_; }

  void addOutboundConnection(const std::optional<std::string>& sourceAddress, const std::string& remoteInfo,
                             const std::string& targetAddress, uint16_t targetPort,
                             const std::optional<PLMData>& peekData, bool MitMEnabledSession,
                             const std::optional<std::string>& MitMPattern) override;
  void writeData(PLMData data, const std::string& remoteInfo) override;
  void readData(const std::string& remoteInfo) override;
  void shutdownWrite(const std::string& remoteInfo) override;
  void closeOutboundConnection(const std::string& remoteInfo) override;
  void hasCompleteAllWrite(const std::string& remoteInfo, BoolCompletion completion) override;
  void handleFailedMitMWithReason(int32_t reason, const std::string& remoteInfo) override;
  void handleRewrite(RewritePtr rewrite, RewritePtr backwardRewrite, const std::string& requestURL,
                     const std::string& path, const std::string& scheme, const std::string& method,
                     const std::optional<std::string>& sessionDirectory, const std::string& remoteInfo,
                     const std::optional<std::string>& requestHeaders) override;
  void updateBackwardRewrite(RewritePtr rewrite, const std::string& requestURL, bool requestURLChanged,
                             const std::string& remoteInfo) override;
  void handleRewriteActionEngineInitiation(uint64_t action, const std::string& engineIdentifier,
                                           const std::string& remoteInfo, uint64_t recordIndex) override;
  void closeAllOutboundConnectionsForNetworkChangedToCellular(bool cellular) override;
  void checkConnectionForInterruption() override;
  void reloadWithCompletionHandler(BoolCompletion completion) override;
  void getTrafficWithCompletionHandler(TrafficCompletion completion) override;
  void getRequestInfoWithCompletionHandler(RequestInfoCompletion completion) override;
  void boundInterface(int64_t interface, BoolCompletion completion) override;

  // PLMOutboundPathDelegate
  void outboundPathDidNotConnect(PLMOutboundPath&, const std::string& info, const std::optional<PLMError>& e) override;
  void outboundPathDidConnect(PLMOutboundPath&, const std::string& info) override;
  void outboundPathDidDisconnect(PLMOutboundPath&, const std::string& info, const std::optional<PLMError>& e) override;
  void outboundPathDidWriteData(PLMOutboundPath&, const std::string& info) override;
  void outboundPathDidReadData(PLMOutboundPath&, PLMData data, const std::string& info) override;
  void outboundPathDidCloseAllOutboundConnections(PLMOutboundPath&, const std::optional<PLMError>& e) override;
  void outboundPathDidReplyPlainRewriteData(PLMOutboundPath&, PLMData data, const std::string& info) override;
  void outboundPathDidRefuseConnection(PLMOutboundPath&, const std::string& info, bool forced) override;
  void outboundPathDidWriteAllData(PLMOutboundPath&, const std::string& info) override;
  void outboundPathDidUpdateRecordIndex(PLMOutboundPath&, uint64_t index, const std::string& info) override;
  bool supportsHalfClose() const override { return true; }
  void outboundPathDidCloseReadStream(PLMOutboundPath&, const std::string& info) override;

  explicit PLMTunnelTCPPath(std::weak_ptr<PLMTCPStackOutboundPathDelegate> stack);

 private:
  std::weak_ptr<PLMTCPStackOutboundPathDelegate> stack_;
  std::shared_ptr<PLMTCPPath> path_;
};
