// The task screens end to end: pellumo on a fresh home serves its page, the engine
// runs in a network namespace this test makes, and Debian's chromium walks a user's
// path: a script run inside the application while the engine is stopped, the menu's
// Scripts tile, a new cron task written in the script editor and run
// with its log followed (its first console.log line shows while the script still waits
// at a gate in the other namespace, which the check opens once it saw it), saved, switched
// off, and a task added from a gallery served on loopback. With PELLUMO_SCREENSHOTS set,
// screenshots are kept in bin/../ui-screenshots.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "PLMTestSupport.h"
#include "UIPageNamespaces.h"
#include "UIPageSupport.h"
#include "platform/PLMFiles.h"

using json = nlohmann::json;

namespace plm::test {
namespace {

class PLMTasksPageTest : public HomeTest {};

TEST_F(PLMTasksPageTest, ACronTaskIsWrittenRunWithItsLogSwitchedOffAndAGalleryTaskAdded) {
  PageNamespaces ns;
  ASSERT_NO_FATAL_FAILURE(preparePageCheck(ns, {"node", "chromium", "ip", "python3"}));
  const std::string modules = pageModules();
  const std::string home = home_->path();
  // The gallery: a document on loopback, fetched by the application.
  const std::string site = home + "/gallery";
  std::filesystem::create_directories(site);
  std::ofstream(site + "/tasks.json") << R"({"name": "Local samples", "description": "Served on loopback", "task": [
      "0 20 * * * evening.js, tag=Evening digest, enabled=false",
      "event-network network.js, tag=Network change"]})";
  const uint16_t port = freePort();
  Peer gallery("exec python3 -m http.server " + std::to_string(port) + " --bind 127.0.0.1 --directory '" + site +
               "' >'" + home + "/gallery.log' 2>&1");
  ASSERT_TRUE(waitForListener(port)) << PLMFiles::readText(home + "/gallery.log").value_or("");
  // The script's gate: it answers "open" once the check made the file.
  const std::string gate = home + "/gate-open";
  ns.startInServer("python3 '" + fixturePath("e2e/gate_server.py") + "' " + kServerAddress + " 8081 '" + gate + "'",
                   home + "/gate.log");
  ASSERT_TRUE(ns.waitForServer(8081)) << PLMFiles::readText(home + "/gate.log").value_or("");
  auto pellumo = ns.startApplication(home, std::string(kDirectConfiguration) + "[task_local]\n");
  const std::string out = home + "/pellumo.out";
  const std::string address = waitForPageAddress(out);
  ASSERT_FALSE(address.empty()) << PLMFiles::readText(out).value_or("(no output)");
  const std::string shots = binaryPath("../ui-screenshots");
  std::string findings;
  const int status = runCommand("node '" + fixturePath("e2e/tasks_check.mjs") + "' '" + modules + "' '" + address +
                                    "' '" + shots + "' 'http://127.0.0.1:" + std::to_string(port) +
                                    "/tasks.json' 'http://" + kServerAddress + ":8081/gate' '" + gate + "'",
                                &findings);
  json f = json::parse(findings, nullptr, false);
  ASSERT_TRUE(f.is_object()) << findings;
  EXPECT_EQ(status, 0) << findings << "\n" << PLMFiles::readText(out).value_or("");
  ASSERT_FALSE(f.contains("error")) << f.value("error", "") << "\n"
                                    << PLMFiles::readText(home + "/pellumo.log").value_or("");
  EXPECT_TRUE(f["outside"].empty()) << f["outside"].dump();
  std::vector<std::string> steps = f["steps"];
  for (const char* step : {"script run in the app", "engine running", "task list shown", "script editor shown",
                           "log followed", "task saved", "task switched off", "gallery task added", "wide gallery"})
    EXPECT_NE(std::find(steps.begin(), steps.end(), step), steps.end()) << step;
  // The script is highlighted in more than one colour.
  EXPECT_GT(f.value("coloured", 0), 1) << f.dump();
  // The first line shows while the script waits at its gate: the log was followed, not
  // read once the script ended; the second comes after the gate opened.
  EXPECT_EQ(f.value("secondLineShownEarly", -1), 0) << f.dump();
  EXPECT_EQ(f["logLines"].size(), 2u) << f.dump();
  // The run inside the application: the head line names the program that ran the script,
  // then the line.
  const json inApp = f.value("inAppLog", json::array());
  ASSERT_EQ(inApp.size(), 2u) << f.dump();
  EXPECT_EQ(inApp[0].get<std::string>().rfind("pellumo ", 0), 0u) << f.dump();
  EXPECT_EQ(inApp[1], "ran inside the application") << f.dump();
  // The saved configuration: the new task (switched off) and the gallery's task with its own switch.
  const std::string saved = PLMFiles::readText(home + "/group/Documents/configuration/default.conf").value_or("");
  EXPECT_NE(saved.find("0 20 * * * evening.js, tag=Evening digest, enabled=false\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("0 8 * * * "), std::string::npos) << saved;
  EXPECT_NE(saved.find(".js, enabled=false"), std::string::npos) << saved;
  expectScreenshots(
      shots, {"task-log-in-app.png", "tasks-list.png", "script-editor.png", "task-log.png", "tasks-list-added.png",
              "tasks-switched-off.png", "gallery.png", "gallery-added.png", "gallery-wide.png"});
  pellumo.reset();
}

}  // namespace
}  // namespace plm::test
