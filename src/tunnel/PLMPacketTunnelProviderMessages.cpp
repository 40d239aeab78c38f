// The application's messages: one table of the types the engine handles. Every message
// gets exactly one completion: a reply, the one-byte acknowledgement, or nothing
// (before the start completed, for data that is no message, for a type this engine
// does not handle, and for a refused inspection switch).
#include <chrono>

#include "config/PLMConfigurationManager.h"
#include "dns/PLMDomainResolver.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMGroupSuiteMessage.h"
#include "foundation/PLMGroupSuiteMessageKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMSmallRecords.h"
#include "foundation/PLMTunnelAddressPool.h"
#include "platform/PLMLog.h"
#include "platform/PLMUserDefaults.h"
#include "rewrite/PLMRewriteManager.h"
#include "tunnel/PLMICMPStack.h"
#include "tunnel/PLMPacketTunnelProvider.h"
#include "tunnel/PLMRoutingServices.h"
#include "tunnel/PLMTCPStack.h"
#include "tunnel/PLMTunnelScriptHooks.h"

namespace {

constexpr const char* kKeyDNSDomain = "dns-domain";
constexpr const char* kKeyDNSResult = "dns-result";
constexpr const char* kKeyPathStatus = "path-status";
constexpr const char* kKeyReloadEvents = "events-configuration-reloaded";
constexpr const char* kKeyTrafficInfo = "traffic-info";
constexpr const char* kKeyRequestTCP = "request-tcp";
constexpr const char* kKeyRequestUDP = "request-udp";
constexpr const char* kKeyPolicyStatus = "policy-status";
constexpr const char* kKeyClearBenchmark = "policy-clear-benchmark";
constexpr const char* kKeyActiveEngines = "active-engine-info";
constexpr const char* kKeyDNSCacheName = "dns-cache-name";
constexpr const char* kKeyDNS4Cache = "dns4-cache";
constexpr const char* kKeyDNS6Cache = "dns6-cache";
constexpr const char* kKeyServerInfo = "server-info";
constexpr const char* kKeyPolicyInfo = "policy-info";

constexpr int64_t kTooManyDuplicatedFilters = int64_t(1) << 31;

const PLMValue& valueOf(const PLMDictionary& d, const char* key) {
  static const PLMValue& kNull = *new PLMValue();
  auto it = d.find(key);
  return it == d.end() ? kNull : it->second;
}

double nowReference() {
  return PLMDate::now().secondsSinceReferenceDate;
}

}  // namespace

PLMData PLMPacketTunnelProvider::reply(uint64_t type, PLMDictionary message) {
  return PLMFoundation::archivedDataWithRootObject(
      PLMValue(std::make_shared<PLMGroupSuiteMessage>(type, std::move(message))));
}

PLMData PLMPacketTunnelProvider::acknowledgement() {
  return PLMData(1, 0);
}

const std::map<uint64_t, PLMPacketTunnelProvider::MessageHandler>& PLMPacketTunnelProvider::messageTable() {
  static const std::map<uint64_t, MessageHandler>& table = *new std::map<uint64_t, MessageHandler>{
      {0, &PLMPacketTunnelProvider::updatePolicyMap},
      {2, &PLMPacketTunnelProvider::reloadConfiguration},
      {4, &PLMPacketTunnelProvider::retrieveStatistics},
      {6, &PLMPacketTunnelProvider::updateCheckablePolicy},
      {8, &PLMPacketTunnelProvider::updateLatencyBenchmarkPolicy},
      {10, &PLMPacketTunnelProvider::updateOutboundMode},
      {12, &PLMPacketTunnelProvider::updateHTTPAnalyzerState},
      {14, &PLMPacketTunnelProvider::scriptMessage},
      {16, &PLMPacketTunnelProvider::updateRewriteState},
      {18, &PLMPacketTunnelProvider::updateMitMState},
      {20, &PLMPacketTunnelProvider::updateExtraHostnames},
      {22, &PLMPacketTunnelProvider::scriptMessage},
      {24, &PLMPacketTunnelProvider::scriptMessage},
      {26, &PLMPacketTunnelProvider::scriptMessage},
      {30, &PLMPacketTunnelProvider::updateSSProxyState},
      {31, &PLMPacketTunnelProvider::updateSSProxyParams},
      {33, &PLMPacketTunnelProvider::updateHTTPProxyState},
      {35, &PLMPacketTunnelProvider::updateSOCKS5ProxyState},
      {37, &PLMPacketTunnelProvider::updateBoundInterface},
      {39, &PLMPacketTunnelProvider::retrieveTrafficInfo},
      {41, &PLMPacketTunnelProvider::retrieveServersAndPolicies},
      {43, &PLMPacketTunnelProvider::retrievePolicyRoutes},
      {45, &PLMPacketTunnelProvider::resolveDomain},
  };
  return table;
}

