// The engine's tasks, in pellumo-tunnel itself run as root in network namespaces the
// test makes (see EngineNamespaces.h): cron tasks switched on through the control
// socket run their scripts inside the engine, in configuration order, and their
// requests reach a server of the servers namespace; a script's notification brings its
// media along; the reminder at the next fire date is scheduled before the machine
// sleeps (logind's signal, from a stand-in on a private bus); the statistics name the
// script engines running.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "EngineNamespaces.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMNotificationManager.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMFiles.h"
#include "platform/PLMUserDefaults.h"

namespace plm::test {
namespace {

using namespace std::chrono_literals;

std::string configurationWithTasks(const std::string& tasks) {
  return "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
         "[filter_local]\nfinal, direct\n[rewrite_local]\n[task_local]\n" +
         tasks + "[mitm]\n";
}

// Appends "<path> <X-Task header> cookie=<Cookie header>" of each request to the file
// named first; /set answers with a session cookie.
constexpr const char* kRecordingServer = R"(
import http.server, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(sys.argv[1], "a") as log:
            log.write("%s %s cookie=%s\n" % (self.path, self.headers.get("X-Task", ""), self.headers.get("Cookie", "")))
        self.send_response(200)
        if self.path == "/set":
            self.send_header("Set-Cookie", "sid=abc123; Path=/")
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")
    def log_message(self, *args):
        pass
http.server.ThreadingHTTPServer((sys.argv[2], 8080), Handler).serve_forever()
)";

std::string taskScript(const std::string& name) {
  return "console.log(\"cron " + name +
         "\");\n"
         "$task.fetch({url: \"http://" +
         std::string(EngineNamespaces::kServerAddress) + ":8080/" + name + "\", headers: {\"X-Task\": \"" + name +
         "\"}}).then(\n"
         "  function (response) { console.log(\"fetched " +
         name +
         " \" + response.statusCode); $done(); },\n"
         "  function (error) { console.log(\"failed " +
         name + " \" + JSON.stringify(error)); $done(); });\n";
}

// logind as the engine sees it, on a bus of its own connection and thread: the
// PreparingForSleep property, Inhibit (each lock a pipe whose other end is kept, so its
// release shows as a hang-up there) and the PrepareForSleep signal on demand.
class FakeLogind {
 public:
  explicit FakeLogind(const std::string& address) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0)
      return;
    static const sd_bus_vtable kTable[] = {
        SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("PreparingForSleep", "b", &FakeLogind::preparing, 0, 0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("PrepareForSleep", "b", 0), SD_BUS_VTABLE_END};
    ok_ = sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", kTable,
                                   this) >= 0 &&
          sd_bus_request_name(bus_, "org.freedesktop.login1", 0) >= 0;
    thread_ = std::thread([this] {
      while (!stop_) {
        {
          std::lock_guard<std::mutex> guard(lock_);
          while (sd_bus_process(bus_, nullptr) > 0) {
          }
        }
        sd_bus_wait(bus_, 20000);
      }
    });
  }
  ~FakeLogind() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : locks_) close(fd);
    if (bus_) sd_bus_flush_close_unref(bus_);
  }
  bool ok() const { return ok_; }
  // Locks taken so far.
  size_t locksTaken() {
    std::lock_guard<std::mutex> guard(lock_);
    return locks_.size();
  }
  // Whether every holder let go of the newest lock.
  bool newestLockReleased() {
    std::lock_guard<std::mutex> guard(lock_);
    if (locks_.empty()) return false;
    pollfd p{locks_.back(), POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
  }
  void prepareForSleep(bool sleeping) {
    std::lock_guard<std::mutex> guard(lock_);
    sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                       int(sleeping));
    sd_bus_flush(bus_);
  }

 private:
  static int preparing(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 0);
  }
  static int inhibit(sd_bus_message* m, void* self, sd_bus_error*) {
    auto& logind = *static_cast<FakeLogind*>(self);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -errno;
    // The reply carries a copy of the write end: once the engine closes it, the read end
    // hangs up.
    const int r = sd_bus_reply_method_return(m, "h", ends[1]);
    close(ends[1]);
    logind.locks_.push_back(ends[0]);
    return r;
  }
  sd_bus* bus_ = nullptr;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<int> locks_;
  std::thread thread_;
};

// The namespaces, their DNS and the recording server serve every case; each case has a
// home, a record and an engine of its own.
class EngineTasksTest : public SharedEngineNamespacesTest<EngineTasksTest> {
 public:
  static std::string prepare(EngineNamespaces& ns) {
    std::string reason = EngineNamespaces::missingPrograms({"ip", "dig", "dnsmasq"});
    if (!reason.empty()) return reason;
    if (!ns.build({}, "", &reason, "scr")) return "could not build the namespaces: " + reason;
    ns.startInServer("/usr/bin/python3 -c '" + std::string(kRecordingServer) + "' " + serverLog(ns) + " " +
                     EngineNamespaces::kServerAddress);
    return ns.waitForServer(8080) ? "" : "the recording server did not start";
  }

