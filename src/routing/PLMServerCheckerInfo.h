#pragma once
// One check that waits for a free place in the URL checker: the URL, the server to
// check through and the check's completion.
#include <memory>
#include <string>

#include "routing/PLMURLChecking.h"

class PLMServer;

class PLMServerCheckerInfo {
 public:
  PLMServerCheckerInfo(std::string checkerURL, std::shared_ptr<const PLMServer> server,
                       PLMURLChecking::CheckCompletion checkCompletionHandler)
      : checkerURL_(std::move(checkerURL)),
        server_(std::move(server)),
        checkCompletionHandler_(std::move(checkCompletionHandler)) {}

  const std::string& checkerURL() const { return checkerURL_; }
  const std::shared_ptr<const PLMServer>& server() const { return server_; }
  const PLMURLChecking::CheckCompletion& checkCompletionHandler() const { return checkCompletionHandler_; }

 private:
  std::string checkerURL_;
  std::shared_ptr<const PLMServer> server_;
  PLMURLChecking::CheckCompletion checkCompletionHandler_;
};