void PLMPacketTunnelProvider::handleAppMessage(const PLMData& data, MessageCompletion completion) {
  if (!tunnelStartCompletion_) return completion(std::nullopt);
  auto message = PLMFoundation::unarchiveMessage(data);
  if (!message) return completion(std::nullopt);
  auto found = messageTable().find(message->type());
  if (found == messageTable().end()) return completion(std::nullopt);
  (this->*found->second)(*message, std::move(completion));
}

// ---- scripts: the task switch, test runs, evaluations and stopping an engine

void PLMPacketTunnelProvider::scriptMessage(const PLMGroupSuiteMessage& message, MessageCompletion completion) {
  const auto& handler = PLMTunnelScriptHooks::hooks().message;
  if (!handler) return completion(std::nullopt);
  handler(message.type(), message.message().value_or(PLMDictionary{}),
          [completion](std::optional<std::pair<uint64_t, PLMDictionary>> answer) {
            if (!answer) return completion(acknowledgement());
            completion(reply(answer->first, std::move(answer->second)));
          });
}

// ---- policies and modes

void PLMPacketTunnelProvider::updatePolicyMap(const PLMGroupSuiteMessage& message, MessageCompletion completion) {
  const PLMDictionary request = message.message().value_or(PLMDictionary{});
  std::weak_ptr<PLMPacketTunnelProvider> weak = weakSelf();
  PLMRoutingServices::reloadPolicyMap(request, [weak, request, completion] {
    completion(reply(1, request));
    auto self = weak.lock();
    if (self && PLMUserDefaults::group()->boolForKey(kPLMSettingsPolicyInterruptionEnabled))
      self->tcpStack_->checkTCPConnectionForInterruption();
  });
}

void PLMPacketTunnelProvider::updateCheckablePolicy(const PLMGroupSuiteMessage& message, MessageCompletion completion) {
  const PLMDictionary request = message.message().value_or(PLMDictionary{});
  if (request.empty()) return completion(reply(7, {}));
  const auto& [policy, candidate] = *request.begin();
  const std::string candidateName = candidate.string() ? *candidate.string() : "";
  PLMRoutingServices::reloadCheckablePolicy(policy, candidateName,
                                            [request, completion] { completion(reply(7, request)); });
}

void PLMPacketTunnelProvider::updateLatencyBenchmarkPolicy(const PLMGroupSuiteMessage& message,
                                                           MessageCompletion completion) {
  const PLMDictionary request = message.message().value_or(PLMDictionary{});
  if (request.empty()) return completion(reply(9, {}));
  const auto& [policy, results] = *request.begin();
  PLMRoutingServices::reloadLatencyBenchmarkPolicy(policy, results, [completion] { completion(reply(9, {})); });
}

void PLMPacketTunnelProvider::updateOutboundMode(const PLMGroupSuiteMessage& message, MessageCompletion completion) {
  if (!message.message()) return completion(reply(11, {}));
  const PLMDictionary request = *message.message();
  const int64_t mode = valueOf(request, kPLMOutboundMode).integerValue();
  std::weak_ptr<PLMPacketTunnelProvider> weak = weakSelf();
  PLMRoutingServices::updateOutboundMode(mode, [weak, mode, request, completion] {
    PLMRewriteManager::sharedManager().updateOutboundMode(uint64_t(mode), [weak, request, completion](bool) {
      completion(reply(11, request));
      auto self = weak.lock();
      if (self && PLMUserDefaults::group()->boolForKey(kPLMSettingsPolicyInterruptionEnabled))
        self->tcpStack_->closeAllConnections();
    });
  });
}

