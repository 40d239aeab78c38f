#pragma once
// The per-flow data parser every TCP flow of the tunnel passes through, as the TCP
// stack sees it, and the inspection services beside it (the inspection engine's
// parser counts and its certificate authority). The inspection engine sits above the
// tunnel library (src/interception) and plugs its parser in through PLMTCPStackMitM, which the
// engine's program gives the stack.
//
// Contract
// --------
// * A parser lives on the stack's queue: every call and every delegate call happen
//   there; delegate calls may come synchronously from inside parseRequest,
//   parseResponse and parseRewriteResponse.
// * Bytes handed in come out, in order, through didParsedRequest (towards the server)
//   and didParsedResponse (towards the device); an empty answer means "nothing to send
//   for this input".
// * A parser made with a server name (also an empty one) is an inspecting parser: it
//   runs at once when the services can take another inspected connection, otherwise it
//   waits queued until activateQueuedProcess.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMDispatch.h"
#include "platform/PLMValue.h"

class PLMTCPFlowParser;
class PLMRewrite;
class PLMTunnelMap;

// Error kinds of didParseWithError.
enum : uint64_t {
  kPLMParserErrorLeftSide = 1,   // the device-facing TLS
  kPLMParserErrorRightSide = 2,  // the server-facing TLS
};
// Bits of tlsStateOptions.
enum : uint64_t {
  kPLMParserTLSLeftBegun = 1,
  kPLMParserTLSLeftHandshakeDone = 2,
  // The parser sent the server its close_notify.
  kPLMParserTLSClosedTowardServer = 64,
};
// The platform's TLS codes the stack tells apart.
inline constexpr int32_t kPLMSSLClosedGraceful = -9805;
inline constexpr int32_t kPLMSSLClosedAbort = -9806;
inline constexpr int32_t kPLMSSLXCertChainInvalid = -9807;
inline constexpr int32_t kPLMSSLBadCert = -9808;

class PLMTCPFlowParserDelegate {
 public:
  virtual ~PLMTCPFlowParserDelegate() = default;
  virtual void dataParserDidParsedRequest(PLMTCPFlowParser& parser, std::optional<PLMData> data) = 0;
  virtual void dataParserDidParsedResponse(PLMTCPFlowParser& parser, std::optional<PLMData> data) = 0;
  virtual void dataParserDidParseWithError(PLMTCPFlowParser& parser, uint64_t kind, int32_t sslCode) = 0;
  virtual void dataParserDidTerminateWithError(PLMTCPFlowParser& parser, uint64_t kind) = 0;
  // The parser answered the request itself (a rewrite's local answer).
  virtual void dataParserDidSendResponseForRequest(PLMTCPFlowParser& parser, const std::string& requestURL) = 0;
  virtual void dataParserDidFinishedMitMSSLHandshake(PLMTCPFlowParser& parser, bool leftSide) = 0;
  virtual void dataParserDidFinishedSingleHTTPSession(PLMTCPFlowParser& parser) = 0;
  // A request head was read and its request rule chosen (nullptr for none); the owner
  // records the request and lets the path answer rules that answer locally.
  // `sessionDirectory` names the exchange's capture, `requestHeaders` the head's lines
  // for a script-echo rule.
  virtual void dataParserDidParsedAbsoluteHTTPRequestURLString(PLMTCPFlowParser& parser, const std::string& URL,
                                                               const std::string& path, const std::string& scheme,
                                                               const std::string& method,
                                                               const std::optional<std::string>& sessionDirectory,
                                                               const std::shared_ptr<const PLMRewrite>& rewrite,
                                                               const std::shared_ptr<const PLMRewrite>& backwardRewrite,
                                                               const std::optional<std::string>& requestHeaders) {}
  // The response rule of the request (nullptr for none), once its first bytes leave;
  // whether a header rule changed its URL.
  virtual void dataParserDidFindBackwardRewrite(PLMTCPFlowParser& parser,
                                                const std::shared_ptr<const PLMRewrite>& rewrite,
                                                const std::string& URL, bool URLChanged) {}
  // A script engine was started for the rule.
  virtual void dataParserDidInitiatedEngine(PLMTCPFlowParser& parser, const std::string& engineIdentifier,
                                            const std::shared_ptr<const PLMRewrite>& rewrite) {}
};

class PLMTCPFlowParser {
 public:
  virtual ~PLMTCPFlowParser() = default;
  virtual void parseRequest(PLMData data) = 0;
  virtual void parseResponse(PLMData data) = 0;
  virtual void parseRewriteResponse(PLMData data) = 0;
  // The device ended its direction (half-close or close): bytes held back for more
  // leave now, through didParsedRequest, before the call returns.
  virtual void endRequest() = 0;
  // The flow's direction toward the device ends once what is queued has left: what ends
  // it in the parser's protocol (an inspected connection's own close_notify, when either
  // side closed its TLS cleanly) comes now through didParsedResponse. Asked once.
  virtual void endResponse() {}
  // The flow's mapInfo, as given at creation.
  virtual const std::string& identification() const = 0;
  virtual const std::optional<std::string>& serverNameIndication() const = 0;
  virtual bool isRunningMitM() const = 0;
  virtual void activateQueuedProcess() = 0;
  virtual bool stillParsingResponse() const = 0;
  virtual void setStillParsingResponse(bool value) = 0;
  // A request went to the server and its answer has not all reached the device: the
  // flow is waiting, not idle.
  virtual bool answerOwed() const = 0;
  // Response data held back for a script.
  virtual bool hasCallbackHTTPResponsePendingData() const = 0;
  virtual void continueHandleForCallbackHTTPResponsePendingData() = 0;
  // Bytes the device-side TLS layer still has to hand on.
  virtual uint64_t SSLLeftSideWriteInBufferLeftLength() const = 0;
  virtual uint64_t tlsStateOptions() const = 0;
  virtual void setDelegate(std::weak_ptr<PLMTCPFlowParserDelegate> delegate) = 0;

  // Set by the stack that made the parser: the flow it parses, so the parser's news
  // reaches the flow without a lookup by its identification.
  std::weak_ptr<PLMTunnelMap> flow;
};

// Creation arguments of a parser.
struct PLMTCPFlowParserOptions {
  std::string targetAddress;
  // The domain the device asked the tunnel's DNS for, when the target is a fake
  // address: the host of a request that names none (HTTP/1.0 without Host).
  std::string targetHost;
  uint16_t targetPort = 0;
  std::optional<std::string> serverNameIndication;  // set: an inspecting parser
  std::string identification;
  bool allowRecordHTTPContent = false;
  bool skipValidatingCertificate = false;
  bool preferMitMLeftSideCertificate = false;
  std::optional<std::vector<std::string>> alpnProtocolOptions;
};

class PLMTCPStackMitM {
 public:
  virtual ~PLMTCPStackMitM() = default;
  virtual std::shared_ptr<PLMTCPFlowParser> makeParser(std::weak_ptr<PLMTCPFlowParserDelegate> delegate,
                                                       PLMDispatchQueuePtr delegateQueue,
                                                       PLMTCPFlowParserOptions options) = 0;
  // The live-parser set, which the counts below read.
  virtual void markParserActive(const std::shared_ptr<PLMTCPFlowParser>& parser, bool active) = 0;
  virtual bool canHandleNewMitMConnections() = 0;
  virtual bool underMitMPressure() = 0;
  // The root certificate authority: installed, and trusted only when installed.
  virtual void checkRootCertificateValidity(bool& trusted, bool& installed) = 0;
  // False only when the configured authority cannot be read.
  virtual bool reloadRootCA() = 0;
};
