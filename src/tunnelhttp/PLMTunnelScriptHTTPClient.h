#pragma once
// Scripts' requests in the engine: the task manager's queue hands each admitted request
// to this sender, which carries it as one exchange of the engine's HTTP client over the
// TCP path (its routing, or the policy the request names) and answers the queue with the
// response or the client's failure text unchanged ("timeout", "too many redirections",
// ...). Once no script context of a type is alive, the client's parked connections go.
#include <memory>

#include "script/PLMScriptRequest.h"

class PLMHTTPClient;
class PLMTCPPath;
struct PLMHTTPClientRequest;
struct PLMHTTPClientResponse;

class PLMTunnelScriptHTTPClient : public PLMScriptHTTPClient {
 public:
  explicit PLMTunnelScriptHTTPClient(std::shared_ptr<PLMHTTPClient> client);
  ~PLMTunnelScriptHTTPClient() override;

  // The engine's start: the shared client rides `path`, and scripts' requests go to it.
  static void install(std::shared_ptr<PLMTCPPath> path);

  void send(const PLMScriptRequest& request, Completion completion) override;

  static PLMHTTPClientRequest clientRequest(const PLMScriptRequest& request);
  static PLMScriptResponse scriptResponse(const PLMHTTPClientResponse& response,
                                          const std::optional<std::vector<PLMData>>& body);

 private:
  std::shared_ptr<PLMHTTPClient> client_;
  uint64_t observer_ = 0;
};