// ---- switches

void PLMPacketTunnelProvider::updateHTTPAnalyzerState(const PLMGroupSuiteMessage& message,
                                                      MessageCompletion completion) {
  const int64_t level =
      valueOf(message.message().value_or(PLMDictionary{}), kPLMSettingsHTTPAnalyzerLevel).integerValue();
  tcpStack_->updateHTTPAnalyzerState(level);
  udpStack_->updateHTTPAnalyzerState(level);
  completion(acknowledgement());
}

void PLMPacketTunnelProvider::updateRewriteState(const PLMGroupSuiteMessage& message, MessageCompletion completion) {
  const int64_t on = valueOf(message.message().value_or(PLMDictionary{}), kPLMSettingsRewriteEnabled).integerValue();
  PLMRewriteManager::sharedManager().enableRewrite(on != 0);
  completion(acknowledgement());
}

void PLMPacketTunnelProvider::updateMitMState(const PLMGroupSuiteMessage& message, MessageCompletion completion) {
  const bool enabled =
      valueOf(message.message().value_or(PLMDictionary{}), kPLMSettingsMitMEnabled).integerValue() == 1;
  std::weak_ptr<PLMPacketTunnelProvider> weak = weakSelf();
  tcpStack_->enableMitM(enabled, [weak, enabled, completion](bool installed, bool trusted) {
    auto self = weak.lock();
    if (!self) return completion(std::nullopt);
    if (enabled && (!installed || !trusted)) {
      const std::string text = PLMLanguageManager::text(installed ? "PELLUMO_0143" : "PELLUMO_0142");
      PLMLogError("[PLMPacketTunnelProvider] {}", text);
      self->failAfterStart(PLMVPNLastErrorConfiguration, PLMError(PLMConfigurationErrorDomain, 18, text), text);
      return completion(std::nullopt);
    }
    self->udpStack_->enableMitM(enabled, nullptr);
    completion(acknowledgement());
  });
}

void PLMPacketTunnelProvider::updateExtraHostnames(const PLMGroupSuiteMessage&, MessageCompletion completion) {
  tcpStack_->updateExtraHostnames();
  udpStack_->updateExtraHostnames();
  completion(acknowledgement());
}

void PLMPacketTunnelProvider::updateBoundInterface(const PLMGroupSuiteMessage& message, MessageCompletion completion) {
  const int64_t interface = valueOf(message.message().value_or(PLMDictionary{}), kPLMBoundInterface).integerValue();
  PLMLogConsole("[PLMPacketTunnelProvider] Update outbound interface setting - {}.", interface);
  if (const auto& path = tcpStack_->getCurrentOutboundPath()) path->boundInterface(uint64_t(interface), [](bool) {});
  for (const auto& shard : tcpStack_->shards())
    if (const auto& path = shard->getCurrentOutboundPath()) path->boundInterface(uint64_t(interface), [](bool) {});
  if (const auto& path = udpStack_->getCurrentOutboundPath()) path->boundInterface(uint64_t(interface), [](bool) {});
  completion(acknowledgement());
}

// ---- reads

void PLMPacketTunnelProvider::retrieveTrafficInfo(const PLMGroupSuiteMessage&, MessageCompletion completion) {
  auto udp = udpStack_;
  tcpStack_->getTrafficWithCompletionHandler(
      [udp, completion](bool, std::vector<std::shared_ptr<PLMTrafficInfo>> tcpTraffic) {
        udp->getTrafficWithCompletionHandler(
            [tcpTraffic, completion](bool, std::vector<std::shared_ptr<PLMTrafficInfo>> udpTraffic) {
              PLMValue::Array records;
              for (const auto& r : tcpTraffic) records.emplace_back(r);
              for (const auto& r : udpTraffic) records.emplace_back(r);
              completion(reply(40, {{kKeyTrafficInfo, PLMValue(std::move(records))}}));
            });
      });
}

