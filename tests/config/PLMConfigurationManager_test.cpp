#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "PLMConfigTestSupport.h"
#include "PLMFakeTaskEntry.h"
#include "entries/PLMDNSServer.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMServer.h"
#include "foundation/PLMDefaultsKeys.h"
#include "platform/PLMUserDefaults.h"

using plm::test::configurationWith;

namespace {
class PLMConfigurationManagerTest : public plm::test::ConfigTest {};
class PLMConfigurationManagerTunnelTest : public plm::test::TunnelConfigTest {};
}  // namespace

TEST_F(PLMConfigurationManagerTest, OneInstancePerProcess) {
  EXPECT_EQ(&PLMConfigurationManager::sharedManager(), &manager());
}

TEST_F(PLMConfigurationManagerTest, EnvironmentCheckSeedsAFreshHomeOnce) {
  std::string path = configurationPath();
  ASSERT_FALSE(PLMFiles::exists(path));
  ASSERT_TRUE(manager().environmentCheck());
  auto seeded = PLMFiles::readText(path);
  ASSERT_TRUE(seeded);
  EXPECT_EQ(*seeded, *manager().sampleConfiguration());
  std::string snippet = PLMFileManager::sharedConfigurationProfilesDirectoryURL() + "/FILTER_LAN";
  for (const char* name : {"FILTER_LAN", "FILTER_REGION"}) {
    std::string path = PLMFileManager::sharedConfigurationProfilesDirectoryURL() + "/" + name;
    ASSERT_TRUE(PLMFiles::exists(path)) << name;
    EXPECT_TRUE(PLMFiles::isHidden(path)) << name;
    EXPECT_FALSE(PLMFiles::readText(path).value_or("").empty()) << name;
  }
  EXPECT_TRUE(PLMUserDefaults::group()->dictionaryForKey(kPLMPolicyMap));

  // A second start changes nothing, even when the user emptied the snippet.
  writeConfiguration("[general]\n; mine\n");
  ASSERT_TRUE(PLMFiles::writeFileAtomically(snippet, std::string_view("")));
  ASSERT_TRUE(manager().environmentCheck());
  EXPECT_EQ(*PLMFiles::readText(path), "[general]\n; mine\n");
  EXPECT_EQ(*PLMFiles::readText(snippet), "");
}

TEST_F(PLMConfigurationManagerTest, SampleConfigurationIsValidAndReloads) {
  auto sample = manager().sampleConfiguration();
  ASSERT_TRUE(sample);
  PLMError error;
  EXPECT_TRUE(manager().validation().validateConfiguration(*sample, &error)) << error.message;
  ASSERT_TRUE(manager().resetToSampleConfiguration(&error)) << error.message;
  EXPECT_TRUE(manager().canLoadDefaultConfiguration());
  EXPECT_TRUE(manager().resaveThenReloadDefaultConfigurationWithError(&error)) << error.message;
}

TEST_F(PLMConfigurationManagerTest, FailedReloadKeepsEarlierStepsAndLaterValues) {
  writeConfiguration(configurationWith("http_parse_port_list = 80\nudp_whitelist = 53\nudp_drop_list = 1000\n"));
  PLMError error;
  ASSERT_TRUE(manager().reloadDefaultConfigurationWithError(&error)) << error.message;

  // Step 10 (udp_whitelist) fails: step 8 is replaced, step 11 keeps its old value.
  writeConfiguration(configurationWith("http_parse_port_list = 81\nudp_whitelist = 0\nudp_drop_list = 2000\n"));
  EXPECT_FALSE(manager().reloadDefaultConfigurationWithError(&error));
  EXPECT_EQ(error.code, 2);
  EXPECT_EQ(error.message,
            "Configuration error: \"0\" is not a list of ports from 1 to 65535, port ranges, STUN or QUIC, line 3, "
            "udp_whitelist = 0");
  ASSERT_EQ(manager().general().httpParsePortList().size(), 1u);
  EXPECT_EQ(manager().general().httpParsePortList()[0].beginPort(), 81);
  EXPECT_TRUE(manager().general().udpWhiteList().empty());
  ASSERT_EQ(manager().general().udpDropList().size(), 1u);
  EXPECT_EQ(manager().general().udpDropList()[0].beginPort(), 1000);
}

