#pragma once
// The scheduler of the [task_local] tasks and the network side of scripts.
//
// Pools: cron tasks, fired once a second by checkoutAllTasks() when their next date
// has come, and network-event tasks, fired by fireAllEventNetworkTasksWithNetworkInfo().
// Test, interaction and evaluate runs on request. Every run is one engine of the
// script machine. A reminder before sleep at the earliest next date.
//
// Requests: scripts' fetches are checked and sent at most 64 at a time (the rest wait
// in arrival order) through the process's script HTTP client; a response filter, when
// the request names one, runs over the body first. Downloads of whole files run at most
// 6 at a time, each cancelled after its limit.
//
// One manager per process; every operation enqueues its work on the task queue and
// returns at once; completions run there too, except those a run's handlers call (the
// machine's queue).
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMDispatch.h"
#include "platform/PLMValue.h"
#include "script/PLMScriptRequest.h"

class PLMTask;
class PLMDownloadSession;
class PLMDownloadTask;

inline constexpr const char* PLMTaskManagerNotificationTaskDidFinished = "PLMTaskManagerNotificationTaskDidFinished";

class PLMTaskManager {
 public:
  static PLMTaskManager& sharedManager();
  const PLMDispatchQueuePtr& taskQueue() const { return queue_; }

  // ---- pools and runs
  void loadTasksToPool();
  void reloadTasksWithCompletionHandler(std::function<void(bool)> completion);
  void prepare();
  void checkoutAllTasks();
  void fireAllEventNetworkTasksWithNetworkInfo(std::optional<PLMDictionary> networkInfo);
  void enableTask(bool enabled);
  void getEarliestDateWithCompletionHandler(std::function<void(int64_t)> completion);
  void scheduleFireDateWithCompletionHandler(std::function<void(bool)> completion);
  void testTaskWithoutCallback(std::shared_ptr<PLMTask> task);
  void testTask(std::shared_ptr<PLMTask> task, std::string logLocation, std::function<void(bool)> completion);
  void testTask(std::shared_ptr<PLMTask> task, PLMValue params,
                std::function<void(std::optional<PLMDictionary>)> completion);
  void evaluateScript(PLMData script, std::string logLocation, std::function<void(bool)> completion);

  // The application's script messages to the engine: 14 (the task switch), 22 (a test
  // run), 24 (an evaluation), 26 (stop an engine). `reply` gets the reply's type and
  // dictionary, or nullopt for the acknowledgement, once.
  using MessageReply = std::function<void(std::optional<std::pair<uint64_t, PLMDictionary>>)>;
  void handleAppMessage(uint64_t type, const PLMDictionary& message, MessageReply reply);

  // ---- scripts' requests
  void sendHTTPRequest(PLMScriptRequest request);
  int32_t numberOfActiveHTTPSessionRequests() const;

  // ---- downloads
  // The block runs once on the task queue: YES and a file in the app group's
  // temporary data folder, or NO and none.
  void downloadDataFromURL(const std::string& url, std::function<void(bool, std::optional<std::string>)> completion);

  // Makes downloadDataFromURL the notification manager's media download in this
  // process (the tunnel's program: a script notification's media-url then arrives
  // with its attachment).
  static void installNotificationMediaDownloader();

  // ---- the response filter: runs `script` over the file's text (in `body`); the
  // result when it is a string of at most 16,384 characters, else none.
  void filterDataOfURL(const std::string& file, const std::string& script, const std::string& sessionIdentifier,
                       std::function<void(std::optional<std::string>)> completion);

  // ---- for tests and the engine's set-up
  // The wall clock of the checkout, in whole seconds since 1970.
  void setClock(std::function<int64_t()> clock);
  // Seconds of a download's limit; 12 unless set.
  void setDownloadLimit(int64_t seconds);
  std::vector<std::shared_ptr<PLMTask>> pendingTasks() const;
  bool taskEnabled() const;

  PLMTaskManager();

 private:
  enum class RunKind { Cron, EventNetwork, TestSilent, TestWithLog, Interaction, Evaluate };
  void startRun(RunKind kind, const std::shared_ptr<PLMTask>& task, std::optional<PLMDictionary> networkInfo);
  void pushHTTPSessionRequest(PLMScriptRequest request);
  void popHTTPSessionRequest();
  void resumeHTTPSessionRequest(PLMScriptRequest request);
  void sendURLRequest(std::string url, std::vector<std::pair<std::string, std::string>> headers,
                      std::function<void(bool, std::optional<std::string>)> completion);
  void pushURLSessionTask(std::function<void()> start);
  void popURLSessionTask();
  int64_t now() const;
  std::shared_ptr<PLMDownloadSession> session();

  PLMDispatchQueuePtr queue_;
  // Task queue only.
  std::vector<std::shared_ptr<PLMTask>> pendingTasks_, eventNetworkTasks_;
  bool taskEnabled_ = false;
  bool preparedForTimer_ = false;
  std::deque<PLMScriptRequest> pendingHTTPSessionRequests_;
  int32_t numberOfActiveHTTPSessionRequests_ = 0;
  std::deque<std::function<void()>> pendingURLSessionTasks_;
  int32_t numberOfActiveURLSessionTasks_ = 0;
  std::shared_ptr<PLMDownloadSession> sharedSession_;
  std::function<int64_t()> clock_;
  int64_t downloadLimit_ = int64_t(PLMTaskHTTPSessionTimeoutIntervalLong);
};