void PLMPacketTunnelProvider::retrieveServersAndPolicies(const PLMGroupSuiteMessage&, MessageCompletion completion) {
  PLMRoutingServices::fetchAllServersAndPolicies([completion](PLMValue::Array servers, PLMValue::Array policies) {
    completion(
        reply(42, {{kKeyServerInfo, PLMValue(std::move(servers))}, {kKeyPolicyInfo, PLMValue(std::move(policies))}}));
  });
}

void PLMPacketTunnelProvider::retrievePolicyRoutes(const PLMGroupSuiteMessage&, MessageCompletion completion) {
  PLMRoutingServices::allPolicyRoutes([completion](std::optional<PLMDictionary> routes, bool) {
    PLMDictionary answer;
    if (routes) answer[kKeyPolicyStatus] = PLMValue(std::move(*routes));
    completion(reply(44, std::move(answer)));
  });
}

void PLMPacketTunnelProvider::resolveDomain(const PLMGroupSuiteMessage& message, MessageCompletion completion) {
  const PLMValue domain = valueOf(message.message().value_or(PLMDictionary{}), kKeyDNSDomain);
  auto resolver = services_.udp.resolver ? services_.udp.resolver() : nullptr;
  if (!domain.string() || domain.string()->empty() || !resolver)
    return completion(reply(46, {{kKeyDNSResult, PLMValue(PLMValue::Array{"", ""})}}));
  resolver->resolveIPAddressForDomain(
      *domain.string(), [completion](std::optional<std::string> IPv4, std::optional<std::string>,
                                     std::optional<std::string> IPv6, std::optional<std::string>) {
        completion(reply(46, {{kKeyDNSResult, PLMValue(PLMValue::Array{IPv4.value_or(""), IPv6.value_or("")})}}));
      });
}

// The statistics snapshot: each source is asked in the completion of the one before.
void PLMPacketTunnelProvider::retrieveStatistics(const PLMGroupSuiteMessage&, MessageCompletion completion) {
  auto stats = std::make_shared<PLMDictionary>();
  (*stats)[kKeyPathStatus] = PLMValue(platform_->defaultPath().status);
  {
    std::lock_guard guard(lock_);
    PLMValue::Array events(configurationReloadEvents_.begin(), configurationReloadEvents_.end());
    (*stats)[kKeyReloadEvents] = PLMValue(std::move(events));
  }
  auto tcp = tcpStack_;
  auto udp = udpStack_;
  auto resolver = services_.udp.resolver ? services_.udp.resolver() : nullptr;
  auto finishWithDNS = [stats, resolver, completion] {
    if (!resolver) return completion(reply(5, *stats));
    resolver->getDNSCache([stats, completion](std::optional<std::string> name, std::vector<PLMDNSCacheRecord> IPv4,
                                              std::vector<PLMDNSCacheRecord> IPv6) {
      if (name && !name->empty()) (*stats)[kKeyDNSCacheName] = PLMValue(*name);
      PLMValue::Array v4, v6;
      for (const auto& r : IPv4) v4.push_back(r.toValue());
      for (const auto& r : IPv6) v6.push_back(r.toValue());
      (*stats)[kKeyDNS4Cache] = PLMValue(std::move(v4));
      (*stats)[kKeyDNS6Cache] = PLMValue(std::move(v6));
      completion(reply(5, *stats));
    });
  };
  auto withEngines = [stats, finishWithDNS] {
    const auto& activeEngines = PLMTunnelScriptHooks::hooks().activeEngines;
    if (!activeEngines) return finishWithDNS();
    activeEngines([stats, finishWithDNS](PLMValue::Array records) {
      (*stats)[kKeyActiveEngines] = PLMValue(std::move(records));
      finishWithDNS();
    });
  };
  auto afterRequests = [stats, withEngines] {
    PLMRoutingServices::allPolicyRoutes([stats, withEngines](std::optional<PLMDictionary> routes, bool newResults) {
      if (routes) {
        (*stats)[kKeyPolicyStatus] = PLMValue(std::move(*routes));
        (*stats)[kKeyClearBenchmark] = PLMValue(newResults);
      }
      withEngines();
    });
  };
  tcp->getTrafficWithCompletionHandler([stats, tcp, udp, afterRequests](bool, auto tcpTraffic) {
    udp->getTrafficWithCompletionHandler([stats, tcp, udp, tcpTraffic, afterRequests](bool, auto udpTraffic) {
      PLMValue::Array records;
      for (const auto& r : tcpTraffic) records.emplace_back(r);
      for (const auto& r : udpTraffic) records.emplace_back(r);
      (*stats)[kKeyTrafficInfo] = PLMValue(std::move(records));
      tcp->getRequestInfoWithCompletionHandler([stats, udp, afterRequests](bool, std::optional<PLMDictionary> info) {
        if (info) (*stats)[kKeyRequestTCP] = PLMValue(std::move(*info));
        udp->getRequestInfoWithCompletionHandler([stats, afterRequests](bool, std::optional<PLMDictionary> info) {
          if (info) (*stats)[kKeyRequestUDP] = PLMValue(std::move(*info));
          afterRequests();
        });
      });
    });
  });
}

