// Entries read from any text, the missing-policy completion, the section enumerators
// and the round trip of a configuration of every section.
#include <gtest/gtest.h>

#include "PLMConfigTestSupport.h"
#include "PLMFakeTaskEntry.h"
#include "config/PLMConfigurationTextEntries.h"
#include "entries/PLMFilter.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMServer.h"

using plm::test::configurationOf;

namespace {

class PLMOtherTextsTest : public plm::test::ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    PLMConfigurationManager::setTaskParser(plm::test::parseFakeTask);
  }
  plm::test::NotificationRecorder recorder;
  std::vector<PLMConfigurationUserNotification>& posted = recorder.posted;
};

class PLMOtherTextsTunnelTest : public plm::test::TunnelConfigTest {
 protected:
  void SetUp() override {
    TunnelConfigTest::SetUp();
    PLMConfigurationManager::setTaskParser(plm::test::parseFakeTask);
  }
};

}  // namespace

TEST_F(PLMOtherTextsTest, ParsersOfOtherTexts) {
  std::string text = configurationOf({
      {"server_remote", "https://a.test/s, tag=Sub\nhttps://b.test/s, enabled=false\n"},
      {"server_local", "http=192.0.2.1:80, tag=A\n"},
      {"policy", "static=P, direct\n"},
  });
  writeServerCache("https://a.test/s", "http=192.0.2.2:80, tag=B\n");
  writeServerCache("https://b.test/s", "http=192.0.2.3:80, tag=C\n");
  PLMError error;
  auto servers = PLMConfigurationTextEntries::serversInConfiguration(text, &error);
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0]->remoteSourceTag(), "Local");
  EXPECT_EQ(servers[1]->tag(), "B");
  EXPECT_EQ(servers[1]->remoteSourceTag(), "Sub");
  auto policies = PLMConfigurationTextEntries::policiesInConfiguration(text, &error);
  ASSERT_EQ(policies.size(), 1u);
  EXPECT_EQ(policies[0]->rowInConfiguration(), 4);
  // Nothing was stored in the manager.
  writeConfiguration(configurationOf({}));
  EXPECT_TRUE(manager().entries().servers()->empty());

  // A cached server whose tag a local server has is an error here (the reader marks it).
  writeServerCache("https://a.test/s", "http=192.0.2.2:80, tag=A\n");
  EXPECT_TRUE(PLMConfigurationTextEntries::serversInConfiguration(text, &error).empty());
  EXPECT_EQ(error.code, 5);
  EXPECT_EQ(error.message, "Duplicated or reserved server name, A, https://a.test/s");

  EXPECT_TRUE(PLMConfigurationTextEntries::remoteServersInConfiguration(
                  configurationOf({{"server_remote", "https://a.test/s, force-policy=P\n"}}), &error)
                  .empty());
  EXPECT_EQ(error.code, 2);
  EXPECT_TRUE(PLMConfigurationTextEntries::filtersInConfiguration(text, &error).empty());
  EXPECT_TRUE(PLMConfigurationTextEntries::policiesInConfiguration(std::nullopt, &error).empty());
  EXPECT_EQ(error.code, 1);
}

TEST_F(PLMOtherTextsTest, MissingPoliciesAreAddedBelowThePolicyHeader) {
  std::string text = configurationOf({
      {"policy", "static=Mine, direct\n"},
      {"server_remote", "https://s.test/s, tag=Declared, as-policy=static\n"},
      {"filter_remote",
       "https://a.test/f, tag=A\nhttps://b.test/f, tag=B\nhttps://c.test/f, force-policy=DIRECT\n"
       "https://d.test/f, enabled=false\nhttps://e.test/f, force-policy=Forced\n"},
  });
  writeFilterCache("https://a.test/f",
                   "host, a.test, Mine\nhost, b.test, Streaming\nhost, c.test, Declared\n"
                   "host, d.test, Direct\n");
  writeFilterCache("https://b.test/f", "host, e.test, Streaming\n");
  writeFilterCache("https://d.test/f", "host, f.test, Disabled\n");
  bool changed = false;
  std::string completed = PLMConfigurationTextEntries::addMissingRemoteResourcePolicesForConfiguration(text, &changed);
  ASSERT_TRUE(changed);
  // The filter parser writes a cached "Direct" as the built-in "direct", so it needs no policy.
  std::string lines = "static=Streaming, direct, proxy, reject\nstatic=Forced, direct, proxy, reject\n";
  EXPECT_EQ(completed, configurationOf({
                           {"policy", lines + "static=Mine, direct\n"},
                           {"server_remote", "https://s.test/s, tag=Declared, as-policy=static\n"},
                           {"filter_remote",
                            "https://a.test/f, tag=A\nhttps://b.test/f, tag=B\n"
                            "https://c.test/f, force-policy=DIRECT\nhttps://d.test/f, enabled=false\n"
                            "https://e.test/f, force-policy=Forced\n"},
                       }));
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].category, "kPLMNotificationIdentifierInfo");
  EXPECT_EQ(posted[0].body,
            PLMConfigurationError::localized("PELLUMO_0314") + "Streaming, https://a.test/f\nForced, https://e.test/f");

  // The completed text needs nothing more.
  posted.clear();
  EXPECT_EQ(PLMConfigurationTextEntries::addMissingRemoteResourcePolicesForConfiguration(completed, &changed),
            completed);
  EXPECT_FALSE(changed);
  EXPECT_TRUE(posted.empty());

  // A [policy] header that ends the text keeps a line of its own.
  std::string last = "[filter_remote]\nhttps://e.test/f, force-policy=Forced\n[policy]";
  EXPECT_EQ(PLMConfigurationTextEntries::addMissingRemoteResourcePolicesForConfiguration(last, &changed),
            last + "\nstatic=Forced, direct, proxy, reject\n");
  // No [policy] header, or a section that does not parse: unchanged.
  for (std::string t : {std::string("[filter_remote]\nhttps://e.test/f, force-policy=Forced\n"),
                        last + "\nstatic=BAD\n", last + "\n[server_remote]\nhttps://x, force-policy=X\n"}) {
    EXPECT_EQ(PLMConfigurationTextEntries::addMissingRemoteResourcePolicesForConfiguration(t, &changed), t);
    EXPECT_FALSE(changed);
  }
}

