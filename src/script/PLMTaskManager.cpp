#include "script/PLMTaskManager.h"

#include "config/PLMConfigurationManager.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMNotificationManager.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMDownloadSession.h"
#include "platform/PLMFiles.h"
#include "platform/PLMHTTPCookieStorage.h"
#include "platform/PLMLog.h"
#include "platform/PLMNotificationCenter.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "platform/PLMUserDefaults.h"
#include "script/PLMContextScriptAPI.h"
#include "script/PLMCrontabHelper.h"
#include "script/PLMJSContext.h"
#include "script/PLMJSVirtualMachine.h"
#include "script/PLMResponseFilter.h"
#include "script/PLMScriptJSON.h"
#include "script/PLMTask.h"

namespace {

constexpr int32_t kMaximumActiveRequests = 64;
constexpr int32_t kMaximumActiveDownloads = 6;

bool validHTTPURL(const std::string& text) {
  auto url = PLMURL::URLWithString(text);
  return url && url->host() && !url->host()->empty() && (url->hasScheme("http") || url->hasScheme("https"));
}

// The file name a download suggests: Content-Disposition's filename, else the URL's
// last path component.
std::string suggestedFileName(const PLMURLResponse& response) {
  if (auto disposition = response.valueForHTTPHeaderField("Content-Disposition")) {
    auto at = disposition->find("filename=");
    if (at != std::string::npos) {
      std::string name = disposition->substr(at + 9);
      name = name.substr(0, name.find(';'));
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
      if (!name.empty()) return PLMFiles::lastPathComponent(name);
    }
  }
  auto url = PLMURL::URLWithString(response.URLString);
  std::string last = url ? PLMFiles::lastPathComponent(url->path()) : std::string();
  return last.empty() ? "unknown" : last;
}

// The notification manager's media downloads, through the shared task manager.
class TaskManagerMediaDownloader : public PLMNotificationMediaDownloader {
 public:
  void downloadDataFromURL(const std::string& url,
                           std::function<void(bool, std::optional<std::string>)> completion) override {
    PLMTaskManager::sharedManager().downloadDataFromURL(url, std::move(completion));
  }
};

// The next date of a cron task counted from `from`.
int64_t nextDateOf(const std::shared_ptr<PLMTask>& task, int64_t from) {
  return PLMCrontabHelper::nextDateFromCrontabString(task->crontabString(), from);
}

}  // namespace

PLMTaskManager& PLMTaskManager::sharedManager() {
  static auto* manager = new PLMTaskManager();
  return *manager;
}

PLMTaskManager::PLMTaskManager() : queue_(PLMContextScriptAPI::defaultTimerQueue()) {
  taskEnabled_ = PLMUserDefaults::group()->boolForKey(kPLMSettingsTaskEnabled);
  PLMNotificationCenter::defaultCenter().addObserver(
      PLMJSContextNotificationContextDeallocated, nullptr, [this](const std::string&, const PLMValue& info) {
        int64_t type = info[PLMJSContextNotificationContextUserInfoKey].integerValue();
        queue_->async([type] {
          if (type == PLMJSContextTypeDebugTask && PLMSystemInfo::isContainerApp())
            PLMDispatchQueue::main()->async(
                [] { PLMNotificationCenter::defaultCenter().post(PLMTaskManagerNotificationTaskDidFinished); });
        });
      });
  loadTasksToPool();
}

int64_t PLMTaskManager::now() const {
  return clock_ ? clock_() : int64_t(time(nullptr));
}

void PLMTaskManager::setClock(std::function<int64_t()> clock) {
  queue_->sync([&] { clock_ = std::move(clock); });
}

void PLMTaskManager::setDownloadLimit(int64_t seconds) {
  queue_->sync([&] { downloadLimit_ = seconds; });
}

std::vector<std::shared_ptr<PLMTask>> PLMTaskManager::pendingTasks() const {
  return queue_->syncValue([&] { return pendingTasks_; });
}

bool PLMTaskManager::taskEnabled() const {
  return queue_->syncValue([&] { return taskEnabled_; });
}

// ---- pools

