#include <gtest/gtest.h>

#include "PLMConfigTestSupport.h"
#include "PLMFakeTaskEntry.h"
#include "entries/PLMFilter.h"
#include "entries/PLMHTTPBackend.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMRewrite.h"
#include "entries/PLMServer.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMUserDefaults.h"

using Entries = PLMConfigurationEntrySections;
using plm::test::configurationOf;

namespace {

constexpr const char* kWarn = "\xE2\x9A\xA0\xEF\xB8\x8E ";

std::string httpServerLine(const std::string& tag, int port = 8080) {
  return "http=192.0.2.10:" + std::to_string(port) + ", tag=" + tag + "\n";
}

template <class T>
std::vector<std::string> tagsOf(const PLMEntryList<T>& list) {
  std::vector<std::string> out;
  for (auto& e : *list) out.push_back(e->tag().value_or(""));
  return out;
}

class PLMEntrySectionsTest : public plm::test::ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    PLMConfigurationManager::setTaskParser(plm::test::parseFakeTask);
    PLMUserDefaults::group()->setObject(kPLMShortDeviceID, PLMValue("THISDEVICE"));
  }
  static std::string proxySelection() {
    auto map = PLMUserDefaults::group()->dictionaryForKey(kPLMPolicyMap);
    if (!map) return "<none>";
    auto it = map->find("proxy");
    return it == map->end() ? "<absent>" : it->second.stringValue();
  }
};

class PLMEntrySectionsTunnelTest : public plm::test::TunnelConfigTest {
 protected:
  void SetUp() override {
    TunnelConfigTest::SetUp();
    PLMConfigurationManager::setTaskParser(plm::test::parseFakeTask);
  }
};

}  // namespace

TEST_F(PLMEntrySectionsTest, RemoteResourceSections) {
  writeConfiguration(configurationOf({
      {"server_remote",
       "https://a.test/s, tag=A\nhttps://b.test/s, tag=B, require-devices=NOT-THIS, OTHER\n"
       "https://b.test/s, tag=B2\n"},
      {"filter_remote", "https://a.test/f, force-policy=direct\n"},
  }));
  PLMError error;
  ASSERT_TRUE(manager().entries().reloadRemoteServersWithError(&error)) << error.message;
  // The line for other devices is dropped without recording its URL.
  auto servers = manager().entries().remoteServers();
  ASSERT_EQ(servers->size(), 2u);
  EXPECT_EQ((*servers)[1]->tag(), "B2");
  EXPECT_EQ((*servers)[1]->rowInConfiguration(), 7);
  ASSERT_TRUE(manager().entries().reloadRemoteFiltersWithError(&error)) << error.message;

  struct Case {
    std::map<std::string, std::string> sections;
    bool (Entries::*reader)(PLMError*);
    int64_t code;
    std::string message;
  } cases[] = {
      {{{"server_remote", "https://a.test/s, force-policy=direct\n"}},
       &Entries::reloadRemoteServersWithError,
       2,
       "Configuration error: the option force-policy does not belong on this line, line 5, https://a.test/s, "
       "force-policy=direct"},
      {{{"rewrite_remote", "https://a.test/r, force-policy=direct\n"}},
       &Entries::reloadRemoteRewritesWithError,
       2,
       "Configuration error: the option force-policy does not belong on this line, line 7, https://a.test/r, "
       "force-policy=direct"},
      {{{"server_remote", "https://a.test/s\n\n; c\nhttps://a.test/s\n"}},
       &Entries::reloadRemoteServersWithError,
       6,
       "Duplicated server resource, line 8, https://a.test/s"},
      {{{"rewrite_remote", "https://a.test/r\nhttps://a.test/r\n"}},
       &Entries::reloadRemoteRewritesWithError,
       7,
       "Duplicated filter or rewrite resource, line 8, https://a.test/r"},
      {{{"filter_remote", "ftp://a.test/f\n"}},
       &Entries::reloadRemoteFiltersWithError,
       2,
       "Configuration error: \"ftp://a.test/f\" is not an http, https or local resource address, line 6, "
       "ftp://a.test/f"},
  };
  for (auto& c : cases) {
    writeConfiguration(configurationOf(c.sections));
    EXPECT_FALSE((manager().entries().*c.reader)(&error)) << c.message;
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
  }
  EXPECT_TRUE(manager().entries().remoteServers()->empty());
}

