#include "config/PLMConfigurationReferences.h"

#include <fmt/format.h>

#include "config/PLMConfigurationError.h"
#include "entries/PLMFilter.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMPolicyKindInfo.h"

namespace {

constexpr int64_t kHostWildcardLimit = 200;

// `reason` "name", line N, <line written back>; without a line, `partForm`.
PLMError failure(int64_t code, const std::string& reason, const std::string& name, int32_t row,
                 const std::string& written, std::string partForm) {
  if (row > 0)
    return PLMConfigurationError::described(code, fmt::format("{} \"{}\", line {}, {}", reason, name, row, written),
                                            row);
  return PLMConfigurationError::described(code, std::move(partForm));
}

}  // namespace

std::vector<PLMError> PLMConfigurationReferences::check(const std::vector<std::shared_ptr<const PLMPolicy>>& policies,
                                                        const std::unordered_set<std::string_view>& serverTags,
                                                        const std::vector<std::shared_ptr<const PLMFilter>>& filters,
                                                        Options options) {
  // Views into the entry lists held by the caller: a subscription's thousands of tags
  // are not copied again.
  auto nameOf = [](const std::optional<std::string>& name) { return name ? std::string_view(*name) : ""; };
  std::unordered_set<std::string_view> known = {"proxy", "direct", "reject"};
  known.reserve(policies.size() + serverTags.size() + 3);
  for (const auto& policy : policies) known.insert(nameOf(policy->policyName()));
  known.insert(serverTags.begin(), serverTags.end());
  std::vector<PLMError> errors;
  auto fail = [&](PLMError error) {
    errors.push_back(std::move(error));
    return !options.everyError;
  };

  const std::string unknown = PLMConfigurationError::localized(kPLMErrorKeyUnknownPolicy);
  int64_t hostWildcards = 0;
  for (const auto& filter : filters) {
    if (filter->disabled()) continue;
    std::string policy = filter->policy().value_or("");
    if (!known.count(policy)) {
      std::string written = filter->filterConfigurationString();
      int32_t row = filter->remoteResourceURL() ? 0 : filter->rowInConfiguration();
      if (fail(failure(PLMConfigurationErrorUnknownPolicy, unknown, policy, row, written,
                       fmt::format("{} \"{}\" <- \"{}\"", unknown, policy, written))))
        return errors;
    }
    if (filter->type() == kPLMFilterTypeHostWildcard) hostWildcards++;
  }
  if (options.withHostWildcardLimit && errors.empty() && hostWildcards > kHostWildcardLimit) {
    errors.push_back(
        PLMConfigurationError::make(PLMConfigurationErrorTooManyHostWildcards, kPLMErrorKeyTooManyHostWildcards));
    return errors;
  }

  const std::string wrong = PLMConfigurationError::localized(kPLMErrorKeyWrongPolicy);
  for (const auto& policy : policies) {
    std::string name = policy->policyName().value_or("");
    std::string written = policy->policyConfigurationString().value_or("");
    int32_t row = policy->rowInConfiguration();
    const PLMPolicyKindInfo* kind = PLMPolicyKindInfo::of(policy->type());
    const bool serversOnly = kind && kind->balancing();
    for (const auto& member : policy->candidates()) {
      if (!known.count(member)) {
        if (fail(failure(PLMConfigurationErrorUnknownPolicy, unknown, member, row, written,
                         fmt::format("{}\n\"{}\" <- \"{}\"", unknown, member, name))))
          return errors;
      } else if (serversOnly && !serverTags.count(member)) {
        if (fail(failure(PLMConfigurationErrorWrongPolicy, wrong, member, row, written,
                         fmt::format("{}\n\"{}\" <- \"{}\"", wrong, member, name))))
          return errors;
      }
    }
    if (const auto& network = policy->networkCandidates()) {
      for (const auto& [ssid, member] : *network) {
        if (known.count(member)) continue;
        if (fail(failure(PLMConfigurationErrorUnknownPolicy, unknown, member, row, written,
                         fmt::format("{} \"{}\" <- \"{}\"", unknown, member, name))))
          return errors;
      }
    }
  }
  return errors;
}
