#pragma once
// The message types between the application and the engine, and the keys of their
// dictionaries, compiled into both. A query's reply carries the request's type + 1; a
// command is answered with the one-byte acknowledgement.
#include <cstdint>

enum PLMGroupSuiteMessageType : uint64_t {
  PLMGroupSuiteMessageTypeUpdatePolicyMap = 0,
  PLMGroupSuiteMessageTypeReloadConfiguration = 2,
  PLMGroupSuiteMessageTypeRetrieveStatistics = 4,
  PLMGroupSuiteMessageTypeUpdateCheckablePolicy = 6,
  PLMGroupSuiteMessageTypeUpdateLatencyBenchmarkPolicy = 8,
  PLMGroupSuiteMessageTypeUpdateOutboundMode = 10,
  PLMGroupSuiteMessageTypeUpdateHTTPAnalyzerState = 12,
  PLMGroupSuiteMessageTypeUpdateTaskState = 14,
  PLMGroupSuiteMessageTypeUpdateRewriteState = 16,
  PLMGroupSuiteMessageTypeUpdateMitMState = 18,
  PLMGroupSuiteMessageTypeUpdateExtraHostnames = 20,
  PLMGroupSuiteMessageTypeTestTask = 22,
  PLMGroupSuiteMessageTypeEvaluateScript = 24,
  PLMGroupSuiteMessageTypeTerminateEngine = 26,
  PLMGroupSuiteMessageTypeUpdateSSProxyState = 30,
  PLMGroupSuiteMessageTypeUpdateSSProxyParams = 31,
  PLMGroupSuiteMessageTypeUpdateHTTPProxyState = 33,
  PLMGroupSuiteMessageTypeUpdateSOCKS5ProxyState = 35,
  PLMGroupSuiteMessageTypeUpdateBoundInterface = 37,
  PLMGroupSuiteMessageTypeResolveDomain = 45,
};

inline constexpr const char* kPLMGroupSuiteMessageKeyTrafficInfo = "traffic-info";
inline constexpr const char* kPLMGroupSuiteMessageKeyPathStatusInfo = "path-status";
inline constexpr const char* kPLMGroupSuiteMessageKeyPolicyStatusInfo = "policy-status";
inline constexpr const char* kPLMGroupSuiteMessageKeyClearPolicyBenchmarkResults = "policy-clear-benchmark";
inline constexpr const char* kPLMGroupSuiteMessageKeyTCPActiveConnectionInfo = "request-tcp";
inline constexpr const char* kPLMGroupSuiteMessageKeyUDPActiveSessionInfo = "request-udp";
inline constexpr const char* kPLMGroupSuiteMessageKeyDNS4Cache = "dns4-cache";
inline constexpr const char* kPLMGroupSuiteMessageKeyDNS6Cache = "dns6-cache";
inline constexpr const char* kPLMGroupSuiteMessageKeyDNSCacheName = "dns-cache-name";
inline constexpr const char* kPLMGroupSuiteMessageKeyActiveJSEngineInfo = "active-engine-info";
inline constexpr const char* kPLMGroupSuiteMessageKeyConfigurationReloadEvents = "events-configuration-reloaded";
inline constexpr const char* kPLMGroupSuiteMessageKeyTask = "test-task";
inline constexpr const char* kPLMGroupSuiteMessageKeyLogLocation = "log-location";
inline constexpr const char* kPLMGroupSuiteMessageKeyParams = "params";
inline constexpr const char* kPLMGroupSuiteMessageKeyResult = "result";
inline constexpr const char* kPLMGroupSuiteMessageKeyEvaluateScript = "evaluate-script";
inline constexpr const char* kPLMGroupSuiteMessageKeyJSEngineIdentifier = "engine-identifier";
inline constexpr const char* kPLMGroupSuiteMessageKeyDatabaseDate = "database-date";
inline constexpr const char* kPLMGroupSuiteMessageKeyNumberOfDuplicatedFilter = "duplicated-filter";
inline constexpr const char* kPLMGroupSuiteMessageKeyServerInfo = "server-info";
inline constexpr const char* kPLMGroupSuiteMessageKeyPolicyInfo = "policy-info";
inline constexpr const char* kPLMGroupSuiteMessageKeyDNSDomain = "dns-domain";
inline constexpr const char* kPLMGroupSuiteMessageKeyDNSResult = "dns-result";
// The statistics request's one key; it has no constant of its own elsewhere.
inline constexpr const char* kPLMGroupSuiteMessageKeyTunnelInfo = "tunnel-info";
// The reload request's flag.
inline constexpr const char* kPLMGroupSuiteMessageKeyReload = "reload";
