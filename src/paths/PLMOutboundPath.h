#pragma once
// PLMOutboundPath: what carries the flows of its clients (the engine's packet stacks,
// the local proxy ports, the engine's own HTTP client, UDP over TCP) to their outbound
// connections, and PLMOutboundPathDelegate, the news a path gives each client.
//
// Contract
// --------
// * A flow is named by its tunnel-map info, a text the client chooses when it adds the
//   flow and uses until the flow is gone; it is unique among the live flows of all
//   clients of one path.
// * Adding a flow returns its handle (PLMFlowId): the id of the record the client
//   handed in (PLMFlowRef), or one the path drew for a client that gave none. The
//   client names the flow by the handle in every operation after; the path keeps its
//   flows by it. An operation that names an unknown flow does nothing
//   (hasCompleteAllWrite answers false).
// * The TCP path gives the client's record back with every piece of news of the flow,
//   with the handle, so the client reaches its record without looking it up.
// * Operations return at once from any thread; the work runs on the path's queue. A
//   client that calls from that queue may see its operation done before the call
//   returns (the TCP path does it for the local ports' flows); the operations of a flow
//   still run in the order they were called, and its news still come later.
// * Life of a flow: the client adds it; the path answers didConnect once the outbound
//   socket is up, or didDisconnect when it gives up (after didRefuseConnection when it
//   refused the destination), or a local answer (didReplyPlainRewriteData) followed by
//   didDisconnect. Bytes written before the outbound side is ready are held and sent
//   in order; every write is acknowledged once with didWriteData. Inbound data comes
//   only on request: one readData gives one or more didReadData (UDP over TCP reads on
//   by itself). Whoever closes, the client gets exactly one didDisconnect.
// * Half-close (clients that answer supportsHalfClose): shutdownWrite ends the client's
//   direction once every byte handed over is out; reading goes on. When the destination
//   ends its direction the client gets didCloseReadStream and may go on writing; the
//   flow ends when both directions have. Clients without it see the flow end when the
//   destination ends its direction.
// * Callbacks are dispatched asynchronously to the queue registered for the flow's
//   client, in the order the path issued them. The path argument stays alive for the
//   call. Optional callbacks have empty defaults.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/PLMUDPPayload.h"
#include "outbound/PLMFlow.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"
#include "platform/PLMValue.h"

class PLMOutboundPath;
class PLMRequestInfo;
class PLMRewrite;
class PLMTrafficInfo;

// Errors of the TCP path in didDisconnect: the message is the close reason.
inline constexpr const char* PLMTCPPathErrorDomain = "PLMTCPPathErrorDomain";
enum : int64_t {
  PLMTCPPathErrorClosedWithReason = 1,
  PLMTCPPathErrorNetworkChangedError = 2,
  // The outbound connection broke once connected: the destination or the server reset
  // it, a read or write failed, or its stream came cut or forged. What reached the
  // client is not all there was: a client able to say so ends its side with a reset.
  PLMTCPPathErrorBrokenError = 3,
};

enum : uint64_t {
  kPLMOutboundPathTypeTCP = 0,
  kPLMOutboundPathTypeUDP = 1,
};

// A flow as a client and its path name it: the text the client chose, the flow's id (its
// handle) and the client's own record of the flow. The client hands its record in when
// it adds the flow, and the path hands it back with every piece of news of that flow, so
// the client reaches its record without a look-up (as lwIP's tcp_arg does). The path
// holds it weakly: news of a record already gone finds none. A client that gave no
// record gets none back, and the id the path drew for its flow.
struct PLMFlowRef {
  PLMFlowRef(std::string info) : info(std::move(info)) {}
  PLMFlowRef(const char* info) : info(info) {}
  PLMFlowRef(std::string info, std::weak_ptr<PLMFlow> context)
      : info(std::move(info)), id(idOf(context)), context(std::move(context)) {}
  PLMFlowRef(std::string info, PLMFlowId id, std::weak_ptr<PLMFlow> context)
      : info(std::move(info)), id(id), context(std::move(context)) {}
  operator const std::string&() const { return info; }

