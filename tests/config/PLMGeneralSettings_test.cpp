#include <gtest/gtest.h>

#include "PLMConfigTestSupport.h"
#include "foundation/PLMNotificationManager.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMNotificationCenter.h"
#include "platform/PLMUserDefaults.h"

using General = PLMConfigurationGeneralSection;
using plm::test::configurationWith;

namespace {

class PLMGeneralSettingsTest : public plm::test::ConfigTest {
 protected:
  // Writes [general] and runs one reader; answers its result and fills `error`.
  bool read(const std::string& general, bool (General::*reader)(PLMError*), PLMError* error = nullptr) {
    writeConfiguration(configurationWith(general));
    PLMError local;
    bool ok = (manager().general().*reader)(&local);
    if (error) *error = local;
    return ok;
  }
};

std::string portsText(const std::vector<PLMPort>& ports) {
  std::string out;
  for (auto& p : ports)
    out += std::to_string(p.portType()) + ":" + std::to_string(p.beginPort()) + "-" + std::to_string(p.endPort()) + " ";
  return out;
}

}  // namespace

TEST_F(PLMGeneralSettingsTest, PortLists) {
  ASSERT_TRUE(read("Http_Parse_Port_List = 80, 8080-8090, quic\n", &General::reloadHTTPParsePortListWithError));
  EXPECT_EQ(portsText(manager().general().httpParsePortList()), "0:80-80 0:8080-8090 2:65535-65535 ");

  for (const char* bad : {"53,", "1-2-3", "0", "70000", "90-80", "-5"}) {
    PLMError error;
    EXPECT_FALSE(read(std::string("udp_drop_list = ") + bad + "\n", &General::reloadUDPDropListWithError, &error))
        << bad;
    EXPECT_EQ(error.code, 2);
    EXPECT_TRUE(manager().general().udpDropList().empty()) << bad;
  }
  // Absent key: an empty list, stored.
  ASSERT_TRUE(read("", &General::reloadUDPWhiteListWithError));
  EXPECT_TRUE(manager().general().udpWhiteList().empty());
}

TEST_F(PLMGeneralSettingsTest, RoutesAndTextLists) {
  ASSERT_TRUE(
      read("excluded_routes = 0.0.0.0/8, 10.0.0.0/8\nincluded_routes = 0.0.0.0/8, 10.0.0.0/8\n"
           "dns_exclusion_list = , a.example,, B.example,\n",
           &General::reloadExcludedRoutesWithError));
  auto excluded = manager().general().excludedRoutes();
  ASSERT_EQ(excluded.size(), 1u);
  EXPECT_EQ(excluded[0].destinationAddress, "10.0.0.0");
  EXPECT_EQ(manager().general().includedRoutes().size(), 2u);
  EXPECT_EQ(manager().general().excludedDomains(), (std::vector<std::string>{"a.example", "B.example"}));
}

TEST_F(PLMGeneralSettingsTest, SwitchesBehaviourAndLocations) {
  struct Case {
    std::string line;
    bool (General::*reader)(PLMError*);
    bool ok;
    std::string message;
  } cases[] = {
      {"tcp_experimental_options = ON", &General::reloadTCPExperimentalOptionsWithError, true, ""},
      {"tcp_experimental_options = 1", &General::reloadTCPExperimentalOptionsWithError, false,
       "Configuration error,  wrong param, line 2, tcp_experimental_options = 1"},
      {"dns_reject_domain_behavior = NXDOMAIN", &General::reloadDNSRejectDomainBehaviorWithError, true, ""},
      {"profile_img_url = http://example.com/a b.png", &General::reloadProfileImageURLWithError, false,
       "Configuration error,  malformed profile image URL, line 2, profile_img_url = http://example.com/a b.png"},
      {"fallback_udp_policy = PROXY", &General::reloadFallbackUDPPolicyWithError, false,
       "Configuration error,  malformed fallback UDP policy, line 2, fallback_udp_policy = PROXY"},
      {"geo_location_checker = Disabled", &General::reloadLocationScriptCheckerWithError, false,
       "Configuration error: the value of geo_location_checker is not valid, line 2, geo_location_checker = Disabled"},
  };
  for (auto& c : cases) {
    PLMError error;
    EXPECT_EQ(read(c.line + "\n", c.reader, &error), c.ok) << c.line;
    if (!c.ok) {
      EXPECT_EQ(error.message, c.message);
    }
  }
  EXPECT_FALSE(manager().general().TCPExperimentalOptions());  // the last run failed
  EXPECT_EQ(manager().general().dnsDomainRejectBehavior(), 2u);
  EXPECT_EQ(manager().general().profileImageURLString(), "");
  EXPECT_EQ(manager().general().fallbackUDPPolicyName(), "reject");
  EXPECT_TRUE(manager().general().locationScriptCheckers().empty());

  ASSERT_TRUE(read("fallback_udp_policy = Direct\ngeo_location_checker = disabled\n",
                   &General::reloadFallbackUDPPolicyWithError));
  EXPECT_EQ(manager().general().fallbackUDPPolicyName(), "Direct");
  ASSERT_TRUE(manager().general().reloadLocationScriptCheckerWithError(nullptr));
  auto checkers = manager().general().locationScriptCheckers();
  ASSERT_EQ(checkers.size(), 1u);
  EXPECT_TRUE(checkers[0].disabled);
  // Switch getters never read: they keep their value until a reader runs.
  EXPECT_TRUE(manager().general().ICMPAutoReplyEnabled());
}

