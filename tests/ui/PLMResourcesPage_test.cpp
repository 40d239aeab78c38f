// The resource screens end to end: pellumo on a fresh home serves its page and Debian's
// chromium (driven by playwright-core) adds a filter list of the Profiles folder from the
// menu's filter resources and edits its interval; the line lands in default.conf. No engine runs. Screenshots are kept
// in bin/../ui-screenshots.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "PLMTestSupport.h"
#include "UIPageNamespaces.h"
#include "UIPageSupport.h"
#include "platform/PLMFiles.h"

using json = nlohmann::json;

namespace plm::test {
namespace {

class PLMResourcesPageTest : public HomeTest {};

TEST_F(PLMResourcesPageTest, AddAndEditAFilterListOnThePage) {
  for (const char* program : {"node", "chromium"}) PLM_REQUIRE_PROGRAM(program);
  const std::string modules = nodePeersDirectory() + "/node_modules";
  ASSERT_TRUE(PLMFiles::exists(modules + "/playwright-core/package.json"))
      << "playwright-core is not installed (run scripts/install-node-peers.sh)";
  ASSERT_TRUE(PLMFiles::exists(binaryPath("web/app.js"))) << "the page was not built (esbuild missing?)";
  PageNamespaces ns;
  std::string reason;
  ASSERT_TRUE(ns.build(&reason)) << reason;
  const std::string home = home_->path();
  ASSERT_TRUE(PLMFiles::createDirectories(home + "/app/Documents/Profiles"));
  ASSERT_TRUE(
      PLMFiles::writeFileAtomically(home + "/app/Documents/Profiles/page.list",
                                    std::string_view("host-suffix, page.test, reject\nhost, b.test, direct\n")));
  const std::string configuration =
      "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
      "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n";
  auto pellumo = ns.startApplication(home, configuration);
  const std::string out = home + "/pellumo.out";
  const std::string address = waitForPageAddress(out);
  ASSERT_FALSE(address.empty()) << PLMFiles::readText(out).value_or("(no output)");
  const std::string shots = binaryPath("../ui-screenshots");
  std::string findings;
  const int status = runCommand("node '" + fixturePath("e2e/resources_check.mjs") + "' '" + modules + "' '" + address +
                                    "' '" + shots + "' '" + home + "'",
                                &findings);
  json f = json::parse(findings, nullptr, false);
  ASSERT_TRUE(f.is_object()) << findings;
  EXPECT_EQ(status, 0) << findings;
  ASSERT_FALSE(f.contains("error")) << f.value("error", "") << "\n"
                                    << f.dump() << "\n"
                                    << PLMFiles::readText(home + "/pellumo.log").value_or("");
  EXPECT_TRUE(f["outside"].empty()) << f["outside"].dump();
  std::vector<std::string> steps = f["steps"];
  for (const char* step : {"filter list shown", "filter resource added", "interval edited", "desktop width"})
    EXPECT_NE(std::find(steps.begin(), steps.end(), step), steps.end()) << step;
  const auto conf = PLMFiles::readText(home + "/group/Documents/configuration/default.conf").value_or("");
  EXPECT_NE(conf.find("[filter_remote]\npage.list, tag=Page list, update-interval=604800, opt-parser=false, "
                      "enabled=true\n"),
            std::string::npos)
      << conf;
  pellumo.reset();
}

}  // namespace
}  // namespace plm::test
