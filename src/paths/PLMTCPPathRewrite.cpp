// The TCP path's hooks for the inspection engine and the HTTP client: inspection
// failures, script engines, one record per request, and the rewrites that answer a
// request locally.
#include <ctime>

#include "entries/PLMFilter.h"
#include "entries/PLMRegularExpression.h"
#include "entries/PLMRewrite.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMRequestLogManager.h"
#include "paths/PLMPolicyRouteArchive.h"
#include "paths/PLMTCPPath.h"
#include "paths/PLMTCPPathFlow.h"
#include "platform/PLMLog.h"

namespace {

bool isBackwardAction(uint64_t action) {
  return action == kPLMRewriteActionResponseHeader || action == kPLMRewriteActionResponseBody ||
         action == kPLMRewriteActionJQResponseBody || action == kPLMRewriteActionScriptResponseHeader ||
         action == kPLMRewriteActionScriptResponseBody;
}

// A content type written in a rule with "\r\n" as four characters gets real line breaks.
std::string unescapedLineBreaks(std::string text) {
  for (size_t at = 0; (at = text.find("\\r\\n", at)) != std::string::npos;) {
    text.replace(at, 4, "\r\n");
    at += 2;
  }
  return text;
}

PLMData bytesOf(const std::string& text) {
  return PLMData(text.begin(), text.end());
}

}  // namespace

void PLMTCPPath::handleFailedMitMWithReason(int32_t code, const std::string& tunnelMapInfo) {
  std::weak_ptr<PLMTCPPath> weak = self();
  queue_->async([weak, code, tunnelMapInfo] {
    auto path = weak.lock();
    Flow* flow = path ? path->flowForInfo(tunnelMapInfo) : nullptr;
    if (!flow || flow->book().MitMErrorCode != 0) return;
    flow->book().MitMErrorCode = code;
    PLMRequestLogManager::sharedManager().updateTCPRecordWithFailedMitMErrorCode(flow->index(), code);
  });
}

void PLMTCPPath::handleRewriteActionEngineInitiation(uint64_t action,
                                                     const std::optional<std::string>& engineIdentifier,
                                                     const std::string& tunnelMapInfo, uint64_t recordIndex) {
  std::weak_ptr<PLMTCPPath> weak = self();
  queue_->async([weak, action, engineIdentifier, tunnelMapInfo, recordIndex] {
    auto path = weak.lock();
    if (!path) return;
    Flow* flow = path->flowForInfo(tunnelMapInfo);
    const uint64_t index = flow ? flow->index() : recordIndex;
    if (index == 0) return;
    auto& log = PLMRequestLogManager::sharedManager();
    if (isBackwardAction(action)) {
      log.updateTCPRecordBackwardEngineIdentifier(index, engineIdentifier);
    } else {
      log.updateTCPRecordForwardEngineIdentifier(index, engineIdentifier);
    }
  });
}

void PLMTCPPath::updateBackwardRewrite(RewritePtr rewrite, const std::string& requestURL, bool requestURLChanged,
                                       const std::string& tunnelMapInfo) {
  std::weak_ptr<PLMTCPPath> weak = self();
  queue_->async([weak, rewrite, requestURL, requestURLChanged, tunnelMapInfo] {
    auto path = weak.lock();
    Flow* flow = path ? path->flowForInfo(tunnelMapInfo) : nullptr;
    if (!flow) return;
    auto& log = PLMRequestLogManager::sharedManager();
    if (rewrite) {
      log.updateTCPRecordAppendRewriteExpression(flow->index(),
                                                 requestURL + " " + rewrite->rewriteConfigurationString().value_or(""),
                                                 rewrite->actionString());
    }
    if (requestURLChanged) log.updateTCPRecordAppendAbsoluteURL(flow->index(), requestURL);
  });
}

void PLMTCPPath::openFollowUpRecord(Flow& flow) {
  auto& log = PLMRequestLogManager::sharedManager();
  auto& book = flow.book();
  const uint64_t oldIndex = flow.index();
  log.updateTCPRecordReceived(oldIndex, book.receivedBytes, book.connectedTimestamp == 0 ? 0 : book.sentBytes);
  log.updateTCPRecordWithDestroyDate(oldIndex, static_cast<int64_t>(std::time(nullptr)));
  flow.socket()->reuseConnection();
  const uint64_t index = flow.index();
  log.updateTCPRecordClosedReason(oldIndex, PLMLanguageManager::text("PELLUMO_0645") + " " + std::to_string(index));
  const auto& codec = flow.codec();
  log.addTCPRecord(index, book.originalConnectionIndex, static_cast<int64_t>(std::time(nullptr)),
                   codec.fromSourceAddress(), codec.targetAddress(), codec.targetPort(), book.evaluationHeaderHost,
                   book.evaluationUserAgent, book.MitMSession, book.MitMPatten,
                   codec.localSource() == kPLMLocalSourceHTTPClient ? 1 : 0);
  PLMLogInfo("[PLMTCPPath] New connection-{}({}:{}) reused from connection-{} original connection-{} ", index,
             codec.targetAddress(), codec.targetPort(), oldIndex, book.originalConnectionIndex);
  const auto& filter = book.matchedFilter;
  log.updateTCPRecordFilter(index, filter ? std::optional(filter->description()) : std::nullopt, 0, std::nullopt, false,
                            filter ? filter->remoteResourceTag() : std::nullopt,
                            PLMPolicyRouteArchive::archivedRoute(book.matchedPolicyRoute), book.policyErrorReason);
  log.updateTCPRecordConnectingTime(index, book.connectingTimestamp, book.relayAddress, book.relayAddress,
                                    book.relayPort);
  log.updateTCPRecordConnectedTime(index, book.connectedTimestamp, book.fastOpenSuccess);
  if (const auto& version = codec.TLSNegotiatedVersion()) {
    log.updateTCPRecordTLSInfo(index, *version + " " + codec.TLSNegotiatedCipher().value_or(""));
  }
  if (book.boundAddress) log.updateTCPRecordForceInterface(index, book.boundInterface, book.boundAddress);
}

