#include "script/PLMJSVirtualMachine.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "entries/PLMDNSServer.h"
#include "foundation/PLMEncoding.h"
#include "foundation/PLMInterfaceManager.h"
#include "foundation/PLMNotificationManager.h"
#include "foundation/PLMRequestLogManager.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMFiles.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "script/PLMJSBinding.h"
#include "script/PLMScriptFetch.h"
#include "script/PLMScriptJSON.h"
#include "script/PLMTask.h"
#include "script/PLMTaskManager.h"

namespace {

constexpr size_t kChunkSize = 32768;
constexpr uint64_t kMaximumReuseCount = 255;
constexpr size_t kMaximumParkedViews = 17;
// Every entry into a page's script may take this much CPU time.
constexpr double kEvaluationTimeLimit = 10.0;

bool isTunnel() {
  return PLMSystemInfo::isPacketTunnelExtensionApp();
}

std::string versionText() {
  return fmt::format("{} {} ({}) v{}-build{}", PLMSystemInfo::systemName(), PLMSystemInfo::systemVersion(),
                     PLMSystemInfo::systemVersionBuild().value_or(""), PLMSystemInfo::shortVersionString(),
                     PLMSystemInfo::bundleVersion());
}

}  // namespace

struct PLMJSVirtualMachine::RunInputs {
  std::string identifier;
  std::shared_ptr<PLMJSEngine> engine;
  std::optional<PLMData> script;
  std::optional<std::string> scriptPath;
  std::optional<PLMDictionary> request, response;
  std::optional<Blocks> requestBlocks, responseBlocks;
  std::optional<std::string> ssid;
};

PLMJSVirtualMachine& PLMJSVirtualMachine::defaultMachine() {
  static auto* machine = new PLMJSVirtualMachine();
  return *machine;
}

PLMJSVirtualMachine::PLMJSVirtualMachine()
    : PLMJSVirtualMachine("com.ambrelio.pellumo.script-machine.machine-queue", true) {}

PLMJSVirtualMachine::PLMJSVirtualMachine(const char* label, bool traffic)
    : queue_(PLMDispatchQueue::serial(label, PLMQos::UserInitiated)),
      group_(std::make_unique<plm::js::ContextGroup>(kEvaluationTimeLimit)) {
  if (traffic) traffic_.reset(new PLMJSVirtualMachine("com.ambrelio.pellumo.script-machine.traffic-queue", false));
}

PLMJSVirtualMachine& PLMJSVirtualMachine::laneFor(const std::shared_ptr<PLMJSEngine>& engine) {
  return traffic_ && engine && engine->type != PLMJSEngineTypeTask ? *traffic_ : *this;
}

PLMJSVirtualMachine::~PLMJSVirtualMachine() = default;

// ---- set-up

std::optional<std::string> PLMJSVirtualMachine::environmentScript() {
  if (!environmentScript_) {
    auto text = PLMFiles::readText(PLMFiles::joinPath(PLMProcessInfo::resourceDirectory(), "PLMJSBridge.js"));
    if (text && plm_isValidUTF8(*text)) environmentScript_ = std::move(text);
  }
  return environmentScript_;
}

void PLMJSVirtualMachine::setEnvironmentScript(std::optional<std::string> script) {
  if (traffic_) traffic_->setEnvironmentScript(script);
  queue_->sync([&] { environmentScript_ = std::move(script); });
}

void PLMJSVirtualMachine::setRequestSender(std::function<void(PLMScriptRequest)> sender) {
  if (traffic_) traffic_->setRequestSender(sender);
  queue_->sync([&] { requestSender_ = std::move(sender); });
}

namespace {

std::mutex gConfigurationAPILock;
PLMConfigurationAPIHandler& configurationAPIHandler() {
  static auto* handler = new PLMConfigurationAPIHandler();
  return *handler;
}

}  // namespace

void PLMJSVirtualMachine::setConfigurationAPIHandler(PLMConfigurationAPIHandler handler) {
  std::lock_guard lock(gConfigurationAPILock);
  configurationAPIHandler() = std::move(handler);
}

void PLMJSVirtualMachine::setSSIDProvider(std::function<std::optional<std::string>()> provider) {
  if (traffic_) traffic_->setSSIDProvider(provider);
  queue_->sync([&] { ssidProvider_ = std::move(provider); });
}

void PLMJSVirtualMachine::setLifespan(PLMDuration lifespan) {
  if (traffic_) traffic_->setLifespan(lifespan);
  queue_->sync([&] { lifespan_ = lifespan; });
}

