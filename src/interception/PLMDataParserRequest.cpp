// The request side: HTTP/1.1 requests followed as they stream, request rules applied,
// the capture of the request, and the exit towards the server with the response-rule
// lookup.
#include <chrono>
#include <ctime>
#include <utility>

#include "entries/PLMRewrite.h"
#include "foundation/PLMHTTPRecord.h"
#include "foundation/PLMRequestLogManager.h"
#include "interception/PLMCharset.h"
#include "interception/PLMDataParser.h"
#include "interception/PLMHTTPChunked.h"
#include "interception/PLMHTTPCoding.h"
#include "interception/PLMHTTPMessage.h"
#include "interception/PLMTLSMemorySession.h"
#include "interception/PLMTextRewrite.h"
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
  if (deferWhileScriptRuns(*data)) return;
  switch (analyzeState_) {
    case kWaitingForRequest:
    case kResponseBody:
      return newRequest(std::move(*data));
    case kRequestHead:
      return requestHead(std::move(*data));
    case kRequestBody:
      return requestBody(std::move(*data));
    default:
      return commonEnd(std::move(*data), nullptr);
  }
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

// ---- a new request

void PLMDataParser::newRequest(PLMData data) {
  if (forwardRewrite_) {
    // A rule was still collecting its request while the response moved on.
    forwardRewrite_.reset();
    if (auto d = delegate()) d->dataParserDidTerminateWithError(*this, kTerminateRequestRule);
    return;
  }
  if (!gatherRequestHead(data)) {
    if (auto d = delegate()) d->dataParserDidParsedRequest(*this, std::nullopt);
    return;
  }
  const auto headerEnd = PLMHTTPMessage::headerEnd(data);
  const bool ownRequest =
      PLMHTTPMessage::text(data).substr(0, headerEnd.value_or(data.size())).find(kOwnRequestMarker) !=
      std::string_view::npos;
  resetParserInfo();
  analyzeState_ = kWaitingForRequest;
  const auto head = PLMHTTPMessage::parseRequestHead(data, options_.targetPort, isTLSFlow());
  if (!head || plm_equalsIgnoringCase(head->method, "CONNECT")) {
    // Not plain HTTP/1.1 (an HTTP/2 preface, a tunnel, any other protocol): every
    // later byte passes unchanged.
    analyzeState_ = kNotAnalysable;
    return commonEnd(std::move(data), nullptr);
  }
  index_ = fetchIndex();
  if (allowRecordHTTPContent_) {
    captureDirectory_ =
        PLMRequestLogManager::sharedManager().addHTTPRecord(uint64_t(index_), head->URL, PLMDate::now());
  }
  const auto headerText = utf8Text(std::span<const uint8_t>(data).first(headerEnd.value_or(data.size())));

  std::optional<std::string> optionalHeaders;
  requestHeaderRewritable_ = false;
  RewritePtr rule = ownRequest ? nullptr : chooseForwardRewrite(data, *head, headerEnd, headerText, optionalHeaders);
  if (auto d = delegate())
    d->dataParserDidParsedAbsoluteHTTPRequestURLString(*this, head->URL, head->target, isTLSFlow() ? "https" : "http",
                                                       head->method, captureDirectory_, rule, nullptr, optionalHeaders);
  requestURL_ = head->URL;
  requestMethod_ = head->method;
  requestVersion_ = head->version;
  requestScheme_ = isTLSFlow() ? "https" : "http";
  requestPath_ = head->target;
  framing_.reset(head->method);
  analyzeState_ = kRequestHead;

  if (rule && rewritesHeaderOrBody(rule->action())) {
    if ((headerEnd && *headerEnd <= kRequestHeaderLimit) || (!headerEnd && data.size() <= kRequestHeaderLimit)) {
      forwardRewrite_ = rule;
      return parseHTTPRequest(std::move(data));
    }
    // Too large to rewrite: the request goes on unchanged.
    rule.reset();
  }
  if (headerEnd) {
    analyzeState_ = kRequestBody;
    recordRequestHeader(std::span<const uint8_t>(data).first(*headerEnd));
    recordRequestBody(std::span<const uint8_t>(data).subspan(*headerEnd));
  } else {
    recordRequestHeader(data);
  }
  requestHeaderRewritable_ = false;
  commonEnd(std::move(data), rule);
}