void PLMTCPPath::handleRewrite(RewritePtr rewrite, RewritePtr backwardRewrite, const std::string& requestURL,
                               const std::string& pathString, const std::string& scheme,
                               const std::string& methodString,
                               const std::optional<std::string>& sessionDirectoryURLString,
                               const std::string& tunnelMapInfo, const std::optional<std::string>& requestHeaders,
                               const std::optional<std::string>& engineIdentifier) {
  std::weak_ptr<PLMTCPPath> weak = self();
  queue_->async([weak, rewrite, backwardRewrite, requestURL, pathString, scheme, methodString,
                 sessionDirectoryURLString, tunnelMapInfo, requestHeaders, engineIdentifier] {
    auto path = weak.lock();
    Flow* flow = path ? path->flowForInfo(tunnelMapInfo) : nullptr;
    if (!flow) return;
    auto& book = flow->book();
    if (book.httpRequestIndex == 1) path->openFollowUpRecord(*flow);
    path->updateConnectionRecordIndex(*flow);
    book.httpRequestIndex++;
    const bool firstRecord = book.httpRequestIndex == 1;

    std::string expression, action;
    if (rewrite && backwardRewrite) {
      expression =
          requestURL + " " + rewrite->description() + "\n\n" + requestURL + " " + backwardRewrite->description();
      action = rewrite->actionString().value_or("") + "\n\n" + backwardRewrite->actionString().value_or("");
    } else if (rewrite || backwardRewrite) {
      const auto& only = rewrite ? rewrite : backwardRewrite;
      expression = requestURL + " " + only->rewriteConfigurationString().value_or("");
      action = only->actionString().value_or("");
    }
    PLMRequestLogManager::sharedManager().updateTCPRecordMethodString(
        flow->index(), methodString, requestURL, sessionDirectoryURLString, expression, action, firstRecord,
        rewrite || backwardRewrite ? std::nullopt : engineIdentifier);
    if (!rewrite) return;
    path->answerRewriteLocally(*flow, rewrite, requestURL, pathString, scheme, methodString, requestHeaders);
  });
}

void PLMTCPPath::answerRewriteLocally(Flow& flow, RewritePtr rewrite, const std::string& requestURL,
                                      const std::string& pathString, const std::string& scheme,
                                      const std::string& method, const std::optional<std::string>& requestHeaders) {
  const uint64_t action = rewrite->action();
  switch (action) {
    case kPLMRewriteActionReject: {
      const double delay = rejectDelayFor(requestURL);
      takeOverForRewrite(flow);
      PLMLogDebug("[PLMTCPPath] Rejected for connection-{}({}:{})", flow.index(), flow.target(), flow.port());
      answerLocallyLater(flow, delay, HTTPRejectedResponseRejectNormal(), std::string("Rejected by rewrite"));
      return;
    }
    case kPLMRewriteActionRejectImage:
    case kPLMRewriteActionRejectDictionary:
    case kPLMRewriteActionRejectArray:
    case kPLMRewriteActionReject200: {
      const PLMData& answer = action == kPLMRewriteActionRejectImage        ? HTTPRejectedResponseImage()
                              : action == kPLMRewriteActionRejectDictionary ? HTTPRejectedResponseDict()
                              : action == kPLMRewriteActionRejectArray      ? HTTPRejectedResponseArray()
                                                                            : HTTPRejectedResponse200();
      takeOverForRewrite(flow);
      answerLocallyLater(flow, 0, answer, std::nullopt);
      return;
    }
    case kPLMRewriteActionRedirect302:
    case kPLMRewriteActionRedirect307:
      takeOverForRewrite(flow);
      return answerWithRedirect(flow, *rewrite, requestURL);
    case kPLMRewriteActionEchoResponse:
      takeOverForRewrite(flow);
      return answerWithEcho(flow, *rewrite);
    case kPLMRewriteActionScriptEchoResponse:
      takeOverForRewrite(flow);
      return answerWithScript(flow, rewrite, requestURL, pathString, scheme, method, requestHeaders);
    case kPLMRewriteActionScriptAnalyzeEchoResponse:
      takeOverForRewrite(flow);
      return;
    default:
      return;
  }
}

