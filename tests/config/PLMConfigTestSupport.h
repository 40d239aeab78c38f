#pragma once
// Shared fixture of the configuration tests: a fresh home per case, a manager with
// no held values, and helpers that write the configuration file.
#include <gtest/gtest.h>

#include <string>

#include "PLMTestSupport.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMPort.h"
#include "foundation/PLMFileManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"

namespace plm::test {

// A valid configuration with every required section; `general`, `dns`, `mitm`,
// `filters` and `policies` are placed into their sections.
inline std::string configurationWith(const std::string& general = "", const std::string& dns = "",
                                     const std::string& mitm = "", const std::string& filters = "final, direct\n",
                                     const std::string& policies = "") {
  return "[general]\n" + general + "[dns]\n" + dns + "[policy]\n" + policies +
         "[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n[filter_local]\n" + filters +
         "[rewrite_local]\n[mitm]\n" + mitm;
}

class ConfigTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    manager().discardHeldValues();
  }
  void TearDown() override {
    manager().discardHeldValues();
    PLMConfigurationManager::setEntryParsers({});
    PLMConfigurationManager::setUserNotificationHandler(nullptr);
    HomeTest::TearDown();
  }
  static PLMConfigurationManager& manager() { return PLMConfigurationManager::sharedManager(); }
  static std::string configurationPath() { return *PLMFileManager::configurationFileURLForName("default.conf"); }
  static void writeConfiguration(const std::string& text) {
    ASSERT_TRUE(PLMFiles::writeFileAtomically(configurationPath(), text));
  }
};

// The same fixture acting as the tunnel.
class TunnelConfigTest : public ConfigTest {
 protected:
  std::string bundleIdentifier() const override { return kPLMBundleIdentifierTunnel; }
};

}  // namespace plm::test
