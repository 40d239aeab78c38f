// The request side: HTTP/1.1 requests followed as they stream, request rules applied,
// the capture of the request, and the exit towards the server with the response-rule
// lookup.
#include <chrono>
#include <cstring>
#include <ctime>
#include <utility>

#include "entries/PLMRewrite.h"
#include "foundation/PLMHTTPRecord.h"
#include "foundation/PLMHTTPRequestReader.h"
#include "foundation/PLMRequestLogManager.h"
#include "interception/PLMCharset.h"
#include "interception/PLMDataParser.h"
#include "interception/PLMHTTPChunked.h"
#include "interception/PLMHTTPCoding.h"
#include "interception/PLMHTTPMessage.h"
#include "interception/PLMHeldHeadBudget.h"
#include "interception/PLMTLSMemorySession.h"
#include "interception/PLMTextRewrite.h"
#include "platform/PLMASCIICase.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "rewrite/PLMRewriteManager.h"
#include "tls/PLMSSLObject.h"
#include "tunnel/PLMTCPStack.h"

namespace {

// Requests the engine makes itself carry this line; no rule applies to them.
constexpr std::string_view kOwnRequestMarker = "X-Requested-With: Pellumo";

bool answersLocally(uint64_t action) {
  return (action >= kPLMRewriteActionReject && action <= kPLMRewriteActionRedirect307) ||
         action == kPLMRewriteActionEchoResponse || action == kPLMRewriteActionScriptEchoResponse;
}

bool rewritesHeaderOrBody(uint64_t action) {
  return action == kPLMRewriteActionRequestHeader || action == kPLMRewriteActionRequestBody ||
         action == kPLMRewriteActionJQRequestBody || action == kPLMRewriteActionScriptRequestHeader ||
         action == kPLMRewriteActionScriptRequestBody || action == kPLMRewriteActionScriptAnalyzeEchoResponse;
}

// What a refused head is answered, as the local HTTP port answers it.
constexpr std::string_view k400 = "400 Bad Request";
constexpr std::string_view k431 = "431 Request Header Fields Too Large";
constexpr std::string_view k503 = "503 Service Unavailable";
constexpr std::string_view kUnreadable = "The request cannot be read: ";

std::string headTooLong(size_t limit) {
  return "The request head is longer than " + std::to_string(limit) + " bytes";
}

std::optional<std::string> utf8Text(std::span<const uint8_t> bytes) {
  const std::string_view view = PLMHTTPMessage::text(bytes);
  if (!plm_utf16FromUTF8(view)) return std::nullopt;
  return std::string(view);
}

}  // namespace

// ---- entry

void PLMDataParser::parseHTTPRequest(std::optional<PLMData> data) {
  if (!data) {
    if (auto d = delegate()) d->dataParserDidParsedRequest(*this, std::nullopt);
    return;
  }
  if (requestStreamEnded_) return;  // the flow is being closed
  if (analyzeState_ == kNotAnalysable) return commonEnd(std::move(*data), nullptr);
  // Bytes that wait (for a script, the exchange before them or an upgrade's answer)
  // are bounded; a head on its way is bounded by the framer.
  const bool waits = pendingRequestBody_ || scriptRunning_ || requestFramer_.awaitingUpgradeAnswer() ||
                     (requestFramer_.atHead() && exchangeOpen());
  if (waits && requestFramer_.buffered() + data->size() > kDeferredRequestLimit) {
    PLMLogError("[PLMDataParser] More than {} bytes of the device waited behind {}: the connection is closed.",
                kDeferredRequestLimit, requestURL_.value_or("a request"));
    requestFramer_.takeBuffered();
    requestStreamEnded_ = true;
    if (auto d = delegate()) d->dataParserDidTerminateWithError(*this, kTerminateHeldBody);
    return;
  }
  requestFramer_.append(*data);
  takeRequests();
}

void PLMDataParser::commonEnd(PLMData data, const RewritePtr& rule) {
  if (!requestCancelled_ && rule && answersLocally(rule->action())) requestCancelled_ = true;
  if (requestCancelled_) {
    // Answered locally: nothing of it goes on, but the device may send more.
    if (auto d = delegate()) d->dataParserDidParsedRequest(*this, std::nullopt);
    return;
  }
  if (data.empty()) {
    if (auto d = delegate()) d->dataParserDidParsedRequest(*this, std::nullopt);
    return;
  }
  handleHTTPRequest(std::move(data));
}

