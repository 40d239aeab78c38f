#pragma once
// PLMDoHSession: the resolver's DNS-over-HTTPS client: libcurl's multi interface for
// HTTP/2 and HTTP/1.1, and our own HTTP/3 connections (PLMHTTP3Connection), all driven
// on the resolver queue (descriptor sources and timers of the dispatch layer; no thread
// of its own).
//
// Contract
// --------
// * Queue. start() and cancel() are called on the queue given at creation; every
//   completion runs there, exactly once (a cancelled request completes with
//   PLMURLErrorCancelled, after the call that cancelled it has returned).
// * Requests. POST of a DNS message with "accept" and "content-type"
//   "application/dns-message" and the given User-Agent; HTTP/2 over TLS preferred and
//   multiplexed, at most one connection per host, kept for later requests; the whole
//   request limited to 5 seconds. The server's certificate is checked against the
//   system store (or SSL_CERT_FILE) and the URL's host name. The host's address comes
//   from the caller (resolved by the resolver itself, never by the system's resolver);
//   no proxy, whatever the environment says. Sockets carry the engine's mark.
// * HTTP/3. A request that prefers it goes over QUIC (ALPN "h3") on one connection per
//   host and port, kept for later requests, without waiting for the server to announce
//   HTTP/3. A server that does not answer over QUIC gets the request over HTTP/2 within
//   the same 5 seconds: when its port refuses, its handshake fails, or no handshake is
//   done within a second, and when a request dies on the connection before its answer.
//   After a failed handshake the server is asked over HTTP/2 only, for five minutes.
//   The first fall-back to HTTP/2 of each server is logged. A kept connection that dies
//   before the answer, or stays silent for a second after the request (the server lost
//   it), gives the request once more to a new connection.
// * Reply. The HTTP status, the body (at most 65,535 bytes, a DNS message's limit),
//   the protocol that carried it ("h3", "h2", "http/1.1") and whether a new connection
//   was made for it. A request that fails on a kept connection before any answer (the
//   server dropped it, e.g. on a restart) is sent once more on a new connection.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"
#include "platform/PLMValue.h"

class PLMHTTP3Connection;

class PLMDoHSession : public std::enable_shared_from_this<PLMDoHSession> {
 public:
  struct Request {
    std::string URL;
    PLMData body;
    std::optional<std::string> userAgent;
    // The address of the URL's host; none when the host is an address itself.
    std::optional<std::string> address;
    bool preferHTTP3 = false;
  };
  struct Reply {
    std::optional<PLMError> error;  // kPLMURLErrorDomain codes
    int64_t statusCode = 0;
    PLMData body;
    std::string protocolName;
    bool newConnection = false;
  };
  using Completion = std::function<void(Reply reply)>;

  static constexpr int64_t kTimeoutMilliseconds = 5000;
  static constexpr size_t kMaximumBody = 65535;
  // How long a QUIC handshake may take before the request goes over HTTP/2.
  static constexpr std::chrono::milliseconds kHTTP3HandshakeWait{1000};
  // How long a server whose QUIC handshake failed is asked over HTTP/2 only.
  static constexpr std::chrono::minutes kHTTP3RetryInterval{5};

  static std::shared_ptr<PLMDoHSession> create(PLMDispatchQueuePtr queue);
  ~PLMDoHSession();
  PLMDoHSession(const PLMDoHSession&) = delete;
  PLMDoHSession& operator=(const PLMDoHSession&) = delete;

  // Starts a request; answers its identifier.
  uint64_t start(Request request, Completion completion);
  // Stops the listed requests that are still running.
  void cancel(const std::vector<uint64_t>& identifiers);
  size_t runningCount() const { return transfers_.size() + http3Tasks_.size(); }
  // The HTTP/3 connections kept.
  size_t HTTP3ConnectionCount() const;

  struct Transfer;
  struct HTTP3Task;

 private:
  explicit PLMDoHSession(PLMDispatchQueuePtr queue);
  // The HTTP/2 (or HTTP/1.1) transfer of a request, within `timeout`.
  void startTransfer(uint64_t identifier, Request request, Completion completion, std::chrono::milliseconds timeout);
  // HTTP/3: false when the request is to go over HTTP/2 straight away.
  bool startHTTP3(uint64_t identifier, Request& request, Completion& completion);
  void dispatchHTTP3(uint64_t identifier);
  void onHTTP3Timer(uint64_t identifier);
  void armHTTP3Timer(HTTP3Task& task);
  // The request goes on over HTTP/2 with the time it has left.
  void fallBack(uint64_t identifier, const std::string& reason);
  // The server's QUIC connection failed: every request waiting on it falls back.
  void abandonHTTP3(const std::string& key, const std::string& reason);
  void finishHTTP3(uint64_t identifier, Reply reply);
  void drive(int fd, int action);
  void finishDone();
  void finish(uint64_t identifier, Reply reply);
  static int socketCallback(void* easy, int fd, int what, void* session, void* socketData);
  static int timerCallback(void* multi, long milliseconds, void* session);

  PLMDispatchQueuePtr queue_;
  void* multi_ = nullptr;
  bool closing_ = false;  // curl's callbacks during the teardown change nothing
  uint64_t nextIdentifier_ = 1;
  std::map<uint64_t, std::unique_ptr<Transfer>> transfers_;
  struct Watch {
    std::shared_ptr<PLMDispatchSource> read, write;
  };
  std::map<int, Watch> watches_;
  std::shared_ptr<PLMDispatchTimer> timer_;

  struct HTTP3Server {
    std::shared_ptr<PLMHTTP3Connection> connection;
    std::optional<std::chrono::steady_clock::time_point> HTTP2Until;
    bool fallBackLogged = false;
  };
  // By "host:port".
  std::map<std::string, HTTP3Server> http3Servers_;
  std::map<uint64_t, std::unique_ptr<HTTP3Task>> http3Tasks_;
};