  std::string info;
  // Zero until the flow is added.
  PLMFlowId id;
  std::weak_ptr<PLMFlow> context;

 private:
  static PLMFlowId idOf(const std::weak_ptr<PLMFlow>& context) {
    auto flow = context.lock();
    return flow ? flow->id() : PLMFlowId{};
  }
};

// Log lines show the text.
template <>
struct fmt::formatter<PLMFlowRef> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const PLMFlowRef& ref, Context& context) const {
    return fmt::formatter<std::string_view>::format(ref.info, context);
  }
};

class PLMOutboundPathDelegate {
 public:
  virtual ~PLMOutboundPathDelegate() = default;

  // ---- required
  // UDP path: a new flow could not be given a session.
  virtual void outboundPathDidNotConnect(PLMOutboundPath& path, const PLMFlowRef& tunnelMapInfo,
                                         const std::optional<PLMError>& error) = 0;
  // TCP path: the outbound socket is connected (a TLS or proxy handshake may follow).
  virtual void outboundPathDidConnect(PLMOutboundPath& path, const PLMFlowRef& tunnelMapInfo) = 0;
  // The flow is gone; error nil for an orderly end.
  virtual void outboundPathDidDisconnect(PLMOutboundPath& path, const PLMFlowRef& tunnelMapInfo,
                                         const std::optional<PLMError>& error) = 0;
  // One client write went out.
  virtual void outboundPathDidWriteData(PLMOutboundPath& path, const PLMFlowRef& tunnelMapInfo) = 0;
  // Decoded destination bytes, in order.
  virtual void outboundPathDidReadData(PLMOutboundPath& path, PLMData data, const PLMFlowRef& tunnelMapInfo) = 0;
  virtual void outboundPathDidCloseAllOutboundConnections(PLMOutboundPath& path,
                                                          const std::optional<PLMError>& error) = 0;

  // ---- optional
  // Whether the client hears didConnect; one that answers false is not sent it.
  // Answered once per delegate object (it must not change).
  virtual bool hearsConnect() const { return true; }
  // A locally made HTTP answer (a reject or a rewrite's answer), delivered instead of
  // the destination's bytes.
  virtual void outboundPathDidReplyPlainRewriteData(PLMOutboundPath& path, PLMData data,
                                                    const PLMFlowRef& tunnelMapInfo) {}
  // The destination was refused without a connection.
  virtual void outboundPathDidRefuseConnection(PLMOutboundPath& path, const PLMFlowRef& tunnelMapInfo, bool forced) {}
  // Every byte handed over left the outbound socket (sent to the packet stack only).
  virtual void outboundPathDidWriteAllData(PLMOutboundPath& path, const PLMFlowRef& tunnelMapInfo) {}
  // Datagrams of a UDP-over-TCP flow one by one with their senders, for a client that
  // answers implementsDidReadUDPData; others get didReadData.
  virtual bool implementsDidReadUDPData() const { return false; }
  virtual void outboundPathDidReadUDPData(PLMOutboundPath& path, PLMData data, const std::optional<std::string>& fromIP,
                                          uint16_t fromPort, const PLMFlowRef& tunnelMapInfo) {}
  // UDP path: one decoded datagram.
  virtual void outboundPathDidReadUDPPayload(PLMOutboundPath& path, PLMUDPPayload payload,
                                             const PLMFlowRef& tunnelMapInfo) {}
  // The request-log record a request on the flow now belongs to.
  virtual void outboundPathDidUpdateRecordIndex(PLMOutboundPath& path, uint64_t recordIndex,
                                                const PLMFlowRef& tunnelMapInfo) {}
  // Half-close. Answered once per delegate object (it must not change).
  virtual bool supportsHalfClose() const { return false; }
  // The destination ended its direction; every byte it sent has been delivered.
  virtual void outboundPathDidCloseReadStream(PLMOutboundPath& path, const PLMFlowRef& tunnelMapInfo) {}
};
class PLMOutboundPath;

