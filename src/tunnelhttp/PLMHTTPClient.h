#pragma once
// PLMHTTPClient: the engine's own HTTP/1.1 client. Scripts in the engine fetch through
// it, so their requests leave by the engine's TCP path and its routing (or through a
// policy the request names), and the HTTP analyzer records them like any traffic.
//
// Contract
// --------
// * Queue. One serial queue ("com.ambrelio.pellumo.http-client-queue") owns every
//   session, both pools and the connection counter. Starts and the discards may be
//   called from any thread and run there; the path delivers its callbacks there (the
//   client is the path's HTTP-client delegate); timers fire there; completions run there.
// * Connections are named "http-connection-N" (N counts from 1) and are flows of the TCP
//   path under that name. A finished exchange whose framing allows it parks its
//   connection for the next request to the same host, port, scheme and certificate
//   checking; a request that names a policy never shares one. At most 36 connections
//   are parked; one idle more than 60 seconds is closed.
// * Every request ends exactly once: delivered (body blocks and response), failed (a
//   short text: "Invalid host", "timeout", "too many redirections", ...), or carried on
//   by a redirect or retry session under the same task identifier.
// * Writes go one at a time: the next piece is sealed when the previous one's write
//   finished (and, over TLS, only once the handshake has).
// * A retry happens only when the connection closed cleanly before any response byte,
//   and the method is idempotent or the connection was a parked one (a POST is never
//   sent twice on a fresh connection); at most 4 per request.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "paths/PLMOutboundPath.h"
#include "platform/PLMDispatch.h"
#include "tunnelhttp/PLMHTTPSession.h"

class PLMTCPPath;
class PLMURL;

// Where the client's cookies live (the app group's jar in the engine): the Cookie header
// a request to a URL carries, and the Set-Cookie values a response from a URL gave.
struct PLMHTTPClientCookies {
  std::function<std::optional<std::string>(const std::string& url)> headerForURL;
  std::function<void(const std::vector<std::string>& setCookies, const std::string& url)> store;
};

