// What the application and scripts change from outside: a checkable policy's member,
// latencies the application measured, scripts' selections; and the snapshot of servers
// and policies the application reads.
#include <algorithm>

#include "config/PLMConfigurationManager.h"
#include "entries/PLMEntryText.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMPolicyInfo.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMServer.h"
#include "entries/PLMServerPackage.h"
#include "entries/PLMURLCheckerResult.h"
#include "foundation/PLMDefaultsKeys.h"
#include "platform/PLMLog.h"
#include "platform/PLMUserDefaults.h"
#include "routing/PLMPolicyManager.h"

namespace {

// "{name = member, ...}", as the request is logged and reported.
std::string describe(const PLMPolicyManager::SelectionMap& selections) {
  std::string out;
  for (const auto& [name, member] : selections) out += (out.empty() ? "" : ", ") + name + " = " + member;
  return "{" + out + "}";
}

bool listsCandidate(const PLMPolicy& policy, const std::string& member) {
  const auto& candidates = policy.candidates();
  return std::find(candidates.begin(), candidates.end(), member) != candidates.end();
}

constexpr size_t kPackageNameLength = 16;

}  // namespace

void PLMPolicyManager::reloadCheckablePolicy(const std::string& policyName, const std::string& preferedCandidate,
                                             BoolCompletion completion) {
  auto self = shared_from_this();
  queue_->async([self, policyName, preferedCandidate, completion = std::move(completion)] {
    // Taken as given: the route checks the member like any other.
    self->policyMap_[policyName] = preferedCandidate;
    auto policy = self->policyNamed(policyName);
    if (policy && policy->type() == kPLMPolicyTypeURLLatencyBenchmark) {
      // No benchmark replaces the user's choice before its interval has passed.
      self->states_[policy.get()].lastCheckTimestamp = self->now();
    }
    PLMLogInfo("[PLMPolicyManager] The policy {} updated with {}", policyName, preferedCandidate);
    if (completion) completion(true);
  });
}

void PLMPolicyManager::reloadLatencyBenchmarkPolicy(
    const std::string& policyName, const std::map<std::string, std::shared_ptr<PLMURLCheckerResult>>& results,
    BoolCompletion completion) {
  auto self = shared_from_this();
  queue_->async([self, policyName, results, completion = std::move(completion)] {
    auto done = [&] {
      if (completion) completion(true);
    };
    auto policy = self->policyNamed(policyName);
    if (!policy || policy->type() != kPLMPolicyTypeURLLatencyBenchmark) return done();
    auto member = self->currentMember(policyName, *policy);
    if (!member) return done();
    auto server = self->lookUpServer(*member);
    const std::optional<std::string> currentTag = server ? server->tag() : std::nullopt;

    std::optional<std::string> best;
    int32_t bestLatency = 0;
    std::optional<int32_t> currentLatency;
    for (const auto& candidate : policy->candidates()) {
      auto it = results.find(candidate);
      if (it == results.end() || !it->second || !it->second->isAnswered()) continue;
      const int32_t latency = latencyOf(*it->second);
      if (!best || latency < bestLatency) {
        best = candidate;
        bestLatency = latency;
      }
      if (currentTag && candidate == *currentTag) currentLatency = latency;
    }
    if (!best) return done();
    auto& state = self->states_[policy.get()];
    const int64_t old = state.lastCheckTimestamp;
    state.lastCheckTimestamp = self->now();
    const int64_t tolerance = old == 0 ? 0 : policy->tolerance();
    if (!currentLatency || *currentLatency > bestLatency + tolerance) {
      self->policyMap_[policyName] = *best;
      PLMLogInfo("[PLMPolicyManager] Updated policy {} with {} ({} ms)", policyName, *best, bestLatency);
      PLMLogInfo(
          "[PLMPolicyManager] The policy {} updated based on the url latency benchmark results of container app (user "
          "triggered manually).",
          policyName);
    }
    done();
  });
}

