#include "entries/PLMPolicyInfo.h"

#include "entries/PLMEntryText.h"
#include "entries/PLMPolicy.h"

PLM_REGISTER_ARCHIVABLE(PLMPolicyInfo)

std::shared_ptr<PLMPolicyInfo> PLMPolicyInfo::initWithPolicy(const PLMPolicy& policy) {
  if (policy.policyName() && plm_isBuiltInPolicyName(*policy.policyName())) return nullptr;
  auto info = std::make_shared<PLMPolicyInfo>();
  info->type_ = policy.type();
  info->policyName_ = policy.policyName();
  info->candidates_ = policy.candidates();
  info->networkCandidates_ = policy.networkCandidates();
  return info;
}

void PLMPolicyInfo::encodeWithCoder(PLMCoder& coder) const {
  coder.encodeUnsigned("type", type_);
  if (policyName_) coder.encodeObject("policyName", *policyName_);
  PLMValue::Array candidates;
  for (const auto& name : candidates_) candidates.emplace_back(name);
  coder.encodeObject("candidates", std::move(candidates));
  if (networkCandidates_) {
    PLMDictionary network;
    for (const auto& [ssid, member] : *networkCandidates_) network[ssid] = PLMValue(member);
    coder.encodeObject("networkCandidates", PLMValue(std::move(network)));
  }
}

std::shared_ptr<PLMPolicyInfo> PLMPolicyInfo::initWithCoder(const PLMCoder& coder) {
  auto info = std::make_shared<PLMPolicyInfo>();
  info->type_ = coder.decodeUnsigned("type");
  info->policyName_ = coder.decodeString("policyName");
  if (const auto* array = coder.decodeObject("candidates").array()) {
    for (const PLMValue& v : *array)
      if (const std::string* s = v.string()) info->candidates_.push_back(*s);
  }
  if (const auto* dictionary = coder.decodeObject("networkCandidates").dictionary()) {
    std::map<std::string, std::string> network;
    for (const auto& [ssid, member] : *dictionary)
      if (const std::string* s = member.string()) network[ssid] = *s;
    info->networkCandidates_ = std::move(network);
  }
  return info;
}
