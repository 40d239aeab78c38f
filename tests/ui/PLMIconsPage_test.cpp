// Every bar a new user meets draws its icons: pellumo on a fresh home serves its page,
// its engine runs in a network namespace this test makes, and Debian's chromium walks
// the settings, the task list, the events screen and its kind pill, the log panel's round
// button, the log files and a log's viewer, and the server editor. Each button of each
// bar draws a symbol of the page's icon set, a bundled artwork or a text: never the
// set's "?" and never nothing; a log's text starts below its viewer's bar. With PELLUMO_SCREENSHOTS set, a screenshot
// of each bar is kept in bin/../ui-screenshots.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "PLMTestSupport.h"
#include "UIPageNamespaces.h"
#include "UIPageSupport.h"
#include "platform/PLMFiles.h"

using json = nlohmann::json;

namespace plm::test {
namespace {

class PLMIconsPageTest : public HomeTest {};

TEST_F(PLMIconsPageTest, EveryBarANewUserMeetsDrawsItsIcons) {
  PageNamespaces ns;
  ASSERT_NO_FATAL_FAILURE(preparePageCheck(ns, {"node", "chromium", "ip"}));
  const std::string home = home_->path();
  auto pellumo = ns.startApplication(home, kDirectConfiguration);
  const std::string out = home + "/pellumo.out";
  const std::string address = waitForPageAddress(out);
  ASSERT_FALSE(address.empty()) << PLMFiles::readText(out).value_or("(no output)");
  const std::string shots = binaryPath("../ui-screenshots");
  std::string findings;
  const int status = runPageCheck(fixturePath("e2e/icons_check.mjs"), address, shots, &findings);
  json f = json::parse(findings, nullptr, false);
  ASSERT_TRUE(f.is_object()) << findings;
  EXPECT_EQ(status, 0) << findings;
  ASSERT_FALSE(f.contains("error")) << f.value("error", "") << "\n" << f.dump() << "\n" << applicationLogTail(home);
  EXPECT_TRUE(f["outside"].empty()) << f["outside"].dump();
  // The bars and the fewest buttons each shows (its own back button included).
  struct Bar {
    const char* name;
    size_t buttons;
  } bars[] = {{"settings", 2}, {"tasks", 5},    {"events", 3},    {"eventKinds", 3},
              {"logPanel", 1}, {"logFiles", 3}, {"logViewer", 2}, {"serverEditor", 3}};
  for (const auto& bar : bars) {
    const json& buttons = f["bars"][bar.name];
    ASSERT_TRUE(buttons.is_array()) << bar.name << " " << f.dump();
    EXPECT_GE(buttons.size(), bar.buttons) << bar.name << " " << buttons.dump();
    for (const auto& button : buttons) {
      const std::string drawn = button.value("drawn", "");
      EXPECT_TRUE(drawn != "none" && drawn != "broken" && drawn != "symbol:?")
          << bar.name << ": " << button.value("name", "") << " draws " << drawn;
    }
  }
  // A log's viewer opens at the log's first line, below the bar's buttons.
  const json& viewer = f["logViewerClear"];
  ASSERT_TRUE(viewer.is_object()) << f.dump();
  EXPECT_GE(viewer.value("textTop", 0), viewer.value("barBottom", 1)) << viewer.dump();
  expectScreenshots(shots, {"icons-settings.png", "icons-tasks.png", "icons-events.png", "icons-log-panel.png",
                            "icons-log-files.png", "icons-log-viewer.png", "icons-server-editor.png"});
  pellumo.reset();
}

}  // namespace
}  // namespace plm::test