void PLMTaskManager::loadTasksToPool() {
  queue_->sync([&] {
    if (PLMSystemInfo::isIntentsExtensionApp()) return;
    auto list = PLMConfigurationManager::sharedManager().entries().tasks();
    PLMNotificationManager::removeScheduledNotification();
    std::vector<std::shared_ptr<PLMTask>> cron, events;
    if (list) {
      for (const auto& entry : *list) {
        // Private copies: the pools share nothing with the configuration.
        auto task = PLMTask::taskWithConfigurationString(entry->configurationString(), 0);
        if (!task || !task->enabled()) continue;
        if (task->type() == PLMTaskTypeCron) {
          if (task->prepareFireOnQueue(queue_) != 0) cron.push_back(task);
        } else if (task->type() == PLMTaskTypeEventNetwork) {
          events.push_back(task);
        }
      }
    }
    pendingTasks_ = std::move(cron);
    eventNetworkTasks_ = std::move(events);
    PLMLogInfo("[PLMTaskManager] Loaded {} active tasks(active cron tasks {}, active event tasks {}).",
               pendingTasks_.size() + eventNetworkTasks_.size(), pendingTasks_.size(), eventNetworkTasks_.size());
  });
}

void PLMTaskManager::reloadTasksWithCompletionHandler(std::function<void(bool)> completion) {
  queue_->async([this, completion] {
    loadTasksToPool();
    if (completion) completion(true);
  });
}

void PLMTaskManager::prepare() {
  queue_->async([this] { preparedForTimer_ = true; });
}

void PLMTaskManager::checkoutAllTasks() {
  queue_->async([this] {
    if (!preparedForTimer_ || !taskEnabled_ || pendingTasks_.empty()) return;
    const int64_t current = now();
    bool fired = false;
    for (const auto& task : pendingTasks_) {
      if (task->nextDate() == 0 || current < task->nextDate()) continue;
      fired = true;
      PLMLogConsole("[PLMTaskManager] Fire task<{}> {}.", task->tag().value_or(""), task->scriptLocation());
      if (task->hasResourceToEvaluate()) startRun(RunKind::Cron, task, std::nullopt);
      // Dates missed while asleep fire once; the next one is counted from now.
      int64_t next = nextDateOf(task, current);
      task->setNextDate(next);
    }
    if (fired) PLMNotificationManager::removeScheduledNotification();
  });
}

void PLMTaskManager::fireAllEventNetworkTasksWithNetworkInfo(std::optional<PLMDictionary> networkInfo) {
  queue_->async([this, networkInfo] {
    if (!taskEnabled_ || eventNetworkTasks_.empty()) return;
    for (const auto& task : eventNetworkTasks_) {
      PLMLogConsole("[PLMTaskManager] Fire event-network task<{}> {}.", task->tag().value_or(""),
                    task->scriptLocation());
      if (task->hasResourceToEvaluate()) startRun(RunKind::EventNetwork, task, networkInfo);
    }
  });
}

void PLMTaskManager::enableTask(bool enabled) {
  queue_->async([this, enabled] {
    taskEnabled_ = enabled;
    PLMNotificationManager::removeScheduledNotification();
    if (!enabled) return;
    // Dates that passed while the switch was off are skipped, not fired.
    for (const auto& task : pendingTasks_)
      if (task->nextDate() != 0) task->setNextDate(nextDateOf(task, now()));
  });
}

void PLMTaskManager::getEarliestDateWithCompletionHandler(std::function<void(int64_t)> completion) {
  queue_->async([this, completion] {
    int64_t earliest = 0;
    for (const auto& task : pendingTasks_) {
      if (task->nextDate() == 0) continue;
      if (earliest == 0 || task->nextDate() < earliest) earliest = task->nextDate();
    }
    completion(earliest);
  });
}

void PLMTaskManager::scheduleFireDateWithCompletionHandler(std::function<void(bool)> completion) {
  queue_->async([this, completion] {
    if (!taskEnabled_) return completion(true);
    getEarliestDateWithCompletionHandler([completion](int64_t earliest) {
      if (earliest == 0) return completion(true);
      PLMNotificationManager::scheduleNotificationAtDate(PLMDate::fromUnix(double(earliest + 10)),
                                                         [completion](bool) { completion(true); });
    });
  });
}

// ---- runs

void PLMTaskManager::startRun(RunKind kind, const std::shared_ptr<PLMTask>& task,
                              std::optional<PLMDictionary> networkInfo) {
  auto internal = kind == RunKind::Cron ? PLMJSEngineInternalTypeCron : PLMJSEngineInternalTypeEventNetwork;
  auto engine = std::make_shared<PLMJSEngine>(PLMSystemInfo::UUIDString(), PLMJSEngineTypeTask, internal, task->tag(),
                                              task->runDescription(), task->scriptLocation(), std::nullopt,
                                              std::nullopt, nullptr, nullptr);
  engine->networkInfo = std::move(networkInfo);
  if (auto path = task->javascriptCacheURL()) PLMJSVirtualMachine::defaultMachine().evaluateScriptURL(*path, engine);
}

