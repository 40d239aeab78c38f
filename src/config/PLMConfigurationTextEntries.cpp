// Entries parsed from any text (nothing is stored): whole lists, one by one, and key
// lines; the completion that adds the policies the filter resources name but the text
// does not define.
#include "config/PLMConfigurationTextEntries.h"

#include <unordered_map>
#include <unordered_set>

#include "config/PLMConfigurationCaches.h"
#include "config/PLMConfigurationLineRules.h"
#include "config/PLMConfigurationReaderSupport.h"
#include "config/PLMConfigurationSections.h"
#include "entries/PLMEntryText.h"
#include "entries/PLMFilter.h"
#include "entries/PLMHTTPBackend.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMRewrite.h"
#include "entries/PLMServer.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMSystemInfo.h"

namespace {

// Walks one section of a text through `step`; an empty list and the error on failure.
template <class T, class Step>
std::vector<std::shared_ptr<T>> parseSection(std::optional<std::string_view> text, uint64_t section, Step step,
                                             PLMError* error) {
  std::vector<std::shared_ptr<T>> out;
  if (!text) {
    PLMConfigurationError::fill(
        error, PLMConfigurationError::make(PLMConfigurationErrorEmptyConfiguration, kPLMErrorKeyEmptyConfiguration));
    return out;
  }
  std::optional<PLMError> failure;
  plm::config::walkSection(*text, section, [&](int64_t row, std::string_view line) {
    auto outcome = step(row, line);
    if (outcome.error) {
      failure = std::move(outcome.error);
      return false;
    }
    if (outcome.entry) out.push_back(std::move(outcome.entry));
    return true;
  });
  if (failure) {
    PLMConfigurationError::fill(error, std::move(*failure));
    out.clear();
  }
  return out;
}

std::vector<std::shared_ptr<PLMRemoteResource>> resourcesIn(std::optional<std::string_view> text, uint64_t section,
                                                            PLMError* error) {
  std::unordered_set<std::string> urls;
  return parseSection<PLMRemoteResource>(
      text, section,
      [&](int64_t row, std::string_view line) {
        return plm::config::remoteResourceLine(section, row, line, urls, {.dropForOtherDevices = false});
      },
      error);
}

}  // namespace

std::vector<std::shared_ptr<PLMRemoteResource>> PLMConfigurationTextEntries::remoteServersInConfiguration(
    std::optional<std::string_view> text, PLMError* error) {
  return resourcesIn(text, PLMConfigurationSectionServerRemote, error);
}

std::vector<std::shared_ptr<PLMRemoteResource>> PLMConfigurationTextEntries::remoteFiltersInConfiguration(
    std::optional<std::string_view> text, PLMError* error) {
  return resourcesIn(text, PLMConfigurationSectionFilterRemote, error);
}

std::vector<std::shared_ptr<PLMServer>> PLMConfigurationTextEntries::serversInConfiguration(
    std::optional<std::string_view> text, PLMError* error) {
  PLMError failure;
  auto resources = remoteServersInConfiguration(text, &failure);
  if (failure.code != 0) {
    PLMConfigurationError::fill(error, std::move(failure));
    return {};
  }
  bool application = PLMSystemInfo::isContainerApp();
  std::string localLabel = application ? PLMConfigurationError::localized("PELLUMO_0572") : "";
  std::unordered_set<std::string> tags;
  auto servers = parseSection<PLMServer>(
      text, PLMConfigurationSectionServerLocal,
      [&](int64_t row, std::string_view line) {
        auto outcome = plm::config::localServerLine(row, line, tags);
        if (outcome.entry && application) outcome.entry->setRemoteSourceTag(localLabel);
        return outcome;
      },
      &failure);
  if (failure.code != 0) {
    PLMConfigurationError::fill(error, std::move(failure));
    return {};
  }
  auto& manager = PLMConfigurationManager::sharedManager();
  for (const auto& resource : resources) {
    auto hash = resource->resourceHash();
    if (!resource->enabled() || !hash) continue;
    for (auto& server : manager.caches().remoteCachedServersWithHashString(hash)) {
      std::string tag = server->tag().value_or("");
      if (tags.count(tag) || plm_isBuiltInPolicyName(tag)) {
        PLMConfigurationError::fill(
            error, PLMConfigurationError::described(PLMConfigurationErrorDuplicatedName,
                                                    PLMConfigurationError::localized(kPLMErrorKeyDuplicatedServerTag) +
                                                        ", " + tag + ", " + resource->URLString().value_or("")));
        return {};
      }
      server->setRemoteSourceMD5(hash);
      if (application) server->setRemoteSourceTag(resource->tag().value_or(""));
      tags.insert(tag);
      servers.push_back(std::move(server));
    }
  }
  return servers;
}

