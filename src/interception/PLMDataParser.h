#pragma once
// One TCP flow as the inspection engine sees it. The TCP stack gives every flow a
// parser, feeds it every byte the device sends (parseRequest) and every byte the
// server sends (parseResponse), and writes out what comes back through the delegate:
// towards the server by didParsedRequest, towards the device by didParsedResponse.
//
// A parser made without a server name works on plain bytes: HTTP/1.1 is followed
// request by request (rewrites, capture), anything else passes unchanged. A parser made
// with a server name (also an empty one) terminates TLS on both sides: towards the
// device a TLS server with a leaf of the engine's own authority, towards the server a
// TLS client; the plaintext takes the same road.
//
// The device side is the left side, the server side the right side.
//
// Contract
// --------
// * Queue. Every call and every delegate call happens on the owner's queue (the
//   stack's); delegate calls come synchronously from inside the calls that feed bytes.
//   Script results hop back to that queue before they touch the parser.
// * Admission. At most kMaxRunningMitM parsers terminate TLS at once; a TLS flow that
//   finds no room keeps its bytes and waits until activateQueuedProcess.
// * Pacing. Bytes for the device leave one queued piece (at most 32 KiB of
//   plaintext) per pull: the owner pulls the next with
//   continueHandleForCallbackHTTPResponsePendingData once the last is out, and reads
//   the server again only when nothing is queued.
// * Requests. The device's bytes are cut into heads and bodies by the framer the local
//   HTTP proxy port uses (PLMHTTPRequestFramer, heads read by PLMHTTPRequestReader):
//   every request an origin would read is read, pipelined ones too. A head is decided
//   on whole; the next one waits until the exchange before it has ended (the response
//   side follows one exchange at a time). Bytes that surely begin a request are held
//   until its head is whole; other first bytes (another protocol's token) for at most
//   the stack's first-payload wait, then they pass unchanged for good. When the device
//   ends its direction (endRequest) a head cut short is read as far as it goes. A head
//   the reader or the framer refuses (over kRequestHeadLimit, a body length that
//   cannot be told, a folded line, a broken chunk), one naming a host that is not
//   UTF-8, or bytes that are no request after one, end the flow: an origin refuses
//   them too. A head past kRequestHeaderLimit is named and its URL rules apply; one
//   whose rule reads or rewrites the head or the body is refused (padding must not
//   carry a request past its rule). A refused head is answered as an origin answers
//   it, 431 for its length, else 400, and the flow ends (didSendResponseForRequest),
//   while no earlier answer is owed and the server owes none for it (a request a body
//   rule still holds has not left); else, and for bytes that are no request, the flow
//   ends unanswered. What every flow holds of heads not yet whole is summed
//   (PLMHeldHeadBudget): past that budget the flow holding longest is ended.
// * Errors. A TLS failure is reported once (didParseWithError, side and status); a
//   parsing failure that must end the flow is reported by didTerminateWithError. The
//   parser never tears anything down itself: the owner ends the flow.
// * Lifetime. The owner holds the parser; freeing it closes both TLS sessions and
//   deletes its spill files.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/PLMHTTPRequestFramer.h"
#include "foundation/PLMHTTPResponseFraming.h"
#include "interception/PLMBodyData.h"
#include "interception/PLMHTTPHeaders.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMValue.h"
#include "tunnel/PLMTCPFlowParser.h"

class PLMRewrite;
struct x509_st;
class PLMTLSMemorySession;
class PLMHeldBody;
struct PLMHTTPRequestHead;
struct PLMInspectedRequest;

class PLMDataParser final : public PLMTCPFlowParser, public std::enable_shared_from_this<PLMDataParser> {
 public:
  using RewritePtr = std::shared_ptr<const PLMRewrite>;

  // Values of analyzeState.
  enum AnalyzeState : uint64_t {
    kWaitingForRequest = 0,
    kRequestHead = 1,
    kRequestBody = 2,
    kResponseHead = 3,
    kResponseBody = 4,
    kScriptAnswers = 5,
    kNotAnalysable = 6,
  };
  // Bits of tlsStateOptions.
  enum : uint64_t {
    kLeftSessionMade = 1,
    kLeftCertificateDone = 2,
    kLeftClosed = 4,
    kRightHandshakeDone = 8,
    // A close_notify came from the server, from the device; ours went to each.
    kRightClosedCleanly = 16,
    kLeftClosedCleanly = 32,
    kRightCloseSent = kPLMParserTLSClosedTowardServer,
    kLeftCloseSent = 128,
  };
  // Codes of didTerminateWithError.
  enum : uint64_t {
    kTerminateScript = 3,
    kTerminateRequestRule = 4,
    kTerminateNoScript = 5,
    kTerminateHeldBody = 7,
    kTerminateRequestHead = 8,
  };

