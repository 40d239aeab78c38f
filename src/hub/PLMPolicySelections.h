#pragma once
// The members the user chose for the policies (the policy map), the replacement of
// unknown policy names, and what a choice sets off: the engine's copy of the map, the
// exit-location lookup of the server chosen for "proxy", and the check results handed
// to checkable and latency-benchmark policies.
//
// Contract: main queue only. The map lives in the shared defaults (kPLMPolicyMap), where
// the engine's script API may change it; the hub's watch hands those changes to
// suiteKeyChanged.
#include <memory>
#include <optional>
#include <string>

#include "platform/PLMSignal.h"
#include "platform/PLMValue.h"

class PLMConfigurationManager;
class PLMTunnelCommands;
class PLMExitLocations;
class PLMServerCheckResults;
class PLMPolicy;

class PLMPolicySelections {
 public:
  // Loads the map and drops the selections of automatic policies, which the engine
  // makes (writing the map back only when one was dropped).
  PLMPolicySelections(PLMConfigurationManager& configuration, std::shared_ptr<PLMTunnelCommands> commands,
                      std::shared_ptr<PLMExitLocations> exitLocations,
                      std::shared_ptr<PLMServerCheckResults> checkResults);

  const PLMDictionary& policyMap() const { return policyMap_; }
  // Stores the member for the policy, writes the whole map and sends it to the engine.
  void selectTarget(const std::string& target, const std::string& policy);
  // selectTarget for "proxy", then the exit-location lookup of the server of that tag
  // (none configured: the location is cleared).
  void selectTargetForProxy(const std::string& target);
  std::optional<std::string> selectedTargetForProxy() const { return selectedTargetForPolicy("proxy"); }
  std::optional<std::string> selectedTargetForPolicy(const std::string& policy) const;
  // The lookup of the server chosen for "proxy" again; doServerLocationChecking does
  // nothing without a choice, refreshServerLocation clears the location then.
  void doServerLocationChecking();
  void refreshServerLocation();

  const PLMDictionary& policyReplacementMap() const { return policyReplacementMap_; }
  void setPolicyReplacementMap(const PLMDictionary& map);

  // The engine learns the first candidate of the policy that has a finished check.
  void notifyTheUpdateOfCheckablePolicy(const std::shared_ptr<const PLMPolicy>& policy);
  // The engine learns the check results of every candidate of the policy.
  void notifyTheUpdateOfLatencyBenchmarkPolicy(const std::shared_ptr<const PLMPolicy>& policy);

  // The stored map again (after a configuration change).
  void reloadPolicyMap();
  // A key of the shared defaults changed, by this process or another.
  void suiteKeyChanged(const std::string& key);

  // The stored map was changed by someone else (the engine's script API) and adopted.
  PLMSignal<> policyMapChangedFromAPI;

 private:
  void serverLookupForProxyTarget(const std::string& target);

  PLMConfigurationManager& configuration_;
  std::shared_ptr<PLMTunnelCommands> commands_;
  std::shared_ptr<PLMExitLocations> exitLocations_;
  std::shared_ptr<PLMServerCheckResults> checkResults_;
  PLMDictionary policyMap_, policyReplacementMap_;
};