void PLMJSVirtualMachine::setEvaluationTimeLimit(double seconds) {
  if (traffic_) traffic_->setEvaluationTimeLimit(seconds);
  queue_->sync([&] { group_->setLimit(seconds); });
}

void PLMJSVirtualMachine::setTimeoutScale(double scale) {
  if (traffic_) traffic_->setTimeoutScale(scale);
  queue_->sync([&] { timeoutScale_ = scale; });
}

size_t PLMJSVirtualMachine::numberOfPooledEngines() const {
  return queue_->syncValue([&] { return enginePool_.size(); }) + (traffic_ ? traffic_->numberOfPooledEngines() : 0);
}

size_t PLMJSVirtualMachine::numberOfParkedWebViews() const {
  return queue_->syncValue([&] { return disposableWebViews_.size() + reusableWebViews_.size(); }) +
         (traffic_ ? traffic_->numberOfParkedWebViews() : 0);
}

std::shared_ptr<PLMJSEngine> PLMJSVirtualMachine::pooled(const std::string& identifier) const {
  auto it = enginePool_.find(identifier);
  return it == enginePool_.end() ? nullptr : it->second;
}

std::shared_ptr<PLMJSEngine> PLMJSVirtualMachine::engineOfView(const std::shared_ptr<PLMWebView>& view) const {
  for (const auto& [identifier, engine] : enginePool_)
    if (engine->webView == view) return engine;
  return nullptr;
}

// ---- starting a run

void PLMJSVirtualMachine::evaluateScriptURL(const std::string& path, std::shared_ptr<PLMJSEngine> engine,
                                            std::optional<PLMDictionary> request, std::optional<Blocks> requestBlocks,
                                            std::optional<PLMDictionary> response,
                                            std::optional<Blocks> responseBlocks) {
  auto inputs = std::make_shared<RunInputs>();
  inputs->engine = std::move(engine);
  inputs->scriptPath = path;
  inputs->request = std::move(request);
  inputs->requestBlocks = std::move(requestBlocks);
  inputs->response = std::move(response);
  inputs->responseBlocks = std::move(responseBlocks);
  PLMJSVirtualMachine& lane = laneFor(inputs->engine);
  lane.queue_->async([&lane, inputs] { lane.startRun(inputs); });
}

void PLMJSVirtualMachine::evaluateScript(PLMData script, std::shared_ptr<PLMJSEngine> engine,
                                         std::optional<PLMDictionary> request, std::optional<Blocks> requestBlocks,
                                         std::optional<PLMDictionary> response, std::optional<Blocks> responseBlocks) {
  auto inputs = std::make_shared<RunInputs>();
  inputs->engine = std::move(engine);
  inputs->script = std::move(script);
  inputs->request = std::move(request);
  inputs->requestBlocks = std::move(requestBlocks);
  inputs->response = std::move(response);
  inputs->responseBlocks = std::move(responseBlocks);
  PLMJSVirtualMachine& lane = laneFor(inputs->engine);
  lane.queue_->async([&lane, inputs] { lane.startRun(inputs); });
}

