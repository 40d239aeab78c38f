#pragma once
// Shared fixture of the configuration tests: a fresh home per case, a manager with
// no held values, and helpers that write the configuration file.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "PLMTestSupport.h"
#include "config/PLMConfigurationEditor.h"
#include "config/PLMConfigurationManager.h"
#include "config/PLMConfigurationValidation.h"
#include "entries/PLMPort.h"
#include "foundation/PLMFileManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMNotificationCenter.h"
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
    PLMConfigurationManager::setTaskParser(nullptr);
    PLMConfigurationManager::setUserNotificationHandler(nullptr);
    HomeTest::TearDown();
  }
  static PLMConfigurationManager& manager() { return PLMConfigurationManager::sharedManager(); }
  static std::string configurationPath() { return *PLMFileManager::configurationFileURLForName("default.conf"); }
  static void writeConfiguration(const std::string& text) {
    ASSERT_TRUE(PLMFiles::writeFileAtomically(configurationPath(), text));
  }
  // A resource cache file named by the MD5 of the resource's URL.
  static void writeCache(const std::string& directory, const std::string& url, const std::string& text,
                         const std::string& suffix = "") {
    ASSERT_TRUE(PLMFiles::writeFileAtomically(directory + "/" + *PLMFileManager::MD5FromString(url) + suffix, text));
  }
  static void writeServerCache(const std::string& url, const std::string& text) {
    writeCache(PLMFileManager::remoteServerCacheDirectoryURL(), url, text);
  }
  static void writeFilterCache(const std::string& url, const std::string& text, bool rewriteResource = false) {
    writeCache(PLMFileManager::remoteFilterCacheDirectoryURL(), url, text, rewriteResource ? "-rewrite" : "");
  }
  static void writeRewriteCache(const std::string& url, const std::string& text) {
    writeCache(PLMFileManager::remoteRewriteCacheDirectoryURL(), url, text);
  }
};

// Builds a configuration from section bodies; absent sections get an empty body,
// [task_local] and [http_backend] are left out unless given.
inline std::string configurationOf(const std::map<std::string, std::string>& bodies) {
  static const char* kOrder[] = {"general",        "dns",          "policy",       "server_remote", "filter_remote",
                                 "rewrite_remote", "server_local", "filter_local", "rewrite_local", "task_local",
                                 "http_backend",   "mitm"};
  std::string text;
  for (const char* name : kOrder) {
    auto it = bodies.find(name);
    bool optional = std::string(name) == "task_local" || std::string(name) == "http_backend";
    if (optional && it == bodies.end()) continue;
    std::string body = it == bodies.end() ? (std::string(name) == "filter_local" ? "final, direct\n" : "") : it->second;
    text += "[" + std::string(name) + "]\n" + body;
  }
  return text;
}

// Records the user notifications the manager asks for and the improper-settings
// notification, while it lives.
class NotificationRecorder {
 public:
  NotificationRecorder() {
    PLMConfigurationManager::setUserNotificationHandler(
        [this](const PLMConfigurationUserNotification& n) { posted.push_back(n); });
    token_ = PLMNotificationCenter::defaultCenter().addObserver(
        PLMConfigurationManagerNotificationConfigurationImproperSettingsDetected, nullptr,
        [this](const std::string&, const PLMValue&) { improperSettings++; });
  }
  ~NotificationRecorder() {
    PLMNotificationCenter::defaultCenter().removeObserver(token_);
    PLMConfigurationManager::setUserNotificationHandler(nullptr);
  }
  void clear() {
    posted.clear();
    improperSettings = 0;
  }
  std::vector<PLMConfigurationUserNotification> posted;
  int improperSettings = 0;

 private:
  uint64_t token_ = 0;
};

// The same fixture acting as the tunnel.
class TunnelConfigTest : public ConfigTest {
 protected:
  std::string bundleIdentifier() const override { return kPLMBundleIdentifierTunnel; }
};

// ... and as the intents extension.
class IntentsConfigTest : public ConfigTest {
 protected:
  std::string bundleIdentifier() const override { return kPLMBundleIdentifierIntents; }
};

}  // namespace plm::test
