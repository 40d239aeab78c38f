// TEMPORARY: the parts that need the entry parsers, until they are on main.
#include "config/PLMConfigurationManagerState.h"
#include "config/PLMConfigurationValidator.h"

using M = PLMConfigurationManager;
using State = M::State;


bool PLMConfigurationValidator::checkEntryLine(int64_t, std::string_view) { return true; }
bool PLMConfigurationValidator::checkFinalFilter() { return true; }
bool M::checkReferences(bool, PLMError*) { return true; }
bool M::reloadServersWithError(PLMError*) { return true; }
bool M::reloadPoliciesWithError(PLMError*) { return true; }
bool M::reloadFiltersWithError(PLMError*) { return true; }
bool M::reloadRewritesWithError(PLMError*) { return true; }
bool M::reloadDNSServersWithError(PLMError*) { return true; }
std::string M::addMissingRemoteResourcePolicesForConfiguration(std::string_view text, bool* changed) {
  if (changed) *changed = false;
  return std::string(text);
}
std::optional<std::vector<std::string>> M::remoteCachedMitMHostNamesWithHashString(const std::optional<std::string>&) {
  return std::nullopt;
}
