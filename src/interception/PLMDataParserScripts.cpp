// Script rules on inspected traffic: request header, body and analyze-echo scripts, the
// local answers they may give, response header and body scripts, and the script echo
// that the outbound path asks for before any connection is made.
//
// Every run has one done-once flag shared by its two handlers; the handlers come on
// the runner's queue and hop to the parser's queue holding the parser weakly, so a flow
// closed meanwhile drops its result.
#include <atomic>

#include "entries/PLMRewrite.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMHTTPRecord.h"
#include "interception/PLMBodyCodec.h"
#include "interception/PLMCharset.h"
#include "interception/PLMDataParser.h"
#include "interception/PLMHTTPChunked.h"
#include "interception/PLMHTTPCoding.h"
#include "interception/PLMHTTPMessage.h"
#include "interception/PLMHeldBody.h"
#include "interception/PLMInterceptionScripts.h"
#include "interception/PLMScriptResult.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"

namespace {

constexpr size_t kScriptBlockSize = 32768;
constexpr std::string_view kDoneDataKey = kPLMJSEngineDoneDataKey;

using PLMScriptResult::doneBlocks;
using PLMScriptResult::linesOfHeaders;
using PLMScriptResult::valueText;
using PLMScriptResult::withBodyBlocks;

std::vector<PLMData> blocksOf(std::span<const uint8_t> bytes) {
  std::vector<PLMData> blocks;
  while (!bytes.empty()) {
    const auto block = bytes.first(std::min(bytes.size(), kScriptBlockSize));
    blocks.emplace_back(block.begin(), block.end());
    bytes = bytes.subspan(block.size());
  }
  return blocks;
}

// The header lines of a script's "headers": one line per entry, and one per element
// when a value is a list (several Set-Cookie lines stay apart).
// The dictionary form scripts see: one value per name, Set-Cookie values joined.
PLMDictionary dictionaryOfHeaders(const PLMHTTPHeaders& headers) {
  PLMDictionary dictionary;
  std::string cookies;
  for (const auto& [name, value] : headers.lines()) {
    if (plm_equalsIgnoringCase(name, "Set-Cookie")) {
      cookies += (cookies.empty() ? "" : ", ") + value;
      continue;
    }
    std::string key = name;
    for (const char* fixed : {"Content-Type", "Transfer-Encoding", "Content-Encoding", "Content-Length"}) {
      if (plm_equalsIgnoringCase(name, fixed)) key = fixed;
    }
    dictionary[key] = PLMValue(value);
  }
  if (!cookies.empty()) dictionary["Set-Cookie"] = PLMValue(cookies);
  return dictionary;
}

uint64_t totalLength(const std::vector<PLMData>& blocks) {
  uint64_t total = 0;
  for (const auto& block : blocks) total += block.size();
  return total;
}

std::string charsetKey(const std::string& charset) {
  if (charset.empty()) return {};
  return PLMCharset::isUTF8(charset) ? "utf-8" : plm_lowercase(charset);
}

std::string engineDescription(const PLMRewrite& rule, const std::string& url) {
  const std::string header = rule.referenceHeaderRegx().value_or("");
  return url + "\n" + rule.actionString().value_or("") + "\n" + rule.referenceURLRegx() + " " + header + "\n" +
         rule.scriptLocation().value_or("");
}

// Lines of a local answer: the script's own framing and connection fields go; the
// answer always closes and carries its own length.
bool dropsFromLocalAnswer(const std::string& name) {
  const std::string trimmed = plm_trimBlanks(name);
  return plm_equalsIgnoringCase(trimmed, "Connection") || plm_equalsIgnoringCase(trimmed, "Transfer-Encoding") ||
         plm_equalsIgnoringCase(trimmed, "Content-Encoding") || plm_equalsIgnoringCase(trimmed, "Content-Length");
}

}  // namespace

// ---- running a script

bool PLMDataParser::scriptRunnable(const PLMRewrite& rule) {
  return PLMInterceptionScripts::installed() && rule.javascript().value_or("").size() >= kMinScriptLength;
}

void PLMDataParser::onDelegateQueue(std::function<void(PLMDataParser&)> work, bool alwaysLater) {
  std::weak_ptr<PLMDataParser> weak = weak_from_this();
  auto run = [weak, work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  };
  if (!alwaysLater && (!delegateQueue_ || delegateQueue_->isCurrent()))
    run();
  else
    delegateQueue_->async(std::move(run));
}

