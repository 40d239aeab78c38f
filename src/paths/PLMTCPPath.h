#pragma once
// PLMTCPPath: the outbound path of every TCP flow, whoever opened it (the engine's TCP
// stack, the local HTTP, SOCKS5 and Shadowsocks ports, the engine's HTTP client, UDP
// over TCP). One per engine run. It owns the flow table: per flow one outbound socket
// (PLMTCPConnection) with its codec, which carries the flow's state.
//
// The road of a flow: registration (first-payload sniff, fake address to domain, the
// socket, its request-log record) -> filter lookup -> policy route -> "reject" (a paced
// local answer or a close), "direct" (literal or resolved, single or concurrent
// connect) or a server (an idle AnyTLS session, else the server's connect, TLS and the
// protocol's opening bytes) -> relay -> removal. A rewrite that answers locally ends the
// road wherever it is.
//
// Threads: every operation returns at once and runs on the path's queue (the codec's
// connection-delegate queue), which is also the delegate queue of every outbound
// socket, so socket events and operations never overlap; no locks. Client callbacks
// leave the queue asynchronously, to the delegate and queue registered for the flow's
// local source (PLMOutboundPath.h has the client contract). A local port's operation
// (add, write, read, close) called on the path's queue runs there and then, unless an
// operation queued earlier still waits or another operation is under way: it then
// queues behind them, so a flow's operations keep the order they were called in.
//
// Parts: the path keeps the flow table, registration, the clients' operations, the
// records per request and removal, and hands the rest to classes of its own that reach
// it through PLMTCPPathCore: PLMTCPPathRouter (filter lookup, policy route, reject),
// PLMTCPPathConnector (direct, server or idle-session connect), PLMTCPPathReusePool
// (idle AnyTLS sessions), PLMTCPPathRelayNews (the relays' news), PLMTCPPathRewriteAnswers
// (local answers of rewrites), PLMTCPPathFailedPolicies and PLMTCPPathClients.
//
// Half-close: the outbound sockets report the destination's end of stream instead of
// closing (PLMStreamSocket's half-duplex mode); see PLMOutboundPath.h for what clients
// see. A client's shutdownWrite ends the outbound direction once everything handed over
// is out: a TCP half-close, or the end of the AnyTLS stream.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/PLMInterfaceAddresses.h"
#include "outbound/PLMOutboundRelay.h"
#include "paths/PLMOutboundPath.h"
#include "paths/PLMPathServices.h"
#include "paths/PLMRejectPacer.h"
#include "paths/PLMTCPPathCore.h"

class PLMFilter;
class PLMOutboundConnection;
class PLMRewrite;
class PLMServer;
class PLMTCPConnection;
class PLMTCPPathClients;
class PLMTCPPathConnector;
class PLMTCPPathFailedPolicies;
class PLMTCPPathRelayNews;
class PLMTCPPathReusePool;
class PLMTCPPathRewriteAnswers;
class PLMTCPPathRouter;
struct PLMFilterLookupResult;
struct PLMPolicyRoute;
struct PLMTCPPathFlow;

// Limits of the TCP path (seconds unless said; a negative time-out means none).
inline constexpr double PLMTCPConnectionWriteTimeout = -1;
inline constexpr double PLMTCPConnectionRegularReadTimeout = -1;
inline constexpr double PLMTCPConnectionMaxIdleInterval = 300;
inline constexpr uint64_t PLMTCPConnectionMaxIdleTCPConnection = 64;
// The desktop limit (the platform's larger one).
inline constexpr uint64_t PLMTCPConnectionMaxTCPConnection = 4096;
inline constexpr double PLMAnyTLSSessionMaxIdleInterval = 60;
inline constexpr uint32_t PLMAnyTLSSessionMaximumReuseCount = 1024;
inline constexpr size_t PLMTCPPathMaxReusableConnections = 30;