void PLMJSVirtualMachine::startRun(std::shared_ptr<RunInputs> inputs) {
  auto engine = inputs->engine;
  if (!engine) return;
  const std::string identifier = engine->identifier;
  inputs->identifier = identifier;
  int64_t now = int64_t(time(nullptr));
  for (const auto& [id, old] : enginePool_) {
    if (now - old->timestampCreated > PLMJSEngineConstLifespan)
      PLMLogError(
          "[PLMJSVirtualMachine]: WARN: JS engine <{}> (created at: \"{}\", lived for: {} seconds, source: {}) remains "
          "active for too long, the resource the script used has not been released yet ($done has not been called). "
          "You may want to fix this by adding $done somewhere in your code.",
          id, old->timestampCreated, now - old->timestampCreated, old->source.value_or(""));
  }
  auto view = chooseWebView(identifier);
  engine->setupWithWebView(view);
  engine->delegate = this;
  enginePool_[identifier] = engine;
  PLMLogDebug("[PLMJSVirtualMachine]: New engine - {} <{}:{:03}> <{}>, active engines - {}.", engine->index,
              view->webViewIndex, view->webViewReuseCount, identifier, enginePool_.size());

  // The run's time-out; runs whose type sets none (cron, tests) end after their
  // lifespan, so a script without $done is never pooled for good.
  double timeout = PLMJSEngine::timeoutForInternalType(engine->internalType);
  PLMDuration delay = timeout > 0 ? PLMDuration(std::chrono::milliseconds(int64_t(scaled(timeout) * 1000)))
                                  : PLMDuration(std::chrono::nanoseconds(int64_t(lifespan_.count() * timeoutScale_)));
  std::string text = "JS <" + engine->internalTypeDescription() + "> timeout";
  engine->timeoutTimer = PLMDispatchTimer::create(queue_, [this, identifier, text] { clearNow(identifier, text); });
  engine->timeoutTimer->schedule(delay, PLMDuration::zero());
  engine->timeoutTimer->resume();

  if (isTunnel()) {
    std::string memory = fmt::format("{:.2f}MB", PLMSystemInfo::memoryLeft());
    appendLog(fmt::format(", {:.0f} MB of memory free\n\nLogs:\n", PLMSystemInfo::memoryLeft()), engine->logLocation);
    PLMRequestLogManager::sharedManager().addJSEngineRecord(uint64_t(engine->index), engine->type,
                                                            engine->timestampCreated, identifier, engine->tag,
                                                            engine->engineDescription, memory, engine->source);
    engine->engineDescription.reset();
  }
  // The Wi-Fi name: a network event's own, else the current one. A name reaches the
  // script only as a property value.
  std::optional<std::string> ssid;
  if (engine->networkInfo) {
    auto name = engine->networkInfo->find("kCNNetworkInfoKeySSID");
    if (name != engine->networkInfo->end() && name->second.isString()) ssid = *name->second.string();
  } else if (ssidProvider_) {
    ssid = ssidProvider_();
  } else if (isTunnel()) {
    ssid = PLMInterfaceManager::sharedManager().currentSSID();
  }
  inputs->ssid = ssid;
  if (inputs->scriptPath) engine->registeredFilePaths.insert(*inputs->scriptPath);
  enginePendingHandlers_[identifier] = inputs;
  view->loadBlankPage();
}

std::shared_ptr<PLMWebView> PLMJSVirtualMachine::chooseWebView(const std::string& identifier) {
  if (!reusableWebViews_.empty()) {
    auto best = reusableWebViews_.begin();
    for (auto it = reusableWebViews_.begin(); it != reusableWebViews_.end(); ++it)
      if ((*it)->webViewReuseCount > (*best)->webViewReuseCount) best = it;
    auto view = *best;
    reusableWebViews_.erase(best);
    view->uniqueContentWorldName = identifier;
    return view;
  }
  auto view = PLMWebView::create(this, true);
  view->uniqueContentWorldName = identifier;
  return view;
}

void PLMJSVirtualMachine::webViewDidFinishNavigation(const std::shared_ptr<PLMWebView>& view) {
  if (disposableWebViews_.erase(view)) {
    reusableWebViews_.insert(view);
    return;
  }
  auto engine = engineOfView(view);
  if (!engine) return;
  if (!enginePendingHandlers_.count(engine->identifier)) return;
  setUp(engine->identifier, true);
}