void PLMPolicyManager::setSelectedPolicyMap(const SelectionMap& selections, SelectionCompletion completion) {
  auto self = shared_from_this();
  queue_->async([self, selections, completion = std::move(completion)] {
    if (selections.empty()) {
      std::string message =
          "API update policy results failed with reason no policy needs to be updated. Input: " + describe(selections) +
          ".";
      PLMLogWarning("[PLMPolicyManager] {}", message);
      if (completion) completion(false, std::move(message));
      return;
    }
    PLMLogInfo("[PLMPolicyManager] API begin updating policy results with inputs {}.", describe(selections));
    SelectionMap changes;
    std::optional<std::string> message;
    auto problem = [&](std::string text) {
      PLMLogWarning("[PLMPolicyManager] {}", text);
      message = std::move(text);
    };
    for (const auto& [requestedName, requestedTarget] : selections) {
      const std::string name = plm_normalizedPolicyName(requestedName);
      const std::string target = plm_normalizedPolicyName(requestedTarget);
      auto policy = self->policyNamed(name);
      if (!policy) {
        problem("API updating policy named " + name + " with error - no such policy.");
        continue;
      }
      auto current = self->policyMap_.find(name);
      const bool unchanged = current != self->policyMap_.end() && current->second == target;
      if (policy->type() == kPLMPolicyTypeStatic) {
        if (unchanged) {
          PLMLogInfo("[PLMPolicyManager] API keep policy {} with target {}", name, target);
        } else if (!listsCandidate(*policy, target)) {
          problem("API updating policy " + name + " with target " + target + " failed, no such candidate.");
        } else {
          changes[name] = target;
          self->policyMap_[name] = target;
          PLMLogInfo("[PLMPolicyManager] API updated policy {} with target {}", name, target);
        }
      } else if (policy->type() == kPLMPolicyTypeProxy) {
        if (unchanged) {
          PLMLogInfo("[PLMPolicyManager] API keep policy proxy with target {}", target);
        } else if (!self->lookUpServer(target)) {
          problem("API updating policy proxy with target " + target + " failed, no such candidate.");
        } else {
          changes[name] = target;
          self->policyMap_[name] = target;
          PLMLogInfo("[PLMPolicyManager] API updated policy proxy with target {}", target);
        }
      } else {
        PLMLogWarning(
            "[PLMPolicyManager]API updating policy named {} with error - action not allowed for this type "
            "policy.",
            name);
      }
    }
    if (changes.empty()) {
      if (completion) completion(false, std::move(message));
      return;
    }
    // The application reads the selections from the shared defaults; they outlive
    // reloads and restarts there.
    auto group = PLMUserDefaults::group();
    PLMDictionary stored = group->dictionaryForKey(kPLMPolicyMap).value_or(PLMDictionary());
    for (const auto& [name, target] : changes) stored[name] = PLMValue(target);
    group->setObject(kPLMPolicyMap, PLMValue(std::move(stored)));
    if (completion) completion(true, std::move(message));
  });
}

void PLMPolicyManager::fetchAllServerAndPolicyWithCompletionHandler(SnapshotCompletion completion) {
  auto self = shared_from_this();
  queue_->async([self, completion = std::move(completion)] {
    auto& configuration = PLMConfigurationManager::sharedManager();
    // The servers stay in memory here, so every source lists its tags.
    std::map<std::string, std::vector<std::string>> remoteTags;
    std::vector<std::string> localTags;
    std::optional<std::string> localName;
    if (self->servers_) {
      for (const auto& server : *self->servers_) {
        const std::string tag = server->tag().value_or("");
        if (server->remoteSourceMD5()) {
          remoteTags[*server->remoteSourceMD5()].push_back(tag);
        } else {
          localTags.push_back(tag);
          if (!localName && server->remoteSourceTag()) localName = server->remoteSourceTag();
        }
      }
    }
    std::vector<std::shared_ptr<PLMServerPackage>> packages;
    if (localName) {
      if (auto package = PLMServerPackage::initWithPackageName(localName, std::nullopt, localTags)) {
        packages.push_back(std::move(package));
      }
    }
    for (const auto& resource : *configuration.entries().remoteServers()) {
      if (!resource->enabled()) continue;
      const std::string hash = resource->resourceHash().value_or("");
      std::string name = resource->tag().value_or("");
      if (name.empty()) name = hash.substr(0, kPackageNameLength);
      auto tags = remoteTags.find(hash);
      auto package = PLMServerPackage::initWithPackageName(
          name, hash, tags == remoteTags.end() ? std::vector<std::string>() : tags->second);
      if (package) packages.push_back(std::move(package));
    }
    std::vector<std::shared_ptr<PLMPolicyInfo>> policies;
    for (const auto& policy : *configuration.entries().policies()) {
      if (!policy->policyName()) continue;
      auto inTable = self->policyNamed(*policy->policyName());
      if (!inTable) continue;
      if (auto info = PLMPolicyInfo::initWithPolicy(*inTable)) policies.push_back(std::move(info));
    }
    if (completion) completion(std::move(packages), std::move(policies));
  });
}
