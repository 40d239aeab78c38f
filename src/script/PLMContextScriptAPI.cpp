#include "script/PLMContextScriptAPI.h"

#include <cmath>

#include "foundation/PLMFileManager.h"
#include "foundation/PLMHTTPRecord.h"
#include "foundation/PLMNotificationManager.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "script/PLMJSBinding.h"
#include "script/PLMJSContext.h"
#include "script/PLMResponseFilter.h"
#include "script/PLMScriptFetch.h"
#include "script/PLMTask.h"

namespace {

using plm::js::NativeFunction;
using Flavour = PLMContextScriptAPI::Flavour;

struct RunState {
  std::shared_ptr<PLMContextScriptRun> run = std::make_shared<PLMContextScriptRun>();
  std::weak_ptr<PLMJSContext> context;
  PLMContextScriptAPI::Options options;

  bool done() const { return run->isDone(); }
  void write(const std::string& text) const {
    PLMTask::appendLog(text, options.logLocation);
    if (options.onLog) options.onLog(text);
  }
  PLMDispatchQueuePtr timerQueue() const {
    return options.timerQueue ? options.timerQueue : PLMContextScriptAPI::defaultTimerQueue();
  }
};

bool isUndefined(JSContextRef ctx, const std::vector<JSValueRef>& args, size_t i) {
  return i >= args.size() || JSValueIsUndefined(ctx, args[i]);
}

int32_t toInt32(JSContextRef ctx, JSValueRef value) {
  double number = JSValueToNumber(ctx, value, nullptr);
  if (!std::isfinite(number)) return 0;
  return int32_t(uint32_t(int64_t(std::fmod(std::trunc(number), 4294967296.0))));
}

// A value protected from the collector while native code holds it.
struct Protected {
  JSGlobalContextRef ctx;
  JSValueRef value;
  Protected(JSGlobalContextRef c, JSValueRef v) : ctx(c), value(v) { JSValueProtect(ctx, value); }
  ~Protected() { JSValueUnprotect(ctx, value); }
};

void calledLater(const std::shared_ptr<RunState>& state, const PLMDispatchQueuePtr& queue, int32_t delayMs,
                 JSValueRef function) {
  auto context = state->context.lock();
  if (!context) return;
  auto held = std::make_shared<Protected>(context->globalContext(), function);
  state->run->beginWork();
  auto fire = [state, context, held] {
    JSObjectRef object = JSValueToObject(context->globalContext(), held->value, nullptr);
    if (object && JSObjectIsFunction(context->globalContext(), object)) {
      JSValueRef exception = nullptr;
      plm::js::call(context->globalContext(), object, {}, &exception);
      if (exception) context->reportException(exception);
    }
    state->run->endWork();
  };
  if (delayMs <= 0) {
    queue->async(std::move(fire));
  } else {
    queue->after(std::chrono::milliseconds(delayMs), std::move(fire));
  }
}

// Exceptions are logged and written; the run goes on.
void installExceptionHandler(PLMJSContext& context, const std::shared_ptr<RunState>& state) {
  const Flavour flavour = state->options.flavour;
  context.setExceptionHandler([state, flavour](JSContextRef ctx, JSValueRef exception) {
    if (state->done()) return;
    std::string text = plm::js::exceptionText(ctx, exception);
    if (flavour == Flavour::Intents || flavour == Flavour::Sheet) {
      state->write("[Exception]: " + text + ", " + plm::js::toString(ctx, exception));
      if (flavour == Flavour::Intents) state->run->markDone(std::nullopt);
      if (flavour == Flavour::Sheet && state->options.onException) state->options.onException(text);
      return;
    }
    PLMLogError("[JS Console]: Exception {}, {}, {}", text, plm::js::toString(ctx, exception),
                state->options.scriptLocation);
    state->write(text);
  });
}

// setTimeout(function, delay)
void installSetTimeout(JSContextRef ctx, JSObjectRef global, const std::shared_ptr<RunState>& state) {
  plm::js::setFunction(ctx, global, "setTimeout",
                       [state](JSContextRef ctx, JSObjectRef, const std::vector<JSValueRef>& args, JSValueRef*) {
                         if (state->done()) return JSValueRef(nullptr);
                         JSValueRef delay = args.size() > 1 ? args[1] : JSValueMakeUndefined(ctx);
                         int32_t ms = toInt32(ctx, delay);
                         if (!JSValueIsNumber(ctx, delay)) {
                           if (state->options.flavour == Flavour::Intents || state->options.flavour == Flavour::Sheet) {
                             state->write(
                                 fmt::format("[Error]: interval {} for setTimeout should be numeric value "
                                             "not string or other types.",
                                             ms));
                           } else {
                             std::string text = fmt::format(
                                 "interval {} for setTimeout should be numeric value not string or other types, {}", ms,
                                 state->options.scriptLocation);
                             PLMLogError("[JS Console]: {}", text);
                             state->write(text);
                           }
                         }
                         if (!args.empty() && plm::js::isFunction(ctx, args[0]))
                           calledLater(state, state->timerQueue(), ms, args[0]);
                         return JSValueRef(nullptr);
                       });
}

// console.log(value)
void installConsole(JSContextRef ctx, JSObjectRef global, const std::shared_ptr<RunState>& state) {
  JSObjectRef console = JSObjectMake(ctx, nullptr, nullptr);
  plm::js::setFunction(ctx, console, "log",
                       [state](JSContextRef ctx, JSObjectRef, const std::vector<JSValueRef>& args, JSValueRef*) {
                         if (state->done()) return JSValueRef(nullptr);
                         JSValueRef value = args.empty() ? JSValueMakeUndefined(ctx) : args[0];
                         std::string text = plm::js::toString(ctx, value);
                         // A location script's objects are shown with their members.
                         if (state->options.flavour == Flavour::Location &&
                             (plm::js::isPlainObject(ctx, value) || plm::js::isArray(ctx, value)))
                           text = plm::js::JSONText(ctx, value).value_or(text);
                         if (state->options.flavour == Flavour::Task) PLMLogConsole("[JS Console]: {}", text);
                         if (state->options.flavour == Flavour::Location) PLMLogError("[JS Console]: {}", text);
                         state->write(text);
                         return JSValueRef(nullptr);
                       });
  plm::js::setProperty(ctx, global, "console", console);
}

// $notify(title, subtitle, body, options)
void installNotify(JSContextRef ctx, JSObjectRef global, const std::shared_ptr<RunState>& state) {
  plm::js::setFunction(ctx, global, "$notify",
                       [state](JSContextRef ctx, JSObjectRef, const std::vector<JSValueRef>& args, JSValueRef*) {
                         if (state->done()) return JSValueRef(nullptr);
                         std::string texts[3];
                         for (size_t i = 0; i < 3; i++) {
                           if (isUndefined(ctx, args, i)) continue;
                           if (!JSValueIsString(ctx, args[i])) return JSValueRef(nullptr);
                           texts[i] = plm::js::toString(ctx, args[i]);
                         }
                         std::optional<PLMDictionary> options;
                         if (!isUndefined(ctx, args, 3)) {
                           if (!plm::js::isPlainObject(ctx, args[3])) return JSValueRef(nullptr);
                           auto value = plm::js::toValue(ctx, args[3]);
                           if (value && value->dictionary()) options = *value->dictionary();
                         }
                         std::string title = isUndefined(ctx, args, 0) ? "JS" : texts[0];
                         PLMNotificationManager::postNotification("kPLMNotificationIdentifierJavaScript", title,
                                                                  texts[1], texts[2], options);
                         return JSValueRef(nullptr);
                       });
}

// $done(value): the value only matters to runners that report it.
void installDone(JSContextRef ctx, JSObjectRef global, const std::shared_ptr<RunState>& state) {
  plm::js::setFunction(ctx, global, "$done",
                       [state](JSContextRef ctx, JSObjectRef, const std::vector<JSValueRef>& args, JSValueRef*) {
                         std::optional<std::string> value;
                         if (!isUndefined(ctx, args, 0)) value = plm::js::JSONText(ctx, args[0]);
                         std::string text = plm::js::toString(ctx, args.empty() ? JSValueMakeUndefined(ctx) : args[0]);
                         state->run->markDone(value.value_or("undefined"), text);
                         return JSValueRef(nullptr);
                       });
}

// $prefs: the persistent store's values by key.
void installPrefs(JSContextRef ctx, JSObjectRef global, const std::shared_ptr<RunState>& state) {
  JSObjectRef prefs = JSObjectMake(ctx, nullptr, nullptr);
  plm::js::setFunction(ctx, prefs, "valueForKey",
                       [state](JSContextRef ctx, JSObjectRef, const std::vector<JSValueRef>& args, JSValueRef*) {
                         if (state->done() || args.empty() || !JSValueIsString(ctx, args[0]))
                           return JSValueRef(nullptr);
                         auto value = PLMFileManager::persistentStorageValueForKey(plm::js::toString(ctx, args[0]));
                         return value ? plm::js::makeString(ctx, *value) : JSValueRef(nullptr);
                       });
  plm::js::setFunction(
      ctx, prefs, "setValueForKey",
      [state](JSContextRef ctx, JSObjectRef, const std::vector<JSValueRef>& args, JSValueRef*) {
        bool stored = false;
        if (!state->done() && args.size() > 1 && JSValueIsString(ctx, args[0]) && JSValueIsString(ctx, args[1])) {
          JSStringRef value = JSValueToStringCopy(ctx, args[0], nullptr);
          size_t length = value ? JSStringGetLength(value) : 0;
          std::string text = plm::js::toUTF8(value);
          if (value) JSStringRelease(value);
          if (length <= PLMFileManager::kPersistentStorageMaximumLength)
            stored = PLMFileManager::persistentStorageSetValue(text, plm::js::toString(ctx, args[1]));
        }
        return JSValueMakeBoolean(ctx, stored);
      });
  plm::js::setFunction(ctx, prefs, "removeValueForKey",
                       [state](JSContextRef ctx, JSObjectRef, const std::vector<JSValueRef>& args, JSValueRef*) {
                         bool removed =
                             !state->done() && !args.empty() && JSValueIsString(ctx, args[0]) &&
                             PLMFileManager::persistentStorageRemoveValueForKey(plm::js::toString(ctx, args[0]));
                         return JSValueMakeBoolean(ctx, removed);
                       });
  plm::js::setFunction(ctx, prefs, "removeAllValues",
                       [state](JSContextRef ctx, JSObjectRef, const std::vector<JSValueRef>&, JSValueRef*) {
                         bool removed = !state->done() && PLMFileManager::persistentStorageRemoveAllValues();
                         return JSValueMakeBoolean(ctx, removed);
                       });
  plm::js::setProperty(ctx, global, "$prefs", prefs);
}

// $nativeURLRequest(request, resolve, reject)
void installNativeURLRequest(JSContextRef ctx, JSObjectRef global, const std::shared_ptr<RunState>& state) {
  plm::js::setFunction(
      ctx, global, "$nativeURLRequest",
      [state](JSContextRef ctx, JSObjectRef, const std::vector<JSValueRef>& args, JSValueRef*) {
        if (state->done()) return JSValueRef(nullptr);
        auto context = state->context.lock();
        if (!context) return JSValueRef(nullptr);
        JSValueRef request = args.size() > 0 ? args[0] : JSValueMakeUndefined(ctx);
        JSValueRef resolve = args.size() > 1 ? args[1] : JSValueMakeUndefined(ctx);
        JSValueRef reject = args.size() > 2 ? args[2] : JSValueMakeUndefined(ctx);
        PLMScriptFetchSettings settings;
        // A request that sets no limit of its own: the intents answer quickly.
        settings.timeoutSeconds = int64_t(state->options.flavour == PLMContextScriptAPI::Flavour::Intents
                                              ? PLMTaskHTTPSessionTimeoutIntervalShort
                                              : PLMTaskHTTPSessionTimeoutIntervalLong);
        auto built = PLMScriptFetch::requestFromScript(ctx, request, settings, [state](const std::string& line) {
          PLMLogError("[JS Console]: {}", line);
          state->write(line);
        });
        PLMScriptFetch::sendWithPromise(context, state->run, std::move(built), resolve, reject,
                                        state->options.sendRequest);
        return JSValueRef(nullptr);
      });
}

// $task.fetch(request) -> Promise
void installTask(JSContextRef ctx, JSObjectRef global, const std::shared_ptr<RunState>& state) {
  JSObjectRef task = JSObjectMake(ctx, nullptr, nullptr);
  plm::js::setProperty(ctx, global, "$task", task);
  plm::js::evaluate(ctx,
                    "$task.fetch = function (request) {\n"
                    "  return new Promise((resolve, reject) => { $nativeURLRequest(request, resolve, reject); });\n"
                    "};",
                    nullptr);
}

}  // namespace

