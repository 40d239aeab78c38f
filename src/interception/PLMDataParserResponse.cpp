// The response side: header and body told apart, responses passed on or held for a
// response rule, text results of regex and jq rules made into the response the device
// gets, and the capture of the response.
#include "entries/PLMRewrite.h"
#include "foundation/PLMHTTPRecord.h"
#include "foundation/PLMRequestLogManager.h"
#include "interception/PLMCharset.h"
#include "interception/PLMDataParser.h"
#include "interception/PLMHTTPChunked.h"
#include "interception/PLMHTTPCoding.h"
#include "interception/PLMHTTPMessage.h"
#include "interception/PLMHeldBody.h"
#include "interception/PLMTextRewrite.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"

namespace {

bool holdsBody(uint64_t action) {
  return action == kPLMRewriteActionResponseBody || action == kPLMRewriteActionJQResponseBody ||
         action == kPLMRewriteActionScriptResponseBody;
}

std::string_view bytesText(std::span<const uint8_t> bytes) {
  return PLMHTTPMessage::text(bytes);
}

}  // namespace

// ---- entry

void PLMDataParser::parseHTTPResponse(std::optional<PLMData> data) {
  if (!data) {
    if (auto d = delegate()) d->dataParserDidParsedResponse(*this, std::nullopt);
    return;
  }
  if (pendingResponseBody_ || scriptRunning_) {
    // A script decides the response: what follows waits for its result.
    pendedResponseBodyData_.insert(pendedResponseBodyData_.end(), data->begin(), data->end());
    return;
  }
  if (analyzeState_ == kWaitingForRequest || analyzeState_ == kNotAnalysable)
    return dispatchPassthroughHTTPResponse(std::move(*data));
  RewritePtr rule = std::move(backwardRewrite_);
  backwardRewrite_.reset();
  switch (analyzeState_) {
    case kRequestBody:
    case kResponseHead:
      return collectResponseHeader(std::move(*data), std::move(rule));
    case kResponseBody:
      return responseBody(std::move(*data), std::move(rule));
    default:
      return dispatchPassthroughHTTPResponse(std::move(*data));
  }
}

// ---- the header

void PLMDataParser::collectResponseHeader(PLMData data, RewritePtr rule) {
  analyzeState_ = kResponseHead;
  if (!rawResponseHeader_) rawResponseHeader_.emplace();
  PLMData& header = *rawResponseHeader_;
  header.insert(header.end(), data.begin(), data.end());
  PLMData firstBody;
  const auto end = PLMHTTPMessage::responseHeaderEnd(header);
  if (end) {
    firstBody.assign(header.begin() + long(*end), header.end());
    header.resize(*end);
  } else if (rule || allowRecordHTTPContent_) {
    if (header.size() < kResponseHeaderLimit) {
      backwardRewrite_ = std::move(rule);
      if (auto d = delegate()) d->dataParserDidParsedResponse(*this, std::nullopt);
      return;
    }
    PLMLogWarning(
        "[PLMDataParser] HTTP response headers exceeded {} bytes without CRLFCRLF, fallback to passthrough. {}",
        kResponseHeaderLimit, requestURL_.value_or(""));
    rule.reset();
  }
  if (end && rule) {
    const std::string_view text = bytesText(header);
    const int64_t status = PLMHTTPMessage::statusCode(text.substr(0, text.find('\n')));
    if (status >= 100 && status < 200 && status != 101) {
      // An interim answer (100 Continue): the rule is for the answer after it.
      std::vector<PLMData> pieces{std::move(header)};
      rawResponseHeader_.reset();
      handleHTTPResponsePieces(std::move(pieces));
      if (firstBody.empty()) {
        backwardRewrite_ = std::move(rule);
        return;
      }
      return collectResponseHeader(std::move(firstBody), std::move(rule));
    }
  }
  analyzeState_ = kResponseBody;
  rawResponseHeaderComplete_ = end.has_value();
  if (end && rule) {
    const uint64_t action = rule->action();
    if (action == kPLMRewriteActionResponseHeader) return applyResponseHeaderRule(rule, std::move(firstBody));
    if (action == kPLMRewriteActionScriptResponseHeader) return launchResponseHeaderScript(rule, std::move(firstBody));
    if (holdsBody(action)) return holdResponseBody(std::move(firstBody), rule);
  }
  passHeaderOn(std::move(firstBody));
}

