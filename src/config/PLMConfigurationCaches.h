#pragma once
// The URL-keyed caches beside the configuration: the remote-resource caches (plain
// fragments of configuration text, one entry per line, named by the MD5 of the
// resource's URL), the script and data caches, and the saved HTTP records of the
// capture screens.
//
// Readers run anywhere; every failure (missing or unreadable file, lines that do not
// parse) only makes the answer shorter. Writers run in the application only, on the
// caller's thread; a write of the content the file already holds only moves its
// modification date and leaves `contentChanged` false. A writer keeps the
// configuration consistent with what it stored: policies that listed a server
// resource's servers follow them, and policies a filter resource names are added.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMValue.h"

class PLMConfigurationManager;
class PLMServer;
class PLMFilter;
class PLMRewrite;

class PLMConfigurationCaches {
 public:
  explicit PLMConfigurationCaches(PLMConfigurationManager& manager) : manager_(manager) {}
  PLMConfigurationCaches(const PLMConfigurationCaches&) = delete;
  PLMConfigurationCaches& operator=(const PLMConfigurationCaches&) = delete;

  // ---- remote-resource caches: entries ----
  std::vector<std::shared_ptr<PLMServer>> remoteCachedServersWithHashString(const std::optional<std::string>& hash);
  void enumerateFiltersFromMD5URLString(const std::optional<std::string>& hash, bool forRewriteResource,
                                        bool dataReadingMapped,
                                        const std::function<void(std::shared_ptr<PLMFilter>)>& block);
  std::vector<std::shared_ptr<PLMFilter>> remoteCachedFiltersWithHashString(const std::optional<std::string>& hash,
                                                                            bool forRewriteResource = false);
  std::vector<std::shared_ptr<PLMRewrite>> remoteCachedRewritesWithHashString(const std::optional<std::string>& hash);
  std::optional<std::vector<std::string>> remoteCachedMitMHostNamesWithHashString(
      const std::optional<std::string>& hash);

  // ---- remote-resource caches: writers ----
  bool createRemoteServerCache(const std::vector<std::shared_ptr<PLMServer>>& servers,
                               const std::optional<std::string>& hash, bool* contentChanged);
  // Also reports the tags that went and came, and makes the policies that listed the
  // resource's servers follow them.
  bool updateRemoteServerCache(const std::vector<std::shared_ptr<PLMServer>>& servers,
                               const std::optional<std::string>& hash, bool* contentChanged,
                               std::vector<std::string>* removedServers, std::vector<std::string>* addedServers);
  // Both add a static policy for every policy name the filters need and nobody has.
  bool createRemoteFilterCache(const std::vector<std::shared_ptr<PLMFilter>>& filters,
                               const std::optional<std::string>& hash, bool* contentChanged,
                               const std::optional<std::string>& forcePolicyName);
  bool updateRemoteFilterCache(const std::optional<std::vector<std::shared_ptr<PLMFilter>>>& filters,
                               const std::optional<std::string>& hash, bool* contentChanged,
                               bool forRewriteResource = false);
  bool updateRemoteRewriteCache(const std::vector<std::shared_ptr<PLMRewrite>>& rewrites, const std::string& hostNames,
                                const std::optional<std::vector<std::shared_ptr<PLMFilter>>>& filters,
                                const std::optional<std::string>& hash, bool* contentChanged);

  // ---- remote-resource caches: texts, locations, dates, removal ----
  std::optional<std::string> remoteCachedServersPlainConfigurationWithHashString(
      const std::optional<std::string>& hash);
  std::optional<std::string> remoteCachedFiltersPlainConfigurationWithHashString(const std::optional<std::string>& hash,
                                                                                 bool forRewriteResource = false);
  std::optional<std::string> remoteCachedRewritesPlainConfigurationWithHashString(
      const std::optional<std::string>& hash);
  std::optional<std::string> remoteCachedServersFileURLWithHashString(const std::optional<std::string>& hash);
  std::optional<std::string> remoteCachedFiltersFileURLWithHashString(const std::optional<std::string>& hash,
                                                                      bool forRewriteResource = false);
  std::optional<std::string> remoteCachedRewritesFileURLWithHashString(const std::optional<std::string>& hash);
  std::optional<PLMDate> dateOfRemoteCachedServersWithResourceHashString(const std::optional<std::string>& hash);
  std::optional<PLMDate> dateOfRemoteCachedFiltersWithResourceHashString(const std::optional<std::string>& hash);
  std::optional<PLMDate> dateOfRemoteCachedRewritesWithResourceHashString(const std::optional<std::string>& hash);
  bool removeAllServerRemoteResourceCache();
  bool removeAllFilterRemoteResourceCache();
  bool removeAllRewriteRemoteResourceCache();

  // ---- script and data caches, named by the MD5 of the link ----
  bool updateJSCache(const std::string& text, const std::string& MD5URLString, bool* contentChanged);
  bool updateDataCache(const std::optional<PLMData>& data, const std::string& MD5URLString, bool* contentChanged);
  bool removeJSCacheWithMD5URLString(const std::string& MD5URLString);
  bool removeDataCacheWithMD5URLString(const std::string& MD5URLString);
  std::optional<PLMDate> dateOfCachedScriptWithResourceHashString(const std::optional<std::string>& hash);
  std::optional<PLMDate> dateOfCachedDataWithResourceHashString(const std::optional<std::string>& hash);

  // ---- saved HTTP records of the capture screens (application only) ----
  bool updateReplayHTTPRecord(const std::optional<PLMData>& bytes, const std::string& name);
  bool removeReplayHTTPRecordWithName(const std::string& name);
  bool removeAllFavoriteHTTPRecords();

 private:
  PLMConfigurationManager& manager_;
};
