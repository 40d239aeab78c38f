// Health checks of the checkable policies: alive checking of url-latency-benchmark
// policies, the re-check after a failed connection, the network check that keeps a
// policy from switching while the device itself is offline, the decision and its
// notifications, and the latency test of given servers.
#include <chrono>

#include "entries/PLMPolicy.h"
#include "entries/PLMPolicyKindInfo.h"
#include "entries/PLMServer.h"
#include "entries/PLMURLCheckerResult.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMNotificationManager.h"
#include "platform/PLMLog.h"
#include "routing/PLMPolicyManager.h"
#include "routing/PLMURLChecking.h"

namespace {

// Non-forced updates are ignored, and no second notification is posted, this long
// after a "no network" notification.
constexpr double kNoNetworkQuietSeconds = 5;

double wallClockSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void notifyPolicy(const std::string& title, const std::string& subtitle, const std::string& body) {
  PLMNotificationManager::postNotification(kPLMNotificationIdentifierPolicy, title, subtitle, body);
}

std::string latencyBody(int32_t latency) {
  return PLMLanguageManager::text("PELLUMO_0265") + " " + std::to_string(latency) + " ms";
}

}  // namespace

// One update of a checkable policy; it completes once.
struct PLMPolicyManager::Update {
  std::string policyName;
  std::shared_ptr<const PLMServer> server;
  std::string startingTag;
  bool forced = false;
  bool initialCheck = false;
  UpdateCompletion completion;
  bool finished = false;
  // The members' measurements, by tag, and the checks still out.
  std::map<std::string, std::shared_ptr<PLMURLCheckerResult>> results;
  size_t pending = 0;

  void finish(std::optional<std::string> member = std::nullopt, int32_t latency = -1) {
    if (finished) return;
    finished = true;
    if (completion) completion(true, std::move(member), latency);
  }
};

int32_t PLMPolicyManager::latencyOf(const PLMURLCheckerResult& result) {
  return static_cast<int32_t>((result.readTime() - result.writeTime()) * 1000);
}

bool PLMPolicyManager::isCheckable(const std::shared_ptr<const PLMPolicy>& policy) const {
  const PLMPolicyKindInfo* kind = policy ? PLMPolicyKindInfo::of(policy->type()) : nullptr;
  return kind && kind->checkable();
}

std::string PLMPolicyManager::checkURLFor(const PLMServer& server) const {
  const auto& own = server.serverCheckURLString();
  return own && !own->empty() ? *own : serverCheckURLString_;
}

std::optional<std::string> PLMPolicyManager::currentMember(const std::string& name, const PLMPolicy& policy) const {
  auto it = policyMap_.find(name);
  if (it != policyMap_.end()) return it->second;
  if (policy.candidates().empty()) return std::nullopt;
  return policy.candidates().front();
}

void PLMPolicyManager::check(std::shared_ptr<const PLMServer> server, const std::string& url,
                             std::function<void(std::shared_ptr<PLMURLCheckerResult>)> done) {
  auto result = PLMURLCheckerResult::initWithServerTag(server ? server->tag() : std::optional<std::string>("direct"));
  result->setTargetURLString(url);
  if (server) result->setRelayPort(server->port());
  if (stopped_) return;
  auto self = shared_from_this();
  urlChecker().checkURL(url, std::move(server),
                        [self, result, done = std::move(done)](const PLMURLCheckerAnswer& answer) {
                          self->queue_->async([self, result, answer, done] {
                            if (self->stopped_) return;
                            answer.fillResult(*result);
                            done(result);
                          });
                        });
}

// ---- alive checking and benchmarks

void PLMPolicyManager::doAliveChecking() {
  if (stopped_) return;
  int64_t current = now();
  for (const auto& [name, policy] : *policies_) {
    if (policy->type() != kPLMPolicyTypeURLLatencyBenchmark || !policy->aliveChecking()) continue;
    PolicyState& state = states_[policy.get()];
    if (state.benchmarking || policy->candidates().size() <= 1) continue;
    if (policy->checkInterval() >= current - state.lastCheckTimestamp) continue;
    startBenchmark(name, *policy, true);
  }
}