void PLMTaskManager::testTaskWithoutCallback(std::shared_ptr<PLMTask> task) {
  queue_->async([task] {
    if (!task || !task->hasResourceToEvaluate()) return;
    PLMLogDebug("[PLMTaskManager] Fire task<{}> in non-instant-log mode.", task->tag().value_or(""));
    auto engine = std::make_shared<PLMJSEngine>(PLMSystemInfo::UUIDString(), PLMJSEngineTypeTask,
                                                PLMJSEngineInternalTypeTestPurpose, task->tag(), task->runDescription(),
                                                task->scriptLocation(), std::nullopt, std::nullopt, nullptr, nullptr);
    PLMJSVirtualMachine::defaultMachine().evaluateScriptURL(*task->javascriptCacheURL(), engine);
  });
}

void PLMTaskManager::testTask(std::shared_ptr<PLMTask> task, std::string logLocation,
                              std::function<void(bool)> completion) {
  queue_->async([task, logLocation, completion] {
    if (!task || !task->hasResourceToEvaluate()) return completion(false);
    PLMLogDebug("[PLMTaskManager] Fire task<{}> in instant-log mode.", task->tag().value_or(""));
    auto engine = std::make_shared<PLMJSEngine>(
        PLMSystemInfo::UUIDString(), PLMJSEngineTypeTask, PLMJSEngineInternalTypeTestPurpose, task->tag(),
        task->runDescription(), task->scriptLocation(), std::nullopt, logLocation,
        [completion](std::optional<PLMDictionary>) { completion(true); }, nullptr);
    PLMJSVirtualMachine::defaultMachine().evaluateScriptURL(*task->javascriptCacheURL(), engine);
  });
}

void PLMTaskManager::testTask(std::shared_ptr<PLMTask> task, PLMValue params,
                              std::function<void(std::optional<PLMDictionary>)> completion) {
  queue_->async([task, params, completion] {
    if (!task || !task->hasResourceToEvaluate()) return completion(std::nullopt);
    std::string text = params.isString() ? *params.string() : plm_JSONText(params);
    PLMLogDebug("[PLMTaskManager] Fire interaction task<{}>  with params {}.", task->tag().value_or(""), text);
    std::string description = task->runDescription();
    auto engine = std::make_shared<PLMJSEngine>(
        PLMSystemInfo::UUIDString(), PLMJSEngineTypeTask, PLMJSEngineInternalTypeEventInteraction, task->tag(),
        description, task->scriptLocation(), text, std::nullopt,
        [completion](std::optional<PLMDictionary> result) { completion(std::move(result)); },
        [completion, description](const std::string& error) {
          PLMLogError("[JS Console]: Exception {}, {}", error, description);
          completion(std::nullopt);
        });
    PLMJSVirtualMachine::defaultMachine().evaluateScriptURL(*task->javascriptCacheURL(), engine);
  });
}

void PLMTaskManager::evaluateScript(PLMData script, std::string logLocation, std::function<void(bool)> completion) {
  queue_->async([script = std::move(script), logLocation, completion]() mutable {
    if (script.size() < PLMJSEngineMinScriptLength) return completion(false);
    PLMLogDebug("[PLMTaskManager] Evaluate script in instant-log mode.");
    auto engine = std::make_shared<PLMJSEngine>(
        PLMSystemInfo::UUIDString(), PLMJSEngineTypeTask, PLMJSEngineInternalTypeTestPurpose, std::nullopt,
        std::nullopt, std::nullopt, std::nullopt, logLocation,
        [completion](std::optional<PLMDictionary>) { completion(true); }, nullptr);
    PLMJSVirtualMachine::defaultMachine().evaluateScript(std::move(script), engine);
  });
}

