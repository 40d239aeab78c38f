#pragma once
// Filters and rewrites: the local sections merged with the resource caches, in load
// order, and (in the application) the same lists separated by their source for the
// panels. The tunnel keeps only what its filter database does not hold.
#include "config/PLMEntryList.h"
#include "platform/PLMError.h"

class PLMConfigurationManager;
class PLMFilter;
class PLMRewrite;
class PLMRemoteResourceContent;

class PLMConfigurationRuleSections {
 public:
  explicit PLMConfigurationRuleSections(PLMConfigurationManager& manager) : manager_(manager) {}
  PLMConfigurationRuleSections(const PLMConfigurationRuleSections&) = delete;
  PLMConfigurationRuleSections& operator=(const PLMConfigurationRuleSections&) = delete;

  bool reloadFiltersWithError(PLMError* error);
  bool reloadRewritesWithError(PLMError* error);

  PLMEntryList<PLMFilter> filters();
  PLMEntryList<PLMRewrite> rewrites();
  // Filled by the readers in the application only.
  PLMEntryList<PLMRemoteResourceContent> separatedFilters();
  PLMEntryList<PLMRemoteResourceContent> separatedRewrites();

 private:
  PLMConfigurationManager& manager_;
};
