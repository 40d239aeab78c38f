#pragma once
// The fixture every screen family's tests share: the hub's test engine behind the
// application's table of screens (UIHubTest), the configuration file as saved, the
// engine's messages by type, and alerts answered on screen as a person answers them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "HubTestSupport.h"
#include "UIHubTest.h"
#include "foundation/PLMFileManager.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIHeadless.h"

namespace plm::test {

class ScreenFamilyTest : public UIHubTest {
 protected:
  // Answers still on their way and the screens' delayed steps (an overlay's removal, a
  // log file's deletion, a reload round after an update) run now, while the screens'
  // world exists, not at the exit.
  void TearDown() override {
    for (int i = 0; i < 12; i++) {
      PLMMainLoop::runUntil([] { return false; }, std::chrono::milliseconds(30));
      ui_->advance(1);
    }
    UIHubTest::TearDown();
  }
  static std::string configurationPath() { return *PLMFileManager::configurationFileURLForName("default.conf"); }
  static std::string savedConfiguration() { return PLMFiles::readText(configurationPath()).value_or(""); }
  // The engine started through the hub, and its status Connected.
  void startConnected() {
    ASSERT_EQ(start(), std::nullopt);
    ASSERT_TRUE(eventually([&] { return hub_->engine()->tunnelStatus() == PLMEngineStatus::Connected; }));
  }
  // The messages of a type the engine got, oldest first.
  static std::vector<PLMValue> messagesOfType(int64_t type) {
    std::vector<PLMValue> found;
    for (const auto& m : TestEngineFiles::messages())
      if (m["type"].integerValue() == type) found.push_back(m["message"]);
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