TEST_F(PLMOtherTextsTest, APolicyNameThatWouldNotReadBackIsNotWritten) {
  // A forced policy whose static policy line would read back as another name (the
  // resource line keeps ", y" in the value: it is no key of its own).
  std::string text = configurationOf({{"filter_remote", "https://z.test/f, force-policy=x, y\n"}});
  PLMError error;
  auto resources = PLMConfigurationTextEntries::remoteFiltersInConfiguration(text, &error);
  ASSERT_EQ(resources.size(), 1u) << error.message;
  ASSERT_EQ(resources[0]->policyName(), "x, y");
  bool changed = true;
  EXPECT_EQ(PLMConfigurationTextEntries::addMissingRemoteResourcePolicesForConfiguration(text, &changed), text);
  EXPECT_FALSE(changed);
  EXPECT_TRUE(posted.empty());
}

TEST_F(PLMOtherTextsTest, ResaveWritesTheCompletionOnceAndReloads) {
  writeConfiguration(configurationOf({{"filter_remote", "https://e.test/f, force-policy=Forced\n"}}));
  PLMError error;
  ASSERT_TRUE(manager().resaveThenReloadDefaultConfigurationWithError(&error)) << error.message;
  auto text = *manager().defaultConfiguration();
  EXPECT_NE(text.find("[policy]\nstatic=Forced, direct, proxy, reject\n"), std::string::npos);
  ASSERT_TRUE(manager().resaveThenReloadDefaultConfigurationWithError(&error));
  EXPECT_EQ(*manager().defaultConfiguration(), text);
}

TEST_F(PLMOtherTextsTest, Enumerators) {
  std::string text = configurationOf({
      {"server_local",
       "http=192.0.2.1:80, tag=A\n; c\nhttp=192.0.2.2:80, tag=B\nnot a server\nhttp=192.0.2.3:80, tag=C\n"},
      {"filter_local", "host, a.test, direct\n-host, b.test, direct\nuser-agent, X*, direct\nfinal, direct\n"},
      {"policy", "static=P, direct\n"},
  });
  std::vector<std::string> events;
  PLMConfigurationTextEntries::enumerateServersFromString(text, [&](std::shared_ptr<PLMServer> s, const PLMError* e) {
    events.push_back(s ? *s->tag() + "@" + std::to_string(s->rowInConfiguration()) : "error " + e->message);
  });
  EXPECT_EQ(events,
            (std::vector<std::string>{
                "A@9", "B@11",
                "error Configuration error: a server line begins \"protocol = host:port\", then its options, line 12, "
                "not a server"}));

  events.clear();
  PLMConfigurationTextEntries::enumerateFiltersFromString(
      text, [&](std::shared_ptr<PLMFilter> f, const PLMError*) { events.push_back(f->filterConfigurationString()); });
  EXPECT_EQ(events,
            (std::vector<std::string>{"host, a.test, direct", "-host, b.test, direct", "user-agent, X*, direct"}));

  int calls = 0;
  PLMConfigurationTextEntries::enumeratePolicessFromString(text, [&](std::shared_ptr<PLMPolicy> p, const PLMError*) {
    calls++;
    EXPECT_EQ(p->rowInConfiguration(), 0);
  });
  EXPECT_EQ(calls, 1);
  calls = 0;
  PLMConfigurationTextEntries::enumerateTasksFromString(text, [&](auto, const PLMError*) { calls++; });
  EXPECT_EQ(calls, 0);  // no [task_local]
  std::vector<int64_t> codes;
  PLMConfigurationTextEntries::enumerateRewritesFromString(std::string_view(""), [&](auto e, const PLMError* error) {
    EXPECT_FALSE(e);
    codes.push_back(error->code);
  });
  EXPECT_EQ(codes, (std::vector<int64_t>{1}));
}