 protected:
  void SetUp() override {
    SharedEngineNamespacesTest::SetUp();
    if (HasFatalFailure()) return;
    std::ofstream(serverLog(ns_), std::ios::trunc);
  }

  static std::string serverLog(const EngineNamespaces& ns) { return ns.serverFolder() + "/requests.log"; }

  // A script the task line names by `location`, where the engine reads it.
  void cacheScript(const std::string& location, const std::string& text) {
    const std::string directory = ns_.home() + "/group/Documents/script_cache";
    std::filesystem::create_directories(directory);
    std::ofstream(directory + "/" + PLMSystemInfo::md5HexLowercaseForString(location)) << text;
  }

  std::string requests() const { return PLMFiles::readText(serverLog(ns_)).value_or(""); }

  // Waits until `text` shows in the server's record.
  bool waitForRequest(const std::string& text, std::chrono::seconds limit = 30s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (requests().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
};

TEST_F(EngineTasksTest, CronTasksRunInsideTheEngineOnceSwitchedOn) {
  cacheScript("first.js", taskScript("first"));
  cacheScript("second.js", taskScript("second"));
  ns_.writeConfiguration(
      configurationWithTasks("* * * * * * first.js, tag=first\n"
                             "* * * * * * second.js, tag=second\n"));
  std::string reason;
  ASSERT_TRUE(ns_.startServing(&reason)) << reason;

  // Tasks are off in a fresh home: the engine runs none until the application says so.
  std::string out;
  ASSERT_EQ(ns_.message({"14", "kPLMSettingsTaskEnabled=1"}, &out), 0) << out;
  // Each runs every second, so one request lost on the way is made again.
  ASSERT_TRUE(waitForRequest("/first first ")) << requests() << ns_.engineLog();
  ASSERT_TRUE(waitForRequest("/second second ")) << requests() << ns_.engineLog();

  // The server records a request before its answer is back in the script: wait for the script's line.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  std::string log = ns_.engineLog(2000);
  while (log.find("[JS Console]: fetched ") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    log = ns_.engineLog(2000);
  }

  // Both were due in the same second of every checkout: the first line runs first.
  const size_t first = log.find("[JS Console]: cron first");
  const size_t second = log.find("[JS Console]: cron second");
  ASSERT_NE(first, std::string::npos) << log;
  ASSERT_NE(second, std::string::npos) << log;
  EXPECT_LT(first, second) << log;
  EXPECT_NE(log.find("[JS Console]: fetched "), std::string::npos) << log;

  EXPECT_EQ(ns_.stopEngine(SIGTERM), 0) << ns_.engineLog();
}

// A cookie one request of a script got is sent with the next one to that server.
TEST_F(EngineTasksTest, AScriptsRequestsKeepTheCookiesTheyGet) {
  const std::string base = "http://" + std::string(EngineNamespaces::kServerAddress) + ":8080";
  cacheScript("cookies.js", "$task.fetch({url: \"" + base +
                                "/set\"}).then(function () {\n"
                                "  return $task.fetch({url: \"" +
                                base +
                                "/check\"});\n"
                                "}).then(function () { $done(); }, function (e) { console.log(JSON.stringify(e)); "
                                "$done(); });\n");
  ns_.writeConfiguration(configurationWithTasks(""));
  std::string reason;
  ASSERT_TRUE(ns_.startServing(&reason)) << reason;
  std::string out;
  ASSERT_EQ(ns_.message({"22", "test-task=* * * * * * cookies.js"}, &out), 0) << out;
  ASSERT_TRUE(waitForRequest("/check ")) << requests() << ns_.engineLog();
  EXPECT_NE(requests().find("/set  cookie=\n"), std::string::npos) << requests();
  EXPECT_NE(requests().find("/check  cookie=sid=abc123\n"), std::string::npos) << requests();
  EXPECT_EQ(ns_.stopEngine(SIGTERM), 0) << ns_.engineLog();
}

// A script's notification names a media URL: the engine downloads it through the task
// manager (over its own paths) and the notification is recorded with the file.
TEST_F(EngineTasksTest, AScriptNotificationCarriesItsMedia) {
  cacheScript("notify.js", "$notify(\"With media\", \"sub\", \"body\", {\"media-url\": \"http://" +
                               std::string(EngineNamespaces::kServerAddress) + ":8080/pic.png\"});\n$done();\n");
  ns_.writeConfiguration(configurationWithTasks(""));
  PLMUserDefaults::group()->setBool(kPLMNotificationIdentifierJavaScript, true);
  std::string reason;
  ASSERT_TRUE(ns_.startServing(&reason)) << reason;
  std::string out;
  ASSERT_EQ(ns_.message({"22", "test-task=* * * * * * notify.js"}, &out), 0) << out;
  ASSERT_TRUE(waitForRequest("/pic.png ")) << requests() << ns_.engineLog();
  std::vector<PLMNotificationRecord> delivered;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (delivered.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    delivered = PLMNotificationManager::deliveredNotifications();
  }
  ASSERT_EQ(delivered.size(), 1u) << ns_.engineLog();
  EXPECT_EQ(delivered[0].title, "With media");
  ASSERT_TRUE(delivered[0].attachment) << ns_.engineLog();
  EXPECT_EQ(PLMFiles::readText(*delivered[0].attachment), "ok");
  EXPECT_EQ(delivered[0].attachment->substr(delivered[0].attachment->size() - 4), ".png");
  EXPECT_EQ(ns_.stopEngine(SIGTERM), 0) << ns_.engineLog();
}

// logind says the machine is about to sleep: with tasks on, the engine schedules the
// reminder at the earliest next fire date plus 10 seconds before it lets the sleep go
// on; with tasks off it lets it go on at once and schedules nothing.
TEST_F(EngineTasksTest, TheReminderIsScheduledBeforeSleep) {
  PLM_REQUIRE_PROGRAM("dbus-daemon");
  const std::string bus = ns_.home() + "/system-bus";
  std::ofstream(ns_.home() + "/bus.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>system</type><listen>unix:path="
      << bus
      << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
         "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
  Peer daemon("exec dbus-daemon --nofork --nopidfile --config-file=" + ns_.home() + "/bus.conf >/dev/null 2>&1");
  const auto ready = std::chrono::steady_clock::now() + 30s;
  while (!std::filesystem::exists(bus) && std::chrono::steady_clock::now() < ready) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(std::filesystem::exists(bus)) << "the bus did not start";
  FakeLogind logind("unix:path=" + bus);
  ASSERT_TRUE(logind.ok());

  // A task due at second 0 of every minute; its script is never needed.
  ns_.writeConfiguration(configurationWithTasks("0 * * * * * minute.js, tag=minute\n"));
  ns_.setEngineEnvironment("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + bus);
  std::string reason;
  ASSERT_TRUE(ns_.startServing(&reason)) << reason;
  ASSERT_EQ(logind.locksTaken(), 1u) << "the engine took no sleep lock\n" << ns_.engineLog();

  auto sleepReleased = [&] {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!logind.newestLockReleased() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    return logind.newestLockReleased();
  };
  // Tasks are off in a fresh home: the sleep goes on and nothing is scheduled.
  logind.prepareForSleep(true);
  ASSERT_TRUE(sleepReleased()) << ns_.engineLog();
  EXPECT_TRUE(PLMNotificationManager::pendingNotifications().empty());

  // Awake again (the engine takes a new lock), tasks on, and asleep once more.
  logind.prepareForSleep(false);
  const auto woken = std::chrono::steady_clock::now() + 30s;
  while (logind.locksTaken() < 2 && std::chrono::steady_clock::now() < woken) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(logind.locksTaken(), 2u) << ns_.engineLog();
  std::string out;
  ASSERT_EQ(ns_.message({"14", "kPLMSettingsTaskEnabled=1"}, &out), 0) << out;
  const double asked = PLMDate::now().unixSeconds();
  logind.prepareForSleep(true);
  ASSERT_TRUE(sleepReleased()) << ns_.engineLog();
  // The lock went only once the reminder was recorded.
  const auto pending = PLMNotificationManager::pendingNotifications();
  ASSERT_EQ(pending.size(), 1u) << ns_.engineLog();
  EXPECT_EQ(pending[0].identifier, PLMNotificationManager::kScheduledIdentifier);
  ASSERT_TRUE(pending[0].triggerDate);
  const int64_t at = int64_t(pending[0].triggerDate->unixSeconds());
  EXPECT_EQ(at % 60, 10) << at;
  EXPECT_GT(double(at), asked);
  EXPECT_LE(double(at), asked + 71);
  EXPECT_EQ(ns_.stopEngine(SIGTERM), 0) << ns_.engineLog();
}

TEST_F(EngineTasksTest, StatisticsNameTheScriptEnginesRunning) {
  // Without $done a test run stays until its lifespan.
  cacheScript("stall.js", "console.log(\"stalled\");\n");
  ns_.writeConfiguration(configurationWithTasks(""));
  std::string reason;
  ASSERT_TRUE(ns_.startServing(&reason)) << reason;
  std::string out;
  ASSERT_EQ(ns_.message({"4"}, &out), 0) << out;
  EXPECT_NE(out.find("active-engine-info: []"), std::string::npos) << out;

  ASSERT_EQ(ns_.message({"22", "test-task=* * * * * * stall.js"}, &out), 0) << out;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (ns_.engineLog().find("[JS Console]: stalled") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(ns_.message({"4"}, &out), 0) << out;
  EXPECT_NE(out.find("active-engine-info: [<PLMJSEngineInfo>]"), std::string::npos) << out << ns_.engineLog();
  EXPECT_EQ(ns_.stopEngine(SIGTERM), 0) << ns_.engineLog();
}

}  // namespace
}  // namespace plm::test
