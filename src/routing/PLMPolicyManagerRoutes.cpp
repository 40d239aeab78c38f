// Routes: from a filter's policy through nested policies to a server, "direct" or
// "reject", with "direct" or "reject" put in where a member is missing and a cycle cut.
#include <algorithm>

#include "entries/PLMFilter.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMServer.h"
#include "platform/PLMLog.h"
#include "routing/PLMPolicyManager.h"

namespace {

constexpr int kDestinationHashBuckets = 88;

bool contains(const std::vector<std::string>& route, const std::string& name) {
  return std::find(route.begin(), route.end(), name) != route.end();
}

bool choosesMember(uint64_t type) {
  return type >= kPLMPolicyTypeStatic && type <= kPLMPolicyTypeURLLatencyBenchmark;
}

}  // namespace

bool PLMPolicyManager::isKnownMember(const std::string& name) {
  return isBuiltInName(name) || lookUpServer(name) != nullptr;
}

std::string PLMPolicyManager::selectionOrFirst(const std::string& name, const PLMPolicy& policy) {
  auto it = policyMap_.find(name);
  if (it != policyMap_.end()) return it->second;
  std::string first = policy.candidates().front();
  policyMap_[name] = first;
  return first;
}

std::string PLMPolicyManager::ssidChoice(const PLMPolicy& policy) const {
  const auto& candidates = policy.candidates();
  if (!ssidString_ || ssidString_->empty()) return candidates.front();
  if (const auto& networks = policy.networkCandidates()) {
    auto it = networks->find(*ssidString_);
    if (it != networks->end()) return it->second;
  }
  return candidates.back();
}

std::string PLMPolicyManager::destinationHashMember(const std::string& name, const PLMPolicy& policy,
                                                    const std::string& target) {
  auto& buckets = destinationHashTablePool_[name];
  int bucket = static_cast<int>(std::hash<std::string>{}(target) % kDestinationHashBuckets);
  const auto& candidates = policy.candidates();
  auto pick = [&] {
    std::uniform_int_distribution<size_t> draw(0, candidates.size() - 1);
    return candidates[draw(random_)];
  };
  auto it = buckets.find(bucket);
  if (it == buckets.end()) {
    std::string member = pick();
    buckets[bucket] = member;
    PLMLogDebug("[PLMPolicyManager] New hash entry {} for destination {} hash {}", member, target, bucket);
    return member;
  }
  if (std::find(candidates.begin(), candidates.end(), it->second) == candidates.end()) {
    std::string member = pick();
    PLMLogWarning("[PLMPolicyManager] Hash entry {} not existed for destination {} hash {}, updated entry with {}",
                  it->second, target, bucket, member);
    it->second = member;
  }
  return it->second;
}

// The member a balancing or checkable policy picks for this destination.
std::string PLMPolicyManager::pickMember(const std::string& name, const PLMPolicy& policy, const std::string& target,
                                         PLMPolicyRoute& result) {
  switch (policy.type()) {
    case kPLMPolicyTypeAvailable:
      result.checkablePolicyName = name;
      return selectionOrFirst(name, policy);
    case kPLMPolicyTypeRoundRobin:
    case kPLMPolicyTypeLeastConnected: {
      PolicyState& state = states_[&policy];
      if (state.roundRobinIndex >= policy.candidates().size()) state.roundRobinIndex = 0;
      return policy.candidates()[state.roundRobinIndex++];
    }
    case kPLMPolicyTypeDestinationHash:
      return destinationHashMember(name, policy, target);
    case kPLMPolicyTypeURLLatencyBenchmark: {
      const PolicyState& state = states_[&policy];
      // The walk never waits for the benchmark: it takes the current selection.
      if (!state.benchmarking && policy.candidates().size() > 1 &&
          policy.checkInterval() < now() - state.lastCheckTimestamp) {
        startBenchmark(name, policy, false);
      }
      result.checkablePolicyName = name;
      return selectionOrFirst(name, policy);
    }
    default:
      return {};
  }
}

