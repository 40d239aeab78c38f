#pragma once
// The configuration API of scripts in the engine: one action per call, named by text,
// with one content value; the answer is a JSON-able result (and, for set_policy_state,
// a warning) or an error text. Task, rewrite and backend scripts may call every action
// but get_server_description, which only an event-interaction script may call.
//
// | action                 | content                                   | result                                  |
// |------------------------|-------------------------------------------|-----------------------------------------|
// | get_policy_state       | ignored                                   | {policy: [names along its route]}       |
// | get_server_description | tag, or [tag, ...]                        | {tag: description or ""}                |
// | set_policy_state       | {policy: candidate}, non-empty strings    | route map (+ warning)                   |
// | url_latency_benchmark  | [tag, ...], non-empty strings             | {tag: [connect ms, response ms]}        |
// | get_customized_policy  | none, a name, or [names]                  | {policy: {type, candidates[, ssid_...]}}|
// | dns_get_placeholder_ip | domain, or [domains]                      | {domain: address or ""}                 |
// | dns_update_cache       | {host, ips, ttl} or [records]             | {host: {host, ips, ttl}}                |
// | dns_clear_cache        | ignored                                   | {}                                      |
// | get_running_mode       | ignored                                   | {running_mode}                          |
// | set_running_mode       | mode name, or {running_mode}              | {running_mode}                          |
// | get_traffic_statistics | ignored                                   | [traffic records, TCP then UDP]         |
//
// Every change a script makes to the engine (DNS answers, policy selections, the
// running mode) is logged at the warning level with the script's name: any script, a
// downloaded rewrite script too, may call these.
//
// Threads: perform() may be called from any queue; the services answer on their own
// queues and the reply is handed on from there, exactly once.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/PLMConfigurationManager.h"
#include "platform/PLMValue.h"
#include "script/PLMConfigurationAPIMessage.h"

class PLMPacketTunnelProvider;

class PLMConfigurationAPI {
 public:
  // What the actions act on; each completion may run on any queue, once.
  struct Services {
    std::function<void(std::function<void(PLMDictionary routes)>)> policyRoutes;
    std::function<void(std::map<std::string, std::string> selections,
                       std::function<void(bool changed, std::optional<std::string> warning)>)>
        selectPolicies;
    std::function<void(std::vector<std::string> tags, std::function<void(PLMDictionary table)>)> latencyBenchmark;
    std::function<void(std::string tag, std::function<void(std::optional<std::string> description)>)> serverDescription;
    std::function<PLMEntryList<PLMPolicy>()> policies;
    std::function<bool(const std::string& domain)> validateDomain;
    std::function<std::optional<std::string>(const std::string& domain)> placeholderAddress;
    // Hosts, their addresses joined by blanks, and their TTLs: three lists of one length.
    std::function<void(std::vector<std::string> hosts, std::vector<std::string> addresses, std::vector<PLMValue> ttls)>
        addDNSRecords;
    std::function<void()> clearDNSCache;
    std::function<void(int64_t mode, std::function<void()>)> updateOutboundMode;
    std::function<void()> closeAllConnections;
    // Closes the connections whose route changed.
    std::function<void(std::function<void()>)> interruptChangedRoutes;
    // The traffic records' JSON descriptions, TCP before UDP.
    std::function<void(std::function<void(PLMArray records)>)> traffic;

    // The engine's managers, and the provider's stacks while it lives.
    static Services engine(std::weak_ptr<PLMPacketTunnelProvider> provider);
  };

  explicit PLMConfigurationAPI(Services services) : services_(std::move(services)) {}

  void perform(const PLMConfigurationAPICall& call, std::function<void(PLMConfigurationAPIReply)> reply) const;
  // A handler for the script machine that performs calls on this object, kept alive.
  static PLMConfigurationAPIHandler handler(std::shared_ptr<const PLMConfigurationAPI> api);

  using Reply = std::function<void(PLMConfigurationAPIReply)>;

 private:
  void getPolicyState(const PLMConfigurationAPICall& call, Reply reply) const;
  void getServerDescription(const PLMConfigurationAPICall& call, Reply reply) const;
  void setPolicyState(const PLMConfigurationAPICall& call, Reply reply) const;
  void urlLatencyBenchmark(const PLMConfigurationAPICall& call, Reply reply) const;
  void getCustomizedPolicy(const PLMConfigurationAPICall& call, Reply reply) const;
  void dnsGetPlaceholderIP(const PLMConfigurationAPICall& call, Reply reply) const;
  void dnsUpdateCache(const PLMConfigurationAPICall& call, Reply reply) const;
  void dnsClearCache(const PLMConfigurationAPICall& call, Reply reply) const;
  void getRunningMode(const PLMConfigurationAPICall& call, Reply reply) const;
  void setRunningMode(const PLMConfigurationAPICall& call, Reply reply) const;
  void getTrafficStatistics(const PLMConfigurationAPICall& call, Reply reply) const;

  using Action = void (PLMConfigurationAPI::*)(const PLMConfigurationAPICall&, Reply) const;
  struct Row {
    const char* name;
    Action action;
    bool eventInteractionOnly;
  };
  static const Row kActions[];

  Services services_;
};