bool PLMDataParser::startScript(const RewritePtr& rule, int32_t internalType, std::vector<PLMData> requestBlocks,
                                std::optional<PLMDictionary> response, std::vector<PLMData> responseBlocks,
                                ScriptDone done, ScriptFailed failed) {
  auto runner = PLMInterceptionScripts::installed();
  if (!runner) return false;
  PLMInterceptionScripts::Run run;
  run.internalType = internalType;
  run.tag = rule->remoteResourceTag();
  run.engineDescription = engineDescription(*rule, requestURL_.value_or(""));
  run.source = rule->scriptLocation();
  run.scriptPath = rule->javascriptCacheURL().value_or("");
  run.request = scriptRequestDictionary(internalType == 4 || internalType == 8);
  run.requestBody = std::move(requestBlocks);
  run.response = std::move(response);
  run.responseBody = std::move(responseBlocks);
  auto once = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<PLMDataParser> weak = weak_from_this();
  auto hop = [weak](auto work) {
    if (auto self = weak.lock()) self->onDelegateQueue(std::move(work));
  };
  auto identifier = runner->start(
      std::move(run),
      [once, hop, done = std::move(done)](std::optional<PLMValue> result) {
        if (once->exchange(true)) return;
        hop([done, result = withBodyBlocks(std::move(result))](PLMDataParser& self) { done(self, result); });
      },
      [once, hop, failed = std::move(failed), location = rule->scriptLocation().value_or("")](std::string error) {
        if (once->exchange(true)) return;
        PLMLogError("[JS Console]: Exception {}, {}", error, location);
        hop([failed, error = std::move(error)](PLMDataParser& self) { failed(self, error); });
      });
  if (!identifier) return false;
  engineIdentifier_ = *identifier;
  if (auto d = delegate()) d->dataParserDidInitiatedEngine(*this, *identifier, rule);
  return true;
}

void PLMDataParser::clearScriptEngine() {
  if (!engineIdentifier_) return;
  if (auto runner = PLMInterceptionScripts::installed()) runner->clearEngine(*engineIdentifier_);
  engineIdentifier_.reset();
}

PLMDictionary PLMDataParser::scriptRequestDictionary(bool withCharset) const {
  PLMDictionary request;
  request["sessionIndex"] = PLMValue(index_);
  if (requestScheme_) request["scheme"] = PLMValue(*requestScheme_);
  if (requestMethod_) request["method"] = PLMValue(*requestMethod_);
  if (requestURL_) request["url"] = PLMValue(*requestURL_);
  if (requestPath_) request["path"] = PLMValue(*requestPath_);
  if (requestHeaders_) request["headers"] = PLMValue(dictionaryOfHeaders(*requestHeaders_));
  if (withCharset && requestHeaders_) {
    const auto key = charsetKey(PLMHTTPRecord::encodingFromContentType(requestHeaders_->value("Content-Type")));
    if (!key.empty()) request["charset"] = PLMValue(key);
  }
  return request;
}

// Device bytes that come while a script decides the exchange wait for its result, and
// are not answered: the device's window stays closed by them, so a sender slows down
// for the seconds a script may take instead of piling bytes up here. Only a window
// reopened meanwhile could bring more than the cap; the flow ends then.
void PLMDataParser::scriptFinished() {
  scriptRunning_ = false;
  // The server's bytes first: a deferred request may start the next exchange.
  if (!pendedResponseBodyData_.empty() && !pendingResponseBody_) {
    PLMData pended = std::move(pendedResponseBodyData_);
    pendedResponseBodyData_.clear();
    parseHTTPResponse(std::move(pended));
  }
  resumeRequests();
}

// ---- request scripts

void PLMDataParser::sendRequestUnchanged(PLMData header, PLMData body) {
  recordRequestHeader(header);
  recordRequestBody(body);
  if (!header.empty()) handleHTTPRequest(std::move(header));
  handleHTTPRequestPieces(body);
}

