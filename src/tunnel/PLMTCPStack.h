#pragma once
// The tunnel's TCP endpoint. Every IPv4 TCP packet of the device comes here and goes
// into the engine's own TCP/IP stack (tunnel/tcpip), which is the server side of every
// connection the device opens. Each accepted connection becomes one PLMTunnelMap (a
// flow) whose bytes pass through the flow's parser to the TCP outbound path and back,
// until the flow ends.
//
// Contract
// --------
// * Queue. The stack, the TCP/IP stack, every flow's parser and the path's callbacks
//   live on one loop queue (a serial queue with its own thread), the parsers' shared
//   queue "com.ambrelio.pellumo.data-parser.parser-queue". The engine's path runs its
//   relays and their sockets there too, and the device's reads land there: a flow's
//   bytes go from the device to the socket and back on that one thread, and what one
//   stage hands the next is queued on the same loop without waking another thread.
//   Operations called from elsewhere move there (asynchronously; only the set-up is
//   synchronous). TCP/IP hooks never do work in place: they account and schedule it
//   on the same queue.
// * Batches. The packets of one writeIPPackets call are fed together: the payloads
//   they carry are handled per flow after the batch, and every packet the TCP/IP stack
//   emits meanwhile reaches the delegate in one protocolStackDidReadIPPackets call.
// * Back-pressure. Device -> server: the device's receive window is reopened only as
//   the path writes bytes out, as its write reports come in (no question back). Server -> device: the path is
//   asked for one read at a time, and only when everything read before fits the connection's send buffer (524,288
//   bytes, up to 4 MiB as its congestion window grows) and a whole read fits within the flow's share of the bytes
//   queued toward the device across flows beside what it holds (PLMFlowBudget: 12 MiB over the flows holding any; a
//   flow holding nothing, or alone at the whole send buffer, still reads). A flow holds its queued bytes, or the whole
//   buffers its lent bytes pin when more, and a read asked while it held nothing counts whole until its bytes come (at
//   most two ticks). A flow's open window plus its unwritten bytes (its credit) stays within what a 12 MiB budget
//   across flows has left, or its share of it, at least 128 KiB: a new flow starts with what is left, and a window
//   reopens no further.
// * Half-close. A FIN from the device ends only the device -> server direction: the
//   path is told to shut its write side down once everything handed over is out, and
//   the server's bytes keep flowing to the device until the server side ends. The
//   server's end (or the path's disconnect) closes the device connection once
//   everything queued for it has gone out.
// * Resets. A server side that broke (the path's PLMTCPPathErrorBrokenError: a reset,
//   a failed read, a stream cut inside a chunk or a forged one) ends the device
//   connection with a reset instead of the FIN, once everything queued for it has been
//   acknowledged: a client reading to the close (an HTTP/1.0 body without a length)
//   sees the failure, not a complete stream.
// * Lifetime. A flow record lives while it is in the stack's two tables or while its
//   device connection is open. Flows remotely closed, or without their device
//   connection, idle for more than 30 seconds are reaped when a new connection is
//   accepted (and every second under inspection pressure).
// * One stack per loop thread: the TCP/IP stack's state is the thread's own, and its C
//   hooks reach the stack most recently set up on that thread. Stacks on different
//   loops (the engine's shards) share nothing of each other's flows. Destroying a
//   stack releases its TCP/IP stack (tests make one per case).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "paths/PLMOutboundPath.h"
#include "tunnel/PLMFlowBudget.h"
#include "tunnel/PLMProtocolStack.h"
#include "tunnel/PLMTCPFlowParser.h"
#include "tunnel/PLMTunnelMap.h"
#include "tunnel/PLMTunnelPacketDevice.h"
#include "tunnel/tcpip/PLMTCPIPTypes.h"

struct pbuf;
struct tcp_pcb;
struct netif;

