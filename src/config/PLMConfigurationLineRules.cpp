#include "config/PLMConfigurationLineRules.h"

#include "config/PLMConfigurationError.h"
#include "config/PLMConfigurationManagerState.h"
#include "entries/PLMEntryText.h"
#include "entries/PLMDNSServer.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMServer.h"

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

LineOutcome<PLMServer> localServerLine(int64_t row, std::string_view line, std::unordered_set<std::string>& tags) {
  LineOutcome<PLMServer> out;
  auto server = PLMServer::serverWithConfigurationString(line, static_cast<int32_t>(row));
  if (!server) {
    out.error = grammarError(row, line);
    return out;
  }
  std::string tag = server->tag().value_or("");
  if (tags.count(tag) || plm_isBuiltInPolicyName(tag)) {
    out.error = PLMConfigurationError::line(PLMConfigurationErrorDuplicatedName, kPLMErrorKeyDuplicatedServerTag, row,
                                            line);
    return out;
  }
  tags.insert(std::move(tag));
  out.entry = std::move(server);
  return out;
}

LineOutcome<PLMPolicy> policyLine(int64_t row, std::string_view line, std::unordered_set<std::string>& names) {
  LineOutcome<PLMPolicy> out;
  auto policy = PLMPolicy::policyWithConfigurationString(line);
  if (!policy) {
    out.error = grammarError(row, line);
    return out;
  }
  std::string name = policy->policyName().value_or("");
  if (!names.insert(name).second) {
    out.error = PLMConfigurationError::line(PLMConfigurationErrorDuplicatedName, kPLMErrorKeyDuplicatedPolicyName, row,
                                            line);
    return out;
  }
  policy->setRowInConfiguration(static_cast<int32_t>(row));
  out.entry = std::move(policy);
  return out;
}

LineOutcome<PLMDNSServer> dnsEntryLine(int64_t row, std::string_view line, DNSListsSeen& seen) {
  LineOutcome<PLMDNSServer> out;
  auto entry = PLMDNSServer::DNSServerWithConfigurationString(line);
  const char* refusal = nullptr;
  if (!entry) {
    refusal = kPLMErrorKeyWrongGrammar;
  } else if (entry->serverType() == kPLMDNSServerDoH) {
    if (seen.doh) refusal = kPLMErrorKeyMultiDoH;
    seen.doh = true;
  } else if (entry->serverType() == kPLMDNSServerDoQ) {
    if (seen.doq) refusal = kPLMErrorKeyMultiDoQ;
    seen.doq = true;
  }
  if (refusal) {
    out.error = PLMConfigurationError::line(PLMConfigurationErrorWrongGrammar, refusal, row, line);
  } else {
    out.entry = std::move(entry);
  }
  return out;
}

std::optional<PLMError> circumventLineError(int64_t row, std::string_view line, std::string_view word, bool& seen) {
  auto kv = PLMConfigurationText::keyValue(line);
  if (!kv || kv->key != word) return grammarError(row, line);
  if (seen) {
    return PLMConfigurationError::lineWithInfix(PLMConfigurationErrorWrongGrammar, kPLMErrorKeyWrongGrammar,
                                                ", duplicated field, ", row, line);
  }
  seen = true;
  return std::nullopt;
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
