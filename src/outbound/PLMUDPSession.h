#pragma once
// PLMUDPSession: one outbound UDP mapping. A UDP socket whose I/O runs on the
// process-wide UDP session queue (or the owner's queue), tied to the codec (`outboundConnection`, transport
// UDP) that wraps each datagram for the mapping's server, with the mapping's book
// (`book`, PLMFlowBook).
//
// Two ways to use it:
//  * As the socket of a UDP path (the tunnel's): initWithDelegate(...), bind the server
//    to outboundConnection(), wrap each datagram with its wrapUDPData(...), send the
//    packet to the relay with sendData(...), unwrap what the delegate receives with
//    unwrapUDPData(...). Datagrams of servers that carry UDP over TCP go through the
//    owner's TCP connection with a codec marked UDPOverTCP and local source 4
//    (encryptData(payload, toDomain, toIP, port) frames one datagram, unwrapTCPData
//    with sender lists yields them).
//  * Whole, for owners with one server line and one target (the dial tool, checks):
//    open(...) picks the form the server needs (direct, the Shadowsocks UDP relay, or
//    a UDP-over-TCP carrier stream for Shadowsocks UoT, VMess, VLESS, Trojan and
//    AnyTLS), and the session reports each answer with its sender, its end once, and
//    ends itself after `idleTimeout` seconds without a datagram either way.
//
// The class also keeps the process-wide UDP statistics on its traffic queue: the live
// session count, the running session number (shared with the path's block and drop
// records, so every number is used once) and per-server traffic records ("direct" for
// sessions without a server). They span tunnel reloads and are never reset.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/PLMUDPPayload.h"
#include "outbound/PLMFlow.h"
#include "outbound/PLMFlowBook.h"
#include "socket/PLMUDPSocket.h"

class PLMOutboundConnection;
class PLMServer;
class PLMTrafficInfo;
class PLMUDPSession;

// Bounds the UDP path keeps its sessions within.
inline constexpr uint64_t PLMUDPSessionMaxIdleInterval = 60;  // seconds without activity
inline constexpr uint64_t PLMUDPSessionMaxUDPSession = 64;
inline constexpr uint64_t PLMUDPSessionMaxUDPSessionForIOS15 = 128;
inline constexpr uint64_t PLMUDPSessionMaxUDPSessionForMac = 1024;

// Datagrams of the tunnel fit in this (its MTU is 4064).
inline constexpr uint16_t kPLMUDPSessionMaxReceiveSize = 4096;
// Most datagrams an opened session holds while its carrier or route is not ready.
inline constexpr size_t kPLMUDPSessionMaxHeldDatagrams = 32;

// Close reasons of an opened session.
inline constexpr const char* PLMUDPSessionCloseIdle = "Idle timeout";
inline constexpr const char* PLMUDPSessionCloseUnsupported = "Server carries no UDP";

// Receiver of an opened session's events, on the client queue given to open().
class PLMUDPSessionClient {
 public:
  virtual ~PLMUDPSessionClient() = default;
  // One answer datagram: `fromIP`/`fromPort` name its sender as the server reports it
  // (empty / 0 when the framing names none), or the sender's own address for a direct
  // session.
  virtual void udpSessionDidReceive(PLMUDPSession& session, PLMUDPPayload datagram) {}
  // The session ended: nullopt after closeSession(), else the reason (idle timer,
  // send failure, carrier failure or end, malformed frames). Nothing follows it.
  virtual void udpSessionDidClose(PLMUDPSession& session, const std::optional<std::string>& reason) {}
};

struct PLMUDPSessionOptions {
  // Seconds without a datagram either way before the session ends itself; 0: never.
  double idleTimeout = 60;
  // Bind the session's sockets to this interface (empty: routing decides).
  std::string interfaceName;
  // nullopt: as the server entry says; for TLS carriers.
  std::optional<bool> verifyCertificates;
  // Datagrams held while a carrier connects; later ones are dropped.
  size_t maxHeldDatagrams = kPLMUDPSessionMaxHeldDatagrams;
  // The flow's key (XUDP derives its global identifier from it).
  std::string tunnelMapInfo = "udp-session";
};