// ---- the configuration reload

void PLMPacketTunnelProvider::reloadFailure(int64_t code, const PLMError& error, const std::string& storedText) {
  failAfterStart(code, error, storedText);
}

void PLMPacketTunnelProvider::reloadConfiguration(const PLMGroupSuiteMessage& message, MessageCompletion completion) {
  auto request = std::make_shared<PLMDictionary>(message.message().value_or(PLMDictionary{}));
  const double databaseDate = valueOf(*request, kPLMGroupSuiteMessageKeyDatabaseDate).doubleValue();
  const int64_t duplicated = valueOf(*request, kPLMGroupSuiteMessageKeyNumberOfDuplicatedFilter).integerValue();
  if (duplicated >= kTooManyDuplicatedFilters) {
    const std::string text =
        fmt::format("{} {}\n{}", PLMLanguageManager::text("ERROR_CONFIGURATION_TOO_MANY_DUPLICATED_FILTERS"),
                    duplicated, PLMLanguageManager::text("PELLUMO_0672"));
    PLMLogError("[PLMPacketTunnelProvider] Reload configuration error {}", text);
    reloadFailure(1, PLMError(PLMConfigurationErrorDomain, 19, text), text);
    return completion(reply(3, *request));
  }
  if (duplicated == -1) {
    PLMLogError("[PLMPacketTunnelProvider] Load filter with error -1");
    const std::string text = PLMLanguageManager::text("ERROR_CONFIGURATION_ERROR_LOADING_FILTERS");
    reloadFailure(1, PLMError(PLMConfigurationErrorDomain, 21, text), text);
    return completion(reply(3, *request));
  }
  auto& configuration = PLMConfigurationManager::sharedManager();
  PLMError error;
  if (!configuration.reloadDefaultConfigurationWithError(&error)) {
    PLMLogError("[PLMPacketTunnelProvider] Reload configuration error {}", error.localizedDescription());
    reloadFailure(1, error, error.localizedDescription());
    return completion(reply(3, *request));
  }
  const double started = nowReference();
  {
    std::lock_guard guard(lock_);
    runningModeTrigger_ = configuration.general().runningModeTrigger();
    configurationReloadEvents_.push_back(started);
  }
  PLMLogInfo("[PLMPacketTunnelProvider] Begin reloading tunnel configuration");
  std::weak_ptr<PLMPacketTunnelProvider> weak = weakSelf();
  networkEnvironmentDetectionQueue_->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    auto& configuration = PLMConfigurationManager::sharedManager();
    auto suspended = configuration.general().suspendedSSIDs();
    auto enhanced = configuration.general().enhancedCompatibilitySSIDs();
    std::lock_guard guard(self->lock_);
    self->suspendedSSIDs_ = std::move(suspended);
    self->enhancedCompatibilitySSIDs_ = std::move(enhanced);
  });
  icmpStack_->reloadICMPStack();
  reloadSteps(databaseDate, started, request, std::move(completion));
}

