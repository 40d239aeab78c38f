// Entry sections: remote resources, servers, policies, tasks and HTTP backends.
#include "config/PLMConfigurationEntrySections.h"

#include "config/PLMConfigurationCaches.h"
#include "config/PLMConfigurationLineRules.h"
#include "config/PLMConfigurationReaderSupport.h"
#include "entries/PLMEntryText.h"
#include "entries/PLMHTTPBackend.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMRegularExpression.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMServer.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMUserDefaults.h"

using State = PLMConfigurationSnapshot;

namespace plm::config {

// Collects the entries of one section through `step`; false with the first error.
template <class T, class Step>
bool collectSection(std::string_view text, uint64_t section, Step step, std::vector<std::shared_ptr<T>>& out,
                    std::optional<PLMError>& failure) {
  walkSection(text, section, [&](int64_t row, std::string_view line) {
    LineOutcome<T> outcome = step(row, line);
    if (outcome.error) {
      failure = std::move(outcome.error);
      return false;
    }
    if (outcome.entry) out.push_back(std::move(outcome.entry));
    return true;
  });
  return !failure;
}

}  // namespace plm::config

namespace {

using plm::config::freeze;

// A reader that stores its whole list, or an empty list after any error.
template <class T, class Step>
bool readList(PLMConfigurationManager& manager, uint64_t section, std::optional<PLMEntryList<T>> State::*field,
              Step step, PLMError* error) {
  std::vector<std::shared_ptr<T>> entries;
  std::optional<PLMError> failure;
  auto text = plm::config::readerText(manager, error);
  if (text) plm::config::collectSection<T>(*text, section, step, entries, failure);
  bool ok = text && !failure;
  auto list = ok ? freeze(std::move(entries)) : plm::config::emptyList<T>();
  manager.snapshot().store([&](State& s) { s.*field = list; });
  if (failure) PLMConfigurationError::fill(error, std::move(*failure));
  return ok;
}

bool readRemoteSection(PLMConfigurationManager& manager, uint64_t section,
                       std::optional<PLMEntryList<PLMRemoteResource>> State::*field, PLMError* error) {
  std::unordered_set<std::string> urls;
  return readList<PLMRemoteResource>(
      manager, section, field,
      [&](int64_t row, std::string_view line) { return plm::config::remoteResourceLine(section, row, line, urls, {}); },
      error);
}

}  // namespace

bool PLMConfigurationEntrySections::reloadRemoteServersWithError(PLMError* error) {
  return readRemoteSection(manager_, PLMConfigurationSectionServerRemote, &State::remoteServers, error);
}
bool PLMConfigurationEntrySections::reloadRemoteFiltersWithError(PLMError* error) {
  return readRemoteSection(manager_, PLMConfigurationSectionFilterRemote, &State::remoteFilters, error);
}
bool PLMConfigurationEntrySections::reloadRemoteRewritesWithError(PLMError* error) {
  return readRemoteSection(manager_, PLMConfigurationSectionRewriteRemote, &State::remoteRewrites, error);
}

namespace {

// "⚠︎ " (warning sign, text-style selector, blank) marks a cached server whose tag
// another server already has.
constexpr const char* kRepeatedTagMark = "\xE2\x9A\xA0\xEF\xB8\x8E ";

bool labelsSources() {
  return PLMSystemInfo::isContainerApp() || PLMSystemInfo::isRunningOnMac();
}

// Keeps the built-in "proxy" policy pointed at a server that exists.
void repairPolicyMap(const std::vector<std::shared_ptr<PLMServer>>& servers) {
  auto defaults = PLMUserDefaults::group();
  PLMDictionary map = defaults->dictionaryForKey(kPLMPolicyMap).value_or(PLMDictionary());
  auto selected = map.find("proxy");
  if (selected != map.end()) {
    std::string tag = selected->second.stringValue();
    for (const auto& server : servers) {
      if (server->tag().value_or("") == tag) return;
    }
    if (servers.empty()) {
      map.erase(selected);
    } else {
      selected->second = servers.front()->tag().value_or("");
    }
  } else {
    if (servers.empty()) return;
    map["proxy"] = servers.front()->tag().value_or("");
  }
  defaults->setObject(kPLMPolicyMap, std::move(map));
}

}  // namespace