// The request line and Host may come in different pieces (a target longer than a
// segment, Host after a long User-Agent, or a client splitting on purpose): the
// decision waits for the whole head, as far as the head limit, so that no rule,
// script or capture is skipped for the way the bytes were cut.
bool PLMDataParser::gatherRequestHead(PLMData& data) {
  if (!heldRequestHead_.empty()) {
    heldRequestHead_.insert(heldRequestHead_.end(), data.begin(), data.end());
    data = std::move(heldRequestHead_);
    heldRequestHead_.clear();
  }
  const bool waitOver = std::exchange(requestHeadWaitOver_, false);
  // Without a queue to time the hold on, nothing is held: a hold must end by itself.
  if (waitOver || !delegateQueue_ || PLMHTTPMessage::headerEnd(data) || data.size() >= kRequestHeaderLimit ||
      !PLMHTTPMessage::mayBeginRequestHead(data)) {
    cancelRequestHeadWait();
    return true;
  }
  heldRequestHead_ = std::move(data);
  if (heldRequestHead_.empty() || requestHeadTimer_) return false;
  // A client may send a short token ("hello") and wait for an answer: the hold lasts
  // no longer than the stack already waits for a first payload.
  requestHeadTimer_ = PLMDispatchTimer::create(delegateQueue_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->endRequestHeadWait();
  });
  requestHeadTimer_->schedule(
      std::chrono::duration_cast<PLMDuration>(std::chrono::duration<double>(PLMTCPStack::kFirstPayloadWait)),
      PLMDuration::zero());
  requestHeadTimer_->resume();
  return false;
}

void PLMDataParser::endRequestHeadWait() {
  cancelRequestHeadWait();
  if (heldRequestHead_.empty()) return;
  // Through the entry, so a script still running keeps the bytes until it is done.
  requestHeadWaitOver_ = true;
  PLMData held = std::move(heldRequestHead_);
  heldRequestHead_.clear();
  parseHTTPRequest(std::move(held));
}

void PLMDataParser::cancelRequestHeadWait() {
  if (!requestHeadTimer_) return;
  auto timer = std::move(requestHeadTimer_);
  requestHeadTimer_.reset();
  timer->cancel();
}

// The forward rule for a request that is not our own, with what it keeps of the head:
// the header text for a rule that reads it, the header lines for a scripted echo.
PLMDataParser::RewritePtr PLMDataParser::chooseForwardRewrite(const PLMData& data, const PLMHTTPRequestHead& head,
                                                              std::optional<size_t> headerEnd,
                                                              const std::optional<std::string>& headerText,
                                                              std::optional<std::string>& optionalHeaders) {
  RewritePtr rule = PLMRewriteManager::sharedManager().forwardRewriteForURLString(head.URL, headerText.value_or(""));
  const uint64_t action = rule ? rule->action() : 0;
  if (rule &&
      (action == kPLMRewriteActionScriptRequestHeader || action == kPLMRewriteActionScriptRequestBody ||
       action == kPLMRewriteActionScriptAnalyzeEchoResponse) &&
      !scriptRunnable(*rule)) {
    PLMLogError("[PLMDataParser] Skipped rewrite for {} with reason {} script not found.", head.URL,
                rule->scriptLocation().value_or(""));
    rule.reset();
  }
  if (!rule) {
    requestHeaderString_ = headerText;
  } else {
    const uint64_t a = rule->action();
    requestHeaderRewritable_ = a == kPLMRewriteActionRequestHeader || a == kPLMRewriteActionScriptRequestHeader ||
                               a == kPLMRewriteActionScriptRequestBody;
    if (a == kPLMRewriteActionRequestHeader || a == kPLMRewriteActionRequestBody ||
        a == kPLMRewriteActionJQRequestBody || a == kPLMRewriteActionScriptRequestHeader ||
        a == kPLMRewriteActionScriptRequestBody)
      requestHeaderString_ = headerText;
    if (a == kPLMRewriteActionScriptEchoResponse && headerEnd) {
      const size_t lineEnd = PLMHTTPMessage::text(data).find("\r\n");
      optionalHeaders = utf8Text(std::span<const uint8_t>(data).subspan(lineEnd + 2, *headerEnd - lineEnd - 2));
    }
    PLMLogDebug("[PLMDataParser] Matched rewrite {} for {}", rule->description(), head.URL);
  }
  return rule;
}

// ---- the head of a request