PLMPolicyRoute PLMPolicyManager::resolveRoute(const std::string& target, const PLMFilter& filter) {
  doAliveChecking();
  PLMPolicyRoute result;
  auto& route = result.matchedPolicyRoute;
  std::optional<std::string> interruption;
  auto substitute = [&](const char* decision, const char* error) {
    route.push_back(PLMPolicyNameWarning);
    route.push_back(decision);
    result.policyErrorReason = error;
  };
  // A member of a balancing or checkable policy must be a server or a built-in name.
  auto checkMember = [&](const std::string& member) {
    if (isKnownMember(member)) return;
    PLMLogError("[PLMPolicyManager] No server {} existed, replaced with {}", member, PLMPolicyNameReject);
    substitute(PLMPolicyNameReject, PLMPolicyErrorNoServer);
  };

  std::string name = filter.policy().value_or("");
  while (true) {
    if (contains(route, name)) {
      route.push_back(name);
      substitute(PLMPolicyNameDirect, PLMPolicyErrorEndlessPolicy);
      PLMLogError("[PLMPolicyManager] Endless loop for policy {}, replaced with direct", name);
      break;
    }
    route.push_back(name);
    auto policy = policyNamed(name);
    if (!policy) {
      if (!isKnownMember(name)) {
        PLMLogError("[PLMPolicyManager] No server {} existed, replaced with {}", name, PLMPolicyNameReject);
        substitute(PLMPolicyNameReject, PLMPolicyErrorNoServer);
      }
      break;
    }
    uint64_t type = policy->type();
    if (type == kPLMPolicyTypeProxy) {
      auto it = policyMap_.find(name);
      if (it != policyMap_.end()) {
        route.push_back(it->second);
      } else {
        PLMLogError("[PLMPolicyManager] No server existed, replaced with direct");
        substitute(PLMPolicyNameDirect, PLMPolicyErrorNoServer);
      }
      break;
    }
    if (type == kPLMPolicyTypeDirect || type == kPLMPolicyTypeReject) break;
    if (!choosesMember(type)) continue;  // an unknown kind ends as a cycle
    bool balancing = type != kPLMPolicyTypeStatic && type != kPLMPolicyTypeSSID;
    if (balancing) interruption = name;
    if (policy->candidates().empty()) {
      PLMLogError("[PLMPolicyManager] No server for policy from remote server {}, replaced with direct", name);
      substitute(PLMPolicyNameDirect, PLMPolicyErrorNoServer);
      break;
    }
    if (type == kPLMPolicyTypeStatic) {
      name = selectionOrFirst(name, *policy);
      continue;
    }
    if (type == kPLMPolicyTypeSSID) {
      name = ssidChoice(*policy);
      continue;
    }
    const std::string member = pickMember(name, *policy, target, result);
    route.push_back(member);
    checkMember(member);
    break;
  }
  result.policyNameForInterruption = interruption ? *interruption : route.back();
  return result;
}

PLMPolicyRoute PLMPolicyManager::detectReject(const PLMFilter& filter) {
  doAliveChecking();
  PLMPolicyRoute result;
  auto& route = result.matchedPolicyRoute;
  std::string name = filter.policy().value_or("");
  while (true) {
    if (contains(route, name)) {
      route.push_back(name);
      route.push_back(PLMPolicyNameWarning);
      route.push_back(PLMPolicyNameDirect);
      result.policyErrorReason = PLMPolicyErrorEndlessPolicy;
      PLMLogError("[PLMPolicyManager] Endless loop for policy {}, replaced with direct", name);
      break;
    }
    route.push_back(name);
    auto policy = policyNamed(name);
    if (!policy) break;
    uint64_t type = policy->type();
    if (type == kPLMPolicyTypeStatic || type == kPLMPolicyTypeSSID) {
      if (policy->candidates().empty()) {
        route.push_back(PLMPolicyNameWarning);
        route.push_back(PLMPolicyNameDirect);
        result.policyErrorReason = PLMPolicyErrorNoServer;
        PLMLogError("[PLMPolicyManager] No server for policy from remote server {}, replaced with direct", name);
        break;
      }
      name = type == kPLMPolicyTypeStatic ? selectionOrFirst(name, *policy) : ssidChoice(*policy);
      continue;
    }
    if (type >= kPLMPolicyTypeProxy && type <= kPLMPolicyTypeURLLatencyBenchmark) break;
  }
  result.policyNameForInterruption = route.back();
  return result;
}

