#pragma once
// The context flavour of the script API: setTimeout, console.log, $notify, $done,
// $prefs, $nativeURLRequest and $task.fetch, installed into a JavaScript context
// before a task script runs in it.
//
// One run shares one "done" flag: after the script's first $done every function
// returns at once without effect (timers already scheduled still fire). Values from
// outside (the script location, parameters) reach the script only as properties set
// through the engine's API, never pasted into script text.
//
// install() runs on the caller's thread; the functions run on whichever thread calls
// into the context (the evaluating thread, the timer queue, the request client's
// queue).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/PLMDispatch.h"
#include "script/PLMScriptRequest.h"

class PLMJSContext;

// What one run did, for the runners that report it (tools, the intents runner).
class PLMContextScriptRun {
 public:
  bool isDone() const { return done_; }
  // JSON of the value given to $done ("undefined" when none), once it was called.
  std::optional<std::string> doneValue() const;
  // The string conversion of that value (the intents' output); none when the run ended
  // otherwise.
  std::optional<std::string> doneText() const;
  // Timers scheduled and requests sent that have not come back yet.
  int pendingWork() const;
  // Waits until $done was called or nothing is pending any more; false on time-out.
  bool waitUntilSettled(std::chrono::milliseconds timeout) const;

  // ---- the API's side
  bool markDone(std::optional<std::string> value, std::optional<std::string> text = std::nullopt);
  void beginWork();
  void endWork();
  // Called, from any thread, when the run ends or its last pending work comes back.
  void setOnSettle(std::function<void()> handler);

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::atomic<bool> done_{false};
  std::optional<std::string> doneValue_, doneText_;
  int pending_ = 0;
  std::function<void()> onSettle_;
};

class PLMContextScriptAPI {
 public:
  // Task runs log and go on after an exception; intents runs collect the log and end
  // at the first uncaught exception, and their output is $done's string conversion.
  // Location checker runs get console.log (at the error level), $notify and a $done
  // that answers its argument, so the script's last statement is its result; nothing
  // that outlives the evaluation (timers, requests, $prefs).
  // Sheet runs (the application's task log sheet) write as intents runs do, but an
  // uncaught exception is written, handed to `onException` and the run goes on.
  enum class Flavour { Task, Intents, Location, Sheet };

  struct Options {
    Flavour flavour = Flavour::Task;
    // The script's location, named in log lines.
    std::string scriptLocation;
    // An existing file the run's lines are appended to.
    std::optional<std::string> logLocation;
    // Where setTimeout calls run; the task manager's queue when absent.
    PLMDispatchQueuePtr timerQueue;
    // Sends $task.fetch requests; the task manager when absent.
    std::function<void(PLMScriptRequest)> sendRequest;
    // The global $parameter (a string), set as a property when given.
    std::optional<std::string> parameter;
    // Every console line and exception text as written to the log file.
    std::function<void(const std::string&)> onLog;
    // Sheet runs: the text of an uncaught exception, after its line was written.
    std::function<void(const std::string&)> onException;
  };

  static std::shared_ptr<PLMContextScriptRun> install(const std::shared_ptr<PLMJSContext>& context, Options options);

  // Evaluates the script in a new context of `contextType` with the API installed, and
  // holds the context until nothing of the run is pending (the evaluation, its timers and
  // its requests); `onFinished` then runs once, on the thread that ended the last work.
  // None when no context of that kind is free: nothing is evaluated.
  static std::shared_ptr<PLMContextScriptRun> evaluate(uint32_t contextType, const std::string& script, Options options,
                                                       std::function<void()> onFinished);

  // The script as the body of a function called at once.
  static std::string wrappedScript(const std::string& script);

  // For runners outside the engine (the application, the intents): sends through the
  // process's client at once, passes the response through the request's filter, then
  // settles the request; `finished` runs first, after either answer.
  static void sendFiltered(PLMScriptRequest request, std::function<void()> finished = {});
  // The queue task runs use when they were given none.
  static const PLMDispatchQueuePtr& defaultTimerQueue();
};