class PLMTCPStack : public PLMProtocolStack, public PLMOutboundPathDelegate, public PLMTCPFlowParserDelegate {
 public:
  // installed, trusted
  using MitMCompletion = std::function<void(bool installed, bool trusted)>;
  // installed, loadable, trusted, inspection on
  using ReloadCompletion = std::function<void(bool installed, bool loadable, bool trusted, bool enabled)>;

  // The stack's fixed values.
  static constexpr double kFirstPayloadWait = 1.0;
  static constexpr uint64_t kCoalesceAfterPayloads = 7;
  static constexpr size_t kCoalesceChunk = 65536;
  static constexpr uint16_t kMaxWriteStep = 65535;
  // Server bytes go into the device connection by reference from writes of this size
  // on, out of blocks at least half filled; smaller or sparser ones are copied, so a
  // few bytes never hold a whole block until the device acknowledges them.
  static constexpr size_t kReferWriteMinimum = 2048;
  static constexpr size_t kLargestDevicePacket = 65535;
  static constexpr size_t kTunnelMTU = 4064;
  static constexpr double kReapIdle = 30;
  static constexpr double kReapInspectedIdle = 5;
  static constexpr double kDelayedCloseAfterDisconnect = 5;
  static constexpr double kDelayedCloseAfterLocalAnswer = 1;
  static constexpr int64_t kRefusalWindowSeconds = 4;
  static constexpr uint64_t kSilentRefusalCount = 12;
  // Bytes queued toward the device (send buffers and the reads waiting for them),
  // shared by the flows holding any; a flow's share never falls below the floor. A flow
  // asks for a read only when the largest a path read brings (a direct relay's) fits
  // within its share, or when it holds nothing.
  static constexpr uint64_t kTowardDeviceBudget = 12 << 20;
  static constexpr uint64_t kTowardDeviceFloor = 32768;
  static constexpr uint64_t kTowardDeviceRead = 32 * 4024;
  // The device's side, counted as credit: each flow's open receive window plus its
  // bytes the path has not written yet, since an open window is memory the device can
  // fill at once. A new flow's window is the floor; a flow gets window back, growing
  // by at most what it wrote, only within what is left or its share, so the device's
  // senders wait in their own TCP windows rather than in our memory. One flow alone
  // grows to the most its window scale shows (4 MiB: at 1 MiB a client's upload filled
  // the window within a turn of the loop); the floor keeps two 64 KiB device segments
  // open.
  static constexpr uint64_t kTowardServerBudget = 12 << 20;
  static constexpr uint64_t kTowardServerFloor = 131072;

  // What the stack uses beyond the configuration; engine() gives the process's own.
  struct Services {
    // Makes the stack's outbound path (the engine's: the TCP path, which sniffs first
    // payloads for routing), with the stack as its main client.
    std::function<std::shared_ptr<PLMOutboundPath>(std::weak_ptr<PLMOutboundPathDelegate> delegate,
                                                   PLMDispatchQueuePtr delegateQueue)>
        pathFactory;
    std::shared_ptr<PLMTCPStackMitM> inspection;
    // The domain a fake address stands for.
    std::function<std::optional<std::string>(const std::string& address)> domainForTunnelIP;
    // Run by the tick once a second and once every five seconds.
    std::vector<std::function<void()>> everySecond;
    std::vector<std::function<void()>> everyFiveSeconds;
    // The latency checker's running checks for the request list (its success and its
    // records, keyed as the path's); unset: none.
    std::function<void(std::function<void(bool, PLMDictionary)>)> checkerRequestInfo;
    // The loop the stack, its TCP/IP stack, its path and its flows run on (a shard's
    // own); unset: the parsers' shared queue.
    PLMDispatchQueuePtr queue;
    // Tests drive the tick by hand.
    bool startTimer = true;
    // Tests make it small to see a flow wait for its share.
    uint64_t towardDeviceBudget = kTowardDeviceBudget;
    uint64_t towardServerBudget = kTowardServerBudget;
    static Services engine();
  };

