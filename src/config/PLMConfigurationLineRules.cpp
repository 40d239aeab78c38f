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
std::vector<std::string> devicesOf(const PLMTaskEntry& task) {
  return task.requireDevices();
}
std::vector<std::string> devicesOf(const PLMHTTPBackend& backend) {
  return backend.requireDevices().value_or(std::vector<std::string>());
}

// A line parsed by parse() that is dropped when limited to other devices.
template <class Parse>
auto deviceLimitedLine(uint64_t section, int64_t row, std::string_view line, Parse&& parse) {
  using T = typename decltype(parse())::element_type;
  LineOutcome<T> out;
  auto entry = parseLine(section, row, line, out.error, parse);
  if (entry && !excludedByRequireDevices(devicesOf(*entry))) out.entry = std::move(entry);
  return out;
}
}  // namespace

PLMError refusedLineError(uint64_t section, int64_t row, std::string_view line,
                          const std::optional<PLMLineRefusal>& reason) {
  PLMLineRefusal fallback{kPLMRefusalSectionGrammar, PLMConfigurationText::headerForSection(section)};
  return PLMConfigurationError::refusedLine(PLMConfigurationErrorWrongGrammar, kPLMErrorKeyWrongGrammar,
                                            reason.value_or(fallback), row, line);
}

LineOutcome<PLMRemoteResource> remoteResourceLine(uint64_t section, int64_t row, std::string_view line,
                                                  std::unordered_set<std::string>& urls, RemoteResourceRules rules) {
  LineOutcome<PLMRemoteResource> out;
  auto resource = parseLine(section, row, line, out.error, [&] {
    return PLMRemoteResource::remoteResourceWithConfigurationString(line, static_cast<int32_t>(row));
  });
  if (!resource) return out;
  auto forced = resource->policyName();
  bool forcesPolicy = forced && !forced->empty();
  if (section != PLMConfigurationSectionFilterRemote && forcesPolicy) {
    out.error = refusedLineError(section, row, line, PLMLineRefusal{kPLMRefusalOptionNotAllowed, "force-policy"});
    return out;
  }
  if (rules.refuseDeclaredPolicy && section != PLMConfigurationSectionServerRemote && resource->policyType() != 0) {
    out.error = refusedLineError(section, row, line, PLMLineRefusal{kPLMRefusalOptionNotAllowed, "as-policy"});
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
  auto server = parseLine(PLMConfigurationSectionServerLocal, row, line, out.error,
                          [&] { return PLMServer::serverWithConfigurationString(line, static_cast<int32_t>(row)); });
  if (!server) return out;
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
  auto policy = parseLine(PLMConfigurationSectionPolicy, row, line, out.error,
                          [&] { return PLMPolicy::policyWithConfigurationString(line); });
  if (!policy) return out;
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
  auto entry = parseLine(PLMConfigurationSectionDNS, row, line, out.error,
                         [&] { return PLMDNSServer::DNSServerWithConfigurationString(line); });
  if (!entry) return out;
  const char* refusal = nullptr;
  if (entry->serverType() == kPLMDNSServerDoH) {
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
  if (!kv || kv->key != word)
    return refusedLineError(PLMConfigurationSectionDNS, row, line,
                            PLMLineRefusal{kPLMRefusalCircumvent, std::string(word)});
  if (seen) {
    return PLMConfigurationError::lineWithInfix(PLMConfigurationErrorWrongGrammar, kPLMErrorKeyWrongGrammar,
                                                ", duplicated field, ", row, line);
  }
  seen = true;
  return std::nullopt;
}

LineOutcome<PLMTaskEntry> taskLine(const PLMTaskParser& parser, int64_t row, std::string_view line) {
  return deviceLimitedLine(PLMConfigurationSectionTaskLocal, row, line, [&]() -> std::shared_ptr<PLMTaskEntry> {
    return parser ? parser(line, static_cast<int32_t>(row)) : nullptr;
  });
}

LineOutcome<PLMHTTPBackend> backendLine(int64_t row, std::string_view line) {
  return deviceLimitedLine(PLMConfigurationSectionHTTPBackend, row, line, [&] {
    return PLMHTTPBackend::backendWithConfigurationString(line, static_cast<int32_t>(row));
  });
}

}  // namespace plm::config