// ---- the device's stream

void PLMDataParser::takeRequests() {
  if (takingRequests_) return;  // the loop below goes on with what changed
  takingRequests_ = true;
  bool answered = false;  // a delegate call answered the device's bytes
  bool waiting = false;   // bytes wait unanswered: the device's window stays closed by them
  for (;;) {
    if (requestStreamEnded_) break;
    if (pendingRequestBody_ || scriptRunning_) {
      waiting = requestFramer_.buffered() > 0;
      break;
    }
    if (requestFramer_.isTunnel() && analyzeState_ != kScriptAnswers) analyzeState_ = kNotAnalysable;
    if (analyzeState_ == kNotAnalysable || analyzeState_ == kScriptAnswers) {
      // Unchanged for good, or dropped behind a script's answer.
      PLMData rest = requestFramer_.takeBuffered();
      if (!rest.empty()) {
        answered = true;
        commonEnd(std::move(rest), nullptr);
      }
      break;
    }
    if (requestFramer_.atHead() && requestFramer_.buffered() > 0 && exchangeOpen()) {
      waiting = true;
      break;
    }
    if (requestFramer_.atHead() && requestFramer_.buffered() > kRequestHeadLimit && firstBytesOfAnotherProtocol()) {
      notARequest();
      continue;
    }
    PLMHTTPRequestFramer::Piece piece;
    std::string error;
    const auto status = requestFramer_.next(piece, &error);
    if (status == PLMHTTPRequestFramer::Status::kNeedMore) {
      if (requestFramer_.awaitingUpgradeAnswer()) {
        waiting = requestFramer_.buffered() > 0;
      } else if (requestFramer_.atHead() && requestFramer_.buffered() > 0) {
        answered = holdRequestHead() || answered;
      }
      break;
    }
    answered = true;
    if (status == PLMHTTPRequestFramer::Status::kNotRequest) {
      notARequest();
      continue;
    }
    if (status == PLMHTTPRequestFramer::Status::kError) {
      // A request a body rule still holds never left: its answer is owed by nobody.
      const bool held = forwardRewrite_ && rawRequestHeader_ && headAnswerable_;
      if (!noAnswerOwed() && !held) {
        refuseRequestHead(error);
      } else {
        framing_.reset(held ? requestMethod_.value_or("") : std::string());
        if (held) recordRequestHeader(*rawRequestHeader_);
        // The method of the refused head, or of the request whose body broke.
        const std::string& method = requestFramer_.lastHead().method;
        if (error == PLMHTTPRequestReader::kHeadTooLongReason)
          answerRefusedHead(method, k431, headTooLong(kRequestHeadLimit), held);
        else
          answerRefusedHead(method, k400, std::string(kUnreadable) + error, held);
      }
      break;
    }
    if (piece.kind == PLMHTTPRequestFramer::Kind::kHead) {
      newRequest(std::move(piece.bytes), requestFramer_.lastHead());
    } else {
      requestBody(std::move(piece.bytes));
    }
  }
  takingRequests_ = false;
  accountHeldHead();
  if (!answered && !waiting) {
    if (auto d = delegate()) d->dataParserDidParsedRequest(*this, std::nullopt);
  }
}

// What the framer holds of a head not yet passed on counts in the engine's budget of
// held heads; past it the flow holding longest is ended.
void PLMDataParser::accountHeldHead() {
  const uint64_t held = !requestStreamEnded_ && analyzeState_ != kNotAnalysable && requestFramer_.atHead()
                            ? requestFramer_.buffered()
                            : 0;
  if (held == heldHeadBytes_) return;
  heldHeadBytes_ = held;
  PLMHeldHeadBudget::shared().hold(this, held, [weak = weak_from_this(), queue = delegateQueue_] {
    auto end = [weak] {
      if (auto self = weak.lock()) self->endHeldHeadForBudget();
    };
    if (queue)
      queue->async(std::move(end));
    else
      end();
  });
}

