#pragma once
// The inspection engine's scripts on the process's script machine: one engine of the
// rewrite type per run, its time-out the machine's for the run's internal type.
#include "interception/PLMInterceptionScripts.h"

class PLMInterceptionScriptRunner final : public PLMInterceptionScripts {
 public:
  std::optional<std::string> start(Run run, Done done, Failed failed) override;
  void clearEngine(const std::string& identifier) override;
  void timeoutEngine(const std::string& identifier) override;
};
