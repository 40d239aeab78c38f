#pragma once
// The tunnel's UDP endpoint. Every IPv4 UDP packet of the device comes here; the stack
// drops what is addressed to the tunnel itself or to 239.0.0.0/8, answers DNS queries
// itself (PLMUDPStackDNS.cpp), and gives every other datagram to a mapping, one per
// device socket (source address and port), whose session the outbound path opens.
// The first datagram of a socket passes the port allow list and the drop list; QUIC
// towards an inspected host is refused so the browser falls back to TCP. Refusals are
// answered with ICMP port unreachable. Replies from the path are wrapped into IPv4
// packets for the device.
//
// Contract
// --------
// * Queue. All state (mappings, caches, lists) lives on the stack queue
//   "com.ambrelio.pellumo.udp-stack.udp-stack-queue", a loop queue with a thread of its
//   own. writeIPData, writeIPPackets (one hop for a read's datagrams) and the setting
//   operations hop there; the path calls the delegate methods there. The engine's path
//   runs on that queue too, with its sessions' sockets, so a datagram goes from the
//   device's read to the kernel's socket, and an answer back, on that thread.
// * Answers to the device go to the stack's delegate asynchronously on its queue; the
//   replies of one turn of the stack queue go together, as one batch.
// * Counts. The stack counts the datagrams it sorted and the replies it handed on, and
//   logCounts logs them with what the stack, its path and the sockets dropped.
// * Blocks that outlive a call hold the stack weakly and do nothing once it is gone.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "entries/PLMPort.h"
#include "paths/PLMOutboundPath.h"
#include "tunnel/PLMIPv4Reassembly.h"
#include "tunnel/PLMProtocolStack.h"
#include "tunnel/PLMTunnelMap.h"

class PLMDomainResolver;
class PLMTunnelAddressPool;
class PLMUDPPacket;

inline constexpr const char* kPLMTunnelDNSAddress = "198.19.0.3";
inline constexpr const char* kPLMTunnelBroadcastAddress = "198.19.0.255";

inline constexpr const char* PLMFilterDescriptionPortBlock = "port, block";
inline constexpr const char* PLMFilterDescriptionPortDrop = "port, drop";
inline constexpr const char* PLMFilterDescriptionProtocolSTUNDrop = "stun, drop";
inline constexpr const char* PLMFilterDescriptionProtocolQUICDrop = "quic, drop";
inline constexpr const char* PLMFilterDescriptionMitMQUICEnforceTCP = "quic mitm, tcp enforcement";

// How a rejected domain's A query is answered ([general] dns_reject_domain_behavior).
enum PLMDNSRejectBehavior : uint64_t {
  PLMDNSRejectBehaviorLoopback = 0,
  PLMDNSRejectBehaviorNoErrorNoAnswer = 1,
  PLMDNSRejectBehaviorNXDomain = 2,
  PLMDNSRejectBehaviorNone = 3,
};

class PLMUDPStack : public PLMProtocolStack, public PLMOutboundPathDelegate {
 public:
  // A name whose filter leads to the reject policy: the filter's text and the route.
  struct RejectedRoute {
    std::string filterDescription;
    std::vector<std::string> route;
  };
  // Decides by domain rules alone, without resolving; the completion runs once, on
  // any queue, with the rejecting route or nothing.
  using RejectCheck =
      std::function<void(const std::string& domain, std::function<void(std::optional<RejectedRoute>)> completion)>;
  using RejectionRecorder = std::function<void(const std::string& filterDescription, const PLMData& archivedRoute,
                                               const std::string& domain)>;

  // What the stack uses beyond the configuration; engine() gives the process's own.
  struct Services {
    // Taken when first needed, so making the stack makes neither.
    std::function<std::shared_ptr<PLMDomainResolver>()> resolver;
    std::function<PLMTunnelAddressPool&()> addressPool;
    RejectCheck rejectCheck;
    RejectionRecorder recordRejection;
    // Makes the stack's outbound path (the engine's: the UDP path), with the stack as
    // its client.
    std::function<std::shared_ptr<PLMOutboundPath>(std::weak_ptr<PLMOutboundPathDelegate> delegate,
                                                   PLMDispatchQueuePtr delegateQueue)>
        pathFactory;
    static Services engine();
  };

  static std::shared_ptr<PLMUDPStack> stackWithDelegate(std::weak_ptr<PLMProtocolStackDelegate> delegate,
                                                        PLMDispatchQueuePtr delegateQueue,
                                                        Services services = Services::engine());
  ~PLMUDPStack() override;

  void writeIPData(PLMData packet) override;
  void writeIPPackets(std::vector<PLMData> packets) override;
  void reloadStackWithCompletionHandler(std::function<void(bool)> completion) override;
  void getTrafficWithCompletionHandler(TrafficCompletion completion) override;
  void getRequestInfoWithCompletionHandler(RequestInfoCompletion completion) override;

  // Replies are capped at MTU - 28 bytes of payload; an MTU of 28 or less changes nothing.
  void updateTunnelMTU(int32_t mtu);
  void updateExtraHostnames();
  void enableMitM(bool enabled, std::function<void(bool)> completion);
  void updateHTTPAnalyzerState(int64_t level);
  const std::shared_ptr<PLMOutboundPath>& getCurrentOutboundPath() const { return outboundPath_; }
  const PLMDispatchQueuePtr& udpStackQueue() const { return udpStackQueue_; }