void PLMDataParser::launchRequestScript(const RewritePtr& rule, PLMData header, PLMData body,
                                        const PLMBodyDataPtr& decoded, uint64_t option) {
  const uint64_t action = rule->action();
  if (!scriptRunnable(*rule)) {
    if (action != kPLMRewriteActionScriptAnalyzeEchoResponse) return sendRequestUnchanged(header, body);
    recordRequestHeader(header);
    recordRequestBody(body);
    if (auto d = delegate()) d->dataParserDidTerminateWithError(*this, kTerminateNoScript);
    return;
  }
  int32_t internalType = 3;
  std::vector<PLMData> blocks;
  if (action == kPLMRewriteActionScriptRequestHeader) {
    pendingRequestBody_ = true;
  } else {
    internalType = action == kPLMRewriteActionScriptRequestBody ? 4 : 8;
    if (action == kPLMRewriteActionScriptAnalyzeEchoResponse) analyzeState_ = kScriptAnswers;
    if (decoded) blocks = blocksOf(decoded->bytes());
    scriptRunning_ = true;
  }
  const uint64_t decodedLength = decoded ? decoded->size() : 0;
  auto done = [action, header, body, decodedLength, option](PLMDataParser& self, std::optional<PLMValue> result) {
    const PLMDictionary* fields = result ? result->dictionary() : nullptr;
    if (fields && action != kPLMRewriteActionScriptAnalyzeEchoResponse && fields->count("status")) {
      PLMLogDebug("[PLMDataParser] Rewrite request {} returned a response status {}.", self.requestURL_.value_or(""),
                  valueText(plm_value(*fields, "status")));
      self.pendingRequestBody_ = false;
      self.requestCancelled_ = true;
      self.analyzeState_ = kScriptAnswers;
      self.doneWithScriptEchoResponseResult(*fields, body, header, false);
    } else if (action == kPLMRewriteActionScriptRequestHeader) {
      if (fields)
        self.doneWithScriptRequestHeaderResult(*fields, body, header);
      else
        self.releaseHeldRequest(header, body);
    } else if (action == kPLMRewriteActionScriptRequestBody) {
      if (fields)
        self.doneWithScriptRequestResult(*fields, body, header, decodedLength, option);
      else
        self.sendRequestUnchanged(header, body);
    } else if (fields) {
      self.doneWithScriptEchoResponseResult(*fields, body, header, true);
    } else {
      self.recordRequestHeader(header);
      self.recordRequestBody(body);
      if (auto d = self.delegate()) d->dataParserDidTerminateWithError(self, kTerminateScript);
    }
    self.scriptFinished();
  };
  auto failed = [](PLMDataParser& self, const std::string&) {
    PLMLogDebug("[PLMDataParser] Rewrite interrupted for {}.", self.requestURL_.value_or(""));
    if (auto d = self.delegate()) d->dataParserDidTerminateWithError(self, kTerminateScript);
  };
  if (!startScript(rule, internalType, std::move(blocks), std::nullopt, {}, std::move(done), std::move(failed))) {
    // No engine could be made: the request goes on as it came.
    pendingRequestBody_ = false;
    scriptRunning_ = false;
    if (action == kPLMRewriteActionScriptAnalyzeEchoResponse) {
      if (auto d = delegate()) d->dataParserDidTerminateWithError(*this, kTerminateNoScript);
      return;
    }
    sendRequestUnchanged(std::move(header), std::move(body));
    return;
  }
  if (auto d = delegate()) d->dataParserDidParsedRequest(*this, std::nullopt);
}

// The body behind the head waits in the framer and follows once the script is done.
void PLMDataParser::releaseHeldRequest(PLMData header, PLMData lead) {
  pendingRequestBody_ = false;
  recordRequestHeader(header);
  recordRequestBody(lead);
  handleHTTPRequest(std::move(header));
  if (!lead.empty()) handleHTTPRequest(std::move(lead));
}

