#include "config/PLMConfigurationLineRules.h"

#include "config/PLMConfigurationError.h"
#include "config/PLMConfigurationManagerState.h"

namespace plm::config {

namespace {
PLMError grammarError(int64_t row, std::string_view line) {
  return PLMConfigurationError::line(PLMConfigurationErrorWrongGrammar, kPLMErrorKeyWrongGrammar, row, line);
}
}  // namespace

LineOutcome<PLMRemoteResourceEntry> remoteResourceLine(uint64_t section, int64_t row, std::string_view line,
                                                       const PLMConfigurationEntryParsers& parsers,
                                                       std::unordered_set<std::string>& urls,
                                                       RemoteResourceRules rules) {
  LineOutcome<PLMRemoteResourceEntry> out;
  auto resource = parsers.remoteResource ? parsers.remoteResource(line, static_cast<int32_t>(row)) : nullptr;
  if (!resource) {
    out.error = grammarError(row, line);
    return out;
  }
  auto forced = resource->policyName();
  bool forcesPolicy = forced && !forced->empty();
  if (section != PLMConfigurationSectionFilterRemote && forcesPolicy) {
    out.error = grammarError(row, line);
    return out;
  }
  if (rules.refuseDeclaredPolicy && section != PLMConfigurationSectionServerRemote && resource->policyType() != 0) {
    out.error = grammarError(row, line);
    return out;
  }
  std::string url = resource->URLString();
  if (urls.count(url)) {
    bool server = section == PLMConfigurationSectionServerRemote;
    out.error = PLMConfigurationError::line(
        server ? PLMConfigurationErrorDuplicatedRemoteServer : PLMConfigurationErrorDuplicatedRemoteFilter,
        server ? kPLMErrorKeyDuplicatedRemoteServer : kPLMErrorKeyDuplicatedRemoteFilter, row, line);
    return out;
  }
  if (rules.dropForOtherDevices && excludedByRequireDevices(resource->requireDevices())) return out;
  urls.insert(std::move(url));
  out.entry = std::move(resource);
  return out;
}

template <class T>
LineOutcome<T> deviceLimitedLine(const PLMConfigurationEntryParsers::Parser<T>& parser, int64_t row,
                                 std::string_view line) {
  LineOutcome<T> out;
  auto entry = parser ? parser(line, static_cast<int32_t>(row)) : nullptr;
  if (!entry) {
    out.error = grammarError(row, line);
  } else if (!excludedByRequireDevices(entry->requireDevices())) {
    out.entry = std::move(entry);
  }
  return out;
}

template LineOutcome<PLMTaskEntry> deviceLimitedLine(const PLMConfigurationEntryParsers::Parser<PLMTaskEntry>&,
                                                     int64_t, std::string_view);
template LineOutcome<PLMHTTPBackendEntry> deviceLimitedLine(
    const PLMConfigurationEntryParsers::Parser<PLMHTTPBackendEntry>&, int64_t, std::string_view);

}  // namespace plm::config
