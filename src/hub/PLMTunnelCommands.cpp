#include "hub/PLMTunnelCommands.h"

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMGroupSuiteMessage.h"
#include "foundation/PLMGroupSuiteMessageKeys.h"
#include "hub/PLMTunnelProviderManager.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMUserDefaults.h"

namespace {

// The dictionary of an archived reply message, none otherwise.
std::optional<PLMDictionary> replyDictionary(const std::optional<PLMValue>& reply) {
  if (!reply) return std::nullopt;
  auto message = reply->objectAs<PLMGroupSuiteMessage>();
  return message ? message->message() : std::nullopt;
}

int64_t flag(bool on) {
  return on ? 1 : 0;
}

}  // namespace

void PLMTunnelCommands::command(uint64_t type, PLMDictionary message, BoolCompletion completion) {
  manager_->sendMessage(PLMGroupSuiteMessage(type, std::move(message)),
                        [completion = std::move(completion)](bool success, std::optional<PLMValue>) {
                          if (completion) completion(success);
                        });
}

void PLMTunnelCommands::request(uint64_t type, PLMDictionary message,
                                std::function<void(bool, std::optional<PLMValue>)> mainQueueCompletion) {
  manager_->sendMessage(
      PLMGroupSuiteMessage(type, std::move(message)),
      [completion = std::move(mainQueueCompletion)](bool success, std::optional<PLMValue> reply) {
        plm_async_main([completion, success, reply = std::move(reply)] { completion(success, reply); });
      });
}

void PLMTunnelCommands::updateTunnelPolicyMap(const PLMDictionary& policyMap, BoolCompletion completion) {
  command(PLMGroupSuiteMessageTypeUpdatePolicyMap, policyMap, std::move(completion));
}

void PLMTunnelCommands::updateTunnelCheckablePolicy(const std::string& policy, const std::string& candidate,
                                                    BoolCompletion completion) {
  command(PLMGroupSuiteMessageTypeUpdateCheckablePolicy, {{policy, candidate}}, std::move(completion));
}

void PLMTunnelCommands::updateTunnelLatencyBenchmarkPolicy(const std::string& policy, const PLMDictionary& results,
                                                           BoolCompletion completion) {
  command(PLMGroupSuiteMessageTypeUpdateLatencyBenchmarkPolicy, {{policy, results}}, std::move(completion));
}

void PLMTunnelCommands::updateOutboundMode(uint64_t mode, BoolCompletion completion) {
  command(PLMGroupSuiteMessageTypeUpdateOutboundMode, {{kPLMOutboundMode, mode}}, std::move(completion));
}

void PLMTunnelCommands::updateHTTPAnalyzerState(int32_t level, BoolCompletion completion) {
  command(PLMGroupSuiteMessageTypeUpdateHTTPAnalyzerState, {{kPLMSettingsHTTPAnalyzerLevel, level}},
          std::move(completion));
}

void PLMTunnelCommands::updateTaskState(bool enabled, BoolCompletion completion) {
  command(PLMGroupSuiteMessageTypeUpdateTaskState, {{kPLMSettingsTaskEnabled, flag(enabled)}}, std::move(completion));
}

void PLMTunnelCommands::updateRewriteState(bool enabled, BoolCompletion completion) {
  command(PLMGroupSuiteMessageTypeUpdateRewriteState, {{kPLMSettingsRewriteEnabled, flag(enabled)}},
          std::move(completion));
}

void PLMTunnelCommands::updateMitMState(bool enabled, BoolCompletion completion) {
  command(PLMGroupSuiteMessageTypeUpdateMitMState, {{kPLMSettingsMitMEnabled, flag(enabled)}}, std::move(completion));
}

void PLMTunnelCommands::updateExtraHostnames(BoolCompletion completion) {
  command(PLMGroupSuiteMessageTypeUpdateExtraHostnames, {}, std::move(completion));
}

void PLMTunnelCommands::updateSSProxyState(bool on, BoolCompletion completion) {
  command(PLMGroupSuiteMessageTypeUpdateSSProxyState, {{kPLMSSProxyIsOn, flag(on)}}, std::move(completion));
}

