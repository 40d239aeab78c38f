#pragma once
// What the TCP stack needs of its outbound path (the TCP path of the outbound-paths
// layer), and the events the path reports back. Each flow is named only by its
// record's `remoteInfo`.
//
// Contract
// --------
// * The path is made by the stack with the stack as its delegate and the stack's queue
//   as the delegate queue; every delegate call arrives on that queue, in the order the
//   path issued them. Operations return at once; the work runs on the path's queue.
// * addOutboundConnection routes the flow and opens its outbound connection; with a
//   first payload (peek data) the path sniffs it but does not send it: the stack writes
//   it like every later payload. Bytes written before the connection is up are held.
// * The path reads the destination's first bytes by itself once connected; every
//   later read happens only on request: one readData gives one or more didReadData.
//   Every write is reported with didWriteData, and didWriteAllData once nothing handed
//   over is left unsent.
// * Half-close: shutdownWrite ends the stack's direction once every byte handed over is
//   out; reading goes on. didCloseReadStream says the destination ended its direction
//   (everything it sent has been delivered). Whoever closes, the stack gets exactly
//   one didDisconnect per flow; after closeOutboundConnection it may get none.
// * hasCompleteAllWrite's completion may run on any queue.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"
#include "platform/PLMValue.h"

class PLMTrafficInfo;
class PLMRewrite;

// Errors of the TCP path in didDisconnect.
inline constexpr const char* kPLMTCPStackPathErrorDomain = "PLMTCPPathErrorDomain";
// The path removed the connection because the network changed.
inline constexpr int64_t kPLMTCPStackPathErrorNetworkChanged = 2;

class PLMTCPStackOutboundPathDelegate {
 public:
  virtual ~PLMTCPStackOutboundPathDelegate() = default;
  virtual void outboundPathDidConnect(const std::string& remoteInfo) {}
  virtual void outboundPathDidNotConnect(const std::string& remoteInfo, const std::optional<PLMError>& error) {}
  virtual void outboundPathDidWriteData(const std::string& remoteInfo) {}
  virtual void outboundPathDidCloseAllOutboundConnections(const std::optional<PLMError>& error) {}
  // Destination bytes, in order.
  virtual void outboundPathDidReadData(PLMData data, const std::string& remoteInfo) = 0;
  // A locally made HTTP answer, delivered instead of the destination's bytes.
  virtual void outboundPathDidReplyPlainRewriteData(PLMData data, const std::string& remoteInfo) = 0;
  virtual void outboundPathDidWriteAllData(const std::string& remoteInfo) = 0;
  virtual void outboundPathDidUpdateRecordIndex(uint64_t recordIndex, const std::string& remoteInfo) = 0;
  // The flow's outbound side is gone; no error for an orderly end.
  virtual void outboundPathDidDisconnect(const std::string& remoteInfo, const std::optional<PLMError>& error) = 0;
  // The destination was refused without a connection (didDisconnect follows).
  virtual void outboundPathDidRefuseConnection(const std::string& remoteInfo, bool forced) = 0;
  virtual void outboundPathDidCloseReadStream(const std::string& remoteInfo) = 0;
};

class PLMTCPStackOutboundPath {
 public:
  using BoolCompletion = std::function<void(bool)>;
  using TrafficCompletion = std::function<void(bool, std::vector<std::shared_ptr<PLMTrafficInfo>>)>;
  using RequestInfoCompletion = std::function<void(bool, std::optional<PLMDictionary>)>;
  using Factory = std::function<std::shared_ptr<PLMTCPStackOutboundPath>(
      std::weak_ptr<PLMTCPStackOutboundPathDelegate> delegate, PLMDispatchQueuePtr delegateQueue)>;

  virtual ~PLMTCPStackOutboundPath() = default;

  // `sourceAddress` only for packets forwarded from another machine. No peek data: the
  // device sent nothing within the wait (the server may speak first).
  virtual void addOutboundConnection(const std::optional<std::string>& sourceAddress, const std::string& remoteInfo,
                                     const std::string& targetAddress, uint16_t targetPort,
                                     const std::optional<PLMData>& peekData, bool MitMEnabledSession,
                                     const std::optional<std::string>& MitMPattern) = 0;
  virtual void writeData(PLMData data, const std::string& remoteInfo) = 0;
  virtual void readData(const std::string& remoteInfo) = 0;
  virtual void shutdownWrite(const std::string& remoteInfo) = 0;
  virtual void closeOutboundConnection(const std::string& remoteInfo) = 0;
  virtual void hasCompleteAllWrite(const std::string& remoteInfo, BoolCompletion completion) = 0;
  virtual void handleFailedMitMWithReason(int32_t reason, const std::string& remoteInfo) = 0;
  // The inspected requests of a flow: recorded on its request-log row; a request rule
  // that answers locally makes the path answer the device (its answer comes back by
  // outboundPathDidReplyPlainRewriteData).
  using RewritePtr = std::shared_ptr<const PLMRewrite>;
  virtual void handleRewrite(RewritePtr rewrite, RewritePtr backwardRewrite, const std::string& requestURL,
                             const std::string& path, const std::string& scheme, const std::string& method,
                             const std::optional<std::string>& sessionDirectory, const std::string& remoteInfo,
                             const std::optional<std::string>& requestHeaders) {}
  virtual void updateBackwardRewrite(RewritePtr rewrite, const std::string& requestURL, bool requestURLChanged,
                                     const std::string& remoteInfo) {}
  virtual void handleRewriteActionEngineInitiation(uint64_t action, const std::string& engineIdentifier,
                                                   const std::string& remoteInfo, uint64_t recordIndex) {}
  virtual void closeAllOutboundConnectionsForNetworkChangedToCellular(bool cellular) = 0;
  virtual void checkConnectionForInterruption() = 0;
  virtual void reloadWithCompletionHandler(BoolCompletion completion) = 0;
  virtual void getTrafficWithCompletionHandler(TrafficCompletion completion) = 0;
  virtual void getRequestInfoWithCompletionHandler(RequestInfoCompletion completion) = 0;
  // The preferred outbound interface setting (kPLMBoundInterface) for later connects.
  virtual void boundInterface(int64_t interface, BoolCompletion completion) {
    if (completion) completion(false);
  }
};
