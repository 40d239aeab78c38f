#include "intents/IntentHandler.h"

#include <deque>
#include <map>
#include <memory>

#include "foundation/PLMFileManager.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMDownloadSession.h"
#include "platform/PLMFiles.h"
#include "platform/PLMHTTPCookieStorage.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "script/PLMContextScriptAPI.h"
#include "script/PLMJSContext.h"
#include "script/PLMScriptJSON.h"
#include "script/PLMTask.h"

namespace {

using Completion = std::function<void(PLMEvaluateIntentResponse)>;

// The handler's one queue: admission, the completion table and the request queue.
const PLMDispatchQueuePtr& handlerQueue() {
  static const auto queue = PLMDispatchQueue::serial("com.ambrelio.pellumo.intents.handler-queue");
  return queue;
}

struct Combination {
  PLMEvaluateIntent intent;
  Completion completion;
};

struct Run {
  std::shared_ptr<PLMJSContext> context;
  std::shared_ptr<PLMContextScriptRun> run;
  std::string log;
  std::function<void(std::optional<std::string>, std::string)> completion;
};

// Handler queue only.
struct State {
  std::deque<Combination> waiting;
  int running = 0;
  std::map<std::string, std::shared_ptr<Run>> completions;  // by context identifier
  std::deque<std::function<void()>> waitingRequests;
  int runningRequests = 0;
};

State& state() {
  static auto* s = new State();
  return *s;
}

void handleCombination(Combination combination);

void popCombination() {
  handlerQueue()->async([] {
    auto& s = state();
    int before = s.running--;
    if (before <= IntentHandler::kMaximumRunning && !s.waiting.empty()) {
      auto next = std::move(s.waiting.front());
      s.waiting.pop_front();
      s.running++;
      handleCombination(std::move(next));
    }
  });
}

void pushCombination(Combination combination) {
  handlerQueue()->async([combination = std::move(combination)]() mutable {
    auto& s = state();
    if (int(s.waiting.size()) >= IntentHandler::kMaximumWaiting) {
      combination.completion(PLMEvaluateIntentResponse{PLMEvaluateIntentResponseCodeFailure, std::nullopt});
      return;
    }
    if (s.running >= IntentHandler::kMaximumRunning) {
      s.waiting.push_back(std::move(combination));
      return;
    }
    s.running++;
    handleCombination(std::move(combination));
  });
}

bool isRemote(const std::string& location) {
  auto url = PLMURL::URLWithString(location);
  return url && (url->hasScheme("http") || url->hasScheme("https"));
}

void handleCombination(Combination combination) {
  auto answer = [completion = combination.completion](std::string result) {
    completion(PLMEvaluateIntentResponse{PLMEvaluateIntentResponseCodeSuccess, std::move(result)});
    popCombination();
  };
  const auto& intent = combination.intent;
  if (!intent.path) return answer("[Error]: Path is null.");
  std::string location = plm_trimBlanks(*intent.path);
  if (location.empty()) return answer("[Error]: Path is empty.");
  auto md5 = PLMFileManager::MD5FromString(location);
  auto parameter = intent.parameter;
  auto run = [answer, parameter](const std::string& script) {
    IntentHandler::evaluateScript(script, parameter, [answer](std::optional<std::string> output, std::string log) {
      answer(IntentHandler::formatWithOutput(output, log));
    });
  };
  const bool remote = isRemote(location);
  auto cached = IntentHandler::javascriptFromScriptLocation(location);
  if (cached && !(remote && !intent.cache.value_or(false))) return run(*cached);
  if (!remote)
    return answer("[Error]: The JavaScript from \"" + location +
                  "\" has not been cached in 'Task' section of Pellumo.");
  IntentHandler::downloadScriptFromURL(
      location, [answer, run, md5](std::optional<std::string> error, std::optional<std::string> script) {
        handlerQueue()->async([answer, run, md5, error, script] {
          if (error) return answer(*error);
          bool changed = false;
          if (md5) IntentHandler::updateScriptCache(*script, *md5, &changed);
          run(*script);
        });
      });
}

// The request queue of every run: at most 18 transfers at once, in arrival order.
void queueRequest(std::function<void()> start) {
  handlerQueue()->async([start = std::move(start)] {
    auto& s = state();
    if (s.runningRequests >= IntentHandler::kMaximumRunningRequests) {
      s.waitingRequests.push_back(std::move(start));
      return;
    }
    s.runningRequests++;
    start();
  });
}

void unqueueRequest() {
  handlerQueue()->async([] {
    auto& s = state();
    int before = s.runningRequests--;
    if (before <= IntentHandler::kMaximumRunningRequests && !s.waitingRequests.empty()) {
      auto next = std::move(s.waitingRequests.front());
      s.waitingRequests.pop_front();
      s.runningRequests++;
      next();
    }
  });
}

void sendRequest(PLMScriptRequest request) {
  queueRequest([request = std::move(request)]() mutable {
    PLMContextScriptAPI::sendFiltered(std::move(request), unqueueRequest);
  });
}

// Ends a pending run once: with $done's output, without one after an exception, or
// with the warning when nothing is left that could still call $done.
void settle(const std::string& identifier) {
  handlerQueue()->async([identifier] {
    auto& s = state();
    auto found = s.completions.find(identifier);
    if (found == s.completions.end()) return;
    auto entry = found->second;
    if (entry->run->isDone()) {
      s.completions.erase(found);
      entry->completion(entry->run->doneText(), entry->log);
    } else if (entry->run->pendingWork() == 0) {
      s.completions.erase(found);
      entry->completion(std::nullopt,
                        "[Warning]: Script finished evaluation but the function $done() has never been called.");
    }
    // The context goes with the run's last reference.
  });
}

}  // namespace

