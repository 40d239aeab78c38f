#pragma once
// PLMSOCKS5ProxyServer: the local SOCKS5 port (RFC 1928, CONNECT without
// authentication). Each client that completes the handshake becomes a flow of local
// source 2 on the TCP path. The shared skeleton is PLMLocalProxyServer.
//
// What a client is answered: a greeting that does not offer "no authentication" gets
// 05 FF; a command other than CONNECT gets reply 07, an address type other than IPv4
// or a name gets reply 08; the client is closed after such an answer.
#include <memory>
#include <optional>
#include <string>

#include "paths/PLMLocalProxyServer.h"

class PLMSOCKS5ProxyServer final : public PLMLocalProxyServer {
 public:
  // Socket tags of a client.
  enum Tag : int64_t {
    kTagGreeting = 0,
    kTagRequest = 1,
    kTagForward = 2,
    kTagMethodSelection = 3,
    kTagRequestAnswer = 4,
    kTagData = 5,
    kTagRefusal = 6,
  };
  enum State : uint64_t { kStateGreeting = 0, kStateRequest = 1, kStateForwarding = 2 };

  static constexpr const char* kNewClientNotification =
      "PLMSOCKS5ProxyServerNotificationNewClientConnectedNotification";
  static constexpr const char* kClientUserInfoKey = "PLMSOCKS5ProxyServerNotificationClientUserInfoKey";

  // Registers the server on the path (local source 2); it does not listen yet.
  static std::shared_ptr<PLMSOCKS5ProxyServer> initWithOutboundPath(std::shared_ptr<PLMTCPPath> path);

  static const PLMData& SOCKS5ServerMethodSelection();
  static const PLMData& SOCKS5ServerInformation();
  // The refusals: 05 FF, and a reply with `code` (07 command, 08 address type).
  static const PLMData& SOCKS5NoAcceptableMethod();
  static PLMData SOCKS5Reply(uint8_t code);

  struct Request {
    std::string address;
    uint16_t port = 0;
  };
  // Address and port of a request, or nullopt (a truncated request, an address that is
  // not ASCII text). Address types other than 1 and 3 give nullopt too.
  static std::optional<Request> parseClientSOCKS5Request(const PLMData& data);

 protected:
  void clientAccepted(const ConnectionPtr& client) override;
  void clientDidRead(const ConnectionPtr& client, PLMData& data, int64_t tag) override;
  void clientDidWrite(const ConnectionPtr& client, int64_t tag) override;
  void pathDidWrite(const ConnectionPtr& client) override;
  void pathDidRead(const ConnectionPtr& client, PLMData data) override;
  void pathDidReplyLocally(const ConnectionPtr& client, PLMData data) override;

 private:
  explicit PLMSOCKS5ProxyServer(std::shared_ptr<PLMTCPPath> path);
  void refuse(const ConnectionPtr& client, PLMData answer);
};