class PLMHTTPClient : public PLMOutboundPathDelegate,
                      public PLMHTTPSessionDelegate,
                      public std::enable_shared_from_this<PLMHTTPClient> {
 public:
  using SessionPtr = std::shared_ptr<PLMHTTPSession>;

  static constexpr const char* kLogTag = "PLMHTTPClient";
  static constexpr int32_t kMaxReuseCount = 2147483647;
  static constexpr int64_t kDefaultTimeoutSeconds = 6;
  static constexpr double kReuseIdleLimit = 60;
  static constexpr size_t kReusePoolLimit = 36;
  static constexpr int32_t kMaxRetries = 4;
  static constexpr size_t kMaxHeaderLength = 65536;
  static constexpr size_t kBodyMemoryLimit = 4194304;
  static constexpr int32_t kMaxRedirects = 7;
  static constexpr size_t kBlockSize = 32768;
  // A response body (raw, and decoded) larger than this fails the request.
  static constexpr size_t kMaxBodyLength = 64 * 1024 * 1024;
  // The local source under which the TCP path knows the client's flows.
  static constexpr uint64_t kLocalSourceHTTPClient = 3;

  static const std::shared_ptr<PLMHTTPClient>& defaultClient();
  static std::shared_ptr<PLMHTTPClient> create();
  ~PLMHTTPClient() override;

  // The TCP path the connections go through; the client becomes its HTTP-client delegate.
  void updateOutboundPath(std::shared_ptr<PLMTCPPath> path);
  void updateHTTPAnalyzerState(int64_t level);
  // Without a jar no cookie is sent or kept.
  void setCookies(PLMHTTPClientCookies cookies);

  // Starts an exchange (a new session for the request) and answers its task identifier.
  std::string startRequest(PLMHTTPClientRequest request, PLMHTTPSessionCompletion completion);
  void startRequestForHTTPSession(SessionPtr session, bool ignoreTimeout = false);
  void checkAndDiscardReuseSessions();
  void discardReuseSessions();
  void discardLessUsefulReuseSession();
  void forceTimeoutRequestForHTTPSession(PLMFlowId flow);

  // ---- the request and response texts (pure)
  // The request target: the path ("/" when empty) and the query; never the fragment.
  static std::string requestTarget(const PLMURL& url);
  // The header block of a request (its cookies already looked up), then the body blocks.
  static std::vector<PLMData> requestPieces(const PLMHTTPClientRequest& request,
                                            const std::optional<std::string>& cookieHeader);
  // The fields of a response head after its status line. Set-Cookie lines are
  // collected into `setCookies` and joined with ", " under "Set-Cookie".
  static PLMHTTPClientHeaders extractHeadersFromHeaderString(std::string_view text,
                                                             std::vector<std::string>* setCookies = nullptr);
  static bool isIdempotentMethod(std::string_view method);

  // ---- reads of the state (tests), waiting for the queue
  size_t activeSessionCount();
  size_t reuseSessionCount();
  const PLMDispatchQueuePtr& httpClientQueue() const { return queue_; }

  // ---- path callbacks (on the client queue)
  void outboundPathDidNotConnect(PLMOutboundPath& path, const PLMFlowRef& tunnelMapInfo,
                                 const std::optional<PLMError>& error) override;
  void outboundPathDidConnect(PLMOutboundPath& path, const PLMFlowRef& tunnelMapInfo) override {}
  void outboundPathDidDisconnect(PLMOutboundPath& path, const PLMFlowRef& tunnelMapInfo,
                                 const std::optional<PLMError>& error) override;
  void outboundPathDidWriteData(PLMOutboundPath& path, const PLMFlowRef& tunnelMapInfo) override;
  void outboundPathDidReadData(PLMOutboundPath& path, PLMData data, const PLMFlowRef& tunnelMapInfo) override;
  void outboundPathDidCloseAllOutboundConnections(PLMOutboundPath& path, const std::optional<PLMError>& error) override;
  void outboundPathDidReplyPlainRewriteData(PLMOutboundPath& path, PLMData data,
                                            const PLMFlowRef& tunnelMapInfo) override;

  // ---- session callbacks (on the client queue, from inside seal/unseal)
  void httpSessionDidSealedData(PLMHTTPSession& session, PLMData data) override;
  void httpSessionDidSealWithError(PLMHTTPSession& session, const std::string& error) override;
  void httpSessionDidUnsealedData(PLMHTTPSession& session, std::optional<PLMData> data) override;
  void httpSessionDidUnsealWithError(PLMHTTPSession& session, const std::string& error) override;

  struct Response;

 private:
  PLMHTTPClient();
  void start(SessionPtr session, bool ignoreTimeout);
  SessionPtr active(PLMFlowId flow) const;
  // Ends the request with a failure text: its timer and pool entry go, its connection
  // closes, and the completion runs unless it already did.
  void fail(const SessionPtr& session, const std::string& error, bool closeConnection = true);
  void finishWithCompletion(PLMHTTPSession& session, std::optional<std::vector<PLMData>> body,
                            std::optional<PLMHTTPClientResponse> response, std::optional<std::string> error);
  void close(PLMFlowId flow);
  void moveHTTPSessionToReusePool(const SessionPtr& session);
  void updateReuseSession(PLMHTTPSession& parked, PLMHTTPSession& next);
  SessionPtr retryHTTPSessionForSession(const PLMHTTPSession& old);
  SessionPtr redirectHTTPSessionForSession(const PLMHTTPSession& old, const PLMURL& url, int64_t status);
  void armTimeout(const SessionPtr& session);
  void cancelTimeout(PLMHTTPSession& session);
  // Records the request (analyzer, request log) and answers its pieces.
  std::vector<PLMData> constructDataForHTTPSession(PLMHTTPSession& session);
  void sealNextPiece(PLMHTTPSession& session);

  // ---- the response (PLMHTTPClientResponse.cpp)
  void handleResponseBytes(const SessionPtr& session, std::optional<PLMData> data);
  // The steps of a response: its head (interim answers passed over; `body` gets what
  // followed the final head), the framing it announces, and its body bytes. Failures
  // have ended the session already.
  enum class HeadProgress { Waiting, Failed, Complete };
  HeadProgress collectResponseHead(const SessionPtr& session, const PLMData& data, PLMData& body);
  bool startResponse(const SessionPtr& session);
  bool takeResponseBody(const SessionPtr& session, const PLMData& body);
  void handleConnectionEnd(const SessionPtr& session);
  void completeResponse(const SessionPtr& session);

  PLMDispatchQueuePtr queue_;
  std::shared_ptr<PLMTCPPath> path_;
  // By the handle of each session's flow on the path.
  std::map<PLMFlowId, SessionPtr> httpSessionPool_;
  std::map<PLMFlowId, SessionPtr> httpSessionIdleForReusePool_;
  uint64_t connectionIndex_ = 0;
  bool dumpEnabled_ = false;
  PLMHTTPClientCookies cookies_;
};