// The set-up chain: the bridge, the identity, the request, the response, $environment,
// then the user's script. Each step looks the engine up again: one cleared meanwhile
// ends its chain silently.
void PLMJSVirtualMachine::setUp(const std::string& identifier, bool loaded) {
  auto found = enginePendingHandlers_.find(identifier);
  if (found == enginePendingHandlers_.end()) return;
  auto inputs = found->second;
  enginePendingHandlers_.erase(found);
  if (!loaded) return clearFailedJSEngine(identifier);
  auto engine = pooled(identifier);
  if (!engine || !engine->webView) return;
  auto bridge = environmentScript();
  if (!bridge) {
    PLMLogError("[PLMJSVirtualMachine]: The bridge script PLMJSBridge.js cannot be read.");
    return clearFailedJSEngine(identifier);
  }
  auto view = engine->webView;
  view->evaluateJavaScript(*bridge, [this, identifier, inputs](const PLMWebViewEvaluation& evaluation) {
    if (evaluation.failed()) return clearFailedJSEngine(identifier);
    auto engine = pooled(identifier);
    if (!engine || !engine->webView) return;
    pushMessage(identifier, inputs->request, inputs->requestBlocks, true, [this, identifier, inputs](bool ok) {
      if (!ok) return clearFailedJSEngine(identifier);
      pushMessage(identifier, inputs->response, inputs->responseBlocks, false, [this, identifier, inputs](bool ok) {
        if (!ok) return clearFailedJSEngine(identifier);
        auto engine = pooled(identifier);
        if (!engine || !engine->webView) return;
        // $environment is made through the engine's API: no value is pasted into text.
        PLMDictionary environment{
            {"sourcePath", PLMValue(engine->source.value_or(""))},
            {"version", PLMValue(PLMSystemInfo::versionDescription())},
            {"executeType", PLMValue(std::to_string(engine->internalType))},
            {"executor", PLMValue(engine->internalTypeDescription())},
            {"params", PLMValue(engine->params.value_or(""))},
            {"cellular", PLMValue(PLMDictionary{})},
        };
        if (inputs->ssid) environment["ssid"] = PLMValue(*inputs->ssid);
        engine->webView->setGlobalMember("", "$environment", PLMValue(std::move(environment)));
        // The script: parked in chunks under a fresh key, or a registered file.
        std::string key;
        if (inputs->script && !inputs->script->empty()) {
          key = PLMSystemInfo::UUIDString();
          std::vector<PLMData> chunks;
          for (size_t at = 0; at < inputs->script->size(); at += kChunkSize)
            chunks.emplace_back(inputs->script->begin() + at,
                                inputs->script->begin() + std::min(inputs->script->size(), at + kChunkSize));
          engine->ephemeralDataStorage[key] = std::move(chunks);
        } else if (!inputs->script && inputs->scriptPath && PLMFiles::isRegularFile(*inputs->scriptPath)) {
          key = *inputs->scriptPath;
        }
        const char* hide =
            "var window; var location; var localStorage; var document; var frames; var name; var navigator; "
            "var origin; var isSecureContext;";
        std::string statement;
        if (!key.empty()) {
          auto view = engine->webView;
          view->callBridgeFunction("PLMLoadScript", {PLMValue(key)}, [this, identifier](const PLMWebViewEvaluation& e) {
            if (e.failed()) scriptOutcome(identifier, e);
          });
          statement = std::string("(async () => {try {") + hide +
                      " eval(`(() => {\\n${$environment.script}\\n})()`);}\ncatch (ex) {$exception(ex.message);}; "
                      "})();";
        } else {
          statement = std::string("(async () => {try {") + hide +
                      " (() => {$done();\n})();}\ncatch (ex) {$exception(ex.message);}; })();";
        }
        engine->webView->evaluateJavaScript(
            statement, [this, identifier](const PLMWebViewEvaluation& e) { scriptOutcome(identifier, e); });
      });
    });
  });
  // The identity, right after the bridge, through the API.
  view->setGlobalMember("$$PLMBase", "PLMJSEngineIdentifier", PLMValue(identifier));
}

void PLMJSVirtualMachine::pushMessage(const std::string& identifier, const std::optional<PLMDictionary>& message,
                                      const std::optional<Blocks>& blocks, bool request,
                                      std::function<void(bool)> completion) {
  if (!message) return completion(true);
  auto engine = pooled(identifier);
  if (!engine || !engine->webView) return completion(false);
  if (blocks && !blocks->empty()) {
    std::string charset = "UTF-8";
    auto found = message->find("charset");
    const PLMValue named = found == message->end() ? PLMValue() : found->second;
    if (named.isString() && !named.string()->empty() && plm_decodeText(PLMData(), *named.string()))
      charset = *named.string();
    (request ? engine->requestCharset : engine->responseCharset) = charset;
  }
  std::string json = plm_JSONText(PLMValue(*message));
  std::string base64 = plm_base64Encode(std::string_view(json));
  engine->webView->callBridgeFunction(
      request ? "PLMFunctionPushRequest" : "PLMFunctionPushResponse", {PLMValue(base64)},
      [this, identifier, blocks, request, completion](const PLMWebViewEvaluation& evaluation) {
        if (evaluation.failed()) return completion(false);
        if (!blocks || blocks->empty()) return completion(true);
        auto engine = pooled(identifier);
        if (!engine || !engine->webView) return completion(false);
        std::string key = PLMSystemInfo::UUIDString();
        engine->ephemeralDataStorage[key] = *blocks;
        engine->webView->callBridgeFunction(request ? "PLMPushRequestBody" : "PLMPushResponseBody", {PLMValue(key)},
                                            [this, identifier, key, completion](const PLMWebViewEvaluation& e) {
                                              if (auto engine = pooled(identifier))
                                                engine->ephemeralDataStorage.erase(key);
                                              completion(!e.failed());
                                            });
      });
}

// ---- outcomes and ending

