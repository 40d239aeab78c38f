#pragma once
// PLMURLChecker: the engine's reachability and latency probe. A check sends one HTTP
// HEAD request for a URL, directly to the URL's host or through a proxy server in
// that server's protocol, and reports when the connection started, was established,
// the request was written and the first answer bytes were decoded. The policy manager
// turns these into alive checks, benchmarks and the network check.
//
// Threads: every check runs on the checker queue (the outbound connections' delegate
// queue). Each check's socket is driven by a PLMOutboundRelay, the relay every outbound
// stream runs, with the checker as its owner; each relay's news first makes sure the
// relay is the one pooled under its connection info, so news of an ended check change
// nothing. Public calls may be made from any thread.
//
// A check always goes to port 80 of the URL's host (whatever the URL's scheme or port)
// and asks for the URL's path alone. At most ten checks through servers run at once;
// later ones wait, first in first out, without a timer. Direct checks are neither
// counted nor queued.
//
// Completion: exactly once per check, on the checker queue, by whichever comes first:
// the answer, a protocol failure, a socket disconnect, the time-out, a start failure
// or shutdownAllCheckers(). Every failure reports write and read time 0.
//
// The application runs the same checker with its own options (PLMURLCheckerOptions):
// its latency checks, and its location fetch (a GET whose answer is read whole).
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "outbound/PLMOutboundRelay.h"
#include "platform/PLMDispatch.h"
#include "routing/PLMServerCheckerInfo.h"
#include "routing/PLMURLChecking.h"

class PLMRequestInfo;

// What one checker is for. The defaults are the engine's latency probe.
struct PLMURLCheckerOptions {
  std::string logTag = "PLMURLChecker";
  // GET of the path and query to the URL's own port (80 when it names none); else a
  // HEAD of the path, to an http URL's own port and to port 80 for any other scheme.
  bool getRequest = false;
  // A fixed time limit; else server_check_timeout.
  std::optional<int64_t> timeoutMilliseconds;
  // The User-Agent; else server_check_user_agent.
  std::function<std::string()> userAgent;
  // Servers that enable TCP fast open are connected with it, until a connect through
  // one of them never completes (its address is then left without it).
  bool fastOpen = false;
  // The handshake time is the kernel's round-trip time of the connection.
  bool handshakeFromRoundTrip = false;
  // The interface every check connection is bound to (never for loopback addresses).
  std::function<std::optional<std::string>()> boundInterface;
  // The answer's text and bytes go into the completion.
  bool reportsAnswer = false;
  // Whether the bytes so far make a whole answer; more are read until they do (at most
  // kMaximumAnswerLength) or the connection ends. Unset: the first bytes decoded are
  // the answer, judged as a HEAD answer.
  std::function<bool(const PLMData& answer)> answerComplete;
  // A failed single connect forgets its address as the name's fastest only for a
  // connect time-out; else also for a refusal and an unreachable host.
  bool forgetsAddressOnTimeOutOnly = false;
};
class PLMRequestLogManager;
class PLMDomainResolving;
class PLMURL;

