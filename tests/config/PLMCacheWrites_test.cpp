// Writing the remote-resource caches: equal content only moves the date, policies
// follow a server resource's servers, filter resources add the policies they need,
// rewrite caches carry their host names and filters; saved HTTP records.
#include <gtest/gtest.h>

#include "PLMConfigTestSupport.h"
#include "config/PLMConfigurationCaches.h"
#include "entries/PLMFilter.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMRewrite.h"
#include "entries/PLMServer.h"

using plm::test::configurationOf;

namespace {

const std::string kSub = "https://s.example/sub";

std::shared_ptr<PLMServer> server(const std::string& tag, int host = 10) {
  return PLMServer::serverWithConfigurationString(
      "shadowsocks = 192.0.2." + std::to_string(host) + ":8388, method = aes-256-gcm, password = pw, tag = " + tag, 0);
}
std::vector<std::shared_ptr<PLMServer>> servers(std::initializer_list<const char*> tags) {
  std::vector<std::shared_ptr<PLMServer>> out;
  int host = 10;
  for (const char* tag : tags) out.push_back(server(tag, host++));
  return out;
}
std::vector<std::shared_ptr<PLMFilter>> filters(std::initializer_list<const char*> lines) {
  std::vector<std::shared_ptr<PLMFilter>> out;
  for (const char* line : lines) out.push_back(PLMFilter::filterWithConfigurationString(line, 0));
  return out;
}
std::optional<std::string> md5(const std::string& url) {
  return PLMFileManager::MD5FromString(url);
}

class PLMCacheWritesTest : public plm::test::ConfigTest {
 protected:
  void load(const std::string& text) {
    writeConfiguration(text);
    PLMError error;
    ASSERT_TRUE(manager().reloadDefaultConfigurationWithError(&error)) << error.message;
  }
  static std::string text() { return *manager().defaultConfiguration(); }
};

TEST_F(PLMCacheWritesTest, EqualServerListOnlyMovesTheDate) {
  load(configurationOf({{"server_remote", kSub + ", tag=Sub\n"}}));
  bool changed = false;
  EXPECT_TRUE(manager().caches().createRemoteServerCache(servers({"A", "B"}), md5(kSub), &changed));
  EXPECT_TRUE(changed);
  auto path = *manager().caches().remoteCachedServersFileURLWithHashString(md5(kSub));
  EXPECT_EQ(manager().caches().remoteCachedServersPlainConfigurationWithHashString(md5(kSub)),
            server("A", 10)->serverConfigurationString() + "\n" + server("B", 11)->serverConfigurationString() + "\n");
  PLMFiles::setModificationDate(path, PLMDate::fromUnix(1000000000));
  EXPECT_TRUE(manager().caches().createRemoteServerCache(servers({"A", "B"}), md5(kSub), &changed));
  EXPECT_FALSE(changed);
  EXPECT_GT(manager().caches().dateOfRemoteCachedServersWithResourceHashString(md5(kSub))->unixSeconds(),
            PLMDate::now().unixSeconds() - 60);

  EXPECT_FALSE(manager().caches().createRemoteServerCache({}, md5(kSub), &changed));
  EXPECT_FALSE(manager().caches().createRemoteServerCache(servers({"A"}), std::nullopt, &changed));
  EXPECT_FALSE(manager().caches().createRemoteServerCache(servers({"A"}), std::string("../escape"), &changed));
  EXPECT_FALSE(changed);
}

// Readers and writers name a cache file the same way: without a hash there is none,
// not even the rewrite resource's "-rewrite" file.
TEST_F(PLMCacheWritesTest, NoHashNoCacheFile) {
  std::string orphan = PLMFileManager::remoteFilterCacheDirectoryURL() + "/-rewrite";
  ASSERT_TRUE(PLMFiles::writeFileAtomically(orphan, "host, a.com, proxy\n"));
  for (const std::optional<std::string>& hash : {std::optional<std::string>(), std::optional<std::string>("")}) {
    EXPECT_FALSE(manager().caches().remoteCachedFiltersFileURLWithHashString(hash, true));
    EXPECT_TRUE(manager().caches().remoteCachedFiltersWithHashString(hash, true).empty());
    EXPECT_FALSE(manager().caches().remoteCachedFiltersPlainConfigurationWithHashString(hash, true));
    EXPECT_FALSE(manager().caches().dateOfCachedScriptWithResourceHashString(hash));
  }
}

TEST_F(PLMCacheWritesTest, PoliciesFollowTheServersOfAResource) {
  bool changed = false;
  // The first cache has no predecessor: nothing is reported.
  std::vector<std::string> removed, added;
  load(configurationOf({{"server_remote", kSub + ", tag=Sub\n"}}));
  EXPECT_TRUE(
      manager().caches().updateRemoteServerCache(servers({"A", "B", "C"}), md5(kSub), &changed, &removed, &added));
  EXPECT_TRUE(removed.empty() && added.empty());
  EXPECT_TRUE(changed);

  const std::string policies =
      "static=All, A, B, C\n"
      "available=Mix, X, A, B\n"
      "static=Other, X, Y\n"
      "static=Order, C, A, B\n";
  // "Sub" is a policy made of the resource itself: it never follows.
  load(configurationOf({{"server_remote", kSub + ", tag=Sub, as-policy=static\n"},
                        {"server_local", server("X", 30)->serverConfigurationString() + "\n" +
                                             server("Y", 31)->serverConfigurationString() + "\n"},
                        {"policy", policies}}));
  ASSERT_EQ(manager().entries().servers()->size(), 5u);
  EXPECT_TRUE(
      manager().caches().updateRemoteServerCache(servers({"B", "C", "D"}), md5(kSub), &changed, &removed, &added));
  EXPECT_TRUE(changed);
  EXPECT_EQ(removed, std::vector<std::string>{"A"});
  EXPECT_EQ(added, std::vector<std::string>{"D"});
  // A policy listing exactly the old servers (in any order) takes the new list in the
  // resource's order; one sharing a removed server loses it; others stay.
  EXPECT_EQ(text(), configurationOf({{"server_remote", kSub + ", tag=Sub, as-policy=static\n"},
                                     {"server_local", server("X", 30)->serverConfigurationString() + "\n" +
                                                          server("Y", 31)->serverConfigurationString() + "\n"},
                                     {"policy",
                                      "static=All, B, C, D\n"
                                      "available=Mix, X, B\n"
                                      "static=Other, X, Y\n"
                                      "static=Order, B, C, D\n"}}));
}

TEST_F(PLMCacheWritesTest, FilterCachesAddThePoliciesTheyNeed) {
  const std::string url = "https://f.example/list";
  load(configurationOf({{"filter_remote", url + ", tag=F, force-policy=Direct\n"}, {"policy", "static=P, direct\n"}}));
  bool changed = false;
  // A forced built-in policy: the filters' own policies are not looked at.
  EXPECT_TRUE(manager().caches().updateRemoteFilterCache(filters({"host, a.com, Missing", "final, proxy"}), md5(url),
                                                         &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(manager().caches().remoteCachedFiltersPlainConfigurationWithHashString(md5(url)),
            PLMFilter::filterWithConfigurationString("host, a.com, Missing", 0)->filterConfigurationString() + "\n")
      << "the final filter stays out of the cache";
  EXPECT_EQ(text().find("static=Missing"), std::string::npos);

  // A forced name nobody has: a static policy of that name on top of [policy], and
  // the flag even though the content did not change. (A full reload would refuse the
  // text until the policy is there; the resource lines alone are read again.)
  writeConfiguration(
      configurationOf({{"filter_remote", url + ", tag=F, force-policy=Fresh\n"}, {"policy", "static=P, direct\n"}}));
  PLMError error;
  ASSERT_TRUE(manager().entries().reloadRemoteFiltersWithError(&error)) << error.message;
  EXPECT_TRUE(manager().caches().updateRemoteFilterCache(filters({"host, a.com, Missing", "final, proxy"}), md5(url),
                                                         &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(text(), configurationOf({{"filter_remote", url + ", tag=F, force-policy=Fresh\n"},
                                     {"policy", "static=Fresh, direct, proxy, reject\nstatic=P, direct\n"}}));

  // Without a forced policy, each unknown name once, in order of appearance.
  load(configurationOf({{"policy", "static=P, direct\n"}}));
  EXPECT_TRUE(manager().caches().createRemoteFilterCache(
      filters({"host, a.com, B2", "host, b.com, P", "host, c.com, A1", "host, d.com, B2", "host, e.com, DIRECT"}),
      md5("https://g.example"), &changed, std::nullopt));
  EXPECT_TRUE(changed);
  EXPECT_EQ(text(), configurationOf({{"policy",
                                      "static=B2, direct, proxy, reject\nstatic=A1, direct, proxy, reject\n"
                                      "static=P, direct\n"}}));
}

TEST_F(PLMCacheWritesTest, RewriteCachesWithHostNamesAndFilters) {
  const std::string url = "https://r.example/list";
  load(configurationOf({{"rewrite_remote", url + ", tag=R\n"}}));
  bool changed = false;
  std::vector<std::shared_ptr<PLMRewrite>> rewrites = {
      PLMRewrite::rewriteWithConfigurationString("^http://a url reject", 0)};
  EXPECT_FALSE(
      manager().caches().updateRemoteRewriteCache({}, "a.com", filters({"host, x.com, proxy"}), md5(url), &changed));
  EXPECT_FALSE(PLMFiles::exists(*manager().caches().remoteCachedFiltersFileURLWithHashString(md5(url), true)));

  EXPECT_TRUE(manager().caches().updateRemoteRewriteCache(rewrites, "", std::nullopt, md5(url), &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(manager().caches().remoteCachedRewritesPlainConfigurationWithHashString(md5(url)),
            "^http://a url reject\n");
  EXPECT_FALSE(manager().caches().remoteCachedMitMHostNamesWithHashString(md5(url)));

  EXPECT_TRUE(manager().caches().updateRemoteRewriteCache(rewrites, "a.com, b.com", filters({"host, x.com, proxy"}),
                                                          md5(url), &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(manager().caches().remoteCachedMitMHostNamesWithHashString(md5(url)),
            (std::vector<std::string>{"a.com", "b.com"}));
  EXPECT_EQ(manager().caches().remoteCachedFiltersWithHashString(md5(url), true).size(), 1u);
  // The rewrite resource's filters are no filter resource's cache.
  EXPECT_FALSE(manager().caches().dateOfRemoteCachedFiltersWithResourceHashString(md5(url)));
  EXPECT_TRUE(manager().caches().dateOfRemoteCachedRewritesWithResourceHashString(md5(url)));

  // Only the filters changed: still a change.
  EXPECT_TRUE(manager().caches().updateRemoteRewriteCache(rewrites, "a.com, b.com", filters({"host, y.com, proxy"}),
                                                          md5(url), &changed));
  EXPECT_TRUE(changed);
  // Nothing changed, and no filters given: the "-rewrite" file stays.
  EXPECT_TRUE(manager().caches().updateRemoteRewriteCache(rewrites, "a.com, b.com", std::nullopt, md5(url), &changed));
  EXPECT_FALSE(changed);
  EXPECT_EQ(manager().caches().remoteCachedFiltersWithHashString(md5(url), true).size(), 1u);
}

TEST_F(PLMCacheWritesTest, RemovalKeepsHiddenFiles) {
  std::string dir = PLMFileManager::remoteFilterCacheDirectoryURL();
  PLMFiles::writeFile(dir + "/a", "x", 1);
  PLMFiles::writeFile(dir + "/.keep", "x", 1);
  PLMFiles::writeFile(dir + "/marked", "x", 1);
  PLMFiles::setHidden(dir + "/marked", true);
  EXPECT_TRUE(manager().caches().removeAllFilterRemoteResourceCache());
  auto left = *PLMFiles::listDirectory(dir);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".keep", "marked"}));
}

TEST_F(PLMCacheWritesTest, SavedHTTPRecords) {
  PLMData bytes{1, 2, 3};
  EXPECT_FALSE(manager().caches().updateReplayHTTPRecord(std::nullopt, "r1"));
  EXPECT_FALSE(manager().caches().updateReplayHTTPRecord(bytes, ""));
  EXPECT_FALSE(manager().caches().updateReplayHTTPRecord(bytes, "../r1"));
  EXPECT_TRUE(manager().caches().updateReplayHTTPRecord(bytes, "r1"));
  std::string path = *PLMFileManager::replayHTTPRecordDirectoryURL() + "/r1";
  PLMFiles::setModificationDate(path, PLMDate::fromUnix(1000000000));
  EXPECT_TRUE(manager().caches().updateReplayHTTPRecord(bytes, "r1"));
  EXPECT_EQ(PLMFiles::modificationDate(path)->unixSeconds(), 1000000000) << "identical bytes are not written";
  EXPECT_TRUE(manager().caches().updateReplayHTTPRecord(PLMData{4}, "r2"));
  EXPECT_FALSE(manager().caches().removeReplayHTTPRecordWithName(""));
  EXPECT_TRUE(manager().caches().removeReplayHTTPRecordWithName("r1"));
  EXPECT_FALSE(PLMFiles::exists(path));
  EXPECT_TRUE(manager().caches().removeAllFavoriteHTTPRecords());
  EXPECT_TRUE(PLMFiles::listDirectory(*PLMFileManager::replayHTTPRecordDirectoryURL())->empty());
}

}  // namespace