bool PLMConfigurationEntrySections::reloadServersWithError(PLMError* error) {
  auto text = plm::config::readerText(manager_, error);
  std::vector<std::shared_ptr<PLMServer>> servers;
  std::optional<PLMError> failure;
  std::unordered_set<std::string> tags;
  bool labels = labelsSources();
  if (text) {
    std::string localLabel = labels ? PLMConfigurationError::localized("PELLUMO_0572") : "";
    plm::config::collectSection<PLMServer>(
        *text, PLMConfigurationSectionServerLocal,
        [&](int64_t row, std::string_view line) {
          auto outcome = plm::config::localServerLine(row, line, tags);
          if (outcome.entry && labels) outcome.entry->setRemoteSourceTag(localLabel);
          return outcome;
        },
        servers, failure);
  }
  if (!text || failure) {
    manager_.snapshot().store([](State& s) { s.servers = plm::config::emptyList<PLMServer>(); });
    if (failure) PLMConfigurationError::fill(error, std::move(*failure));
    return false;
  }

  auto resources = remoteServers();
  bool application = PLMSystemInfo::isContainerApp();
  for (bool inserted : {true, false}) {
    for (const auto& resource : *resources) {
      if (failure) break;
      if (!resource->enabled() || resource->isInsertedResource() != inserted) continue;
      auto hash = resource->resourceHash();
      if (!hash) continue;
      auto imagePath = application ? resource->policyImagePath() : std::nullopt;
      for (auto& server : manager_.caches().remoteCachedServersWithHashString(hash)) {
        if (imagePath) server->setRemoteResourceImagePath(imagePath);
        std::string tag = server->tag().value_or("");
        while (tags.count(tag)) tag = kRepeatedTagMark + tag;
        server->setTag(tag);
        if (plm_isBuiltInPolicyName(tag)) {
          failure = PLMConfigurationError::described(PLMConfigurationErrorDuplicatedName,
                                                     PLMConfigurationError::localized(kPLMErrorKeyDuplicatedServerTag) +
                                                         ", " + tag + ", " + resource->URLString().value_or(""));
          break;
        }
        server->setRemoteSourceMD5(hash);
        if (labels) server->setRemoteSourceTag(resource->tag().value_or(""));
        tags.insert(tag);
        servers.push_back(std::move(server));
      }
    }
  }
  // After an error in the caches the servers gathered so far stay.
  auto list = plm::config::freeze(servers);
  manager_.snapshot().store([&](State& s) { s.servers = list; });
  if (failure) {
    PLMConfigurationError::fill(error, std::move(*failure));
    return false;
  }
  repairPolicyMap(servers);
  return true;
}

bool PLMConfigurationEntrySections::reloadPoliciesWithError(PLMError* error) {
  auto text = plm::config::readerText(manager_, error);
  std::vector<std::shared_ptr<PLMPolicy>> policies;
  std::optional<PLMError> failure;
  std::unordered_set<std::string> names;
  if (text) {
    plm::config::collectSection<PLMPolicy>(
        *text, PLMConfigurationSectionPolicy,
        [&](int64_t row, std::string_view line) { return plm::config::policyLine(row, line, names); }, policies,
        failure);
  }
  if (!text || failure) {
    manager_.snapshot().store([](State& s) { s.policies = plm::config::emptyList<PLMPolicy>(); });
    if (failure) PLMConfigurationError::fill(error, std::move(*failure));
    return false;
  }

  auto resources = remoteServers();
  auto servers = this->servers();
  auto compile = [](const std::optional<std::string>& pattern) -> std::shared_ptr<const PLMRegularExpression> {
    if (!pattern || pattern->empty()) return nullptr;
    return PLMRegularExpression::compile(*pattern);
  };
  for (auto& policy : policies) {
    if (!policy->policyFromRemoteServer()) continue;
    auto resourcePattern = compile(policy->resourceTagRegxString());
    auto serverPattern = compile(policy->serverTagRegxString());
    std::vector<std::string> members = policy->specificCandidates();
    std::unordered_set<std::string> memberSet(members.begin(), members.end());
    std::unordered_set<std::string> hashes;
    for (const auto& resource : *resources) {
      std::string tag = resource->tag().value_or("");
      if (!resource->enabled() || tag.empty() || (resourcePattern && !resourcePattern->search(tag))) continue;
      if (auto hash = resource->resourceHash()) hashes.insert(*hash);
    }
    for (const auto& server : *servers) {
      std::string tag = server->tag().value_or("");
      auto source = server->remoteSourceMD5();
      if (tag.empty() || !source || !hashes.count(*source)) continue;
      if (serverPattern && !serverPattern->search(tag)) continue;
      if (memberSet.insert(tag).second) members.push_back(tag);
    }
    policy->setCandidates(std::move(members));
  }
  for (const auto& resource : *resources) {
    std::string tag = resource->tag().value_or("");
    if (!resource->enabled() || resource->policyType() == 0 || tag.empty() || names.count(tag) ||
        plm_isBuiltInPolicyName(tag)) {
      continue;
    }
    auto hash = resource->resourceHash();
    if (!hash) continue;
    std::vector<std::string> members;
    for (const auto& server : *servers) {
      if (server->remoteSourceMD5() == hash) members.push_back(server->tag().value_or(""));
    }
    auto policy =
        PLMPolicy::initWithType(resource->policyType(), tag, members, std::nullopt, resource->policyImagePath());
    if (!policy) continue;
    policy->setRowInConfiguration(0);
    policy->setPolicyFromRemoteServer(true);
    policies.push_back(std::move(policy));
  }
  auto list = plm::config::freeze(std::move(policies));
  manager_.snapshot().store([&](State& s) { s.policies = list; });
  return true;
}