// Queues `call` (a callable of (PLMOutboundPathDelegate&, PLMOutboundPath&)) on `queue`
// with the delegate and `path` held; nothing when the delegate is gone by then. The
// call rides in the queued block itself: one allocation per news.
template <typename Path, typename Call>
void plm_postPathNews(const std::weak_ptr<PLMOutboundPathDelegate>& delegate, const PLMDispatchQueuePtr& queue,
                      Path& path, Call&& call) {
  if (!queue) return;
  auto target = delegate.lock();
  if (!target) return;
  queue->async([target = std::move(target), path = path.shared_from_this(), call = std::forward<Call>(call)]() mutable {
    call(*target, *path);
  });
}

class PLMOutboundPath : public std::enable_shared_from_this<PLMOutboundPath> {
 public:
  using BoolCompletion = std::function<void(bool)>;
  using TrafficCompletion = std::function<void(bool, std::vector<std::shared_ptr<PLMTrafficInfo>>)>;
  using RequestInfoCompletion =
      std::function<void(bool, std::vector<std::pair<uint64_t, std::shared_ptr<PLMRequestInfo>>>)>;

  // The base is abstract: asking for it logs the refusal and answers nothing.
  static std::shared_ptr<PLMOutboundPath> initWithPathType(uint64_t pathType,
                                                           std::weak_ptr<PLMOutboundPathDelegate> delegate,
                                                           PLMDispatchQueuePtr delegateQueue);
  virtual ~PLMOutboundPath();
  PLMOutboundPath(const PLMOutboundPath&) = delete;
  PLMOutboundPath& operator=(const PLMOutboundPath&) = delete;

  uint64_t pathType() const { return pathType_; }
  std::shared_ptr<PLMOutboundPathDelegate> delegate() const { return delegate_.lock(); }
  const PLMDispatchQueuePtr& delegateQueue() const { return delegateQueue_; }

