#include "routing/PLMPolicyManager.h"

#include <algorithm>
#include <ctime>

#include "config/PLMConfigurationManager.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMPolicyKindInfo.h"
#include "entries/PLMServer.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMInterfaceManager.h"
#include "platform/PLMLog.h"
#include "platform/PLMUserDefaults.h"
#include "routing/PLMURLChecker.h"

namespace {

bool isCandidate(const PLMPolicy& policy, const std::string& member) {
  const auto& c = policy.candidates();
  return std::find(c.begin(), c.end(), member) != c.end();
}

std::optional<std::string> firstCandidate(const PLMPolicy& policy) {
  if (policy.candidates().empty()) return std::nullopt;
  return policy.candidates().front();
}

// A stored dictionary of names as plain strings; other values are left out.
std::optional<std::map<std::string, std::string>> stringDictionary(const std::optional<PLMDictionary>& stored) {
  if (!stored) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : *stored) {
    if (value.isString()) out[key] = value.stringValue();
  }
  return out;
}

}  // namespace

PLMPolicyManager::PLMPolicyManager() : random_(std::random_device{}()) {}
PLMPolicyManager::~PLMPolicyManager() = default;

std::shared_ptr<PLMPolicyManager> PLMPolicyManager::create() {
  std::shared_ptr<PLMPolicyManager> manager(new PLMPolicyManager());
  manager->ssidString_ = PLMInterfaceManager::sharedManager().currentSSID();
  manager->queue_ =
      PLMDispatchQueue::serial("com.ambrelio.pellumo.policy-manager.policy-manager-queue", PLMQos::UserInitiated);
  manager->clock_ = [] { return static_cast<int64_t>(std::time(nullptr)); };
  manager->loadPolicies(false);
  return manager;
}

PLMPolicyManager& PLMPolicyManager::defaultManager() {
  // Lives as long as the process: routes may still be in flight at exit.
  static auto* holder = new std::shared_ptr<PLMPolicyManager>(create());
  auto manager = *holder;
  // Only policies that check themselves alive need it: the others' connections leave
  // the manager's queue alone.
  auto published = manager->published();
  if (!published || published->aliveChecks) manager->queue_->async([manager] { manager->doAliveChecking(); });
  return *manager;
}

int64_t PLMPolicyManager::now() const {
  return clock_();
}

void PLMPolicyManager::setClock(std::function<int64_t()> clock) {
  queue_->sync([&] { clock_ = std::move(clock); });
}

void PLMPolicyManager::stop() {
  queue_->sync([&] { stopped_ = true; });
}

void PLMPolicyManager::setLatencyBenchmark(LatencyBenchmark benchmark) {
  queue_->sync([&] { latencyBenchmark_ = std::move(benchmark); });
}

void PLMPolicyManager::setURLChecker(std::shared_ptr<PLMURLChecking> checker) {
  queue_->sync([&] { urlChecker_ = std::move(checker); });
}

PLMURLChecking& PLMPolicyManager::urlChecker() {
  if (!urlChecker_) urlChecker_ = PLMURLChecker::sharedChecker();
  return *urlChecker_;
}

std::shared_ptr<const PLMPolicyManager::PolicyTable> PLMPolicyManager::policies() const {
  std::lock_guard<std::mutex> lock(tableLock_);
  return policies_;
}

std::shared_ptr<const PLMPolicyManager::Published> PLMPolicyManager::published() const {
  std::lock_guard<std::mutex> lock(tableLock_);
  return reloadsPending_ > 0 ? nullptr : published_;
}

PLMPolicyManager::SelectionMap PLMPolicyManager::policyMap() {
  return queue_->syncValue([this] { return policyMap_; });
}

std::optional<std::string> PLMPolicyManager::ssidString() {
  return queue_->syncValue([this] { return ssidString_; });
}

std::shared_ptr<const PLMPolicy> PLMPolicyManager::policyNamed(const std::string& name) const {
  auto it = policies_->find(name);
  return it == policies_->end() ? nullptr : it->second;
}

PLMPolicyManager::PolicyState& PLMPolicyManager::stateOf(const std::string& policyName) {
  static thread_local PolicyState scratch;
  auto policy = policyNamed(policyName);
  if (!policy) return scratch = PolicyState();
  return states_[policy.get()];
}