void PLMPolicyManager::startBenchmark(const std::string& name, const PLMPolicy& policy, bool aliveChecking) {
  PolicyState& state = states_[&policy];
  int64_t old = state.lastCheckTimestamp;
  state.benchmarking = true;
  state.lastCheckTimestamp = now();
  const char* kind = aliveChecking ? " (alive checking)" : "";
  PLMLogInfo("[PLMPolicyManager] Start URL latency benchmark{} for policy {} on check-interval {} seconds.", kind, name,
             policy.checkInterval());
  auto self = shared_from_this();
  auto policyObject = policyNamed(name);
  auto done = [self, name, policyObject, kind] {
    self->queue_->async([self, name, policyObject, kind] {
      if (self->stopped_) return;
      PLMLogInfo("[PLMPolicyManager] End URL latency benchmark{} for policy {}.", kind, name);
      // The policy may have been replaced meanwhile; its old state is then gone too.
      auto it = self->states_.find(policyObject.get());
      if (it == self->states_.end() || self->policyNamed(name) != policyObject) return;
      it->second.benchmarking = false;
      it->second.lastCheckTimestamp = self->now();
    });
  };
  if (latencyBenchmark_) {
    latencyBenchmark_(*this, name, old == 0, std::move(done));
  } else {
    latencyBenchmarkForPolicy(policyObject, old == 0, [done](bool, std::optional<std::string>, int32_t) { done(); });
  }
}

void PLMPolicyManager::latencyBenchmarkForPolicy(std::shared_ptr<const PLMPolicy> policy, bool initialCheck,
                                                 UpdateCompletion completion) {
  const std::string name = policy ? policy->policyName().value_or("") : "";
  auto member = policy ? currentMember(name, *policy) : std::nullopt;
  if (!member) {
    if (completion) completion(true, std::nullopt, -1);
    return;
  }
  auto server = lookUpServer(*member);
  if (!server) {
    PLMLogWarning("[PLMPolicyManager] Policy {} has no server named {}.", name, *member);
    if (completion) completion(true, std::nullopt, -1);
    return;
  }
  auto update = std::make_shared<Update>();
  update->policyName = name;
  update->server = std::move(server);
  update->forced = true;
  update->initialCheck = initialCheck;
  auto self = shared_from_this();
  update->completion = [self, completion = std::move(completion)](bool finished, std::optional<std::string> best,
                                                                  int32_t latency) {
    self->policyBenchmarkHasNewResults = true;
    if (completion) completion(finished, std::move(best), latency);
  };
  updateOnQueue(std::move(update));
}

// ---- policy updates

void PLMPolicyManager::updatePolicy(const std::optional<std::string>& policyName,
                                    std::shared_ptr<const PLMServer> server, UpdateCompletion completion) {
  updatePolicy(policyName, std::move(server), false, false, std::move(completion));
}

void PLMPolicyManager::updatePolicy(const std::optional<std::string>& policyName,
                                    std::shared_ptr<const PLMServer> server, bool forced, bool initialCheck,
                                    UpdateCompletion completion) {
  auto update = std::make_shared<Update>();
  update->server = std::move(server);
  update->forced = forced;
  update->initialCheck = initialCheck;
  update->completion = std::move(completion);
  if (!policyName || !update->server) {
    update->finish();
    return;
  }
  update->policyName = *policyName;
  auto self = shared_from_this();
  queue_->async([self, update] { self->updateOnQueue(update); });
}

void PLMPolicyManager::updateOnQueue(std::shared_ptr<Update> update) {
  if (update->policyName.empty() || !update->server || !update->server->tag()) {
    update->finish();
    return;
  }
  if (!update->forced && lastNoNetworkNotificationDate &&
      wallClockSeconds() - *lastNoNetworkNotificationDate < kNoNetworkQuietSeconds) {
    update->finish();
    return;
  }
  update->startingTag = *update->server->tag();
  auto policy = policyNamed(update->policyName);
  if (!isCheckable(policy)) {
    update->finish();
    return;
  }
  if (update->forced) {
    checkNetwork(std::move(update));
    return;
  }
  auto selection = policyMap_.find(update->policyName);
  // A failure of a member that is not in use, or during a benchmark, changes nothing.
  if (states_[policy.get()].benchmarking ||
      (selection != policyMap_.end() && selection->second != update->startingTag)) {
    update->finish();
    return;
  }
  recheckStartingServer(std::move(update));
}