  // ---- operations; the base does nothing (hasCompleteAllWrite answers false)
  // Each add returns the flow's handle; the base draws one and does nothing with it.
  virtual PLMFlowId addOutboundConnection(const std::optional<std::string>& sourceAddress,
                                          const PLMFlowRef& tunnelMapInfo, const std::string& targetAddress,
                                          uint16_t targetPort) {
    return handleFor(tunnelMapInfo);
  }
  // TCP: a flow with the first payload the client got (sniffed for routing; the client
  // writes it as its first write) and the inspection decision on it.
  virtual PLMFlowId addOutboundConnection(const std::optional<std::string>& sourceAddress,
                                          const PLMFlowRef& tunnelMapInfo, const std::string& targetAddress,
                                          uint16_t targetPort, const std::optional<PLMData>& peekData,
                                          bool MitMEnabledSession, const std::optional<std::string>& MitMPattern) {
    return addOutboundConnection(sourceAddress, tunnelMapInfo, targetAddress, targetPort);
  }
  // By the handle.
  virtual void writeData(PLMFlowId flow, PLMData data) {}
  virtual void writeUDPPayload(PLMFlowId flow, PLMUDPPayload payload) {}
  virtual void readData(PLMFlowId flow) {}
  // Ends the client's direction once every byte handed over is out (half-close).
  virtual void shutdownWrite(PLMFlowId flow) {}
  virtual void close(PLMFlowId flow) {}
  virtual void closeAfterWriting(PLMFlowId flow) {}
  virtual void hasCompleteAllWrite(PLMFlowId flow, BoolCompletion completion) {
    if (completion) completion(false);
  }
  virtual void closeAllOutboundConnections() {}
  // The engine's stop: every flow ends as an ordinary removal ends it (its request-log
  // row gets its bytes and end time), the live ones with `reason` as their close reason,
  // and their clients hear it. `done` runs once, on the path's queue, after the last.
  virtual void closeAllOutboundConnectionsWithReason(const std::string& reason, std::function<void()> done) {
    closeAllOutboundConnections();
    if (done) done();
  }
  virtual void closeAllOutboundConnectionsForNetworkChangedToCellular(bool cellular) {}
  // The local ports' flows are cut: each ends broken with `reason` in its row, so its
  // client is reset (the stack resets the device's own flows).
  virtual void closeLocalPortConnectionsWithReason(const std::string& reason) {}
  virtual void reloadWithCompletionHandler(BoolCompletion completion) {}
  virtual void boundInterface(uint64_t interfaceChoice, BoolCompletion completion) {}
  virtual void getTrafficWithCompletionHandler(TrafficCompletion completion) {}
  virtual void getRequestInfoWithCompletionHandler(RequestInfoCompletion completion) {}
  // TCP: an inspected flow's device-side handshake failed with this TLS code.
  virtual void handleFailedMitM(int32_t code, PLMFlowId flow) {}
  // TCP: the inspected requests of a flow, recorded on its request-log row; a request
  // rule that answers locally makes the path answer the device (its answer comes back by
  // outboundPathDidReplyPlainRewriteData).
  using RewritePtr = std::shared_ptr<const PLMRewrite>;
  virtual void handleRewrite(RewritePtr rewrite, RewritePtr backwardRewrite, const std::string& requestURL,
                             const std::string& pathString, const std::string& scheme, const std::string& methodString,
                             const std::optional<std::string>& sessionDirectoryURLString, PLMFlowId flow,
                             const std::optional<std::string>& requestHeaders,
                             const std::optional<std::string>& engineIdentifier = std::nullopt) {}
  virtual void updateBackwardRewrite(RewritePtr rewrite, const std::string& requestURL, bool requestURLChanged,
                                     PLMFlowId flow) {}
  virtual void handleRewriteActionEngineInitiation(uint64_t action, const std::optional<std::string>& engineIdentifier,
                                                   PLMFlowId flow, uint64_t recordIndex) {}
  // TCP: flows whose policy now routes elsewhere are closed.
  virtual void checkConnectionForInterruption() {}
  // UDP: request-log rows of datagrams the client refused itself by its port lists.
  virtual void dropPacket(const std::optional<std::string>& sourceAddress, const std::string& targetAddress,
                          uint16_t targetPort, const std::optional<std::string>& description) {}
  virtual void blockPacket(const std::optional<std::string>& sourceAddress, const std::string& targetAddress,
                           uint16_t targetPort, const std::optional<std::string>& description) {}

 protected:
  PLMOutboundPath(uint64_t pathType, std::weak_ptr<PLMOutboundPathDelegate> delegate,
                  PLMDispatchQueuePtr delegateQueue);

  // The handle of a flow being added: the id of the client's record, or a new one.
  static PLMFlowId handleFor(const PLMFlowRef& ref) { return ref.id.value != 0 ? ref.id : PLMFlowId::next(); }

  // Dispatches `call` (a callable of (PLMOutboundPathDelegate&, PLMOutboundPath&)) to
  // `queue` with the delegate and this path held; nothing when the delegate is gone by
  // then. The call rides in the queued block itself, one allocation per news.
  template <typename Call>
  void dispatchToDelegate(const std::weak_ptr<PLMOutboundPathDelegate>& delegate, const PLMDispatchQueuePtr& queue,
                          Call&& call) {
    plm_postPathNews(delegate, queue, *this, std::forward<Call>(call));
  }

 private:
  uint64_t pathType_;
  std::weak_ptr<PLMOutboundPathDelegate> delegate_;
  PLMDispatchQueuePtr delegateQueue_;
};