TEST_F(PLMEntrySectionsTest, ServersMergeCachesAndKeepTheProxySelectionValid) {
  writeConfiguration(configurationOf({
      {"server_remote",
       "https://a.test/s, tag=SubA, img-url=https://i.test/a.png\n"
       "https://b.test/s, tag=SubB, inserted-resource=true\nhttps://c.test/s, enabled=false\n"},
      {"server_local", httpServerLine("Home") + httpServerLine("Work", 8081)},
  }));
  writeServerCache("https://a.test/s", httpServerLine("Home") + httpServerLine("Far"));
  writeServerCache("https://b.test/s", httpServerLine("Home") + "not a server\n" + httpServerLine("Near"));
  writeServerCache("https://c.test/s", httpServerLine("Disabled"));
  PLMUserDefaults::group()->setObject(kPLMPolicyMap, PLMDictionary{{"proxy", PLMValue("Gone")}});

  ASSERT_TRUE(manager().entries().reloadRemoteServersWithError(nullptr));
  PLMError error;
  ASSERT_TRUE(manager().entries().reloadServersWithError(&error)) << error.message;
  auto servers = manager().entries().servers();
  // Local servers, then the inserted resource's, then the others; repeated tags marked.
  EXPECT_EQ(tagsOf(servers), (std::vector<std::string>{"Home", "Work", std::string(kWarn) + "Home", "Near",
                                                       std::string(kWarn) + kWarn + "Home", "Far"}));
  EXPECT_EQ((*servers)[0]->remoteSourceTag(), "Local");
  EXPECT_FALSE((*servers)[0]->remoteSourceMD5());
  EXPECT_EQ((*servers)[3]->remoteSourceTag(), "SubB");
  EXPECT_EQ((*servers)[3]->remoteSourceMD5(), PLMFileManager::MD5FromString("https://b.test/s"));
  EXPECT_EQ((*servers)[5]->remoteResourceImagePath(), "https://i.test/a.png");
  EXPECT_EQ(proxySelection(), "Home");

  // A selection that still exists is left alone; with no server left it is removed.
  PLMUserDefaults::group()->setObject(kPLMPolicyMap, PLMDictionary{{"proxy", PLMValue("Far")}});
  ASSERT_TRUE(manager().entries().reloadServersWithError(nullptr));
  EXPECT_EQ(proxySelection(), "Far");
  writeConfiguration(configurationOf({}));
  ASSERT_TRUE(manager().entries().reloadRemoteServersWithError(nullptr));
  ASSERT_TRUE(manager().entries().reloadServersWithError(nullptr));
  EXPECT_EQ(proxySelection(), "<absent>");

  // Without a "proxy" entry the first server is chosen and other entries stay; with no
  // server nothing is added. An absent dictionary reads as an empty one.
  auto other = [] {
    auto map = PLMUserDefaults::group()->dictionaryForKey(kPLMPolicyMap);
    return map && map->count("Other") ? map->at("Other").stringValue() : std::string("<absent>");
  };
  PLMUserDefaults::group()->setObject(kPLMPolicyMap, PLMDictionary{{"Other", PLMValue("Kept")}});
  ASSERT_TRUE(manager().entries().reloadServersWithError(nullptr));
  EXPECT_EQ(proxySelection(), "<absent>");
  EXPECT_EQ(other(), "Kept");
  writeConfiguration(configurationOf({{"server_local", httpServerLine("Work") + httpServerLine("Home", 8081)}}));
  ASSERT_TRUE(manager().entries().reloadServersWithError(nullptr));
  EXPECT_EQ(proxySelection(), "Work");
  EXPECT_EQ(other(), "Kept");
  PLMUserDefaults::group()->removeObjectForKey(kPLMPolicyMap);
  ASSERT_TRUE(manager().entries().reloadServersWithError(nullptr));
  EXPECT_EQ(proxySelection(), "Work");
}