// Close reasons the path gives.
inline constexpr const char* PLMTCPConnectionErrorAnyTLSInvalid = "Invalid AnyTLS data";
inline constexpr const char* PLMTCPConnectionErrorAnyTLSSessionClose = "AnyTLS session closed";
inline constexpr const char* PLMTCPConnectionErrorAnyTLSStreamClose = "stream closed";

class PLMTCPPath final : public PLMOutboundPath, public PLMOutboundRelayOwner, private PLMTCPPathCore {
 public:
  using FilterPtr = std::shared_ptr<const PLMFilter>;
  using RewritePtr = std::shared_ptr<const PLMRewrite>;

  // The path type argument is ignored (a TCP path is type 0). The main client (local
  // source 0) is `delegate` on `delegateQueue`.
  static std::shared_ptr<PLMTCPPath> initWithPathType(uint64_t pathType,
                                                      std::weak_ptr<PLMOutboundPathDelegate> delegate,
                                                      PLMDispatchQueuePtr delegateQueue,
                                                      PLMPathServices services = PLMPathServices::standard());
  ~PLMTCPPath() override;

  // ---- clients. Each local source but 0 registers its delegate and queue here (the
  // local proxy ports at their creation, the HTTP client, the UDP path).
  void setDelegateForLocalSource(uint64_t localSource, std::weak_ptr<PLMOutboundPathDelegate> delegate,
                                 PLMDispatchQueuePtr queue);

  // ---- registration. `sourceAddress` is the client's own end as it reports it; a
  // non-empty first payload holds the lookup until the client writes it. Each returns
  // the flow's handle at once; the flow is made on the path's queue.
  PLMFlowId addOutboundConnection(const std::optional<std::string>& sourceAddress, const PLMFlowRef& tunnelMapInfo,
                                  const std::string& targetAddress, uint16_t targetPort) override;
  PLMFlowId addOutboundConnection(const std::optional<std::string>& sourceAddress, const PLMFlowRef& tunnelMapInfo,
                                  const std::string& targetAddress, uint16_t targetPort,
                                  const std::optional<PLMData>& peekData, bool MitMEnabledSession,
                                  const std::optional<std::string>& MitMPattern) override;
  PLMFlowId addOutboundConnectionForHTTPProxyService(const std::optional<std::string>& sourceAddress,
                                                     const PLMFlowRef& tunnelMapInfo, const std::string& targetAddress,
                                                     uint16_t targetPort, const std::optional<PLMData>& peekData);
  PLMFlowId addOutboundConnectionForSOCKS5ProxyService(const std::optional<std::string>& sourceAddress,
                                                       const PLMFlowRef& tunnelMapInfo,
                                                       const std::string& targetAddress, uint16_t targetPort,
                                                       const std::optional<PLMData>& peekData);
  PLMFlowId addOutboundConnectionForSSProxyService(const std::optional<std::string>& sourceAddress,
                                                   const PLMFlowRef& tunnelMapInfo, const std::string& targetAddress,
                                                   uint16_t targetPort, const std::optional<PLMData>& peekData);
  // A non-empty policy skips the rules: the flow goes where that policy leads.
  PLMFlowId addOutboundConnectionForHTTPClient(const std::optional<std::string>& sourceAddress,
                                               const PLMFlowRef& tunnelMapInfo, const std::string& targetAddress,
                                               uint16_t targetPort, const std::optional<PLMData>& peekData,
                                               const std::optional<std::string>& viaPolicy);
  PLMFlowId addOutboundConnectionForUDPClient(const std::optional<std::string>& sourceAddress,
                                              const PLMFlowRef& tunnelMapInfo, const std::string& targetAddress,
                                              uint16_t targetPort, const std::optional<PLMData>& peekData,
                                              const std::optional<std::string>& viaPolicy);
  // The common form of the entries above.
  PLMFlowId addOutboundConnection(const std::optional<std::string>& sourceAddress, const PLMFlowRef& tunnelMapInfo,
                                  uint64_t localSource, const std::string& targetAddress, uint16_t targetPort,
                                  const std::optional<PLMData>& peekData, bool MitMEnabledSession,
                                  const std::optional<std::string>& MitMPattern, FilterPtr specificFilter);