  static std::shared_ptr<PLMTCPStack> stackWithDelegate(std::weak_ptr<PLMProtocolStackDelegate> delegate,
                                                        PLMDispatchQueuePtr delegateQueue,
                                                        Services services = Services::engine());
  PLMTCPStack(std::weak_ptr<PLMProtocolStackDelegate> delegate, PLMDispatchQueuePtr delegateQueue, Services services);
  ~PLMTCPStack() override;

  // The parsers' shared queue, on which the stack runs.
  static const PLMDispatchQueuePtr& defaultParserQueue();

  // DNS over TCP at the engine's DNS address (PLMTCPStackDNS.cpp): connections to
  // 198.19.0.3 port 53 take no flow, no routing decision and no outbound path. Each
  // message, behind its two-byte length, goes to the answerer (the engine's: the UDP
  // stack's DNS road), which hands back the answer message once, on any queue; answers
  // go out as they come, each behind its length. A connection carries at most
  // kDNSQueriesInFlight queries at a time, answers the device has not taken yet counted
  // with them (the rest wait unread, the window closing behind them) and closes after kDNSIdleTimeout without a query
  // or an answer in flight, after the device's FIN once every answer is out, and (once the answers so far are out) at a
  // message too short for a DNS header or that the answerer cannot answer. At most kDNSConnections at a time; a
  // connection beyond them is reset.
  using DNSAnswerer = std::function<void(PLMData query, std::function<void(std::optional<PLMData>)> reply)>;
  static constexpr size_t kDNSQueriesInFlight = 16;
  static constexpr std::chrono::seconds kDNSIdleTimeout{10};
  static constexpr size_t kDNSConnections = 256;
  static constexpr const char* kDNSAddress = "198.19.0.3";
  static constexpr uint16_t kDNSPort = 53;
  // For this stack and its shards; from any queue. Unset, every connection closes.
  void setDNSAnswerer(DNSAnswerer answerer);
  // The open DNS connections (on the stack queue).
  size_t dnsConnectionCount() const { return dnsConnections_.size(); }

  void writeIPData(PLMData packet) override;
  void writeIPPackets(std::vector<PLMData> packets) override;

  // The device's packets in the TCP/IP stack's own buffers (PLMTunnelPacketDevice).
  // The device the stack writes its datagrams to, synchronously on its queue, instead
  // of handing copies to the delegate; with its offloads the stack sends partial
  // checksums and joined segments. From any queue.
  void setPacketDevice(std::shared_ptr<PLMTunnelPacketDevice> device);
  // One read's TCP packets, on the stack queue: a batch as in writeIPPackets. The
  // stack takes each chain.
  void beginInputBatch();
  void inputDatagram(pbuf* datagram);
  void endInputBatch();
  void getTrafficWithCompletionHandler(TrafficCompletion completion) override;
  void getRequestInfoWithCompletionHandler(RequestInfoCompletion completion) override;

  // The engine's other shards: stacks on loops of their own, each reading its own
  // device queue. The control operations, the request list and the counts below reach
  // them too, so callers keep talking to this one stack. Set once, before packets flow.
  void setShards(std::vector<std::shared_ptr<PLMTCPStack>> shards) { shards_ = std::move(shards); }
  const std::vector<std::shared_ptr<PLMTCPStack>>& shards() const { return shards_; }

  void resetLwipTimeout();
  // The outbound mode changed: every live device connection is reset and every local
  // port's flow on the stack's path cut, each row ending with kOutboundModeChangedReason.
  void closeAllConnections();
  static constexpr const char* kOutboundModeChangedReason = "Outbound mode changed";
  // The engine's stop: resets every live device connection of this stack (not its
  // shards'), on its queue behind what is queued there; `done` runs there after.
  void resetConnectionsForStop(std::function<void()> done);
  void closeAllConnectionsForNetworkChangedToCellular(bool cellular);
  void checkTCPConnectionForInterruption();
  const std::shared_ptr<PLMOutboundPath>& getCurrentOutboundPath() const { return outboundPath_; }
  const PLMDispatchQueuePtr& tcpStackQueue() const { return tcpStackQueue_; }