TEST_F(PLMGeneralSettingsTest, FirstKeyLineDecidesAndLineWithoutEqualsFailsLaterReaders) {
  PLMError error;
  EXPECT_FALSE(read("server_check_url = https://a.example\nserver_check_url = http://b.example\n",
                    &General::reloadServerCheckURLWithError, &error));
  EXPECT_EQ(manager().general().serverCheckURLString(), General::kDefaultServerCheckURL);

  std::string text = "udp_whitelist = 53\nbroken\nudp_drop_list = 80\n";
  EXPECT_TRUE(read(text, &General::reloadUDPWhiteListWithError));
  EXPECT_FALSE(read(text, &General::reloadUDPDropListWithError, &error));
  EXPECT_EQ(error.message, "Configuration error: a line of [general] is \"key = value\", line 3, broken");
  EXPECT_FALSE(read(text, &General::reloadRunningModeTriggerWithError, &error));
  EXPECT_EQ(error.message, "Configuration error: a line of [general] is \"key = value\", line 3, broken");
  // After a line without "=" the running mode is the default one, not absent.
  EXPECT_EQ(manager().general().runningModeTrigger(), PLMRunningMode());

  // A user agent keeps everything after the first "=".
  ASSERT_TRUE(read("server_check_user_agent = a=b; c\n", &General::reloadServerCheckUserAgentWithError));
  EXPECT_EQ(manager().general().serverCheckUserAgent(), "a=b; c");
}

TEST_F(PLMGeneralSettingsTest, KeysOutsideGeneralAndSecondGeneralAreIgnored) {
  writeConfiguration("udp_whitelist = 1\n[general]\n[dns]\nudp_whitelist = 2\n[general]\nudp_whitelist = 3\n");
  ASSERT_TRUE(manager().general().reloadUDPWhiteListWithError(nullptr));
  EXPECT_TRUE(manager().general().udpWhiteList().empty());
}

TEST_F(PLMGeneralSettingsTest, TimeoutRangeAndWarning) {
  plm::test::NotificationRecorder recorder;
  struct Case {
    const char* value;
    int64_t stored;
    bool warns;
  } cases[] = {{"0", 6000, false},    {"6000", 6000, false}, {"words", 6000, false}, {"1999", 1999, true},
               {"2000", 2000, false}, {"5999", 5999, false}, {" 300ms", 300, true}};
  for (auto& c : cases) {
    recorder.clear();
    ASSERT_TRUE(
        read(std::string("server_check_timeout = ") + c.value + "\n", &General::reloadServerCheckTimeoutWithError));
    EXPECT_EQ(manager().general().serverCheckTimeout(), c.stored) << c.value;
    EXPECT_EQ(recorder.posted.size(), c.warns ? 1u : 0u) << c.value;
    EXPECT_EQ(recorder.improperSettings, c.warns ? 1 : 0) << c.value;
    if (c.warns && !recorder.posted.empty()) {
      EXPECT_EQ(recorder.posted[0].category, "kPLMNotificationIdentifierWarning");
      EXPECT_NE(recorder.posted[0].body.find(std::to_string(c.stored) + " ms"), std::string::npos);
    }
  }
}