void PLMJSVirtualMachine::scriptOutcome(const std::string& identifier, const PLMWebViewEvaluation& evaluation) {
  if (!evaluation.failed()) return;
  auto engine = pooled(identifier);
  if (!engine) return;
  if (evaluation.terminated) {
    std::string text = "JS <" + engine->internalTypeDescription() + "> timeout";
    PLMLogError("[JS Console]: {}: the script ran past its time limit.", text);
    appendLog(text, engine->logLocation);
    return clearNow(identifier, text);
  }
  if (evaluation.code == PLMWebViewEvaluation::ExceptionOccurred) {
    PLMLogError("[JS Console]: {}.", "A JavaScript exception occurred");
    appendLog("A JavaScript exception occurred", engine->logLocation);
    return clearNow(identifier, std::string("A JavaScript exception occurred"));
  }
  clearFailedJSEngine(identifier);
}

void PLMJSVirtualMachine::clearFailedJSEngine(const std::string& identifier) {
  if (!pooled(identifier)) return;
  clearNow(identifier, std::string("JS engine failed."));
  PLMLogWarning("[PLMJSVirtualMachine]: {}, {}", versionText(), "JS engine failed.");
}

void PLMJSVirtualMachine::clearJSEngineWithIdentifier(const std::string& identifier, std::optional<std::string> error) {
  if (traffic_) traffic_->clearJSEngineWithIdentifier(identifier, error);
  queue_->async([this, identifier, error] { clearNow(identifier, error); });
}

void PLMJSVirtualMachine::timeoutJSEngineWithIdentifier(const std::string& identifier) {
  clearJSEngineWithIdentifier(identifier, std::string("JS timeout"));
}

void PLMJSVirtualMachine::clearNow(const std::string& identifier, const std::optional<std::string>& error) {
  auto engine = pooled(identifier);
  if (!engine) return;
  if (isTunnel())
    PLMRequestLogManager::sharedManager().updateJSEngineRecordReleaseDate(uint64_t(engine->index),
                                                                          int64_t(time(nullptr)), engine->requestCount);
  if (engine->timeoutTimer) {
    engine->timeoutTimer->cancel();
    engine->timeoutTimer.reset();
  }
  enginePool_.erase(identifier);
  enginePendingHandlers_.erase(identifier);
  if (error) {
    if (auto handler = std::move(engine->exceptionHandler)) {
      engine->exceptionHandler = nullptr;
      handler(*error);
    } else if (auto done = std::move(engine->doneHandler)) {
      engine->doneHandler = nullptr;
      done(std::nullopt);
    }
  }
  if (auto view = engine->webView) {
    view->webViewReuseCount++;
    if (!view->webViewReuseEnabled || view->webViewReuseCount > kMaximumReuseCount ||
        disposableWebViews_.size() + reusableWebViews_.size() > kMaximumParkedViews) {
      view->detach();
    } else {
      view->uniqueContentWorldName.reset();
      disposableWebViews_.insert(view);
      view->loadBlankPage();
    }
  }
  engine->webView.reset();
  for (const auto& [item, path] : engine->iCloudDataTemporaryLocationsForWriting) PLMFiles::removeItem(path);
  for (const auto& [item, path] : engine->iCloudDataTemporaryLocationsForReading) PLMFiles::removeItem(path);
  engine->iCloudDataTemporaryLocationsForWriting.clear();
  engine->iCloudDataTemporaryLocationsForReading.clear();
}

void PLMJSVirtualMachine::forceStopJSEngineWithIdentifier(const std::string& identifier) {
  if (traffic_) traffic_->forceStopJSEngineWithIdentifier(identifier);
  queue_->async([this, identifier] {
    auto engine = pooled(identifier);
    if (!engine) return;
    engineDidLogMessage(*engine, "<" + identifier + "> User initiated the release of current context.");
    if (auto done = std::move(engine->doneHandler)) {
      engine->doneHandler = nullptr;
      done(std::nullopt);
    }
    if (isTunnel()) PLMRequestLogManager::sharedManager().updateJSEngineRecordForceStop(uint64_t(engine->index), true);
    clearNow(identifier, std::nullopt);
  });
}

void PLMJSVirtualMachine::getActiveEngineWithCompletionHandler(
    std::function<void(bool, std::vector<std::shared_ptr<PLMJSEngineInfo>>)> completion) {
  queue_->async([this, completion] {
    std::vector<std::shared_ptr<PLMJSEngineInfo>> infos;
    for (const auto& [identifier, engine] : enginePool_) {
      auto info = std::make_shared<PLMJSEngineInfo>();
      info->engineIdentifier = identifier;
      info->engineSourcePath = engine->source;
      info->createdTimestamp = engine->timestampCreated;
      infos.push_back(info);
    }
    if (!traffic_) return completion(true, std::move(infos));
    traffic_->getActiveEngineWithCompletionHandler(
        [infos = std::move(infos), completion](bool, std::vector<std::shared_ptr<PLMJSEngineInfo>> more) mutable {
          infos.insert(infos.end(), more.begin(), more.end());
          completion(true, std::move(infos));
        });
  });
}

