// The remote-resource, script and data caches and the saved HTTP records.
#include "config/PLMConfigurationCaches.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_set>

#include "config/PLMCacheFile.h"
#include "config/PLMConfigurationEditor.h"
#include "config/PLMConfigurationManager.h"
#include "config/PLMConfigurationSections.h"
#include "config/PLMGeneralSettingGrammar.h"
#include "entries/PLMEntryText.h"
#include "entries/PLMFilter.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMPolicyKindInfo.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMRewrite.h"
#include "entries/PLMServer.h"
#include "foundation/PLMFileManager.h"
#include "platform/PLMFiles.h"

using plm::config::cacheFilePath;

namespace {

// A read-only mapping of a whole file; empty when the file cannot be mapped.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        data_ = p;
        size_ = static_cast<size_t>(st.st_size);
      }
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (data_) ::munmap(data_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  std::string_view text() const { return {static_cast<const char*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

// The host-name line of a rewrite cache: a line stored beginning with "hostname"
// whose key is "hostname".
bool isHostNameLine(const PLMConfigurationLine& line) {
  auto trimmed = PLMConfigurationText::trim(line.content);
  if (trimmed.empty() || PLMConfigurationSections::isCommentLine(trimmed) || !line.content.starts_with("hostname"))
    return false;
  auto kv = PLMConfigurationText::keyValue(line.content);
  return kv && kv->key == "hostname";
}

// The value of the last host-name line.
std::optional<std::string> hostNameValue(std::string_view text) {
  std::optional<std::string> value;
  PLMConfigurationText::enumerateLines(text, [&](const PLMConfigurationLine& line) {
    if (isHostNameLine(line)) value = std::string(PLMConfigurationText::keyValue(line.content)->value);
    return true;
  });
  return value;
}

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
  const PLMPolicyKindInfo* kind = PLMPolicyKindInfo::of(policy.type());
  return kind && kind->group;
}

// Policies whose members were the old servers follow the new ones.
void followServers(PLMConfigurationManager& manager, const std::string& oldContent,
                   const std::vector<std::shared_ptr<PLMServer>>& servers, std::vector<std::string>* removedServers,
                   std::vector<std::string>* addedServers) {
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
  auto policies = manager.entries().policies();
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
  if (!originals.empty())
    manager.editor().updateDefaultConfigurationByReplacingOriginalPolicies(originals, replacements);
}

// Writes a filter cache and adds the policies it needs that nobody has.
bool writeFilterCache(PLMConfigurationManager& manager, const std::vector<std::shared_ptr<PLMFilter>>& filters,
                      const std::string& path, const std::optional<std::string>& forcedPolicy, bool* contentChanged) {
  std::unordered_set<std::string> known;
  auto policies = manager.entries().policies();
  auto servers = manager.entries().servers();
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
    manager.editor().updateDefaultConfigurationByPrependingSimpleStaticPoliciesWithNames(missing);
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

// ---- remote-resource caches: entries ----

std::vector<std::shared_ptr<PLMServer>> PLMConfigurationCaches::remoteCachedServersWithHashString(
    const std::optional<std::string>& hash) {
  std::vector<std::shared_ptr<PLMServer>> servers;
  auto text = remoteCachedServersPlainConfigurationWithHashString(hash);
  if (!text) return servers;
  std::unordered_set<std::string> tags;
  PLMConfigurationText::enumerateLines(*text, [&](const PLMConfigurationLine& line) {
    auto server = PLMServer::serverWithConfigurationString(line.content, 0);
    if (server && tags.insert(server->tag().value_or("")).second) servers.push_back(std::move(server));
    return true;
  });
  return servers;
}

void PLMConfigurationCaches::enumerateFiltersFromMD5URLString(
    const std::optional<std::string>& hash, bool forRewriteResource, bool dataReadingMapped,
    const std::function<void(std::shared_ptr<PLMFilter>)>& block) {
  auto each = [&](std::string_view text) {
    PLMConfigurationText::enumerateLines(text, [&](const PLMConfigurationLine& line) {
      block(PLMFilter::filterWithConfigurationString(line.content, 0));
      return true;
    });
  };
  if (!dataReadingMapped) {
    if (auto text = remoteCachedFiltersPlainConfigurationWithHashString(hash, forRewriteResource)) each(*text);
  } else if (auto path = remoteCachedFiltersFileURLWithHashString(hash, forRewriteResource)) {
    MappedFile file(*path);
    each(file.text());
  }
}

std::vector<std::shared_ptr<PLMFilter>> PLMConfigurationCaches::remoteCachedFiltersWithHashString(
    const std::optional<std::string>& hash, bool forRewriteResource) {
  std::vector<std::shared_ptr<PLMFilter>> filters;
  enumerateFiltersFromMD5URLString(hash, forRewriteResource, false, [&](std::shared_ptr<PLMFilter> filter) {
    if (filter) filters.push_back(std::move(filter));
  });
  return filters;
}

std::vector<std::shared_ptr<PLMRewrite>> PLMConfigurationCaches::remoteCachedRewritesWithHashString(
    const std::optional<std::string>& hash) {
  std::vector<std::shared_ptr<PLMRewrite>> rewrites;
  auto text = remoteCachedRewritesPlainConfigurationWithHashString(hash);
  if (!text) return rewrites;
  PLMConfigurationText::enumerateLines(*text, [&](const PLMConfigurationLine& line) {
    auto trimmed = PLMConfigurationText::trim(line.content);
    if (trimmed.empty() || PLMConfigurationSections::isCommentLine(trimmed) || isHostNameLine(line)) return true;
    if (auto rewrite = PLMRewrite::rewriteWithConfigurationString(line.content, 0)) {
      rewrites.push_back(std::move(rewrite));
    }
    return true;
  });
  return rewrites;
}

std::optional<std::vector<std::string>> PLMConfigurationCaches::remoteCachedMitMHostNamesWithHashString(
    const std::optional<std::string>& hash) {
  auto text = remoteCachedRewritesPlainConfigurationWithHashString(hash);
  if (!text) return std::nullopt;
  auto value = hostNameValue(*text);
  if (!value || value->empty()) return std::nullopt;
  return PLMGeneralSettingGrammar::textList(*value);
}

// ---- writers ----

bool PLMConfigurationCaches::createRemoteServerCache(const std::vector<std::shared_ptr<PLMServer>>& servers,
                                                     const std::optional<std::string>& hash, bool* contentChanged) {
  if (contentChanged) *contentChanged = false;
  auto path = cacheFilePath(PLMFileManager::remoteServerCacheDirectoryURL(), hash);
  if (servers.empty() || !path) return false;
  auto written = writeCache(*path, serverContent(servers));
  if (contentChanged) *contentChanged = written.changed;
  return written.ok;
}

bool PLMConfigurationCaches::updateRemoteServerCache(const std::vector<std::shared_ptr<PLMServer>>& servers,
                                                     const std::optional<std::string>& hash, bool* contentChanged,
                                                     std::vector<std::string>* removedServers,
                                                     std::vector<std::string>* addedServers) {
  auto path = cacheFilePath(PLMFileManager::remoteServerCacheDirectoryURL(), hash);
  auto previous = path ? PLMFiles::readText(*path) : std::nullopt;
  bool changed = false;
  bool ok = createRemoteServerCache(servers, hash, &changed);
  if (contentChanged) *contentChanged = changed;
  // A first cache, or the same content, changes no policy.
  if (ok && changed && previous) followServers(manager_, *previous, servers, removedServers, addedServers);
  return ok;
}

bool PLMConfigurationCaches::createRemoteFilterCache(const std::vector<std::shared_ptr<PLMFilter>>& filters,
                                                     const std::optional<std::string>& hash, bool* contentChanged,
                                                     const std::optional<std::string>& forcePolicyName) {
  if (contentChanged) *contentChanged = false;
  auto path = cacheFilePath(PLMFileManager::remoteFilterCacheDirectoryURL(), hash);
  if (filters.empty() || !path) return false;
  return writeFilterCache(manager_, filters, *path, forcePolicyName, contentChanged);
}

bool PLMConfigurationCaches::updateRemoteFilterCache(
    const std::optional<std::vector<std::shared_ptr<PLMFilter>>>& filters, const std::optional<std::string>& hash,
    bool* contentChanged, bool forRewriteResource) {
  if (contentChanged) *contentChanged = false;
  const char* suffix = forRewriteResource ? kRewriteSuffix : "";
  auto path = cacheFilePath(PLMFileManager::remoteFilterCacheDirectoryURL(), hash, suffix);
  if (!filters || !path) return false;
  // The forced policy of the filter resource of that cache; a rewrite resource's
  // filters ("-rewrite") never match one.
  std::optional<std::string> forced;
  std::string fileName = *hash + suffix;
  auto resources = manager_.entries().remoteFilters();
  for (const auto& resource : *resources) {
    if (resource->resourceHash() != fileName) continue;
    auto name = resource->policyName();
    if (name && !name->empty()) forced = plm_normalizedPolicyName(*name);
    break;
  }
  return writeFilterCache(manager_, *filters, *path, forced, contentChanged);
}

bool PLMConfigurationCaches::updateRemoteRewriteCache(
    const std::vector<std::shared_ptr<PLMRewrite>>& rewrites, const std::string& hostNames,
    const std::optional<std::vector<std::shared_ptr<PLMFilter>>>& filters, const std::optional<std::string>& hash,
    bool* contentChanged) {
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

std::optional<std::string> PLMConfigurationCaches::remoteCachedServersPlainConfigurationWithHashString(
    const std::optional<std::string>& hash) {
  return nonEmptyText(remoteCachedServersFileURLWithHashString(hash));
}

std::optional<std::string> PLMConfigurationCaches::remoteCachedFiltersPlainConfigurationWithHashString(
    const std::optional<std::string>& hash, bool forRewriteResource) {
  return nonEmptyText(remoteCachedFiltersFileURLWithHashString(hash, forRewriteResource));
}

std::optional<std::string> PLMConfigurationCaches::remoteCachedRewritesPlainConfigurationWithHashString(
    const std::optional<std::string>& hash) {
  return nonEmptyText(remoteCachedRewritesFileURLWithHashString(hash));
}

std::optional<std::string> PLMConfigurationCaches::remoteCachedServersFileURLWithHashString(
    const std::optional<std::string>& hash) {
  return cacheFilePath(PLMFileManager::remoteServerCacheDirectoryURL(), hash);
}

std::optional<std::string> PLMConfigurationCaches::remoteCachedFiltersFileURLWithHashString(
    const std::optional<std::string>& hash, bool forRewriteResource) {
  return cacheFilePath(PLMFileManager::remoteFilterCacheDirectoryURL(), hash, forRewriteResource ? kRewriteSuffix : "");
}

std::optional<std::string> PLMConfigurationCaches::remoteCachedRewritesFileURLWithHashString(
    const std::optional<std::string>& hash) {
  return cacheFilePath(PLMFileManager::remoteRewriteCacheDirectoryURL(), hash);
}

// ---- dates ----

std::optional<PLMDate> PLMConfigurationCaches::dateOfRemoteCachedServersWithResourceHashString(
    const std::optional<std::string>& hash) {
  return dateOf(remoteCachedServersFileURLWithHashString(hash));
}
std::optional<PLMDate> PLMConfigurationCaches::dateOfRemoteCachedFiltersWithResourceHashString(
    const std::optional<std::string>& hash) {
  return dateOf(remoteCachedFiltersFileURLWithHashString(hash, false));
}
std::optional<PLMDate> PLMConfigurationCaches::dateOfRemoteCachedRewritesWithResourceHashString(
    const std::optional<std::string>& hash) {
  return dateOf(remoteCachedRewritesFileURLWithHashString(hash));
}
std::optional<PLMDate> PLMConfigurationCaches::dateOfCachedScriptWithResourceHashString(
    const std::optional<std::string>& hash) {
  return dateOf(cacheFilePath(PLMFileManager::scriptCacheDirectoryURL(), hash));
}
std::optional<PLMDate> PLMConfigurationCaches::dateOfCachedDataWithResourceHashString(
    const std::optional<std::string>& hash) {
  return dateOf(cacheFilePath(PLMFileManager::dataCacheDirectoryURL(), hash));
}

// ---- removal ----

bool PLMConfigurationCaches::removeAllServerRemoteResourceCache() {
  removeVisibleEntries(PLMFileManager::remoteServerCacheDirectoryURL());
  return true;
}
bool PLMConfigurationCaches::removeAllFilterRemoteResourceCache() {
  removeVisibleEntries(PLMFileManager::remoteFilterCacheDirectoryURL());
  return true;
}
bool PLMConfigurationCaches::removeAllRewriteRemoteResourceCache() {
  removeVisibleEntries(PLMFileManager::remoteRewriteCacheDirectoryURL());
  return true;
}

// ---- saved HTTP records ----

bool PLMConfigurationCaches::updateReplayHTTPRecord(const std::optional<PLMData>& bytes, const std::string& name) {
  if (!bytes || !PLMFiles::isSafeFileName(name)) return false;
  auto directory = PLMFileManager::replayHTTPRecordDirectoryURL();
  if (!directory) return false;
  std::string path = PLMFiles::joinPath(*directory, name);
  if (auto current = PLMFiles::readFile(path); current && *current == *bytes) return true;
  return PLMFiles::writeFileAtomically(path, *bytes);
}

bool PLMConfigurationCaches::removeReplayHTTPRecordWithName(const std::string& name) {
  if (name.empty()) return false;
  auto directory = PLMFileManager::replayHTTPRecordDirectoryURL();
  if (directory && PLMFiles::isSafeFileName(name)) PLMFiles::removeItem(PLMFiles::joinPath(*directory, name));
  return true;
}

bool PLMConfigurationCaches::removeAllFavoriteHTTPRecords() {
  removeVisibleEntries(PLMFileManager::replayHTTPRecordDirectoryURL());
  return true;
}

// ---- script and data caches ----

bool PLMConfigurationCaches::updateJSCache(const std::string& text, const std::string& MD5URLString,
                                           bool* contentChanged) {
  if (contentChanged) *contentChanged = false;
  if (text.empty() || MD5URLString.empty()) return false;
  auto path = cacheFilePath(PLMFileManager::scriptCacheDirectoryURL(), MD5URLString);
  return path && plm::config::updateCacheFile(*path, text, contentChanged);
}

bool PLMConfigurationCaches::updateDataCache(const std::optional<PLMData>& data, const std::string& MD5URLString,
                                             bool* contentChanged) {
  if (contentChanged) *contentChanged = false;
  if (!data || MD5URLString.empty()) return false;
  auto path = cacheFilePath(PLMFileManager::dataCacheDirectoryURL(), MD5URLString);
  return path &&
         plm::config::updateCacheFile(
             *path, std::string_view(reinterpret_cast<const char*>(data->data()), data->size()), contentChanged);
}

bool PLMConfigurationCaches::removeJSCacheWithMD5URLString(const std::string& MD5URLString) {
  if (MD5URLString.empty()) return false;
  if (auto path = cacheFilePath(PLMFileManager::scriptCacheDirectoryURL(), MD5URLString)) PLMFiles::removeItem(*path);
  return true;
}

bool PLMConfigurationCaches::removeDataCacheWithMD5URLString(const std::string& MD5URLString) {
  if (MD5URLString.empty()) return false;
  if (auto path = cacheFilePath(PLMFileManager::dataCacheDirectoryURL(), MD5URLString)) PLMFiles::removeItem(*path);
  return true;
}