bool PLMConfigurationEntrySections::reloadTasksWithError(PLMError* error) {
  auto parser = PLMConfigurationManager::taskParser();
  return readList<PLMTaskEntry>(
      manager_, PLMConfigurationSectionTaskLocal, &State::tasks,
      [&](int64_t row, std::string_view line) { return plm::config::taskLine(parser, row, line); }, error);
}

bool PLMConfigurationEntrySections::reloadHTTPBackendsWithError(PLMError* error) {
  return readList<PLMHTTPBackend>(
      manager_, PLMConfigurationSectionHTTPBackend, &State::backends,
      [](int64_t row, std::string_view line) { return plm::config::backendLine(row, line); }, error);
}

// ---- getters ----

namespace {
template <class T>
PLMEntryList<T> loadList(PLMConfigurationManager& manager, std::optional<PLMEntryList<T>> State::*field,
                         PLMConfigurationEntrySections& section,
                         bool (PLMConfigurationEntrySections::*reader)(PLMError*), const char* logText) {
  return plm::config::loadValue<PLMEntryList<T>>(manager, field, section, reader, plm::config::emptyList<T>(), logText);
}
}  // namespace

PLMEntryList<PLMRemoteResource> PLMConfigurationEntrySections::remoteServers() {
  return loadList(manager_, &State::remoteServers, *this, &PLMConfigurationEntrySections::reloadRemoteServersWithError,
                  "reload remote servers with error");
}
PLMEntryList<PLMRemoteResource> PLMConfigurationEntrySections::remoteFilters() {
  return loadList(manager_, &State::remoteFilters, *this, &PLMConfigurationEntrySections::reloadRemoteFiltersWithError,
                  "reload remote filters with error");
}
PLMEntryList<PLMRemoteResource> PLMConfigurationEntrySections::remoteRewrites() {
  return loadList(manager_, &State::remoteRewrites, *this,
                  &PLMConfigurationEntrySections::reloadRemoteRewritesWithError, "reload remote rewrite with error");
}
PLMEntryList<PLMServer> PLMConfigurationEntrySections::servers() {
  return loadList(manager_, &State::servers, *this, &PLMConfigurationEntrySections::reloadServersWithError,
                  "reload servers with error");
}
PLMEntryList<PLMPolicy> PLMConfigurationEntrySections::policies() {
  return loadList(manager_, &State::policies, *this, &PLMConfigurationEntrySections::reloadPoliciesWithError,
                  "reload policies with error");
}
PLMEntryList<PLMTaskEntry> PLMConfigurationEntrySections::tasks() {
  return loadList(manager_, &State::tasks, *this, &PLMConfigurationEntrySections::reloadTasksWithError,
                  "reload tasks with error");
}
PLMEntryList<PLMHTTPBackend> PLMConfigurationEntrySections::backends() {
  return loadList(manager_, &State::backends, *this, &PLMConfigurationEntrySections::reloadHTTPBackendsWithError,
                  "reload backends with error");
}

namespace {
// What a purge leaves: an empty list that is told apart from a configuration without
// servers. Never destroyed, as the empty lists are not.
const PLMEntryList<PLMServer>& purgedServers() {
  static const auto* purged =
      new PLMEntryList<PLMServer>(std::make_shared<const std::vector<std::shared_ptr<const PLMServer>>>());
  return *purged;
}
}  // namespace

bool PLMConfigurationEntrySections::purgeAllServers() {
  manager_.snapshot().store([](State& s) { s.servers = purgedServers(); });
  return true;
}

bool PLMConfigurationEntrySections::serversPurged() {
  auto held = manager_.snapshot().read(&State::servers);
  return held && *held == purgedServers();
}