std::vector<std::shared_ptr<PLMPolicy>> PLMConfigurationTextEntries::policiesInConfiguration(
    std::optional<std::string_view> text, PLMError* error) {
  std::unordered_set<std::string> names;
  return parseSection<PLMPolicy>(
      text, PLMConfigurationSectionPolicy,
      [&](int64_t row, std::string_view line) { return plm::config::policyLine(row, line, names); }, error);
}

std::vector<std::shared_ptr<PLMFilter>> PLMConfigurationTextEntries::filtersInConfiguration(
    std::optional<std::string_view> text, PLMError* error) {
  remoteFiltersInConfiguration(text, error);
  return {};
}

std::string PLMConfigurationTextEntries::addMissingRemoteResourcePolicesForConfiguration(std::string_view text,
                                                                                         bool* contentChanged) {
  if (contentChanged) *contentChanged = false;
  std::string unchanged(text);
  PLMError error;
  auto filterResources = remoteFiltersInConfiguration(text, &error);
  if (error.code != 0 || filterResources.empty()) return unchanged;

  // Wanted names in order of first appearance, each with the URL that first wanted it.
  std::vector<std::string> wanted;
  std::unordered_map<std::string, std::string> wantedBy;
  auto want = [&](const std::string& name, const std::string& url) {
    if (wantedBy.emplace(name, url).second) wanted.push_back(name);
  };
  auto& manager = PLMConfigurationManager::sharedManager();
  for (const auto& resource : filterResources) {
    if (!resource->enabled()) continue;
    const auto& forced = resource->policyName();
    std::string url = resource->URLString().value_or("");
    if (forced && !forced->empty()) {
      want(plm_normalizedPolicyName(*forced), url);
    } else if (auto hash = resource->resourceHash()) {
      for (const auto& filter : manager.caches().remoteCachedFiltersWithHashString(hash))
        want(filter->policy().value_or(""), url);
    }
  }

  std::unordered_set<std::string> existing = {"proxy", "direct", "reject"};
  auto servers = serversInConfiguration(text, &error);
  if (error.code != 0) return unchanged;
  for (const auto& server : servers) existing.insert(server->tag().value_or(""));
  auto policies = policiesInConfiguration(text, &error);
  if (error.code != 0) return unchanged;
  for (const auto& policy : policies) existing.insert(policy->policyName().value_or(""));
  auto serverResources = remoteServersInConfiguration(text, &error);
  if (error.code != 0) return unchanged;
  for (const auto& resource : serverResources) {
    std::string tag = resource->tag().value_or("");
    if (resource->policyType() != 0 && !tag.empty() && !plm_isBuiltInPolicyName(tag)) existing.insert(tag);
  }

  std::vector<std::string> missing;
  for (const auto& name : wanted) {
    if (!existing.count(name)) missing.push_back(name);
  }
  if (missing.empty()) return unchanged;
  PLMTextRange header = PLMConfigurationSections::markRangeForSection(PLMConfigurationSectionPolicy, text);
  if (!header.found()) return unchanged;

  std::string lines;
  std::string listed;
  for (const auto& name : missing) {
    // A name from a downloaded cache must not put a line into the text that the policy
    // reader then refuses (or that carries options of its own).
    auto line = PLMPolicy::staticSimplePolicyWithName(name);
    auto policy = line ? PLMPolicy::policyWithConfigurationString(*line) : nullptr;
    if (!policy || policy->policyName() != name || policy->candidates().size() != 3) continue;
    lines += *line + "\n";
    listed += (listed.empty() ? "" : "\n") + name + ", " + wantedBy[name];
  }
  if (lines.empty()) return unchanged;
  // A header that ends the text without a line break keeps a line of its own.
  bool headerEndsLine = false;
  PLMConfigurationText::enumerateLines(text, [&](const PLMConfigurationLine& line) {
    if (line.range != header) return true;
    headerEndsLine = line.byteLength > line.content.size();
    return false;
  });
  if (!headerEndsLine) lines = "\n" + lines;
  auto completed = PLMConfigurationText::replacingRange(text, {header.end(), 0}, lines);
  if (!completed) return unchanged;

  PLMConfigurationManager::postUserNotification({kPLMNotificationIdentifierInfo,
                                                 PLMConfigurationError::localized("PELLUMO_0313"), "",
                                                 PLMConfigurationError::localized("PELLUMO_0314") + listed});
  if (contentChanged) *contentChanged = true;
  return *completed;
}

// ---- one by one ----