// ---- the run record

std::optional<std::string> PLMContextScriptRun::doneValue() const {
  std::lock_guard<std::mutex> guard(lock_);
  return doneValue_;
}

std::optional<std::string> PLMContextScriptRun::doneText() const {
  std::lock_guard<std::mutex> guard(lock_);
  return doneText_;
}

void PLMContextScriptRun::setOnSettle(std::function<void()> handler) {
  std::lock_guard<std::mutex> guard(lock_);
  onSettle_ = std::move(handler);
}

int PLMContextScriptRun::pendingWork() const {
  std::lock_guard<std::mutex> guard(lock_);
  return pending_;
}

bool PLMContextScriptRun::waitUntilSettled(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, timeout, [this] { return done_.load() || pending_ == 0; });
}

bool PLMContextScriptRun::markDone(std::optional<std::string> value, std::optional<std::string> text) {
  std::function<void()> settle;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (done_) return false;
    done_ = true;
    doneValue_ = std::move(value);
    doneText_ = std::move(text);
    changed_.notify_all();
    settle = onSettle_;
  }
  if (settle) settle();
  return true;
}

void PLMContextScriptRun::beginWork() {
  std::lock_guard<std::mutex> guard(lock_);
  pending_++;
}

void PLMContextScriptRun::endWork() {
  std::function<void()> settle;
  {
    std::lock_guard<std::mutex> guard(lock_);
    pending_--;
    changed_.notify_all();
    if (pending_ == 0) settle = onSettle_;
  }
  if (settle) settle();
}

