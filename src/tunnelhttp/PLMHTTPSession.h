#pragma once
// PLMHTTPSession: one request/response exchange of the engine's HTTP client. It carries
// the request, its completion, the connection that serves it, the counters of
// redirects, retries and reuse, the response buffers, the recording state and, for an
// https URL, the client-side TLS session. Its own work is sealing (request bytes to wire
// bytes) and unsealing (wire bytes to response bytes), running the TLS handshake on the
// way; every outcome goes to its delegate, the HTTP client. HTTP itself (framing, the
// time-out, redirects, retries, reuse) is the client's.
//
// Threads: no lock. Every call comes from the client's serial queue, and the delegate is
// called synchronously from inside sealData/unsealData (the TLS callbacks run there).
// States: 0 active, 1 failed in TLS (then both directions drop their input silently),
// 2 finished (set by the client).
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outbound/PLMFlow.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMValue.h"
#include "tunnelhttp/PLMHTTPClientRequest.h"

class PLMHTTPSession;
class PLMSSLObject;
struct PLMHTTPResponseState;

class PLMHTTPSessionDelegate {
 public:
  virtual ~PLMHTTPSessionDelegate() = default;
  // Bytes for the connection: the plain request, or TLS records.
  virtual void httpSessionDidSealedData(PLMHTTPSession& session, PLMData data) = 0;
  virtual void httpSessionDidSealWithError(PLMHTTPSession& session, const std::string& error) = 0;
  // Response bytes; nullopt when TLS moved on without any.
  virtual void httpSessionDidUnsealedData(PLMHTTPSession& session, std::optional<PLMData> data) = 0;
  virtual void httpSessionDidUnsealWithError(PLMHTTPSession& session, const std::string& error) = 0;
};

class PLMHTTPSession {
 public:
  enum State : uint64_t { kStateActive = 0, kStateFailed = 1, kStateFinished = 2 };
  // Writes to the TLS session go in pieces of at most this; reads use this scratch size.
  static constexpr size_t kTLSWritePiece = 32768;
  static constexpr size_t kTLSReadScratch = 16384;

  PLMHTTPSession(PLMHTTPClientRequest request, PLMHTTPSessionCompletion completion);
  ~PLMHTTPSession();
  PLMHTTPSession(const PLMHTTPSession&) = delete;
  PLMHTTPSession& operator=(const PLMHTTPSession&) = delete;

  // Seconds since 2001-01-01 UTC.
  static double currentTimestamp();

  // Plain: always; TLS: between the handshake's end and the close.
  bool isReadyToSendHTTPRequest() const;
  void sealData(PLMData data);
  void unsealData(PLMData data);

  // ---- the exchange (the client sets and reads these)
  PLMHTTPClientRequest request;
  PLMHTTPSessionCompletion httpSessionCompletionHandler;
  std::string taskIdentifier;
  std::string connectionIdentifier;
  // The handle of its connection's flow on the path.
  PLMFlowId flow;
  PLMHTTPSessionDelegate* delegate = nullptr;  // the client, which outlives its sessions
  uint64_t state = kStateActive;
  bool handlerAlreadyCalled = false;
  bool overTLS = false;
  bool skipCertVerify = false;
  std::string host;
  uint16_t port = 80;
  int32_t redirectionCount = 0, retryCount = 0, reuseCount = 0;
  double activeTimeInterval = 0;
  std::shared_ptr<PLMDispatchTimer> timeoutTimer;
  std::deque<PLMData> pendingHTTPRequestData;

  // ---- the response (the client's parser)
  // The head's bytes until it is complete.
  PLMData rawHTTPResponseHeaderCacheData;
  // Set once the head is complete; its body sink deletes a spilled file when it goes.
  std::unique_ptr<PLMHTTPResponseState> response;
  bool responseHeaderComplete = false;
  // Whether any response byte arrived for the current request (a retry is safe only
  // without one).
  bool responseStarted = false;
  int64_t rawResponseLength = 0, plainResponseLength = 0;

  // ---- recording for the HTTP analyzer
  bool dumpEnabled = false;
  int64_t dumpIndex = -1;
  bool dumpFinishedReponseHeader = false;

  // Forgets the response of the previous request on this connection (its spilled body
  // file goes with it).
  void resetResponse();

  struct TLSCallbacks;

 private:
  // Writes plaintext through the TLS session in pieces; false (state 1, reported) on failure.
  bool writeThroughTLS(const PLMData& data);
  void failSeal(int32_t code);

  std::unique_ptr<PLMSSLObject> sslClient_;
  PLMData sslData_;  // received TLS bytes the session has not taken yet
  std::optional<std::vector<PLMData>> tlsPendingPlaintextData_;
};
