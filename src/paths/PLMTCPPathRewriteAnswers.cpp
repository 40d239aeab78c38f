#include "paths/PLMTCPPathRewriteAnswers.h"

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

// A content type written in a rule with "\r\n" as four characters gets real
// line breaks.
std::string unescapedLineBreaks(std::string text) {
  for (size_t at = 0; (at = text.find("\\r\\n", at)) != std::string::npos;) {
    text.replace(at, 4, "\r\n");
    at += 2;
  }
  return text;
}

PLMData rewriteAnswerBytes(const std::string& text) {
  return PLMData(text.begin(), text.end());
}

// The fixed answer of a reject that is not paced; nullptr for other actions.
const PLMData* fixedRejectAnswer(uint64_t action) {
  switch (action) {
    case kPLMRewriteActionRejectImage:
      return &PLMTCPPath::HTTPRejectedResponseImage();
    case kPLMRewriteActionRejectDictionary:
      return &PLMTCPPath::HTTPRejectedResponseDict();
    case kPLMRewriteActionRejectArray:
      return &PLMTCPPath::HTTPRejectedResponseArray();
    case kPLMRewriteActionReject200:
      return &PLMTCPPath::HTTPRejectedResponse200();
    default:
      return nullptr;
  }
}

}  // namespace

void PLMTCPPathRewriteAnswers::openFollowUpRecord(Flow& flow) {
  auto& log = PLMRequestLogManager::sharedManager();
  auto& book = flow.book();
  const uint64_t oldIndex = flow.index();
  // The ended row takes its last facts through itself, as the follow-up's row takes its
  // first ones: the flow's row is always its current index's.
  const std::shared_ptr<PLMTCPRecordRow> ended = std::move(flow.row);
  ended->setEnded(book.receivedBytes, book.connectedTimestamp == 0 ? 0 : book.sentBytes,
                  static_cast<int64_t>(std::time(nullptr)));
  flow.socket()->reuseConnection();
  const uint64_t index = flow.index();
  ended->setClosedReason(PLMLanguageManager::text("PELLUMO_0645") + " " + std::to_string(index));
  const auto& codec = flow.codec();
  flow.row = log.addTCPRecordRow(index, book.originalConnectionIndex, static_cast<int64_t>(std::time(nullptr)),
                                 codec.fromSourceAddress(), codec.targetAddress(), codec.targetPort(),
                                 book.evaluationHeaderHost, book.evaluationUserAgent, book.MitMSession, book.MitMPatten,
                                 codec.localSource() == kPLMLocalSourceHTTPClient ? 1 : 0);
  PLMLogInfo(
      "[PLMTCPPath] {} New connection-{}({}:{}) reused from connection-{} "
      "original connection-{} ",
      flow.id, index, codec.targetAddress(), codec.targetPort(), oldIndex, book.originalConnectionIndex);
  const auto& filter = book.matchedFilter;
  flow.row->setFilter(filter ? std::optional(filter->description()) : std::nullopt, 0, std::nullopt, false,
                      filter ? filter->remoteResourceTag() : std::nullopt,
                      PLMPolicyRouteArchive::archivedRoute(book.matchedPolicyRoute), book.policyErrorReason);
  flow.recordConnectingTime(book.connectingTimestamp, book.relayAddress, book.relayAddress, book.relayPort);
  log.updateTCPRecordConnectedTime(index, book.connectedTimestamp, book.fastOpenSuccess);
  if (const auto& version = codec.TLSNegotiatedVersion()) {
    log.updateTCPRecordTLSInfo(index, *version + " " + codec.TLSNegotiatedCipher().value_or(""));
  }
  if (book.boundAddress) log.updateTCPRecordForceInterface(index, book.boundInterface, book.boundAddress);
}

