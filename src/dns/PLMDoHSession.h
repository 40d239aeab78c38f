#pragma once
// PLMDoHSession: the resolver's DNS-over-HTTPS client, libcurl's multi interface driven
// on the resolver queue (descriptor sources and one timer of the dispatch layer; no
// thread of its own).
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
// * Reply. The HTTP status, the body (at most 65,535 bytes, a DNS message's limit),
//   the protocol that carried it ("h2", "http/1.1") and whether a new connection was
//   made for it. A request that fails on a kept connection before any answer (the
//   server dropped it, e.g. on a restart) is sent once more on a new connection.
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

class PLMDoHSession : public std::enable_shared_from_this<PLMDoHSession> {
 public:
  struct Request {
    std::string URL;
    PLMData body;
    std::optional<std::string> userAgent;
    // "host:port:address" entries handed to libcurl as the host's resolution.
    std::vector<std::string> resolve;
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

  static std::shared_ptr<PLMDoHSession> create(PLMDispatchQueuePtr queue);
  ~PLMDoHSession();
  PLMDoHSession(const PLMDoHSession&) = delete;
  PLMDoHSession& operator=(const PLMDoHSession&) = delete;

  // Starts a request; answers its identifier.
  uint64_t start(Request request, Completion completion);
  // Stops the listed requests that are still running.
  void cancel(const std::vector<uint64_t>& identifiers);
  size_t runningCount() const { return transfers_.size(); }

  struct Transfer;

 private:
  explicit PLMDoHSession(PLMDispatchQueuePtr queue);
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
};
