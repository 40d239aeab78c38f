// The rewrite panel end to end: pellumo on a fresh home with one local rule serves its
// page, Debian's chromium (driven by playwright-core) opens the Rewrite panel from the
// strip, adds a rule with the editor and finds it listed and in default.conf.
// Screenshots are kept in bin/../ui-screenshots.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "PLMTestSupport.h"
#include "UIPageNamespaces.h"
#include "UIPageSupport.h"
#include "platform/PLMFiles.h"

using json = nlohmann::json;

namespace plm::test {
namespace {

class PLMRewritePageTest : public HomeTest {};

TEST_F(PLMRewritePageTest, AddARuleOnThePage) {
  for (const char* program : {"node", "chromium"}) PLM_REQUIRE_PROGRAM(program);
  const std::string modules = nodePeersDirectory() + "/node_modules";
  ASSERT_TRUE(PLMFiles::exists(modules + "/playwright-core/package.json"))
      << "playwright-core is not installed (run scripts/install-node-peers.sh)";
  ASSERT_TRUE(PLMFiles::exists(binaryPath("web/app.js"))) << "the page was not built (esbuild missing?)";
  PageNamespaces ns;
  std::string reason;
  ASSERT_TRUE(ns.build(&reason)) << reason;
  const std::string home = home_->path();
  const std::string configuration =
      "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
      "[filter_local]\nfinal, direct\n[rewrite_local]\n^https://a\\.example/ url reject\n[mitm]\n";
  auto pellumo = ns.startApplication(home, configuration);
  const std::string out = home + "/pellumo.out";
  const std::string address = waitForPageAddress(out);
  ASSERT_FALSE(address.empty()) << PLMFiles::readText(out).value_or("(no output)");
  std::string findings;
  const int status = runCommand("node '" + fixturePath("e2e/rewrites_check.mjs") + "' '" + modules + "' '" + address +
                                    "' '" + binaryPath("../ui-screenshots") + "'",
                                &findings);
  json f = json::parse(findings, nullptr, false);
  ASSERT_TRUE(f.is_object()) << findings;
  EXPECT_EQ(status, 0) << findings;
  ASSERT_FALSE(f.contains("error")) << f.value("error", "") << "\n"
                                    << f.value("pageState", json()).dump() << "\n"
                                    << PLMFiles::readText(home + "/pellumo.log").value_or("");
  EXPECT_TRUE(f["outside"].empty()) << f["outside"].dump();
  std::vector<std::string> steps = f["steps"];
  for (const char* step : {"rules listed", "rule typed", "rule added", "new rule listed", "desktop width"})
    EXPECT_NE(std::find(steps.begin(), steps.end(), step), steps.end()) << step;
  const auto conf = PLMFiles::readText(home + "/group/Documents/configuration/default.conf").value_or("");
  EXPECT_NE(conf.find("[rewrite_local]\n^https://b\\.example/ url reject\n^https://a\\.example/ url reject\n"),
            std::string::npos)
      << conf;
}

}  // namespace
}  // namespace plm::test