void PLMDataParser::requestHead(PLMData data) {
  if (!forwardRewrite_) {
    if (const auto end = PLMHTTPMessage::headerEnd(data)) {
      analyzeState_ = kRequestBody;
      recordRequestHeader(std::span<const uint8_t>(data).first(*end));
      recordRequestBody(std::span<const uint8_t>(data).subspan(*end));
    } else {
      recordRequestHeader(data);
    }
    return commonEnd(std::move(data), nullptr);
  }
  RewritePtr rule = std::move(forwardRewrite_);
  forwardRewrite_.reset();
  if (!rawRequestHeader_) rawRequestHeader_.emplace();
  PLMData& collected = *rawRequestHeader_;
  collected.insert(collected.end(), data.begin(), data.end());
  const auto end = PLMHTTPMessage::headerEnd(collected);
  if (!end) {
    if (collected.size() >= kRequestHeaderLimit) {
      requestHeaderRewritable_ = false;
      PLMData whole = std::move(collected);
      rawRequestHeader_.reset();
      recordRequestHeader(whole);
      return commonEnd(std::move(whole), nullptr);
    }
    forwardRewrite_ = rule;
    if (auto d = delegate()) d->dataParserDidParsedRequest(*this, std::nullopt);
    return;
  }
  PLMData whole = std::move(collected);
  rawRequestHeader_.reset();
  if (*end > kRequestHeaderLimit) {
    requestHeaderRewritable_ = false;
    analyzeState_ = kRequestBody;
    recordRequestHeader(std::span<const uint8_t>(whole).first(*end));
    recordRequestBody(std::span<const uint8_t>(whole).subspan(*end));
    return commonEnd(std::move(whole), nullptr);
  }
  analyzeState_ = kRequestBody;
  const size_t lineEnd = PLMHTTPMessage::text(whole).find("\r\n");
  if (!requestHeaders_)
    requestHeaders_ = PLMHTTPHeaders::fromHeaderString(
        utf8Text(std::span<const uint8_t>(whole).subspan(lineEnd + 2, *end - lineEnd - 2)));
  PLMData header(whole.begin(), whole.begin() + long(*end));
  PLMData lead(whole.begin() + long(*end), whole.end());
  const uint64_t action = rule->action();
  if (action == kPLMRewriteActionRequestHeader) return applyRequestHeaderRule(rule, std::move(header), std::move(lead));
  if (action == kPLMRewriteActionRequestBody || action == kPLMRewriteActionJQRequestBody ||
      action == kPLMRewriteActionScriptRequestBody || action == kPLMRewriteActionScriptAnalyzeEchoResponse) {
    rawRequestHeader_ = std::move(header);
    rawRequestBody_ = std::move(lead);
    forwardRewrite_ = rule;
    return parseHTTPRequest(PLMData());
  }
  launchRequestScript(rule, std::move(header), std::move(lead), nullptr, kPLMCompressNone);
}

void PLMDataParser::applyRequestHeaderRule(const RewritePtr& rule, PLMData header, PLMData lead) {
  const auto text = utf8Text(header);
  if (text && rule->compareRegx()) {
    const auto result = PLMTextRewrite::replacing(*text, *rule->compareRegx(), rule->replacement().value_or(""));
    if (result.outcome == PLMTextRewrite::Outcome::Rewritten) header = PLMHTTPMessage::bytes(result.text);
  }
  recordRequestHeader(header);
  recordRequestBody(lead);
  handleHTTPRequest(std::move(header));
  if (!lead.empty()) handleHTTPRequest(std::move(lead));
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
  const auto transferEncoding = headers.value("Transfer-Encoding");
  const bool chunked = transferEncoding && transferEncoding->rfind("chunked", 0) == 0;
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
  if (requestHeaderRewritable_) {
    // A header rule may have changed the head: read it again from what leaves.
    const auto head = PLMHTTPMessage::parseRequestHead(data, options_.targetPort, isTLSFlow());
    if (!head) {
      requestHeaderString_.reset();
      return;
    }
    const auto end = PLMHTTPMessage::headerEnd(data);
    const auto text = utf8Text(std::span<const uint8_t>(data).first(end.value_or(data.size())));
    changed = requestURL_ && *requestURL_ != head->URL;
    requestURL_ = head->URL;
    requestMethod_ = head->method;
    requestVersion_ = head->version;
    requestPath_ = head->target;
    requestHeaderString_ = text;
    rule = PLMRewriteManager::sharedManager().backwardRewriteForURLString(head->URL, text.value_or(""));
  } else {
    rule = PLMRewriteManager::sharedManager().backwardRewriteForURLString(requestURL_, *requestHeaderString_);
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
    const auto end = PLMHTTPMessage::headerEnd(data);
    const size_t lineEnd = PLMHTTPMessage::text(data).find("\r\n");
    if (requestHeaderRewritable_) {
      requestHeaders_.reset();
      if (end)
        requestHeaders_ = PLMHTTPHeaders::fromHeaderString(
            utf8Text(std::span<const uint8_t>(data).subspan(lineEnd + 2, *end - lineEnd - 2)));
    } else if (!requestHeaders_ && end && lineEnd != std::string_view::npos) {
      requestHeaders_ = PLMHTTPHeaders::fromHeaderString(
          utf8Text(std::span<const uint8_t>(data).subspan(lineEnd + 2, *end - lineEnd - 2)));
    }
  }
  if (auto d = delegate()) d->dataParserDidFindBackwardRewrite(*this, rule, requestURL_.value_or(""), changed);
  backwardRewrite_ = rule;
  requestHeaderString_.reset();
}

void PLMDataParser::handleHTTPRequest(PLMData data) {
  rawRequestHeader_.reset();
  rawRequestBody_.reset();
  if (requestHeaderString_) lookUpBackwardRewrite(data);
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