void PLMTunnelCommands::updateSSProxyParams(BoolCompletion completion) {
  auto defaults = PLMUserDefaults::group();
  // The password lives in the keychain store, not in the shared defaults, and the engine
  // reads it from there when it restarts the server: the message carries an empty text
  // in its place rather than the secret.
  command(PLMGroupSuiteMessageTypeUpdateSSProxyParams,
          {{kPLMSSProxyIsOn, flag(defaults->boolForKey(kPLMSSProxyIsOn))},
           {kPLMSSProxyPort, int64_t(uint16_t(defaults->integerForKey(kPLMSSProxyPort)))},
           {kPLMSSProxyPassword, ""}},
          std::move(completion));
}

void PLMTunnelCommands::updateHTTPProxyState(bool on, BoolCompletion completion) {
  command(PLMGroupSuiteMessageTypeUpdateHTTPProxyState, {{kPLMHTTPProxyIsOn, flag(on)}}, std::move(completion));
}

void PLMTunnelCommands::updateSOCKS5ProxyState(bool on, BoolCompletion completion) {
  command(PLMGroupSuiteMessageTypeUpdateSOCKS5ProxyState, {{kPLMSOCKS5ProxyIsOn, flag(on)}}, std::move(completion));
}

void PLMTunnelCommands::updateBoundInterface(uint64_t interface) {
  command(PLMGroupSuiteMessageTypeUpdateBoundInterface, {{kPLMBoundInterface, interface}}, nullptr);
}

void PLMTunnelCommands::retrieveTunnelStatistics(StatisticsCompletion completion) {
  request(PLMGroupSuiteMessageTypeRetrieveStatistics, {{kPLMGroupSuiteMessageKeyTunnelInfo, "1"}},
          [completion = std::move(completion)](bool success, std::optional<PLMValue> reply) {
            completion(success, success ? replyDictionary(reply) : std::nullopt);
          });
}

void PLMTunnelCommands::testTask(const std::string& taskLine, const std::optional<std::string>& logLocation,
                                 BoolCompletion completion) {
  PLMDictionary message{{kPLMGroupSuiteMessageKeyTask, taskLine}};
  if (logLocation) message[kPLMGroupSuiteMessageKeyLogLocation] = *logLocation;
  request(PLMGroupSuiteMessageTypeTestTask, std::move(message),
          [completion = std::move(completion)](bool success, std::optional<PLMValue>) { completion(success); });
}

void PLMTunnelCommands::handleUserInteractionTask(const std::string& taskLine, const PLMValue& params,
                                                  std::function<void(PLMValue result)> completion) {
  PLMDictionary message{{kPLMGroupSuiteMessageKeyTask, taskLine}};
  if (!params.isNull()) message[kPLMGroupSuiteMessageKeyParams] = params;
  request(PLMGroupSuiteMessageTypeTestTask, std::move(message),
          [completion = std::move(completion)](bool, std::optional<PLMValue> reply) {
            auto dictionary = replyDictionary(reply);
            completion(dictionary ? plm_value(*dictionary, kPLMGroupSuiteMessageKeyResult) : PLMValue(PLMDictionary{}));
          });
}

void PLMTunnelCommands::evaluateScript(const std::string& script, const std::string& logLocation,
                                       BoolCompletion completion) {
  if (script.empty()) return plm_async_main([completion] { completion(false); });
  request(
      PLMGroupSuiteMessageTypeEvaluateScript,
      {{kPLMGroupSuiteMessageKeyEvaluateScript, plm_data(script)}, {kPLMGroupSuiteMessageKeyLogLocation, logLocation}},
      [completion = std::move(completion)](bool success, std::optional<PLMValue>) { completion(success); });
}

void PLMTunnelCommands::terminateActiveEngine(const std::string& identifier, BoolCompletion completion) {
  request(PLMGroupSuiteMessageTypeTerminateEngine, {{kPLMGroupSuiteMessageKeyJSEngineIdentifier, identifier}},
          [completion = std::move(completion)](bool success, std::optional<PLMValue>) { completion(success); });
}