std::vector<std::string> PLMPolicyManager::listingRoute(const std::string& start) {
  std::vector<std::string> route;
  auto substitute = [&](const char* decision) {
    route.push_back(PLMPolicyNameWarning);
    route.push_back(decision);
  };
  std::string name = start;
  while (true) {
    if (contains(route, name)) {
      route.push_back(name);
      substitute(PLMPolicyNameDirect);
      break;
    }
    route.push_back(name);
    auto policy = policyNamed(name);
    if (!policy) {
      if (!isKnownMember(name)) substitute(PLMPolicyNameReject);
      break;
    }
    uint64_t type = policy->type();
    if (type == kPLMPolicyTypeProxy) {
      auto it = policyMap_.find(name);
      if (it != policyMap_.end()) {
        route.push_back(it->second);
      } else {
        substitute(PLMPolicyNameDirect);
      }
      break;
    }
    if (type == kPLMPolicyTypeDirect || type == kPLMPolicyTypeReject) break;
    if (!choosesMember(type)) continue;
    if (policy->candidates().empty()) {
      substitute(PLMPolicyNameDirect);
      break;
    }
    if (type == kPLMPolicyTypeStatic) {
      name = selectionOrFirst(name, *policy);
      continue;
    }
    if (type == kPLMPolicyTypeSSID) {
      name = ssidChoice(*policy);
      continue;
    }
    if (type == kPLMPolicyTypeAvailable || type == kPLMPolicyTypeURLLatencyBenchmark) {
      std::string member = selectionOrFirst(name, *policy);
      route.push_back(member);
      if (!isKnownMember(member)) substitute(PLMPolicyNameReject);
      break;
    }
    // Balancing policies show no member: it changes with every connection.
    if (!isKnownMember(policy->candidates().front())) substitute(PLMPolicyNameReject);
    break;
  }
  return route;
}

void PLMPolicyManager::policyRouteForTarget(const std::string& target, std::shared_ptr<const PLMFilter> filter,
                                            RouteCompletion completion) {
  auto self = shared_from_this();
  queue_->async([self, target, filter = std::move(filter), completion = std::move(completion)] {
    completion(self->resolveRoute(target, filter ? *filter : PLMFilter()));
  });
}

void PLMPolicyManager::policyDetectRejectRouteForFilter(std::shared_ptr<const PLMFilter> filter,
                                                        RouteCompletion completion) {
  auto self = shared_from_this();
  queue_->async([self, filter = std::move(filter), completion = std::move(completion)] {
    completion(self->detectReject(filter ? *filter : PLMFilter()));
  });
}

void PLMPolicyManager::getAllPolicyRoutesWithCompletionHandler(RouteListCompletion completion) {
  auto self = shared_from_this();
  queue_->async([self, completion = std::move(completion)] {
    std::map<std::string, std::vector<std::string>> routes;
    for (const auto& [name, policy] : *self->policies_) {
      if (name == PLMPolicyNameDirect || name == PLMPolicyNameReject) continue;
      routes[name] = self->listingRoute(name);
    }
    bool finished = self->policyBenchmarkHasNewResults;
    self->policyBenchmarkHasNewResults = false;
    completion(routes, finished);
  });
}