class PLMUDPSession : public PLMUDPSocket {
 public:
  // `tunnelMapInfo` is the flow's key (the mapping's remoteInfo). The socket's I/O runs
  // on `socketQueue`, unset: the process-wide UDP session queue.
  static std::shared_ptr<PLMUDPSession> initWithDelegate(std::weak_ptr<PLMUDPSocketDelegate> delegate,
                                                         PLMDispatchQueuePtr delegateQueue, std::string targetAddress,
                                                         uint16_t targetPort, std::string tunnelMapInfo,
                                                         PLMDispatchQueuePtr socketQueue = nullptr);
  PLMUDPSession(std::weak_ptr<PLMUDPSocketDelegate> delegate, PLMDispatchQueuePtr delegateQueue,
                std::string targetAddress, uint16_t targetPort, std::string tunnelMapInfo,
                PLMDispatchQueuePtr socketQueue = nullptr);
  ~PLMUDPSession() override;

  // The handle of the flow it carries on its path (set by the path, read on its queue).
  PLMFlowId flow;

  // Counts the datagram for the codec's server (sent bytes and the server's upload),
  // then sends as the socket does.
  void sendData(PLMData data, const std::string& host, uint16_t port, double timeout, int64_t tag) override;
  using PLMUDPSocket::sendData;

  // ---- whole sessions (see above). Every call may be made from any thread.
  // `server` nullptr: direct. The client is held weakly.
  static std::shared_ptr<PLMUDPSession> open(std::shared_ptr<const PLMServer> server, std::string targetAddress,
                                             uint16_t targetPort, std::weak_ptr<PLMUDPSessionClient> client,
                                             PLMDispatchQueuePtr clientQueue, PLMUDPSessionOptions options = {});
  // Why a server carries no datagrams (HTTP, SOCKS5, udp-relay switched off for a
  // Shadowsocks server without udp-over-tcp), or nullopt.
  static std::optional<std::string> unsupportedReason(const PLMServer& server);
  // One datagram to the target (or to the payload's toDomain/toIP and toPort when
  // set). Datagrams wait (at most kPLMUDPSessionMaxHeldDatagrams) while a carrier
  // connects; more are dropped.
  void sendDatagram(PLMData payload);
  void sendDatagram(PLMUDPPayload payload);
  // Ends the session and frees its socket or carrier; the client hears nullopt.
  void closeSession();
  // True when its datagrams ride a UDP-over-TCP carrier stream.
  bool carriesOverTCP() const;

  const std::shared_ptr<PLMOutboundConnection>& outboundConnection() const { return outboundConnection_; }
  // The mapping's book: its number's companions (birth, traffic, activity) and what
  // the path routed it by.
  PLMFlowBook& book() { return book_; }
  const PLMFlowBook& book() const { return book_; }

  // ---- process-wide statistics
  static uint64_t activeSessionCount();
  // Asynchronous on the traffic queue; the record of a name is made on first use.
  static void writeDataWithLength(uint64_t length, const std::string& serverName);
  static void receiveDataWithLength(uint64_t length, const std::string& serverName);
  // Recomputes the speeds of every record not checked in the last 0.5 seconds.
  static void calculateSpeed();
  // The block runs on the traffic queue with copies of every record.
  static void getTrafficWithCompletionHandler(
      std::function<void(bool, std::vector<std::shared_ptr<PLMTrafficInfo>>)> completion);
  // The block runs on the traffic queue with the next session number.
  static void fetchSessionIndexWithCompletionHandler(std::function<void(uint64_t)> completion);
  // The traffic queue, "com.ambrelio.pellumo.udp-sesion.udp-traffic-queue".
  static const PLMDispatchQueuePtr& trafficQueue();

 private:
  struct Relay;
  std::shared_ptr<PLMOutboundConnection> outboundConnection_;
  PLMFlowBook book_;
  std::shared_ptr<Relay> relay_;
};