void PLMDataParser::endHeldHeadForBudget() {
  if (requestStreamEnded_ || heldHeadBytes_ == 0) return;
  PLMLogError("[PLMDataParser] The engine holds more than {} bytes of unfinished request heads: {} is closed.",
              PLMHeldHeadBudget::shared().budget(), options_.identification);
  // The device is told the engine is overloaded, as an origin would tell it (RFC 9110
  // 15.6.4), while no earlier answer is on its way; else the flow ends unanswered.
  if (!noAnswerOwed()) return refuseRequestHead("the budget of held heads");
  framing_.reset();
  answerRefusedHead("", k503, "The engine holds too many unfinished request heads; try again later", false);
}

void PLMDataParser::resumeRequests() {
  if (requestFramer_.buffered() > 0 && analyzeState_ != kNotAnalysable && !requestStreamEnded_) takeRequests();
}

// A request was read and its answer has not reached the device whole.
bool PLMDataParser::exchangeOpen() const {
  if (!requestRead_) return false;
  if (!pendingPieces_.empty()) return true;
  // An answer whose end cannot be known holds nothing back.
  const auto state = framing_.state();
  return state != PLMHTTPResponseFraming::Complete && state != PLMHTTPResponseFraming::Unknown;
}

// Bytes that surely begin a request are held until the head is whole, as an origin waits
// for it; after a request every byte is HTTP. Other first bytes may be another
// protocol's token sent before it waits for an answer: they are held no longer than the
// stack already waits for a first payload.
bool PLMDataParser::holdRequestHead() {
  if (requestRead_ || surelyRequest()) {
    cancelRequestHeadWait();
    return false;
  }
  // Without a queue to time the hold on, nothing is held: a hold must end by itself.
  if (!delegateQueue_) {
    notARequest();
    return true;
  }
  if (requestHeadTimer_) return false;
  requestHeadTimer_ = PLMDispatchTimer::create(delegateQueue_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->endRequestHeadWait();
  });
  requestHeadTimer_->schedule(
      std::chrono::duration_cast<PLMDuration>(std::chrono::duration<double>(PLMTCPStack::kFirstPayloadWait)),
      PLMDuration::zero());
  requestHeadTimer_->resume();
  return false;
}

// Known from the first bytes (a method and a blank) or a whole request line: a line
// longer than these bytes with a method origins do not know is not waited for.
bool PLMDataParser::surelyRequest() {
  constexpr size_t kLooked = 4096;
  if (!surelyRequest_) {
    const auto bytes = requestFramer_.bufferedBytes();
    surelyRequest_ = PLMHTTPRequestReader::beginsRequest(bytes.first(std::min(bytes.size(), kLooked)));
  }
  return surelyRequest_;
}

// A flow's first bytes that reach the head limit without a line end and begin with no
// method origins know: no request line at all (a long token, an encoded blob), so
// another protocol's, passed on like any other.
bool PLMDataParser::firstBytesOfAnotherProtocol() {
  if (requestRead_ || surelyRequest()) return false;
  const auto bytes = requestFramer_.bufferedBytes();
  return std::memchr(bytes.data(), '\n', std::min(bytes.size(), kRequestHeadLimit)) == nullptr;
}

void PLMDataParser::endRequestHeadWait() {
  cancelRequestHeadWait();
  if (requestRead_ || analyzeState_ == kNotAnalysable || !requestFramer_.atHead() || requestFramer_.buffered() == 0 ||
      surelyRequest())
    return;
  notARequest();
}

void PLMDataParser::cancelRequestHeadWait() {
  if (!requestHeadTimer_) return;
  auto timer = std::move(requestHeadTimer_);
  requestHeadTimer_.reset();
  timer->cancel();
}

// Where a request should begin, bytes that are none. The flow's first bytes: another
// protocol (TLS, SSH, the HTTP/2 preface), passed on unchanged for good. After a
// request the stream is HTTP: an origin answers such bytes 400 and closes, and passing
// them on could carry a request past the rules, so the flow ends; the last bytes the
// device sent before it ended are dropped.
void PLMDataParser::notARequest() {
  cancelRequestHeadWait();
  PLMData bytes = requestFramer_.takeBuffered();
  accountHeldHead();
  if (!requestRead_) {
    analyzeState_ = kNotAnalysable;
    return commonEnd(std::move(bytes), nullptr);
  }
  if (deviceEnded_) {
    if (auto d = delegate()) d->dataParserDidParsedRequest(*this, std::nullopt);
    return;
  }
  refuseRequestHead("bytes that are no HTTP request after a request");
}