bool PLMPolicyManager::isBuiltInName(const std::string& name) const {
  return builtInPolicyNames_.count(name) != 0;
}

// The servers live in the policy managers from now on: the configuration manager lets
// go of its list until it reads the file again. Until then a reload, or another manager
// (the engine makes one, tests several), takes the list last taken.
namespace {
PLMEntryList<PLMServer> takeServers(PLMConfigurationManager& configuration) {
  static std::mutex lock;
  static PLMEntryList<PLMServer> taken;
  std::lock_guard<std::mutex> guard(lock);
  auto& entries = configuration.entries();
  if (!entries.serversPurged() || !taken) taken = entries.servers();
  entries.purgeAllServers();
  return taken;
}
}  // namespace

void PLMPolicyManager::loadPolicies(bool reload) {
  auto& configuration = PLMConfigurationManager::sharedManager();
  serverCheckURLString_ = configuration.general().serverCheckURLString();
  networkCheckURLString_ = configuration.general().networkCheckURLString();
  if (reload) urlChecker().updateCheckerParams();

  // The first of several equal names wins; the built-ins replace configured namesakes.
  auto configured = configuration.entries().policies();
  auto table = std::make_shared<PolicyTable>();
  for (const auto& policy : *configured) {
    if (policy->policyName()) table->emplace(*policy->policyName(), policy);
  }
  (*table)[PLMPolicyNameProxy] = PLMPolicy::proxyPolicy();
  (*table)[PLMPolicyNameDirect] = PLMPolicy::directPolicy();
  (*table)[PLMPolicyNameReject] = PLMPolicy::rejectPolicy();
  // Run-time state follows the policy objects that stay.
  std::unordered_map<const PLMPolicy*, PolicyState> states;
  for (const auto& [name, policy] : *table) {
    auto it = states_.find(policy.get());
    if (it != states_.end()) states.emplace(policy.get(), it->second);
  }
  states_ = std::move(states);
  if (!configured->empty()) PLMLogInfo("[PLMPolicyManager] Loaded {} policies.", configured->size());

  servers_ = takeServers(configuration);
  PLMLogInfo("[PLMPolicyManager] Loaded {} servers.", servers_->size());
  cachedServers_.clear();
  notExistedServerTagSet_.clear();
  missingServersLogged_.clear();
  auto published = std::make_shared<Published>();
  published->policies = table;
  for (const auto& server : *servers_)
    if (server->tag() && !server->serverConfigurationString().empty())
      published->servers.emplace(*server->tag(), server);
  for (const auto& [name, policy] : *table)
    published->aliveChecks |= policy->type() == kPLMPolicyTypeURLLatencyBenchmark && policy->aliveChecking() &&
                              policy->candidates().size() > 1;
  {
    std::lock_guard<std::mutex> lock(tableLock_);
    policies_ = table;
    published_ = std::move(published);
    if (reload && reloadsPending_ > 0) reloadsPending_--;
  }

  auto stored = stringDictionary(PLMUserDefaults::group()->dictionaryForKey(kPLMPolicyMap));
  SelectionMap old = std::move(policyMap_);
  policyMap_.clear();
  if (!reload) {
    if (stored) takeUserSelections(*stored);
    auto results = stringDictionary(PLMUserDefaults::standard()->dictionaryForKey(kPLMLastLatencyBenchmarkResults));
    if (results) {
      for (const auto& policy : *configured) {
        if (policy->type() != kPLMPolicyTypeURLLatencyBenchmark || !policy->policyName()) continue;
        const std::string& name = *policy->policyName();
        if (policyNamed(name) != policy || policyMap_.count(name)) continue;
        auto entry = results->find(name);
        if (entry != results->end() && !entry->second.empty() && isCandidate(*policy, entry->second)) {
          policyMap_[name] = entry->second;
        }
      }
    }
    return;
  }
  if (!stored) return;  // without stored choices nothing carries over
  takeUserSelections(*stored);
  // Checked selections carry over while their member stays.
  for (const auto& [name, policy] : *table) {
    const PLMPolicyKindInfo* kind = PLMPolicyKindInfo::of(policy->type());
    if (!kind || !kind->checkable()) continue;
    auto previous = old.find(name);
    if (previous != old.end() && isCandidate(*policy, previous->second)) {
      policyMap_[name] = previous->second;
      if (kind->timedChecks) states_[policy.get()].lastCheckTimestamp = now();  // its member was just measured
    } else if (auto first = firstCandidate(*policy)) {
      policyMap_[name] = *first;
    }
  }
}

