// The application delegate's life cycle: when an activation runs the checks, what is
// saved on going to the background and on quitting, and the browser's user agent
// taken into the app group.
#include "ui/shell/PLMAppDelegate.h"

#include <gtest/gtest.h>

#include <atomic>

#include "UIHubTest.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "platform/PLMNotificationCenter.h"
#include "platform/PLMUserDefaults.h"
#include "ui/platform/PLMUIApplication.h"

namespace plm::test {
namespace {

class AppDelegateTest : public UIHubTest {
 protected:
  void TearDown() override {
    delegate_.reset();
    PLMUIApplication::shared().setBrowserUserAgent("");
    UIHubTest::TearDown();
  }
  // A launched delegate whose checks count their runs.
  void launch() {
    PLMAppDelegate::Checks checks{[this] { updates_++; }, [this] { syncs_++; }};
    delegate_ = std::make_shared<PLMAppDelegate>(hub_, checks);
    delegate_->applicationDidFinishLaunching();
  }
  // Both checks ran `n` times. They are queued from the file manager's queue: once it
  // is drained and the main queue has run, the main-queue check has run as often as it
  // ever will, and the other one follows on the global queue.
  bool ranTimes(int n) {
    if (auto queue = PLMFileManager::fileManagerQueue()) queue->sync([] {});
    ui_->settle();
    if (updates_ != n) return false;
    return eventually([&] { return syncs_ == n; });
  }
  std::shared_ptr<PLMAppDelegate> delegate_;
  std::atomic<int> updates_{0}, syncs_{0};
};

// The checks run on the first activation after launch and on each return from the
// background; not after an interruption that only resigns, and not on the activation
// that opens a URL (the next one runs them again).
TEST_F(AppDelegateTest, ActivationsThatRunTheChecks) {
  struct Case {
    const char* name;
    std::vector<std::string> events;
    int runs;
  };
  const std::vector<Case> cases = {
      {"first activation", {"active"}, 1},
      {"interruption", {"active", "resign", "active"}, 1},
      {"background and back", {"active", "background", "foreground"}, 2},
      {"opened from outside", {"open", "active"}, 0},
      {"activation after an opening", {"open", "active", "resign", "active", "background", "foreground"}, 1},
  };
  auto& center = PLMNotificationCenter::defaultCenter();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    updates_ = 0;
    syncs_ = 0;
    launch();
    for (const std::string& e : c.events) {
      if (e == "active") center.post(kPLMUIApplicationDidBecomeActiveNotification);
      if (e == "resign") center.post(kPLMUIApplicationWillResignActiveNotification);
      if (e == "open") delegate_->openedFromOutside();
      // The application as a face shows it and stops showing it.
      if (e == "background") PLMUIApplication::shared().setShown(false);
      if (e == "foreground") PLMUIApplication::shared().setShown(true);
      ui_->settle();
    }
    EXPECT_TRUE(ranTimes(c.runs)) << updates_ << " " << syncs_;
  }
}

// Going to the background stores the colour map, the traffic usage and the server
// list's folding; quitting stores the folding again.
TEST_F(AppDelegateTest, BackgroundAndQuitSaveTheFolding) {
  launch();
  auto group = PLMUserDefaults::group();
  const PLMValue folding(PLMDictionary{{"abc", PLMValue(int64_t(1))}, {"def", PLMValue(int64_t(0))}});
  hub_->look()->setServerListFolds({.groups = {.folded = {"abc"}, .unfolded = {"def"}}});
  hub_->statistics()->serverResourceTrafficUsageDictionary()["resource"] = PLMValue(int64_t(5));
  for (const char* moment : {"background", "quit"}) {
    SCOPED_TRACE(moment);
    group->removeObjectForKey(kPLMServerListFoldingStatus);
    PLMUserDefaults::standard()->removeObjectForKey(kPLMServerResourceTrafficUsage);
    if (std::string(moment) == "background") {
      PLMUIApplication::shared().setShown(false);
      ui_->settle();
      EXPECT_EQ(PLMUserDefaults::standard()->objectForKey(kPLMServerResourceTrafficUsage)["resource"].integerValue(),
                5);
      PLMUIApplication::shared().setShown(true);
      ui_->settle();
    } else {
      delegate_->applicationWillTerminate();
    }
    EXPECT_EQ(group->objectForKey(kPLMServerListFoldingStatus), folding);
  }
}

// The page's user agent goes into the app group once launching is over, whether the
// page named it before or after; an empty one leaves the stored value, and a delegate
// that is gone stores nothing.
TEST_F(AppDelegateTest, BrowserUserAgentIsKept) {
  auto group = PLMUserDefaults::group();
  auto& app = PLMUIApplication::shared();
  group->setObject(kPLMSafariUserAgent, PLMValue("stored"));

  app.setBrowserUserAgent("Agent/1 (before)");
  launch();
  delegate_->captureBrowserUserAgent();
  EXPECT_EQ(group->stringForKey(kPLMSafariUserAgent).value_or(""), "stored");  // only after launch returns
  ui_->settle();
  EXPECT_EQ(group->stringForKey(kPLMSafariUserAgent).value_or(""), "Agent/1 (before)");

  group->setObject(kPLMSafariUserAgent, PLMValue("stored"));
  app.setBrowserUserAgent("");
  launch();
  delegate_->captureBrowserUserAgent();
  ui_->settle();
  EXPECT_EQ(group->stringForKey(kPLMSafariUserAgent).value_or(""), "stored");
  // Control characters never reach the store.
  app.setBrowserUserAgent("Agent/2\n(after)");
  ui_->settle();
  EXPECT_EQ(group->stringForKey(kPLMSafariUserAgent).value_or(""), "Agent/2(after)");

  app.setBrowserUserAgent("");
  group->setObject(kPLMSafariUserAgent, PLMValue("stored"));
  launch();
  delegate_->captureBrowserUserAgent();
  delegate_.reset();
  app.setBrowserUserAgent("Agent/3");
  ui_->settle();
  EXPECT_EQ(group->stringForKey(kPLMSafariUserAgent).value_or(""), "stored");
}

}  // namespace
}  // namespace plm::test