bool PLMJSVirtualMachine::validateDomain(const std::optional<std::string>& domain) const {
  if (!isTunnel()) return domain.has_value();
  if (!domain || domain->empty() || domain->find_first_of("\r\n") != std::string::npos) return false;
  if (PLMIPHelper::isIPv4Address(*domain) || PLMIPHelper::isIPv6Address(*domain)) return false;
  return PLMDNSServer::validateDomain(*domain);
}

// ---- the engine's delegate

void PLMJSVirtualMachine::engineDidFinishWithResult(PLMJSEngine& engine, std::optional<PLMDictionary> result) {
  auto held = pooled(engine.identifier);
  if (!held) return;
  PLMLogDebug("[PLMJSVirtualMachine]: Engine <{}> $done has been called.", engine.identifier);
  // The handler runs after the bridge's answer, from the queue.
  queue_->async([this, held, result = std::move(result)] {
    if (!pooled(held->identifier)) return;
    if (auto done = std::move(held->doneHandler)) {
      held->doneHandler = nullptr;
      done(result);
    }
    clearNow(held->identifier, std::nullopt);
  });
}

void PLMJSVirtualMachine::engineDidLogMessage(PLMJSEngine& engine, const std::string& message) {
  if (!pooled(engine.identifier)) return;
  PLMLogError("[JS Console]: {}", message);
  appendLog(message, engine.logLocation);
  if (isTunnel())
    PLMRequestLogManager::sharedManager().updateJSEngineRecordLogMessage(
        uint64_t(engine.index), plm_base64Encode(std::string_view(message)) + "\n");
}

void PLMJSVirtualMachine::engineDidPostNotification(PLMJSEngine& engine, const PLMValue& notification) {
  if (!pooled(engine.identifier) || !notification.isDictionary()) return;
  auto text = [&](const char* key) -> std::optional<std::optional<std::string>> {
    const PLMValue& v = notification[key];
    if (v.isNull() && !notification.dictionary()->count(key)) return std::optional<std::string>();
    if (!v.isString()) return std::nullopt;
    return std::optional<std::string>(*v.string());
  };
  auto title = text("title"), subtitle = text("subtitle"), body = text("body");
  if (!title || !subtitle || !body) return;
  const PLMValue& options = notification["options"];
  if (notification.dictionary()->count("options") && !options.isDictionary()) return;
  PLMNotificationManager::postNotification(
      "kPLMNotificationIdentifierJavaScript", title->value_or("JS"), subtitle->value_or(""), body->value_or(""),
      options.isDictionary() ? std::optional(*options.dictionary()) : std::nullopt);
}

void PLMJSVirtualMachine::engineDidThrowException(PLMJSEngine& engine, const std::string& text) {
  if (!pooled(engine.identifier)) return;
  std::string line = "[Exception]: " + text;
  PLMLogError("[JS Console]: {}.", line);
  appendLog(line, engine.logLocation);
  if (isTunnel())
    PLMRequestLogManager::sharedManager().updateJSEngineRecordLogMessage(
        uint64_t(engine.index), plm_base64Encode(std::string_view(line)) + "\n");
  std::string identifier = engine.identifier;
  queue_->async([this, identifier, text] { clearNow(identifier, text); });
}

void PLMJSVirtualMachine::appendLog(const std::string& message, const std::optional<std::string>& fileURL) {
  PLMTask::appendLog(message, fileURL);
}

// ---- the bridge and the script messages

PLMBridgeResponse PLMJSVirtualMachine::webViewSchemeRequest(const std::shared_ptr<PLMWebView>& view,
                                                            const PLMBridgeRequest& request) {
  auto it = request.headers.find(PLMJSEngineConstBridgeNameIdentifier);
  auto engine = it == request.headers.end() ? nullptr : pooled(it->second);
  // A page may speak only for the engine it runs.
  if (!engine || engine->webView != view) return PLMBridgeResponse{};
  return engine->startURLSchemeTask(request);
}

void PLMJSVirtualMachine::webViewDidReceiveScriptMessage(const std::shared_ptr<PLMWebView>& view,
                                                         const std::string& name, const PLMValue& body) {
  auto engine = engineOfView(view);
  if (!engine || !body.isDictionary()) return;
  if (body["identifier"].stringValue() != engine->identifier) return;
  if (name == kPLMJSVirtualMachineFetchCallback) return handleFetch(engine, body);
  if (name == kPLMJSVirtualMachineSetTimeoutCallback) return handleTimer(engine, body);
  if (name == kPLMJSVirtualMachineConfigurationAPICallback) return handleConfigurationAPI(engine, body);
}

