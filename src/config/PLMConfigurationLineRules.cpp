#include "config/PLMConfigurationLineRules.h"

#include "config/PLMConfigurationError.h"
#include "config/PLMConfigurationReaderSupport.h"
#include "entries/PLMDNSServer.h"
#include "entries/PLMEntryText.h"
#include "entries/PLMHTTPBackend.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMServer.h"

namespace plm::config {

namespace {
PLMError grammarError(int64_t row, std::string_view line) {
  return PLMConfigurationError::line(PLMConfigurationErrorWrongGrammar, kPLMErrorKeyWrongGrammar, row, line);
}

std::vector<std::string> devicesOf(const PLMTaskEntry& task) {
  return task.requireDevices();
}
std::vector<std::string> devicesOf(const PLMHTTPBackend& backend) {
  return backend.requireDevices().value_or(std::vector<std::string>());
}

// A parsed line (nullptr when refused) that is dropped when limited to other devices.
template <class T>
LineOutcome<T> deviceLimitedLine(std::shared_ptr<T> entry, int64_t row, std::string_view line) {
  LineOutcome<T> out;
  if (!entry) {
    out.error = grammarError(row, line);
  } else if (!excludedByRequireDevices(devicesOf(*entry))) {
    out.entry = std::move(entry);
  }
  return out;
}
}  // namespace

LineOutcome<PLMRemoteResource> remoteResourceLine(uint64_t section, int64_t row, std::string_view line,
                                                  std::unordered_set<std::string>& urls, RemoteResourceRules rules) {
  LineOutcome<PLMRemoteResource> out;
  auto resource = PLMRemoteResource::remoteResourceWithConfigurationString(line, static_cast<int32_t>(row));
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
  std::string url = resource->URLString().value_or("");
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
    out.error =
        PLMConfigurationError::line(PLMConfigurationErrorDuplicatedName, kPLMErrorKeyDuplicatedServerTag, row, line);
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
    out.error =
        PLMConfigurationError::line(PLMConfigurationErrorDuplicatedName, kPLMErrorKeyDuplicatedPolicyName, row, line);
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

LineOutcome<PLMTaskEntry> taskLine(const PLMTaskParser& parser, int64_t row, std::string_view line) {
  return deviceLimitedLine(parser ? parser(line, static_cast<int32_t>(row)) : nullptr, row, line);
}

LineOutcome<PLMHTTPBackend> backendLine(int64_t row, std::string_view line) {
  return deviceLimitedLine(PLMHTTPBackend::backendWithConfigurationString(line, static_cast<int32_t>(row)), row, line);
}

}  // namespace plm::config