// The reload's order, seen from outside: a text that fails at one step has replaced
// the values of every earlier step and none of the later ones. The probes sit at
// steps that never fail below, so each failure lands between two probes.
TEST_F(PLMConfigurationManagerTest, AFailedReloadHasReplacedExactlyTheEarlierSteps) {
  auto& m = manager();
  auto first = [](const auto& list, const auto& field) {
    return list->empty() ? std::string() : field(*list->front());
  };
  struct Probe {
    int step;
    std::function<std::string()> value;
  } probes[] = {
      {2, [&] { return first(m.entries().remoteServers(), [](auto& r) { return r.URLString().value_or(""); }); }},
      {7, [&] { return first(m.entries().policies(), [](auto& p) { return p.policyName().value_or(""); }); }},
      {8,
       [&] {
         return m.general().httpParsePortList().empty()
                    ? ""
                    : std::to_string(m.general().httpParsePortList()[0].beginPort());
       }},
      {12,
       [&] { return m.general().excludedRoutes().empty() ? "" : m.general().excludedRoutes()[0].destinationAddress; }},
      {17, [&] { return m.mitm().mitmDomains().empty() ? "" : m.mitm().mitmDomains()[0]; }},
      {23, [&] { return first(m.dns().DNSServers(), [](auto& d) { return d.serverAddress().value_or(""); }); }},
      {30, [&] { return m.general().serverCheckUserAgent(); }},
      {36, [&] { return std::string(m.general().ICMPAutoReplyEnabled() ? "on" : "off"); }},
      {37, [&] { return std::string(m.general().TCPMaxReceiveBufferEnabled() ? "on" : "off"); }},
      {41, [&] { return std::string(m.mitm().emptySNIEnabled() ? "on" : "off"); }},
  };
  // Generation 0 and 1 differ in every probed value; `failing` adds a line that makes
  // that step fail (42: the reference check after the last reader).
  auto text = [](int generation, int failing) {
    const bool g = generation == 1;
    std::string general = std::string("http_parse_port_list = ") + (g ? "81" : "80") + "\n" +
                          "excluded_routes = " + (g ? "172.16.0.0/12" : "10.0.0.0/8") + "\n" +
                          "server_check_user_agent = " + (g ? "UA-1" : "UA-0") + "\n" +
                          "icmp_auto_reply = " + (g ? "true" : "false") + "\n" +
                          "tcp_max_receive_buffer = " + (g ? "true" : "false") + "\n";
    std::string servers = "http=192.0.2.10:80, tag=S\n", rewrites, filters = "final, direct\n";
    if (failing == 5) servers += "http=192.0.2.11:80, tag=S\n";
    if (failing == 10) general += "udp_whitelist = 0\n";
    if (failing == 24) rewrites = "^a url no-such-action\n";
    if (failing == 28) general += "server_check_url = https://c.test/\n";
    if (failing == 33) general += "fallback_udp_policy = PROXY\n";
    if (failing == 38) general += "tcp_experimental_options = 1\n";
    if (failing == 42) filters = "host, a.test, Nowhere\n" + filters;
    return plm::test::configurationOf({
        {"general", general},
        {"dns", std::string("server = ") + (g ? "192.0.2.54" : "192.0.2.53") + "\n"},
        {"policy", std::string("static=") + (g ? "P1" : "P0") + ", direct\n"},
        {"server_remote", std::string("https://s.test/") + (g ? "1" : "0") + "\n"},
        {"server_local", servers},
        {"filter_local", filters},
        {"rewrite_local", rewrites},
        {"mitm", std::string("hostname = ") + (g ? "one.test" : "zero.test") +
                     "\nempty_sni_enabled = " + (g ? "true" : "false") + "\n"},
    });
  };
  auto load = [&](const std::string& configuration) {
    writeConfiguration(configuration);
    PLMError error;
    return m.reloadDefaultConfigurationWithError(&error);
  };
  auto snapshot = [&] {
    std::vector<std::string> values;
    for (auto& probe : probes) values.push_back(probe.value());
    return values;
  };
  ASSERT_TRUE(load(text(1, 0)));
  const auto newer = snapshot();
  ASSERT_TRUE(load(text(0, 0)));
  const auto older = snapshot();
  for (size_t i = 0; i < std::size(probes); i++) ASSERT_NE(older[i], newer[i]) << "step " << probes[i].step;

  for (int failing : {5, 10, 24, 28, 33, 38, 42}) {
    SCOPED_TRACE("failing step " + std::to_string(failing));
    ASSERT_TRUE(load(text(0, 0)));
    EXPECT_FALSE(load(text(1, failing)));
    auto values = snapshot();
    for (size_t i = 0; i < std::size(probes); i++)
      EXPECT_EQ(values[i], probes[i].step < failing ? newer[i] : older[i]) << "step " << probes[i].step;
  }
}