// A section is found by its header line alone: a commented header, a header inside
// another line or a "[" in another section's lines never starts it, and only the
// first section of a name counts.
TEST_F(PLMEntrySectionsTest, ServerLinesComeFromTheFirstRealHeader) {
  const std::string a = "http=192.0.2.1:80, tag=A\n", b = "http=192.0.2.2:80, tag=B\n";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> tags;
  };
  const Case cases[] = {
      {"plain", "[general]\n[server_local]\n" + a + b, {"A", "B"}},
      {"commented header first", "[general]\n; [server_local]\n" + a + "[server_local]\n" + b, {"B"}},
      {"header with blanks around", "[general]\n" + a + " \t[server_local]\t\n" + b, {"B"}},
      {"header inside a line", "[general]\nkey = [server_local]\n" + a + "[server_local]\n" + b, {"B"}},
      {"bracket in an earlier section", "[general]\nx = [y]\n[policy]\n[server_local]\n" + a, {"A"}},
      {"first of two", "[server_local]\n" + a + "[filter_local]\n[server_local]\n" + b, {"A"}},
      {"ends at the next header", "[server_local]\n" + a + "[mitm]\n" + b, {"A"}},
      {"comment and blank lines inside", "[server_local]\n\n# x\n" + a + "  \n// y\n" + b, {"A", "B"}},
      {"missing", "[general]\n" + a, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeConfiguration(c.text);
    PLMError error;
    ASSERT_TRUE(manager().entries().reloadServersWithError(&error)) << error.message;
    std::vector<std::string> tags;
    for (const auto& server : *manager().entries().servers()) tags.push_back(server->tag().value_or(""));
    EXPECT_EQ(tags, c.tags);
  }
}

TEST_F(PLMEntrySectionsTest, ServerTagErrors) {
  PLMError error;
  writeConfiguration(configurationOf({{"server_local", httpServerLine("A") + "; note\n" + httpServerLine("A", 9)}}));
  EXPECT_FALSE(manager().entries().reloadServersWithError(&error));
  EXPECT_EQ(error.code, 5);
  EXPECT_EQ(error.message, "Duplicated or reserved server name, line 10, http=192.0.2.10:9, tag=A");
  EXPECT_TRUE(manager().entries().servers()->empty());
  // The server parser refuses built-in policy names as tags, so such a line is a
  // grammar error, and such a cached server is skipped like any line that does not parse.
  writeConfiguration(configurationOf({{"server_local", httpServerLine("Proxy")}}));
  EXPECT_FALSE(manager().entries().reloadServersWithError(&error));
  EXPECT_EQ(error.code, 2);
  EXPECT_EQ(error.message,
            "Configuration error: \"Proxy\" is the name of a built-in policy, line 8, http=192.0.2.10:8080, tag=Proxy");
  writeConfiguration(
      configurationOf({{"server_remote", "https://a.test/s\n"}, {"server_local", httpServerLine("Home")}}));
  writeServerCache("https://a.test/s", httpServerLine("First") + httpServerLine("reject"));
  ASSERT_TRUE(manager().entries().reloadRemoteServersWithError(nullptr));
  EXPECT_TRUE(manager().entries().reloadServersWithError(&error));
  EXPECT_EQ(tagsOf(manager().entries().servers()), (std::vector<std::string>{"Home", "First"}));
}

