// Controls that open screens of other families, walked in chromium on a running
// pellumo: the activity panel's second button, the menu's add-server tile and the
// editors' bottom tabs (at a phone's and a desktop's width), and a link and a
// configuration file handed to the running application by a second `pellumo`.
// Screenshots in bin/../ui-screenshots when PELLUMO_SCREENSHOTS is set.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "PLMTestSupport.h"
#include "UIPageNamespaces.h"
#include "UIPageSupport.h"
#include "platform/PLMFiles.h"

namespace plm::test {
namespace {

class PLMHandOffsPageTest : public HomeTest {};

TEST_F(PLMHandOffsPageTest, ControlsLinksAndFilesOpenTheirScreensOnThePage) {
  PLM_REQUIRE_PROGRAM("node");
  PLM_REQUIRE_PROGRAM("chromium");
  ASSERT_TRUE(PLMFiles::exists(pageModules() + "/playwright-core/package.json"))
      << "playwright-core is not installed (run scripts/install-node-peers.sh)";
  ASSERT_TRUE(PLMFiles::exists(binaryPath("web/app.js"))) << "the page was not built (esbuild missing?)";
  const std::string home = home_->path();
  std::filesystem::create_directories(home + "/group/Documents/configuration");
  std::ofstream(home + "/group/Documents/configuration/default.conf") << kDirectConfiguration;
  // The file a user hands over: a configuration of its own, checked before it opens.
  const std::string handed = home + "/handed.conf";
  std::string text = kDirectConfiguration;
  text.replace(text.find("final, direct"), 0, "host, handed.test, direct\n");
  std::ofstream(handed) << text;

  Peer pellumo("exec " + std::string(kPageLogEnvironment) + "'" + binaryPath("pellumo") + "' >'" + home +
               "/pellumo.out' 2>'" + home + "/pellumo.log'");
  const std::string address = waitForPageAddress(home + "/pellumo.out");
  ASSERT_FALSE(address.empty()) << PLMFiles::readText(home + "/pellumo.out").value_or("(no output)");

  const std::string shots = binaryPath("../ui-screenshots");
  std::string out;
  const int status =
      runCommand("node '" + checkoutPath("tests/ui/e2e/handoffs_check.mjs") + "' '" + pageModules() + "' '" + address +
                     "' '" + shots + "' '" + binaryPath("pellumo") + "' '" + home + "' '" + handed + "'",
                 &out);
  EXPECT_EQ(status, 0) << out << "\n" << touchLog(home + "/pellumo.log");
  const auto findings =
      nlohmann::json::parse(out.substr(out.rfind("\n{") == std::string::npos ? 0 : out.rfind("\n{")), nullptr, false);
  ASSERT_TRUE(findings.is_object()) << out;
  EXPECT_FALSE(findings.contains("error")) << findings.value("error", "");
  EXPECT_EQ(findings["steps"], nlohmann::json::parse(R"(["main screen", "activity add opens the filter editor",
      "menu add server opens the server editor", "the editors' tabs put one editor in the other's place",
      "the task link opens the task list", "the configuration file opens the editor with its text",
      "the editors' tabs at a desktop's width"])"));
  EXPECT_EQ(findings.value("tabs", nlohmann::json()),
            nlohmann::json::parse(R"(["filter", "rewrite", "server", "filter"])"));
  // The configuration editor's first-edit tip, open as the page grew, came back.
  EXPECT_EQ(findings.value("keptAlert", ""), "Tips");
  EXPECT_TRUE(findings["outside"].empty()) << findings["outside"].dump();
  expectScreenshots(
      shots, {"handoffs-activity-add.png", "handoffs-menu-add-server.png", "handoffs-tabs-filter-editor.png",
              "handoffs-tabs-rewrite-editor.png", "handoffs-tabs-server-editor.png", "handoffs-link-task-list.png",
              "handoffs-file-configuration-import.png", "handoffs-tabs-server-editor-desktop.png",
              "handoffs-tabs-filter-editor-desktop.png"});
}

}  // namespace
}  // namespace plm::test
