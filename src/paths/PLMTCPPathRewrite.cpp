// The TCP path's hooks for the inspection engine and the HTTP client: inspection
// failures, script engines and one record per request; PLMTCPPathRewriteAnswers answers
// the requests a rewrite answers locally.
#include <ctime>

#include "entries/PLMFilter.h"
#include "entries/PLMRegularExpression.h"
#include "entries/PLMRewrite.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMRequestLogManager.h"
#include "paths/PLMPolicyRouteArchive.h"
#include "paths/PLMTCPPath.h"
#include "paths/PLMTCPPathFlow.h"
#include "paths/PLMTCPPathRewriteAnswers.h"
#include "platform/PLMLog.h"

namespace {

bool isBackwardAction(uint64_t action) {
  return action == kPLMRewriteActionResponseHeader || action == kPLMRewriteActionResponseBody ||
         action == kPLMRewriteActionJQResponseBody || action == kPLMRewriteActionScriptResponseHeader ||
         action == kPLMRewriteActionScriptResponseBody;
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
    if (book.httpRequestIndex == 1) path->rewriteAnswers_->openFollowUpRecord(*flow);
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
    path->rewriteAnswers_->answerRewriteLocally(*flow, rewrite, requestURL, pathString, scheme, methodString,
                                                requestHeaders);
  });
}
