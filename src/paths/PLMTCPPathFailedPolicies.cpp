#include "paths/PLMTCPPathFailedPolicies.h"

#include "platform/PLMLog.h"

void PLMTCPPathFailedPolicies::addReasonForFailedServer(const std::optional<std::string>& reason,
                                                        const std::optional<std::string>& serverTag,
                                                        const std::optional<std::string>& policyName) {
  if (!reason || !serverTag || !policyName) return;
  if (++failedPolicies_[*policyName] != 1) return;
  PLMLogWarning(
      "[PLMTCPPath]The server {} in policy {} encountered too many fails, notify the policy checking process.",
      *serverTag, *policyName);
  const PLMPathServices& services = path_.services();
  auto server = services.fetchServer ? services.fetchServer(*serverTag) : nullptr;
  if (!server || !services.recheckPolicy) return;
  services.recheckPolicy(*policyName, server, [this, way = path_.way(), policy = *policyName](bool) {
    way([this, policy] { markAvailableForCheckablePolicy(policy); });
  });
}

void PLMTCPPathFailedPolicies::markAvailableForCheckablePolicy(const std::string& policyName) {
  failedPolicies_.erase(policyName);
}
