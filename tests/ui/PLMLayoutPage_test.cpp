// Where things stand on the page, in chromium on a fresh home: the counts of the server
// panel's Local heading and of the rewrite panel's heading beside their titles, the
// traffic by domain (from a request log of forty names) opening on its totals and its
// first name below its bar, and the log panel's search results (of a 600-line engine
// log, searched from its end) opening on their first line below the main screen's top
// bar; at a phone's width and a desktop's.
// Screenshots in bin/../ui-screenshots when PELLUMO_SCREENSHOTS is set.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "PLMTestSupport.h"
#include "UIPageSupport.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMRequestLogManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMUserDefaults.h"

using json = nlohmann::json;

namespace plm::test {
namespace {

class PLMLayoutPageTest : public HomeTest {};

TEST_F(PLMLayoutPageTest, HeadingsCountsAndTheFirstLinesStandClearOfTheBars) {
  PLM_REQUIRE_PROGRAM("node");
  PLM_REQUIRE_PROGRAM("chromium");
  ASSERT_TRUE(PLMFiles::exists(pageModules() + "/playwright-core/package.json"))
      << "playwright-core is not installed (run scripts/install-node-peers.sh)";
  ASSERT_TRUE(PLMFiles::exists(binaryPath("web/app.js"))) << "the page was not built (esbuild missing?)";
  const std::string home = home_->path();
  std::filesystem::create_directories(home + "/group/Documents/configuration");
  std::ofstream(home + "/group/Documents/configuration/default.conf")
      << "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
         "shadowsocks = 192.0.2.1:8388, method = aes-128-gcm, password = p, tag = A\n"
         "shadowsocks = 192.0.2.2:8388, method = aes-128-gcm, password = p, tag = B\n"
         "[filter_local]\nfinal, direct\n[rewrite_local]\n^https://a\\.test/ url reject\n[mitm]\n";
  // A run's request log: forty names, each with its own bytes.
  PLMUserDefaults::group()->setBool(kPLMVPNNetworkActivityIsOn, true);
  {
    PLMRequestLogManager writer;
    ASSERT_TRUE(writer.setupRequestDatabase());
    for (uint64_t i = 1; i <= 40; i++) {
      ASSERT_TRUE(writer.addUDPRecord(i, 1, std::nullopt, "site" + std::to_string(100 + i) + ".test", 443));
      ASSERT_TRUE(writer.updateUDPRecordReceived(i, i * 1000, 10));
    }
  }
  // The engine's log: every other line matches the search.
  std::filesystem::create_directories(PLMFileManager::logDirectoryURL());
  {
    std::ofstream log(PLMFileManager::logDirectoryURL() + "/pellumo-tunnel 2026-12-19-100000.log");
    for (int i = 1; i <= 600; i++)
      log << "[PLMPacketTunnelProvider] " << (i % 2 ? "match" : "other") << " line " << i << "\n";
  }

  Peer pellumo("exec " + std::string(kPageLogEnvironment) + "'" + binaryPath("pellumo") + "' >'" + home +
               "/pellumo.out' 2>'" + home + "/pellumo.log'");
  const std::string address = waitForPageAddress(home + "/pellumo.out");
  ASSERT_FALSE(address.empty()) << PLMFiles::readText(home + "/pellumo.out").value_or("(no output)");

  const std::string shots = binaryPath("../ui-screenshots");
  std::string out;
  const int status =
      runCommand("node '" + checkoutPath("tests/ui/e2e/layout_check.mjs") + "' '" + pageModules() + "' '" + address +
                     "' '" + shots + "' site101.test " + "'[PLMPacketTunnelProvider] match line 1'",
                 &out);
  EXPECT_EQ(status, 0) << out << "\n" << touchLog(home + "/pellumo.log");
  const auto f = json::parse(out, nullptr, false);
  ASSERT_TRUE(f.is_object()) << out;
  // A check that stopped early has not measured what follows: reading it would abort.
  ASSERT_FALSE(f.contains("error")) << f.value("error", "");
  EXPECT_TRUE(f["outside"].empty()) << f["outside"].dump();
  json steps = json::array();
  for (const char* width : {"phone", "desktop"})
    for (const char* s : {"counts read", "traffic by domain read", "log search read"})
      steps.push_back(std::string(s) + " " + width);
  EXPECT_EQ(f["steps"], steps);
  for (const std::string width : {"phone", "desktop"}) {
    SCOPED_TRACE(width);
    // Each count on its title's line, just after it.
    for (const auto& [key, count] : {std::pair{"local-", "2"}, {"rewrites-", "1"}}) {
      const json& h = f[key + width];
      ASSERT_TRUE(h.is_object() && h["count"].is_object()) << key << " " << f.dump();
      EXPECT_EQ(h["count"].value("text", ""), count) << h.dump();
      EXPECT_GE(h["count"].value("x", 0.0), h["title"].value("right", 0.0)) << h.dump();
      EXPECT_LE(h["count"].value("x", 0.0), h["title"].value("right", 0.0) + 16) << h.dump();
      const double middle = (h["count"].value("y", 0.0) + h["count"].value("bottom", 0.0)) / 2;
      EXPECT_GT(middle, h["title"].value("y", 0.0)) << h.dump();
      EXPECT_LT(middle, h["title"].value("bottom", 0.0)) << h.dump();
    }
    // The totals and the first name below the sheet's bar.
    const json& d = f["domains-" + width];
    ASSERT_TRUE(d.is_object() && d["bar"].is_object() && d["totals"].is_object() && d["first"].is_object()) << f.dump();
    const double bar = d["bar"].value("y", 0.0) + d["bar"].value("height", 0.0);
    EXPECT_GE(d["totals"].value("y", 0.0), bar - 1) << d.dump();
    EXPECT_GT(d["first"].value("y", 0.0), d["totals"].value("y", 0.0)) << d.dump();
    // The first result line below the top bar's drawn edge.
    const json& l = f["logSearch-" + width];
    ASSERT_TRUE(l.is_object() && l["first"].is_object()) << f.dump();
    EXPECT_GE(l["first"].value("y", 0.0), l.value("header", 1e9)) << l.dump();
  }
  expectScreenshots(shots, {"layout-servers-phone.png", "layout-rewrites-phone.png", "layout-domains-phone.png",
                            "layout-log-search-phone.png", "layout-servers-desktop.png", "layout-domains-desktop.png",
                            "layout-log-search-desktop.png"});
}

}  // namespace
}  // namespace plm::test