TEST_F(PLMGeneralSettingsTest, WithoutAHandlerTheWarningIsRecordedForTheApplication) {
  // The user's switch of warnings on: the notification service records it.
  PLMUserDefaults::group()->setBool("kPLMNotificationIdentifierWarning", true);
  ASSERT_TRUE(read("server_check_timeout = 300\n", &General::reloadServerCheckTimeoutWithError));
  auto delivered = PLMNotificationManager::deliveredNotifications();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].category, "kPLMNotificationIdentifierWarning");
  EXPECT_EQ(delivered[0].title, "Inappropriate settings");
  EXPECT_NE(delivered[0].body.find("300 ms"), std::string::npos) << delivered[0].body;
  // Switched off, nothing is recorded.
  PLMNotificationManager::removeAllDeliveredNotifications();
  PLMUserDefaults::group()->setBool("kPLMNotificationIdentifierWarning", false);
  ASSERT_TRUE(read("server_check_timeout = 300\n", &General::reloadServerCheckTimeoutWithError));
  EXPECT_TRUE(PLMNotificationManager::deliveredNotifications().empty());
}

TEST_F(PLMGeneralSettingsTest, UnreadableFileGivesDefaultsAndCodeOne) {
  // No default.conf at all.
  PLMError error;
  EXPECT_FALSE(manager().general().reloadUDPWhiteListWithError(&error));
  EXPECT_EQ(error.code, 1);
  EXPECT_EQ(manager().general().serverCheckTimeout(), 6000);
  EXPECT_EQ(manager().general().serverCheckUserAgent(), PLMSystemInfo::HTTPUserAgent());
  EXPECT_EQ(manager().general().networkCheckURLString(), General::kDefaultNetworkCheckURL);
  EXPECT_EQ(manager().general().runningModeTrigger(), PLMRunningMode());
  EXPECT_TRUE(manager().general().excludedRoutes().empty());
  // A text that is not UTF-8 cannot be read either.
  writeConfiguration("[general]\nudp_whitelist = 53\n\xFF\n");
  EXPECT_FALSE(manager().general().reloadUDPWhiteListWithError(&error));
  EXPECT_EQ(error.code, 1);
}

TEST_F(PLMGeneralSettingsTest, RunningModeGrammar) {
  auto mode = PLMRunningMode::initWithConfigurationString("filter, all_proxy, Home:all_direct, Office:filter");
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->expensiveState(), 3u);
  EXPECT_EQ(mode->cheapState(), 2u);
  EXPECT_EQ(mode->SSIDState(), (std::map<std::string, uint64_t>{{"Home", 1}, {"Office", 3}}));
  EXPECT_TRUE(PLMRunningMode::initWithConfigurationString("ALL_DIRECT , Filter"));
  EXPECT_EQ(PLMRunningMode::initWithConfigurationString("filter,all_proxy,Home:all_direct,Home:filter")
                ->SSIDState()
                .at("Home"),
            1u);
  for (const char* bad : {"filter", "filter,none", "filter,all_proxy,Home",
                          "filter,all_proxy,Home:", "filter,all_proxy,a:b:all_direct"}) {
    EXPECT_FALSE(PLMRunningMode::initWithConfigurationString(bad)) << bad;
  }
  EXPECT_EQ(PLMRunningMode::outboundModeFromRunningModeState(1), 0);
  EXPECT_EQ(PLMRunningMode::outboundModeFromRunningModeState(2), 1);
  EXPECT_EQ(PLMRunningMode::outboundModeFromRunningModeState(3), 2);

  // A bad value leaves nothing stored: the getter reads again and hands out a fresh mode.
  writeConfiguration(configurationWith("running_mode_trigger = filter\n"));
  EXPECT_FALSE(manager().general().reloadRunningModeTriggerWithError(nullptr));
  EXPECT_EQ(manager().general().runningModeTrigger(), PLMRunningMode());
  writeConfiguration(configurationWith("running_mode_trigger = all_proxy, filter\n"));
  EXPECT_EQ(manager().general().runningModeTrigger().expensiveState(), 2u);
}

TEST_F(PLMGeneralSettingsTest, LocationChecker) {
  struct Case {
    const char* url;
    const char* script;
    bool ok;
  } cases[] = {
      {"http://ip.example/json", "geo.js", true},
      {"HTTP://ip.example/json", "geo.js", false},
      {"https://ip.example/json", "geo.js", false},
      {"http:///json", "geo.js", false},
      {"http://ip.example/json", "", false},
      {"", "geo.js", false},
      {"http://ip.example/json", "bad path.js", false},
      {"http://ip.example", "https://s.example/g.js", true},
  };
  for (auto& c : cases) {
    EXPECT_EQ(PLMIPLocationScriptChecker::initWithCheckerURLString(c.url, c.script).has_value(), c.ok)
        << c.url << " " << c.script;
  }
}