// A full reload reads the file once: a file replaced while it runs (here by the task
// reader, half-way) changes none of its later readers, so the values never mix two
// texts. A reader run alone afterwards reads the new file.
TEST_F(PLMConfigurationManagerTest, OneReloadReadsOneText) {
  auto text = [](const std::string& agent) {
    return plm::test::configurationOf({{"general", "server_check_user_agent = " + agent + "\n"},
                                       {"mitm", "hostname = " + agent + ".test\n"},
                                       {"task_local", "t1\n"}});
  };
  writeConfiguration(text("UA-0"));
  int parsed = 0;
  PLMConfigurationManager::setTaskParser([&](std::string_view line, int32_t row) {
    if (parsed++ == 0) writeConfiguration(text("UA-1"));
    return plm::test::parseFakeTask(line, row);
  });
  PLMError error;
  ASSERT_TRUE(manager().reloadDefaultConfigurationWithError(&error)) << error.message;
  ASSERT_EQ(parsed, 1) << "the task reader did not run";
  EXPECT_EQ(manager().general().serverCheckUserAgent(), "UA-0");
  ASSERT_TRUE(manager().general().reloadServerCheckUserAgentWithError(&error)) << error.message;
  EXPECT_EQ(manager().general().serverCheckUserAgent(), "UA-1");
}

// A reload swaps the held values in whole when it ends. Half-way (in the task
// reader) the reloading thread already reads the new servers and policies, while
// another thread still reads the old servers, policies and settings together.
TEST_F(PLMConfigurationManagerTest, OtherThreadsSeeTheOldValuesUntilTheReloadEnds) {
  auto text = [](const std::string& g) {
    return plm::test::configurationOf({{"general", "server_check_user_agent = UA-" + g + "\n"},
                                       {"policy", "static=P" + g + ", direct\n"},
                                       {"server_local", "http=192.0.2.10:80, tag=S" + g + "\n"},
                                       {"task_local", "t1\n"}});
  };
  using Values = std::vector<std::string>;
  auto values = [&] {
    auto servers = manager().entries().servers();
    auto policies = manager().entries().policies();
    return Values{servers->empty() ? "" : servers->front()->tag().value_or(""),
                  policies->empty() ? "" : policies->front()->policyName().value_or(""),
                  manager().general().serverCheckUserAgent()};
  };
  PLMConfigurationManager::setTaskParser(plm::test::parseFakeTask);
  writeConfiguration(text("0"));
  PLMError error;
  ASSERT_TRUE(manager().reloadDefaultConfigurationWithError(&error)) << error.message;
  ASSERT_EQ(values(), (Values{"S0", "P0", "UA-0"}));

  writeConfiguration(text("1"));
  std::optional<Values> onReloadingThread, elsewhere;
  PLMConfigurationManager::setTaskParser([&](std::string_view line, int32_t row) {
    onReloadingThread = values();
    elsewhere = std::async(std::launch::async, values).get();
    return plm::test::parseFakeTask(line, row);
  });
  ASSERT_TRUE(manager().reloadDefaultConfigurationWithError(&error)) << error.message;
  ASSERT_TRUE(elsewhere) << "the task reader did not run";
  // The user agent's step comes after the tasks: not read yet on either thread.
  EXPECT_EQ(*onReloadingThread, (Values{"S1", "P1", "UA-0"}));
  EXPECT_EQ(*elsewhere, (Values{"S0", "P0", "UA-0"}));
  EXPECT_EQ(values(), (Values{"S1", "P1", "UA-1"}));
}

