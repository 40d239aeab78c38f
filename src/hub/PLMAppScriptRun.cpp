#include "hub/PLMAppScriptRun.h"

#include <memory>

#include "foundation/PLMSystemInfo.h"
#include "platform/PLMDispatch.h"
#include "script/PLMContextScriptAPI.h"
#include "script/PLMJSContext.h"

bool PLMAppScriptRun::start(const std::string& script, Handlers handlers) {
  auto shared = std::make_shared<Handlers>(std::move(handlers));
  auto onMain = [](std::function<void()> work) { PLMDispatchQueue::main()->async(std::move(work)); };

  PLMContextScriptAPI::Options options;
  options.flavour = PLMContextScriptAPI::Flavour::Sheet;
  options.timerQueue = PLMDispatchQueue::global();
  // Requests start at once, without the intents' limit.
  options.sendRequest = [](PLMScriptRequest request) { PLMContextScriptAPI::sendFiltered(std::move(request)); };
  options.onLog = [shared, onMain](const std::string& line) {
    onMain([shared, line] {
      if (shared->onLine) shared->onLine(line);
    });
  };
  options.onException = [shared, onMain](const std::string& text) {
    onMain([shared, text] {
      if (shared->onException) shared->onException(text);
    });
  };
  return PLMContextScriptAPI::evaluate(PLMJSContextTypeDebugTask, script, std::move(options), [shared, onMain] {
           onMain([shared] {
             if (shared->onFinished) shared->onFinished();
           });
         }) != nullptr;
}

std::string PLMAppScriptRun::headLine() {
  return PLMSystemInfo::scriptLogHeader("pellumo");
}
