#include "hub/PLMPolicySelections.h"

#include "config/PLMConfigurationManager.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMServer.h"
#include "entries/PLMURLCheckerResult.h"
#include "foundation/PLMDefaultsKeys.h"
#include "hub/PLMExitLocations.h"
#include "hub/PLMServerCheckResults.h"
#include "hub/PLMTunnelCommands.h"
#include "platform/PLMUserDefaults.h"

namespace {

bool isAutomaticPolicy(uint64_t type) {
  return type >= kPLMPolicyTypeAvailable && type <= 10;
}

PLMDictionary storedMap() {
  return PLMUserDefaults::group()->dictionaryForKey(kPLMPolicyMap).value_or(PLMDictionary{});
}

}  // namespace

PLMPolicySelections::PLMPolicySelections(PLMConfigurationManager& configuration,
                                         std::shared_ptr<PLMTunnelCommands> commands,
                                         std::shared_ptr<PLMExitLocations> exitLocations,
                                         std::shared_ptr<PLMServerCheckResults> checkResults)
    : configuration_(configuration),
      commands_(std::move(commands)),
      exitLocations_(std::move(exitLocations)),
      checkResults_(std::move(checkResults)),
      policyMap_(storedMap()) {
  auto group = PLMUserDefaults::group();
  if (auto replacement = group->dictionaryForKey(kPLMPolicyReplacement)) {
    policyReplacementMap_ = *replacement;
  } else {
    group->setObject(kPLMPolicyReplacement, PLMDictionary{});
  }
  bool cleaned = false;
  if (auto policies = configuration_.entries().policies()) {
    for (const auto& policy : *policies) {
      if (!policy->policyName() || !isAutomaticPolicy(policy->type())) continue;
      cleaned |= policyMap_.erase(*policy->policyName()) > 0;
    }
  }
  if (cleaned) group->setObject(kPLMPolicyMap, policyMap_);
}

std::optional<std::string> PLMPolicySelections::selectedTargetForPolicy(const std::string& policy) const {
  auto it = policyMap_.find(policy);
  if (it == policyMap_.end() || !it->second.string()) return std::nullopt;
  return *it->second.string();
}

void PLMPolicySelections::selectTarget(const std::string& target, const std::string& policy) {
  policyMap_[policy] = target;
  PLMUserDefaults::group()->setObject(kPLMPolicyMap, policyMap_);
  commands_->updateTunnelPolicyMap(policyMap_, nullptr);
}

void PLMPolicySelections::selectTargetForProxy(const std::string& target) {
  selectTarget(target, "proxy");
  serverLookupForProxyTarget(target);
}

void PLMPolicySelections::doServerLocationChecking() {
  if (auto target = selectedTargetForProxy()) serverLookupForProxyTarget(*target);
}

void PLMPolicySelections::refreshServerLocation() {
  if (auto target = selectedTargetForProxy()) return serverLookupForProxyTarget(*target);
  exitLocations_->clearServerLocation();
}

void PLMPolicySelections::serverLookupForProxyTarget(const std::string& target) {
  if (auto servers = configuration_.entries().servers()) {
    for (const auto& server : *servers)
      if (server->tag() && *server->tag() == target) return exitLocations_->checkServerLocation(server);
  }
  exitLocations_->clearServerLocation();
}

void PLMPolicySelections::setPolicyReplacementMap(const PLMDictionary& map) {
  policyReplacementMap_ = map;
  PLMUserDefaults::group()->setObject(kPLMPolicyReplacement, map);
}

void PLMPolicySelections::notifyTheUpdateOfCheckablePolicy(const std::shared_ptr<const PLMPolicy>& policy) {
  if (!policy || !policy->policyName()) return;
  const auto& results = checkResults_->policyRelatedServerStatusResults();
  for (const auto& candidate : policy->candidates()) {
    auto it = results.find(candidate);
    if (it == results.end() || !it->second || it->second->readTime() <= 0) continue;
    commands_->updateTunnelCheckablePolicy(*policy->policyName(), candidate, nullptr);
    return;
  }
}

void PLMPolicySelections::notifyTheUpdateOfLatencyBenchmarkPolicy(const std::shared_ptr<const PLMPolicy>& policy) {
  if (!policy || !policy->policyName()) return;
  const auto& results = checkResults_->policyRelatedServerStatusResults();
  PLMDictionary found;
  for (const auto& candidate : policy->candidates())
    if (auto it = results.find(candidate); it != results.end() && it->second) found[candidate] = PLMValue(it->second);
  commands_->updateTunnelLatencyBenchmarkPolicy(*policy->policyName(), found, nullptr);
}

void PLMPolicySelections::reloadPolicyMap() {
  policyMap_ = storedMap();
}

// This process's own writes come back here too; they hold the map already and announce
// nothing.
void PLMPolicySelections::suiteKeyChanged(const std::string& key) {
  if (key != kPLMPolicyMap) return;
  const PLMDictionary stored = storedMap();
  if (stored == policyMap_) return;
  const PLMValue newProxy = plm_value(stored, "proxy");
  const auto oldProxy = selectedTargetForProxy();
  policyMap_ = stored;
  policyMapChangedFromAPI.emit();
  if (newProxy.string() && oldProxy && *newProxy.string() != *oldProxy) doServerLocationChecking();
}
