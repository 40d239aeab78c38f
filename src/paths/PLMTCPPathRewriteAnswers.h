#pragma once
// Inside the paths library only: the requests of an inspected flow that a
// rewrite answers locally (a paced or plain reject, a redirect, an echo, a
// script's answer), and the request-log row each later request of a flow opens.
// The answer goes out in a later turn of the path's queue, then the flow is
// removed; no connection is made for it. Runs on the path's queue.
#include <memory>
#include <optional>
#include <string>

#include "paths/PLMTCPPathCore.h"

class PLMRewrite;

class PLMTCPPathRewriteAnswers {
 public:
  using Flow = PLMTCPPathFlow;
  using RewritePtr = std::shared_ptr<const PLMRewrite>;

  explicit PLMTCPPathRewriteAnswers(PLMTCPPathCore& path) : path_(path) {}
  PLMTCPPathRewriteAnswers(const PLMTCPPathRewriteAnswers&) = delete;
  PLMTCPPathRewriteAnswers& operator=(const PLMTCPPathRewriteAnswers&) = delete;

  // Answers the request when the rewrite's action is a local answer; other
  // actions leave the flow alone.
  void answerRewriteLocally(Flow& flow, RewritePtr rewrite, const std::string& requestURL,
                            const std::string& pathString, const std::string& scheme, const std::string& method,
                            const std::optional<std::string>& requestHeaders);
  // The flow's second request: the first request's row is finished and a new
  // row, with what routing and the connect found, carries the flow from here.
  void openFollowUpRecord(Flow& flow);

 private:
  void takeOverForRewrite(Flow& flow);
  void answerLocallyLater(Flow& flow, double delay, PLMData answer, std::optional<std::string> reason);
  void answerWithRedirect(Flow& flow, const PLMRewrite& rewrite, const std::string& requestURL);
  void answerWithEcho(Flow& flow, const PLMRewrite& rewrite);
  void answerWithScript(Flow& flow, RewritePtr rewrite, const std::string& requestURL, const std::string& pathString,
                        const std::string& scheme, const std::string& method,
                        const std::optional<std::string>& requestHeaders);

  PLMTCPPathCore& path_;
};