void PLMDataParser::passHeaderOn(PLMData firstBody) {
  PLMData header = rawResponseHeader_.value_or(PLMData());
  recordResponseHeader(header);
  recordResponseBody(firstBody);
  std::vector<PLMData> pieces;
  if (!header.empty()) pieces.push_back(std::move(header));
  if (!firstBody.empty()) pieces.push_back(std::move(firstBody));
  handleHTTPResponsePieces(std::move(pieces));
}

void PLMDataParser::applyResponseHeaderRule(const RewritePtr& rule, PLMData firstBody) {
  const PLMData& header = *rawResponseHeader_;
  const std::string_view text = bytesText(header);
  if (!rule->compareRegx() || !plm_utf16FromUTF8(text)) return passHeaderOn(std::move(firstBody));
  const auto result = PLMTextRewrite::replacing(text, *rule->compareRegx(), rule->replacement().value_or(""));
  if (result.outcome == PLMTextRewrite::Outcome::BadPattern) return passHeaderOn(std::move(firstBody));
  PLMData newHeader =
      result.outcome == PLMTextRewrite::Outcome::Rewritten ? PLMHTTPMessage::bytes(result.text) : header;
  recordResponseHeader(newHeader);
  recordResponseBody(firstBody);
  std::vector<PLMData> pieces;
  if (!newHeader.empty()) pieces.push_back(std::move(newHeader));
  if (!firstBody.empty()) pieces.push_back(std::move(firstBody));
  handleHTTPResponsePieces(std::move(pieces));
}

// ---- the body

void PLMDataParser::responseBody(PLMData data, RewritePtr rule) {
  if (rawResponseHeaderComplete_ && rule && holdsBody(rule->action())) return holdResponseBody(std::move(data), rule);
  if (allowRecordHTTPContent_ && !data.empty()) {
    if (rawResponseHeaderComplete_) {
      recordResponseBody(data);
    } else if (const auto end = PLMHTTPMessage::responseHeaderEnd(data)) {
      // A header passed on unheld ends in this piece.
      recordResponseHeader(std::span<const uint8_t>(data).first(*end));
      recordResponseBody(std::span<const uint8_t>(data).subspan(*end));
      rawResponseHeaderComplete_ = true;
    } else {
      recordResponseHeader(data);
    }
  }
  dispatchPassthroughHTTPResponse(std::move(data));
}