// The flow is answered here: what it held for the server goes, and no connection is made.
void PLMTCPPath::takeOverForRewrite(Flow& flow) {
  flow.stopHolding();
  flow.book().noConnectionNeededForRewrite = true;
}

// Sends `answer` in a later turn, then removes the flow.
void PLMTCPPath::answerLocallyLater(Flow& flow, double delay, PLMData answer, std::optional<std::string> reason) {
  std::weak_ptr<PLMTCPPath> weak = self();
  const std::string info = flow.info;
  const PLMOutboundConnection* codec = &flow.codec();
  queue_->after(std::chrono::duration_cast<PLMDuration>(std::chrono::duration<double>(delay)),
                [weak, info, codec, answer = std::move(answer), reason = std::move(reason)]() mutable {
                  auto path = weak.lock();
                  if (!path || !path->flowForCodec(info, codec)) return;
                  path->sendBackHTTPResponse(std::move(answer), info);
                  path->removeConnectionDelayCallBack(false, info, reason);
                });
}

void PLMTCPPath::answerWithRedirect(Flow& flow, const PLMRewrite& rewrite, const std::string& requestURL) {
  PLMError error;
  auto regex = PLMRegularExpression::compile(rewrite.referenceURLRegx(), &error);
  std::optional<std::string> location =
      regex ? regex->replacingMatches(requestURL, rewrite.replacement().value_or("")) : std::nullopt;
  if (!location) {
    // No redirect can be built from this rule: the request is refused instead.
    PLMLogError("[PLMTCPPath] Rewrite {} cannot redirect {} for connection-{}: {}", rewrite.description(), requestURL,
                flow.index(), regex ? std::string("the template does not apply") : error.message);
    answerLocallyLater(flow, 0, HTTPRejectedResponseRejectNormal(), std::nullopt);
    return;
  }
  const bool found = rewrite.action() == kPLMRewriteActionRedirect302;
  answerLocallyLater(flow, 0,
                     bytesOf(std::string(found ? "HTTP/1.1 302 Found" : "HTTP/1.1 307 Temporary Redirect") +
                             "\r\nLocation: " + *location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"),
                     std::nullopt);
}

void PLMTCPPath::answerWithEcho(Flow& flow, const PLMRewrite& rewrite) {
  std::weak_ptr<PLMTCPPath> weak = self();
  const std::string info = flow.info;
  const PLMOutboundConnection* codec = &flow.codec();
  PLMData body = rewrite.echoResponseData().value_or(PLMData{});
  std::string head;
  if (const auto& type = rewrite.contentType()) {
    head = "HTTP/1.1 200 OK\r\nContent-Type: " + unescapedLineBreaks(*type) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  } else {
    head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n";
  }
  queue_->async([weak, info, codec, head = bytesOf(head), body = std::move(body)]() mutable {
    auto path = weak.lock();
    if (!path || !path->flowForCodec(info, codec)) return;
    path->sendBackHTTPResponse(std::move(head), info, !body.empty());
    if (!body.empty()) path->sendBackHTTPResponse(std::move(body), info);
    path->removeConnectionDelayCallBack(true, info, std::nullopt);
  });
}

// The script's answer, or an empty 200 without a script engine or an answer.
void PLMTCPPath::answerWithScript(Flow& flow, RewritePtr rewrite, const std::string& requestURL,
                                  const std::string& pathString, const std::string& scheme, const std::string& method,
                                  const std::optional<std::string>& requestHeaders) {
  std::weak_ptr<PLMTCPPath> weak = self();
  const std::string info = flow.info;
  const PLMOutboundConnection* codec = &flow.codec();
  auto queue = queue_;
  auto started = [weak, queue, info](std::optional<std::string> identifier) {
    if (!identifier) return;
    queue->async([weak, info, identifier] {
      auto path = weak.lock();
      Flow* flow = path ? path->flowForInfo(info) : nullptr;
      if (flow) PLMRequestLogManager::sharedManager().updateTCPRecordForwardEngineIdentifier(flow->index(), identifier);
    });
  };
  auto done = [weak, queue, info, codec](std::optional<PLMData> answer) {
    queue->async([weak, info, codec, answer = std::move(answer)]() mutable {
      auto path = weak.lock();
      if (!path || !path->flowForCodec(info, codec)) return;
      path->sendBackHTTPResponse(answer ? std::move(*answer) : HTTPRejectedResponse200(), info);
      path->removeConnectionDelayCallBack(true, info, std::nullopt);
    });
  };
  if (services_.echoScriptResponse) {
    services_.echoScriptResponse(rewrite, requestURL, pathString, scheme, method, requestHeaders, std::move(started),
                                 std::move(done));
  } else {
    done(std::nullopt);
  }
}