  // ---- relay, close and interruption, by the flow's handle
  void writeData(PLMFlowId flow, PLMData data) override;
  void writeUDPPayload(PLMFlowId flow, PLMUDPPayload payload) override;
  void readData(PLMFlowId flow) override;
  void close(PLMFlowId flow) override;
  // The client's end closes the flow: a flow still carrying, whose server has not ended
  // it, keeps `reason` as its row's close reason.
  void closeAtClientEnd(PLMFlowId flow, const std::string& reason);
  void closeAfterWriting(PLMFlowId flow) override;
  void shutdownWrite(PLMFlowId flow) override;
  // The completion runs once, on a queue of the path's choosing.
  void hasCompleteAllWrite(PLMFlowId flow, BoolCompletion completion) override;
  void closeAllOutboundConnections() override;
  // Clients hear a broken flow (PLMTCPPathErrorBrokenError): what they got is not all
  // there was.
  void closeAllOutboundConnectionsWithReason(const std::string& reason, std::function<void()> done) override;
  void closeAllOutboundConnectionsForNetworkChangedToCellular(bool cellular) override;
  void closeLocalPortConnectionsWithReason(const std::string& reason) override;
  void checkConnectionForInterruption() override;
  // Flows whose route changed end with kInterruptedReason, their clients reset.
  void checkConnectionForInterruptionWithCompletionHandler(std::function<void(uint64_t closed)> completion);
  static constexpr const char* kInterruptedReason = "Policy route changed";
  void reloadWithCompletionHandler(BoolCompletion completion) override;
  void boundInterface(uint64_t interfaceChoice, BoolCompletion completion) override;
  void getTrafficWithCompletionHandler(TrafficCompletion completion) override;
  void getRequestInfoWithCompletionHandler(RequestInfoCompletion completion) override;

  // ---- inspection and rewrite hooks (the inspection engine and the HTTP client)
  void handleFailedMitM(int32_t code, PLMFlowId flow) override;
  void handleRewriteActionEngineInitiation(uint64_t action, const std::optional<std::string>& engineIdentifier,
                                           PLMFlowId flow, uint64_t recordIndex) override;
  void handleRewrite(RewritePtr rewrite, RewritePtr backwardRewrite, const std::string& requestURL,
                     const std::string& pathString, const std::string& scheme, const std::string& methodString,
                     const std::optional<std::string>& sessionDirectoryURLString, PLMFlowId flow,
                     const std::optional<std::string>& requestHeaders,
                     const std::optional<std::string>& engineIdentifier = std::nullopt) override;
  void updateBackwardRewrite(RewritePtr rewrite, const std::string& requestURL, bool requestURLChanged,
                             PLMFlowId flow) override;

  // ---- settings and reads (reads answer on the path's queue, waiting for it)
  const PLMDispatchQueuePtr& socketDelegateQueue() const { return queue_; }
  uint64_t maxNumberOfTCPConnections() const { return maxNumberOfTCPConnections_; }
  // Tests lower the limit to see the sweep work.
  void setMaxNumberOfTCPConnections(uint64_t limit);
  size_t numberOfFlows();
  size_t numberOfReusableConnections();
  uint64_t boundInterfaceChoice();

  // The reject answers.
  static const PLMData& HTTPRejectedResponseRejectNormal();
  static const PLMData& HTTPRejectedResponse200();
  static const PLMData& HTTPRejectedResponseImage();
  static const PLMData& HTTPRejectedResponseDict();
  static const PLMData& HTTPRejectedResponseArray();
  static bool isInvalidRemoteAddressError(const PLMError& error);
  // The reuse test of a finished AnyTLS flow (idle seconds since its last activity).
  static bool isReusableAnyTLSSession(uint8_t state, uint32_t streamIndex, bool answered, double idle);

