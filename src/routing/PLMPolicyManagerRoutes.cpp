// Routes: from a filter's policy through nested policies to a server, "direct" or
// "reject", with "direct" or "reject" put in where a member is missing and a cycle cut.
#include <algorithm>

#include "entries/PLMFilter.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMPolicyKindInfo.h"
#include "entries/PLMServer.h"
#include "platform/PLMLog.h"
#include "routing/PLMPolicyManager.h"

namespace {

constexpr int kDestinationHashBuckets = 88;

bool contains(const std::vector<std::string>& route, const std::string& name) {
  return std::find(route.begin(), route.end(), name) != route.end();
}

using Member = PLMPolicyKindInfo::Member;

template <typename Row, size_t N>
constexpr bool rowsFollowMembers(const Row (&rows)[N]) {
  for (size_t i = 0; i < N; i++)
    if (static_cast<size_t>(rows[i].member) != i) return false;
  return true;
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

std::optional<std::string> PLMPolicyManager::chooseMember(const std::string& name, const PLMPolicy& policy,
                                                          const PLMPolicyKindInfo& kind, const std::string* target) {
  using Choose =
      std::optional<std::string> (*)(PLMPolicyManager & self, const std::string& name, const PLMPolicy& policy,
                                     const PLMPolicyKindInfo& kind, const std::string* target);
  struct Chooser {
    Member member;
    Choose choose;
  };
  static constexpr Choose selection = [](PLMPolicyManager& self, const std::string& name, const PLMPolicy& policy,
                                         const PLMPolicyKindInfo& kind, const std::string* target) {
    // A connection starts a due benchmark but never waits for it: it takes the current
    // selection.
    if (target && kind.timedChecks) {
      const PolicyState& state = self.states_[&policy];
      if (!state.benchmarking && policy.candidates().size() > 1 &&
          policy.checkInterval() < self.now() - state.lastCheckTimestamp) {
        self.startBenchmark(name, policy, false);
      }
    }
    return std::optional<std::string>(self.selectionOrFirst(name, policy));
  };
  static constexpr Choose network = [](PLMPolicyManager& self, const std::string&, const PLMPolicy& policy,
                                       const PLMPolicyKindInfo&, const std::string*) {
    return std::optional<std::string>(self.ssidChoice(policy));
  };
  static constexpr Choose rotation = [](PLMPolicyManager& self, const std::string&, const PLMPolicy& policy,
                                        const PLMPolicyKindInfo&, const std::string* target) {
    if (!target) return std::optional<std::string>();
    PolicyState& state = self.states_[&policy];
    if (state.roundRobinIndex >= policy.candidates().size()) state.roundRobinIndex = 0;
    return std::optional<std::string>(policy.candidates()[state.roundRobinIndex++]);
  };
  static constexpr Choose destinationHash = [](PLMPolicyManager& self, const std::string& name, const PLMPolicy& policy,
                                               const PLMPolicyKindInfo&, const std::string* target) {
    if (!target) return std::optional<std::string>();
    return std::optional<std::string>(self.destinationHashMember(name, policy, *target));
  };
  // Indexed by the way a kind takes its member; the built-ins choose none.
  static constexpr Chooser kChoosers[] = {
      {Member::kItself, nullptr},
      {Member::kProxySelection, nullptr},
      {Member::kSelection, selection},
      {Member::kNetwork, network},
      {Member::kCheckedSelection, selection},
      {Member::kRotation, rotation},
      {Member::kDestinationHash, destinationHash},
  };
  static_assert(rowsFollowMembers(kChoosers), "a row per member kind, in order");
  Choose choose = kChoosers[static_cast<size_t>(kind.member)].choose;
  return choose ? choose(*this, name, policy, kind, target) : std::nullopt;
}

PLMPolicyRoute PLMPolicyManager::walkRoute(const std::string& start, RouteWalk walk, const std::string& target) {
  const bool logs = walk != RouteWalk::kListing;
  const std::string* connection = walk == RouteWalk::kConnection ? &target : nullptr;
  PLMPolicyRoute result;
  auto& route = result.matchedPolicyRoute;
  std::optional<std::string> interruption;
  auto substitute = [&](const char* decision, const char* error) {
    route.push_back(PLMPolicyNameWarning);
    route.push_back(decision);
    result.policyErrorReason = error;
  };
  // Where the walk ends at a name it does not follow, that name must be a server or a
  // built-in name.
  auto checkMember = [&](const std::string& member) {
    if (isKnownMember(member)) return;
    if (logs && firstMissingServer(member))
      PLMLogError("[PLMPolicyManager] No server {} existed, replaced with {}", member, PLMPolicyNameReject);
    substitute(PLMPolicyNameReject, PLMPolicyErrorNoServer);
  };

  std::string name = start;
  while (true) {
    if (contains(route, name)) {
      route.push_back(name);
      substitute(PLMPolicyNameDirect, PLMPolicyErrorEndlessPolicy);
      if (logs) PLMLogError("[PLMPolicyManager] Endless loop for policy {}, replaced with direct", name);
      break;
    }
    route.push_back(name);
    auto policy = policyNamed(name);
    if (!policy) {
      if (walk != RouteWalk::kRejectCheck) checkMember(name);
      break;
    }
    const PLMPolicyKindInfo* kind = PLMPolicyKindInfo::of(policy->type());
    if (!kind) continue;  // an unknown kind ends as a cycle
    // The reject check looks up no server and moves no balancing state: it stops where
    // the route no longer follows a member.
    if (walk == RouteWalk::kRejectCheck && !kind->followsMember()) break;
    if (kind->member == Member::kItself) break;
    if (kind->member == Member::kProxySelection) {
      auto it = policyMap_.find(name);
      if (it != policyMap_.end()) {
        route.push_back(it->second);
      } else {
        if (logs && firstMissingServer(name))
          PLMLogError("[PLMPolicyManager] No server existed for {}, replaced with direct", name);
        substitute(PLMPolicyNameDirect, PLMPolicyErrorNoServer);
      }
      break;
    }
    if (kind->balancing()) interruption = name;
    if (policy->candidates().empty()) {
      if (logs && firstMissingServer(name))
        PLMLogError("[PLMPolicyManager] No server for policy from remote server {}, replaced with direct", name);
      substitute(PLMPolicyNameDirect, PLMPolicyErrorNoServer);
      break;
    }
    std::optional<std::string> member = chooseMember(name, *policy, *kind, connection);
    if (kind->followsMember()) {
      name = *member;
      continue;
    }
    if (kind->checkable()) result.checkablePolicyName = name;
    // A listing shows no member that changes per connection, yet flags a first one
    // that is gone.
    if (member) route.push_back(*member);
    checkMember(member ? *member : policy->candidates().front());
    break;
  }
  result.policyNameForInterruption = interruption ? *interruption : route.back();
  return result;
}

PLMPolicyRoute PLMPolicyManager::resolveRoute(const std::string& target, const PLMFilter& filter) {
  doAliveChecking();
  return walkRoute(filter.policy().value_or(""), RouteWalk::kConnection, target);
}

std::vector<std::string> PLMPolicyManager::listingRoute(const std::string& name) {
  return walkRoute(name, RouteWalk::kListing).matchedPolicyRoute;
}

PLMPolicyRoute PLMPolicyManager::detectReject(const PLMFilter& filter) {
  doAliveChecking();
  return walkRoute(filter.policy().value_or(""), RouteWalk::kRejectCheck);
}

std::optional<PLMPolicyRoute> PLMPolicyManager::policyRouteNow(const PLMFilter* filter) const {
  auto published = this->published();
  if (!published || published->aliveChecks) return std::nullopt;
  const std::string name = filter ? filter->policy().value_or("") : "";
  // One step of the walk: a policy that is its own decision, or a usable server.
  auto it = published->policies->find(name);
  if (it != published->policies->end()) {
    const PLMPolicyKindInfo* kind = PLMPolicyKindInfo::of(it->second->type());
    if (!kind || kind->member != Member::kItself) return std::nullopt;
  } else if (!published->servers.count(name)) {
    return std::nullopt;
  }
  PLMPolicyRoute route;
  route.matchedPolicyRoute.push_back(name);
  route.policyNameForInterruption = name;
  return route;
}

void PLMPolicyManager::policyRouteHere(const std::string& target, std::shared_ptr<const PLMFilter> filter,
                                       RouteCompletion completion) {
  if (auto route = policyRouteNow(filter.get())) return completion(std::move(*route));
  policyRouteForTarget(target, std::move(filter), std::move(completion));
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