void PLMDataParser::refuseRequestHead(const std::string& reason) {
  cancelRequestHeadWait();
  requestFramer_.takeBuffered();
  requestStreamEnded_ = true;
  accountHeldHead();
  PLMLogDebug("[PLMDataParser] Closed {} after {}: {}.", options_.identification, requestURL_.value_or("its start"),
              reason);
  if (auto d = delegate()) d->dataParserDidTerminateWithError(*this, kTerminateRequestHead);
}

bool PLMDataParser::noAnswerOwed() const {
  return !requestRead_ || (pendingPieces_.empty() && framing_.state() == PLMHTTPResponseFraming::Complete);
}

void PLMDataParser::answerRefusedHead(std::string_view method, std::string_view status, const std::string& why,
                                      bool recorded) {
  cancelRequestHeadWait();
  requestFramer_.takeBuffered();
  accountHeldHead();
  PLMLogDebug("[PLMDataParser] Answered {} {} after {}: {}.", options_.identification, status.substr(0, 3),
              requestURL_.value_or("its start"), why);
  // What the device sends from now on is dropped, as behind any local answer.
  requestCancelled_ = true;
  analyzeState_ = kScriptAnswers;
  const std::string body = plm_equalsIgnoringASCIICase(method, "HEAD") ? std::string() : why + "\n";
  const std::string head =
      "HTTP/1.1 " + std::string(status) +
      "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n";
  if (recorded) recordResponseHeader(PLMHTTPMessage::bytes(head));
  handleHTTPResponsePieces({PLMHTTPMessage::bytes(head + body)});
}

std::string PLMDataParser::connectionHost() const {
  if (options_.serverNameIndication && !options_.serverNameIndication->empty()) return *options_.serverNameIndication;
  if (!options_.targetHost.empty()) return options_.targetHost;
  if (options_.targetAddress.find(':') != std::string::npos) return "[" + options_.targetAddress + "]";
  return options_.targetAddress;
}

// ---- a new request

void PLMDataParser::newRequest(PLMData head, const PLMHTTPRequestHead& read) {
  const bool answerable = noAnswerOwed();
  if (forwardRewrite_) {
    // A rule was still collecting its request while the response moved on.
    forwardRewrite_.reset();
    if (auto d = delegate()) d->dataParserDidTerminateWithError(*this, kTerminateRequestRule);
    return;
  }
  const bool ownRequest = PLMHTTPMessage::text(head).find(kOwnRequestMarker) != std::string_view::npos;
  resetParserInfo();
  headAnswerable_ = answerable;
  analyzeState_ = kWaitingForRequest;
  requestRead_ = true;
  cancelRequestHeadWait();
  if (plm_equalsIgnoringASCIICase(read.method, "CONNECT")) {
    // A tunnel through a proxy further on, never analysed: once its answer agrees (a
    // 2xx) every later byte passes unchanged; until then what follows waits, as behind
    // an upgrade, and after a refusal it is the next request.
    allowRecordHTTPContent_ = false;
    framing_.reset(read.method);
    analyzeState_ = kRequestBody;
    return commonEnd(std::move(head), nullptr);
  }
  const auto request = PLMHTTPMessage::inspectedRequest(read, options_.targetPort, isTLSFlow(), connectionHost());
  if (!request) {
    constexpr const char* kHostNotUTF8 = "a host that is not UTF-8";
    if (!answerable) return refuseRequestHead(kHostNotUTF8);
    return answerRefusedHead(read.method, k400, std::string(kUnreadable) + kHostNotUTF8, false);
  }
  index_ = fetchIndex();
  if (allowRecordHTTPContent_) {
    captureDirectory_ =
        PLMRequestLogManager::sharedManager().addHTTPRecord(uint64_t(index_), request->URL, PLMDate::now());
  }
  std::vector<std::string> headTexts = PLMHTTPMessage::headTexts(read, head);
  std::optional<std::string> optionalHeaders;
  requestHeaderRewritable_ = false;
  RewritePtr rule = ownRequest
                        ? nullptr
                        : chooseForwardRewrite(head, *request, read.lineEnd - read.skipped, headTexts, optionalHeaders);
  if (auto d = delegate())
    d->dataParserDidParsedAbsoluteHTTPRequestURLString(*this, request->URL, request->target,
                                                       isTLSFlow() ? "https" : "http", request->method,
                                                       captureDirectory_, rule, nullptr, optionalHeaders);
  requestURL_ = request->URL;
  requestMethod_ = request->method;
  requestVersion_ = request->version;
  requestScheme_ = isTLSFlow() ? "https" : "http";
  requestPath_ = request->target;
  requestHeaders_ = PLMHTTPHeaders(read.fields);
  requestChunked_ = read.body == PLMHTTPRequestHead::Body::kChunked;
  framing_.reset(request->method);
  analyzeState_ = kRequestBody;
  if (rule && rewritesHeaderOrBody(rule->action())) {
    // Too large for the rule its URL names: passed on, padding would carry any request
    // past its rule.
    if (head.size() > kRequestHeaderLimit) {
      if (!answerable)
        return refuseRequestHead("a head of " + std::to_string(head.size()) + " bytes, too large for its rule");
      recordRequestHeader(head);
      return answerRefusedHead(read.method, k431, headTooLong(kRequestHeaderLimit), true);
    }
    return applyRequestRule(rule, std::move(head), std::move(headTexts));
  }
  recordRequestHeader(head);
  commonEnd(std::move(head), rule);
}

