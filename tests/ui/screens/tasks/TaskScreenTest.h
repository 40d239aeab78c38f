#pragma once
// What the task screens' tests share: a hub on the test engine, the task line parser,
// a configuration with a [task_local] section, the configuration file as text, the
// messages the engine got by type, and alerts answered on screen.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "HubTestSupport.h"
#include "UIHubTest.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "platform/PLMFiles.h"
#include "script/PLMScripting.h"
#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIHeadless.h"

namespace plm::test {

inline std::string taskText(const char* key) {
  return PLMLanguageManager::text(key);
}

// A configuration whose [task_local] holds `tasks` (none: no such section).
inline std::string configurationWithTasks(const std::optional<std::string>& tasks) {
  std::string text =
      "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
      "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n";
  if (tasks) text += "[task_local]\n" + *tasks;
  return text;
}

class TaskScreenTest : public UIHubTest {
 protected:
  void SetUp() override {
    PLMScripting::install();
    UIHubTest::SetUp();
  }
  // Answers still on their way and the screens' delayed steps (an overlay's removal, a
  // log file's deletion) run now, while the screens' world exists, not at the exit.
  void TearDown() override {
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
  // Types into the alert's first field, then answers it.
  std::pair<std::string, std::string> answerTyping(const std::string& text, const std::string& action) {
    ui_->advance(1);
    auto* alert = ui_->alert();
    if (!alert || alert->textFields().empty()) return {"(none)", ""};
    ui_->type(alert->textFields()[0].get(), text, true);
    return answer(action);
  }
};

}  // namespace plm::test
