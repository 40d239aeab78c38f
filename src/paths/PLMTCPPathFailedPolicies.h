#pragma once
// Inside the paths library only: the checkable policies whose server failed a flow. The
// first failure since the policy was last found working asks the policy's check to
// run again; a server's answer, the check's end or a reload clears the policy. Runs on
// the path's queue.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "paths/PLMTCPPathCore.h"

class PLMTCPPathFailedPolicies {
 public:
  explicit PLMTCPPathFailedPolicies(PLMTCPPathCore& path) : path_(path) {}
  PLMTCPPathFailedPolicies(const PLMTCPPathFailedPolicies&) = delete;
  PLMTCPPathFailedPolicies& operator=(const PLMTCPPathFailedPolicies&) = delete;

  // A failure of the server with this tag under the checkable policy; nothing without
  // all three.
  void addReasonForFailedServer(const std::optional<std::string>& reason, const std::optional<std::string>& serverTag,
                                const std::optional<std::string>& policyName);
  void markAvailableForCheckablePolicy(const std::string& policyName);
  void clear() { failedPolicies_.clear(); }

 private:
  PLMTCPPathCore& path_;
  std::map<std::string, uint64_t> failedPolicies_;
};
