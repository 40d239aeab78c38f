#pragma once
// The engine's keeper of policies and servers: the configuration's policies with the
// three built-ins, the member each policy uses now (the selection map), the servers
// by tag, the current Wi-Fi name, and the routes that follow from them.
//
// Threads: all state belongs to the manager's serial queue
// ("com.ambrelio.pellumo.policy-manager.policy-manager-queue"). Asynchronous
// operations run there and complete there. The policy table is replaced whole at a
// reload, so policies() may be read from any thread. Each reload also publishes what a
// connection's route needs when its filter names a server or a policy that is its own
// decision (direct, reject): policyRouteNow answers those routes, and
// fetchServerWithTag its servers, on the calling thread. Both take the queue from the
// call of a reload until it has published, so a route asked for after a reload was
// asked for sees the reloaded policies, as on the queue.
//
// Servers stay in memory as the configuration manager's immutable list (no file
// holding their lines, passwords included, is written).
#include <array>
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
class PLMURLChecking;
class PLMURLCheckerResult;
class PLMServerPackage;
class PLMPolicyInfo;
struct PLMPolicyKindInfo;

class PLMPolicyManager : public std::enable_shared_from_this<PLMPolicyManager> {
 public:
  using PolicyTable = std::map<std::string, std::shared_ptr<const PLMPolicy>>;
  using SelectionMap = std::map<std::string, std::string>;
  using BoolCompletion = std::function<void(bool)>;
  // The route is handed over (a caller that keeps it moves it on).
  using RouteCompletion = std::function<void(PLMPolicyRoute route)>;
  using RouteListCompletion =
      std::function<void(const std::map<std::string, std::vector<std::string>>& routes, bool benchmarkFinished)>;
  // Runs a latency benchmark of a policy in place of the measuring one; `done` must be
  // called once, from any queue.
  using LatencyBenchmark = std::function<void(PLMPolicyManager& manager, const std::string& policyName,
                                              bool initialCheck, std::function<void()> done)>;
  // A policy update: always finished, the member chosen or found best (or none) and its
  // latency in milliseconds (-1 without one).
  using UpdateCompletion = std::function<void(bool finished, std::optional<std::string> member, int32_t latency)>;
  // Server tag to [connect time, latency] in milliseconds, -1 where not measured.
  using LatencyTable = std::map<std::string, std::array<int32_t, 2>>;
  using SelectionCompletion = std::function<void(bool changed, std::optional<std::string> message)>;
  using SnapshotCompletion = std::function<void(std::vector<std::shared_ptr<PLMServerPackage>> packages,
                                                std::vector<std::shared_ptr<PLMPolicyInfo>> policies)>;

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
  // The route of a connection whose filter names a server or a policy that is its own
  // decision, from the published policies on the calling thread; nullopt for any
  // other route (it then takes policyRouteForTarget), whose walk moves state.
  std::optional<PLMPolicyRoute> policyRouteNow(const PLMFilter* filter) const;
  // policyRouteNow's answer, completed on the calling thread; else policyRouteForTarget.
  void policyRouteHere(const std::string& target, std::shared_ptr<const PLMFilter> filter, RouteCompletion completion);
  void policyRouteForTarget(const std::string& target, std::shared_ptr<const PLMFilter> filter,
                            RouteCompletion completion);
  // Only whether a filter's static and ssid policies lead to "reject"; never looks up
  // servers, starts benchmarks or moves balancing state.
  void policyDetectRejectRouteForFilter(std::shared_ptr<const PLMFilter> filter, RouteCompletion completion);
  void getAllPolicyRoutesWithCompletionHandler(RouteListCompletion completion);

  // ---- health checks and benchmarks (PLMPolicyManagerChecks.cpp)
  // Starts the benchmarks of url-latency-benchmark policies that are due. Runs on the
  // manager's queue.
  void doAliveChecking();
  // On the manager's queue: measures every member of the policy and updates its
  // selection; completes there.
  void latencyBenchmarkForPolicy(std::shared_ptr<const PLMPolicy> policy, bool initialCheck,
                                 UpdateCompletion completion);
  // A connection through `server` for the checkable policy failed (or, forced, a
  // benchmark): re-check, check the network, measure and decide. Completes once, on
  // the manager's queue.
  void updatePolicy(const std::optional<std::string>& policyName, std::shared_ptr<const PLMServer> server, bool forced,
                    bool initialCheck, UpdateCompletion completion);
  void updatePolicy(const std::optional<std::string>& policyName, std::shared_ptr<const PLMServer> server,
                    UpdateCompletion completion);
  // Measures the servers of the given tags; changes no selection.
  void urlLatencyBenchmarkWithServers(std::vector<std::string> tags, std::function<void(LatencyTable)> completion);
  void setLatencyBenchmark(LatencyBenchmark benchmark);
  // The checker the measurements go through (the engine's unless set).
  void setURLChecker(std::shared_ptr<PLMURLChecking> checker);
  // Seconds since 1970 used for check times (tests set their own clock).
  void setClock(std::function<int64_t()> clock);
  // For an owner that goes while checks may still be out (tools, tests; never the
  // engine's manager): once this returns no block of the manager calls the clock, the
  // URL checker or the benchmark hook again, answers still arriving are dropped and
  // their updates never complete. Checks keep the manager alive until they answer, so
  // without this they would run on into hooks their owner has taken away.
  void stop();

