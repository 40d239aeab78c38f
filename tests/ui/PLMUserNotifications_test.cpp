// Desktop notifications: shown through a notification server on a private session bus
// (dbus-daemon with an in-test server), logged without a bus, and the click on one
// acted on as the payload says.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "HubTestSupport.h"
#include "UIHubTest.h"
#include "crypto/PLMOpenSSL.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMMEMHelper.h"
#include "platform/PLMFiles.h"
#include "platform/PLMUserDefaults.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/platform/PLMUIPasteboard.h"
#include "ui/screens/tasks/PLMTaskDebugViewController.h"
#include "ui/shell/PLMAppURLHandler.h"
#include "ui/shell/PLMUserNotificationPresenter.h"

namespace plm::test {
namespace {

// A notification server on its own bus connection and thread: takes Notify calls,
// numbers them, and emits ActionInvoked when told to. Holding, it answers no call
// until released.
class FakeNotificationServer {
 public:
  struct Shown {
    std::string app, summary, body;
    std::vector<std::string> actions;
    uint32_t id;
  };
  explicit FakeNotificationServer(const std::string& address) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0)
      return;
    static const sd_bus_vtable kTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", &FakeNotificationServer::notify, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    ok_ = sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                   kTable, this) >= 0 &&
          sd_bus_request_name(bus_, "org.freedesktop.Notifications", 0) >= 0;
    thread_ = std::thread([this] {
      while (!stop_) {
        std::lock_guard<std::mutex> guard(lock_);
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        sd_bus_wait(bus_, 20000);
      }
    });
  }
  ~FakeNotificationServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto* m : held_) sd_bus_message_unref(m);
    if (bus_) sd_bus_flush_close_unref(bus_);
  }
  void hold() { hold_ = true; }
  void release() {
    std::lock_guard<std::mutex> guard(lock_);
    hold_ = false;
    for (auto* m : held_) {
      sd_bus_reply_method_return(m, "u", uint32_t(7));
      sd_bus_message_unref(m);
    }
    held_.clear();
    sd_bus_flush(bus_);
  }
  bool ok() const { return ok_; }
  std::vector<Shown> shown() {
    std::lock_guard<std::mutex> guard(lock_);
    return shown_;
  }
  void click(uint32_t id) {
    std::lock_guard<std::mutex> guard(lock_);
    sd_bus_emit_signal(bus_, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked", "us",
                       id, "default");
    sd_bus_flush(bus_);
  }

 private:
  static int notify(sd_bus_message* m, void* self, sd_bus_error*) {
    auto& server = *static_cast<FakeNotificationServer*>(self);
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    uint32_t replaces = 0;
    Shown s;
    if (sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body) < 0) return -EINVAL;
    char** actions = nullptr;
    if (sd_bus_message_read_strv(m, &actions) < 0) return -EINVAL;
    for (char** a = actions; a && *a; a++) {
      s.actions.push_back(*a);
      free(*a);
    }
    free(actions);
    s.app = app;
    s.summary = summary;
    s.body = body;
    s.id = uint32_t(server.shown_.size() + 7);
    server.shown_.push_back(s);
    if (server.hold_) {
      server.held_.push_back(sd_bus_message_ref(m));
      return 1;
    }
    return sd_bus_reply_method_return(m, "u", s.id);
  }
  sd_bus* bus_ = nullptr;
  bool ok_ = false;
  std::atomic<bool> stop_{false}, hold_{false};
  std::vector<sd_bus_message*> held_;
  std::mutex lock_;
  std::vector<Shown> shown_;
  std::thread thread_;
};

PLMNotificationRecord recordWith(std::string identifier, PLMDictionary info, std::string body = "b") {
  PLMNotificationRecord r;
  r.identifier = std::move(identifier);
  r.category = kPLMNotificationIdentifierWarning;
  r.title = "Script";
  r.body = std::move(body);
  r.userInfo = std::move(info);
  r.date = PLMDate::now();
  return r;
}

class UserNotificationsTest : public HomeTest {
 protected:
  // A private session bus; its address once it listens.
  std::string startBus() {
    std::string address;
    daemon_ =
        std::make_unique<Peer>(std::string("exec dbus-daemon --session --nofork --nopidfile --print-address=3 3>") +
                               home_->path() + "/bus-address");
    eventually([&] {
      auto text = PLMFiles::readText(home_->path() + "/bus-address");
      if (!text || text->find('\n') == std::string::npos) return false;
      address = text->substr(0, text->find('\n'));
      return true;
    });
    return address;
  }
  std::unique_ptr<Peer> daemon_;
};

