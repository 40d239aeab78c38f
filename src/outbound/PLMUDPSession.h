#pragma once
// PLMUDPSession: one outbound UDP mapping of the tunnel. A UDP socket whose I/O runs
// on the process-wide UDP session queue, tied to the codec (`outboundConnection`,
// transport UDP) that wraps each datagram for the mapping's server. The UDP path makes
// it, binds the server to the codec, wraps and unwraps the datagrams through the
// codec and keeps the session in its pool under the flow's key.
//
// The class also keeps the process-wide UDP statistics on its traffic queue: the live
// session count, the running session number (shared with the path's block and drop
// records, so every number is used once) and per-server traffic records ("direct" for
// sessions without a server). They span tunnel reloads and are never reset.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "socket/PLMUDPSocket.h"

class PLMOutboundConnection;
class PLMTrafficInfo;

// Bounds the UDP path keeps its sessions within.
inline constexpr uint64_t PLMUDPSessionMaxIdleInterval = 60;  // seconds without activity
inline constexpr uint64_t PLMUDPSessionMaxUDPSession = 64;
inline constexpr uint64_t PLMUDPSessionMaxUDPSessionForIOS15 = 128;
inline constexpr uint64_t PLMUDPSessionMaxUDPSessionForMac = 1024;

// Datagrams of the tunnel fit in this (its MTU is 4064).
inline constexpr uint16_t kPLMUDPSessionMaxReceiveSize = 4096;

class PLMUDPSession : public PLMUDPSocket {
 public:
  // `tunnelMapInfo` is the flow's key (the mapping's remoteInfo).
  static std::shared_ptr<PLMUDPSession> initWithDelegate(std::weak_ptr<PLMUDPSocketDelegate> delegate,
                                                         PLMDispatchQueuePtr delegateQueue, std::string targetAddress,
                                                         uint16_t targetPort, std::string tunnelMapInfo);
  PLMUDPSession(std::weak_ptr<PLMUDPSocketDelegate> delegate, PLMDispatchQueuePtr delegateQueue,
                std::string targetAddress, uint16_t targetPort, std::string tunnelMapInfo);
  ~PLMUDPSession() override;

  // Counts the datagram for the codec's server (sent bytes and the server's upload),
  // then sends as the socket does.
  void sendData(PLMData data, const std::string& host, uint16_t port, double timeout, int64_t tag) override;
  using PLMUDPSocket::sendData;

  const std::shared_ptr<PLMOutboundConnection>& outboundConnection() const { return outboundConnection_; }
  void setOutboundConnection(std::shared_ptr<PLMOutboundConnection> connection) {
    outboundConnection_ = std::move(connection);
  }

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
  std::shared_ptr<PLMOutboundConnection> outboundConnection_;
};
