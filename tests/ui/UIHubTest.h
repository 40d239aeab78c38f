#pragma once
// The fixture of the tests that drive screens headless on a state hub whose engine is
// the hub's test engine, with the application's table of screens filled on that hub.
#include <gtest/gtest.h>

#include <memory>

#include "HubTestSupport.h"
#include "crypto/PLMOpenSSL.h"
#include "foundation/PLMMEMHelper.h"
#include "platform/PLMDispatchWatch.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/shell/PLMApplicationScreens.h"

namespace plm::test {

class UIHubTest : public HubTest {
 protected:
  void SetUp() override {
    // The library's allocator hook goes in before anything of the hub calls into it
    // (the root certificate check calls into the library).
    PLMMEMHelperInit();
    PLMOpenSSLInit();
    HubTest::SetUp();
    // The tests count reload rounds and wait for them to end, not for the product's pause
    // of two seconds after each, which no screen sees.
    makeHub(kReloadPause);
    ui_ = std::make_unique<PLMUIHeadless>();
  }
  void TearDown() override {
    ui_.reset();
    PLMScreenTable::application().clear();
    HubTest::TearDown();
  }
  // A new hub, on which the application's table of screens is filled again: screens open
  // one another through the application's own table.
  void makeHub(PLMDuration pause = 2s, bool observeSystem = false) {
    HubTest::makeHub(pause, observeSystem);
    PLMApplicationScreens::fill(PLMScreenTable::application(), hub_);
  }
  // The stores the application hands a server list.
  PLMServerListViewController::Stores serverListStores() const {
    return PLMApplicationScreens::serverListStores(*hub_);
  }
  // Waits until what the test's changes set going has run out: blocks on the main queue,
  // the global queues and other queues, and every reload round asked for, sent and
  // answered by the engine.
  bool reloadRoundsSettled() {
    return eventually([&] {
      return PLMDispatchWatch::globalUnfinished() == 0 && PLMDispatchWatch::privateUnfinished() == 0 &&
             hub_->engine()->reloadRoundsIdle();
    });
  }
  // The reload rounds the engine got, once the screens' steps on the virtual clock and
  // the rounds they asked for have run.
  size_t reloadRounds() {
    ui_->advance(3);
    EXPECT_TRUE(reloadRoundsSettled()) << "a reload round did not end";
    size_t rounds = 0;
    for (const auto& m : TestEngineFiles::messages())
      if (m["type"].integerValue() == 2) rounds++;
    return rounds;
  }
  // The screen the application's table makes for `to`, with the stores the application
  // hands it; the table forgets it made it, so it does not pass for a tap's.
  template <class Screen>
  std::shared_ptr<Screen> made(const PLMDestination& to) {
    auto screen = std::dynamic_pointer_cast<Screen>(PLMScreenTable::application().make(to));
    EXPECT_TRUE(screen) << "the table makes no such screen";
    PLMScreenTable::application().forgetMade();
    return screen;
  }
  // The destination of the last screen a tap opened, as the kind `To`; none when the last
  // screen opened stands elsewhere (or nothing opened).
  template <class To>
  std::optional<To> lastOpened() const {
    const auto& made = PLMScreenTable::application().lastMade();
    if (!made) return std::nullopt;
    if (const To* to = std::get_if<To>(&*made)) return *to;
    return std::nullopt;
  }
  static constexpr PLMDuration kReloadPause = std::chrono::milliseconds(100);
  std::unique_ptr<PLMUIHeadless> ui_;
};

}  // namespace plm::test
