#pragma once
// PLMUDPPath: the outbound path of every UDP flow the engine's UDP stack does not
// answer itself. One per engine run. Per flow one PLMUDPSession (a UDP socket and the
// codec that wraps its datagrams for the chosen server), kept in the pool under the
// flow's tunnel-map info.
//
// The road of a flow: add -> eviction of idle sessions (and of the longest-idle one
// above the session limit) -> fake address to domain -> session and request-log row ->
// filter lookup -> policy route -> "reject" (the session stays, refused, and absorbs
// the flow's datagrams until it is evicted), "direct" (the filter's IPv4 address or the
// resolved name), a server with UDP relay (its address, the datagrams wrapped by the
// codec), or UDP over TCP through the TCP path (local source 4). Servers without UDP
// relay follow the fallback UDP policy.
//
// Names: a flow's handle (the UDP stack's record's id) names it in the pool and in the
// operations, and the news hand the client's record back. A UDP-over-TCP flow has the
// same handle on the TCP path, so the TCP path's news name the session directly.
//
// Datagrams: once a session's route is usable each datagram goes to its socket as it
// comes (the socket queues what the kernel cannot take yet and hands a turn's datagrams
// over in batches); while the route is decided up to 32 wait. A UDP-over-TCP session
// hands each datagram to its carrier at once, up to 256 KiB not yet written (about what
// a UDP socket's send buffer takes, so a burst a direct session carries whole is
// carried whole); while its carrier opens the same 256 KiB wait. What does not fit is
// dropped and counted (drops()), as are the datagrams of refused sessions and of flows
// without a session.
//
// A UDP-over-TCP carrier that fails, or ends before the server sent anything, does not
// end its session: its row takes the error, the datagrams that come meanwhile are
// dropped, and the first one after a pause (1 s after the first failure, 2 s after each
// later one in a row) opens the next carrier. A server that is down costs one connection
// attempt every 2 s and one row, not one of each per datagram; one that is back is used
// within 2 s. A datagram its socket fails to send is dropped and counted, and the
// session stays: a new socket would give the flow a new source port, which a server
// that took the first one as its peer (a connected socket) no longer hears. A session
// leaves the pool only by removal: eviction (idle more than 60 s, or more than 5 s
// without ever receiving) at a later add or by the sweep that runs every 5 s while
// sessions exist (a quiet machine adds none, and its dead sessions would keep their
// sockets and rows), its socket closing, its UDP-over-TCP flow ending, or
// closeAllOutboundConnections. Each removal finishes the request-log row and tells the
// client once with didDisconnect.
//
// Threads: every operation returns at once and runs on the path's queue (the services'
// queue when they name one, else the codec's connection-delegate queue), which is also
// the delegate queue of every session socket and of the TCP path's UDP-over-TCP
// callbacks; no locks. A path on a queue of its own gives it to its sessions' sockets
// as well, so a datagram goes from the client to the kernel on one thread (the engine's
// UDP stack runs its path so). Client callbacks leave the queue asynchronously, to the
// delegate queue.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "paths/PLMOutboundPath.h"
#include "paths/PLMPathServices.h"
#include "socket/PLMUDPSocket.h"

class PLMOutboundConnection;
class PLMServer;
class PLMTCPPath;
class PLMUDPSession;
struct PLMFilterLookupResult;
struct PLMPolicyRoute;

inline constexpr double PLMUDPSessionSendTimeout = 5;
inline constexpr size_t PLMUDPPathMaxCachedDatagrams = 32;
inline constexpr size_t PLMUDPPathMaxCarrierBytes = 256 * 1024;
inline constexpr double PLMUDPPathCarrierFirstPause = 1;
inline constexpr double PLMUDPPathCarrierMaxPause = 2;
inline constexpr const char* PLMPolicyNameFallbackUDPPolicy = "fallback udp policy";
inline constexpr const char* PLMPolicyErrorNOUDPServer = "No UDP server";
inline constexpr const char* PLMFilterDescriptionPortBlockUDP = "port, block";
inline constexpr const char* PLMFilterDescriptionPortDropUDP = "port, drop";