void IntentHandler::handleEvaluate(PLMEvaluateIntent intent,
                                   std::function<void(PLMEvaluateIntentResponse)> completion) {
  pushCombination(Combination{std::move(intent), std::move(completion)});
}

void IntentHandler::evaluateScript(const std::string& script, const std::optional<std::string>& parameter,
                                   std::function<void(std::optional<std::string>, std::string)> completion) {
  auto context = PLMJSContext::contextWithType(PLMJSContextTypeDefault);
  if (!context) {
    handlerQueue()->async([completion] { completion(std::nullopt, "[Error]: No script context is available."); });
    return;
  }
  auto entry = std::make_shared<Run>();
  entry->context = context;
  entry->log = fmt::format("{} {} v{}-build{}\n\n", PLMSystemInfo::systemName(), PLMSystemInfo::systemVersion(),
                           PLMSystemInfo::shortVersionString(), PLMSystemInfo::bundleVersion());
  entry->completion = std::move(completion);
  const std::string identifier = context->identifier();
  std::weak_ptr<Run> weakEntry = entry;

  PLMContextScriptAPI::Options options;
  options.flavour = PLMContextScriptAPI::Flavour::Intents;
  options.timerQueue = PLMDispatchQueue::global();
  options.sendRequest = sendRequest;
  options.onLog = [weakEntry](const std::string& line) {
    // Lines are appended in order on the handler's queue while the run is pending.
    handlerQueue()->async([weakEntry, line] {
      if (auto entry = weakEntry.lock()) entry->log += line + "\n";
    });
  };
  options.parameter = parameter;
  entry->run = PLMContextScriptAPI::install(context, options);
  entry->run->setOnSettle([identifier] { settle(identifier); });
  handlerQueue()->sync([&] { state().completions[identifier] = entry; });
  context->evaluateScript(PLMContextScriptAPI::wrappedScript(script));
  settle(identifier);
}