  // Inspection settings. A switch is checked off the loops; at the engine's start
  // (`beforeTraffic`) the check runs on the caller, so every loop takes the switch
  // before it reads a packet: the first flows are inspected too.
  void enableMitM(bool enabled, MitMCompletion completion, bool beforeTraffic = false);
  void reloadTCPStackWithCompletionHandler(ReloadCompletion completion);
  void updateHTTPAnalyzerState(int64_t level);
  void updateExtraHostnames();

  // One 250 ms tick (the timer's handler; tests call it by hand, on the stack queue).
  void tick();
  // The idle and pressure reaping (on the stack queue).
  void checkThenClearMaps();

  // ---- reads for tests and statistics (on the stack queue)
  size_t flowCount() const;
  uint64_t acceptedFlows() const { return flowCounter_; }
  size_t connectedFlowCount() const { return flows_.size(); }
  // The bytes queued toward the device across flows, and each flow's share of them.
  const PLMFlowBudget& towardDeviceBudget() const { return towardDevice_; }
  // The device's credit across flows: open windows plus bytes the path has not written.
  const PLMFlowBudget& towardServerBudget() const { return towardServer_; }
  PLMTunnelMapPtr flowForMapInfo(const std::string& mapInfo) const;
  PLMTunnelMapPtr flowForIndex(PLMFlowId index) const;
  std::vector<PLMTunnelMapPtr> flows() const;
  const std::shared_ptr<PLMTCPFlowParser>& parserOf(const PLMTunnelMap& map) const;
  // Packets the stack could not take (too large, no buffer).
  uint64_t droppedPackets() const { return dropped_; }
  // The destination key's count in the refused set.
  uint64_t refusalCount(const std::string& destinationKey) const;
  // Refusals the path asked for that were not kept: a real address other hosts share
  // is refused only when a rule matched the address itself.
  uint64_t refusalsNotKept() const { return refusalsNotKept_; }
  // Logs the flow and connection-block counts at console level (from any queue), so
  // an operator can see whether connections are being released.
  void logCounts();
  bool isMitMEnabled() const { return MitMEnabled_; }
  bool isCertValid() const { return certValid_; }
  const std::vector<std::string>& combinedDomains() const { return combinedDomains_; }
  const std::vector<std::string>& extraDomains() const { return extraDomains_; }

  // Inspection decision of a flow's first payload (on the stack queue): whether to
  // inspect, the deciding host pattern, and the server name its parser gets.
  struct MitMDecision {
    bool inspect = false;
    std::optional<std::string> pattern;
    std::optional<std::string> serverName;
  };
  MitMDecision decideMitM(const PLMTunnelMap& map, const PLMData& payload);
  // Test hook: the settings the configuration would give.
  void setMitMSettingsForTesting(std::vector<std::string> mitmDomains, std::vector<std::string> skipSource,
                                 std::vector<std::string> skipDestination, bool dumpEnabled);

  // ---- PLMOutboundPathDelegate (on the stack queue); the news carries the flow's record
  void outboundPathDidNotConnect(PLMOutboundPath&, const PLMFlowRef&, const std::optional<PLMError>&) override {}
  void outboundPathDidConnect(PLMOutboundPath& path, const PLMFlowRef& remoteInfo) override;
  void outboundPathDidCloseAllOutboundConnections(PLMOutboundPath&, const std::optional<PLMError>&) override {}
  void outboundPathDidWriteData(PLMOutboundPath& path, const PLMFlowRef& remoteInfo) override;
  void outboundPathDidReadData(PLMOutboundPath& path, PLMData data, const PLMFlowRef& remoteInfo) override;
  void outboundPathDidReplyPlainRewriteData(PLMOutboundPath& path, PLMData data, const PLMFlowRef& remoteInfo) override;
  void outboundPathDidUpdateRecordIndex(PLMOutboundPath& path, uint64_t recordIndex,
                                        const PLMFlowRef& remoteInfo) override;
  void outboundPathDidDisconnect(PLMOutboundPath& path, const PLMFlowRef& remoteInfo,
                                 const std::optional<PLMError>& error) override;
  void outboundPathDidRefuseConnection(PLMOutboundPath& path, const PLMFlowRef& remoteInfo, bool forced) override;
  bool supportsHalfClose() const override { return true; }
  void outboundPathDidCloseReadStream(PLMOutboundPath& path, const PLMFlowRef& remoteInfo) override;

