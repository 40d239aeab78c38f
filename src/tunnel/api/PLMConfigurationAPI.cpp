#include "tunnel/api/PLMConfigurationAPI.h"

#include <set>

#include "dns/PLMDomainResolver.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMPolicyKindInfo.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMRunningMode.h"
#include "foundation/PLMSmallRecords.h"
#include "foundation/PLMTunnelAddressPool.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "platform/PLMUserDefaults.h"
#include "routing/PLMFilterManager.h"
#include "routing/PLMPolicyManager.h"
#include "script/PLMJSEngine.h"
#include "script/PLMJSVirtualMachine.h"
#include "tunnel/PLMPacketTunnelProvider.h"
#include "tunnel/PLMRoutingServices.h"
#include "tunnel/PLMTCPStack.h"

namespace {

using Reply = PLMConfigurationAPI::Reply;

void invalidContent(const Reply& reply) {
  reply(PLMConfigurationAPIReply::failure(kPLMConfigurationAPIInvalidContent));
}

bool isNonEmptyString(const PLMValue& value) {
  return value.isString() && !value.string()->empty();
}

const char* modeName(int64_t mode) {
  return mode == 0 ? "all_direct" : mode == 1 ? "all_proxy" : "filter";
}

PLMDictionary runningMode(int64_t mode) {
  return PLMDictionary{{"running_mode", PLMValue(modeName(mode))}};
}

int64_t currentOutboundMode() {
  return PLMUserDefaults::group()->integerForKey(kPLMOutboundMode);
}

// One dns_update_cache record when it is acceptable: the host, its addresses without
// repeats, and the TTL.
struct CacheRecord {
  std::string host;
  std::vector<std::string> addresses;
  int64_t ttl = 0;
};

std::optional<CacheRecord> cacheRecord(const PLMValue& value, const std::function<bool(const std::string&)>& valid) {
  const PLMValue& hostValue = value["host"];
  if (!hostValue.isString()) return std::nullopt;
  CacheRecord record;
  record.host = plm_trimBlanks(*hostValue.string());
  if (record.host.empty() || !valid(record.host)) return std::nullopt;
  const PLMArray* ips = value["ips"].array();
  if (!ips || ips->empty()) return std::nullopt;
  for (const auto& ip : *ips) {
    if (!ip.isString()) return std::nullopt;
    std::string address = plm_trimBlanks(*ip.string());
    if (!PLMIPHelper::isIPv4Address(address)) return std::nullopt;
    if (std::find(record.addresses.begin(), record.addresses.end(), address) == record.addresses.end())
      record.addresses.push_back(std::move(address));
  }
  const auto* members = value.dictionary();
  const auto ttl = members->find("ttl");
  if (ttl != members->end()) {
    if (ttl->second.isString())
      record.ttl = plm_leadingInteger(*ttl->second.string());
    else if (ttl->second.isInteger() || ttl->second.isReal())
      record.ttl = ttl->second.integerValue();
    else
      return std::nullopt;
  }
  return record;
}

PLMValue recordValue(const CacheRecord& record) {
  PLMArray addresses(record.addresses.begin(), record.addresses.end());
  return PLMValue(PLMDictionary{
      {"host", PLMValue(record.host)}, {"ips", PLMValue(std::move(addresses))}, {"ttl", PLMValue(record.ttl)}});
}

}  // namespace

const PLMConfigurationAPI::Row PLMConfigurationAPI::kActions[] = {
    {"get_policy_state", &PLMConfigurationAPI::getPolicyState, false},
    {"get_server_description", &PLMConfigurationAPI::getServerDescription, true},
    {"set_policy_state", &PLMConfigurationAPI::setPolicyState, false},
    {"url_latency_benchmark", &PLMConfigurationAPI::urlLatencyBenchmark, false},
    {"get_customized_policy", &PLMConfigurationAPI::getCustomizedPolicy, false},
    {"dns_get_placeholder_ip", &PLMConfigurationAPI::dnsGetPlaceholderIP, false},
    {"dns_update_cache", &PLMConfigurationAPI::dnsUpdateCache, false},
    {"dns_clear_cache", &PLMConfigurationAPI::dnsClearCache, false},
    {"get_running_mode", &PLMConfigurationAPI::getRunningMode, false},
    {"set_running_mode", &PLMConfigurationAPI::setRunningMode, false},
    {"get_traffic_statistics", &PLMConfigurationAPI::getTrafficStatistics, false},
};

