#pragma once
// PLMHTTPProxyServer: the local HTTP proxy port. CONNECT requests become opaque tunnels;
// requests with an absolute URI are forwarded with an origin-form request line and the
// target's authority as their Host (RFC 9112 3.2.2: the port routes by the target, so
// the origin serves the target). Every request of a kept-alive client is parsed and
// rewritten, pipelined ones too (the client's bytes are cut into heads and bodies by
// PLMHTTPRequestFramer), one exchange at a time: a request waits until the answer
// before it has ended (PLMHTTPResponseFraming). Each client connection becomes flows
// of local source 1 on the TCP path, routed by their first request's head like the
// device's (a kept-alive client that names another destination gets a new flow, the
// old one closed). The shared skeleton is PLMLocalProxyServer.
//
// Time-outs: a request header must arrive within 3 s of the client's previous
// activity; while a request is on its way, bytes are still owed to the client, or bytes
// moved within the kept-alive idle limit, the client's read is extended, so a long
// answer is never cut, not even for a reader that pauses.
//
// Half-close: a client that ends its sending side (an HTTP/1.0 client, a script) still
// gets its answer: a request held behind the one before it goes first, then the end
// goes on to the flow, as the device's end does.
#include <memory>
#include <optional>
#include <string>

#include "paths/PLMLocalProxyServer.h"

class PLMHTTPProxyServer final : public PLMLocalProxyServer {
 public:
  // Socket tags of a client.
  enum Tag : int64_t {
    kTagForward = 1,
    kTagConnectAnswer = 2,
    kTagData = 3,
    // The port's own answer to a request it could not hand on; the close follows.
    kTagFailureAnswer = 4,
  };
  enum State : uint64_t { kStateHeader = 0, kStateForwarding = 1 };

  static constexpr const char* kNewClientNotification = "PLMHTTPProxyServerNotificationNewClientConnectedNotification";
  static constexpr const char* kClientUserInfoKey = "PLMHTTPProxyServerNotificationClientUserInfoKey";
  // A kept-alive client with no bytes either way for this long is closed.
  static constexpr double kKeptAliveIdleTimeout = 60;
  // Tests shorten the kept-alive limit; 0 restores it.
  static void setKeptAliveIdleTimeoutForTesting(double seconds);

  // Registers the server on the path (local source 1); it does not listen yet.
  static std::shared_ptr<PLMHTTPProxyServer> initWithOutboundPath(std::shared_ptr<PLMTCPPath> path);

  static const PLMData& CRLFData();
  static const PLMData& CRLFCRLFData();
  static const PLMData& HTTPProxyTunnelEstablishedResponseData();

  struct Request {
    std::string method;
    std::string address;
    uint16_t port = 0;
    // Not for CONNECT: the URL the request log names it by, and the origin's path.
    std::string URL, path;
  };
  // Method, host and port of a request header, or nullopt.
  static std::optional<Request> parseClientHTTPHeader(const PLMData& data);
  // The header as the origin gets it: without the proxy's own header lines
  // (Proxy-Connection, Proxy-Authorization) and, unless CONNECT, with the Host of an
  // absolute target (in the place of the client's, or first when it sent none) and an
  // origin-form request line for http:// targets (the path and query, "/" when the
  // target has neither). nullopt for an empty or undecodable header.
  static std::optional<PLMData> truncateProxyInfoFromHeader(const PLMData& data, const std::string& method);

 protected:
  ConnectionPtr makeListenerSocket() override;
  void clientAccepted(const ConnectionPtr& client) override;
  void clientDidRead(const ConnectionPtr& client, PLMData& data, int64_t tag) override;
  void clientDidWrite(const ConnectionPtr& client, int64_t tag) override;
  double clientReadExtension(const ConnectionPtr& client, int64_t tag) override;
  void pathDidWrite(const ConnectionPtr& client) override;
  void pathDidRead(const ConnectionPtr& client, PLMData data) override;
  void pathDidReplyLocally(const ConnectionPtr& client, PLMData data) override;
  void pathDidNotConnect(const ConnectionPtr& client, const std::string& reason) override;
  void clientDidEndSending(const ConnectionPtr& client) override;

 private:
  explicit PLMHTTPProxyServer(std::shared_ptr<PLMTCPPath> path);
  void readClient(const ConnectionPtr& client);
  void drain(const ConnectionPtr& client);
  // Whether the answer to the last request handed on has yet to end before a request
  // (for the same destination or not) may follow it.
  bool answerPending(const ConnectionPtr& client, bool sameTarget);
  // A client that ended its sending side: its end goes on once no request of its is
  // held; one whose every answer is whole and written is ended as its close would be.
  void passOnEndOnceSent(const ConnectionPtr& client);
};