void PLMDataParser::holdResponseBody(PLMData data, const RewritePtr& rule) {
  const uint64_t action = rule->action();
  if (!heldResponseBody_) heldResponseBody_ = std::make_unique<PLMHeldBody>(kHeldBodyInMemory);
  auto corrupted = [this] {
    PLMLogError("[PLMDataParser] Internal error for parsing response - corrupted body.");
    if (auto d = delegate()) d->dataParserDidTerminateWithError(*this, kTerminateHeldBody);
  };
  const PLMData& header = *rawResponseHeader_;
  const std::string_view headerText = bytesText(header);
  const size_t lineEnd = headerText.find('\n');
  const int64_t status = PLMHTTPMessage::statusCode(headerText.substr(0, lineEnd));
  const std::string_view lines = headerText.substr(lineEnd + 1);
  const PLMHTTPHeaders headers = plm_utf16FromUTF8(lines) ? PLMHTTPHeaders::fromHeaderString(lines) : PLMHTTPHeaders();
  if (status == -1 || headers.empty()) return passHeldResponseOn(std::move(data));
  // These answers end at their header whatever length they announce: waiting for
  // that body would hold the answer until the connection ends.
  if (requestMethod_ == "HEAD" || status == 204 || status == 304) return passHeldResponseOn(std::move(data));
  // A partial answer carries a piece of the body: rewritten, it would no longer fit the
  // range its Content-Range names, and a client joining ranges would keep the damage.
  if (status == 206) return passHeldResponseOn(std::move(data));
  if (heldResponseBody_->length() + data.size() > kHeldBodyLimit) return passHeldResponseOn(std::move(data));
  if (!heldResponseBody_->append(data)) return corrupted();
  const auto held = heldResponseBody_->view();
  if (!held) return corrupted();
  auto wait = [this, &rule] {
    backwardRewrite_ = rule;
    if (auto d = delegate()) d->dataParserDidParsedResponse(*this, std::nullopt);
  };
  const std::string charset = PLMHTTPRecord::encodingFromContentType(headers.value("Content-Type"));
  const auto transferEncoding = headers.value("Transfer-Encoding");
  const bool chunked = transferEncoding && transferEncoding->rfind("chunked", 0) == 0;
  if (chunked) {
    bool valid = true;
    const bool more = PLMHTTPChunked::needMoreChunkData(*held, &valid);
    if (!valid) {
      PLMLogError("[PLMDataParser] Internal error for parsing response - invalid chunk.");
      return passHeldResponseOn({});
    }
    if (more) return wait();
    // Bytes after the last chunk belong to no body the rule may rewrite: the answer
    // goes on unchanged, as it does with bytes past its Content-Length.
    if (PLMHTTPChunked::completeLength(*held).value_or(0) < held->size()) return passHeldResponseOn({});
    auto payload = PLMHTTPChunked::payloadFromChunkData(*held, kHeldBodyLimit);
    if (!payload) {
      PLMLogError("[PLMDataParser] Internal error for parsing response - invalid chunk.");
      return passHeldResponseOn({});
    }
    return applyResponseBodyRule(rule, payload, true, charset);
  }
  const auto contentLength = headers.value("Content-Length");
  const bool textRule = action != kPLMRewriteActionScriptResponseBody;
  if (!contentLength && textRule) {
    PLMLogDebug("[PLMDataParser] Internal error for parsing response - header missing content length field.");
    return passHeldResponseOn({});
  }
  const int64_t length = contentLength ? plm_leadingInteger(*contentLength) : 0;
  if (length < 0 || length > int64_t(kHeldBodyLimit)) return passHeldResponseOn({});
  if (textRule && length == 0 && held->empty()) {
    PLMLogDebug("[PLMDataParser] Skip string body rewrite - content length is 0.");
    return passHeldResponseOn({});
  }
  if (int64_t(held->size()) < length) return wait();
  if (int64_t(held->size()) > length) {
    PLMLogError(
        "[PLMDataParser] Internal error for parsing response  - body length not match header field content "
        "length.");
    return passHeldResponseOn({});
  }
  applyResponseBodyRule(rule, PLMBodyData::withBytes(*held), false, charset);
}

void PLMDataParser::passHeldResponseOn(PLMData newBytes) {
  PLMData header = rawResponseHeader_.value_or(PLMData());
  PLMData held;
  if (heldResponseBody_) {
    if (const auto view = heldResponseBody_->view()) held.assign(view->begin(), view->end());
  }
  heldResponseBody_.reset();
  recordResponseHeader(header);
  recordResponseBody(held);
  recordResponseBody(newBytes);
  std::vector<PLMData> pieces;
  for (PLMData* piece : {&header, &held, &newBytes}) {
    if (!piece->empty()) pieces.push_back(std::move(*piece));
  }
  handleHTTPResponsePieces(std::move(pieces));
}