void PLMConfigurationAPI::perform(const PLMConfigurationAPICall& call, Reply reply) const {
  for (const auto& row : kActions) {
    if (call.action != row.name) continue;
    if (row.eventInteractionOnly && call.internalType != PLMJSEngineInternalTypeEventInteraction)
      return reply(PLMConfigurationAPIReply::failure(kPLMConfigurationAPIPermissionDenied));
    return (this->*row.action)(call, std::move(reply));
  }
  reply(PLMConfigurationAPIReply::failure(kPLMConfigurationAPIInvalidAction));
}

PLMConfigurationAPIHandler PLMConfigurationAPI::handler(std::shared_ptr<const PLMConfigurationAPI> api) {
  return [api](PLMConfigurationAPICall call, std::function<void(PLMConfigurationAPIReply)> reply) {
    api->perform(call, std::move(reply));
  };
}

// ---- policies

void PLMConfigurationAPI::getPolicyState(const PLMConfigurationAPICall&, Reply reply) const {
  services_.policyRoutes(
      [reply](PLMDictionary routes) { reply(PLMConfigurationAPIReply::success(std::move(routes))); });
}

void PLMConfigurationAPI::getServerDescription(const PLMConfigurationAPICall& call, Reply reply) const {
  if (!call.content) return invalidContent(reply);
  std::string tag;
  if (call.content->isString()) {
    tag = plm_trimBlanks(*call.content->string());
  } else if (const auto* list = call.content->array(); list && !list->empty() && list->front().isString()) {
    tag = plm_trimBlanks(*list->front().string());
  }
  if (tag.empty()) return invalidContent(reply);
  services_.serverDescription(tag, [tag, reply](std::optional<std::string> description) {
    reply(PLMConfigurationAPIReply::success(PLMDictionary{{tag, PLMValue(description.value_or(""))}}));
  });
}

void PLMConfigurationAPI::setPolicyState(const PLMConfigurationAPICall& call, Reply reply) const {
  const PLMDictionary* given = call.content ? call.content->dictionary() : nullptr;
  if (!given || given->empty()) return invalidContent(reply);
  std::map<std::string, std::string> selections;
  for (const auto& [policy, candidate] : *given) {
    if (policy.empty() || !isNonEmptyString(candidate)) return invalidContent(reply);
    selections[policy] = *candidate.string();
  }
  const std::string script = call.scriptName;
  auto services = services_;
  services_.selectPolicies(
      selections, [services, script, selections, reply](bool changed, std::optional<std::string> warning) {
        auto answer = [services, warning, reply] {
          services.policyRoutes([warning, reply](PLMDictionary routes) {
            reply(PLMConfigurationAPIReply::success(std::move(routes), warning));
          });
        };
        if (!changed) return answer();
        for (const auto& [policy, candidate] : selections)
          PLMLogWarning("[PLMConfigurationAPI] Script {} selects {} for policy {}.", script, candidate, policy);
        services.interruptChangedRoutes(answer);
      });
}

void PLMConfigurationAPI::urlLatencyBenchmark(const PLMConfigurationAPICall& call, Reply reply) const {
  const PLMArray* given = call.content ? call.content->array() : nullptr;
  if (!given || given->empty()) return invalidContent(reply);
  std::vector<std::string> tags;
  for (const auto& tag : *given) {
    if (!isNonEmptyString(tag)) return invalidContent(reply);
    if (std::find(tags.begin(), tags.end(), *tag.string()) == tags.end()) tags.push_back(*tag.string());
  }
  services_.latencyBenchmark(
      std::move(tags), [reply](PLMDictionary table) { reply(PLMConfigurationAPIReply::success(std::move(table))); });
}

void PLMConfigurationAPI::getCustomizedPolicy(const PLMConfigurationAPICall& call, Reply reply) const {
  std::optional<std::set<std::string>> names;
  bool firstOnly = false;
  if (call.content) {
    if (call.content->isString()) {
      names = std::set<std::string>{*call.content->string()};
      firstOnly = true;
    } else if (const auto* list = call.content->array()) {
      names.emplace();
      for (const auto& name : *list)
        if (name.isString()) names->insert(*name.string());
    } else {
      return invalidContent(reply);
    }
  }
  PLMDictionary answer;
  const auto policies = services_.policies();
  for (const auto& policy : policies ? *policies : std::vector<std::shared_ptr<const PLMPolicy>>{}) {
    const std::string name = policy->policyName().value_or("");
    if (names && !names->count(name)) continue;
    const PLMPolicyKindInfo* kind = PLMPolicyKindInfo::of(policy->type());
    if (kind && kind->choosesMember() && !policy->candidates().empty()) {
      PLMDictionary entry{{"type", PLMValue(std::string(kind->name))},
                          {"candidates", PLMValue(PLMArray(policy->candidates().begin(), policy->candidates().end()))}};
      if (kind->member == PLMPolicyKindInfo::Member::kNetwork) {
        PLMDictionary network;
        for (const auto& [ssid, candidate] : policy->networkCandidates().value_or(PLMPolicy::NetworkCandidates{}))
          network[ssid] = PLMValue(candidate);
        entry["ssid_candidates"] = PLMValue(std::move(network));
      }
      answer[name] = PLMValue(std::move(entry));
    }
    if (firstOnly) break;
  }
  reply(PLMConfigurationAPIReply::success(std::move(answer)));
}

