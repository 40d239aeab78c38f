#pragma once
// PLMSSProxyServer: the local Shadowsocks port (aes-128-gcm), through which other
// devices share the engine. Each client whose address header is read becomes a flow of
// local source 5 on the TCP path. The shared skeleton is PLMLocalProxyServer: the port
// listens on every interface and refuses this machine's own addresses (sharing is for
// other devices), admitting the attached private subnets as the other ports do; the
// protocol state lives in PLMSSProxyConnection.
//
// The password comes from the secret store; with none (or an empty one) the port does
// not start: an empty password would let anyone who can reach it relay through it.
#include <memory>
#include <string>

#include "paths/PLMLocalProxyServer.h"
#include "paths/PLMSSProxyConnection.h"

class PLMSSProxyServer final : public PLMLocalProxyServer {
 public:
  enum Tag : int64_t {
    kTagPreamble = 0,
    kTagHTTPAnswer = 1,
    kTagHeader = 2,
    kTagForward = 4,
    kTagData = 5,
  };

  static constexpr const char* kNewClientNotification = "PLMSSProxyServerNotificationNewClientConnectedNotification";
  static constexpr const char* kClientUserInfoKey = "PLMSSProxyServerNotificationClientUserInfoKey";

  // Registers the server on the path (local source 5); it does not listen yet.
  static std::shared_ptr<PLMSSProxyServer> initWithOutboundPath(std::shared_ptr<PLMTCPPath> path);

  // A new port or password: stop, then start.
  void restart();

 protected:
  bool willStart() override;
  ConnectionPtr makeListenerSocket() override;
  void clientAccepted(const ConnectionPtr& client) override;
  void clientDidRead(const ConnectionPtr& client, PLMData& data, int64_t tag) override;
  void clientDidWrite(const ConnectionPtr& client, int64_t tag) override;
  double clientReadExtension(const ConnectionPtr& client, int64_t tag) override;
  void pathDidWrite(const ConnectionPtr& client) override;
  void pathDidRead(const ConnectionPtr& client, PLMData data) override;
  void pathDidReplyLocally(const ConnectionPtr& client, PLMData data) override;

 private:
  explicit PLMSSProxyServer(std::shared_ptr<PLMTCPPath> path);
  void askMoreDataForConnection(const ConnectionPtr& client);
  // The client's target became known: key it by the target and add its flow.
  void openFlowIfTargetArrived(const ConnectionPtr& client, bool hadTarget);

  std::string password_;
};