TEST_F(PLMEntrySectionsTest, PoliciesTakeTagPatternMembersAndResourcePolicies) {
  writeConfiguration(configurationOf({
      {"server_remote",
       "https://a.test/s, tag=HK Sub, as-policy=available\nhttps://b.test/s, tag=US Sub\n"
       "https://c.test/s, tag=Named, as-policy=static\nhttps://d.test/s, tag=HK Off, enabled=false\n"},
      {"server_local", httpServerLine("HK Local")},
      {"policy",
       "static=Named, direct\nstatic=Pick, direct, server-tag-regex=^HK\n"
       "static=OnlyUS, proxy, resource-tag-regex=^US\n"},
  }));
  writeServerCache("https://a.test/s", httpServerLine("HK 1") + httpServerLine("JP 1"));
  writeServerCache("https://b.test/s", httpServerLine("HK 2") + httpServerLine("US 1"));
  writeServerCache("https://d.test/s", httpServerLine("HK 3"));
  ASSERT_TRUE(manager().entries().reloadRemoteServersWithError(nullptr));
  ASSERT_TRUE(manager().entries().reloadServersWithError(nullptr));
  PLMError error;
  ASSERT_TRUE(manager().entries().reloadPoliciesWithError(&error)) << error.message;
  auto policies = manager().entries().policies();
  ASSERT_EQ(policies->size(), 4u);
  EXPECT_EQ((*policies)[0]->rowInConfiguration(), 4);
  // Local servers and servers of disabled resources never match.
  EXPECT_EQ((*policies)[1]->candidates(), (std::vector<std::string>{"direct", "HK 1", "HK 2"}));
  EXPECT_EQ((*policies)[2]->candidates(), (std::vector<std::string>{"proxy", "HK 2", "US 1"}));
  // "Named" is a [policy] name already: only "HK Sub" makes a policy of its own.
  EXPECT_EQ((*policies)[3]->policyName(), "HK Sub");
  EXPECT_EQ((*policies)[3]->type(), 5u);
  EXPECT_EQ((*policies)[3]->candidates(), (std::vector<std::string>{"HK 1", "JP 1"}));
  EXPECT_TRUE((*policies)[3]->policyFromRemoteServer());
  EXPECT_EQ((*policies)[3]->rowInConfiguration(), 0);

  writeConfiguration(configurationOf({{"policy", "static=P, direct\n\nstatic=P, reject\n"}}));
  EXPECT_FALSE(manager().entries().reloadPoliciesWithError(&error));
  EXPECT_EQ(error.code, 5);
  EXPECT_EQ(error.message, "Duplicated policy name, line 6, static=P, reject");
  EXPECT_TRUE(manager().entries().policies()->empty());
}

TEST_F(PLMEntrySectionsTest, TasksAndBackendsHonourRequireDevices) {
  std::string device = PLMSystemInfo::prefShortDeviceID();
  ASSERT_EQ(device, "THISDEVICE");
  writeConfiguration(configurationOf({
      {"task_local", "daily\nelsewhere, require-devices=OTHER\nhere, require-devices=OTHER|" + device + "\n"},
      {"http_backend", "api.js, path=^/api\napi.js, path=^/api\n"},
  }));
  ASSERT_TRUE(manager().entries().reloadTasksWithError(nullptr));
  ASSERT_TRUE(manager().entries().reloadHTTPBackendsWithError(nullptr));
  auto tasks = manager().entries().tasks();
  ASSERT_EQ(tasks->size(), 2u);
  EXPECT_EQ((*tasks)[1]->rowInConfiguration(), 14);
  EXPECT_EQ(manager().entries().backends()->size(), 2u);  // no test for repeated tags

  writeConfiguration(configurationOf({{"task_local", "BAD task\n"}}));
  PLMError error;
  EXPECT_FALSE(manager().entries().reloadTasksWithError(&error));
  EXPECT_EQ(error.message, "Configuration error: this is not a line [task_local] reads, line 12, BAD task");
  EXPECT_TRUE(manager().entries().tasks()->empty());

  // Without a parser for tasks every task line is refused, by the validator too.
  PLMConfigurationManager::setTaskParser(nullptr);
  writeConfiguration(configurationOf({{"task_local", "daily\n"}}));
  EXPECT_FALSE(manager().entries().reloadTasksWithError(&error));
  EXPECT_EQ(error.message, "Configuration error: this is not a line [task_local] reads, line 12, daily");
  EXPECT_FALSE(manager().validation().validateConfiguration(configurationOf({{"task_local", "daily\n"}}), &error));
  EXPECT_EQ(error.message, "Configuration error: this is not a line [task_local] reads, line 12, daily");
}

