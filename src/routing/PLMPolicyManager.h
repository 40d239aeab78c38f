#pragma once
// The engine's keeper of policies and servers: the configuration's policies with the
// three built-ins, the member each policy uses now (the selection map), the servers
// by tag, the current Wi-Fi name, and the routes that follow from them.
//
// Threads: all state belongs to the manager's serial queue
// ("com.ambrelio.pellumo.policy-manager.policy-manager-queue"). Asynchronous
// operations run there and complete there; fetchServerWithTag runs in place when the
// caller is already on the queue. The policy table is replaced whole at a reload, so
// policies() may be read from any thread.
//
// Servers stay in memory as the configuration manager's immutable list (no file
// holding their lines, passwords included, is written).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/PLMDispatch.h"
#include "routing/PLMPolicyRoute.h"

class PLMPolicy;
class PLMServer;
class PLMFilter;

class PLMPolicyManager : public std::enable_shared_from_this<PLMPolicyManager> {
 public:
  using PolicyTable = std::map<std::string, std::shared_ptr<const PLMPolicy>>;
  using SelectionMap = std::map<std::string, std::string>;
  using BoolCompletion = std::function<void(bool)>;
  using RouteCompletion = std::function<void(const PLMPolicyRoute& route)>;
  using RouteListCompletion =
      std::function<void(const std::map<std::string, std::vector<std::string>>& routes, bool benchmarkFinished)>;
  // Runs a latency benchmark of a policy; `done` must be called once, from any queue.
  using LatencyBenchmark = std::function<void(PLMPolicyManager& manager, const std::string& policyName,
                                              bool initialCheck, std::function<void()> done)>;

  // The engine's manager; every call queues one alive check.
  static PLMPolicyManager& defaultManager();
  // A manager of its own (tools, tests), created as the shared one is.
  static std::shared_ptr<PLMPolicyManager> create();
  ~PLMPolicyManager();

  void reloadPolicesWithCompletionHandler(BoolCompletion completion);
  std::shared_ptr<const PLMServer> fetchServerWithTag(const std::string& tag);
  void getServerDescriptionTag(const std::string& tag,
                               std::function<void(std::optional<std::string> description)> completion);
  void updateSSID(const std::optional<std::string>& ssid, BoolCompletion completion);
  void reloadPolicyMap(const std::optional<SelectionMap>& map, BoolCompletion completion);
  void dumpLatencyBenchmarkResultsWithCompletionHandler(BoolCompletion completion);

  // Routes.
  void policyRouteForTarget(const std::string& target, std::shared_ptr<const PLMFilter> filter,
                            RouteCompletion completion);
  // Only whether a filter's static and ssid policies lead to "reject"; never looks up
  // servers, starts benchmarks or moves balancing state.
  void policyDetectRejectRouteForFilter(std::shared_ptr<const PLMFilter> filter, RouteCompletion completion);
  void getAllPolicyRoutesWithCompletionHandler(RouteListCompletion completion);

  // Health checks: starts the benchmarks of url-latency-benchmark policies that are
  // due. Runs on the manager's queue.
  void doAliveChecking();
  void setLatencyBenchmark(LatencyBenchmark benchmark);
  // Seconds since 1970 used for check times (tests set their own clock).
  void setClock(std::function<int64_t()> clock);

  // Reads.
  std::shared_ptr<const PolicyTable> policies() const;
  SelectionMap policyMap();
  std::optional<std::string> ssidString();
  const PLMDispatchQueuePtr& queue() const { return queue_; }

  // Run-time state of one policy; starts afresh when the configuration hands out a
  // new policy object.
  struct PolicyState {
    uint32_t roundRobinIndex = 0;
    int64_t lastCheckTimestamp = 0;
    bool benchmarking = false;
  };
  // On the manager's queue only.
  PolicyState& stateOf(const std::string& policyName);
  bool policyBenchmarkHasNewResults = false;

 private:
  PLMPolicyManager();
  void loadPolicies(bool reload);
  // The user's choices for static policies and the built-in proxy.
  void takeUserSelections(const SelectionMap& chosen);
  std::shared_ptr<const PLMServer> lookUpServer(const std::string& tag);
  bool isBuiltInName(const std::string& name) const;
  bool isKnownMember(const std::string& name);
  std::shared_ptr<const PLMPolicy> policyNamed(const std::string& name) const;
  std::string selectionOrFirst(const std::string& name, const PLMPolicy& policy);
  std::string ssidChoice(const PLMPolicy& policy) const;
  std::string destinationHashMember(const std::string& name, const PLMPolicy& policy, const std::string& target);
  void startBenchmark(const std::string& name, const PLMPolicy& policy, bool aliveChecking);
  PLMPolicyRoute resolveRoute(const std::string& target, const PLMFilter& filter);
  PLMPolicyRoute detectReject(const PLMFilter& filter);
  std::vector<std::string> listingRoute(const std::string& name);
  int64_t now() const;

  PLMDispatchQueuePtr queue_;
  mutable std::mutex tableLock_;
  std::shared_ptr<const PolicyTable> policies_;
  std::unordered_map<const PLMPolicy*, PolicyState> states_;
  SelectionMap policyMap_;
  std::map<std::string, std::map<int, std::string>> destinationHashTablePool_;
  std::optional<std::string> ssidString_;
  std::string serverCheckURLString_, networkCheckURLString_;
  std::shared_ptr<const std::vector<std::shared_ptr<const PLMServer>>> servers_;
  std::map<std::string, std::shared_ptr<const PLMServer>> cachedServers_;
  std::set<std::string> notExistedServerTagSet_;
  std::set<std::string> builtInPolicyNames_{"proxy", "direct", "reject"};
  LatencyBenchmark latencyBenchmark_;
  std::function<int64_t()> clock_;
  std::mt19937 random_;
};