TEST_F(UserNotificationsTest, ShownOnTheSessionBusAndAClickIsTheResponse) {
  PLM_REQUIRE_PROGRAM("dbus-daemon");
  const std::string address = startBus();
  ASSERT_FALSE(address.empty());
  FakeNotificationServer server(address);
  ASSERT_TRUE(server.ok());
  PLMUIHeadless ui;
  std::vector<PLMNotificationRecord> responses;
  PLMUserNotificationPresenter presenter([&](const PLMNotificationRecord& r) { responses.push_back(r); }, address);
  ASSERT_TRUE(presenter.hasBus());

  // Only what is delivered after the start is shown, once (the category's switch on).
  PLMUserDefaults::group()->setBool(kPLMNotificationIdentifierWarning, true);
  PLMNotificationManager::postNotification(kPLMNotificationIdentifierWarning, "Old", "before the start");
  presenter.markDeliveredAsSeen();
  PLMNotificationManager::postNotification(kPLMNotificationIdentifierWarning, "Reload", "line 3", "unknown key");
  presenter.presentNewRecords();
  presenter.presentNewRecords();
  ASSERT_TRUE(eventually([&] {
    ui.settle();
    return !server.shown().empty() && presenter.awaitingReplies() == 0;
  }));
  auto shown = server.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].app, "pellumo");
  EXPECT_EQ(shown[0].summary, "Reload");
  EXPECT_EQ(shown[0].body, "line 3\nunknown key");
  EXPECT_EQ(shown[0].actions, (std::vector<std::string>{"default", "Open"}));
  EXPECT_TRUE(presenter.loggedRecords().empty());

  server.click(shown[0].id + 100);  // not ours: nothing
  server.click(shown[0].id);
  ASSERT_TRUE(eventually([&] {
    ui.settle();
    return !responses.empty();
  }));
  EXPECT_EQ(responses[0].title, "Reload");
  ui.advance(0.2);
  EXPECT_EQ(responses.size(), 1u);
}

// The main queue goes on while the server has not answered; its answer, when it comes,
// makes the notification clickable.
TEST_F(UserNotificationsTest, TheAnswerIsReadWhenItComes) {
  PLM_REQUIRE_PROGRAM("dbus-daemon");
  const std::string address = startBus();
  ASSERT_FALSE(address.empty());
  FakeNotificationServer server(address);
  ASSERT_TRUE(server.ok());
  server.hold();
  PLMUIHeadless ui;
  std::vector<PLMNotificationRecord> responses;
  // A time-out far beyond the test, so only the answer ends the wait.
  PLMUserNotificationPresenter presenter([&](const PLMNotificationRecord& r) { responses.push_back(r); }, address,
                                         std::chrono::minutes(5));
  presenter.present(recordWith("held", {}));
  ASSERT_TRUE(eventually([&] { return !server.shown().empty(); }));
  ui.advance(0.5);
  EXPECT_EQ(presenter.awaitingReplies(), 1u);
  EXPECT_TRUE(presenter.loggedRecords().empty());
  server.release();
  ASSERT_TRUE(eventually([&] {
    ui.settle();
    return presenter.awaitingReplies() == 0;
  }));
  EXPECT_TRUE(presenter.loggedRecords().empty());
  server.click(7);
  ASSERT_TRUE(eventually([&] {
    ui.settle();
    return !responses.empty();
  }));
  EXPECT_EQ(responses[0].identifier, "held");
}