// Datagrams a UDP path dropped, by why.
struct PLMUDPPathDrops {
  // No room: the 32 that wait while a route is decided, or the bytes a UDP-over-TCP
  // carrier has not written yet.
  uint64_t queueFull = 0;
  // The flow's session was refused (a reject rule, no server, a failed look-up), ended
  // with them still waiting, or its UDP-over-TCP carrier failed and the next is not due.
  uint64_t refused = 0;
  // No session for the flow (never added, or removed).
  uint64_t noSession = 0;
  // The socket refused the datagram (a firewall's EPERM, no route for a moment, its
  // time-out): the session keeps its socket and its source port for the next one.
  uint64_t sendFailed = 0;
  uint64_t total() const { return queueFull + refused + noSession + sendFailed; }
};

class PLMUDPPath final : public PLMOutboundPath, public PLMOutboundPathDelegate, public PLMUDPSocketDelegate {
 public:
  // The path type argument is ignored (a UDP path is type 1).
  static std::shared_ptr<PLMUDPPath> initWithPathType(uint64_t pathType,
                                                      std::weak_ptr<PLMOutboundPathDelegate> delegate,
                                                      PLMDispatchQueuePtr delegateQueue,
                                                      PLMPathServices services = PLMPathServices::standard());
  ~PLMUDPPath() override;

  // The TCP path that carries UDP over TCP; the path registers as its local source 4.
  void updateUDPOverTCPPath(std::shared_ptr<PLMTCPPath> path);

  // ---- operations (return at once; the work runs on the path's queue)
  PLMFlowId addOutboundConnection(const std::optional<std::string>& sourceAddress, const PLMFlowRef& tunnelMapInfo,
                                  const std::string& targetAddress, uint16_t targetPort) override;
  void writeUDPPayload(PLMFlowId flow, PLMUDPPayload payload) override;
  // Request-log rows of datagrams the UDP stack dropped or blocked itself, at most one
  // per destination in 30 seconds; without a description "port, drop" / "port, block".
  void dropPacket(const std::optional<std::string>& sourceAddress, const std::string& targetAddress,
                  uint16_t targetPort, const std::optional<std::string>& description) override;
  void blockPacket(const std::optional<std::string>& sourceAddress, const std::string& targetAddress,
                   uint16_t targetPort, const std::optional<std::string>& description) override;
  // Runs on the path's queue, waiting for it when called from elsewhere.
  void closeAllOutboundConnections() override;
  // Refused sessions keep the reason they have.
  void closeAllOutboundConnectionsWithReason(const std::string& reason, std::function<void()> done) override;
  void reloadWithCompletionHandler(BoolCompletion completion) override;
  void boundInterface(uint64_t interfaceChoice, BoolCompletion completion) override;
  void getTrafficWithCompletionHandler(TrafficCompletion completion) override;
  void getRequestInfoWithCompletionHandler(RequestInfoCompletion completion) override;

  // ---- reads and settings (on the path's queue, waiting for it)
  const PLMDispatchQueuePtr& socketDelegateQueue() const { return queue_; }
  size_t numberOfSessions();
  // Where the path has the session (routing, relaying or closing), or nullopt for an
  // unknown flow.
  std::optional<PLMFlowState> stateOf(PLMFlowId flow);
  uint64_t maxNumberOfUDPSessions() const { return maxNumberOfUDPSessions_; }
  void setMaxNumberOfUDPSessions(uint64_t limit);
  // The clock of activity and eviction (seconds, as PLMOutboundConnection::currentTimestamp).
  void setClockForTesting(std::function<double()> clock);
  // Real seconds between idle sweeps, from the next one armed.
  void setIdleSweepIntervalForTesting(double seconds);
  // What the path dropped since it was made; any thread.
  PLMUDPPathDrops drops() const;

  // ---- datagram codec (no server: unchanged; a Shadowsocks relay: its packets, 2022
  // included). Empty bytes when the datagram cannot be wrapped; nullopt when a packet
  // cannot be opened; an empty datagram for a replayed packet.
  static PLMData wrapDatagram(PLMOutboundConnection& codec, const PLMUDPPayload& payload);
  static std::optional<PLMUDPPayload> unwrapDatagram(PLMOutboundConnection& codec, const PLMData& packet);