class PLMURLChecker : public PLMURLChecking,
                      public PLMOutboundRelayOwner,
                      public std::enable_shared_from_this<PLMURLChecker> {
 public:
  using RequestInfoCompletion =
      std::function<void(bool success, std::map<uint64_t, std::shared_ptr<PLMRequestInfo>> requests)>;

  static constexpr int32_t kMaximumActiveCheckers = 10;
  // Time-outs of the connect, the request write and every read (seconds).
  static constexpr double kCheckerSocketTimeout = 5;
  static constexpr size_t kCheckerReadLength = 32768;
  static constexpr uint16_t kCheckerPort = 80;
  static constexpr size_t kMaximumAnswerLength = 1024 * 1024;

  // The engine's checker, made on first use.
  static const std::shared_ptr<PLMURLChecker>& sharedChecker();
  // A checker of its own (tools, tests, the application), set up as the shared one.
  static std::shared_ptr<PLMURLChecker> create(PLMURLCheckerOptions options = {});
  ~PLMURLChecker() override;

  void checkURL(const std::string& url, std::shared_ptr<const PLMServer> server, CheckCompletion completion) override;
  void updateCheckerParams() override;
  // The running checks as request-list entries, by connection number.
  void getRequestInfoWithCompletionHandler(RequestInfoCompletion completion);
  // Ends every waiting and running check, each reported once without an answer. With
  // a reason (the engine's stop) each running check's row ends with it; `done` runs on
  // the checker queue once every check has ended.
  void shutdownAllCheckers(std::optional<std::string> closedReason = std::nullopt, std::function<void()> done = {});

  // The single exit of a running check: reports it and frees its place.
  void removeConnectionFromPoolForMapInfo(const std::string& mapInfo, bool shouldDisconnect);
  void updateTimeoutTimerForConnection(const std::shared_ptr<PLMOutboundRelay>& relay);
  void cancelTimeoutTimerForConnection(const PLMOutboundRelay& relay);

  // Name resolution of relays given by name (the process's default unless set).
  void setResolver(std::shared_ptr<PLMDomainResolving> resolver);
  const PLMDispatchQueuePtr& checkerQueue() const { return checkerQueue_; }
  // Reads of the state, waiting for the checker queue.
  int32_t numberOfActiveChecker();
  size_t numberOfQueuedCheckers();
  int64_t latencyBenchmarkTimeout();
  // Server addresses checked without fast open from now on.
  std::set<std::string> fastOpenBlackholes();
  const PLMURLCheckerOptions& options() const { return options_; }

  // ---- the relays' news (on the checker queue)
  void relayDidConnect(PLMOutboundRelay& relay, const std::string& host, uint16_t port) override;
  void relayDidCheckFastOpen(PLMOutboundRelay& relay, bool worked, double duration) override;
  void relayDidNegotiateTLS(PLMOutboundRelay& relay, const std::string& version, const std::string& cipher,
                            bool reused) override;
  void relayDidReadData(PLMOutboundRelay& relay, PLMOutboundConnection::Pieces pieces, std::vector<std::string> fromIPs,
                        std::vector<uint16_t> fromPorts) override;
  void relayDidWrite(PLMOutboundRelay& relay, uint64_t writes) override;
  void relayDidCloseReadStream(PLMOutboundRelay& relay) override;
  void relayDidFail(PLMOutboundRelay& relay, PLMRelayFailure failure, const std::string& reason) override;
  void relayDidDisconnect(PLMOutboundRelay& relay, const std::optional<PLMError>& error) override;

 private:
  explicit PLMURLChecker(PLMURLCheckerOptions options) : options_(std::move(options)) {}
  const std::string& logTag() const { return options_.logTag; }
  std::string userAgent() const { return options_.userAgent ? options_.userAgent() : HTTPUserAgent_; }
  // The request line's target and the port for a URL, as the options ask.
  std::string requestText(const PLMURL& url, uint16_t port) const;

  // ---- the service (PLMURLChecker.cpp)
  void startCheck(PLMServerCheckerInfo info);
  void recordRequest(const PLMOutboundRelay& relay, const std::string& url, const std::string& userAgent);
  // The pooled relay when `relay` is it.
  std::shared_ptr<PLMOutboundRelay> pooled(const PLMOutboundRelay& relay) const;
  void recordClosedReason(PLMOutboundConnection& codec, const std::optional<std::string>& reason);
  // The engine's request log; nullptr in other programs.
  static PLMRequestLogManager* requestLog();
  PLMDomainResolving& resolver();
  // "connection-N(target:port) through <TAG>", the middle of every log line.
  static std::string describe(const PLMOutboundConnection& codec);

  // ---- the exchange (PLMURLCheckerExchange.cpp)
  void chooseRelay(const std::shared_ptr<PLMOutboundRelay>& relay);
  void relayResolved(const std::shared_ptr<PLMOutboundRelay>& relay, std::optional<std::string> ipv4,
                     std::optional<std::string> ipv6);
  // Connects (one address, or all at once when `candidates` holds several), then hands
  // the request to the relay.
  void connect(const std::shared_ptr<PLMOutboundRelay>& relay, const std::vector<std::string>& candidates,
               const std::string& preConnectAddresses);

  const PLMURLCheckerOptions options_;
  PLMDispatchQueuePtr checkerQueue_;
  std::shared_ptr<PLMDomainResolving> resolver_;
  std::set<std::string> fastOpenBlackholes_;
  int32_t numberOfActiveChecker_ = 0;
  std::deque<PLMServerCheckerInfo> queuedChecker_;
  std::map<std::string, std::shared_ptr<PLMOutboundRelay>> tcpConnectionPool_;
  // Why a pooled check failed, by its connection, until it finishes (on the checker's queue).
  std::map<std::string, std::string> failures_;
  std::map<std::string, CheckCompletion> checkCompletionHandlerPool_;
  std::string HTTPUserAgent_;
  int64_t latencyBenchmarkTimeout_ = 0;
  bool TCPMaxReceiveBufferEnabled_ = false;
};