  // ---- the relays' news (on the path's queue)
  void relayDidConnect(PLMOutboundRelay& relay, const std::string& host, uint16_t port) override;
  void relayDidCheckFastOpen(PLMOutboundRelay& relay, bool worked, double duration) override;
  void relayDidNegotiateTLS(PLMOutboundRelay& relay, const std::string& version, const std::string& cipher,
                            bool reused) override;
  void relayDidGetAnswer(PLMOutboundRelay& relay) override;
  void relayDidReadData(PLMOutboundRelay& relay, PLMOutboundConnection::Pieces pieces, std::vector<std::string> fromIPs,
                        std::vector<uint16_t> fromPorts) override;
  void relayDidWrite(PLMOutboundRelay& relay, uint64_t writes) override;
  void relayDidWriteAll(PLMOutboundRelay& relay) override;
  void relayDidCloseReadStream(PLMOutboundRelay& relay) override;
  void relayDidFail(PLMOutboundRelay& relay, PLMRelayFailure failure, const std::string& reason) override;
  void relayDidDisconnect(PLMOutboundRelay& relay, const std::optional<PLMError>& error) override;

  using Flow = PLMTCPPathFlow;

 private:
  PLMTCPPath(std::weak_ptr<PLMOutboundPathDelegate> delegate, PLMDispatchQueuePtr delegateQueue,
             PLMPathServices services);
  std::shared_ptr<PLMTCPPath> self() { return std::static_pointer_cast<PLMTCPPath>(shared_from_this()); }
  std::weak_ptr<PLMTCPPath> weakSelf() { return self(); }

  // ---- what the parts reach (PLMTCPPathCore)
  Way way() override;
  const PLMPathServices& services() const override { return services_; }
  double rejectDelayFor(const std::string& key) override;
  Flow* flowWithId(PLMFlowId id) override;
  Flow* flowWithId(PLMFlowId id, const PLMOutboundConnection* codec) override;
  void checkThenClearConnection() override;
  void removeConnectionFromPool(PLMFlowId id, bool shouldDisconnect, bool needCompleteWrite,
                                const std::optional<std::string>& reason,
                                int64_t errorCode = PLMTCPPathErrorClosedWithReason) override;
  void removeConnectionDelayCallBack(bool delay, PLMFlowId id, const std::optional<std::string>& reason) override;
  // Ends the flows `which` picks as broken, their clients reset and their rows given
  // `reason`; on the path's queue.
  void cutFlows(const std::function<bool(const Flow&)>& which, const std::string& reason);
  const PLMTCPPathClients::Client& clientOf(uint64_t localSource) const override;
  PLMOutboundPath& newsPath() override { return *this; }
  bool sharesQueue(uint64_t localSource, const PLMTCPPathClients::Client& client) const override;
  bool beginTelling() override;
  void endTelling() override { operating_ = false; }
  void moveFlow(Flow& flow, PLMFlowState to, std::string_view why) override;
  void handleConnectionRefuseProcess(const Flow& flow, bool forced) override;
  void sendBackHTTPResponse(PLMData data, PLMFlowId id, bool hasMorePayload = false) override;

  // ---- lookups (on the queue)
  // The flow this relay carries, or nullptr (an idle or replaced relay).
  Flow* flowOf(const PLMOutboundRelay& relay);
  // The handle of the live flow under a client's text; zero, which names no flow, when
  // none (registration refuses a second flow under a text in use).
  PLMFlowId idForInfo(const std::string& tunnelMapInfo) const;

