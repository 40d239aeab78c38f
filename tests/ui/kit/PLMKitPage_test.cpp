// The browser face end to end: pellumo started on a fresh home serves the kit's sample
// screen; Debian's chromium, driven by playwright-core, opens the printed address,
// taps rows and reads the patches that come back, and keeps a screenshot of each view
// (bin/../ui-screenshots). The token rule and the page's independence from the
// outside network are checked on the way.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "PLMTestSupport.h"
#include "UIPageSupport.h"
#include "platform/PLMFiles.h"

using json = nlohmann::json;

class PLMKitPageTest : public plm::test::HomeTest {};

TEST_F(PLMKitPageTest, ChromiumShowsTheSampleScreenAndItsTapsComeBack) {
  PLM_REQUIRE_PROGRAM("node");
  PLM_REQUIRE_PROGRAM("chromium");
  std::string modules = plm::test::nodePeersDirectory() + "/node_modules";
  ASSERT_TRUE(PLMFiles::exists(modules + "/playwright-core/package.json"))
      << "playwright-core is not installed (run scripts/install-node-peers.sh)";
  ASSERT_TRUE(PLMFiles::exists(plm::test::binaryPath("web/app.js"))) << "the page was not built (esbuild missing?)";
  std::string out = home_->path() + "/pellumo.out";
  const std::string log = home_->path() + "/pellumo.log";
  plm::test::Peer pellumo("exec " + std::string(plm::test::kPageLogEnvironment) + "'" +
                          plm::test::binaryPath("pellumo") + "' --kit-sample >'" + out + "' 2>'" + log + "'");
  const std::string address = plm::test::waitForPageAddress(out);
  ASSERT_FALSE(address.empty()) << PLMFiles::readText(out).value_or("(no output)");
  EXPECT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address;
  std::string shots = plm::test::binaryPath("../ui-screenshots");
  std::string findings;
  int status = plm::test::runPageCheck(plm::test::fixturePath("e2e/page_check.mjs"), address, shots, &findings);
  json f = json::parse(findings, nullptr, false);
  ASSERT_TRUE(f.is_object()) << findings;
  EXPECT_EQ(status, 0) << findings;
  EXPECT_FALSE(f.contains("error")) << f.value("error", "") << "\n" << plm::test::touchLog(log);
  EXPECT_TRUE(f["outside"].empty()) << f["outside"].dump();
  for (const char* path : {"status /not-the-token/", "status /", "status /not-the-token/app.js", "status /app.js"})
    EXPECT_EQ(f.value(path, 0), 403) << path;
  for (const char* path : {"bytes /not-the-token/", "bytes /", "bytes /app.js"})
    EXPECT_EQ(f.value(path, -1), 0) << path;
  std::vector<std::string> steps = f["steps"];
  for (const char* step : {"sample shown", "tap came back as a patch", "Alert shown", "Symbol picker shown",
                           "Configuration text shown", "Task result shown", "wide page", "wide sheet"})
    EXPECT_NE(std::find(steps.begin(), steps.end(), step), steps.end()) << step;
  for (const char* shot : {"kit-sample-light.png", "kit-sample-dark.png", "kit-alert.png", "kit-symbol-picker.png",
                           "kit-code-view.png", "kit-task-alert.png", "kit-sample-wide.png", "kit-wide-sheet.png"})
    EXPECT_TRUE(PLMFiles::exists(shots + "/" + shot)) << shot;
  // The card of a 1024-point page starts 160 points in (704 wide, centred).
  EXPECT_GE(f.value("wideSheetTitleX", 0.0), 160) << findings;
}