void PLMTaskManager::handleAppMessage(uint64_t type, const PLMDictionary& message, MessageReply reply) {
  auto value = [&](const char* key) -> const PLMValue& {
    static const PLMValue& kNull = *new PLMValue();
    auto it = message.find(key);
    return it == message.end() ? kNull : it->second;
  };
  switch (type) {
    case 14:
      enableTask(value(kPLMSettingsTaskEnabled).integerValue() != 0);
      return reply(std::nullopt);
    case 22: {
      auto task = PLMTask::taskWithConfigurationString(value("test-task").stringValue(), 0);
      if (value("log-location").isString()) {
        return testTask(task, value("log-location").stringValue(), [reply](bool) { reply(std::nullopt); });
      }
      if (message.count("params")) {
        return testTask(task, value("params"), [reply](std::optional<PLMDictionary> result) {
          // What the application shows: a title and a message or an HTML message.
          PLMDictionary shown;
          auto take = [&](const char* key) {
            if (!result) return;
            const PLMValue& v = (*result)[key];
            if (v.isString() && v.string()->size() < 16384) shown[key] = v;
          };
          take("title");
          take("message");
          if (!shown.count("message")) take("htmlMessage");
          reply(std::make_pair(uint64_t(23), PLMDictionary{{"result", PLMValue(std::move(shown))}}));
        });
      }
      testTaskWithoutCallback(task);
      return reply(std::nullopt);
    }
    case 24: {
      const PLMValue& script = value("evaluate-script");
      const std::string text = script.stringValue();
      PLMData bytes = script.isData() ? *script.data() : PLMData(text.begin(), text.end());
      return evaluateScript(std::move(bytes), value("log-location").stringValue(),
                            [reply](bool) { reply(std::nullopt); });
    }
    case 26:
      if (value("engine-identifier").isString())
        PLMJSVirtualMachine::defaultMachine().forceStopJSEngineWithIdentifier(value("engine-identifier").stringValue());
      return reply(std::nullopt);
    default:
      return reply(std::nullopt);
  }
}

// ---- scripts' requests

void PLMTaskManager::sendHTTPRequest(PLMScriptRequest request) {
  queue_->async([this, request = std::move(request)]() mutable {
    if (!validHTTPURL(request.URLString)) {
      PLMLogError("[PLMHTTPSession] Error with reason {} for URL {}", "Invalid HTTP request", request.URLString);
      if (request.reject) request.reject("Invalid HTTP request");
      return;
    }
    pushHTTPSessionRequest(std::move(request));
  });
}

int32_t PLMTaskManager::numberOfActiveHTTPSessionRequests() const {
  return queue_->syncValue([&] { return numberOfActiveHTTPSessionRequests_; });
}

void PLMTaskManager::pushHTTPSessionRequest(PLMScriptRequest request) {
  if (numberOfActiveHTTPSessionRequests_ < kMaximumActiveRequests) {
    numberOfActiveHTTPSessionRequests_++;
    resumeHTTPSessionRequest(std::move(request));
  } else {
    pendingHTTPSessionRequests_.push_back(std::move(request));
  }
}

void PLMTaskManager::popHTTPSessionRequest() {
  queue_->async([this] {
    numberOfActiveHTTPSessionRequests_--;
    if (numberOfActiveHTTPSessionRequests_ < kMaximumActiveRequests && !pendingHTTPSessionRequests_.empty()) {
      auto next = std::move(pendingHTTPSessionRequests_.front());
      pendingHTTPSessionRequests_.pop_front();
      numberOfActiveHTTPSessionRequests_++;
      resumeHTTPSessionRequest(std::move(next));
    }
  });
}

void PLMTaskManager::resumeHTTPSessionRequest(PLMScriptRequest request) {
  auto resolve = std::move(request.resolve);
  auto reject = std::move(request.reject);
  auto filter = request.filter;
  PLMScriptHTTPClient::shared()->send(
      request, [this, resolve, reject, filter](std::optional<PLMScriptResponse> response,
                                               std::optional<std::string> error) mutable {
        queue_->async([this, resolve, reject, filter, response = std::move(response), error]() mutable {
          popHTTPSessionRequest();
          if (!response) {
            if (reject) reject(error.value_or("Unknown error"));
            return;
          }
          if (filter) PLMResponseFilter::filterResponse(*response, *filter);
          if (resolve) resolve(std::move(*response));
        });
      });
}

// ---- downloads

std::shared_ptr<PLMDownloadSession> PLMTaskManager::session() {
  if (!sharedSession_ || !sharedSession_->isValid()) {
    PLMDownloadSessionConfiguration configuration;
    configuration.timeoutIntervalForRequest =
        std::chrono::milliseconds(int64_t(PLMTaskURLSessionTimeoutInterval * 1000));
    configuration.HTTPCookieStorage = PLMHTTPCookieStorage::group();
    sharedSession_ = PLMDownloadSession::sessionWithConfiguration(configuration, queue_);
  }
  return sharedSession_;
}