void PLMJSVirtualMachine::handleConfigurationAPI(const std::shared_ptr<PLMJSEngine>& engine, const PLMValue& body) {
  PLMConfigurationAPIHandler handler;
  {
    std::lock_guard lock(gConfigurationAPILock);
    handler = configurationAPIHandler();
  }
  const PLMValue& promiseValue = body["promiseIdentifier"];
  if (!handler || !promiseValue.isString() || promiseValue.string()->empty() || !engine->webView) return;
  const std::string promise = *promiseValue.string();
  const std::string identifier = engine->identifier;
  const PLMValue& params = body["params"];
  const PLMValue& action = params["action"];
  if (!params.isDictionary() || !action.isString()) {
    // Answered from the queue, never inside the page's own call.
    auto reply = PLMConfigurationAPIReply::failure(kPLMConfigurationAPIIllegalParams);
    return queue_->async([this, identifier, promise, reply] { settleConfigurationAPI(identifier, promise, reply); });
  }
  PLMConfigurationAPICall call;
  call.engineIdentifier = identifier;
  call.engineType = engine->type;
  call.internalType = engine->internalType;
  call.scriptName = engine->tag && !engine->tag->empty() ? *engine->tag : engine->source.value_or("");
  call.action = *action.string();
  if (params.dictionary()->count("content")) call.content = params["content"];
  handler(std::move(call), [this, identifier, promise](PLMConfigurationAPIReply reply) {
    queue_->async(
        [this, identifier, promise, reply = std::move(reply)] { settleConfigurationAPI(identifier, promise, reply); });
  });
}

// On the machine's queue: an engine that ended meanwhile gets nothing.
void PLMJSVirtualMachine::settleConfigurationAPI(const std::string& identifier, const std::string& promise,
                                                 const PLMConfigurationAPIReply& reply) {
  auto engine = pooled(identifier);
  if (!engine || !engine->webView) return;
  engine->webView->callBridgeFunction(
      "PLMResolveConfigurationAPIPromise", {PLMValue(promise), PLMValue(reply.pageMembers())},
      [this, identifier](const PLMWebViewEvaluation& e) { scriptOutcome(identifier, e); });
}

void PLMJSVirtualMachine::handleFetch(const std::shared_ptr<PLMJSEngine>& engine, const PLMValue& body) {
  const std::string promise = body["promiseIdentifier"].stringValue();
  const std::string identifier = engine->identifier;
  auto settleWithError = [this, identifier, promise](const std::string& error) {
    auto engine = pooled(identifier);
    if (!engine || !engine->webView) return;
    engine->webView->callBridgeFunction(
        "PLMResolveNetworkPromise", {PLMValue(promise), PLMValue(PLMDictionary{{"error", PLMValue(error)}})},
        [this, identifier](const PLMWebViewEvaluation& e) { scriptOutcome(identifier, e); });
  };
  PLMScriptFetchSettings settings;
  bool longRun = engine->type == PLMJSEngineTypeTask ||
                 engine->internalType == PLMJSEngineInternalTypeRewriteAnalyzeEchoResponse ||
                 engine->internalType == PLMJSEngineInternalTypeHTTPBackend;
  settings.timeoutSeconds =
      int64_t(longRun ? PLMTaskHTTPSessionTimeoutIntervalLong : PLMTaskHTTPSessionTimeoutIntervalShort);
  settings.readRoutingOptions = true;
  PLMValue request = body["request"];
  if (request.isDictionary()) request.dictionary()->erase("body");  // bodies come as blocks
  auto built = PLMScriptFetch::requestFromValue(request, settings, [](const std::string& line) {
    PLMLogError("[JS Console]: {}", line.substr(line.find(' ') + 1));
  });
  if (auto* error = std::get_if<std::string>(&built)) {
    auto url = PLMURL::URLWithString(request["url"].stringValue());
    return settleWithError(*error);
  }
  auto out = std::move(std::get<PLMScriptRequest>(built));
  auto url = PLMURL::URLWithString(out.URLString);
  if (!url || !url->host() || url->host()->empty()) return settleWithError("bad url.");
  out.promiseIdentifier = promise;
  out.engineIdentifier = identifier;
  auto blocks = engine->httpRequestBodyBlocksByPromiseIdentifier.find(promise);
  if (blocks != engine->httpRequestBodyBlocksByPromiseIdentifier.end()) {
    PLMData data;
    for (const auto& b : blocks->second) data.insert(data.end(), b.begin(), b.end());
    out.HTTPBody = std::move(data);
    engine->httpRequestBodyBlocksByPromiseIdentifier.erase(blocks);
  }
  out.resolve = [this, identifier, promise](PLMScriptResponse response) {
    resolveNetworkRequest(identifier, promise, std::move(response));
  };
  out.reject = [this, identifier, promise](std::string error) { rejectNetworkRequest(identifier, promise, error); };
  engine->requestCount++;
  if (requestSender_) {
    requestSender_(std::move(out));
  } else {
    PLMTaskManager::sharedManager().sendHTTPRequest(std::move(out));
  }
}

