#include "hub/PLMPolicyReplacement.h"

#include <algorithm>

#include "config/PLMConfigurationEditor.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMEntryText.h"
#include "entries/PLMFilter.h"
#include "entries/PLMPolicy.h"
#include "hub/PLMPolicySelections.h"

namespace {

bool listed(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::vector<std::string> PLMPolicyReplacement::configuredPolicyNames() const {
  std::vector<std::string> out;
  if (auto policies = configuration_.manager().entries().policies())
    for (const auto& policy : *policies)
      if (policy->policyName()) out.push_back(*policy->policyName());
  return out;
}

PLMPolicyReplacement::PLMPolicyReplacement(PLMConfigurationAccess configuration,
                                           const std::vector<std::string>& filterLines)
    : configuration_(std::move(configuration)) {
  const auto known = configuredPolicyNames();
  for (const auto& line : filterLines) {
    auto filter = PLMFilter::filterWithConfigurationString(line, 0);
    if (!filter) continue;
    filters_.push_back(filter);
    const std::string policy = filter->policy().value_or("");
    if (policy.empty() || plm_isBuiltInPolicyName(policy) || listed(known, policy) || listed(unknown_, policy))
      continue;
    unknown_.push_back(policy);
  }
}

PLMPolicyReplacement::~PLMPolicyReplacement() = default;

bool PLMPolicyReplacement::needed() const {
  return !unknown_.empty() && !configuredPolicyNames().empty();
}

std::vector<std::string> PLMPolicyReplacement::targets() const {
  auto out = configuredPolicyNames();
  for (const char* builtIn : {"PROXY", "DIRECT", "REJECT"}) out.push_back(builtIn);
  return out;
}

std::map<std::string, std::string> PLMPolicyReplacement::initialChoices(const PLMDictionary& stored) const {
  const auto known = targets();
  std::map<std::string, std::string> out;
  for (const auto& name : unknown_) {
    auto it = stored.find(name);
    const std::string* choice = it != stored.end() ? it->second.string() : nullptr;
    out[name] = choice && listed(known, *choice) ? *choice : "PROXY";
  }
  return out;
}

std::optional<size_t> PLMPolicyReplacement::apply(const std::map<std::string, std::string>& choices,
                                                  PLMPolicySelections& selections) const {
  std::vector<std::shared_ptr<const PLMFilter>> written;
  bool hasFinal = false;
  for (const auto& filter : filters_) {
    auto copy = std::make_shared<PLMFilter>(*filter);
    if (auto it = choices.find(copy->policy().value_or("")); it != choices.end())
      copy->setPolicy(plm_normalizedPolicyName(it->second));
    hasFinal = hasFinal || copy->type() == kPLMFilterTypeFinal;
    written.push_back(std::move(copy));
  }
  if (!hasFinal) written.push_back(PLMFilter::filterWithType(kPLMFilterTypeFinal, std::nullopt, "proxy"));
  if (!configuration_.manager().editor().updateDefaultConfigurationByReplacingFilters(written)) return std::nullopt;
  // Remembered only once the filters that use them are written.
  PLMDictionary map = selections.policyReplacementMap();
  for (const auto& [from, to] : choices) map[from] = PLMValue(to);
  selections.setPolicyReplacementMap(map);
  configuration_.reloadAndAnnounce(PLMConfigurationEdit::Saved, true);
  return written.size();
}