  // ---- registration and client news
  // `id` is the flow's handle (the reference's own id may still be zero).
  void registerFlow(const std::optional<std::string>& sourceAddress, const PLMFlowRef& tunnelMapInfo, PLMFlowId id,
                    uint64_t localSource, std::string targetAddress, uint16_t targetPort,
                    const std::optional<PLMData>& peekData, bool MitM, const std::optional<std::string>& pattern,
                    FilterPtr specificFilter);
  // The flow's relay and socket; nullptr (and the client told) when none could be made.
  std::shared_ptr<PLMOutboundRelay> createRelay(const PLMFlowRef& tunnelMapInfo, PLMFlowId id, uint64_t localSource,
                                                const std::string& targetAddress, uint16_t targetPort);
  void updateConnectionRecordIndex(const Flow& flow);

  // ---- how a client's operations reach the queue
  // Whether an operation the caller makes now may run where it is called: on the path's
  // queue, no operation queued and waiting, none under way (a step it calls into may
  // not have its flow half made or half gone under it).
  bool mayOperateNow() const;
  // The same, for an operation of a local port's flow (`id` a flow of the table).
  bool mayOperateNowOn(PLMFlowId id);
  // Runs `step` as the operation under way.
  template <class Step>
  void operateNow(Step&& step);
  // Queues `step` (a callable of (PLMTCPPath&)) behind the operations queued before it.
  template <class Step>
  void queueOperation(Step&& step);

  // ---- relay (on the queue)
  // The flow a client write goes to, routed first when it waited for its first write;
  // nullptr drops the write.
  Flow* flowToWrite(PLMFlowId id, bool streamBytes);
  void writeNow(PLMFlowId id, PLMData data);
  void writeUDPPayloadNow(PLMFlowId id, PLMUDPPayload payload);
  void readNow(PLMFlowId id);
  void closeFlow(PLMFlowId id, bool afterWriting, bool log);

  // ---- removal
  // Out of the tables; nullptr when the flow is gone.
  std::unique_ptr<Flow> takeFlow(PLMFlowId id);
  // Ends the record and keeps an AnyTLS socket for reuse when it can; true when kept.
  bool finishRecordAndKeepForReuse(Flow& flow, bool recordStreamClose);
  std::optional<PLMError> errorForReason(const std::optional<std::string>& reason, int64_t errorCode) const;

  PLMPathServices services_;
  // Unix seconds of the services' clock.
  int64_t unixNow() const;
  PLMDispatchQueuePtr queue_;
  // On a loop, the interface list's news read by the loop rather than by each connection.
  std::unique_ptr<PLMInterfaceAddresses::Watch> addressNews_;
  std::unique_ptr<PLMTCPPathClients> clients_;
  std::unordered_map<PLMFlowId, std::unique_ptr<Flow>> flows_;
  // The live flows by their clients' texts, to refuse a second flow under a text in use
  // (not the local ports' flows, whose texts are numbered).
  // The keys are views of the flows' own texts, which never change; a flow's entry goes
  // before the flow does.
  std::unordered_map<std::string_view, PLMFlowId> idsByInfo_;
  std::unique_ptr<PLMTCPPathReusePool> reusePool_;
  std::unique_ptr<PLMTCPPathFailedPolicies> failedPolicies_;
  std::unique_ptr<PLMTCPPathConnector> connector_;
  std::unique_ptr<PLMTCPPathRouter> router_;
  std::unique_ptr<PLMTCPPathRewriteAnswers> rewriteAnswers_;
  std::unique_ptr<PLMTCPPathRelayNews> relayNews_;
  PLMRejectPacer rejectPacer_;
  // Operations queued and not yet begun (counted from any thread), and whether one runs
  // now (on the queue).
  std::atomic<uint64_t> queuedOperations_{0};
  bool operating_ = false;
  uint64_t maxNumberOfTCPConnections_ = PLMTCPConnectionMaxTCPConnection;
  // When checkThenClearConnection last walked the flows for idle ones (seconds).
  static constexpr double kIdleSweepInterval = 1;
  double lastIdleSweep_ = 0;
};