  static constexpr int64_t kMaxRunningMitM = 384;
  static constexpr int64_t kMitMPressureAbove = 128;
  static constexpr size_t kPieceSize = 32768;
  static constexpr size_t kRequestHeaderLimit = 65536;  // a head a rule may rewrite
  static constexpr size_t kRequestHeadLimit = 1048576;  // a head read at all
  static constexpr size_t kResponseHeaderLimit = 65536;
  static constexpr size_t kHeldBodyLimit = 6291456;
  static constexpr size_t kHeldBodyInMemory = 4194304;
  static constexpr size_t kTextRewriteLimit = 4194304;
  static constexpr size_t kScriptBodyLimit = 12582912;
  static constexpr size_t kMinScriptLength = 7;
  // Device bytes that may wait while a script decides: twice the largest receive window
  // the device is given, which stays closed by what waits.
  static constexpr size_t kDeferredRequestLimit = 1048576;

  static std::shared_ptr<PLMDataParser> make(std::weak_ptr<PLMTCPFlowParserDelegate> delegate,
                                             PLMDispatchQueuePtr delegateQueue, PLMTCPFlowParserOptions options);
  ~PLMDataParser() override;

  // ---- class-wide state
  static bool canHandleNewMitMConnections();
  static bool underMitMPressure();
  static int64_t runningMitMCount();
  // The next capture record number: the request log's one counter, shared by every
  // part of the engine that records (PLMRequestLogManager::fetchHTTPRecordIndex).
  static int64_t fetchIndex();
  static size_t supportedMaxRewriteRequestSizeForAction(uint64_t action);
  static bool shouldDumpHTTPContent();
  // A script rule runs only with a runner installed and a cached script of at least
  // kMinScriptLength characters.
  static bool scriptRunnable(const PLMRewrite& rule);

  // A script-echo rule's answer, made before any connection: the script runs with the
  // request's URL, target, scheme, method and header lines; `completion` gets one whole
  // HTTP/1.1 response (its body gzip-coded) or nullopt (no script, a failed or unusable
  // result, or no result within `timeout`), once. `engineStarted` gets the engine's
  // identifier. Returns at once.
  static void echoResponseWithRewrite(const RewritePtr& rewrite, const std::string& url,
                                      const std::optional<std::string>& path, const std::optional<std::string>& scheme,
                                      const std::optional<std::string>& method,
                                      const std::optional<std::string>& headers,
                                      std::function<void(std::string)> engineStarted,
                                      std::function<void(std::optional<PLMData>)> completion,
                                      PLMDuration timeout = std::chrono::seconds(6));

  // ---- PLMTCPFlowParser
  void parseRequest(PLMData data) override;
  void parseResponse(PLMData data) override;
  void parseRewriteResponse(PLMData data) override;
  void endRequest() override;
  void endResponse() override;
  const std::string& identification() const override { return options_.identification; }
  const std::optional<std::string>& serverNameIndication() const override { return options_.serverNameIndication; }
  bool isRunningMitM() const override { return runningMitM_; }
  void activateQueuedProcess() override;
  bool stillParsingResponse() const override { return stillParsingResponse_; }
  void setStillParsingResponse(bool value) override { stillParsingResponse_ = value; }
  bool answerOwed() const override { return !noAnswerOwed(); }
  bool hasCallbackHTTPResponsePendingData() const override { return !pendingPieces_.empty(); }
  void continueHandleForCallbackHTTPResponsePendingData() override { continueHandlePendingPiece(); }
  uint64_t SSLLeftSideWriteInBufferLeftLength() const override { return leftWriteInLeft_; }
  uint64_t tlsStateOptions() const override { return tlsStateOptions_; }
  void setDelegate(std::weak_ptr<PLMTCPFlowParserDelegate> delegate) override { delegate_ = std::move(delegate); }

