#pragma once
// Every message the state hub sends the engine, built from its arguments and sent
// through the provider manager. One method per message type; the dictionaries are
// those of the engine's handler (see PLMGroupSuiteMessageKeys.h for the types).
//
// Completions: the commands' (types 0 to 37) run on the provider manager's callback
// queue with the success flag alone; the statistics and script requests' (types 4 and
// 22 to 26) run on the main queue.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/PLMValue.h"

class PLMTunnelProviderManager;
class PLMGroupSuiteMessage;

class PLMTunnelCommands {
 public:
  using BoolCompletion = std::function<void(bool success)>;
  // The reply's dictionary (none when the reply has none); not called on failure.
  using StatisticsCompletion = std::function<void(bool success, std::optional<PLMDictionary> reply)>;

  explicit PLMTunnelCommands(std::shared_ptr<PLMTunnelProviderManager> manager) : manager_(std::move(manager)) {}

  // ---- commands (provider manager's queue)
  void updateTunnelPolicyMap(const PLMDictionary& policyMap, BoolCompletion completion);
  void updateTunnelCheckablePolicy(const std::string& policy, const std::string& candidate, BoolCompletion completion);
  void updateTunnelLatencyBenchmarkPolicy(const std::string& policy, const PLMDictionary& results,
                                          BoolCompletion completion);
  void updateOutboundMode(uint64_t mode, BoolCompletion completion);
  void updateHTTPAnalyzerState(int32_t level, BoolCompletion completion);
  void updateTaskState(bool enabled, BoolCompletion completion);
  void updateRewriteState(bool enabled, BoolCompletion completion);
  void updateMitMState(bool enabled, BoolCompletion completion);
  void updateExtraHostnames(BoolCompletion completion);
  void updateSSProxyState(bool on, BoolCompletion completion);
  // Built from the shared defaults at the moment of sending.
  void updateSSProxyParams(BoolCompletion completion);
  void updateHTTPProxyState(bool on, BoolCompletion completion);
  void updateSOCKS5ProxyState(bool on, BoolCompletion completion);
  void updateBoundInterface(uint64_t interface);

  // ---- requests (main queue)
  void retrieveTunnelStatistics(StatisticsCompletion completion);
  // With a log location the task runs as a test writing that log; without one as an
  // interaction task.
  void testTask(const std::string& taskLine, const std::optional<std::string>& logLocation, BoolCompletion completion);
  // The reply's "result" (none when absent) when the reply has a dictionary, else an
  // empty dictionary, also when the engine was not reached.
  void handleUserInteractionTask(const std::string& taskLine, const PLMValue& params,
                                 std::function<void(PLMValue result)> completion);
  // An empty script is refused (false) without sending.
  void evaluateScript(const std::string& script, const std::string& logLocation, BoolCompletion completion);
  void terminateActiveEngine(const std::string& identifier, BoolCompletion completion);

 private:
  void command(uint64_t type, PLMDictionary message, BoolCompletion completion);
  void request(uint64_t type, PLMDictionary message,
               std::function<void(bool success, std::optional<PLMValue> reply)> mainQueueCompletion);
  std::shared_ptr<PLMTunnelProviderManager> manager_;
};