// The forward rule for a request that is not our own, with what it keeps of the head:
// the header text for a rule that reads it, the header lines for a scripted echo.
PLMDataParser::RewritePtr PLMDataParser::chooseForwardRewrite(const PLMData& head, const PLMInspectedRequest& request,
                                                              size_t fieldsStart,
                                                              const std::vector<std::string>& headTexts,
                                                              std::optional<std::string>& optionalHeaders) {
  RewritePtr rule = PLMRewriteManager::sharedManager().forwardRewriteForURLString(request.URL, headTexts);
  const uint64_t action = rule ? rule->action() : 0;
  if (rule &&
      (action == kPLMRewriteActionScriptRequestHeader || action == kPLMRewriteActionScriptRequestBody ||
       action == kPLMRewriteActionScriptAnalyzeEchoResponse) &&
      !scriptRunnable(*rule)) {
    PLMLogError("[PLMDataParser] Skipped rewrite for {} with reason {} script not found.", request.URL,
                rule->scriptLocation().value_or(""));
    rule.reset();
  }
  if (!rule) {
    requestHeadTexts_ = headTexts;
  } else {
    const uint64_t a = rule->action();
    requestHeaderRewritable_ = a == kPLMRewriteActionRequestHeader || a == kPLMRewriteActionScriptRequestHeader ||
                               a == kPLMRewriteActionScriptRequestBody;
    if (a == kPLMRewriteActionRequestHeader || a == kPLMRewriteActionRequestBody ||
        a == kPLMRewriteActionJQRequestBody || a == kPLMRewriteActionScriptRequestHeader ||
        a == kPLMRewriteActionScriptRequestBody)
      requestHeadTexts_ = headTexts;
    if (a == kPLMRewriteActionScriptEchoResponse)
      optionalHeaders = utf8Text(std::span<const uint8_t>(head).subspan(std::min(fieldsStart, head.size())));
    PLMLogDebug("[PLMDataParser] Matched rewrite {} for {}", rule->description(), request.URL);
  }
  return rule;
}

// ---- a request rule on a whole head

void PLMDataParser::applyRequestRule(const RewritePtr& rule, PLMData header, std::vector<std::string> headTexts) {
  const uint64_t action = rule->action();
  if (action == kPLMRewriteActionRequestHeader) return applyRequestHeaderRule(rule, std::move(header), headTexts);
  if (action == kPLMRewriteActionScriptRequestHeader)
    return launchRequestScript(rule, std::move(header), PLMData(), nullptr, kPLMCompressNone);
  // A body rule: the body the framer hands on is collected, then decided on.
  rawRequestHeader_ = std::move(header);
  rawRequestBody_.emplace();
  forwardRewrite_ = rule;
  const auto expect = requestHeaders_ ? requestHeaders_->value("Expect") : std::nullopt;
  if (expect && requestVersion_ == "HTTP/1.1" &&
      plm_equalsIgnoringASCIICase(plm_trimBlanksView(*expect), "100-continue"))
    answerContinueForHeldRequest();
  requestBody(PLMData());
}

