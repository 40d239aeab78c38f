#pragma once
// What the filter screens' tests share: a hub on the test engine, a configuration with
// rules, servers, a policy and resources, the configuration file as text, and alerts
// answered on screen.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "HubTestSupport.h"
#include "UIHubTest.h"
#include "config/PLMConfigurationCaches.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMFilter.h"
#include "foundation/PLMFileManager.h"
#include "hub/PLMEngineControl.h"
#include "hub/PLMFilterEntries.h"
#include "platform/PLMFiles.h"
#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIHeadless.h"

namespace plm::test {

// A configuration whose [filter_local] holds `rules` and [filter_remote] `resources`.
inline std::string configurationWithFilters(const std::string& rules, const std::string& resources = "") {
  return "[general]\n[dns]\n[policy]\nstatic=Media, direct, proxy\n[server_remote]\n[filter_remote]\n" + resources +
         "[rewrite_remote]\n[server_local]\n"
         "shadowsocks=192.0.2.1:8388, method=aes-128-gcm, password=pw, tag=HK\n"
         "[filter_local]\n" +
         rules + "[rewrite_local]\n[mitm]\n";
}

class FilterScreenTest : public UIHubTest {
 protected:
  void TearDown() override {
    // Answers still on their way and the hub's delayed steps (a reload round after a
    // resource's update, an overlay's removal) run now, while the screens' world exists.
    for (int i = 0; i < 12; i++) {
      PLMMainLoop::runUntil([] { return false; }, std::chrono::milliseconds(30));
      ui_->advance(1);
    }
    UIHubTest::TearDown();
  }
  static std::string configurationPath() { return *PLMFileManager::configurationFileURLForName("default.conf"); }
  static std::string savedConfiguration() { return PLMFiles::readText(configurationPath()).value_or(""); }
  void startConnected() {
    ASSERT_EQ(start(), std::nullopt);
    ASSERT_TRUE(eventually([&] { return hub_->engine()->tunnelStatus() == PLMEngineStatus::Connected; }));
  }
  static size_t messagesOfType(int64_t type) {
    size_t found = 0;
    for (const auto& m : TestEngineFiles::messages())
      if (m["type"].integerValue() == type) found++;
    return found;
  }
  // Runs the main queue and the virtual clock until `done` holds.
  bool settleUntil(const std::function<bool()>& done) {
    return PLMMainLoop::runUntil(
        [&] {
          ui_->advance(0.2);
          return done();
        },
        std::chrono::seconds(20));
  }
  // Writes the cache of the resource at `key` as its update would, then loads the
  // configuration again (the hub's own update is asynchronous and ends in its rounds).
  static void fillCache(const std::string& key, const std::vector<std::string>& lines) {
    std::optional<std::string> hash;
    for (const auto& s : PLMFilterEntries::sections())
      if (s.key == key) hash = s.hash;
    ASSERT_TRUE(hash) << key;
    std::vector<std::shared_ptr<PLMFilter>> filters;
    for (const auto& line : lines) filters.push_back(PLMFilter::filterWithConfigurationString(line, 0));
    auto& manager = PLMConfigurationManager::sharedManager();
    bool changed = false;
    ASSERT_TRUE(manager.caches().updateRemoteFilterCache(filters, hash, &changed));
    PLMError error;
    ASSERT_TRUE(manager.reloadDefaultConfigurationWithError(&error)) << error.message;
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
