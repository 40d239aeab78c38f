#pragma once
// What the rewrite screens' tests share: a hub on the test engine, a configuration with
// rewrite sections, resource caches written by hand, the configuration file as text,
// the messages the engine got, and alerts answered on screen.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "HubTestSupport.h"
#include "UIHubTest.h"
#include "config/PLMConfigurationCaches.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "platform/PLMFiles.h"
#include "script/PLMScripting.h"
#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIHeadless.h"

namespace plm::test {

inline std::string rewriteText(const char* key) {
  return PLMLanguageManager::text(key);
}

// A configuration with the given [rewrite_remote], [rewrite_local] and [mitm] bodies.
inline std::string rewriteConfiguration(const std::string& remote, const std::string& local,
                                        const std::string& mitm = "") {
  return "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n" + remote +
         "[server_local]\n[filter_local]\nfinal, direct\n[rewrite_local]\n" + local + "[mitm]\n" + mitm;
}

class RewriteScreenTest : public UIHubTest {
 protected:
  void SetUp() override {
    PLMScripting::install();
    UIHubTest::SetUp();
  }
  // Delayed steps (an overlay's removal) run while the screens' world exists.
  void TearDown() override {
    for (int i = 0; i < 8; i++) {
      PLMMainLoop::runUntil([] { return false; }, std::chrono::milliseconds(20));
      ui_->advance(1);
    }
    UIHubTest::TearDown();
  }
  static std::string configurationPath() { return *PLMFileManager::configurationFileURLForName("default.conf"); }
  static std::string savedConfiguration() { return PLMFiles::readText(configurationPath()).value_or(""); }
  // The cached rules of the resource at `address`.
  static void cacheRewrites(const std::string& address, const std::string& text) {
    auto& caches = PLMConfigurationManager::sharedManager().caches();
    auto path = caches.remoteCachedRewritesFileURLWithHashString(PLMDashboardManager::MD5FromString(address));
    ASSERT_TRUE(path);
    PLMFiles::createDirectories(PLMFiles::deletingLastPathComponent(*path), 0700);
    ASSERT_TRUE(PLMFiles::writeFileAtomically(*path, text));
  }
  static std::string profilesFile(const std::string& name) {
    return PLMFiles::joinPath(PLMFileManager::sharedConfigurationProfilesDirectoryURL(), name);
  }
  void startConnected() {
    ASSERT_EQ(start(), std::nullopt);
    ASSERT_TRUE(eventually([&] { return hub_->engine()->tunnelStatus() == PLMEngineStatus::Connected; }));
  }
  static std::vector<PLMValue> messagesOfType(int64_t type) {
    std::vector<PLMValue> found;
    for (const auto& m : TestEngineFiles::messages())
      if (m["type"].integerValue() == type) found.push_back(m["message"]);
    return found;
  }
  // The alert on screen: its title and message, then answered with `action`.
  std::pair<std::string, std::string> answer(const std::string& action) {
    ui_->advance(1);
    auto* alert = ui_->alert();
    if (!alert) return {"(none)", ""};
    std::pair<std::string, std::string> shown{alert->title(), alert->message()};
    EXPECT_TRUE(ui_->answerAlert(action)) << action;
    ui_->advance(1);
    return shown;
  }
};

}  // namespace plm::test
