#pragma once
// The server list's latency tests: every server of one server group, or every server one
// policy can route through. This class decides what a run checks, starts the checks in
// the check results (which keep what the rows show), counts each run's outstanding
// checks, and when the last check of a policy run is in while no other check runs, tells
// the engine the outcome of the available and url-latency-benchmark policies met on the
// way (the first member that answered; every member's result).
//
// A run first stops every running check (the check results file the current results as
// a past batch), so a newer run always wins; each run counts only its own checks. It
// reads the network environment afresh, as the checks go out through it.
//
// The direct connection is not measured: the walk recognises the member "direct" and
// passes over it, as it does "reject".
//
// Contract: main queue only. A run's progress runs on the main queue, once per finished
// check, while this object lives; `last` is true for the run's final check.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMServerListing.h"

class PLMConfigurationManager;
class PLMServer;
class PLMPolicy;
class PLMServerCheckResults;
class PLMPolicySelections;
class PLMStatisticsStore;

class PLMLatencyTests : public std::enable_shared_from_this<PLMLatencyTests> {
 public:
  // What a run reads: the configuration's servers and policies, the stored server groups
  // (folding aside) and each policy's current choice as the engine routes it.
  struct Model {
    std::vector<std::shared_ptr<const PLMServer>> servers;
    std::vector<std::shared_ptr<const PLMPolicy>> policies;
    std::vector<PLMServerListing::Group> groups;
    // Policy name to the second name of its route (its own current choice); "proxy" and
    // routes of one name are left out.
    std::map<std::string, std::string> simplePolicyRoutes;
    std::optional<std::string> proxyChoice;
  };
  using ModelSource = std::function<Model()>;
  using Progress = std::function<void(const std::string& tag, bool last)>;

  // `model`: none: the configuration's servers with the statistics' routes and the
  // selections' choice for "proxy".
  static std::shared_ptr<PLMLatencyTests> create(PLMConfigurationManager& configuration,
                                                 std::shared_ptr<PLMServerCheckResults> checkResults,
                                                 std::shared_ptr<PLMPolicySelections> selections,
                                                 std::shared_ptr<PLMStatisticsStore> statistics,
                                                 ModelSource model = nullptr);

  // Checks every server of the group. False, starting nothing, when the configuration
  // has no server or the group is unknown or empty.
  bool testServerGroup(const std::string& key, Progress progress);
  // Checks the last server of that tag (a row's own test). False for an unknown tag.
  bool testServer(const std::string& tag, Progress progress);
  // Checks every server the policy can route through. False, starting nothing, when the
  // policy is unknown or its walk meets no server.
  bool testPolicy(const std::string& name, Progress progress);

  // The walk of one policy: the server tags it reaches and the policies it passes
  // (itself first), each once, in the order met.
  struct Walk {
    std::vector<std::string> servers, policies;
  };
  static Walk walk(const Model& model, const std::string& policy);

  // The check state a row shows: none (never checked), checking, or the times.
  struct State {
    enum class Kind { None, Checking, Done } kind = Kind::None;
    double connectSeconds = 0, responseSeconds = 0;  // not positive: failed
    bool fastOpen = false;
    std::string failure;  // why a failed check got no answer, when the check said
    bool operator==(const State&) const = default;
  };
  State stateOfServer(const std::string& tag) const;
  // A member of a policy: its own result in the policy's results, else the result of the
  // server at the end of the member's route.
  State stateOfMember(const std::string& policy, const std::string& member) const;
  // Whether any check is queued or running (fold toggles and the history refuse then).
  bool checking() const;
  // Where the results and the latest batches (the check history) are kept.
  const std::shared_ptr<PLMServerCheckResults>& checkResults() const { return checkResults_; }

 private:
  PLMLatencyTests(PLMConfigurationManager& configuration, std::shared_ptr<PLMServerCheckResults> checkResults,
                  std::shared_ptr<PLMPolicySelections> selections, std::shared_ptr<PLMStatisticsStore> statistics,
                  ModelSource model);
  Model currentModel() const;
  // A run over these servers; false, starting nothing, when there are none.
  bool checkServers(const std::vector<std::shared_ptr<const PLMServer>>& servers, Progress progress);

  PLMConfigurationManager& configuration_;
  std::shared_ptr<PLMServerCheckResults> checkResults_;
  std::shared_ptr<PLMPolicySelections> selections_;
  std::shared_ptr<PLMStatisticsStore> statistics_;
  ModelSource model_;
};
