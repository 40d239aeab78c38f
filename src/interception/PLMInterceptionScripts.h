#pragma once
// Where the script machine plugs into inspected traffic. Rewrite rules that run a
// script (request header and body scripts, analyze-echo, response header and body
// scripts, script echoes) need a runner; while none is installed every such rule counts
// as one whose script is missing: it is skipped with its log line and the traffic
// passes unchanged. The engine's program installs PLMInterceptionScriptRunner (the
// script machine); tests may install their own.
//
// A runner starts one script run per rule and exchange and reports on a queue of its
// own; the parser keeps a done-once flag per run and hops back to its own queue before
// it applies the result.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMValue.h"

class PLMInterceptionScripts {
 public:
  // One run: the rule's cached script and what the script sees of the exchange.
  struct Run {
    int32_t internalType = 0;  // the script machine's internal types (rewrite kinds 3 to 8)
    std::optional<std::string> tag;
    std::string engineDescription;
    std::optional<std::string> source;  // the rule's script location
    std::string scriptPath;             // the cached script file
    PLMDictionary request;
    std::vector<PLMData> requestBody;
    std::optional<PLMDictionary> response;
    std::vector<PLMData> responseBody;
  };
  // The script's result (a dictionary when usable), or the error text of an
  // exception, a time-out or a stop.
  using Done = std::function<void(std::optional<PLMValue> result)>;
  using Failed = std::function<void(std::string error)>;

  virtual ~PLMInterceptionScripts() = default;
  // The engine's identifier, or nullopt when no engine could be made.
  virtual std::optional<std::string> start(Run run, Done done, Failed failed) = 0;
  virtual void clearEngine(const std::string& identifier) = 0;
  // Ends a run that is still going through its failure report.
  virtual void timeoutEngine(const std::string& identifier) = 0;

  // The process's runner; nullptr while none is installed.
  static std::shared_ptr<PLMInterceptionScripts> installed();
  static void install(std::shared_ptr<PLMInterceptionScripts> runner);
};