  // ---- PLMTCPFlowParserDelegate (on the stack queue)
  void dataParserDidParsedRequest(PLMTCPFlowParser& parser, std::optional<PLMData> data) override;
  void dataParserDidParsedResponse(PLMTCPFlowParser& parser, std::optional<PLMData> data) override;
  void dataParserDidParseWithError(PLMTCPFlowParser& parser, uint64_t kind, int32_t sslCode) override;
  void dataParserDidTerminateWithError(PLMTCPFlowParser& parser, uint64_t kind) override;
  void dataParserDidSendResponseForRequest(PLMTCPFlowParser& parser, const std::string& requestURL) override;
  void dataParserDidFinishedMitMSSLHandshake(PLMTCPFlowParser& parser, bool leftSide) override;
  void dataParserDidFinishedSingleHTTPSession(PLMTCPFlowParser& parser) override;
  void dataParserDidParsedAbsoluteHTTPRequestURLString(PLMTCPFlowParser& parser, const std::string& URL,
                                                       const std::string& path, const std::string& scheme,
                                                       const std::string& method,
                                                       const std::optional<std::string>& sessionDirectory,
                                                       const std::shared_ptr<const PLMRewrite>& rewrite,
                                                       const std::shared_ptr<const PLMRewrite>& backwardRewrite,
                                                       const std::optional<std::string>& requestHeaders) override;
  void dataParserDidFindBackwardRewrite(PLMTCPFlowParser& parser, const std::shared_ptr<const PLMRewrite>& rewrite,
                                        const std::string& URL, bool URLChanged) override;
  void dataParserDidInitiatedEngine(PLMTCPFlowParser& parser, const std::string& engineIdentifier,
                                    const std::shared_ptr<const PLMRewrite>& rewrite) override;

  // ---- the TCP/IP stack's hooks (C functions reaching the current stack)
  static err_t netifOutput(netif* interface, pbuf* p, const ip_addr_t* destination);
  static err_t acceptHook(void* arg, tcp_pcb* pcb, err_t err);
  static err_t synCheckHook(const ip_addr_t* source, const ip_addr_t* destination, uint16_t sourcePort,
                            uint16_t destinationPort);
  static err_t synTimeoutHook(tcp_pcb* pcb);
  static err_t receiveHook(void* arg, tcp_pcb* pcb, pbuf* p, err_t err);
  static err_t sentHook(void* arg, tcp_pcb* pcb, uint16_t length);
  static void errorHook(void* arg, err_t err);
  // Asks the loop to send the held ACKs and window updates at the end of its turn.
  static void scheduleAckFlush();
  // Arms the stack's fine timer (tcp_set_fine_timer) `delayMs` from now.
  static void armFineTimer(uint32_t delayMs);

 private:
  std::weak_ptr<PLMTCPStack> weakSelf();
  void onQueue(std::function<void(PLMTCPStack&)> work);
  void afterOnQueue(double seconds, std::function<void(PLMTCPStack&)> work);
  void setUpLightweightStack();
  // The configuration's inspection lists and switch, as a reload reads them (from any
  // thread) and each loop takes them.
  struct InspectionSettings {
    std::vector<std::string> mitmDomains, skipSourceIPs, skipDestinationIPs;
    bool skipValidatingCertificate = false;
  };
  static InspectionSettings readInspectionSettings();
  void takeInspectionSettings(const InspectionSettings& settings);
  // Where the root is read again and checked: off every loop, one reload or switch at a
  // time.
  static const PLMDispatchQueuePtr& inspectionQueue();
  // At creation, on the stack queue.
  void readSettings();
  void readExtraHostnames();
  static PLMTCPStack* current();
  PLMTunnelMap* mapOfArgument(void* arg) const;
  static void* argumentOf(PLMFlowId id);
  // In the table of flows and not yet detached.
  static bool isLive(const PLMTunnelMap& map) { return map.state() != PLMFlowState::kClosed; }
  // The flow a piece of the path's news is of: the record the stack handed in with it,
  // while the flow is live (news of a closed one is dropped).
  static PLMTunnelMapPtr flowOf(const PLMFlowRef& ref);