  // ---- session sockets (on the path's queue)
  void udpSocketDidNotSendDataWithTag(const PLMUDPSocketPtr& sock, int64_t tag, const PLMError& error) override;
  void udpSocketDidReceiveData(const PLMUDPSocketPtr& sock, PLMData& data, const PLMData& address,
                               const std::shared_ptr<void>& filterContext) override;
  void udpSocketDidClose(const PLMUDPSocketPtr& sock, const std::optional<PLMError>& error) override;

  // ---- the TCP path's UDP-over-TCP callbacks (on the path's queue)
  void outboundPathDidNotConnect(PLMOutboundPath& path, const PLMFlowRef& tunnelMapInfo,
                                 const std::optional<PLMError>& error) override;
  void outboundPathDidConnect(PLMOutboundPath& path, const PLMFlowRef& tunnelMapInfo) override;
  void outboundPathDidDisconnect(PLMOutboundPath& path, const PLMFlowRef& tunnelMapInfo,
                                 const std::optional<PLMError>& error) override;
  void outboundPathDidWriteData(PLMOutboundPath& path, const PLMFlowRef& tunnelMapInfo) override;
  void outboundPathDidReadData(PLMOutboundPath& path, PLMData data, const PLMFlowRef& tunnelMapInfo) override;
  void outboundPathDidCloseAllOutboundConnections(PLMOutboundPath& path,
                                                  const std::optional<PLMError>& error) override {}
  bool implementsDidReadUDPData() const override { return true; }
  void outboundPathDidReadUDPData(PLMOutboundPath& path, PLMData data, const std::optional<std::string>& fromIP,
                                  uint16_t fromPort, const PLMFlowRef& tunnelMapInfo) override;

 private:
  // What the path remembers of a flow beyond its codec's bookkeeping.
  struct Entry {
    explicit Entry(PLMFlowId id) : stage(id, "PLMUDPPath") {}
    // The flow as its client named it (its handle and record), for the news.
    PLMFlowRef ref{std::string()};
    // Where the path has the session, moved only by its logged moveTo: routing (datagrams
    // wait for the decision), relaying (ready: they go out), closing (refused: they are
    // dropped).
    PLMFlow stage;
    std::shared_ptr<PLMUDPSession> session;
    std::optional<std::string> lookupIPv4Address;
    std::optional<std::string> matchedName;
    // Datagrams waiting for the decision, or for a UDP-over-TCP carrier to open. Absent:
    // the next datagram goes out at once.
    std::optional<std::deque<PLMUDPPayload>> cached;
    // ---- UDP over TCP
    size_t cachedBytes = 0;
    // The sizes of the datagrams handed to the carrier and not yet written, in order.
    std::deque<size_t> carried;
    size_t carriedBytes = 0;
    // A carrier was asked for and has not connected or failed.
    bool carrierOpening = false;
    // The server sent something over the current carrier.
    bool carrierAnswered = false;
    // After a failed carrier: the next opens no earlier than this (path clock).
    double carrierRetryAt = 0;
    double carrierPause = 0;
  };

  PLMUDPPath(std::weak_ptr<PLMOutboundPathDelegate> delegate, PLMDispatchQueuePtr delegateQueue,
             PLMPathServices services);
  std::shared_ptr<PLMUDPPath> self() { return std::static_pointer_cast<PLMUDPPath>(shared_from_this()); }
  std::weak_ptr<PLMUDPPath> weakSelf() { return self(); }
  double now() const;

  // ---- lookups (on the queue)
  Entry* entryWithId(PLMFlowId id);
  // The entry, only while it still holds this session.
  Entry* entryWithId(PLMFlowId id, const PLMUDPSession* session);
  // The handle of the live flow under a client's text; zero, which names no flow, when
  // none (an add refuses a second flow under a text in use).
  PLMFlowId idForInfo(const std::string& tunnelMapInfo) const;
  Entry* entryForSocket(const PLMUDPSocketPtr& sock);