PLMDataParser::RequestResultFields PLMDataParser::readRequestResult(const PLMDictionary& result) const {
  RequestResultFields fields;
  if (requestURL_) {
    if (const auto url = PLMURL::URLWithString(*requestURL_)) fields.host = url->host();
  }
  auto typed = [&](const char* key, bool wanted, const char* message) -> const PLMValue* {
    const auto found = result.find(key);
    if (found == result.end()) return nullptr;
    if (!wanted) {
      PLMLogError("[JS Console]: {}", message);
      return nullptr;
    }
    return &found->second;
  };
  const PLMValue* method = typed("method", plm_value(result, "method").isString(), "Invalid HTTP method.");
  const PLMValue* path = typed("path", plm_value(result, "path").isString(), "Invalid HTTP path.");
  const PLMValue* url = typed("url", plm_value(result, "url").isString(), "Invalid HTTP URL.");
  const PLMValue* headers = typed("headers", plm_value(result, "headers").isDictionary(), "Invalid HTTP headers.");
  fields.any = method || path || url || headers;
  fields.method = method ? *method->string() : requestMethod_.value_or("GET");
  fields.target = requestPath_.value_or("/");
  if (path) {
    fields.target = *path->string();
  } else if (url) {
    if (const auto parsed = PLMURL::URLWithString(*url->string())) {
      fields.host = parsed->host();
      if (parsed->host()) {
        std::string target = parsed->path().empty() ? "/" : parsed->path();
        if (parsed->query()) target += "?" + *parsed->query();
        if (parsed->fragment()) target += "#" + *parsed->fragment();
        fields.target = target;
      }
    }
  }
  if (headers)
    fields.lines = linesOfHeaders(*headers->dictionary());
  else if (requestHeaders_)
    fields.lines = requestHeaders_->lines();
  return fields;
}

void PLMDataParser::doneWithScriptRequestHeaderResult(const PLMDictionary& result, PLMData lead, PLMData header) {
  const auto fields = readRequestResult(result);
  if (!fields.any) return releaseHeldRequest(std::move(header), std::move(lead));
  std::string text = fields.method + " " + fields.target + " " + requestVersion_.value_or("HTTP/1.1") + "\r\n";
  bool host = false;
  for (const auto& [name, value] : fields.lines) {
    host = host || plm_equalsIgnoringCase(name, "Host");
    text += name + ": " + value + "\r\n";
  }
  if (!host && fields.host) text += "Host: " + *fields.host + "\r\n";
  text += "\r\n";
  releaseHeldRequest(PLMHTTPMessage::bytes(text), std::move(lead));
}

void PLMDataParser::doneWithScriptRequestResult(const PLMDictionary& result, PLMData body, PLMData header,
                                                uint64_t decodedLength, uint64_t option) {
  if (decodedLength > 0 && !plm_value(result, "hasBodyProperty").boolValue())
    return sendRequestUnchanged(std::move(header), std::move(body));
  const auto fields = readRequestResult(result);
  const auto blocks = doneBlocks(result);
  if (!fields.any && !result.count(kDoneDataKey)) return sendRequestUnchanged(std::move(header), std::move(body));
  PLMData newBody;
  for (const auto& block : blocks) newBody.insert(newBody.end(), block.begin(), block.end());
  if (!newBody.empty()) {
    if (auto coded = PLMHTTPCoding::compressData(std::span<const uint8_t>(newBody), option))
      newBody = std::move(*coded);
    else
      option = kPLMCompressNone;
  }
  std::string text = fields.method + " " + fields.target + " " + requestVersion_.value_or("HTTP/1.1") + "\r\n";
  bool host = false;
  for (const auto& [name, value] : fields.lines) {
    if (plm_equalsIgnoringCase(name, "Transfer-Encoding") || plm_equalsIgnoringCase(name, "Content-Encoding") ||
        plm_equalsIgnoringCase(name, "Content-Length"))
      continue;
    host = host || plm_equalsIgnoringCase(name, "Host");
    text += name + ": " + value + "\r\n";
  }
  if (!host && fields.host) text += "Host: " + *fields.host + "\r\n";
  if (!newBody.empty()) {
    if (const auto token = PLMBodyCodec::tokenForOption(option)) text += "Content-Encoding: " + *token + "\r\n";
  }
  text += "Content-Length: " + std::to_string(newBody.size()) + "\r\n\r\n";
  PLMData newHeader = PLMHTTPMessage::bytes(text);
  recordRequestHeader(newHeader);
  recordRequestBody(newBody);
  handleHTTPRequest(std::move(newHeader));
  handleHTTPRequestPieces(newBody);
}

// ---- local answers

std::optional<PLMData> PLMDataParser::localAnswerHead(const PLMDictionary& result, uint64_t length,
                                                      const char* gzipLine) {
  const PLMValue& status = plm_value(result, "status");
  const PLMValue& headers = plm_value(result, "headers");
  if ((!status.isNull() && !status.isString()) || (!headers.isNull() && !headers.isDictionary())) return std::nullopt;
  std::string text = (status.isString() ? *status.string() : std::string("HTTP/1.1 200 OK")) + "\r\n";
  if (gzipLine) text += gzipLine;
  if (const auto* fields = headers.dictionary()) {
    for (const auto& [name, value] : linesOfHeaders(*fields)) {
      if (!dropsFromLocalAnswer(name)) text += name + ": " + value + "\r\n";
    }
  }
  text += "Connection: close\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  return PLMHTTPMessage::bytes(text);
}

