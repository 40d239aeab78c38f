#pragma once
// Stand-in for the UDP path until the outbound-paths layer brings its own: relays each
// UDP mapping of the stack directly, or through a Shadowsocks server (stream and AEAD
// ciphers) when the mapping's route ends at one, on one UDP socket per mapping that
// carries the engine's socket mark. Routes come from the router hook (the filter and
// policy managers in the engine). What it leaves to the real path: the request log
// rows, interface binding, UDP over TCP, the other protocols, the session limit and the
// 5-second no-answer eviction.
//
// All state lives on the delegate queue (the stack's queue): the stack calls in on it,
// the sockets report on it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "socket/PLMUDPSocket.h"
#include "tunnel/PLMUDPStackOutboundPath.h"

class PLMServer;

class PLMTunnelUDPRelay : public PLMUDPStackOutboundPath,
                          public PLMUDPSocketDelegate,
                          public std::enable_shared_from_this<PLMTunnelUDPRelay> {
 public:
  // Where a mapping's datagrams go: direct, refused, or through a server.
  struct Route {
    enum Kind { Direct, Reject, Server } kind = Direct;
    std::shared_ptr<const PLMServer> server;
    std::string description;  // the policy route, for the log
  };
  // Decides the route of a destination (a domain or an address); the completion runs
  // once, on any queue.
  using Router = std::function<void(const std::string& target, std::function<void(Route)> completion)>;

  static Factory factory(Router router = engineRouter());
  // The engine's: the filter manager's rule, then the policy manager's route.
  static Router engineRouter();

  PLMTunnelUDPRelay(std::weak_ptr<PLMUDPStackOutboundPathDelegate> delegate, PLMDispatchQueuePtr queue, Router router);
  ~PLMTunnelUDPRelay() override;

  void addOutboundConnection(const std::optional<std::string>& sourceAddress, const std::string& remoteInfo,
                             const std::string& targetAddress, uint16_t targetPort) override;
  void writeUDPPayload(PLMUDPPayload payload, const std::string& remoteInfo) override;
  void blockPacket(const std::optional<std::string>& sourceAddress, const std::string& targetAddress,
                   uint16_t targetPort, const std::optional<std::string>& description) override;
  void dropPacket(const std::optional<std::string>& sourceAddress, const std::string& targetAddress,
                  uint16_t targetPort, const std::optional<std::string>& description) override;
  void reloadWithCompletionHandler(std::function<void(bool)> completion) override;
  void getTrafficWithCompletionHandler(TrafficCompletion completion) override;
  void getRequestInfoWithCompletionHandler(RequestInfoCompletion completion) override;
  void boundInterface(int64_t interface, std::function<void(bool)> completion) override;

  // PLMUDPSocketDelegate (on the queue).
  void udpSocketDidReceiveData(const PLMUDPSocketPtr& sock, PLMData& data, const PLMData& address,
                               const std::shared_ptr<void>& filterContext) override;
  void udpSocketDidClose(const PLMUDPSocketPtr& sock, const std::optional<PLMError>& error) override;

  // Shadowsocks UDP packets (exposed for tests): salt or vector, then the sealed
  // address header and payload.
  static std::optional<PLMData> sealShadowsocksDatagram(const PLMServer& server, const PLMUDPPayload& payload);
  static std::optional<PLMUDPPayload> openShadowsocksDatagram(const PLMServer& server, const PLMData& packet);

  static constexpr size_t kMaximumHeldDatagrams = 32;
  static constexpr double kMaximumIdleSeconds = 60;

 private:
  struct Session {
    std::string remoteInfo;
    bool deciding = true;
    Route route;
    PLMUDPSocketPtr socket;
    std::vector<PLMUDPPayload> held;
    double lastActive = 0;
  };

  void routeDecided(const std::string& remoteInfo, Route route);
  void send(Session& session, const PLMUDPPayload& payload);
  void sendDirect(Session& session, const PLMUDPPayload& payload);
  void endSession(const std::string& remoteInfo, std::optional<PLMError> error);
  void evictIdleSessions();

  std::weak_ptr<PLMUDPStackOutboundPathDelegate> delegate_;
  PLMDispatchQueuePtr queue_;
  Router router_;
  std::shared_ptr<PLMDispatchTimer> idleTimer_;
  std::map<std::string, Session> sessions_;
  std::map<const PLMUDPSocket*, std::string> sessionBySocket_;
};
