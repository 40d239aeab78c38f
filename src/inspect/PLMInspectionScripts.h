#pragma once
// Where the script machine plugs into inspected traffic. Rewrite rules that run a
// script (request header and body scripts, analyze-echo, response header and body
// scripts) need a runner; until one is installed, every such rule counts as one whose
// script is missing: it is skipped with its log line and the traffic passes unchanged.
//
// A runner starts one script run per rule and exchange and reports exactly once, on a
// queue of its own: the parser hops back to its own queue before it applies the result.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMValue.h"

class PLMInspectionScripts {
 public:
  // One run: the rule's cached script and what the script sees of the exchange.
  struct Run {
    uint64_t internalType = 0;  // 5 response header, 6 response body, and the request kinds
    std::optional<std::string> tag;
    std::string engineDescription;
    std::string scriptPath;
    PLMDictionary request;
    std::vector<PLMData> requestBody;
    std::optional<PLMDictionary> response;
    std::vector<PLMData> responseBody;
  };
  // The script's result (a dictionary when usable), or the error text of an
  // exception, a time-out or a stop.
  using Done = std::function<void(std::optional<PLMValue> result)>;
  using Failed = std::function<void(std::string error)>;

  virtual ~PLMInspectionScripts() = default;
  // The engine's identifier, or nullopt when no engine could be made.
  virtual std::optional<std::string> start(Run run, Done done, Failed failed) = 0;
  virtual void clearEngine(const std::string& identifier) = 0;

  // The process's runner; nullptr while none is installed.
  static std::shared_ptr<PLMInspectionScripts> installed();
  static void install(std::shared_ptr<PLMInspectionScripts> runner);
};