// A bus without a notification server answers with an error; a server that never
// answers runs into the reply time-out. Either way the notification is logged.
TEST_F(UserNotificationsTest, RefusedOrUnansweredNotificationsAreLogged) {
  PLM_REQUIRE_PROGRAM("dbus-daemon");
  for (bool withServer : {false, true}) {
    SCOPED_TRACE(withServer ? "server that never answers" : "no server");
    const std::string address = startBus();
    ASSERT_FALSE(address.empty());
    std::unique_ptr<FakeNotificationServer> server;
    if (withServer) {
      server = std::make_unique<FakeNotificationServer>(address);
      ASSERT_TRUE(server->ok());
      server->hold();
    }
    PLMUIHeadless ui;
    PLMUserNotificationPresenter presenter([](const PLMNotificationRecord&) {}, address,
                                           std::chrono::milliseconds(300));
    ASSERT_TRUE(presenter.hasBus());
    presenter.present(recordWith("lost", {}));
    ASSERT_TRUE(eventually([&] {
      ui.settle();
      return !presenter.loggedRecords().empty();
    }));
    EXPECT_EQ(presenter.awaitingReplies(), 0u);
    EXPECT_EQ(presenter.loggedRecords()[0].identifier, "lost");
    if (server) EXPECT_EQ(server->shown().size(), 1u);
    server.reset();
    daemon_.reset();
    std::filesystem::remove(home_->path() + "/bus-address");
  }
}

TEST_F(UserNotificationsTest, WithoutABusTheyAreLogged) {
  PLMUserNotificationPresenter presenter([](const PLMNotificationRecord&) {}, "unix:path=/nonexistent/bus");
  EXPECT_FALSE(presenter.hasBus());
  presenter.present(recordWith("x", {}));
  ASSERT_EQ(presenter.loggedRecords().size(), 1u);
  EXPECT_EQ(presenter.loggedRecords()[0].title, "Script");
}

class NotificationResponseTest : public UIHubTest {
 protected:
  void SetUp() override {
    UIHubTest::SetUp();
    root_ = std::make_shared<PLMUIViewController>();
    ui_->setRoot(root_);
    PLMUIPasteboard::general().clear();
    PLMUIApplication::shared().openedURLs.clear();
  }
  void respond(const PLMNotificationRecord& r) {
    PLMAppURLHandler(hub_).didReceiveNotificationResponse(r, ui_->window());
    ui_->advance(1);
  }
  // The task log a clicked notification shows, over the root.
  std::shared_ptr<PLMTaskDebugViewController> shownLog() {
    return std::dynamic_pointer_cast<PLMTaskDebugViewController>(root_->presentedViewController());
  }
  std::shared_ptr<PLMUIViewController> root_;
};

TEST_F(NotificationResponseTest, PayloadDecidesTheResponse) {
  struct Case {
    std::string identifier;
    PLMDictionary info;
    std::string pasteboard, opened, shownBody;
  };
  const std::vector<Case> cases = {
      {"kPLMNotificationIdentifierInfo", {{"update-pasteboard", PLMValue("x")}}, "", "", ""},
      {"other", {}, "", "", ""},
      {"other",
       {{"update-pasteboard", PLMValue("copied")},
        {"open-url", PLMValue("https://example.test/a")},
        {"body", PLMValue("text")}},
       "copied",
       "https://example.test/a",
       ""},
      // A value that makes no URL falls through to the body.
      {"other", {{"open-url", PLMValue("")}, {"body", PLMValue("log line")}}, "", "", "log line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier + " " + std::to_string(c.info.size()));
    PLMUIPasteboard::general().clear();
    PLMUIApplication::shared().openedURLs.clear();
    respond(recordWith(c.identifier, c.info));
    EXPECT_EQ(PLMUIPasteboard::general().string().value_or(""), c.pasteboard);
    EXPECT_EQ(PLMUIApplication::shared().openedURLs.empty(), c.opened.empty());
    if (!c.opened.empty()) EXPECT_EQ(PLMUIApplication::shared().openedURLs.back(), c.opened);
    auto log = shownLog();
    if (c.shownBody.empty()) {
      EXPECT_EQ(root_->presentedViewController(), nullptr);
    } else {
      ASSERT_NE(log, nullptr);
      EXPECT_EQ(log->customizedTitle(), "Script");
      EXPECT_EQ(log->shownText(), c.shownBody);
      root_->dismissViewControllerAnimated(false);
      ui_->advance(1);
    }
  }
}

TEST_F(NotificationResponseTest, ASecondLogReplacesTheFirst) {
  respond(recordWith("a", {{"body", PLMValue("first")}}));
  ASSERT_NE(shownLog(), nullptr);
  respond(recordWith("b", {{"body", PLMValue("second")}}));
  ASSERT_NE(shownLog(), nullptr);
  EXPECT_EQ(shownLog()->shownText(), "second");
  EXPECT_EQ(root_->presentedViewController()->presentedViewController(), nullptr);
}

}  // namespace
}  // namespace plm::test