// ---- DNS

void PLMConfigurationAPI::dnsGetPlaceholderIP(const PLMConfigurationAPICall& call, Reply reply) const {
  if (!call.content) return invalidContent(reply);
  std::vector<std::string> domains;
  if (call.content->isString()) {
    domains.push_back(plm_trimBlanks(*call.content->string()));
  } else if (const auto* list = call.content->array()) {
    for (const auto& element : *list) {
      if (!element.isString()) continue;
      std::string domain = plm_trimBlanks(*element.string());
      if (std::find(domains.begin(), domains.end(), domain) == domains.end()) domains.push_back(std::move(domain));
    }
  } else {
    return invalidContent(reply);
  }
  PLMDictionary answer;
  for (const auto& domain : domains) {
    std::optional<std::string> address;
    if (services_.validateDomain(domain)) address = services_.placeholderAddress(domain);
    answer[domain] = PLMValue(address.value_or(""));
  }
  reply(PLMConfigurationAPIReply::success(std::move(answer)));
}

void PLMConfigurationAPI::dnsUpdateCache(const PLMConfigurationAPICall& call, Reply reply) const {
  if (!call.content || !(call.content->isDictionary() || call.content->isArray())) return invalidContent(reply);
  std::vector<CacheRecord> accepted;
  auto take = [&](const PLMValue& value) {
    if (!value.isDictionary()) return;
    auto record = cacheRecord(value, services_.validateDomain);
    if (!record) return;
    for (const auto& earlier : accepted)
      if (earlier.host == record->host) return;
    accepted.push_back(std::move(*record));
  };
  if (call.content->isDictionary()) {
    take(*call.content);
  } else {
    for (const auto& element : *call.content->array()) take(element);
  }
  PLMDictionary answer;
  if (!accepted.empty()) {
    std::vector<std::string> hosts, addresses;
    std::vector<PLMValue> ttls;
    for (const auto& record : accepted) {
      hosts.push_back(record.host);
      addresses.push_back(plm_join(record.addresses, " "));
      ttls.emplace_back(record.ttl);
      answer[record.host] = recordValue(record);
      PLMLogWarning("[PLMConfigurationAPI] Script {} sets the DNS answer of {} to {} (TTL {}).", call.scriptName,
                    record.host, addresses.back(), record.ttl);
    }
    services_.addDNSRecords(std::move(hosts), std::move(addresses), std::move(ttls));
  }
  reply(PLMConfigurationAPIReply::success(std::move(answer)));
}

void PLMConfigurationAPI::dnsClearCache(const PLMConfigurationAPICall& call, Reply reply) const {
  PLMLogWarning("[PLMConfigurationAPI] Script {} clears the DNS cache.", call.scriptName);
  services_.clearDNSCache();
  reply(PLMConfigurationAPIReply::success(PLMDictionary{}));
}

// ---- running mode and traffic

void PLMConfigurationAPI::getRunningMode(const PLMConfigurationAPICall&, Reply reply) const {
  reply(PLMConfigurationAPIReply::success(runningMode(currentOutboundMode())));
}

