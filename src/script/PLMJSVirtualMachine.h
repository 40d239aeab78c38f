#pragma once
// The script machine: runs user scripts (tasks, rewrites, HTTP backends) in web views
// (PLMWebView: a JavaScriptCore context with our bridge). One run is one engine; the
// machine keeps live engines in a pool by identifier, makes, reuses and parks views,
// builds the page a run executes in (the bridge script, the engine's identity, the
// request and response it is about, $environment, the user's script), arms the run's
// time-out, receives its result, log lines, notifications and exceptions, answers its
// fetch and timer messages, and ends the run.
//
// One machine per process, in two lanes, each a serial queue and a JavaScriptCore
// group (its own VM) of its own, so a long script never stalls the engine's other
// queues: task runs go to the machine's queue, and runs on traffic (rewrites, HTTP
// backends) to the traffic lane, so a task that computes for seconds never holds back
// the script an exchange waits for. Every operation may be called from any queue and
// hops to the lane of its engine (an operation by identifier asks both); the engine's
// done and exception handlers run there too, once. Settings apply to both lanes.
//
// For an owner (the task manager, the inspection engine's rewrite scripts, the HTTP
// backend) a run is: make a PLMJSEngine with a done and an exception handler, then
// evaluateScript(...) with the script, the request and response dictionaries the
// script sees as $request and $response, and their body blocks. The done handler gets
// the object the script gave $done (nullopt when it gave none or was stopped); the
// exception handler the error text.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/PLMJSEngineInfo.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMValue.h"
#include "script/PLMConfigurationAPIMessage.h"
#include "script/PLMJSEngine.h"
#include "script/PLMScriptRequest.h"
#include "script/PLMWebView.h"

inline constexpr const char* kPLMJSVirtualMachineFetchCallback = "PLMJSVirtualMachineJSFetchCallback";
inline constexpr const char* kPLMJSVirtualMachineSetTimeoutCallback = "PLMJSVirtualMachineJSSetTimeoutCallback";
inline constexpr const char* kPLMJSVirtualMachineConfigurationAPICallback =
    "PLMJSVirtualMachineJSConfigurationAPICallback";

class PLMJSVirtualMachine : public PLMWebViewHost, public PLMJSEngineDelegate {
 public:
  static PLMJSVirtualMachine& defaultMachine();
  const PLMDispatchQueuePtr& queue() const { return queue_; }

  // ---- runs
  using Blocks = std::vector<PLMData>;
  void evaluateScriptURL(const std::string& path, std::shared_ptr<PLMJSEngine> engine,
                         std::optional<PLMDictionary> request = std::nullopt,
                         std::optional<Blocks> requestBlocks = std::nullopt,
                         std::optional<PLMDictionary> response = std::nullopt,
                         std::optional<Blocks> responseBlocks = std::nullopt);
  void evaluateScript(PLMData script, std::shared_ptr<PLMJSEngine> engine,
                      std::optional<PLMDictionary> request = std::nullopt,
                      std::optional<Blocks> requestBlocks = std::nullopt,
                      std::optional<PLMDictionary> response = std::nullopt,
                      std::optional<Blocks> responseBlocks = std::nullopt);
  void forceStopJSEngineWithIdentifier(const std::string& identifier);
  void clearJSEngineWithIdentifier(const std::string& identifier, std::optional<std::string> error = std::nullopt);
  void timeoutJSEngineWithIdentifier(const std::string& identifier);
  void getActiveEngineWithCompletionHandler(
      std::function<void(bool, std::vector<std::shared_ptr<PLMJSEngineInfo>>)> completion);
  bool validateDomain(const std::optional<std::string>& domain) const;

  // ---- network promises (from the request queue's sender, any queue): a fetch's
  // request settles through these on the lane of the engine that made it.
  void rejectNetworkRequest(const std::string& engineIdentifier, const std::string& promiseIdentifier,
                            const std::string& error);
  void resolveNetworkRequest(const std::string& engineIdentifier, const std::string& promiseIdentifier,
                             PLMScriptResponse response);