TEST_F(PLMConfigurationManagerTest, GettersLoadOnFirstUse) {
  writeConfiguration(configurationWith("server_check_timeout = 2500\n"));
  EXPECT_EQ(manager().general().serverCheckTimeout(), 2500);
  // Once held, the value stays until its reader runs again.
  writeConfiguration(configurationWith("server_check_timeout = 3500\n"));
  EXPECT_EQ(manager().general().serverCheckTimeout(), 2500);
  ASSERT_TRUE(manager().general().reloadServerCheckTimeoutWithError(nullptr));
  EXPECT_EQ(manager().general().serverCheckTimeout(), 3500);
}

TEST_F(PLMConfigurationManagerTunnelTest, ApplicationOnlyStepsAreSkipped) {
  writeConfiguration(
      configurationWith("profile_img_url = http://example.com/p.png\n"
                        "resource_parser_url = http://example.com/r.js\n"
                        "geo_location_checker = disabled\n"));
  ASSERT_TRUE(manager().reloadDefaultConfigurationWithError(nullptr));
  // Not loaded by the reload: the getters read the file on first use.
  writeConfiguration(configurationWith("profile_img_url = http://example.com/q.png\n"));
  EXPECT_EQ(manager().general().profileImageURLString(), "http://example.com/q.png");
  EXPECT_TRUE(manager().general().locationScriptCheckers().empty());
}

TEST_F(PLMConfigurationManagerTest, SavesValidateWriteAtomicallyAndReportFailures) {
  std::string good = configurationWith("udp_whitelist = 53\n");
  PLMError error;
  ASSERT_TRUE(manager().validation().checkAndSaveAsDefaultConfiguration(good, &error)) << error.message;
  EXPECT_EQ(*manager().defaultConfiguration(), good);

  // An invalid text is refused and the file keeps its content.
  EXPECT_FALSE(manager().validation().checkAndSaveAsDefaultConfiguration("[general]\nbad\n", &error));
  EXPECT_EQ(error.code, 2);
  EXPECT_EQ(*manager().defaultConfiguration(), good);

  // The same text is not validated again (even when the file itself would not validate).
  writeConfiguration("[general]\nbad\n");
  EXPECT_TRUE(manager().validation().checkAndSaveAsDefaultConfiguration("[general]\nbad\n", &error));

  // A name of blanks fails with code 4 after validation; a name with a path is refused.
  EXPECT_FALSE(manager().validation().checkAndSaveConfiguration(good, "  \t", &error));
  EXPECT_EQ(error.code, 4);
  EXPECT_EQ(error.message, "The file name is empty");
  EXPECT_FALSE(manager().validation().checkAndSaveConfiguration(good, "../escape.conf", &error));
  EXPECT_NE(error.domain, PLMConfigurationErrorDomain);

  // A failed write is reported, never answered with success.
  std::string dir = PLMFiles::deletingLastPathComponent(configurationPath());
  ASSERT_TRUE(PLMFiles::createDirectories(dir + "/blocked.conf"));
  EXPECT_FALSE(manager().validation().checkAndSaveConfiguration(good, "blocked.conf", &error));
  EXPECT_FALSE(error.message.empty());
}

TEST_F(PLMConfigurationManagerTest, ResetToSampleReportsAFailedWrite) {
  // The configuration path is a directory: the atomic rename cannot replace it.
  ASSERT_TRUE(PLMFiles::createDirectories(configurationPath()));
  PLMError error;
  EXPECT_FALSE(manager().resetToSampleConfiguration(&error));
  EXPECT_FALSE(error.message.empty());
  EXPECT_FALSE(manager().canLoadDefaultConfiguration());
}