void PLMDataParser::doneWithScriptEchoResponseResult(const PLMDictionary& result, PLMData body, PLMData header,
                                                     bool preferAsync) {
  auto work = [result, body = std::move(body), header = std::move(header)](PLMDataParser& self) {
    self.recordRequestHeader(header);
    self.recordRequestBody(body);
    const auto blocks = doneBlocks(result);
    const auto head = localAnswerHead(result, totalLength(blocks), nullptr);
    if (!head) {
      if (auto d = self.delegate()) d->dataParserDidTerminateWithError(self, kTerminateScript);
      return;
    }
    self.recordResponseHeader(*head);
    std::vector<PLMData> pieces{*head};
    for (const auto& block : blocks) {
      if (block.empty()) continue;
      self.recordResponseBody(block);
      pieces.push_back(block);
    }
    self.handleHTTPResponsePieces(std::move(pieces));
  };
  onDelegateQueue(std::move(work), preferAsync);
}

// ---- response scripts

PLMDictionary PLMDataParser::scriptResponseDictionary(int64_t status, const PLMHTTPHeaders& headers,
                                                      const std::optional<std::string>& charset) const {
  PLMDictionary response;
  response["sessionIndex"] = PLMValue(index_);
  response["statusCode"] = PLMValue(status);
  response["headers"] = PLMValue(dictionaryOfHeaders(headers));
  if (charset) {
    const auto key = charsetKey(*charset);
    if (!key.empty()) response["charset"] = PLMValue(key);
  }
  return response;
}

void PLMDataParser::launchResponseHeaderScript(const RewritePtr& rule, PLMData firstBody) {
  const std::string_view headerText = PLMHTTPMessage::text(*rawResponseHeader_);
  const size_t lineEnd = headerText.find("\r\n");
  const int64_t status = PLMHTTPMessage::statusCode(headerText.substr(0, lineEnd));
  const std::string_view lines = lineEnd == std::string_view::npos ? "" : headerText.substr(lineEnd + 2);
  const PLMHTTPHeaders headers = plm_utf16FromUTF8(lines) ? PLMHTTPHeaders::fromHeaderString(lines) : PLMHTTPHeaders();
  if (status == -1 || headers.empty() || !scriptRunnable(*rule)) return passHeaderOn(std::move(firstBody));
  pendingResponseBody_ = true;
  pendedResponseBodyData_ = std::move(firstBody);
  auto finish = [](PLMDataParser& self, PLMData header) {
    self.pendingResponseBody_ = false;
    PLMData held = std::move(self.pendedResponseBodyData_);
    self.pendedResponseBodyData_.clear();
    self.recordResponseHeader(header);
    self.recordResponseBody(held);
    std::vector<PLMData> pieces;
    if (!header.empty()) pieces.push_back(std::move(header));
    if (!held.empty()) pieces.push_back(std::move(held));
    self.handleHTTPResponsePieces(std::move(pieces));
    self.scriptFinished();
  };
  auto done = [finish, headers](PLMDataParser& self, std::optional<PLMValue> result) {
    PLMData header = *self.rawResponseHeader_;
    const PLMDictionary* fields = result ? result->dictionary() : nullptr;
    if (fields && (fields->count("status") || fields->count("headers"))) {
      const std::string_view received = PLMHTTPMessage::text(header);
      const PLMValue& status = plm_value(*fields, "status");
      std::string text =
          status.isString() ? *status.string() + "\r\n" : std::string(received.substr(0, received.find("\r\n") + 2));
      const auto* given = plm_value(*fields, "headers").dictionary();
      const auto lines = given && !given->empty() ? linesOfHeaders(*given) : headers.lines();
      for (const auto& [name, value] : lines) text += name + ": " + value + "\r\n";
      text += "\r\n";
      header = PLMHTTPMessage::bytes(text);
    }
    finish(self, std::move(header));
  };
  auto failed = [](PLMDataParser& self, const std::string&) {
    PLMLogDebug("[PLMDataParser] Rewrite interrupted for {}.", self.requestURL_.value_or(""));
    if (auto d = self.delegate()) d->dataParserDidTerminateWithError(self, kTerminateScript);
  };
  scriptRunning_ = true;
  if (!startScript(rule, 5, {}, scriptResponseDictionary(status, headers, std::nullopt), {}, std::move(done),
                   std::move(failed))) {
    scriptRunning_ = false;
    finish(*this, *rawResponseHeader_);
  }
}

