#pragma once
// One flow a packet stack terminates: a TCP connection of the device, or a UDP source
// mapping (every destination one device socket sends to). The TCP stack keeps it in one
// table by its id (the number of the flow in every log line and its handle on the path),
// with `mapInfo` (the packet key) as an index into it; the UDP stack keeps its mappings
// by `mapInfo`. `remoteInfo` (a fresh UUID) is the text the paths keep for their logs
// and to refuse a second flow under a text in use. Touched only on its stack's queue;
// the key formats and the time stamp are pure and callable anywhere.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outbound/PLMFlow.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMValue.h"

struct tcp_pcb;
struct pbuf;
class PLMTCPFlowParser;

inline constexpr const char* kPLMTunnelInterfaceAddress = "198.19.0.1";

enum PLMTunnelMapType : uint64_t { PLMTunnelMapTypeTCP = 0, PLMTunnelMapTypeUDP = 1 };

class PLMTunnelMap : public PLMFlow, public std::enable_shared_from_this<PLMTunnelMap> {
 public:
  PLMTunnelMap(std::string mapInfo, PLMFlowId id, std::string sourceIP, uint16_t sourcePort, std::string destinationIP,
               uint16_t destinationPort, uint64_t mapType);
  ~PLMTunnelMap();
  PLMTunnelMap(const PLMTunnelMap&) = delete;
  PLMTunnelMap& operator=(const PLMTunnelMap&) = delete;

  // Seconds since 2001-01-01 00:00:00 UTC: the time of last activity of every flow and
  // outbound connection record.
  static double currentTimestamp();
  static std::string TCPMapInfoFromSourceIP(const std::string& sourceIP, uint16_t sourcePort,
                                            const std::string& destinationIP, uint16_t destinationPort);
  // Source only: one UDP mapping serves every destination of a device socket.
  static std::string UDPMapInfoFromSourceIP(const std::string& sourceIP, uint16_t sourcePort,
                                            const std::string& destinationIP, uint16_t destinationPort);
  static std::string TCPDestinationInfoFromDestinationIP(const std::string& destinationIP, uint16_t destinationPort);
  static std::string UDPDestinationInfoFromDestinationIP(const std::string& destinationIP, uint16_t destinationPort);

  uint64_t mapType() const { return mapType_; }
  const std::string& sourceIP() const { return sourceIP_; }
  uint16_t sourcePort() const { return sourcePort_; }
  const std::string& destinationIP() const { return destinationIP_; }
  uint16_t destinationPort() const { return destinationPort_; }
  const std::string& mapInfo() const { return mapInfo_; }
  const std::string& remoteInfo() const { return remoteInfo_; }
  // The device is not the sender (a packet forwarded from another machine).
  bool isForwardingPackets() const { return forwardingPackets_; }

  // UDP: the first real (not fake) peer address of the mapping, set once.
  std::optional<std::string> firstSeenDestinationIP;
  // UDP: fake address -> domain, per mapping.
  std::map<std::string, std::string> tunnelIPtoDomainMapCache;
  double recentActiveDateInterval = 0;

  // TCP (the TCP stack's own fields).
  bool shouldCallPathToGetMoreData = false;
  uint64_t recordIndex = 0;
  std::shared_ptr<PLMDispatchTimer> waitForPayloadTimer;
  uint64_t totalSentBytes = 0, totalReceivedBytes = 0;
  uint64_t totalSentPackets = 0, totalReceivedPackets = 0, totalProcessedReceivedPackets = 0;
  // The server side ended, either way.
  bool remoteCloseEventReceived() const { return serverSideEnded(); }
  bool waitingForRewriteBackData = false;
  tcp_pcb* pcb = nullptr;
  void* pcb_argument = nullptr;
  // Server blocks not yet written into the connection; shared, as the connection's
  // buffers may refer to a block until the device acknowledged its bytes.
  std::vector<std::shared_ptr<const PLMData>> pcbPayloadArray;
  // The device segments of the current read, owned until the read ends (the TCP
  // stack's flush takes them all).
  std::vector<pbuf*> pendingSegments;
  // Where the unwritten rest of the first of pcbPayloadArray starts.
  size_t pcbPayloadOffset = 0;
  // Server blocks the connection's buffers refer to: each pins its whole buffer until
  // the device acknowledged the last of its bytes.
  std::vector<std::weak_ptr<const PLMData>> lentTowardDevice;
  // What the stack's budget toward the device counts for this flow: its bytes queued,
  // or the buffers they pin when more.
  uint64_t heldTowardDevice = 0;
  // A read asked while the flow held nothing counts as a whole read until its bytes come
  // (or two ticks pass without them): flows all waiting for their servers at once would
  // otherwise leave the others' shares as if they had ended.
  bool readReservedTowardDevice = false;
  uint8_t reservationTicks = 0;
  // Its bytes queued toward the device (the connection's unacknowledged and unsent
  // bytes, and the unwritten server blocks).
  uint64_t queuedTowardDevice = 0;
  // The flow's parser while its device connection is open (it knows the flow back by
  // its `flow` link, so neither side looks the other up).
  std::shared_ptr<PLMTCPFlowParser> parser;
  std::vector<uint64_t> windowLengthArray;
  // Device -> server: the length of each write handed to the path and not yet reported
  // written, oldest first, and the written bytes not yet given back to the window.
  std::deque<uint64_t> writesInFlight;
  uint64_t writtenCredit = 0;
  // Device -> server: the bytes received and not yet written, and what the stack's
  // budget counts for the flow (those plus its open receive window).
  uint64_t heldTowardServer = 0;
  uint64_t creditTowardServer = 0;

 private:
  uint64_t mapType_;
  std::string sourceIP_;
  uint16_t sourcePort_;
  std::string destinationIP_;
  uint16_t destinationPort_;
  std::string mapInfo_;
  std::string remoteInfo_;
  bool forwardingPackets_;
};

using PLMTunnelMapPtr = std::shared_ptr<PLMTunnelMap>;