  // Input and output (PLMTCPStack.cpp).
  void doWriteIPData(const PLMData& packet);
  void batchOutputDuring(const std::function<void()>& work);
  void deliverOutputBatch(std::vector<PLMData> packets);
  err_t accept(tcp_pcb* pcb, err_t err);
  err_t checkSyn(const ip_addr_t* destination, uint16_t destinationPort);

  // Relay (PLMTCPStackRelay.cpp).
  err_t receive(PLMTunnelMap* map, tcp_pcb* pcb, pbuf* p, err_t err);
  void sent(PLMTunnelMap* map, uint16_t length);
  void setupWaitForPayloadTimer(const PLMTunnelMapPtr& map);
  void cancelWaitForPayloadTimer(PLMTunnelMap& map);
  void waitForPayloadFired(PLMFlowId index, std::string_view why);
  void handleTunnelReceivedPayload(PLMData data, const PLMTunnelMapPtr& map);
  void flushTunnelReceivedPayloadPool();
  // The payload bytes [offset, offset + length) of a chain, appended to `into`.
  static void appendPayload(PLMData& into, const pbuf* p, size_t offset, size_t length);
  static PLMData payloadOf(const pbuf* p, size_t offset, size_t length);
  // The payloads of one read's segments of a flow (which it frees).
  static std::vector<PLMData> payloadsOf(std::vector<pbuf*>& segments, bool oneByOne);
  void handleLocalClose(PLMFlowId index);
  void askPathForConnection(PLMTunnelMap& map, const std::optional<PLMData>& peek, const MitMDecision& decision);
  void writePayloadToPcb(const PLMTunnelMapPtr& map);
  void handleResponseData(const PLMTunnelMapPtr& map, std::optional<PLMData> data);
  // The oldest `entries` of the flow's received payloads were written: the window
  // reopens as far as the flow's grant of the budget toward the server allows (to the
  // full window when `whole`).
  void reopenWindow(PLMTunnelMap& map, size_t entries, bool whole = false);
  void accountTowardServer(PLMTunnelMap& map);
  // The flow's bytes queued toward the device, told to the shared budget; whether it
  // may ask the path for more.
  void accountTowardDevice(PLMTunnelMap& map);
  void askForMoreIfRoom(PLMTunnelMap& map);
  // Reads reserved two ticks ago whose bytes never came no longer count.
  void expireReadReservations();
  // The outbound side ended (disconnected, or its read stream closed).
  void outboundSideEnded(const PLMFlowRef& remoteInfo, const std::optional<PLMError>& error);
  static uint32_t pendingBufferLengthInPcb(const tcp_pcb* pcb);

  // DNS over TCP (PLMTCPStackDNS.cpp).
  struct DNSConnection;
  err_t acceptDNS(tcp_pcb* pcb, err_t err, const std::string& source);
  static err_t dnsReceiveHook(void* arg, tcp_pcb* pcb, pbuf* p, err_t err);
  static err_t dnsSentHook(void* arg, tcp_pcb* pcb, uint16_t length);
  static void dnsErrorHook(void* arg, err_t err);
  DNSConnection* dnsConnectionOf(void* arg) const;
  void scheduleDNSService(DNSConnection& connection);
  void serveDNS(uint64_t id);
  void takeDNSAnswer(uint64_t id, std::optional<PLMData> answer);
  void writeDNSAnswers(DNSConnection& connection);
  void armDNSIdleTimer(DNSConnection& connection, std::chrono::steady_clock::duration after);
  void dnsIdleCheck(uint64_t id);
  void closeDNSConnection(uint64_t id);

