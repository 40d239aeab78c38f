#pragma once
// One [policy] entry: a named group of candidates with a selection strategy. The
// routing decision keeps its run-time state (round-robin position, last check,
// benchmark flag) in the same object; everything else is set at parse time.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using PLMPolicyType = uint64_t;
enum : uint64_t {
  kPLMPolicyTypeNone = 0,
  kPLMPolicyTypeProxy = 1,
  kPLMPolicyTypeDirect = 2,
  kPLMPolicyTypeReject = 3,
  kPLMPolicyTypeStatic = 4,
  kPLMPolicyTypeAvailable = 5,
  kPLMPolicyTypeRoundRobin = 6,
  kPLMPolicyTypeDestinationHash = 7,
  kPLMPolicyTypeLeastConnected = 8,
  kPLMPolicyTypeSSID = 9,
  kPLMPolicyTypeURLLatencyBenchmark = 10,
};

class PLMPolicy {
 public:
  using Text = std::optional<std::string>;
  using Candidates = std::vector<std::string>;
  using NetworkCandidates = std::map<std::string, std::string>;

  PLMPolicy() = default;  // an empty policy

  // ---- parser and initialisers ----
  static std::shared_ptr<PLMPolicy> policyWithConfigurationString(std::string_view line);
  static std::shared_ptr<PLMPolicy> initWithConfigurationString(std::string_view line) {
    return policyWithConfigurationString(line);
  }
  static std::shared_ptr<PLMPolicy> initWithType(PLMPolicyType type, const Text& policyName,
                                                 const Candidates& candidates,
                                                 const std::optional<NetworkCandidates>& networkCandidates,
                                                 const Text& imagePath, int64_t checkInterval, bool aliveChecking,
                                                 int64_t tolerance);
  static std::shared_ptr<PLMPolicy> initWithType(PLMPolicyType type, const Text& policyName,
                                                 const Candidates& candidates,
                                                 const std::optional<NetworkCandidates>& networkCandidates,
                                                 const Text& imagePath = std::nullopt) {
    return initWithType(type, policyName, candidates, networkCandidates, imagePath, 600, false, 0);
  }
  static std::shared_ptr<PLMPolicy> policyWithType(PLMPolicyType type, const Text& policyName,
                                                   const Candidates& candidates,
                                                   const std::optional<NetworkCandidates>& networkCandidates) {
    return initWithType(type, policyName, candidates, networkCandidates);
  }
  static std::shared_ptr<PLMPolicy> proxyPolicy();
  static std::shared_ptr<PLMPolicy> directPolicy();
  static std::shared_ptr<PLMPolicy> rejectPolicy();

  // ---- writer ----
  // nullopt for an object no line can express.
  std::optional<std::string> policyConfigurationString() const;
  std::string description() const { return "(" + policyConfigurationString().value_or("(null)") + ")"; }

  // ---- type words and ready-made lines ----
  static std::optional<std::string> stringFromType(PLMPolicyType type);
  static PLMPolicyType typeFromString(std::string_view text);  // exact, case-sensitive
  static std::string staticPolicy(const std::string& name, const Candidates& candidates);
  static std::string availablePolicy(const std::string& name, const Candidates& candidates);
  static std::string roundRobinPolicy(const std::string& name, const Candidates& candidates);
  static std::string destinationHashPolicy(const std::string& name, const Candidates& candidates);
  static std::string leastConnectedPolicy(const std::string& name, const Candidates& candidates);
  static std::string urlLatencyBenchmarkPolicy(const std::string& name, const Candidates& candidates);
  // The builder of a group kind's line (static to least-conn, url-latency-benchmark);
  // nullopt for the other kinds.
  static std::optional<std::string> groupPolicyWithType(PLMPolicyType type, const std::string& name,
                                                        const Candidates& candidates);
  static std::string staticPolicySampleFromCandidates(const Candidates& candidates);
  static std::optional<std::string> staticSimplePolicyWithName(const std::string& name);

  // ---- fields ----
  int32_t rowInConfiguration() const { return rowInConfiguration_; }
  void setRowInConfiguration(int32_t v) { rowInConfiguration_ = v; }
  PLMPolicyType type() const { return type_; }
  void setType(PLMPolicyType v) { type_ = v; }
  uint32_t roundRobinIndex() const { return roundRobinIndex_; }
  void setRoundRobinIndex(uint32_t v) { roundRobinIndex_ = v; }
  bool policyFromRemoteServer() const { return policyFromRemoteServer_; }
  void setPolicyFromRemoteServer(bool v) { policyFromRemoteServer_ = v; }
  const Text& policyName() const { return policyName_; }
  void setPolicyName(Text v) { policyName_ = std::move(v); }
  int64_t checkInterval() const { return checkInterval_; }
  void setCheckInterval(int64_t v) { checkInterval_ = v; }
  int64_t tolerance() const { return tolerance_; }
  void setTolerance(int64_t v) { tolerance_ = v; }
  bool aliveChecking() const { return aliveChecking_; }
  void setAliveChecking(bool v) { aliveChecking_ = v; }
  int64_t lastCheckTimestamp() const { return lastCheckTimestamp_; }
  void setLastCheckTimestamp(int64_t v) { lastCheckTimestamp_ = v; }
  bool isBenchmarking() const { return benchmarking_; }
  void setBenchmarking(bool v) { benchmarking_ = v; }
  const Text& resourceTagRegxString() const { return resourceTagRegxString_; }
  void setResourceTagRegxString(Text v) { resourceTagRegxString_ = std::move(v); }
  const Text& serverTagRegxString() const { return serverTagRegxString_; }
  void setServerTagRegxString(Text v) { serverTagRegxString_ = std::move(v); }
  const Text& policyImagePath() const { return policyImagePath_; }
  void setPolicyImagePath(Text v) { policyImagePath_ = std::move(v); }
  const Candidates& candidates() const { return candidates_; }
  void setCandidates(Candidates v) { candidates_ = std::move(v); }
  const Candidates& specificCandidates() const { return specificCandidates_; }
  void setSpecificCandidates(Candidates v) { specificCandidates_ = std::move(v); }
  const std::optional<NetworkCandidates>& networkCandidates() const { return networkCandidates_; }
  void setNetworkCandidates(std::optional<NetworkCandidates> v) { networkCandidates_ = std::move(v); }

 private:
  int32_t rowInConfiguration_ = 0;
  PLMPolicyType type_ = 0;
  uint32_t roundRobinIndex_ = 0;
  bool policyFromRemoteServer_ = false;
  Text policyName_;
  int64_t checkInterval_ = 600;
  int64_t tolerance_ = 0;
  bool aliveChecking_ = false;
  int64_t lastCheckTimestamp_ = 0;
  bool benchmarking_ = false;
  Text resourceTagRegxString_, serverTagRegxString_, policyImagePath_;
  Candidates candidates_, specificCandidates_;
  std::optional<NetworkCandidates> networkCandidates_;
};