  // ---- selection commands and the snapshot (PLMPolicyManagerCommands.cpp)
  // The application's choice for a checkable policy, taken as given.
  void reloadCheckablePolicy(const std::string& policyName, const std::string& preferedCandidate,
                             BoolCompletion completion);
  // Latencies the application measured for the members of a url-latency-benchmark policy.
  void reloadLatencyBenchmarkPolicy(const std::string& policyName,
                                    const std::map<std::string, std::shared_ptr<PLMURLCheckerResult>>& results,
                                    BoolCompletion completion);
  // A script's selections of static policies and the proxy policy; stored in the
  // shared selections too. Completes with whether anything changed and the last problem.
  void setSelectedPolicyMap(const SelectionMap& selections, SelectionCompletion completion);
  // The servers by source and the configured policies, as the application reads them.
  void fetchAllServerAndPolicyWithCompletionHandler(SnapshotCompletion completion);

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
  // When the last "no network" notification was posted (seconds since 1970).
  std::optional<double> lastNoNetworkNotificationDate;

 private:
  // What policyRouteNow and fetchServerWithTag read, as the last reload left it.
  struct Published {
    std::shared_ptr<const PolicyTable> policies;
    // The usable server of each tag (the first one, as lookUpServer finds it).
    std::unordered_map<std::string, std::shared_ptr<const PLMServer>> servers;
    // A url-latency-benchmark policy checks itself alive on each connection's route.
    bool aliveChecks = false;
  };
  PLMPolicyManager();
  void loadPolicies(bool reload);
  // The published state, or null while a reload is on its way.
  std::shared_ptr<const Published> published() const;
  // The user's choices for static policies and the built-in proxy.
  void takeUserSelections(const SelectionMap& chosen);
  std::shared_ptr<const PLMServer> lookUpServer(const std::string& tag);
  bool isBuiltInName(const std::string& name) const;
  bool isKnownMember(const std::string& name);
  // True the first time since the policies were loaded that `name`'s missing server is met.
  bool firstMissingServer(const std::string& name) { return missingServersLogged_.insert(name).second; }
  std::shared_ptr<const PLMPolicy> policyNamed(const std::string& name) const;
  std::string selectionOrFirst(const std::string& name, const PLMPolicy& policy);
  std::string ssidChoice(const PLMPolicy& policy) const;
  std::string destinationHashMember(const std::string& name, const PLMPolicy& policy, const std::string& target);
  // The member a policy of the kind takes now. With a target (a connection) it may start
  // a due benchmark and moves balancing state; without one (a listing) it moves none and
  // answers nullopt for a member that changes with every connection.
  std::optional<std::string> chooseMember(const std::string& name, const PLMPolicy& policy,
                                          const PLMPolicyKindInfo& kind, const std::string* target);
  // The one walk from a policy to its decision. A connection's walk logs its
  // substitutions, may start a due benchmark and moves balancing state; the listing's
  // is silent, moves none and shows no member that changes per connection; the reject
  // check follows only static and ssid policies and looks up no server.
  enum class RouteWalk : uint8_t { kConnection, kListing, kRejectCheck };
  PLMPolicyRoute walkRoute(const std::string& start, RouteWalk walk, const std::string& target = {});
  void startBenchmark(const std::string& name, const PLMPolicy& policy, bool aliveChecking);
  PLMPolicyRoute resolveRoute(const std::string& target, const PLMFilter& filter);
  // Health checks.
  struct Update;
  void updateOnQueue(std::shared_ptr<Update> update);
  void recheckStartingServer(std::shared_ptr<Update> update);
  void checkNetwork(std::shared_ptr<Update> update);
  void measureAllMembers(std::shared_ptr<Update> update);
  void decide(std::shared_ptr<Update> update);
  // Checks the URL through `server` (nullptr: directly); the result comes back on the
  // manager's queue.
  void check(std::shared_ptr<const PLMServer> server, const std::string& url,
             std::function<void(std::shared_ptr<PLMURLCheckerResult>)> done);
  // The selection, else the first candidate; nothing is stored.
  std::optional<std::string> currentMember(const std::string& name, const PLMPolicy& policy) const;
  std::string checkURLFor(const PLMServer& server) const;
  // An answered result's latency: (read - write) x 1000, truncated toward zero.
  static int32_t latencyOf(const PLMURLCheckerResult& result);
  bool isCheckable(const std::shared_ptr<const PLMPolicy>& policy) const;
  PLMURLChecking& urlChecker();
  PLMPolicyRoute detectReject(const PLMFilter& filter);
  std::vector<std::string> listingRoute(const std::string& name);
  int64_t now() const;

  PLMDispatchQueuePtr queue_;
  mutable std::mutex tableLock_;
  std::shared_ptr<const PolicyTable> policies_;
  std::shared_ptr<const Published> published_;  // under tableLock_
  int reloadsPending_ = 0;                      // under tableLock_
  std::unordered_map<const PLMPolicy*, PolicyState> states_;
  SelectionMap policyMap_;
  std::map<std::string, std::map<int, std::string>> destinationHashTablePool_;
  std::optional<std::string> ssidString_;
  std::string serverCheckURLString_, networkCheckURLString_;
  std::shared_ptr<const std::vector<std::shared_ptr<const PLMServer>>> servers_;
  std::map<std::string, std::shared_ptr<const PLMServer>> cachedServers_;
  std::set<std::string> notExistedServerTagSet_;
  // The policies and names whose missing server the log named since the policies were
  // loaded: every connection meets the same gap, the log says it once (on the queue).
  std::set<std::string> missingServersLogged_;
  std::set<std::string> builtInPolicyNames_{"proxy", "direct", "reject"};
  LatencyBenchmark latencyBenchmark_;
  std::shared_ptr<PLMURLChecking> urlChecker_;
  std::function<int64_t()> clock_;
  bool stopped_ = false;  // on the queue only
  std::mt19937 random_;
};