  // ---- reads for tests and the owner
  uint64_t analyzeState() const { return analyzeState_; }
  int64_t sequenceNumber() const { return sequenceNumber_; }
  int64_t index() const { return index_; }
  const std::optional<std::string>& absoluteHTTPRequestURLString() const { return requestURL_; }
  bool requestCancelled() const { return requestCancelled_; }
  uint64_t outHTTPResponseAnalyzeState() const { return framing_.state(); }
  size_t pendingPieceCount() const { return pendingPieces_.size(); }

  // ---- the delivery queue (towards the device)
  // Appends, cut into pieces of kPieceSize.
  void enqueuePendingPiece(std::span<const uint8_t> bytes);
  // Sent at once when nothing is queued, else queued whole behind the rest.
  void dispatchPassthroughHTTPResponse(PLMData bytes);
  // Queues the pieces in order, then sends the first queued one.
  void handleHTTPResponsePieces(std::vector<PLMData> pieces);
  // Sends the first queued piece; false when none was queued.
  bool continueHandlePendingPiece();

 private:
  PLMDataParser(std::weak_ptr<PLMTCPFlowParserDelegate> delegate, PLMDispatchQueuePtr delegateQueue,
                PLMTCPFlowParserOptions options);
  std::shared_ptr<PLMTCPFlowParserDelegate> delegate() const { return delegate_.lock(); }
  bool isTLSFlow() const { return options_.serverNameIndication.has_value(); }

  // ---- TLS termination (PLMDataParser.cpp)
  void parseRequest(std::optional<PLMData> data, bool checkMitMCapability);
  void firstContact();
  bool makeLeftSession(const std::shared_ptr<x509_st>& leaf);
  void clientHandshakeStep();
  void leftSideConnected();
  void checkLeftSideMitMEarlyData();
  bool startRightSession();
  void startServerHandshake();
  void rightHandshakeStep();
  void rightSideConnected();
  void sendPendingTLSRequestBlocks();
  void updateLeftSideTLSStateAndCacheCertificate();
  void reportTLSError(uint64_t side, int32_t status);
  void sendRecordsToClient(PLMData records);
  void sendRecordsToServer(PLMData records);
  // Our close_notify to the server (or the device): once each, on a session past its
  // handshake.
  void sendCloseNotify(bool toServer);
  // The device closed its TLS cleanly: the server is told so, and the device answered.
  void deviceClosedTLS();
  // Encrypts and sends to the server in pieces; false after an error was reported.
  bool writeToServer(std::span<const uint8_t> bytes);
  // Encrypts and sends to the device in pieces; false after an error was reported.
  bool writeToClient(std::span<const uint8_t> bytes);
  bool writeThrough(const std::unique_ptr<PLMTLSMemorySession>& session, uint64_t side, std::span<const uint8_t> bytes,
                    uint64_t& leftToWrite);

  // ---- per exchange
  void resetParserInfo();