void PLMPolicyManager::recheckStartingServer(std::shared_ptr<Update> update) {
  const std::string url = checkURLFor(*update->server);
  PLMLogInfo("[PLMPolicyManager] Policy checking process running, URL checker {} for {}.", url, update->startingTag);
  auto self = shared_from_this();
  check(update->server, url, [self, update](std::shared_ptr<PLMURLCheckerResult> result) {
    if (result->isAnswered()) {
      const int32_t latency = latencyOf(*result);
      PLMLogInfo("[PLMPolicyManager] URL checker {} for {} completed(reachable {})", self->serverCheckURLString_,
                 update->startingTag, latency);
      update->finish(std::nullopt, latency);
      return;
    }
    PLMLogInfo("[PLMPolicyManager] URL checker {} for {} completed(not reachable)", self->serverCheckURLString_,
               update->startingTag);
    if (result->connectedTime() <= 0) {
      // Not even connected: maybe the device is offline, not the server.
      self->checkNetwork(update);
      return;
    }
    PLMLogInfo("[PLMPolicyManager] URL checker ready to update policy {}", update->policyName);
    self->measureAllMembers(update);
  });
}

void PLMPolicyManager::checkNetwork(std::shared_ptr<Update> update) {
  const std::string url = networkCheckURLString_;
  PLMLogInfo("[PLMPolicyManager] URL checker {} for network reachability.", url);
  auto self = shared_from_this();
  check(nullptr, url, [self, update, url](std::shared_ptr<PLMURLCheckerResult> result) {
    if (result->isAnswered()) {
      PLMLogInfo(
          "[PLMPolicyManager] URL checker {} for network reachability completed(reachable), ready to update "
          "policy {}",
          url, update->policyName);
      self->measureAllMembers(update);
      return;
    }
    PLMLogInfo(
        "[PLMPolicyManager] URL checker {} for network reachability completed(not reachable), no need to "
        "update policy {}",
        url, update->policyName);
    const double current = wallClockSeconds();
    if (!self->lastNoNetworkNotificationDate ||
        current - *self->lastNoNetworkNotificationDate > kNoNetworkQuietSeconds) {
      self->lastNoNetworkNotificationDate = current;
      notifyPolicy(update->policyName + " " + PLMLanguageManager::text("PELLUMO_0266"),
                   PLMLanguageManager::text("PELLUMO_0267"), url + " " + PLMLanguageManager::text("PELLUMO_0268"));
    }
    update->finish();
  });
}

void PLMPolicyManager::measureAllMembers(std::shared_ptr<Update> update) {
  auto policy = policyNamed(update->policyName);
  if (!isCheckable(policy)) {
    PLMLogWarning("[PLMPolicyManager] Configuration changed duration updating policy {}", update->policyName);
    update->finish();
    return;
  }
  std::vector<std::shared_ptr<const PLMServer>> members;
  for (const auto& candidate : policy->candidates()) {
    if (auto server = lookUpServer(candidate)) members.push_back(std::move(server));
  }
  if (members.empty()) {
    PLMLogWarning("[PLMPolicyManager] Policy {} has no valid server", update->policyName);
    update->finish();
    return;
  }
  // Answers come back through the queue, after this block: the count is whole first.
  update->pending = members.size();
  auto self = shared_from_this();
  for (auto& server : members) {
    const std::string url = checkURLFor(*server);
    const std::string tag = server->tag().value_or("");
    check(std::move(server), url, [self, update, tag](std::shared_ptr<PLMURLCheckerResult> result) {
      update->results[tag] = std::move(result);
      if (--update->pending == 0) self->decide(update);
    });
  }
}