void PLMJSVirtualMachine::handleTimer(const std::shared_ptr<PLMJSEngine>& engine, const PLMValue& body) {
  const std::string function = body["functionIdentifier"].stringValue();
  if (function.empty() || !engine->webView) return;
  const PLMValue& delayValue = body["delay"];
  int64_t delay = delayValue.isString() || delayValue.isNumber() ? delayValue.integerValue() : 0;
  const std::string identifier = engine->identifier;
  queue_->after(std::chrono::milliseconds(std::max<int64_t>(0, delay)), [this, identifier, function] {
    auto engine = pooled(identifier);
    if (!engine || !engine->webView) return;
    engine->webView->callBridgeFunction(
        "PLMActivateTimeoutFunction", {PLMValue(function)},
        [this, identifier](const PLMWebViewEvaluation& e) { scriptOutcome(identifier, e); });
  });
}

void PLMJSVirtualMachine::rejectNetworkRequest(const std::string& engineIdentifier,
                                               const std::string& promiseIdentifier, const std::string& error) {
  queue_->async([this, engineIdentifier, promiseIdentifier, error] {
    auto engine = pooled(engineIdentifier);
    if (!engine || !engine->webView) return;
    engine->webView->callBridgeFunction(
        "PLMResolveNetworkPromise", {PLMValue(promiseIdentifier), PLMValue(PLMDictionary{{"error", PLMValue(error)}})},
        [this, engineIdentifier](const PLMWebViewEvaluation& e) { scriptOutcome(engineIdentifier, e); });
  });
}

void PLMJSVirtualMachine::resolveNetworkRequest(const std::string& engineIdentifier,
                                                const std::string& promiseIdentifier, PLMScriptResponse response) {
  queue_->async([this, engineIdentifier, promiseIdentifier, response = std::move(response)] {
    auto engine = pooled(engineIdentifier);
    if (!engine || !engine->webView) return;
    auto view = engine->webView;
    auto push = [this, engineIdentifier, promiseIdentifier, view](int type, const std::string& text) {
      view->callBridgeFunction("PLMFunctionPushNetworkResponse",
                               {PLMValue(promiseIdentifier), PLMValue(int64_t(type)), PLMValue(text)},
                               [this, engineIdentifier](const PLMWebViewEvaluation& e) {
                                 if (e.failed()) clearFailedJSEngine(engineIdentifier);
                               });
    };
    push(0, std::to_string(response.statusCode));
    push(3, response.textEncodingName.empty() ? "utf-8" : response.textEncodingName);
    if (!response.headerFields.empty()) {
      std::string json = plm_JSONText(PLMValue(response.headerDictionary()));
      push(1, plm_base64Encode(std::string_view(json)));
    }
    std::string key;
    if (!response.body.empty()) {
      key = PLMSystemInfo::UUIDString();
      std::vector<PLMData> blocks;
      for (size_t at = 0; at < response.body.size(); at += kChunkSize)
        blocks.emplace_back(response.body.begin() + at,
                            response.body.begin() + std::min(response.body.size(), at + kChunkSize));
      engine->ephemeralDataStorage[key] = std::move(blocks);
      push(2, key);
    }
    queue_->async([this, engineIdentifier, promiseIdentifier, key] {
      auto engine = pooled(engineIdentifier);
      if (!engine || !engine->webView) return;
      engine->webView->callBridgeFunction("PLMResolveNetworkPromise", {PLMValue(promiseIdentifier)},
                                          [this, engineIdentifier, key](const PLMWebViewEvaluation& e) {
                                            auto engine = pooled(engineIdentifier);
                                            if (engine && !key.empty()) engine->ephemeralDataStorage.erase(key);
                                            if (e.failed()) clearFailedJSEngine(engineIdentifier);
                                          });
    });
  });
}