void PLMTCPPathRewriteAnswers::answerRewriteLocally(Flow& flow, RewritePtr rewrite, const std::string& requestURL,
                                                    const std::string& pathString, const std::string& scheme,
                                                    const std::string& method,
                                                    const std::optional<std::string>& requestHeaders) {
  const uint64_t action = rewrite->action();
  if (const PLMData* answer = fixedRejectAnswer(action)) {
    takeOverForRewrite(flow);
    answerLocallyLater(flow, 0, *answer, std::nullopt);
    return;
  }
  switch (action) {
    case kPLMRewriteActionReject: {
      const double delay = path_.rejectDelayFor(requestURL);
      takeOverForRewrite(flow);
      PLMLogDebug("[PLMTCPPath] {} Rejected for connection-{}({}:{})", flow.id, flow.index(), flow.target(),
                  flow.port());
      answerLocallyLater(flow, delay, PLMTCPPath::HTTPRejectedResponseRejectNormal(),
                         std::string("Rejected by rewrite"));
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

// The flow is answered here: what it held for the server goes, and no
// connection is made.
void PLMTCPPathRewriteAnswers::takeOverForRewrite(Flow& flow) {
  flow.stopTaking("answered here");
  flow.book().noConnectionNeededForRewrite = true;
}

// Sends `answer` in a later turn, then removes the flow.
void PLMTCPPathRewriteAnswers::answerLocallyLater(Flow& flow, double delay, PLMData answer,
                                                  std::optional<std::string> reason) {
  const PLMFlowId id = flow.id;
  const PLMOutboundConnection* codec = &flow.codec();
  path_.way().after(delay, [this, id, codec, answer = std::move(answer), reason = std::move(reason)]() mutable {
    if (!path_.flowWithId(id, codec)) return;
    path_.sendBackHTTPResponse(std::move(answer), id);
    path_.removeConnectionDelayCallBack(false, id, reason);
  });
}

void PLMTCPPathRewriteAnswers::answerWithRedirect(Flow& flow, const PLMRewrite& rewrite,
                                                  const std::string& requestURL) {
  PLMError error;
  auto regex = PLMRegularExpression::compile(rewrite.referenceURLRegx(), &error);
  std::optional<std::string> location =
      regex ? regex->replacingMatches(requestURL, rewrite.replacement().value_or("")) : std::nullopt;
  if (!location) {
    // No redirect can be built from this rule: the request is refused instead.
    PLMLogError("[PLMTCPPath] {} Rewrite {} cannot redirect {} for connection-{}: {}", flow.id, rewrite.description(),
                requestURL, flow.index(), regex ? std::string("the template does not apply") : error.message);
    answerLocallyLater(flow, 0, PLMTCPPath::HTTPRejectedResponseRejectNormal(), std::nullopt);
    return;
  }
  const bool found = rewrite.action() == kPLMRewriteActionRedirect302;
  answerLocallyLater(
      flow, 0,
      rewriteAnswerBytes(std::string(found ? "HTTP/1.1 302 Found" : "HTTP/1.1 307 Temporary Redirect") +
                         "\r\nLocation: " + *location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"),
      std::nullopt);
}

void PLMTCPPathRewriteAnswers::answerWithEcho(Flow& flow, const PLMRewrite& rewrite) {
  const PLMFlowId id = flow.id;
  const PLMOutboundConnection* codec = &flow.codec();
  PLMData body = rewrite.echoResponseData().value_or(PLMData{});
  std::string head;
  if (const auto& type = rewrite.contentType()) {
    head = "HTTP/1.1 200 OK\r\nContent-Type: " + unescapedLineBreaks(*type) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  } else {
    head =
        "HTTP/1.1 200 OK\r\nContent-Type: "
        "application/octet-stream\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  }
  path_.way()([this, id, codec, head = rewriteAnswerBytes(head), body = std::move(body)]() mutable {
    if (!path_.flowWithId(id, codec)) return;
    path_.sendBackHTTPResponse(std::move(head), id, !body.empty());
    if (!body.empty()) path_.sendBackHTTPResponse(std::move(body), id);
    path_.removeConnectionDelayCallBack(true, id, std::nullopt);
  });
}

// The script's answer, or an empty 200 without a script engine or an answer.
void PLMTCPPathRewriteAnswers::answerWithScript(Flow& flow, RewritePtr rewrite, const std::string& requestURL,
                                                const std::string& pathString, const std::string& scheme,
                                                const std::string& method,
                                                const std::optional<std::string>& requestHeaders) {
  const PLMFlowId id = flow.id;
  const PLMOutboundConnection* codec = &flow.codec();
  const PLMTCPPathCore::Way way = path_.way();
  auto started = [this, way, id](std::optional<std::string> identifier) {
    if (!identifier) return;
    way([this, id, identifier] {
      Flow* flow = path_.flowWithId(id);
      if (flow) PLMRequestLogManager::sharedManager().updateTCPRecordForwardEngineIdentifier(flow->index(), identifier);
    });
  };
  auto done = [this, way, id, codec](std::optional<PLMData> answer) {
    way([this, id, codec, answer = std::move(answer)]() mutable {
      if (!path_.flowWithId(id, codec)) return;
      path_.sendBackHTTPResponse(answer ? std::move(*answer) : PLMTCPPath::HTTPRejectedResponse200(), id);
      path_.removeConnectionDelayCallBack(true, id, std::nullopt);
    });
  };
  const PLMPathServices& services = path_.services();
  if (services.echoScriptResponse) {
    services.echoScriptResponse(rewrite, requestURL, pathString, scheme, method, requestHeaders, std::move(started),
                                std::move(done));
  } else {
    done(std::nullopt);
  }
}