void PLMPacketTunnelProvider::reloadSteps(double databaseDate, double started, std::shared_ptr<PLMDictionary> request,
                                          MessageCompletion completion) {
  std::weak_ptr<PLMPacketTunnelProvider> weak = weakSelf();
  auto resolver = services_.udp.resolver ? services_.udp.resolver() : nullptr;
  auto pool = services_.udp.addressPool;

  auto finish = [weak, started, request, completion] {
    auto self = weak.lock();
    if (!self) return completion(std::nullopt);
    self->udpStack_->reloadStackWithCompletionHandler([started, request, completion](bool) {
      PLMLogInfo("[PLMPacketTunnelProvider] Tunnel configuration reloaded successfully takes {} seconds",
                 nowReference() - started);
      completion(reply(3, *request));
    });
  };
  auto reloadTCP = [weak, finish] {
    auto self = weak.lock();
    if (!self) return finish();
    self->tcpStack_->reloadTCPStackWithCompletionHandler(
        [weak, finish](bool installed, bool loadable, bool trusted, bool enabled) {
          if (enabled && (!installed || !loadable || !trusted)) {
            const char* key = !installed ? "PELLUMO_0144" : !loadable ? "PELLUMO_0142" : "PELLUMO_0143";
            PLMDispatchQueue::main()->async([weak, key] {
              auto self = weak.lock();
              if (!self) return;
              const std::string text = PLMLanguageManager::text(key);
              PLMLogError("[PLMPacketTunnelProvider] {}", text);
              self->reloadFailure(1, PLMError(PLMConfigurationErrorDomain, 18, text), text);
            });
          }
          finish();
        });
  };
  auto reloadPool = [pool, reloadTCP] {
    if (!pool) return reloadTCP();
    pool().reloadPoolWithCompletionHandler([reloadTCP](bool) { reloadTCP(); });
  };
  auto reloadRewrites = [reloadPool] {
    PLMRewriteManager::sharedManager().reloadRewritePoolWithCompletionHandler([reloadPool](bool) { reloadPool(); });
  };
  auto reloadBackends = [reloadRewrites] {
    if (const auto& hook = PLMTunnelScriptHooks::hooks().reloadBackends) return hook(reloadRewrites);
    reloadRewrites();
  };
  auto reloadTasks = [reloadBackends] {
    if (const auto& hook = PLMTunnelScriptHooks::hooks().reloadTasks) return hook(reloadBackends);
    reloadBackends();
  };
  auto reloadPolicies = [reloadTasks] { PLMRoutingServices::reloadPolicies([reloadTasks] { reloadTasks(); }); };
  auto reloadFilters = [weak, databaseDate, request, completion, reloadPolicies] {
    PLMRoutingServices::reloadFilterPool(databaseDate, [weak, request, completion, reloadPolicies](int64_t n) {
      auto self = weak.lock();
      if (self && n >= kTooManyDuplicatedFilters) {
        PLMLogError("[PLMPacketTunnelProvider] Too many duplicated filters ({}), maybe wrong configured profile.", n);
        self->reloadFailure(1,
                            PLMError(PLMConfigurationErrorDomain, 19,
                                     PLMLanguageManager::text("ERROR_CONFIGURATION_TOO_MANY_DUPLICATED_FILTERS")),
                            fmt::format("{} {}", PLMLanguageManager::text("PELLUMO_0310"), n));
        return completion(reply(3, *request));
      }
      if (self && n == -1) {
        PLMLogError("[PLMPacketTunnelProvider] Load filter with error -1");
        const std::string text = PLMLanguageManager::text("ERROR_CONFIGURATION_ERROR_LOADING_FILTERS");
        self->reloadFailure(1, PLMError(PLMConfigurationErrorDomain, 21, text), text);
        return completion(reply(3, *request));
      }
      reloadPolicies();
    });
  };
  if (!resolver) return reloadFilters();
  resolver->reloadCustomizedDNSServers([reloadFilters](bool) { reloadFilters(); });
}