// A device that sent "Expect: 100-continue" holds its body until it is told to go on,
// while the rule holds the head until the body comes: the go-ahead is given here.
void PLMDataParser::answerContinueForHeldRequest() {
  // Handing on an answer drops the request kept for the capture; this one is still held.
  PLMData header = std::move(*rawRequestHeader_);
  PLMData body = std::move(*rawRequestBody_);
  handleHTTPResponsePieces({PLMHTTPMessage::bytes("HTTP/1.1 100 Continue\r\n\r\n")});
  rawRequestHeader_ = std::move(header);
  rawRequestBody_ = std::move(body);
}

// The rule's replacement on the first spelling of the head it matches: that text
// leaves; with no match the head leaves as it came.
void PLMDataParser::applyRequestHeaderRule(const RewritePtr& rule, PLMData header,
                                           const std::vector<std::string>& headTexts) {
  if (rule->compareRegx()) {
    for (const auto& text : headTexts) {
      const auto result = PLMTextRewrite::replacing(text, *rule->compareRegx(), rule->replacement().value_or(""));
      if (result.outcome == PLMTextRewrite::Outcome::NoMatch) continue;
      if (result.outcome == PLMTextRewrite::Outcome::Rewritten) header = PLMHTTPMessage::bytes(result.text);
      break;
    }
  }
  recordRequestHeader(header);
  handleHTTPRequest(std::move(header));
}

// ---- the body of a request

void PLMDataParser::requestBody(PLMData data) {
  if (!forwardRewrite_) {
    recordRequestBody(data);
    return commonEnd(std::move(data), nullptr);
  }
  RewritePtr rule = std::move(forwardRewrite_);
  forwardRewrite_.reset();
  if (rule->action() == kPLMRewriteActionScriptAnalyzeEchoResponse) requestCancelled_ = true;
  if (!rawRequestBody_) rawRequestBody_.emplace();
  rawRequestBody_->insert(rawRequestBody_->end(), data.begin(), data.end());
  applyRequestBodyRule(rule);
}

void PLMDataParser::waitForRequestBody(const RewritePtr& rule) {
  forwardRewrite_ = rule;
  if (auto d = delegate()) d->dataParserDidParsedRequest(*this, std::nullopt);
}

void PLMDataParser::applyRequestBodyRule(const RewritePtr& rule) {
  const uint64_t action = rule->action();
  const size_t limit = supportedMaxRewriteRequestSizeForAction(action);
  const PLMHTTPHeaders headers = requestHeaders_.value_or(PLMHTTPHeaders());
  const bool chunked = requestChunked_;
  bool wait = false;
  PLMBodyDataPtr body = completeRequestBody(headers, chunked, limit, wait);
  if (!body) return wait ? waitForRequestBody(rule) : giveUpRequestRule(rule);
  const uint64_t option = PLMBodyCodec::optionFromContentEncoding(headers.value("Content-Encoding"));
  if (option != kPLMCompressNone && body->size() > limit) return giveUpRequestRule(rule);
  const std::string charset = PLMHTTPRecord::encodingFromContentType(headers.value("Content-Type"));
  bool exceeded = false;
  PLMBodyDataPtr decoded = PLMHTTPCoding::decompressData(body->bytes(), option, limit, &exceeded);
  if (exceeded) return giveUpRequestRule(rule);  // a body that expands past the limit
  if (!decoded) decoded = body;
  if (decoded->size() > limit) return giveUpRequestRule(rule);
  if (action != kPLMRewriteActionRequestBody && action != kPLMRewriteActionJQRequestBody) {
    PLMData header = std::move(*rawRequestHeader_);
    PLMData raw = std::move(*rawRequestBody_);
    rawRequestHeader_.reset();
    rawRequestBody_.reset();
    return launchRequestScript(rule, std::move(header), std::move(raw), decoded, option);
  }
  rewriteRequestBodyText(rule, *decoded, charset, option, chunked, headers);
}