void PLMConfigurationAPI::setRunningMode(const PLMConfigurationAPICall& call, Reply reply) const {
  const PLMValue* name = nullptr;
  if (call.content && call.content->isString())
    name = &*call.content;
  else if (call.content && call.content->isDictionary() && (*call.content)["running_mode"].isString())
    name = &(*call.content)["running_mode"];
  const uint64_t state = name ? PLMRunningMode::stateFromString(*name->string()) : 0;
  if (state == 0) return invalidContent(reply);
  const int64_t mode = PLMRunningMode::outboundModeFromRunningModeState(state);
  if (mode == currentOutboundMode()) return reply(PLMConfigurationAPIReply::success(runningMode(mode)));
  PLMLogWarning("[PLMConfigurationAPI] Script {} sets the running mode to {}.", call.scriptName, modeName(mode));
  PLMUserDefaults::group()->setInteger(kPLMOutboundMode, mode);
  auto services = services_;
  services_.updateOutboundMode(mode, [services, mode, reply] {
    if (PLMUserDefaults::group()->boolForKey(kPLMSettingsPolicyInterruptionEnabled)) services.closeAllConnections();
    reply(PLMConfigurationAPIReply::success(runningMode(mode)));
  });
}

void PLMConfigurationAPI::getTrafficStatistics(const PLMConfigurationAPICall&, Reply reply) const {
  services_.traffic([reply](PLMArray records) { reply(PLMConfigurationAPIReply::success(std::move(records))); });
}

// ---- the engine's services

PLMConfigurationAPI::Services PLMConfigurationAPI::Services::engine(std::weak_ptr<PLMPacketTunnelProvider> provider) {
  Services s;
  s.policyRoutes = [](std::function<void(PLMDictionary)> done) {
    PLMRoutingServices::allPolicyRoutes(
        [done](std::optional<PLMDictionary> routes, bool) { done(routes.value_or(PLMDictionary{})); });
  };
  s.selectPolicies = [](std::map<std::string, std::string> selections,
                        std::function<void(bool, std::optional<std::string>)> done) {
    PLMPolicyManager::defaultManager().setSelectedPolicyMap(selections, std::move(done));
  };
  s.latencyBenchmark = [](std::vector<std::string> tags, std::function<void(PLMDictionary)> done) {
    PLMPolicyManager::defaultManager().urlLatencyBenchmarkWithServers(
        std::move(tags), [done](PLMPolicyManager::LatencyTable table) {
          PLMDictionary answer;
          for (const auto& [tag, times] : table)
            answer[tag] =
                PLMValue(PLMArray{PLMValue(times[0] > 0 ? times[0] : -1), PLMValue(times[1] > 0 ? times[1] : -1)});
          done(std::move(answer));
        });
  };
  s.serverDescription = [](std::string tag, std::function<void(std::optional<std::string>)> done) {
    PLMPolicyManager::defaultManager().getServerDescriptionTag(tag, std::move(done));
  };
  s.policies = [] { return PLMConfigurationManager::sharedManager().entries().policies(); };
  s.validateDomain = [](const std::string& domain) {
    return PLMJSVirtualMachine::defaultMachine().validateDomain(domain);
  };
  s.placeholderAddress = [](const std::string& domain) {
    return PLMTunnelAddressPool::defaultPool().tunnelIPForDomain(domain);
  };
  s.addDNSRecords = [](std::vector<std::string> hosts, std::vector<std::string> addresses, std::vector<PLMValue> ttls) {
    PLMDomainResolver::defaultResolver()->apiAddIPv4RecordsForMultipleDomain(std::move(hosts), std::move(addresses),
                                                                             std::move(ttls), nullptr);
  };
  s.clearDNSCache = [] { PLMDomainResolver::defaultResolver()->apiClearCache(nullptr); };
  s.updateOutboundMode = [](int64_t mode, std::function<void()> done) {
    PLMFilterManager::sharedManager().updateOutboundMode(mode, true, [done](bool) { done(); });
  };
  s.closeAllConnections = [provider] {
    auto self = provider.lock();
    if (auto stack = self ? self->tcpStack() : nullptr) stack->closeAllConnections();
  };
  s.interruptChangedRoutes = [provider](std::function<void()> done) {
    auto self = provider.lock();
    if (auto stack = self ? self->tcpStack() : nullptr) stack->checkTCPConnectionForInterruption();
    done();
  };
  s.traffic = [provider](std::function<void(PLMArray)> done) {
    auto self = provider.lock();
    auto tcp = self ? self->tcpStack() : nullptr;
    auto udp = self ? self->udpStack() : nullptr;
    if (!tcp || !udp) return done({});
    tcp->getTrafficWithCompletionHandler([udp, done](bool, auto tcpRecords) {
      udp->getTrafficWithCompletionHandler([tcpRecords, done](bool, auto udpRecords) {
        PLMArray records;
        for (const auto& list : {tcpRecords, udpRecords})
          for (const auto& record : list)
            if (record) records.emplace_back(record->JSONDescription());
        done(std::move(records));
      });
    });
  };
  return s;
}