void PLMPolicyManager::decide(std::shared_ptr<Update> update) {
  const std::string& name = update->policyName;
  auto policy = policyNamed(name);
  if (!isCheckable(policy)) {
    PLMLogInfo("[PLMPolicyManager] Updated policy {} no update, policy has been removed.", name);
    update->finish();
    return;
  }
  auto answerOf = [&](const std::string& candidate) -> std::optional<int32_t> {
    auto it = update->results.find(candidate);
    if (it == update->results.end() || !it->second->isAnswered()) return std::nullopt;
    return latencyOf(*it->second);
  };

  if (policy->type() == kPLMPolicyTypeAvailable) {
    // The first member that answers, in configuration order, not the fastest.
    for (const auto& candidate : policy->candidates()) {
      auto latency = answerOf(candidate);
      if (!latency) continue;
      policyMap_[name] = candidate;
      PLMLogInfo("[PLMPolicyManager] Updated policy {} with {}", name, candidate);
      if (candidate != update->startingTag) {
        notifyPolicy(name, PLMLanguageManager::text("PELLUMO_0262") + " " + candidate, latencyBody(*latency));
      }
      update->finish(candidate, *latency);
      return;
    }
    PLMLogInfo("[PLMPolicyManager] Updated policy {} no update, all servers failed", name);
    update->finish();
    return;
  }

  std::optional<std::string> best;
  int32_t bestLatency = 0;
  for (const auto& candidate : policy->candidates()) {
    auto latency = answerOf(candidate);
    if (latency && (!best || *latency < bestLatency)) {
      best = candidate;
      bestLatency = *latency;
    }
  }
  if (!best) {
    PLMLogInfo("[PLMPolicyManager] Updated policy {} no update, all servers failed", name);
    update->finish();
    return;
  }
  const auto currentLatency = answerOf(update->startingTag);
  const int64_t tolerance = update->initialCheck ? 0 : policy->tolerance();
  if (currentLatency && *currentLatency <= bestLatency + tolerance) {
    PLMLogInfo("[PLMPolicyManager] Keep policy {} with {} (latency: {} ms, tolerance: {} ms)", name,
               update->startingTag, *currentLatency, policy->tolerance());
    notifyPolicy(name, PLMLanguageManager::text("PELLUMO_0699") + " " + *best, latencyBody(bestLatency));
  } else {
    policyMap_[name] = *best;
    PLMLogInfo("[PLMPolicyManager] Updated policy {} with {} ({} ms)", name, *best, bestLatency);
    notifyPolicy(name, PLMLanguageManager::text("PELLUMO_0262") + " " + *best, latencyBody(bestLatency));
  }
  update->finish(best, bestLatency);
}

// ---- the latency test of given servers

void PLMPolicyManager::urlLatencyBenchmarkWithServers(std::vector<std::string> tags,
                                                      std::function<void(LatencyTable)> completion) {
  auto self = shared_from_this();
  queue_->async([self, tags = std::move(tags), completion = std::move(completion)] {
    struct Batch {
      std::vector<std::shared_ptr<PLMURLCheckerResult>> results;
      size_t pending = 0;
    };
    auto batch = std::make_shared<Batch>();
    std::vector<std::shared_ptr<const PLMServer>> servers;
    for (const auto& tag : tags) {
      if (auto server = self->lookUpServer(tag)) servers.push_back(std::move(server));
    }
    if (servers.empty()) {
      if (completion) completion({});
      return;
    }
    batch->pending = servers.size();
    for (auto& server : servers) {
      const std::string url = self->checkURLFor(*server);
      self->check(std::move(server), url, [batch, completion](std::shared_ptr<PLMURLCheckerResult> result) {
        batch->results.push_back(std::move(result));
        if (--batch->pending > 0) return;
        // In arrival order: of a tag given twice the later result wins.
        LatencyTable table;
        for (const auto& r : batch->results) {
          table[r->serverTag().value_or("")] = {r->connectMilliseconds(), r->latencyMilliseconds()};
        }
        if (completion) completion(std::move(table));
      });
    }
  });
}
