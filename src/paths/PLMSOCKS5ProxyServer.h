#pragma once
// PLMSOCKS5ProxyServer: the local SOCKS5 port (RFC 1928, CONNECT without
// authentication). Each client that completes the handshake becomes a flow of local
// source 2 on the TCP path. The shared skeleton is PLMLocalProxyServer.
//
// What a client is answered: a greeting that does not offer "no authentication" gets
// 05 FF; a command other than CONNECT gets reply 07, an address type other than IPv4
// or a name gets reply 08; the client is closed after such an answer. The greeting and
// the request are read from the client's bytes however they arrive: both in one packet,
// either split over reads, and the destination's first bytes right behind the request.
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

  // One step of the handshake read from the front of the client's bytes.
  struct Step {
    enum Kind {
      kNeedMore,        // not all of it arrived yet
      kMethodAccepted,  // a greeting offering "no authentication": answer 05 00
      kRequest,         // a CONNECT request for `address` and `port`
      kRefused,         // answer `answer`, then close
      kClosed,          // close without an answer
    } kind = kNeedMore;
    size_t length = 0;  // bytes the step took
    std::string address;
    uint16_t port = 0;
    PLMData answer;
  };
  // The greeting (version 5, methods), then the request (version, command, reserved,
  // address type 1 or 3, address, port). A name is ASCII text without U+0000.
  static Step readGreeting(const PLMData& data);
  static Step readRequest(const PLMData& data);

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
  // Takes the handshake's steps from the bytes the client sent so far.
  void handshake(const ConnectionPtr& client);
};
