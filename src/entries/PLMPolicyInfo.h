#pragma once
// The snapshot of one configured policy that the engine sends the application in its
// servers-and-policies reply ("policy-info"): type, name, candidates and the
// network-specific candidates. The built-in policies have none.
//
// Archived keys: type (integer), policyName (string), candidates (array of strings),
// networkCandidates (dictionary of strings).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMArchiver.h"

class PLMPolicy;

class PLMPolicyInfo : public PLMArchivable {
 public:
  PLMPolicyInfo() = default;
  // nullptr for a policy named "proxy", "direct" or "reject" in any letter case.
  static std::shared_ptr<PLMPolicyInfo> initWithPolicy(const PLMPolicy& policy);

  uint64_t type() const { return type_; }
  const std::optional<std::string>& policyName() const { return policyName_; }
  const std::vector<std::string>& candidates() const { return candidates_; }
  const std::optional<std::map<std::string, std::string>>& networkCandidates() const { return networkCandidates_; }

  std::shared_ptr<PLMPolicyInfo> copy() const { return std::make_shared<PLMPolicyInfo>(*this); }
  bool operator==(const PLMPolicyInfo& other) const {
    return type_ == other.type_ && policyName_ == other.policyName_ && candidates_ == other.candidates_ &&
           networkCandidates_ == other.networkCandidates_;
  }

  std::string archiveClassName() const override { return "PLMPolicyInfo"; }
  void encodeWithCoder(PLMCoder& coder) const override;
  static std::shared_ptr<PLMPolicyInfo> initWithCoder(const PLMCoder& coder);

 private:
  uint64_t type_ = 0;
  std::optional<std::string> policyName_;
  std::vector<std::string> candidates_;
  std::optional<std::map<std::string, std::string>> networkCandidates_;
};