TEST_F(PLMOtherTextsTunnelTest, TunnelEnumeratesOnlyWhatItsDatabaseLacks) {
  std::string text =
      configurationOf({{"filter_local", "host, a.test, direct\nuser-agent, X*, direct\nfinal, direct\n"}});
  int calls = 0;
  PLMConfigurationTextEntries::enumerateFiltersFromString(text, [&](auto, const PLMError*) { calls++; });
  EXPECT_EQ(calls, 0);
}

// Every section filled: the text validates, reloads, and a load and resave leave it
// exactly as it was.
TEST_F(PLMOtherTextsTest, ConfigurationOfEverySectionRoundTrips) {
  std::string text = configurationOf({
      {"general",
       "http_parse_port_list = 80, 8080-8090, quic\nudp_whitelist = 53\nudp_drop_list = 443\n"
       "excluded_routes = 10.0.0.0/8\nincluded_routes = 1.2.3.0/24\ndns_exclusion_list = *.lan\n"
       "ssid_suspended_list = Cafe\nenhanced_compatibility_ssid_list = Office\n"
       "geo_location_checker = http://ip.test/json, geo.js\nrunning_mode_trigger = filter, all_proxy\n"
       "tcp_experimental_options = off\nicmp_auto_reply = true\ntcp_max_receive_buffer = false\n"
       "dns_reject_domain_behavior = nxdomain\nprofile_img_url = https://i.test/p.png\n"
       "resource_parser_url = https://p.test/parser.js\nserver_check_url = http://c.test/204\n"
       "network_check_url = http://n.test\nserver_check_timeout = 3000\nserver_check_user_agent = UA\n"
       "doh_user_agent = DoH\nfallback_udp_policy = direct\n"},
      {"dns", "; resolvers\nserver = 192.0.2.53\nno-ipv6\ncircumvent-ipv4-answer = 1.2.3.4\n"},
      {"policy", "static=P, direct, A\n"},
      {"server_remote", "https://s.test/s, tag=Sub\n"},
      {"filter_remote", "https://f.test/f, tag=F, force-policy=P\n"},
      {"rewrite_remote", "https://r.test/r, tag=R\n"},
      {"server_local", "http=192.0.2.1:80, tag=A\n"},
      {"filter_local", "host, a.test, P\nfinal, direct\n"},
      {"rewrite_local", "^https://a\\.test url reject\n"},
      {"task_local", "daily\n"},
      {"http_backend", "api.js, path=^/api\n"},
      {"mitm", "hostname = a.test\nskip_validating_cert = false\npassphrase = pw\np12 = MIIB==\n"},
  });
  writeServerCache("https://s.test/s", "http=192.0.2.2:80, tag=B\n");
  writeFilterCache("https://f.test/f", "host, b.test, Anything\n");
  writeRewriteCache("https://r.test/r", "hostname = r.test\n^https://r\\.test url response-body a response-body b\n");
  PLMError error;
  ASSERT_TRUE(manager().validation().validateConfiguration(text, &error)) << error.message;
  ASSERT_TRUE(manager().validation().checkAndSaveAsDefaultConfiguration(text, &error)) << error.message;
  ASSERT_TRUE(manager().resaveThenReloadDefaultConfigurationWithError(&error)) << error.message;
  EXPECT_EQ(*manager().defaultConfiguration(), text);
  EXPECT_EQ(manager().entries().servers()->size(), 2u);
  EXPECT_EQ(manager().rules().filters()->size(), 3u);
  EXPECT_EQ(manager().rules().rewrites()->size(), 2u);
  EXPECT_EQ(manager().mitm().mitmDomains(), (std::vector<std::string>{"a.test", "r.test"}));
  EXPECT_EQ(manager().entries().tasks()->size(), 1u);
  EXPECT_EQ(manager().entries().backends()->size(), 1u);
  EXPECT_EQ(manager().general().locationScriptCheckers().size(), 1u);
  EXPECT_EQ(manager().general().runningModeTrigger().cheapState(), 2u);
  EXPECT_EQ(manager().general().dnsDomainRejectBehavior(), 2u);
  EXPECT_FALSE(manager().dns().IPv6Enabled());
  EXPECT_EQ(manager().mitm().mitmPassphrase(), "pw");
}
