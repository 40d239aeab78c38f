#include "foundation/PLMSystemInfo.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "PLMTestSupport.h"
#include "foundation/PLMDefaultsKeys.h"
#include "platform/PLMFiles.h"
#include "platform/PLMKeychain.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMUserDefaults.h"

class PLMSystemInfoTest : public plm::test::HomeTest {};

TEST(PLMAppVersion, SplitsShortVersionStrings) {
  struct Case {
    const char* text;
    int64_t major, minor, patch;
  } cases[] = {{"2.1", 2, 1, 0}, {"3", 3, 0, 0}, {"1.2.3.4", 1, 2, 3}, {"", 0, 0, 0}};
  for (auto& c : cases) {
    auto v = PLMAppVersion::fromString(c.text);
    EXPECT_EQ(v.major, c.major) << c.text;
    EXPECT_EQ(v.minor, c.minor) << c.text;
    EXPECT_EQ(v.patch, c.patch) << c.text;
  }
}

TEST(PLMSystemInfoDigests, KnownAnswersAndEmptyInput) {
  EXPECT_EQ(PLMSystemInfo::md5HexLowercaseForString("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(PLMSystemInfo::sha256HexUppercaseForString("abc"),
            "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  EXPECT_EQ(PLMSystemInfo::md5HexLowercaseForString(""), "");
  EXPECT_EQ(PLMSystemInfo::sha256HexUppercaseForData({}), "");
}

TEST(PLMSystemInfoSealing, SealsWithZeroIVAndPaddedKey) {
  PLMData sixteen = plm_data("0123456789abcdef");
  auto sealed = PLMSystemInfo::sealData(sixteen, "key");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), 32u);
  // Independent answer: openssl enc -aes-256-cbc -K <"key" padded with zeros> -iv 0.
  std::string expected;
  PLMData in = sixteen;
  ASSERT_EQ(plm::test::runCommand("printf 0123456789abcdef | openssl enc -aes-256-cbc -K "
                                  "6b65790000000000000000000000000000000000000000000000000000000000 -iv "
                                  "00000000000000000000000000000000 | od -An -v -tx1 | tr -d ' \\n'",
                                  &expected),
            0);
  EXPECT_EQ(plm::test::hexFromBytes(*sealed), expected);
  EXPECT_EQ(*PLMSystemInfo::unsealData(*sealed, "key"), sixteen);
  auto wrong = PLMSystemInfo::unsealData(*sealed, "other");
  EXPECT_TRUE(!wrong || *wrong != sixteen);
}

TEST(PLMSystemInfoSealing, KeysLongerThan32BytesUseTheirFirst32) {
  std::string longKey(100, 'k');
  auto a = PLMSystemInfo::sealData(plm_data("secret"), longKey);
  auto b = PLMSystemInfo::sealData(plm_data("secret"), std::string(32, 'k'));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
}

TEST_F(PLMSystemInfoTest, DefaultSealKeyIsASettingWithTheHistoricalValue) {
  auto sealed = PLMSystemInfo::sealData(plm_data("x"));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(*PLMSystemInfo::unsealData(*sealed, "net.vorlandquiet.bessamyr-tov"), plm_data("x"));
  PLMKeychain::insert(plm_data("changed"), kPLMKeychainItemSealKey, kPLMKeychainService);
  EXPECT_EQ(PLMSystemInfo::defaultSealKey(), "changed");
}

TEST_F(PLMSystemInfoTest, ShortDeviceIDIsTheFirstTwoGroupsInUpperCase) {
  PLMKeychain::insert(plm_data("abcdef12-3456-7890-abcd-ef1234567890"), kPLMKeychainItemDeviceID, kPLMKeychainService);
  EXPECT_EQ(PLMSystemInfo::shortDeviceID(), "ABCDEF123456");
  EXPECT_EQ(PLMSystemInfo::prefShortDeviceID(), "ABCDEF123456");
}

TEST_F(PLMSystemInfoTest, MalformedDeviceIDGivesNoShortID) {
  PLMKeychain::insert(plm_data("not-a-uuid"), kPLMKeychainItemDeviceID, kPLMKeychainService);
  EXPECT_EQ(PLMSystemInfo::shortDeviceID(), "");
}

TEST_F(PLMSystemInfoTest, DeviceIDIsStableAndKeptInTheKeychain) {
  std::string id = PLMSystemInfo::deviceID();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(plm_string(*PLMKeychain::select(kPLMKeychainItemDeviceID, kPLMKeychainService)), id);
  EXPECT_EQ(PLMSystemInfo::deviceID(), id);
}

TEST_F(PLMSystemInfoTest, ShortDeviceIDOnlyInTheApplication) {
  PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierTunnel);
  EXPECT_EQ(PLMSystemInfo::shortDeviceID(), "");
}

TEST_F(PLMSystemInfoTest, BackendPortIsCutTo16BitsAndAtLeast9999) {
  auto d = PLMUserDefaults::group();
  struct Case {
    int64_t stored;
    uint16_t port;
  } cases[] = {{80, 9999}, {10080, 10080}, {65536 + 10080, 10080}, {0, 9999}};
  for (auto& c : cases) {
    d->setInteger(kPLMHTTPBackendPort, c.stored);
    EXPECT_EQ(PLMSystemInfo::miniHTTPBackendPort(), c.port) << c.stored;
  }
  EXPECT_EQ(PLMSystemInfo::miniHTTPBackendAddress(), "127.0.0.1");
}

TEST_F(PLMSystemInfoTest, SecretsStayOutOfTheSharedDefaults) {
  PLMSystemInfo::setSSProxyPassword("hunter2");
  PLMSystemInfo::setMMDBLicenseKey("licence");
  PLMSystemInfo::setCertificateEVP_PKEY(plm_data("private key"));
  EXPECT_EQ(*PLMSystemInfo::ssProxyPassword(), "hunter2");
  EXPECT_EQ(*PLMSystemInfo::mmdbLicenseKey(), "licence");
  EXPECT_EQ(*PLMSystemInfo::certificateEVP_PKEY(), plm_data("private key"));
  auto all = PLMUserDefaults::group()->dictionaryRepresentation();
  EXPECT_FALSE(all.count(kPLMSSProxyPassword));
  EXPECT_FALSE(all.count(kPLMMMDBLicenseKey));
  EXPECT_FALSE(all.count(kCertificateEVP_PKEY));
  std::string raw = plm_string(PLMFiles::readFile(PLMUserDefaults::group()->filePath()).value_or(PLMData{}));
  EXPECT_EQ(raw.find("hunter2"), std::string::npos);
  PLMSystemInfo::setSSProxyPassword(std::nullopt);
  EXPECT_FALSE(PLMSystemInfo::ssProxyPassword());
}

TEST(PLMSystemInfoLimits, RaisesTheOpenFileSoftLimit) {
  struct rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  struct rlimit lowered = before;
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_TRUE(PLMSystemInfo::maximizeFileDescriptorLimit());
  struct rlimit after;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_GT(after.rlim_cur, 256u);
  setrlimit(RLIMIT_NOFILE, &before);
}

TEST(PLMSystemInfoStrings, UserAgentsHaveTheirShape) {
  EXPECT_EQ(PLMSystemInfo::HTTPUserAgent().rfind("Pellumo/" + PLMSystemInfo::shortVersionString() + " (", 0), 0u);
  EXPECT_NE(PLMSystemInfo::versionDescription().find("-build"), std::string::npos);
  EXPECT_GT(PLMSystemInfo::memoryUsedBytes(), 0u);
}
