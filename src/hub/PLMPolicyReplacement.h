#pragma once
// Downloaded filters that are to become the local filters, and the policy names they
// route to that the configuration does not have: each unknown name is mapped onto a
// configured policy or a built-in one, the filters are rewritten with the choices, a
// final filter to "proxy" is added when the list has none, and [filter_local] is
// replaced by them. The choices are remembered (kPLMPolicyReplacement) for the next
// download, once the filters were written.
//
// Contract: main queue only.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMConfigurationAccess.h"
#include "platform/PLMValue.h"

class PLMFilter;
class PLMPolicySelections;

class PLMPolicyReplacement {
 public:
  // The downloaded lines; a line that does not read as a filter is left out.
  PLMPolicyReplacement(PLMConfigurationAccess configuration, const std::vector<std::string>& filterLines);
  ~PLMPolicyReplacement();

  // The policy names of the filters that are neither built in (in any letter case) nor
  // exactly a configured policy's name, in the order of first use.
  const std::vector<std::string>& unknownPolicies() const { return unknown_; }
  // Whether the names need mapping: some are unknown and the configuration has a policy.
  bool needed() const;
  size_t count() const { return filters_.size(); }

  // The names a choice may be: every configured policy's name, then PROXY, DIRECT, REJECT.
  std::vector<std::string> targets() const;
  // The first choice of each unknown name: its stored choice when that still is one of
  // the targets, else PROXY.
  std::map<std::string, std::string> initialChoices(const PLMDictionary& stored) const;

  // Writes the filters with `choices` (built-in names lower-cased) as the local filters,
  // then merges the choices into the stored map, loads the configuration again and
  // announces the change. Answers the number of filters written (an added final one
  // included), or none when the configuration refused them: nothing is stored then.
  std::optional<size_t> apply(const std::map<std::string, std::string>& choices, PLMPolicySelections& selections) const;

 private:
  std::vector<std::string> configuredPolicyNames() const;

  PLMConfigurationAccess configuration_;
  std::vector<std::string> lines_;
  std::vector<std::shared_ptr<const PLMFilter>> filters_;
  std::vector<std::string> unknown_;
};