void PLMTaskManager::downloadDataFromURL(const std::string& urlText,
                                         std::function<void(bool, std::optional<std::string>)> completion) {
  std::vector<std::pair<std::string, std::string>> headers;
  auto url = PLMURL::URLWithString(urlText);
  if (url && url->user() && url->password() && !url->user()->empty() && !url->password()->empty()) {
    std::string user = plm_percentDecode(*url->user()).value_or(*url->user());
    std::string password = plm_percentDecode(*url->password()).value_or(*url->password());
    headers.emplace_back("Authorization", "Basic " + plm_base64Encode(std::string_view(user + ":" + password)));
  }
  headers.emplace_back("X-Requested-With", "Pellumo");
  headers.emplace_back("User-Agent", PLMSystemInfo::HTTPUserAgent());
  queue_->async([this, urlText, headers, completion] { sendURLRequest(urlText, headers, completion); });
}

void PLMTaskManager::installNotificationMediaDownloader() {
  PLMNotificationManager::setTaskManagerDownloader(std::make_shared<TaskManagerMediaDownloader>());
}

void PLMTaskManager::sendURLRequest(std::string urlText, std::vector<std::pair<std::string, std::string>> headers,
                                    std::function<void(bool, std::optional<std::string>)> completion) {
  if (!validHTTPURL(urlText)) {
    PLMLogError("[PLMHTTPSession] Error with reason {} for URL {}", "Invalid HTTP request", urlText);
    if (completion) completion(false, std::nullopt);
    return;
  }
  std::string description = PLMSystemInfo::UUIDString();
  PLMLogDebug("[PLMHTTPSession] <{}> created.", description);
  auto start = [this, urlText, headers, completion, description] {
    PLMURLRequest request;
    request.URLString = urlText;
    request.headerFields = headers;
    auto task = session()->dataTaskWithRequest(
        std::move(request),
        [this, completion, description](std::optional<PLMData> data, std::optional<PLMURLResponse> response,
                                        std::optional<PLMError> error) {
          popURLSessionTask();
          if (error || !response) {
            std::string reason = !error                                ? std::string("no response")
                                 : error->code == PLMURLErrorCancelled ? "code - 1"
                                                                       : error->message;
            PLMLogDebug("[PLMHTTPSession] <{}> error with reason {}.", description, reason);
            if (completion) completion(false, std::nullopt);
            return;
          }
          PLMLogDebug("[PLMHTTPSession] <{}> response<{}> has been completely received with body of {} bytes.",
                      description, response->statusCode, data ? data->size() : 0);
          if (!completion) return;
          if (response->statusCode != 200) return completion(false, std::nullopt);
          std::string name = suggestedFileName(*response);
          auto dot = name.rfind('.');
          std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
          std::string target = PLMFiles::joinPath(PLMFileManager::groupTempDirectoryURL(),
                                                  PLMSystemInfo::UUIDString() + "." + extension);
          const PLMData& bytes = data ? *data : PLMData();
          // A file that could not be stored is a failed download, never a YES.
          if (!PLMFiles::writeFileAtomically(target, bytes, 0600)) return completion(false, std::nullopt);
          completion(true, target);
        });
    task->resume();
    std::weak_ptr<PLMDownloadTask> weak = task;
    queue_->after(std::chrono::seconds(downloadLimit_), [weak] {
      if (auto t = weak.lock()) t->cancel();
    });
  };
  pushURLSessionTask(std::move(start));
}

void PLMTaskManager::pushURLSessionTask(std::function<void()> start) {
  if (numberOfActiveURLSessionTasks_ < kMaximumActiveDownloads) {
    numberOfActiveURLSessionTasks_++;
    start();
  } else {
    pendingURLSessionTasks_.push_back(std::move(start));
  }
}

void PLMTaskManager::popURLSessionTask() {
  numberOfActiveURLSessionTasks_--;
  if (numberOfActiveURLSessionTasks_ <= kMaximumActiveDownloads - 1 && !pendingURLSessionTasks_.empty()) {
    auto next = std::move(pendingURLSessionTasks_.front());
    pendingURLSessionTasks_.pop_front();
    numberOfActiveURLSessionTasks_++;
    next();
  }
}

// ---- the response filter

void PLMTaskManager::filterDataOfURL(const std::string& file, const std::string& script,
                                     const std::string& sessionIdentifier,
                                     std::function<void(std::optional<std::string>)> completion) {
  PLMDispatchQueue::global()->async([file, script, sessionIdentifier, completion] {
    completion(PLMResponseFilter::filter(file, script, sessionIdentifier));
  });
}