void PLMDataParser::launchResponseBodyScript(const RewritePtr& rule, const PLMBodyDataPtr& decoded, bool chunked,
                                             const std::string& charset) {
  if (!scriptRunnable(*rule)) {
    PLMLogError("[PLMDataParser] Skipped response body rewrite with reason script not found.");
    return passHeldResponseOn({});
  }
  const std::string_view headerText = PLMHTTPMessage::text(*rawResponseHeader_);
  const size_t lineEnd = headerText.find("\r\n");
  const int64_t status = PLMHTTPMessage::statusCode(headerText.substr(0, lineEnd));
  const PLMHTTPHeaders headers = PLMHTTPHeaders::fromHeaderString(headerText.substr(lineEnd + 2));
  const uint64_t decodedLength = decoded ? decoded->size() : 0;
  auto apply = [chunked, decodedLength](PLMDataParser& self, std::optional<PLMValue> result) {
    // Applied in a later task of the queue, as a text result would be.
    self.onDelegateQueue(
        [chunked, decodedLength, result = std::move(result)](PLMDataParser& parser) {
          parser.doneWithScriptBodyResult(result, chunked, decodedLength);
          parser.scriptFinished();
        },
        true);
  };
  auto failed = [apply](PLMDataParser& self, const std::string&) {
    PLMLogDebug("[PLMDataParser] Rewrite interrupted<script exception> for {}.", self.requestURL_.value_or(""));
    apply(self, std::nullopt);
  };
  scriptRunning_ = true;
  if (!startScript(rule, 6, {}, scriptResponseDictionary(status, headers, charset),
                   decoded ? blocksOf(decoded->bytes()) : std::vector<PLMData>(), std::move(apply),
                   std::move(failed))) {
    scriptRunning_ = false;
    passHeldResponseOn({});
  }
}

void PLMDataParser::doneWithScriptBodyResult(const std::optional<PLMValue>& result, bool chunked,
                                             uint64_t decodedLength) {
  const PLMDictionary* fields = result ? result->dictionary() : nullptr;
  if (!fields || !heldResponseBody_ || !rawResponseHeader_) return passHeldResponseOn({});
  if (decodedLength > 0 && !plm_value(*fields, "hasBodyProperty").boolValue()) return passHeldResponseOn({});
  const bool hasStatus = fields->count("status") > 0;
  const bool hasHeaders = fields->count("headers") > 0;
  const bool hasBody = fields->count(kDoneDataKey) > 0;
  if (!hasStatus && !hasHeaders && !hasBody) return passHeldResponseOn({});
  const std::string_view received = PLMHTTPMessage::text(*rawResponseHeader_);
  const size_t lineEnd = received.find("\r\n");
  const PLMValue& status = plm_value(*fields, "status");
  std::string text = (status.isString() ? *status.string() : std::string(received.substr(0, lineEnd))) + "\r\n";
  const auto* given = plm_value(*fields, "headers").dictionary();
  if (given && !given->empty()) {
    // The framing is the engine's: a script's own length or transfer coding would stand
    // beside the computed one.
    for (const auto& [name, value] : linesOfHeaders(*given)) {
      if (!plm_equalsIgnoringCase(name, "Transfer-Encoding") && !plm_equalsIgnoringCase(name, "Content-Length"))
        text += name + ": " + value + "\r\n";
    }
    if (chunked) text += "Transfer-Encoding: chunked\r\n";
    text += "\r\n";
  } else {
    text += received.substr(lineEnd + 2);
  }
  const auto blocks = doneBlocks(*fields);
  const uint64_t total = totalLength(blocks);
  std::vector<PLMData> pieces;
  if (!chunked) {
    if (PLMHTTPMessage::headerValueRange(text, "Content-Length")) {
      PLMHTTPMessage::replaceHeaderValue(text, "Content-Length", std::to_string(total));
    } else {
      text.insert(text.find("\r\n"), "\r\nContent-Length: " + std::to_string(total));
    }
    PLMHTTPMessage::replaceHeaderValue(text, "Content-Encoding", "identity");
    pieces.push_back(PLMHTTPMessage::bytes(text));
    recordResponseHeader(pieces.back());
    for (const auto& block : blocks) {
      if (block.empty()) continue;
      recordResponseBody(block);
      pieces.push_back(block);
    }
  } else {
    PLMHTTPMessage::replaceHeaderValue(text, "Content-Encoding", "identity");
    pieces.push_back(PLMHTTPMessage::bytes(text));
    recordResponseHeader(pieces.back());
    PLMData joined;
    joined.reserve(total);
    for (const auto& block : blocks) joined.insert(joined.end(), block.begin(), block.end());
    pieces.push_back(PLMHTTPChunked::singleChunkBody(joined));
    recordResponseBody(pieces.back());
  }
  heldResponseBody_.reset();
  handleHTTPResponsePieces(std::move(pieces));
}