void PLMDataParser::applyResponseBodyRule(const RewritePtr& rule, const PLMBodyDataPtr& body, bool chunked,
                                          const std::string& charset) {
  const uint64_t action = rule->action();
  const auto headers = PLMHTTPHeaders::fromHeaderString(bytesText(*rawResponseHeader_));
  const uint64_t option = PLMBodyCodec::optionFromContentEncoding(headers.value("Content-Encoding"));
  const size_t limit = action == kPLMRewriteActionScriptResponseBody ? kScriptBodyLimit : kTextRewriteLimit;
  bool exceeded = false;
  PLMBodyDataPtr decoded = PLMHTTPCoding::decompressData(body->bytes(), option, limit, &exceeded);
  // A body that expands past the guard passes unchanged, still encoded.
  if (exceeded) return passHeldResponseOn({});
  if (!decoded) decoded = body;
  if (decoded->size() > limit) return passHeldResponseOn({});
  if (action == kPLMRewriteActionScriptResponseBody) return launchResponseBodyScript(rule, decoded, chunked, charset);
  if (decoded->empty()) {
    PLMLogDebug("[PLMDataParser] Skipped string body rewrite for empty body {}", requestURL_.value_or(""));
    return passHeldResponseOn({});
  }
  const auto text = PLMCharset::textFromBytes(decoded->bytes(), charset);
  if (!text || text->empty()) {
    PLMLogDebug("[PLMDataParser] Skipped string body rewrite for none or empty string body {}",
                requestURL_.value_or(""));
    return passHeldResponseOn({});
  }
  PLMLogDebug("[PLMDataParser] Rewrite response body bytes length {} {}", decoded->size(), requestURL_.value_or(""));
  const auto result =
      action == kPLMRewriteActionResponseBody
          ? PLMTextRewrite::replacing(*text, rule->compareRegx().value_or(""), rule->replacement().value_or(""))
          : PLMTextRewrite::filtering(*text, rule->replacement().value_or(""));
  if (result.outcome != PLMTextRewrite::Outcome::Rewritten) return passHeldResponseOn({});
  // The header must be text to be rebuilt; the body must fit the charset.
  if (!plm_utf16FromUTF8(bytesText(*rawResponseHeader_))) return passHeldResponseOn({});
  const auto newBody = PLMCharset::bytesFromText(result.text, charset).value_or(PLMData());
  sendRewrittenBody(newBody, chunked);
}

// The new body goes uncompressed, marked "identity", with its length in the header
// (sized responses) or as one chunk and the last chunk (chunked ones).
void PLMDataParser::sendRewrittenBody(const PLMData& newBody, bool chunked) {
  std::string header(bytesText(*rawResponseHeader_));
  PLMHTTPMessage::replaceHeaderValue(header, "Content-Encoding", "identity");
  std::vector<PLMData> pieces;
  if (!chunked) {
    PLMHTTPMessage::replaceHeaderValue(header, "Content-Length", std::to_string(newBody.size()));
    pieces.push_back(PLMHTTPMessage::bytes(header));
    recordResponseHeader(pieces.back());
    if (!newBody.empty()) {
      pieces.push_back(newBody);
      recordResponseBody(newBody);
    }
  } else {
    pieces.push_back(PLMHTTPMessage::bytes(header));
    recordResponseHeader(pieces.back());
    pieces.push_back(PLMHTTPChunked::singleChunkBody(newBody));
    recordResponseBody(pieces.back());
  }
  heldResponseBody_.reset();
  handleHTTPResponsePieces(std::move(pieces));
}

// ---- capture

void PLMDataParser::recordResponseHeader(std::span<const uint8_t> bytes) {
  if (!allowRecordHTTPContent_ || bytes.empty()) return;
  PLMRequestLogManager::sharedManager().updateHTTPRecordResponseHeaders(uint64_t(index_),
                                                                        PLMData(bytes.begin(), bytes.end()));
}

void PLMDataParser::recordResponseBody(std::span<const uint8_t> bytes) {
  if (!allowRecordHTTPContent_ || bytes.empty()) return;
  PLMRequestLogManager::sharedManager().updateHTTPRecordResponseBody(uint64_t(index_),
                                                                     PLMData(bytes.begin(), bytes.end()));
}