  // ---- set-up
  // The bridge script every engine evaluates first; read from the resource
  // PLMJSBridge.js on first use.
  std::optional<std::string> environmentScript();
  void setEnvironmentScript(std::optional<std::string> script);
  // Where fetches go: the task manager's queue until another sender is set.
  void setRequestSender(std::function<void(PLMScriptRequest)> sender);
  // The configuration API's actions (the engine's program); without them its messages
  // are ignored. Kept apart from the machine, so setting them starts no script engine.
  static void setConfigurationAPIHandler(PLMConfigurationAPIHandler handler);
  // The Wi-Fi name for $environment.ssid (the tunnel's interface manager).
  void setSSIDProvider(std::function<std::optional<std::string>()> provider);
  // The time a run may go without $done when its type sets no time-out.
  void setLifespan(PLMDuration lifespan);
  // The CPU time one entry into a page's script may take (10 seconds unless set).
  void setEvaluationTimeLimit(double seconds);
  // Multiplies every run time-out (tests).
  void setTimeoutScale(double scale);
  size_t numberOfPooledEngines() const;
  size_t numberOfParkedWebViews() const;

  // ---- PLMWebViewHost
  const PLMDispatchQueuePtr& webViewQueue() override { return queue_; }
  plm::js::ContextGroup& webViewGroup() override { return *group_; }
  void webViewDidFinishNavigation(const std::shared_ptr<PLMWebView>& view) override;
  PLMBridgeResponse webViewSchemeRequest(const std::shared_ptr<PLMWebView>& view,
                                         const PLMBridgeRequest& request) override;
  void webViewDidReceiveScriptMessage(const std::shared_ptr<PLMWebView>& view, const std::string& name,
                                      const PLMValue& body) override;

  // ---- PLMJSEngineDelegate
  void engineDidFinishWithResult(PLMJSEngine& engine, std::optional<PLMDictionary> result) override;
  void engineDidLogMessage(PLMJSEngine& engine, const std::string& message) override;
  void engineDidPostNotification(PLMJSEngine& engine, const PLMValue& notification) override;
  void engineDidThrowException(PLMJSEngine& engine, const std::string& text) override;

  // Appends the message and a line feed to an existing file.
  static void appendLog(const std::string& message, const std::optional<std::string>& fileURL);

  PLMJSVirtualMachine();
  ~PLMJSVirtualMachine() override;

 private:
  // A lane: `traffic` makes the machine's own traffic lane beside it.
  PLMJSVirtualMachine(const char* label, bool traffic);
  // The lane that runs the engine.
  PLMJSVirtualMachine& laneFor(const std::shared_ptr<PLMJSEngine>& engine);
  struct RunInputs;
  void startRun(std::shared_ptr<RunInputs> inputs);
  std::shared_ptr<PLMWebView> chooseWebView(const std::string& identifier);
  void setUp(const std::string& identifier, bool loaded);
  void pushMessage(const std::string& identifier, const std::optional<PLMDictionary>& message,
                   const std::optional<Blocks>& blocks, bool request, std::function<void(bool)> completion);
  void loadUserScript(const std::string& identifier);
  void clearFailedJSEngine(const std::string& identifier);
  void clearNow(const std::string& identifier, const std::optional<std::string>& error);
  void scriptOutcome(const std::string& identifier, const PLMWebViewEvaluation& evaluation);
  std::shared_ptr<PLMJSEngine> pooled(const std::string& identifier) const;
  std::shared_ptr<PLMJSEngine> engineOfView(const std::shared_ptr<PLMWebView>& view) const;
  void handleFetch(const std::shared_ptr<PLMJSEngine>& engine, const PLMValue& body);
  void handleTimer(const std::shared_ptr<PLMJSEngine>& engine, const PLMValue& body);
  void handleConfigurationAPI(const std::shared_ptr<PLMJSEngine>& engine, const PLMValue& body);
  void settleConfigurationAPI(const std::string& identifier, const std::string& promise,
                              const PLMConfigurationAPIReply& reply);
  double scaled(double seconds) const { return seconds * timeoutScale_; }

  PLMDispatchQueuePtr queue_;
  std::unique_ptr<plm::js::ContextGroup> group_;
  // The traffic lane (none in a lane itself).
  std::unique_ptr<PLMJSVirtualMachine> traffic_;
  // Machine queue only.
  std::map<std::string, std::shared_ptr<PLMJSEngine>> enginePool_;
  std::map<std::string, std::shared_ptr<RunInputs>> enginePendingHandlers_;
  std::set<std::shared_ptr<PLMWebView>> disposableWebViews_, reusableWebViews_;
  std::optional<std::string> environmentScript_;
  std::function<void(PLMScriptRequest)> requestSender_;
  std::function<std::optional<std::string>()> ssidProvider_;
  PLMDuration lifespan_ = std::chrono::seconds(PLMJSEngineConstLifespan);
  double timeoutScale_ = 1.0;
};