// ---- the script echo

void PLMDataParser::echoResponseWithRewrite(
    const RewritePtr& rewrite, const std::string& url, const std::optional<std::string>& path,
    const std::optional<std::string>& scheme, const std::optional<std::string>& method,
    const std::optional<std::string>& headers, std::function<void(std::string)> engineStarted,
    std::function<void(std::optional<PLMData>)> completion, PLMDuration timeout) {
  auto runner = PLMInterceptionScripts::installed();
  if (!rewrite || !runner || !scriptRunnable(*rewrite)) {
    PLMLogError("[PLMDataParser] Skipped echo response rewrite for {} with reason script not found.", url);
    if (completion) completion(std::nullopt);
    return;
  }
  PLMInterceptionScripts::Run run;
  run.internalType = 7;
  run.tag = rewrite->remoteResourceTag();
  run.engineDescription = engineDescription(*rewrite, url);
  run.source = rewrite->scriptLocation();
  run.scriptPath = rewrite->javascriptCacheURL().value_or("");
  run.request["url"] = PLMValue(url);
  if (path) run.request["path"] = PLMValue(*path);
  if (scheme) run.request["scheme"] = PLMValue(*scheme);
  if (method) run.request["method"] = PLMValue(*method);
  if (headers) run.request["headers"] = PLMValue(dictionaryOfHeaders(PLMHTTPHeaders::fromHeaderString(*headers)));
  // The completion is called once, by whichever of the done handler, the exception
  // handler and the time-out comes first.
  struct Outcome {
    std::atomic<bool> once{false};
    std::function<void(std::optional<PLMData>)> completion;
  };
  auto outcome = std::make_shared<Outcome>();
  outcome->completion = std::move(completion);
  auto finish = [outcome](std::optional<PLMData> answer) {
    if (outcome->once.exchange(true)) return;
    if (outcome->completion) outcome->completion(std::move(answer));
  };
  auto identifier = runner->start(
      std::move(run),
      [finish](std::optional<PLMValue> value) {
        const auto result = withBodyBlocks(std::move(value));
        const PLMDictionary* fields = result ? result->dictionary() : nullptr;
        if (!fields) return finish(std::nullopt);
        PLMData body;
        for (const auto& block : doneBlocks(*fields)) body.insert(body.end(), block.begin(), block.end());
        if (!body.empty()) body = PLMHTTPCoding::gzippedData(std::span<const uint8_t>(body)).value_or(PLMData());
        auto head = localAnswerHead(*fields, body.size(), body.empty() ? nullptr : "Content-Encoding: gzip\r\n");
        if (!head) return finish(std::nullopt);
        head->insert(head->end(), body.begin(), body.end());
        finish(std::move(head));
      },
      [finish](std::string) { finish(std::nullopt); });
  if (!identifier) return finish(std::nullopt);
  if (engineStarted) engineStarted(*identifier);
  // A script that never calls $done is ended; its outcome is the failure.
  static const PLMDispatchQueuePtr& timeouts =
      *new PLMDispatchQueuePtr(PLMDispatchQueue::serial("pellumo.inspect.echo-timeouts"));
  std::weak_ptr<Outcome> weak = outcome;
  timeouts->after(timeout, [weak, runner, id = *identifier] {
    auto alive = weak.lock();
    if (alive && !alive->once.load()) runner->timeoutEngine(id);
  });
}