  // ---- routing (PLMUDPPathRouting.cpp)
  void addSession(const std::optional<std::string>& sourceAddress, const PLMFlowRef& ref,
                  const std::string& targetAddress, uint16_t targetPort);
  // `route` is the filter's policy route, asked for before the answer came back;
  // nullptr only without a filter.
  void handleFilterAnswer(PLMFlowId id, const PLMUDPSession* session, const PLMFilterLookupResult& result,
                          const PLMPolicyRoute* route);
  void handleRoute(PLMFlowId id, const PLMUDPSession* session, const PLMPolicyRoute& route, uint64_t interfaceChoice,
                   std::optional<std::string> interfaceName);
  void updateRouteRecord(Entry& entry, const std::vector<std::string>& route, const std::optional<std::string>& error);
  void bindInterface(Entry& entry, uint64_t choice, const std::optional<std::string>& name);
  void sendDirect(Entry& entry);
  void relayThroughServer(Entry& entry, std::shared_ptr<const PLMServer> server);
  // Resolves `name` and continues with the first IPv4 address, else the first IPv6
  // one; nullopt when there is none.
  void resolveRelay(Entry& entry, const std::string& name,
                    std::function<void(Entry& entry, std::optional<std::string> address)> next);
  // The route is usable: state ready, relay set, the row updated.
  void becomeReady(Entry& entry, const std::string& relayAddress, uint16_t relayPort);
  void refuse(Entry& entry, const std::optional<std::string>& closedReason);

  // ---- datagrams and sessions (PLMUDPPathSessions.cpp)
  void writeDatagram(PLMUDPPayload payload, PLMFlowId id);
  // Over TCP: a datagram goes to the carrier, waits for it to open, or is dropped.
  void writeOverTCP(Entry& entry, PLMUDPPayload payload);
  void carry(Entry& entry, const PLMUDPPayload& payload);
  // Asks the TCP path for a carrier; what waited is counted against its room.
  void openCarrier(Entry& entry);
  // The carrier failed or ended unanswered: the row takes the error, what waited is
  // dropped, and the next carrier waits for the pause.
  void carrierFailed(Entry& entry, const std::optional<PLMError>& error);
  // The route of a session on its socket became usable: every waiting datagram goes
  // out; one that cannot be wrapped refuses the session, logged with the route's
  // decision when given.
  void sendCachedOrRefuse(Entry& entry, const std::optional<std::string>& decision);
  // sendDatagram, counting and logging a datagram that could not be wrapped.
  bool sendOrRefuse(Entry& entry, const PLMUDPPayload& payload, const std::optional<std::string>& decision);
  // Wraps and sends one datagram on the session's socket, or hands it to the TCP path
  // for UDP over TCP; false when it could not be wrapped (the session is refused then).
  bool sendDatagram(Entry& entry, const PLMUDPPayload& payload);
  void deliver(Entry& entry, PLMUDPPayload payload);
  void removeSession(PLMFlowId id, bool shouldClose);
  void checkThenClearSession();
  // Arms the next idle sweep unless one is armed; the sweep arms the next while sessions
  // remain, so an empty path has no timer.
  void armIdleSweep();
  void recordIgnoredPacket(bool drop, const std::optional<std::string>& sourceAddress, const std::string& targetAddress,
                           uint16_t targetPort, const std::optional<std::string>& description);
  void closeAllOnQueue();

  PLMPathServices services_;
  PLMDispatchQueuePtr queue_;
  // The sessions' socket queue: the path's own when the services name it.
  PLMDispatchQueuePtr socketQueue_;
  std::atomic<uint64_t> droppedQueueFull_{0}, droppedRefused_{0}, droppedNoSession_{0}, droppedSendFailed_{0};
  std::shared_ptr<PLMTCPPath> udpOverTcpPath_;
  std::string fallbackUDPPolicyName_;
  uint64_t boundInterface_ = 0;
  std::set<std::string> ignoredDestinations_;
  double lastResetTimeOfIgnoredDestinations_ = 0;  // on the path's clock
  uint64_t maxNumberOfUDPSessions_ = 0;
  std::function<double()> clock_;
  static constexpr double kIdleSweepInterval = PLMUDPSessionSendTimeout;
  double idleSweepInterval_ = kIdleSweepInterval;
  std::shared_ptr<PLMDispatchTimer> idleSweep_;
  bool idleSweepArmed_ = false;
  std::map<PLMFlowId, Entry> udpSessionPool_;
  // The live flows by their clients' texts, to refuse a second flow under a text in use.
  std::unordered_map<std::string, PLMFlowId> idsByInfo_;
};
