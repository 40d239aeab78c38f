#include "interception/PLMInterceptionScriptRunner.h"

#include "foundation/PLMSystemInfo.h"
#include "script/PLMJSVirtualMachine.h"

std::optional<std::string> PLMInterceptionScriptRunner::start(Run run, Done done, Failed failed) {
  std::string identifier = PLMSystemInfo::UUIDString();
  auto engine = std::make_shared<PLMJSEngine>(
      identifier, PLMJSEngineTypeRewrite, run.internalType, std::move(run.tag), std::move(run.engineDescription),
      run.source, std::nullopt, std::nullopt,
      [done = std::move(done)](std::optional<PLMDictionary> result) {
        if (result)
          done(PLMValue(std::move(*result)));
        else
          done(std::nullopt);
      },
      [failed = std::move(failed)](const std::string& error) { failed(error); });
  auto blocks = [](std::vector<PLMData> body) -> std::optional<PLMJSVirtualMachine::Blocks> {
    if (body.empty()) return std::nullopt;
    return body;
  };
  PLMJSVirtualMachine::defaultMachine().evaluateScriptURL(run.scriptPath, std::move(engine), std::move(run.request),
                                                          blocks(std::move(run.requestBody)), std::move(run.response),
                                                          blocks(std::move(run.responseBody)));
  return identifier;
}

void PLMInterceptionScriptRunner::clearEngine(const std::string& identifier) {
  PLMJSVirtualMachine::defaultMachine().clearJSEngineWithIdentifier(identifier);
}

void PLMInterceptionScriptRunner::timeoutEngine(const std::string& identifier) {
  PLMJSVirtualMachine::defaultMachine().timeoutJSEngineWithIdentifier(identifier);
}