  // ---- request side (PLMDataParserRequest.cpp)
  void parseHTTPRequest(std::optional<PLMData> data);
  // Hands on what the framer cut from the device's bytes, as far as it may now.
  void takeRequests();
  // The device's bytes that wait for the exchange before them, a script or the upgrade's
  // answer; they are taken again from resumeRequests.
  void resumeRequests();
  bool exchangeOpen() const;
  // A head not yet whole: held, the wait timed for bytes that may be no request;
  // true when it was decided on at once (no queue to time on).
  bool holdRequestHead();
  bool surelyRequest();
  bool firstBytesOfAnotherProtocol();
  void notARequest();
  void refuseRequestHead(const std::string& reason);
  // No answer of an earlier request is on its way to the device (or may still be).
  bool noAnswerOwed() const;
  // A refused head answered as an origin answers it, `status` with `why` for its body
  // and the connection's end. `recorded`: the head has a capture of its own, which
  // takes the answer (a head the framer refused has none: the one before is another's).
  void answerRefusedHead(std::string_view method, std::string_view status, const std::string& why, bool recorded);
  void accountHeldHead();
  void endHeldHeadForBudget();
  // The name the connection was made for, the host of a request that names none.
  std::string connectionHost() const;
  void newRequest(PLMData head, const PLMHTTPRequestHead& read);
  // The hold's wait ran out: bytes that are still no sure request pass for good.
  void endRequestHeadWait();
  void cancelRequestHeadWait();
  RewritePtr chooseForwardRewrite(const PLMData& head, const PLMInspectedRequest& request, size_t fieldsStart,
                                  const std::vector<std::string>& headTexts,
                                  std::optional<std::string>& optionalHeaders);
  void applyRequestRule(const RewritePtr& rule, PLMData header, std::vector<std::string> headTexts);
  void answerContinueForHeldRequest();
  void requestBody(PLMData data);
  void commonEnd(PLMData data, const RewritePtr& rule);
  void applyRequestHeaderRule(const RewritePtr& rule, PLMData header, const std::vector<std::string>& headTexts);
  void applyRequestBodyRule(const RewritePtr& rule);
  PLMBodyDataPtr completeRequestBody(const PLMHTTPHeaders& headers, bool chunked, size_t limit, bool& wait);
  void rewriteRequestBodyText(const RewritePtr& rule, const PLMBodyData& decoded, const std::string& charset,
                              uint64_t option, bool chunked, const PLMHTTPHeaders& headers);
  void giveUpRequestRule(const RewritePtr& rule);
  void waitForRequestBody(const RewritePtr& rule);
  void recordRequestHeader(std::span<const uint8_t> bytes);
  void recordRequestBody(std::span<const uint8_t> bytes);
  // ---- request exit (PLMDataParserRequest.cpp)
  void handleHTTPRequest(PLMData data);
  void handleHTTPRequestPieces(std::span<const uint8_t> data);
  void lookUpBackwardRewrite(const PLMData& data);

  // ---- response side (PLMDataParserResponse.cpp)
  void parseHTTPResponse(std::optional<PLMData> data);
  void collectResponseHeader(PLMData data, RewritePtr rule);
  void passHeaderOn(PLMData firstBody);
  void applyResponseHeaderRule(const RewritePtr& rule, PLMData firstBody);
  void responseBody(PLMData data, RewritePtr rule);
  void holdResponseBody(PLMData data, const RewritePtr& rule);
  void passHeldResponseOn(PLMData newBytes);
  void applyResponseBodyRule(const RewritePtr& rule, const PLMBodyDataPtr& body, bool chunked,
                             const std::string& charset);
  void sendRewrittenBody(const PLMData& newBody, bool chunked);
  void recordResponseHeader(std::span<const uint8_t> bytes);
  void recordResponseBody(std::span<const uint8_t> bytes);

  // ---- scripts (PLMDataParserScripts.cpp)
  using ScriptDone = std::function<void(PLMDataParser&, std::optional<PLMValue>)>;
  using ScriptFailed = std::function<void(PLMDataParser&, const std::string&)>;
  // What a request script's result asks for, read with the request's own values as
  // defaults; `any` when it named a method, path, URL or headers.
  struct RequestResultFields {
    std::string method, target;
    std::vector<PLMHTTPHeaders::Line> lines;
    std::optional<std::string> host;
    bool any = false;
  };
  // Runs at once on the parser's queue, else (or with alwaysLater) in a later task there;
  // nothing when the parser is gone by then.
  void onDelegateQueue(std::function<void(PLMDataParser&)> work, bool alwaysLater = false);
  bool startScript(const RewritePtr& rule, int32_t internalType, std::vector<PLMData> requestBlocks,
                   std::optional<PLMDictionary> response, std::vector<PLMData> responseBlocks, ScriptDone done,
                   ScriptFailed failed);
  void clearScriptEngine();
  PLMDictionary scriptRequestDictionary(bool withCharset) const;
  PLMDictionary scriptResponseDictionary(int64_t status, const PLMHTTPHeaders& headers,
                                         const std::optional<std::string>& charset) const;
  void scriptFinished();
  void sendRequestUnchanged(PLMData header, PLMData body);
  void launchRequestScript(const RewritePtr& rule, PLMData header, PLMData body, const PLMBodyDataPtr& decoded,
                           uint64_t option);
  void releaseHeldRequest(PLMData header, PLMData lead);
  RequestResultFields readRequestResult(const PLMDictionary& result) const;
  void doneWithScriptRequestHeaderResult(const PLMDictionary& result, PLMData lead, PLMData header);
  void doneWithScriptRequestResult(const PLMDictionary& result, PLMData body, PLMData header, uint64_t decodedLength,
                                   uint64_t option);
  void doneWithScriptEchoResponseResult(const PLMDictionary& result, PLMData body, PLMData header, bool preferAsync);
  // The head of a local answer, or nullopt when the result's status or headers have
  // the wrong type.
  static std::optional<PLMData> localAnswerHead(const PLMDictionary& result, uint64_t length, const char* gzipLine);
  void launchResponseHeaderScript(const RewritePtr& rule, PLMData firstBody);
  void launchResponseBodyScript(const RewritePtr& rule, const PLMBodyDataPtr& decoded, bool chunked,
                                const std::string& charset);
  void doneWithScriptBodyResult(const std::optional<PLMValue>& result, bool chunked, uint64_t decodedLength);