// Rewrite, HTTP backend and remote-resource lines are read with the entry classes: what
// they refuse is reported with the row, what they accept is handed out as that class.
TEST_F(PLMEntrySectionsTest, EntryClassesOfRewriteBackendAndResourceLines) {
  auto text = [](const std::string& remote, const std::string& local, const std::string& backends) {
    return configurationOf({{"rewrite_remote", remote}, {"rewrite_local", local}, {"http_backend", backends}});
  };
  PLMError error;
  EXPECT_TRUE(manager().validation().validateConfiguration(
      text("https://r.test/rw, tag=R\n", "^http://a\\.test/ url reject\n", "api.js, path=^/api\n"), &error))
      << error.message;
  for (auto [remote, local, backend] :
       {std::tuple{"ftp://r.test/rw, tag=R\n", "", ""}, std::tuple{"", "^http://a\\.test/ url 302\n", ""},
        std::tuple{"", "", "api.js, tag=T\n"}}) {
    error = PLMError();
    EXPECT_FALSE(manager().validation().validateConfiguration(text(remote, local, backend), &error))
        << remote << local << backend;
    EXPECT_NE(error.message.find("line "), std::string::npos) << error.message;
  }

  writeConfiguration(text("https://r.test/rw, tag=R, update-interval=60\n",
                          "^http://a\\.test/ -url script-response-body s.js\n",
                          "api.js, tag=T, path=^/api, require-devices=d1, d2, enabled=false\n"
                          "mine.js, path=^/mine, require-devices=d1, THISDEVICE\n"));
  auto rewrites = manager().rules().rewrites();
  ASSERT_EQ(rewrites->size(), 1u);
  const auto& rewrite = rewrites->at(0);
  EXPECT_EQ(rewrite->action(), kPLMRewriteActionScriptResponseBody);
  EXPECT_FALSE(rewrite->enabled());
  EXPECT_FALSE(rewrite->isForwardRewrite());
  EXPECT_FALSE(rewrite->referenceHeaderRegx());
  EXPECT_EQ(rewrite->description(), "^http://a\\.test/ -url script-response-body s.js");
  EXPECT_EQ(rewrite->rowInConfiguration(), 12);
  // The pool switches a rule off on the entry itself: every holder sees it.
  rewrite->setEnabled(true);
  EXPECT_TRUE(manager().rules().rewrites()->at(0)->enabled());

  auto resources = manager().entries().remoteRewrites();
  ASSERT_EQ(resources->size(), 1u);
  EXPECT_EQ(resources->at(0)->updateInterval(), 60);
  EXPECT_EQ(resources->at(0)->tag(), "R");
  EXPECT_EQ(resources->at(0)->URLString(), "https://r.test/rw");

  // The first backend is limited to other devices.
  auto backends = manager().entries().backends();
  ASSERT_EQ(backends->size(), 1u);
  EXPECT_EQ(backends->at(0)->scriptLocation(), "mine.js");
  EXPECT_EQ(backends->at(0)->requireDevices(), (std::vector<std::string>{"d1", "THISDEVICE"}));
  EXPECT_EQ(backends->at(0)->rowInConfiguration(), 15);
}