// The request's whole body by its framing; nullptr while more must come (`wait`) or
// when the rule cannot apply.
PLMBodyDataPtr PLMDataParser::completeRequestBody(const PLMHTTPHeaders& headers, bool chunked, size_t limit,
                                                  bool& wait) {
  const PLMData& received = *rawRequestBody_;
  if (chunked) {
    if (received.empty()) {
      wait = true;
      return nullptr;
    }
    bool valid = true;
    const bool more = PLMHTTPChunked::needMoreChunkData(received, &valid);
    if (!valid) {
      PLMLogError("[PLMDataParser] Internal error for parsing request - invalid chunk.");
      return nullptr;
    }
    if (more) {
      wait = received.size() < limit;
      return nullptr;
    }
    // Bytes after the last chunk are the next request's: the rule gives up, as it does
    // for bytes past a Content-Length, rather than send the new body without them.
    if (PLMHTTPChunked::completeLength(received).value_or(0) < received.size()) {
      PLMLogDebug("[PLMDataParser] Skipped rewrite for invalid body");
      return nullptr;
    }
    auto body = PLMHTTPChunked::payloadFromChunkData(received, limit);
    if (!body) {
      PLMLogError("[PLMDataParser] Internal error for parsing request - invalid chunk.");
      return nullptr;
    }
    return body;
  } else {
    const int64_t length = plm_leadingInteger(headers.value("Content-Length").value_or("0"));
    if (length < 0) {
      PLMLogDebug("[PLMDataParser] Skipped rewrite for invalid Content-Length {}", length);
      return nullptr;
    }
    if (int64_t(received.size()) < length) {
      wait = received.size() < limit;
      return nullptr;
    }
    if (int64_t(received.size()) > length) {
      PLMLogDebug("[PLMDataParser] Skipped rewrite for invalid body");
      return nullptr;
    }
    return PLMBodyData::withBytes(received);
  }
}

// A text rule on the decoded body: the request goes on with the new body, or unchanged.
void PLMDataParser::rewriteRequestBodyText(const RewritePtr& rule, const PLMBodyData& decoded,
                                           const std::string& charset, uint64_t option, bool chunked,
                                           const PLMHTTPHeaders& headers) {
  const uint64_t action = rule->action();
  const auto text = decoded.empty() ? std::nullopt : PLMCharset::textFromBytes(decoded.bytes(), charset);
  if (!text || text->empty()) {
    PLMLogDebug("[PLMDataParser] Skipped string rewrite for none string body");
    return giveUpRequestRule(rule);
  }
  const auto result =
      action == kPLMRewriteActionRequestBody
          ? PLMTextRewrite::replacing(*text, rule->compareRegx().value_or(""), rule->replacement().value_or(""))
          : PLMTextRewrite::filtering(*text, rule->replacement().value_or(""));
  if (result.outcome == PLMTextRewrite::Outcome::NoMatch)
    PLMLogDebug("[PLMDataParser] Cancel rewrite, body not match.");
  if (result.outcome == PLMTextRewrite::Outcome::Unchanged)
    PLMLogDebug("[PLMDataParser] Cancel rewrite, the modified body and the original body have no difference.");
  if (result.outcome != PLMTextRewrite::Outcome::Rewritten) return giveUpRequestRule(rule);
  auto encoded = PLMCharset::bytesFromText(result.text, charset);
  if (!encoded) return giveUpRequestRule(rule);
  auto newBody = PLMHTTPCoding::compressData(std::span<const uint8_t>(*encoded), option);
  if (!newBody) return giveUpRequestRule(rule);
  if (chunked) newBody = PLMHTTPChunked::singleChunkBody(*newBody);
  // Every received line in its order; Content-Length lines take the new length.
  std::string header = *requestMethod_ + " " + *requestPath_ + " " + *requestVersion_ + "\r\n";
  for (const auto& [name, value] : headers.lines()) {
    header += name + ": " + (plm_equalsIgnoringCase(name, "Content-Length") ? std::to_string(newBody->size()) : value) +
              "\r\n";
  }
  header += "\r\n";
  PLMData headerBytes = PLMHTTPMessage::bytes(header);
  recordRequestHeader(headerBytes);
  recordRequestBody(*newBody);
  handleHTTPRequest(std::move(headerBytes));
  handleHTTPRequestPieces(*newBody);
}

void PLMDataParser::giveUpRequestRule(const RewritePtr& rule) {
  PLMData header = rawRequestHeader_.value_or(PLMData());
  PLMData body = rawRequestBody_.value_or(PLMData());
  recordRequestHeader(header);
  recordRequestBody(body);
  if (rule->action() == kPLMRewriteActionScriptAnalyzeEchoResponse) {
    if (auto d = delegate()) d->dataParserDidTerminateWithError(*this, kTerminateRequestRule);
    return;
  }
  if (!header.empty()) handleHTTPRequest(std::move(header));
  handleHTTPRequestPieces(body);
}