  // ---- delivery (PLMDataParserDelivery.cpp)
  void handleHTTPResponse(PLMData piece);

  // creation
  std::weak_ptr<PLMTCPFlowParserDelegate> delegate_;
  PLMDispatchQueuePtr delegateQueue_;
  PLMTCPFlowParserOptions options_;
  int64_t sequenceNumber_ = 0;
  bool stillParsingResponse_ = false;

  // TLS
  bool runningMitM_ = false;
  bool hasCachedCertificate_ = false;
  uint64_t tlsStateOptions_ = 0;
  PLMData leftReadIn_;   // device bytes kept until the device-side session exists
  PLMData rightReadIn_;  // server bytes that came before the server-side session
  std::shared_ptr<x509_st> mirroredLeaf_;
  std::unique_ptr<PLMTLSMemorySession> left_;
  std::unique_ptr<PLMTLSMemorySession> right_;
  std::optional<std::vector<PLMData>> pendingTLSRequestBlocks_;
  uint64_t leftWriteInLeft_ = 0;
  uint64_t rightWriteInLeft_ = 0;

  // the request/response cycle
  uint64_t analyzeState_ = kWaitingForRequest;
  int64_t index_ = 0;
  bool requestCancelled_ = false;
  // The local answer's end was reported: an answer begun while the piece before it was
  // delivered ends inside that delivery, which must not report it again.
  bool localAnswerReported_ = false;
  // No earlier answer was owed when the current request's head came.
  bool headAnswerable_ = false;
  bool allowRecordHTTPContent_ = false;
  std::optional<std::string> captureDirectory_;

  // per exchange: request
  std::optional<std::string> requestURL_, requestMethod_, requestVersion_, requestScheme_, requestPath_;
  // The head's spellings for the header rules; set: the response-side lookup is still
  // to do.
  std::optional<std::vector<std::string>> requestHeadTexts_;
  std::optional<PLMHTTPHeaders> requestHeaders_;
  bool requestHeaderRewritable_ = false;
  RewritePtr forwardRewrite_, backwardRewrite_;
  std::optional<PLMData> rawRequestHeader_, rawRequestBody_;
  bool requestChunked_ = false;  // the request's body is chunked, as the framer follows it

  // the device's stream
  PLMHTTPRequestFramer requestFramer_{kRequestHeadLimit, true};
  bool requestRead_ = false;         // a request was read on the flow: it is HTTP
  bool surelyRequest_ = false;       // the first bytes held surely begin a request
  bool deviceEnded_ = false;         // the device ended its direction
  bool requestStreamEnded_ = false;  // the flow was ended for what the device sent
  bool takingRequests_ = false;
  uint64_t heldHeadBytes_ = 0;                          // counted in PLMHeldHeadBudget
  std::shared_ptr<PLMDispatchTimer> requestHeadTimer_;  // bounds the hold of bytes that may be no request

  // per exchange: response
  std::optional<PLMData> rawResponseHeader_;
  bool rawResponseHeaderComplete_ = false;
  std::unique_ptr<PLMHeldBody> heldResponseBody_;

  // per exchange: scripts
  std::optional<std::string> engineIdentifier_;
  bool pendingRequestBody_ = false;   // a header script holds the request; its body waits in the framer
  bool pendingResponseBody_ = false;  // a header script holds the response
  PLMData pendedResponseBodyData_;
  bool scriptRunning_ = false;  // device bytes wait in the framer

  // per exchange: delivery
  PLMHTTPResponseFraming framing_;
  std::deque<PLMData> pendingPieces_;

  static std::atomic<int64_t> creationCounter_;
  static std::atomic<int64_t> runningMitMCount_;
};