  // Inspection (PLMTCPStackMitM.cpp).
  void createParser(PLMTunnelMap& map, const MitMDecision* decision);
  void clearThenFlushQueuedSessions();
  void flushQueuedSessions();
  void flushFirstQueuedSessionWithChecking(bool checking);
  PLMTunnelMapPtr flowOfParser(const PLMTCPFlowParser& parser) const;
  static void logSettingsLists(const InspectionSettings& settings, const std::vector<std::string>* extra);

  // Teardown (PLMTCPStackTeardown.cpp).
  // Out of the tables: the flow is closed.
  void detach(PLMTunnelMap& map, std::string_view why);
  bool inspectionFailed(const PLMTunnelMap& map);
  void releasePcb(const PLMTunnelMapPtr& map);
  void forgetParts(const PLMTunnelMapPtr& map);
  // Flows named by their id, made once when the flow is accepted.
  err_t closePcbForTunnelMap(PLMFlowId index);
  void gracefullyAbortPcbForTunnelMap(PLMFlowId index);
  void abortPcbForTunnelMap(PLMFlowId index);
  // Resets every live device connection of this stack, its row ending with `reason`
  // (nullptr: left to the caller); on its queue.
  void abortLiveConnections(const char* reason);
  err_t closeOrGracefullyAbort(PLMFlowId index, bool testInspection);
  void connectionFailed(PLMTunnelMap* map, err_t err);

  Services services_;
  PLMDispatchQueuePtr tcpStackQueue_;
  std::vector<std::shared_ptr<PLMTCPStack>> shards_;
  // The flows, by id: the one table of them. A flow is live from its SYN to its detach
  // (closed): the stack's own steps (close, abort, the device's FIN, the first-payload
  // wait) and the listings see only live ones; the path's news carry the record itself.
  // A flow's entry outlives its life while the record still holds its device connection
  // (whose hooks carry the id as their argument, as DNS over TCP does), and goes when
  // the record lets go of it (forgetParts).
  std::unordered_map<PLMFlowId, PLMTunnelMapPtr> flows_;
  // The packet key (the device's addresses and ports) as an index into it: a second SYN
  // of a live flow, a packet too large for the device.
  std::unordered_map<std::string, PLMFlowId> flowIdsByKey_;
  std::shared_ptr<PLMOutboundPath> outboundPath_;
  std::shared_ptr<PLMDispatchTimer> lwipTimer_;
  std::shared_ptr<PLMDispatchTimer> fineTimer_;
  std::chrono::steady_clock::time_point fineDue_;  // the stack's last (soonest) ask
  bool fineArmAsked_ = false;                      // the turn's end arms fineTimer_
  std::shared_ptr<PLMTunnelPacketDevice> device_;
  PLMFlowBudget towardDevice_;
  PLMFlowBudget towardServer_;
  std::optional<std::vector<PLMData>> outputNEPackets_;
  std::optional<std::vector<PLMTunnelMapPtr>> tunnelReceivedPayloadPool_;
  std::map<std::string, uint64_t> rejectedDestinations_;
  int64_t lastResetTimeOfRejectedDestinations_ = 0;
  std::vector<std::string> mitmDomains_, extraDomains_, combinedDomains_, mitmSkipSourceIPList_,
      mitmSkipDestinationIPList_;
  bool MitMEnabled_ = false;
  bool certValid_ = false;
  bool dumpEnabled_ = false;
  bool skipValidatingCertificate_ = false;
  int32_t calculationTimerMultiplierFor1Seconds_ = 0;
  int32_t calculationTimerMultiplierFor5Seconds_ = 0;
  uint64_t flowCounter_ = 0;
  uint64_t dropped_ = 0;
  uint64_t refusalsNotKept_ = 0;
  bool lightweightStackUp_ = false;
  DNSAnswerer dnsAnswerer_;
  std::unordered_map<uint64_t, std::shared_ptr<DNSConnection>> dnsConnections_;
  uint64_t dnsConnectionCounter_ = 0;
};