namespace plm::config {

// Walks section `section` of a text: parse(row, line) answers the entry or nullptr.
// An empty text reports code 1 once; the first line that does not parse reports
// code 2 and ends the walk.
template <class T, class Parse>
void enumerateSection(std::optional<std::string_view> text, uint64_t section, Parse parse,
                      const PLMConfigurationTextEntries::EnumerationBlock<T>& block) {
  if (!text || text->empty()) {
    PLMError error =
        PLMConfigurationError::make(PLMConfigurationErrorEmptyConfiguration, kPLMErrorKeyEmptyConfiguration);
    block(nullptr, &error);
    return;
  }
  walkSection(*text, section, [&](int64_t row, std::string_view line) {
    std::optional<PLMError> error;
    std::shared_ptr<T> entry = parseLine(section, row, line, error, [&] { return parse(row, line); });
    if (!entry) {
      block(nullptr, &*error);
      return false;
    }
    block(std::move(entry), nullptr);
    return true;
  });
}

// An entry class's parser of a line and its row as the parse step of a walk.
template <class T>
auto byRow(std::shared_ptr<T> (*parse)(std::string_view line, int32_t row)) {
  return [parse](int64_t row, std::string_view line) { return parse(line, static_cast<int32_t>(row)); };
}

}  // namespace plm::config

namespace {

void fetchMitMKey(std::optional<std::string_view> text, std::string_view key,
                  const PLMConfigurationTextEntries::FetchHandler& handler) {
  if (!text || text->empty()) {
    PLMError error =
        PLMConfigurationError::make(PLMConfigurationErrorEmptyConfiguration, kPLMErrorKeyEmptyConfiguration);
    handler(std::nullopt, &error);
    return;
  }
  auto search = plm::config::findKeyLine(*text, PLMConfigurationSectionMitM, key);
  if (search.error) {
    handler(std::nullopt, &*search.error);
  } else {
    handler(search.keyLine ? std::optional<std::string>(search.keyLine->value) : std::nullopt, nullptr);
  }
}

}  // namespace

void PLMConfigurationTextEntries::enumerateServersFromString(std::optional<std::string_view> text,
                                                             const EnumerationBlock<PLMServer>& block) {
  plm::config::enumerateSection<PLMServer>(text, PLMConfigurationSectionServerLocal,
                                           plm::config::byRow(&PLMServer::serverWithConfigurationString), block);
}

void PLMConfigurationTextEntries::enumerateFiltersFromString(std::optional<std::string_view> text,
                                                             const EnumerationBlock<PLMFilter>& block) {
  // The final filter is never reported; the tunnel hears only of the enabled filters
  // its filter database does not hold.
  bool tunnel = PLMSystemInfo::isPacketTunnelExtensionApp();
  plm::config::enumerateSection<PLMFilter>(
      text, PLMConfigurationSectionFilterLocal, plm::config::byRow(&PLMFilter::filterWithConfigurationString),
      [&](std::shared_ptr<PLMFilter> filter, const PLMError* error) {
        if (filter) {
          if (filter->type() == kPLMFilterTypeFinal) return;
          if (tunnel &&
              ((filter->type() >= kPLMFilterTypeHost && filter->type() <= kPLMFilterTypeIPASN) || filter->disabled()))
            return;
        }
        block(std::move(filter), error);
      });
}

void PLMConfigurationTextEntries::enumeratePolicessFromString(std::optional<std::string_view> text,
                                                              const EnumerationBlock<PLMPolicy>& block) {
  plm::config::enumerateSection<PLMPolicy>(
      text, PLMConfigurationSectionPolicy,
      [](int64_t, std::string_view line) { return PLMPolicy::policyWithConfigurationString(line); }, block);
}

void PLMConfigurationTextEntries::enumerateRewritesFromString(std::optional<std::string_view> text,
                                                              const EnumerationBlock<PLMRewrite>& block) {
  plm::config::enumerateSection<PLMRewrite>(text, PLMConfigurationSectionRewriteLocal,
                                            plm::config::byRow(&PLMRewrite::rewriteWithConfigurationString), block);
}

void PLMConfigurationTextEntries::enumerateTasksFromString(std::optional<std::string_view> text,
                                                           const EnumerationBlock<PLMTaskEntry>& block) {
  auto parser = PLMConfigurationManager::taskParser();
  plm::config::enumerateSection<PLMTaskEntry>(
      text, PLMConfigurationSectionTaskLocal,
      [&](int64_t row, std::string_view line) -> std::shared_ptr<PLMTaskEntry> {
        return parser ? parser(line, static_cast<int32_t>(row)) : nullptr;
      },
      block);
}

void PLMConfigurationTextEntries::enumerateBackendsFromString(std::optional<std::string_view> text,
                                                              const EnumerationBlock<PLMHTTPBackend>& block) {
  plm::config::enumerateSection<PLMHTTPBackend>(text, PLMConfigurationSectionHTTPBackend,
                                                plm::config::byRow(&PLMHTTPBackend::backendWithConfigurationString),
                                                block);
}

void PLMConfigurationTextEntries::fetchMitMDomainsFromString(std::optional<std::string_view> text,
                                                             const FetchHandler& handler) {
  fetchMitMKey(text, "hostname", handler);
}

void PLMConfigurationTextEntries::fetchSimpleCertificateMitMDomainsFromString(std::optional<std::string_view> text,
                                                                              const FetchHandler& handler) {
  fetchMitMKey(text, "simple_cert_hostname", handler);
}