PLMEvaluateIntent IntentHandler::intentFromJSONLine(std::string_view line) {
  PLMEvaluateIntent intent;
  auto value = plm_parseJSONValue(line);
  if (!value || !value->isDictionary()) return intent;
  const PLMValue& path = (*value)["path"];
  if (path.isString()) intent.path = *path.string();
  const PLMValue& cache = (*value)["cache"];
  if (cache.isBool() || cache.isInteger()) intent.cache = cache.boolValue();
  const PLMValue& parameter = (*value)["parameter"];
  if (parameter.isString()) intent.parameter = *parameter.string();
  return intent;
}

std::string IntentHandler::answerLine(const PLMEvaluateIntentResponse& response) {
  PLMDictionary out{{"code", PLMValue(response.code)},
                    {"result", response.result ? PLMValue(*response.result) : PLMValue()}};
  return plm_JSONText(PLMValue(std::move(out)));
}

std::string IntentHandler::formatWithOutput(const std::optional<std::string>& output,
                                            const std::optional<std::string>& log) {
  return plm_JSONText(
      PLMValue(PLMDictionary{{"output", PLMValue(output.value_or(""))}, {"log", PLMValue(log.value_or(""))}}), true);
}

std::optional<std::string> IntentHandler::javascriptFromScriptLocation(const std::string& location) {
  return PLMTask::javascriptFromScriptLocation(location);
}

void IntentHandler::downloadScriptFromURL(
    const std::string& urlText,
    std::function<void(std::optional<std::string>, std::optional<std::string>)> completion) {
  PLMURLRequest request;
  request.URLString = urlText;
  auto url = PLMURL::URLWithString(urlText);
  if (url && url->user() && url->password() && !url->user()->empty() && !url->password()->empty()) {
    std::string user = plm_percentDecode(*url->user()).value_or(*url->user());
    std::string password = plm_percentDecode(*url->password()).value_or(*url->password());
    request.setValue("Basic " + plm_base64Encode(std::string_view(user + ":" + password)), "Authorization");
  }
  request.setValue(PLMSystemInfo::HTTPUserAgent(), "User-Agent");
  request.setValue("Pellumo", "X-Requested-With");
  PLMDownloadSessionConfiguration configuration;
  configuration.timeoutIntervalForRequest = std::chrono::seconds(6);
  configuration.HTTPCookieStorage = PLMHTTPCookieStorage::group();
  auto session = PLMDownloadSession::sessionWithConfiguration(
      configuration, PLMDispatchQueue::serial("com.ambrelio.pellumo.intents.download-queue"));
  auto task = session->dataTaskWithRequest(
      std::move(request),
      [session, urlText, completion](std::optional<PLMData> data, std::optional<PLMURLResponse> response,
                                     std::optional<PLMError> error) {
        session->invalidateAndCancel();
        if (error || !response) return completion(error ? error->message : "No response.", std::nullopt);
        if (response->statusCode != 200)
          return completion("Status code " + std::to_string(response->statusCode), std::nullopt);
        std::string text = data ? std::string(data->begin(), data->end()) : std::string();
        if (!data || !plm_isValidUTF8(text))
          return completion("Download script from " + urlText + " with empty response", std::nullopt);
        completion(std::nullopt, std::move(text));
      });
  task->resume();
}

bool IntentHandler::updateScriptCache(const std::string& script, const std::string& md5, bool* contentChanged) {
  if (contentChanged) *contentChanged = false;
  if (script.empty() || !PLMFileManager::isPersistentStorageName(md5)) return false;
  const std::string directory = PLMFileManager::scriptCacheDirectoryURL();
  if (!PLMFiles::createDirectories(directory)) return false;
  const std::string path = PLMFiles::joinPath(directory, md5);
  auto existing = PLMFiles::readText(path);
  if (existing && *existing == script) {
    PLMFileManager::updateModifiedDate(PLMDate::now(), path);
    return true;
  }
  bool written = PLMFiles::writeFileAtomically(path, script);
  if (contentChanged) *contentChanged = written;
  return written;
}