// ---- capture

void PLMDataParser::recordRequestHeader(std::span<const uint8_t> bytes) {
  if (!allowRecordHTTPContent_ || bytes.empty()) return;
  PLMRequestLogManager::sharedManager().updateHTTPRecordRequestHeaders(uint64_t(index_),
                                                                       PLMData(bytes.begin(), bytes.end()));
}

void PLMDataParser::recordRequestBody(std::span<const uint8_t> bytes) {
  if (!allowRecordHTTPContent_ || bytes.empty()) return;
  PLMRequestLogManager::sharedManager().updateHTTPRecordRequestBody(uint64_t(index_),
                                                                    PLMData(bytes.begin(), bytes.end()));
}

// ---- the exit towards the server

void PLMDataParser::handleHTTPRequestPieces(std::span<const uint8_t> data) {
  while (!data.empty()) {
    const auto piece = data.first(std::min(data.size(), kPieceSize));
    handleHTTPRequest(PLMData(piece.begin(), piece.end()));
    data = data.subspan(piece.size());
  }
}

void PLMDataParser::lookUpBackwardRewrite(const PLMData& data) {
  RewritePtr rule;
  bool changed = false;
  std::optional<PLMHTTPRequestHead> leaving;
  if (requestHeaderRewritable_) {
    // A header rule may have changed the head: read it again from what leaves.
    PLMHTTPRequestHead read;
    std::optional<PLMInspectedRequest> head;
    if (PLMHTTPRequestReader::read(data, data.size(), read, nullptr, true) == PLMHTTPRequestReader::Outcome::kHead)
      head = PLMHTTPMessage::inspectedRequest(read, options_.targetPort, isTLSFlow(), connectionHost());
    if (!head) {
      requestHeadTexts_.reset();
      return;
    }
    const auto texts =
        PLMHTTPMessage::headTexts(read, std::span<const uint8_t>(data).first(std::min(read.length, data.size())));
    changed = requestURL_ && *requestURL_ != head->URL;
    requestURL_ = head->URL;
    requestMethod_ = head->method;
    requestVersion_ = head->version;
    requestPath_ = head->target;
    rule = PLMRewriteManager::sharedManager().backwardRewriteForURLString(head->URL, texts);
    leaving = std::move(read);
  } else {
    rule = PLMRewriteManager::sharedManager().backwardRewriteForURLString(requestURL_, *requestHeadTexts_);
  }
  if (rule &&
      (rule->action() == kPLMRewriteActionScriptResponseHeader ||
       rule->action() == kPLMRewriteActionScriptResponseBody) &&
      !scriptRunnable(*rule)) {
    PLMLogError("[PLMDataParser] Skipped rewrite for {} with reason {} script not found.", requestURL_.value_or(""),
                rule->scriptLocation().value_or(""));
    rule.reset();
  }
  if (rule) {
    PLMLogDebug("[PLMDataParser] Matched rewrite {} for {}", rule->description(), requestURL_.value_or(""));
    if (leaving) requestHeaders_ = PLMHTTPHeaders(leaving->fields);
  }
  if (auto d = delegate()) d->dataParserDidFindBackwardRewrite(*this, rule, requestURL_.value_or(""), changed);
  backwardRewrite_ = rule;
  requestHeadTexts_.reset();
}

void PLMDataParser::handleHTTPRequest(PLMData data) {
  rawRequestHeader_.reset();
  rawRequestBody_.reset();
  if (requestHeadTexts_) lookUpBackwardRewrite(data);
  if (!isTLSFlow()) {
    if (auto d = delegate()) d->dataParserDidParsedRequest(*this, std::move(data));
    return;
  }
  if (tlsStateOptions_ & kRightHandshakeDone) {
    writeToServer(data);
    return;
  }
  if (!data.empty()) {
    if (!pendingTLSRequestBlocks_) pendingTLSRequestBlocks_.emplace();
    pendingTLSRequestBlocks_->push_back(std::move(data));
  }
  if (right_) return;  // the handshake runs; the pieces go once it has finished
  startServerHandshake();
}