void PLMPolicyManager::takeUserSelections(const SelectionMap& chosen) {
  for (const auto& [name, policy] : *policies_) {
    auto entry = chosen.find(name);
    if (policy->type() == kPLMPolicyTypeStatic) {
      // A member the policy no longer lists falls back to its first one.
      if (entry != chosen.end() && isCandidate(*policy, entry->second)) {
        policyMap_[name] = entry->second;
      } else if (auto first = firstCandidate(*policy)) {
        policyMap_[name] = *first;
      }
    } else if (policy->type() == kPLMPolicyTypeProxy && entry != chosen.end()) {
      policyMap_[name] = entry->second;
    }
  }
}

void PLMPolicyManager::reloadPolicesWithCompletionHandler(BoolCompletion completion) {
  auto self = shared_from_this();
  {
    std::lock_guard<std::mutex> lock(tableLock_);
    reloadsPending_++;
  }
  queue_->async([self, completion = std::move(completion)] {
    self->loadPolicies(true);
    self->doAliveChecking();
    if (completion) completion(true);
  });
}

std::shared_ptr<const PLMServer> PLMPolicyManager::lookUpServer(const std::string& tag) {
  if (notExistedServerTagSet_.count(tag)) return nullptr;
  if (auto it = cachedServers_.find(tag); it != cachedServers_.end()) return it->second;
  std::shared_ptr<const PLMServer> found;
  if (servers_) {
    for (const auto& server : *servers_) {
      if (server->tag() && *server->tag() == tag && !server->serverConfigurationString().empty()) {
        found = server;
        break;
      }
    }
  }
  if (found) {
    cachedServers_[tag] = found;
  } else {
    notExistedServerTagSet_.insert(tag);
  }
  return found;
}

std::shared_ptr<const PLMServer> PLMPolicyManager::fetchServerWithTag(const std::string& tag) {
  if (auto published = this->published()) {
    auto it = published->servers.find(tag);
    return it == published->servers.end() ? nullptr : it->second;
  }
  return queue_->syncValue([&] { return lookUpServer(tag); });
}

void PLMPolicyManager::getServerDescriptionTag(const std::string& tag,
                                               std::function<void(std::optional<std::string>)> completion) {
  auto self = shared_from_this();
  queue_->async([self, tag, completion = std::move(completion)] {
    auto server = self->lookUpServer(tag);
    completion(server ? std::optional<std::string>(server->description()) : std::nullopt);
  });
}

void PLMPolicyManager::updateSSID(const std::optional<std::string>& ssid, BoolCompletion completion) {
  auto self = shared_from_this();
  queue_->async([self, ssid, completion = std::move(completion)] {
    self->ssidString_ = ssid;
    if (ssid && !ssid->empty()) PLMLogInfo("[PLMPolicyManager] Update related policy status for SSID: <{}>", *ssid);
    if (completion) completion(true);
  });
}

void PLMPolicyManager::reloadPolicyMap(const std::optional<SelectionMap>& map, BoolCompletion completion) {
  auto self = shared_from_this();
  queue_->async([self, map, completion = std::move(completion)] {
    if (map) self->takeUserSelections(*map);
    std::string printed;
    for (const auto& [name, member] : self->policyMap_)
      printed += (printed.empty() ? "" : ", ") + name + " = " + member;
    PLMLogInfo("[PLMPolicyManager] The static policy updated {{{}}}", printed);
    if (completion) completion(true);
  });
}

void PLMPolicyManager::dumpLatencyBenchmarkResultsWithCompletionHandler(BoolCompletion completion) {
  auto self = shared_from_this();
  queue_->async([self, completion = std::move(completion)] {
    PLMDictionary results;
    for (const auto& [name, policy] : *self->policies_) {
      if (policy->type() != kPLMPolicyTypeURLLatencyBenchmark) continue;
      auto entry = self->policyMap_.find(name);
      if (entry != self->policyMap_.end() && !entry->second.empty()) results[name] = PLMValue(entry->second);
    }
    PLMUserDefaults::standard()->setObject(kPLMLastLatencyBenchmarkResults, PLMValue(std::move(results)));
    if (completion) completion(true);
  });
}