TEST_F(PLMEntrySectionsTest, ReloadStopsAtARepeatedServerTagAndWarnsInTheApplication) {
  plm::test::NotificationRecorder recorder;
  auto& posted = recorder.posted;
  writeConfiguration(configurationOf({{"server_remote", "https://a.test/s\n"},
                                      {"server_local", httpServerLine("A") + httpServerLine("A", 9)},
                                      {"general", "udp_whitelist = 53\n"}}));
  PLMError error;
  EXPECT_FALSE(manager().reloadDefaultConfigurationWithError(&error));
  EXPECT_EQ(error.code, 5);
  EXPECT_EQ(error.message, "Duplicated or reserved server name, line 11, http=192.0.2.10:9, tag=A");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].title, "Error");
  EXPECT_EQ(posted[0].body, error.message);
  // Steps before the servers ran; later ones did not.
  EXPECT_EQ(manager().entries().remoteServers()->size(), 1u);
  EXPECT_TRUE(manager().entries().servers()->empty());
}

TEST_F(PLMEntrySectionsTest, ReferenceCheck) {
  struct Case {
    std::map<std::string, std::string> sections;
    int64_t code;
    std::string message;
  } cases[] = {
      {{{"filter_local", "host, a.test, Nowhere\nfinal, direct\n"}},
       16,
       "Unknown policy or server \"Nowhere\", line 9, host, a.test, Nowhere"},
      {{{"filter_local", "-host, a.test, Nowhere\nfinal, direct\n"}}, 0, ""},
      {{{"policy", "static=P, direct, Ghost\n"}},
       16,
       "Unknown policy or server \"Ghost\", line 4, static=P, direct, Ghost"},
      {{{"policy", "static=Q, direct\navailable=P, Q, A\n"}, {"server_local", httpServerLine("A")}},
       17,
       "This policy may only list servers \"Q\", line 5, available=P, Q, A"},
      {{{"policy", "ssid=S, direct, A, Home:Ghost\n"}, {"server_local", httpServerLine("A")}},
       16,
       "Unknown policy or server \"Ghost\", line 4, ssid=S, direct, A, Home:Ghost"},
      {{{"policy", "static=P, direct, A\n"}, {"server_local", httpServerLine("A")}, {"filter_local", "final, P\n"}},
       0,
       ""},
  };
  for (auto& c : cases) {
    writeConfiguration(configurationOf(c.sections));
    PLMError error;
    bool ok = manager().reloadDefaultConfigurationWithError(&error);
    EXPECT_EQ(ok, c.code == 0) << c.message << " / " << error.message;
    if (c.code != 0) {
      EXPECT_EQ(error.code, c.code);
      EXPECT_EQ(error.message, c.message);
    }
  }
}

TEST_F(PLMEntrySectionsTest, HostWildcardLimitOnlyBeforeAStart) {
  auto filters = [](int n, bool disabledExtra) {
    std::string lines;
    for (int i = 0; i < n; i++) lines += "host-wildcard, *.w" + std::to_string(i) + ".test, direct\n";
    if (disabledExtra) lines += "-host-wildcard, *.off.test, direct\n";
    return lines + "final, direct\n";
  };
  PLMError error;
  writeConfiguration(configurationOf({{"filter_local", filters(200, true)}}));
  ASSERT_TRUE(manager().reloadDefaultConfigurationWithError(&error)) << error.message;
  EXPECT_TRUE(manager().validation().checkFilterForDefaultConfigurationWithError(&error));
  writeConfiguration(configurationOf({{"filter_local", filters(201, false)}}));
  ASSERT_TRUE(manager().reloadDefaultConfigurationWithError(&error)) << error.message;
  EXPECT_FALSE(manager().validation().checkFilterForDefaultConfigurationWithError(&error));
  EXPECT_EQ(error.code, 23);
  EXPECT_EQ(error.message, PLMConfigurationError::localized("PELLUMO_0836"));
}
