#include "hub/PLMLatencyTests.h"

#include <algorithm>

#include "config/PLMConfigurationManager.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMServer.h"
#include "entries/PLMURLCheckerResult.h"
#include "foundation/PLMInterfaceManager.h"
#include "hub/PLMPolicySelections.h"
#include "hub/PLMServerCheckResults.h"
#include "hub/PLMStatisticsStore.h"

namespace {

constexpr const char* kProxy = "proxy";

void appendOnce(std::vector<std::string>& list, const std::string& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

std::string groupKeyOf(const PLMServer& server) {
  const std::string md5 = server.remoteSourceMD5().value_or("");
  return md5.empty() ? PLMServerListing::kLocalKey : md5;
}

// Tag to server (a later server of a tag replaces an earlier one) and name to policy.
struct Lookup {
  std::map<std::string, std::shared_ptr<const PLMServer>> servers;
  std::map<std::string, std::shared_ptr<const PLMPolicy>> policies;
  explicit Lookup(const PLMLatencyTests::Model& model) {
    for (const auto& server : model.servers)
      if (server) servers[server->tag().value_or("")] = server;
    for (const auto& policy : model.policies)
      if (policy) policies[policy->policyName().value_or("")] = policy;
  }
};

class Walker {
 public:
  Walker(const PLMLatencyTests::Model& model, const Lookup& lookup) : model_(model), lookup_(lookup) {}

  void walk(const PLMPolicy& policy, PLMLatencyTests::Walk& out) const {
    const std::string name = policy.policyName().value_or("");
    if (std::find(out.policies.begin(), out.policies.end(), name) != out.policies.end()) return;
    out.policies.push_back(name);
    // The proxy and an SSID policy route through their current choice, the others
    // through every member.
    if (policy.type() == kPLMPolicyTypeProxy) return walkProxy(name, out);
    if (policy.type() == kPLMPolicyTypeSSID) {
      if (auto target = routeOf(name)) member(*target, out);
      return;
    }
    for (const auto& candidate : policy.candidates()) member(candidate, out);
  }

 private:
  std::optional<std::string> routeOf(const std::string& name) const {
    auto it = model_.simplePolicyRoutes.find(name);
    return it == model_.simplePolicyRoutes.end() ? std::nullopt : std::optional(it->second);
  }

  // The proxy's server, and with a server of a resource every server of that resource.
  void walkProxy(const std::string& name, PLMLatencyTests::Walk& out) const {
    auto target = routeOf(name);
    if (!target) target = model_.proxyChoice;
    if (!target) return;
    auto server = lookup_.servers.find(*target);
    if (server == lookup_.servers.end()) return;
    appendOnce(out.servers, *target);
    const std::string key = groupKeyOf(*server->second);
    for (size_t i = 1; i < model_.groups.size(); i++)
      if (model_.groups[i].key == key)
        for (const auto& tag : model_.groups[i].tags) appendOnce(out.servers, tag);
  }

  // A member: a server is checked, a policy walked; "direct", "reject" and unknown names add nothing.
  void member(const std::string& name, PLMLatencyTests::Walk& out) const {
    if (lookup_.servers.contains(name)) return appendOnce(out.servers, name);
    if (auto policy = lookup_.policies.find(name); policy != lookup_.policies.end()) return walk(*policy->second, out);
    if (name == kProxy) walk(*PLMPolicy::proxyPolicy(), out);
  }

  const PLMLatencyTests::Model& model_;
  const Lookup& lookup_;
};

PLMLatencyTests::State stateOf(const PLMServerCheckResults::Result& result, bool checking) {
  PLMLatencyTests::State state;
  if (!result) return state;
  if (result->connectingTime() == -1) {
    // A pending record left behind by a check that will never report shows nothing.
    if (checking) state.kind = PLMLatencyTests::State::Kind::Checking;
    return state;
  }
  state.kind = PLMLatencyTests::State::Kind::Done;
  state.connectSeconds = result->connectedTime() - result->connectingTime();
  state.responseSeconds = result->readTime() - result->writeTime();
  state.fastOpen = state.responseSeconds > 0 && result->isFastOpenSucceed();
  if (state.responseSeconds <= 0) state.failure = result->failure();
  return state;
}

PLMServerCheckResults::Result find(const PLMServerCheckResults::Results& results, const std::string& tag) {
  auto it = results.find(tag);
  return it == results.end() ? nullptr : it->second;
}

}  // namespace

std::shared_ptr<PLMLatencyTests> PLMLatencyTests::create(PLMConfigurationManager& configuration,
                                                         std::shared_ptr<PLMServerCheckResults> checkResults,
                                                         std::shared_ptr<PLMPolicySelections> selections,
                                                         std::shared_ptr<PLMStatisticsStore> statistics,
                                                         ModelSource model) {
  return std::shared_ptr<PLMLatencyTests>(new PLMLatencyTests(
      configuration, std::move(checkResults), std::move(selections), std::move(statistics), std::move(model)));
}

PLMLatencyTests::PLMLatencyTests(PLMConfigurationManager& configuration,
                                 std::shared_ptr<PLMServerCheckResults> checkResults,
                                 std::shared_ptr<PLMPolicySelections> selections,
                                 std::shared_ptr<PLMStatisticsStore> statistics, ModelSource model)
    : configuration_(configuration),
      checkResults_(std::move(checkResults)),
      selections_(std::move(selections)),
      statistics_(std::move(statistics)),
      model_(std::move(model)) {}

PLMLatencyTests::Model PLMLatencyTests::currentModel() const {
  if (model_) return model_();
  Model model;
  auto& entries = configuration_.entries();
  if (auto servers = entries.servers()) model.servers.assign(servers->begin(), servers->end());
  if (auto policies = entries.policies()) model.policies.assign(policies->begin(), policies->end());
  model.groups = PLMServerListing::of(configuration_, false).groups;
  if (statistics_ && statistics_->policyRoutes())
    for (const auto& [name, route] : *statistics_->policyRoutes())
      if (route.size() > 1 && name != kProxy) model.simplePolicyRoutes[name] = route[1];
  if (selections_) model.proxyChoice = selections_->selectedTargetForProxy();
  return model;
}

PLMLatencyTests::Walk PLMLatencyTests::walk(const Model& model, const std::string& policy) {
  Walk out;
  const Lookup lookup(model);
  auto found = lookup.policies.find(policy);
  if (found != lookup.policies.end()) Walker(model, lookup).walk(*found->second, out);
  return out;
}

bool PLMLatencyTests::testServerGroup(const std::string& key, Progress progress) {
  const Model model = currentModel();
  if (model.servers.empty()) return false;
  if (std::none_of(model.groups.begin(), model.groups.end(), [&](const auto& g) { return g.key == key; })) return false;
  std::vector<std::shared_ptr<const PLMServer>> group;
  for (const auto& server : model.servers)
    if (server && groupKeyOf(*server) == key) group.push_back(server);
  return checkServers(group, std::move(progress));
}

bool PLMLatencyTests::testServer(const std::string& tag, Progress progress) {
  const Model model = currentModel();
  const Lookup lookup(model);
  auto server = lookup.servers.find(tag);
  if (server == lookup.servers.end()) return false;
  return checkServers({server->second}, std::move(progress));
}

bool PLMLatencyTests::checkServers(const std::vector<std::shared_ptr<const PLMServer>>& group, Progress progress) {
  if (group.empty()) return false;
  // The checks go out through the network as it is now (its interface and addresses).
  PLMInterfaceManager::sharedManager().updateNetworkEnvironment();
  checkResults_->cacheAllLastCheckedServerResults();
  checkResults_->clearPolicyRelatedServerStatusResults();
  auto outstanding = std::make_shared<size_t>(0);
  std::weak_ptr<PLMLatencyTests> weak = weak_from_this();
  for (const auto& server : group) {
    ++*outstanding;
    checkResults_->checkServer(server, [weak, outstanding, progress](bool, const std::string& tag) {
      --*outstanding;
      if (weak.lock() && progress) progress(tag, *outstanding == 0);
    });
  }
  return true;
}

bool PLMLatencyTests::testPolicy(const std::string& name, Progress progress) {
  const Model model = currentModel();
  const Lookup lookup(model);
  auto policy = lookup.policies.find(name);
  if (policy == lookup.policies.end()) return false;
  Walk walked;
  Walker(model, lookup).walk(*policy->second, walked);
  std::vector<std::shared_ptr<const PLMServer>> checked;
  for (const auto& tag : walked.servers)
    if (auto server = lookup.servers.find(tag); server != lookup.servers.end()) checked.push_back(server->second);
  if (checked.empty()) return false;
  std::vector<std::shared_ptr<const PLMPolicy>> benchmarks;
  for (const auto& traversed : walked.policies)
    if (auto p = lookup.policies.find(traversed); p != lookup.policies.end())
      if (p->second->type() == kPLMPolicyTypeAvailable || p->second->type() == kPLMPolicyTypeURLLatencyBenchmark)
        benchmarks.push_back(p->second);

  checkResults_->cacheAllLastCheckedServerResults();
  checkResults_->clearPolicyRelatedServerStatusResults();
  PLMInterfaceManager::sharedManager().updateNetworkEnvironment();
  const double startDate = PLMDate::now().secondsSinceReferenceDate;
  auto outstanding = std::make_shared<size_t>(0);
  std::weak_ptr<PLMLatencyTests> weak = weak_from_this();
  for (const auto& server : checked) {
    ++*outstanding;
    checkResults_->checkPolicies(walked.policies, server, startDate,
                                 [weak, outstanding, benchmarks, progress](bool, const std::string& tag) {
                                   --*outstanding;
                                   auto self = weak.lock();
                                   if (!self) return;
                                   // Another run's checks still out: that run reports when it ends.
                                   if (*outstanding == 0 && self->checkResults_->checkingInQueue() == 0) {
                                     for (const auto& benchmark : benchmarks) {
                                       if (benchmark->type() == kPLMPolicyTypeAvailable)
                                         self->selections_->notifyTheUpdateOfCheckablePolicy(benchmark);
                                       else
                                         self->selections_->notifyTheUpdateOfLatencyBenchmarkPolicy(benchmark);
                                     }
                                   }
                                   if (progress) progress(tag, *outstanding == 0);
                                 });
  }
  return true;
}

bool PLMLatencyTests::checking() const {
  return checkResults_->checkingInQueue() > 0;
}

PLMLatencyTests::State PLMLatencyTests::stateOfServer(const std::string& tag) const {
  return stateOf(find(checkResults_->serverStatusResults(), tag), checking());
}

PLMLatencyTests::State PLMLatencyTests::stateOfMember(const std::string& policy, const std::string& member) const {
  const auto& byPolicy = checkResults_->policyServerStatusResults();
  auto map = byPolicy.find(policy);
  if (map == byPolicy.end()) return {};
  if (auto own = find(map->second, member)) return stateOf(own, checking());
  const auto& servers = checkResults_->serverStatusResults();
  std::vector<std::string> route;
  if (statistics_ && statistics_->policyRoutes())
    if (auto it = statistics_->policyRoutes()->find(member); it != statistics_->policyRoutes()->end())
      route = it->second;
  if (route.size() < 2) {
    if (member != kProxy || !selections_) return {};
    auto chosen = selections_->selectedTargetForProxy();
    return chosen ? stateOf(find(servers, *chosen), checking()) : State{};
  }
  const std::string& via = route[route.size() - 2];
  const std::string& server = route.back();
  if (via == kProxy) return stateOf(find(servers, server), checking());
  auto viaMap = byPolicy.find(via);
  return viaMap == byPolicy.end() ? State{} : stateOf(find(viaMap->second, server), checking());
}
