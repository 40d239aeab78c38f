// Writing the remote-resource caches (application only), their plain texts, file
// locations and dates, their removal, and the saved HTTP records. A writer keeps the
// configuration consistent with what it stored: policies that listed a server
// resource's servers follow them, and policies a filter resource names are added.
#include <algorithm>
#include <unordered_set>

#include "config/PLMCacheFile.h"
#include "config/PLMConfigurationManagerState.h"
#include "entries/PLMEntryText.h"
#include "entries/PLMFilter.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMRewrite.h"
#include "entries/PLMServer.h"
#include "foundation/PLMFileManager.h"
#include "platform/PLMFiles.h"

using M = PLMConfigurationManager;
using plm::config::cacheFilePath;

namespace {

constexpr uint64_t kFinalFilterType = 10;
constexpr const char* kRewriteSuffix = "-rewrite";

std::optional<std::string> nonEmptyText(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  auto text = PLMFiles::readText(*path);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

struct Written {
  bool ok = false;
  bool changed = false;
};

Written writeCache(const std::string& path, const std::string& content) {
  Written w;
  w.ok = plm::config::updateCacheFile(path, content, &w.changed);
  return w;
}

std::string serverContent(const std::vector<std::shared_ptr<PLMServer>>& servers) {
  std::string content;
  for (const auto& server : servers) {
    std::string line = server ? server->serverConfigurationString() : std::string();
    if (!line.empty()) content += line + "\n";
  }
  return content;
}

std::string filterContent(const std::vector<std::shared_ptr<PLMFilter>>& filters) {
  std::string content;
  for (const auto& filter : filters) {
    if (!filter || filter->type() == kFinalFilterType) continue;
    std::string line = filter->filterConfigurationString();
    if (!line.empty()) content += line + "\n";
  }
  return content;
}

bool followsServerResources(const PLMPolicy& policy) {
  if (policy.policyFromRemoteServer()) return false;
  switch (policy.type()) {
    case kPLMPolicyTypeStatic:
    case kPLMPolicyTypeAvailable:
    case kPLMPolicyTypeRoundRobin:
    case kPLMPolicyTypeDestinationHash:
    case kPLMPolicyTypeLeastConnected:
    case kPLMPolicyTypeURLLatencyBenchmark:
      return true;
    default:
      return false;
  }
}

// Policies whose members were the old servers follow the new ones.
void followServers(M& manager, const std::string& oldContent, const std::vector<std::shared_ptr<PLMServer>>& servers,
                   std::vector<std::string>* removedServers, std::vector<std::string>* addedServers) {
  std::unordered_set<std::string> oldTags;
  PLMConfigurationText::enumerateLines(oldContent, [&](const PLMConfigurationLine& line) {
    if (auto server = PLMServer::serverWithConfigurationString(line.content, 0))
      oldTags.insert(server->tag().value_or(""));
    return true;
  });
  std::vector<std::string> newTags;
  std::unordered_set<std::string> newSet;
  for (const auto& server : servers) {
    if (!server || server->serverConfigurationString().empty()) continue;
    std::string tag = server->tag().value_or("");
    if (newSet.insert(tag).second) newTags.push_back(tag);
  }
  if (oldTags == newSet) return;

  std::unordered_set<std::string> removed;
  for (const auto& tag : oldTags)
    if (!newSet.count(tag)) removed.insert(tag);
  if (removedServers) removedServers->insert(removedServers->end(), removed.begin(), removed.end());
  if (addedServers)
    for (const auto& tag : newTags)
      if (!oldTags.count(tag)) addedServers->push_back(tag);

  std::vector<std::shared_ptr<const PLMPolicy>> originals, replacements;
  auto policies = manager.policies();
  for (const auto& policy : *policies) {
    if (!followsServerResources(*policy)) continue;
    const auto& candidates = policy->candidates();
    std::unordered_set<std::string> candidateSet(candidates.begin(), candidates.end());
    std::vector<std::string> next;
    if (candidateSet == oldTags) {
      next = newTags;  // the policy is the whole resource
    } else if (std::any_of(candidates.begin(), candidates.end(), [&](const auto& c) { return removed.count(c); })) {
      for (const auto& c : candidates)
        if (!removed.count(c)) next.push_back(c);
    } else {
      continue;
    }
    originals.push_back(policy);
    replacements.push_back(PLMPolicy::initWithType(policy->type(), policy->policyName(), next, std::nullopt,
                                                   policy->policyImagePath(), policy->checkInterval(),
                                                   policy->aliveChecking(), policy->tolerance()));
  }
  if (!originals.empty()) manager.updateDefaultConfigurationByReplacingOriginalPolicies(originals, replacements);
}

// Writes a filter cache and adds the policies it needs that nobody has.
bool writeFilterCache(M& manager, const std::vector<std::shared_ptr<PLMFilter>>& filters, const std::string& path,
                      const std::optional<std::string>& forcedPolicy, bool* contentChanged) {
  std::unordered_set<std::string> known;
  auto policies = manager.policies();
  auto servers = manager.servers();
  for (const auto& policy : *policies) known.insert(policy->policyName().value_or(""));
  for (const auto& server : *servers) known.insert(server->tag().value_or(""));
  auto isKnown = [&](const std::string& name) { return plm_isBuiltInPolicyName(name) || known.count(name); };
  std::vector<std::string> missing;
  if (forcedPolicy && !forcedPolicy->empty()) {
    if (!isKnown(*forcedPolicy)) missing.push_back(*forcedPolicy);
  } else {
    for (const auto& filter : filters) {
      if (!filter || filter->type() == kFinalFilterType) continue;
      std::string name = filter->policy().value_or("");
      if (name.empty() || isKnown(name) || std::find(missing.begin(), missing.end(), name) != missing.end()) continue;
      missing.push_back(name);
    }
  }
  auto written = writeCache(path, filterContent(filters));
  if (contentChanged) *contentChanged = written.changed;
  if (!missing.empty()) {
    manager.updateDefaultConfigurationByPrependingSimpleStaticPoliciesWithNames(missing);
    if (contentChanged) *contentChanged = true;
  }
  return written.ok;
}

// Every entry of a directory but the hidden ones.
void removeVisibleEntries(const std::optional<std::string>& directory) {
  if (!directory) return;
  auto names = PLMFiles::listDirectory(*directory);
  if (!names) return;
  for (const auto& name : *names) {
    std::string path = PLMFiles::joinPath(*directory, name);
    if (!PLMFiles::isHidden(path)) PLMFiles::removeItem(path);
  }
}

std::optional<PLMDate> dateOf(const std::optional<std::string>& path) {
  if (!path || !PLMFiles::exists(*path)) return std::nullopt;
  return PLMFileManager::getModifiedDateOfFile(*path);
}

}  // namespace

// ---- writers ----

bool M::createRemoteServerCache(const std::vector<std::shared_ptr<PLMServer>>& servers,
                                const std::optional<std::string>& hash, bool* contentChanged) {
  if (contentChanged) *contentChanged = false;
  auto path = cacheFilePath(PLMFileManager::remoteServerCacheDirectoryURL(), hash);
  if (servers.empty() || !path) return false;
  auto written = writeCache(*path, serverContent(servers));
  if (contentChanged) *contentChanged = written.changed;
  return written.ok;
}

bool M::updateRemoteServerCache(const std::vector<std::shared_ptr<PLMServer>>& servers,
                                const std::optional<std::string>& hash, bool* contentChanged,
                                std::vector<std::string>* removedServers, std::vector<std::string>* addedServers) {
  auto path = cacheFilePath(PLMFileManager::remoteServerCacheDirectoryURL(), hash);
  auto previous = path ? PLMFiles::readText(*path) : std::nullopt;
  bool changed = false;
  bool ok = createRemoteServerCache(servers, hash, &changed);
  if (contentChanged) *contentChanged = changed;
  // A first cache, or the same content, changes no policy.
  if (ok && changed && previous) followServers(*this, *previous, servers, removedServers, addedServers);
  return ok;
}

bool M::createRemoteFilterCache(const std::vector<std::shared_ptr<PLMFilter>>& filters,
                                const std::optional<std::string>& hash, bool* contentChanged,
                                const std::optional<std::string>& forcePolicyName) {
  if (contentChanged) *contentChanged = false;
  auto path = cacheFilePath(PLMFileManager::remoteFilterCacheDirectoryURL(), hash);
  if (filters.empty() || !path) return false;
  return writeFilterCache(*this, filters, *path, forcePolicyName, contentChanged);
}

bool M::updateRemoteFilterCache(const std::optional<std::vector<std::shared_ptr<PLMFilter>>>& filters,
                                const std::optional<std::string>& hash, bool* contentChanged, bool forRewriteResource) {
  if (contentChanged) *contentChanged = false;
  const char* suffix = forRewriteResource ? kRewriteSuffix : "";
  auto path = cacheFilePath(PLMFileManager::remoteFilterCacheDirectoryURL(), hash, suffix);
  if (!filters || !path) return false;
  // The forced policy of the filter resource of that cache; a rewrite resource's
  // filters ("-rewrite") never match one.
  std::optional<std::string> forced;
  std::string fileName = *hash + suffix;
  auto resources = remoteFilters();
  for (const auto& resource : *resources) {
    if (resource->resourceHash() != fileName) continue;
    auto name = resource->policyName();
    if (name && !name->empty()) forced = plm_normalizedPolicyName(*name);
    break;
  }
  return writeFilterCache(*this, *filters, *path, forced, contentChanged);
}

bool M::updateRemoteRewriteCache(const std::vector<std::shared_ptr<PLMRewrite>>& rewrites, const std::string& hostNames,
                                 const std::optional<std::vector<std::shared_ptr<PLMFilter>>>& filters,
                                 const std::optional<std::string>& hash, bool* contentChanged) {
  if (contentChanged) *contentChanged = false;
  if (!hash || hash->empty() || rewrites.empty()) return false;
  bool ok = false;
  if (auto path = cacheFilePath(PLMFileManager::remoteRewriteCacheDirectoryURL(), hash)) {
    std::string content;
    // A host-name text is stored as one line of its own.
    if (!hostNames.empty() && !plm_containsControlCharacter(hostNames)) content += "hostname = " + hostNames + "\n";
    for (const auto& rewrite : rewrites) {
      std::string line = rewrite ? rewrite->description() : std::string();
      if (!line.empty()) content += line + "\n";
    }
    auto written = writeCache(*path, content);
    ok = written.ok;
    if (contentChanged) *contentChanged = written.changed;
  }
  bool filtersChanged = false;
  updateRemoteFilterCache(filters, hash, &filtersChanged, true);
  if (filtersChanged && contentChanged) *contentChanged = true;
  return ok;
}

// ---- texts and locations ----

std::optional<std::string> M::remoteCachedServersPlainConfigurationWithHashString(
    const std::optional<std::string>& hash) {
  return nonEmptyText(remoteCachedServersFileURLWithHashString(hash));
}

std::optional<std::string> M::remoteCachedFiltersPlainConfigurationWithHashString(
    const std::optional<std::string>& hash, bool forRewriteResource) {
  return nonEmptyText(remoteCachedFiltersFileURLWithHashString(hash, forRewriteResource));
}

std::optional<std::string> M::remoteCachedRewritesPlainConfigurationWithHashString(
    const std::optional<std::string>& hash) {
  return nonEmptyText(remoteCachedRewritesFileURLWithHashString(hash));
}

std::optional<std::string> M::remoteCachedServersFileURLWithHashString(const std::optional<std::string>& hash) {
  return cacheFilePath(PLMFileManager::remoteServerCacheDirectoryURL(), hash);
}

std::optional<std::string> M::remoteCachedFiltersFileURLWithHashString(const std::optional<std::string>& hash,
                                                                       bool forRewriteResource) {
  return cacheFilePath(PLMFileManager::remoteFilterCacheDirectoryURL(), hash, forRewriteResource ? kRewriteSuffix : "");
}

std::optional<std::string> M::remoteCachedRewritesFileURLWithHashString(const std::optional<std::string>& hash) {
  return cacheFilePath(PLMFileManager::remoteRewriteCacheDirectoryURL(), hash);
}

// ---- dates ----

std::optional<PLMDate> M::dateOfRemoteCachedServersWithResourceHashString(const std::optional<std::string>& hash) {
  return dateOf(remoteCachedServersFileURLWithHashString(hash));
}
std::optional<PLMDate> M::dateOfRemoteCachedFiltersWithResourceHashString(const std::optional<std::string>& hash) {
  return dateOf(remoteCachedFiltersFileURLWithHashString(hash, false));
}
std::optional<PLMDate> M::dateOfRemoteCachedRewritesWithResourceHashString(const std::optional<std::string>& hash) {
  return dateOf(remoteCachedRewritesFileURLWithHashString(hash));
}
std::optional<PLMDate> M::dateOfCachedScriptWithResourceHashString(const std::optional<std::string>& hash) {
  return dateOf(cacheFilePath(PLMFileManager::scriptCacheDirectoryURL(), hash));
}
std::optional<PLMDate> M::dateOfCachedDataWithResourceHashString(const std::optional<std::string>& hash) {
  return dateOf(cacheFilePath(PLMFileManager::dataCacheDirectoryURL(), hash));
}

std::optional<PLMDate> M::lastModifiedDateOfDefaultConfiguration() {
  auto url = PLMFileManager::configurationFileURLForName("default.conf");
  return url ? PLMFileManager::getModifiedDateOfFile(*url) : std::nullopt;
}

// ---- removal ----

bool M::removeAllServerRemoteResourceCache() {
  removeVisibleEntries(PLMFileManager::remoteServerCacheDirectoryURL());
  return true;
}
bool M::removeAllFilterRemoteResourceCache() {
  removeVisibleEntries(PLMFileManager::remoteFilterCacheDirectoryURL());
  return true;
}
bool M::removeAllRewriteRemoteResourceCache() {
  removeVisibleEntries(PLMFileManager::remoteRewriteCacheDirectoryURL());
  return true;
}

// ---- saved HTTP records ----

bool M::updateReplayHTTPRecord(const std::optional<PLMData>& bytes, const std::string& name) {
  if (!bytes || !PLMFiles::isSafeFileName(name)) return false;
  auto directory = PLMFileManager::replayHTTPRecordDirectoryURL();
  if (!directory) return false;
  std::string path = PLMFiles::joinPath(*directory, name);
  if (auto current = PLMFiles::readFile(path); current && *current == *bytes) return true;
  return PLMFiles::writeFileAtomically(path, *bytes);
}

bool M::removeReplayHTTPRecordWithName(const std::string& name) {
  if (name.empty()) return false;
  auto directory = PLMFileManager::replayHTTPRecordDirectoryURL();
  if (directory && PLMFiles::isSafeFileName(name)) PLMFiles::removeItem(PLMFiles::joinPath(*directory, name));
  return true;
}

bool M::removeAllFavoriteHTTPRecords() {
  removeVisibleEntries(PLMFileManager::replayHTTPRecordDirectoryURL());
  return true;
}