// ---- installing

const PLMDispatchQueuePtr& PLMContextScriptAPI::defaultTimerQueue() {
  static const auto& queue = *new auto(
      PLMDispatchQueue::serial("com.ambrelio.pellumo.task-manager.task-manager-queue", PLMQos::UserInitiated));
  return queue;
}

std::string PLMContextScriptAPI::wrappedScript(const std::string& script) {
  return "(() => {" + script + "\n})();";
}

std::shared_ptr<PLMContextScriptRun> PLMContextScriptAPI::install(const std::shared_ptr<PLMJSContext>& context,
                                                                  Options options) {
  auto state = std::make_shared<RunState>();
  state->context = context;
  state->options = std::move(options);
  if (!context) return state->run;
  JSGlobalContextRef ctx = context->globalContext();
  JSObjectRef global = JSContextGetGlobalObject(ctx);

  installExceptionHandler(*context, state);
  const bool location = state->options.flavour == Flavour::Location;
  if (!location) installSetTimeout(ctx, global, state);
  installConsole(ctx, global, state);
  installNotify(ctx, global, state);
  if (location) {
    plm::js::evaluate(ctx, "var $done = function(result) {return result}\n", nullptr);
    return state->run;
  }
  installDone(ctx, global, state);
  installPrefs(ctx, global, state);
  installNativeURLRequest(ctx, global, state);
  if (state->options.parameter)
    plm::js::setProperty(ctx, global, "$parameter", plm::js::makeString(ctx, *state->options.parameter));
  installTask(ctx, global, state);
  return state->run;
}

