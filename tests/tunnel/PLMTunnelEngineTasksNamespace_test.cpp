// The engine's tasks, in pellumo-tunnel itself run as root in network namespaces the
// test makes (see EngineNamespaces.h): cron tasks switched on through the control
// socket run their scripts inside the engine, in configuration order, and their
// requests reach a server of the servers namespace; the statistics name the script
// engines running.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "EngineNamespaces.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMFiles.h"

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

class EngineTasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(isRoot()) << "these tests run the engine in a network namespace and must run as root";
    for (const char* program : {"ip", "dig", "dnsmasq", "ss"}) PLM_REQUIRE_PROGRAM(program);
    ASSERT_TRUE(std::filesystem::exists(binaryPath("pellumo-tunnel"))) << "pellumo-tunnel is not built";
    std::string reason;
    ASSERT_TRUE(ns_.build({}, "", &reason, "scr")) << "could not build the namespaces: " << reason;
    serverLog_ = ns_.home() + "/requests.log";
    ns_.startInServer("/usr/bin/python3 -c '" + std::string(kRecordingServer) + "' " + serverLog_ + " " +
                      EngineNamespaces::kServerAddress);
    ASSERT_TRUE(ns_.waitForServer(8080)) << "the recording server did not start";
  }

  // A script the task line names by `location`, where the engine reads it.
  void cacheScript(const std::string& location, const std::string& text) {
    const std::string directory = ns_.home() + "/group/Documents/script_cache";
    std::filesystem::create_directories(directory);
    std::ofstream(directory + "/" + PLMSystemInfo::md5HexLowercaseForString(location)) << text;
  }

  std::string requests() const { return PLMFiles::readText(serverLog_).value_or(""); }

  // Waits until `text` shows in the server's record.
  bool waitForRequest(const std::string& text, std::chrono::seconds limit = 30s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (requests().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  EngineNamespaces ns_;
  std::string serverLog_;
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
  ASSERT_EQ(ns_.message("14 kPLMSettingsTaskEnabled=1", &out), 0) << out;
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
  ASSERT_EQ(ns_.message("22 'test-task=* * * * * * cookies.js'", &out), 0) << out;
  ASSERT_TRUE(waitForRequest("/check ")) << requests() << ns_.engineLog();
  EXPECT_NE(requests().find("/set  cookie=\n"), std::string::npos) << requests();
  EXPECT_NE(requests().find("/check  cookie=sid=abc123\n"), std::string::npos) << requests();
  EXPECT_EQ(ns_.stopEngine(SIGTERM), 0) << ns_.engineLog();
}

TEST_F(EngineTasksTest, StatisticsNameTheScriptEnginesRunning) {
  // Without $done a test run stays until its lifespan.
  cacheScript("stall.js", "console.log(\"stalled\");\n");
  ns_.writeConfiguration(configurationWithTasks(""));
  std::string reason;
  ASSERT_TRUE(ns_.startServing(&reason)) << reason;
  std::string out;
  ASSERT_EQ(ns_.message("4", &out), 0) << out;
  EXPECT_NE(out.find("active-engine-info: []"), std::string::npos) << out;

  ASSERT_EQ(ns_.message("22 'test-task=* * * * * * stall.js'", &out), 0) << out;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (ns_.engineLog().find("[JS Console]: stalled") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(ns_.message("4", &out), 0) << out;
  EXPECT_NE(out.find("active-engine-info: [<PLMJSEngineInfo>]"), std::string::npos) << out << ns_.engineLog();
  EXPECT_EQ(ns_.stopEngine(SIGTERM), 0) << ns_.engineLog();
}

}  // namespace
}  // namespace plm::test
