#include <gtest/gtest.h>

#include "PLMConfigTestSupport.h"
#include "foundation/PLMDefaultsKeys.h"
#include "platform/PLMUserDefaults.h"

using M = PLMConfigurationManager;
using plm::test::configurationWith;

namespace {
class PLMConfigurationManagerTest : public plm::test::ConfigTest {};
class PLMConfigurationManagerTunnelTest : public plm::test::TunnelConfigTest {};
}  // namespace

TEST_F(PLMConfigurationManagerTest, OneInstancePerProcess) { EXPECT_EQ(&M::sharedManager(), &manager()); }

TEST_F(PLMConfigurationManagerTest, EnvironmentCheckSeedsAFreshHomeOnce) {
  std::string path = configurationPath();
  ASSERT_FALSE(PLMFiles::exists(path));
  ASSERT_TRUE(manager().environmentCheck());
  auto seeded = PLMFiles::readText(path);
  ASSERT_TRUE(seeded);
  EXPECT_EQ(*seeded, *manager().sampleConfiguration());
  std::string snippet = PLMFileManager::sharedConfigurationProfilesDirectoryURL() + "/FILTER_LAN";
  ASSERT_TRUE(PLMFiles::exists(snippet));
  EXPECT_TRUE(PLMFiles::isHidden(snippet));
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
  EXPECT_TRUE(manager().validateConfiguration(*sample, &error)) << error.message;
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
  EXPECT_EQ(error.message, "Configuration error, line 3, udp_whitelist = 0");
  ASSERT_EQ(manager().httpParsePortList().size(), 1u);
  EXPECT_EQ(manager().httpParsePortList()[0].beginPort(), 81);
  EXPECT_TRUE(manager().udpWhiteList().empty());
  ASSERT_EQ(manager().udpDropList().size(), 1u);
  EXPECT_EQ(manager().udpDropList()[0].beginPort(), 1000);
}

TEST_F(PLMConfigurationManagerTest, GettersLoadOnFirstUse) {
  writeConfiguration(configurationWith("server_check_timeout = 2500\n"));
  EXPECT_EQ(manager().serverCheckTimeout(), 2500);
  // Once held, the value stays until its reader runs again.
  writeConfiguration(configurationWith("server_check_timeout = 3500\n"));
  EXPECT_EQ(manager().serverCheckTimeout(), 2500);
  ASSERT_TRUE(manager().reloadServerCheckTimeoutWithError(nullptr));
  EXPECT_EQ(manager().serverCheckTimeout(), 3500);
}

TEST_F(PLMConfigurationManagerTunnelTest, ApplicationOnlyStepsAreSkipped) {
  writeConfiguration(configurationWith("profile_img_url = http://example.com/p.png\n"
                                       "resource_parser_url = http://example.com/r.js\n"
                                       "geo_location_checker = disabled\n"));
  ASSERT_TRUE(manager().reloadDefaultConfigurationWithError(nullptr));
  // Not loaded by the reload: the getters read the file on first use.
  writeConfiguration(configurationWith("profile_img_url = http://example.com/q.png\n"));
  EXPECT_EQ(manager().profileImageURLString(), "http://example.com/q.png");
  EXPECT_TRUE(manager().locationScriptCheckers().empty());
}

TEST_F(PLMConfigurationManagerTest, SavesValidateWriteAtomicallyAndReportFailures) {
  std::string good = configurationWith("udp_whitelist = 53\n");
  PLMError error;
  ASSERT_TRUE(manager().checkAndSaveAsDefaultConfiguration(good, &error)) << error.message;
  EXPECT_EQ(*manager().defaultConfiguration(), good);

  // An invalid text is refused and the file keeps its content.
  EXPECT_FALSE(manager().checkAndSaveAsDefaultConfiguration("[general]\nbad\n", &error));
  EXPECT_EQ(error.code, 2);
  EXPECT_EQ(*manager().defaultConfiguration(), good);

  // The same text is not validated again (even when the file itself would not validate).
  writeConfiguration("[general]\nbad\n");
  EXPECT_TRUE(manager().checkAndSaveAsDefaultConfiguration("[general]\nbad\n", &error));

  // A name of blanks fails with code 4 after validation; a name with a path is refused.
  EXPECT_FALSE(manager().checkAndSaveConfiguration(good, "  \t", &error));
  EXPECT_EQ(error.code, 4);
  EXPECT_EQ(error.message, "The file name is empty");
  EXPECT_FALSE(manager().checkAndSaveConfiguration(good, "../escape.conf", &error));
  EXPECT_NE(error.domain, PLMConfigurationErrorDomain);

  // A failed write is reported, never answered with success.
  std::string dir = PLMFiles::deletingLastPathComponent(configurationPath());
  ASSERT_TRUE(PLMFiles::createDirectories(dir + "/blocked.conf"));
  EXPECT_FALSE(manager().checkAndSaveConfiguration(good, "blocked.conf", &error));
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