void PLMContextScriptAPI::sendFiltered(PLMScriptRequest request, std::function<void()> finished) {
  auto resolve = std::move(request.resolve);
  auto reject = std::move(request.reject);
  auto filter = request.filter;
  PLMScriptHTTPClient::shared()->send(
      request,
      [resolve, reject, filter, finished](std::optional<PLMScriptResponse> response, std::optional<std::string> error) {
        if (finished) finished();
        if (!response) {
          if (reject) reject(error.value_or("Unknown error"));
          return;
        }
        if (filter) PLMResponseFilter::filterResponse(*response, *filter);
        if (resolve) resolve(std::move(*response));
      });
}

std::shared_ptr<PLMContextScriptRun> PLMContextScriptAPI::evaluate(uint32_t contextType, const std::string& script,
                                                                   Options options, std::function<void()> onFinished) {
  auto context = PLMJSContext::contextWithType(contextType);
  if (!context) return nullptr;
  auto run = install(context, std::move(options));
  // The evaluation counts as pending work, so the run finishes once: when the
  // evaluation, its timers and its requests are all over. Timers and requests hold the
  // context while they wait; the settle handler holds it until the end, then lets go.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<PLMContextScriptRun> weakRun = run;
  run->setOnSettle([weakRun, finished, onFinished = std::move(onFinished), context]() mutable {
    auto run = weakRun.lock();
    if (!run || run->pendingWork() != 0 || finished->exchange(true)) return;
    if (onFinished) onFinished();
    context.reset();
    run->setOnSettle(nullptr);
  });
  run->beginWork();
  context->evaluateScript(wrappedScript(script));
  run->endWork();
  return run;
}
