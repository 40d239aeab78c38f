// The request search and the log panel end to end: pellumo on a fresh home starts its
// engine inside a network namespace this test makes, curl runs inside it fill the
// request log, and Debian's chromium searches the activity panel's requests with a
// query and opens the log panel on the engine's log, at a phone's width and a desktop's.
// Screenshots are kept in bin/../ui-screenshots.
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

class PLMDetailsPageTest : public HomeTest {};

TEST_F(PLMDetailsPageTest, RequestSearchFindsAQueryAndTheLogPanelShowsTheEnginesLog) {
  ASSERT_TRUE(isRoot()) << "this test runs the engine in a network namespace and must run as root";
  for (const char* program : {"node", "chromium", "ip", "curl", "dnsmasq", "python3"}) PLM_REQUIRE_PROGRAM(program);
  const std::string modules = nodePeersDirectory() + "/node_modules";
  ASSERT_TRUE(PLMFiles::exists(modules + "/playwright-core/package.json"))
      << "playwright-core is not installed (run scripts/install-node-peers.sh)";
  ASSERT_TRUE(PLMFiles::exists(binaryPath("web/app.js"))) << "the page was not built (esbuild missing?)";
  PageNamespaces ns;
  std::string reason;
  ASSERT_TRUE(ns.build(&reason)) << reason;
  const std::string home = home_->path();
  // Every name under page.test is the origin.
  ns.startInServer("dnsmasq --no-daemon --conf-file=/dev/null --no-resolv --no-hosts --listen-address=" +
                       std::string(kServerAddress) + " --bind-interfaces --address=/page.test/" + kServerAddress,
                   home + "/dnsmasq.log");
  const std::string site = home + "/site";
  std::filesystem::create_directories(site);
  std::ofstream(site + "/index.html") << "<p>hello</p>\n";
  ns.startInServer("python3 -m http.server 8080 --bind " + std::string(kServerAddress) + " --directory '" + site + "'",
                   home + "/origin.log");
  ASSERT_TRUE(ns.waitForServer(8080)) << PLMFiles::readText(home + "/origin.log").value_or("");
  auto pellumo = ns.startApplication(home, kDirectConfiguration);
  const std::string out = home + "/pellumo.out";
  const std::string address = waitForPageAddress(out);
  ASSERT_FALSE(address.empty()) << PLMFiles::readText(out).value_or("(no output)");
  const std::string shots = binaryPath("../ui-screenshots");
  std::string findings;
  const int status = runCommand("node '" + fixturePath("e2e/details_check.mjs") + "' '" + modules + "' '" + address +
                                    "' '" + shots + "' \"" + ns.in("curl -s -o /dev/null --max-time 10") + "\"",
                                &findings);
  json f = json::parse(findings, nullptr, false);
  ASSERT_TRUE(f.is_object()) << findings;
  EXPECT_EQ(status, 0) << findings << "\n" << PLMFiles::readText(out).value_or("");
  ASSERT_FALSE(f.contains("error")) << f.value("error", "") << "\n"
                                    << f.dump() << "\n"
                                    << touchLog(home + "/pellumo.log");
  EXPECT_TRUE(f["outside"].empty()) << f["outside"].dump();
  std::vector<std::string> steps = f["steps"];
  for (const char* step : {"engine running", "requests listed", "request search shown", "search found",
                           "log panel shown", "desktop width"})
    EXPECT_NE(std::find(steps.begin(), steps.end(), step), steps.end()) << step;
  // The query keeps only its request, of the several the log holds.
  for (const auto& row : f["searchRows"]) EXPECT_NE(row.get<std::string>().find("r7.page.test"), std::string::npos);
  // The log panel shows what the engine wrote.
  EXPECT_FALSE(f["logHead"].empty()) << f.dump();
  for (const char* shot : {"details-search.png", "details-log.png", "details-log-wide.png", "details-search-wide.png"})
    EXPECT_TRUE(PLMFiles::exists(shots + "/" + shot)) << shot;
  pellumo.reset();
}

}  // namespace
}  // namespace plm::test
