#include <gtest/gtest.h>

#include "PLMTestSupport.h"
#include "foundation/PLMDefaultsKeys.h"
#include "platform/PLMFiles.h"
#include "platform/PLMUserDefaults.h"

using plm::test::binaryPath;
using plm::test::runCommand;

class PLMApplicationLaunchTest : public plm::test::HomeTest {};

TEST_F(PLMApplicationLaunchTest, FreshHomeIsSeededOnceAndDefaultsRegistered) {
  std::string out;
  ASSERT_EQ(runCommand("'" + binaryPath("pellumo") + "' --once", &out), 0) << out;
  EXPECT_NE(out.find("seeded from the sample"), std::string::npos);
  std::string conf = home_->path() + "/group/Documents/configuration/default.conf";
  auto text = PLMFiles::readText(conf);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("[general]"), std::string::npos);
  for (const char* dir : {"app/Documents/Scripts", "app/Documents/Profiles", "app/Documents/Images"}) {
    EXPECT_TRUE(PLMFiles::isDirectory(home_->path() + "/" + dir)) << dir;
  }
  EXPECT_TRUE(PLMFiles::exists(home_->path() + "/app/Documents/Profiles/FILTER_LAN"));

  auto d = PLMUserDefaults::group();
  EXPECT_EQ(d->integerForKey(kPLMHTTPProxyPort), 8899);
  EXPECT_EQ(d->integerForKey(kPLMSOCKS5ProxyPort), 9988);
  EXPECT_EQ(d->integerForKey(kPLMHTTPBackendPort), 9999);
  EXPECT_TRUE(d->boolForKey(kPLMVPNNetworkActivityIsOn));
  EXPECT_EQ(d->stringForKey(kPLMShortDeviceID)->size(), 12u);

  // A second start changes nothing the user made.
  PLMFiles::writeFileAtomically(conf, std::string_view("[general]\n; mine\n"));
  d->setInteger(kPLMHTTPProxyPort, 1234);
  // The text lacks its sections: the start lists that and says so in its status.
  EXPECT_EQ(runCommand("'" + binaryPath("pellumo") + "' --once", &out), 1);
  EXPECT_EQ(out.find("seeded from the sample"), std::string::npos);
  EXPECT_EQ(*PLMFiles::readText(conf), "[general]\n; mine\n");
  EXPECT_EQ(d->integerForKey(kPLMHTTPProxyPort), 1234);
}