  // A DNS query that reached the engine's DNS address over TCP (the TCP stack's DNS
  // road): answered as a datagram to it is (fake addresses, refusals, the relay), except
  // that a relayed answer that came back truncated is fetched again over TCP. `reply`
  // gets the answer message once, on the stack queue; nothing when none can be built
  // (a message shorter than a DNS header).
  void answerStreamDNSQuery(PLMData query, std::function<void(std::optional<PLMData>)> reply);

  // Reads, on the stack queue (for tests and the statistics).
  bool isMitMEnabledForDomain(const std::optional<std::string>& serverName, const std::string& sourceIP,
                              const std::string& destinationIP);
  size_t mappingCount();
  int32_t maxPayloadSize();
  // Logs "[PLMUDPStack] Mappings N, datagrams from the device N, replies to the device N,
  // dropped N (queue full N, send queue full N, refused N, no session N, replies too
  // large N)" once the stack queue gets to it.
  void logCounts();

  // ---- PLMOutboundPathDelegate (on the stack queue); mappings are named by remoteInfo
  void outboundPathDidNotConnect(PLMOutboundPath& path, const PLMFlowRef& remoteInfo,
                                 const std::optional<PLMError>& error) override;
  void outboundPathDidConnect(PLMOutboundPath&, const PLMFlowRef&) override {}
  void outboundPathDidDisconnect(PLMOutboundPath& path, const PLMFlowRef& remoteInfo,
                                 const std::optional<PLMError>& error) override;
  void outboundPathDidWriteData(PLMOutboundPath& path, const PLMFlowRef& remoteInfo) override;
  void outboundPathDidReadUDPPayload(PLMOutboundPath& path, PLMUDPPayload payload,
                                     const PLMFlowRef& remoteInfo) override;
  void outboundPathDidReadData(PLMOutboundPath& path, PLMData data, const PLMFlowRef& remoteInfo) override;
  void outboundPathDidCloseAllOutboundConnections(PLMOutboundPath&, const std::optional<PLMError>&) override {}

  PLMUDPStack(std::weak_ptr<PLMProtocolStackDelegate> delegate, PLMDispatchQueuePtr delegateQueue, Services services);

 private:
  using PacketPtr = std::shared_ptr<const PLMUDPPacket>;
  enum DatagramKind : uint64_t { kKindNone = 0, kKindSTUN = 1, kKindQUIC = 2 };

  void setUp();
  std::weak_ptr<PLMUDPStack> weakSelf();
  // Runs `work` on the stack queue with the stack, unless it is gone by then.
  void onQueue(std::function<void(PLMUDPStack&)> work);
  void readSettings();
  void readExtraHostnames();
  void logRejectBehavior() const;

  // Datagrams (stack queue).
  void sortDatagram(const PacketPtr& packet, const PLMData& raw);
  bool admit(const PLMUDPPacket& packet, const PLMData& raw);
  void refuse(const PLMUDPPacket& packet, const PLMData& raw);
  void openMapping(const PLMUDPPacket& packet);
  void sendPayload(PLMTunnelMap& map, const PLMUDPPacket& packet);
  // The mapping the path's news are of: the record the stack handed in, while it lives.
  static PLMTunnelMapPtr flowOf(const PLMFlowRef& ref);
  void endMapping(const PLMFlowRef& remoteInfo, bool disconnected, const std::optional<PLMError>& error);
  void deliverReply(PLMTunnelMap& map, const PLMData& payload, const std::optional<std::string>& fromIP,
                    uint16_t fromPort);
  void flushReplies();
  std::optional<std::string> pathSourceAddress(const std::string& sourceIP) const;

  // DNS (PLMUDPStackDNS.cpp, stack queue). A question is the query message and where
  // its answer goes: back as a datagram to the device's socket, or to a TCP connection.
  struct DNSQuestion {
    PLMData message;
    bool overStream = false;
    std::function<void(std::optional<PLMData>)> reply;
  };
  using QuestionPtr = std::shared_ptr<const DNSQuestion>;
  void tunnelDNSQueryHandler(const PacketPtr& packet);
  void answerDNSQuestion(const QuestionPtr& question);
  void handleTypeIPv4LookupForDomain(const std::string& domain, const QuestionPtr& question);
  void relayToNetworkDNS(const QuestionPtr& question);
  void answerRejectedDomain(const std::string& domain, const RejectedRoute& route, const QuestionPtr& question);

  Services services_;
  PLMDispatchQueuePtr udpStackQueue_;
  std::shared_ptr<PLMOutboundPath> outboundPath_;

  // Stack queue only.
  bool MitMEnabled_ = false;
  bool dumpEnabled_ = false;
  int32_t maxPayloadSize_ = 1472;
  std::map<std::string, PLMTunnelMapPtr> tunnelMapPool_;
  std::vector<PLMPort> udpWhiteList_, udpDropList_;
  std::set<uint16_t> whitelistPortsCacheM_, blacklistPortsCacheM_, dropListPortsCacheM_;
  std::set<uint64_t> dropListProtocolsCacheM_;
  std::set<std::string> httpBackendHosts_;
  uint64_t dnsDomainRejectBehavior_ = PLMDNSRejectBehaviorLoopback;
  std::vector<std::string> mitmDomains_, extraDomains_, combinedDomains_;
  std::vector<std::string> mitmSkipSourceIPList_, mitmSkipDestinationIPList_;
  // The turn's replies, handed on together at its end.
  std::vector<PLMData> pendingReplies_;
  uint64_t datagramsIn_ = 0, repliesOut_ = 0, repliesTooLarge_ = 0;
  PLMIPv4Reassembly reassembly_;  // stack queue only
};
