#pragma once
// The check that every name a filter or a policy uses exists: a built-in policy, a
// policy or a server. Run on the lists a reload holds, and by the validation on the
// entries of a text before anything is saved.
//
// A failure names the entry's line when it came from the configuration text
// ("<reason> "<name>", line <row>, <entry written back>"); an entry of a remote
// resource, which has no line there, keeps the form without it.
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/PLMError.h"

class PLMFilter;
class PLMPolicy;

class PLMConfigurationReferences {
 public:
  struct Options {
    bool everyError = false;             // go on after the first failure
    bool withHostWildcardLimit = false;  // more than 200 enabled host-wildcard filters fail
  };

  // `serverTags` and the policies' names make the known names with the built-in ones.
  static std::vector<PLMError> check(const std::vector<std::shared_ptr<const PLMPolicy>>& policies,
                                     const std::unordered_set<std::string_view>& serverTags,
                                     const std::vector<std::shared_ptr<const PLMFilter>>& filters, Options options);
};
