// The detail screens end to end: pellumo on a fresh home starts its engine inside a
// network namespace this test makes, curl runs inside it fill the request log, and
// Debian's chromium opens a request's detail with the country and network of its
// address (from test databases), searches the DNS cache, lists the request a REJECT
// rule refused, searches the activity panel's requests with a query and opens the log
// panel on the engine's log, the last two at a phone's width and a desktop's.
// Screenshots are kept in bin/../ui-screenshots.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <tuple>

#include "PLMTestSupport.h"
#include "UIPageNamespaces.h"
#include "UIPageSupport.h"
#include "foundation/PLMDefaultsKeys.h"
#include "platform/PLMFiles.h"
#include "platform/PLMUserDefaults.h"

using json = nlohmann::json;

namespace plm::test {
namespace {

class PLMDetailsPageTest : public HomeTest {};

TEST_F(PLMDetailsPageTest, RequestSearchFindsAQueryAndTheLogPanelShowsTheEnginesLog) {
  PageNamespaces ns;
  ASSERT_NO_FATAL_FAILURE(preparePageCheck(ns, {"node", "chromium", "ip", "curl", "dnsmasq", "python3"}));
  const std::string modules = pageModules();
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
  // Country and network databases for the origin's address, where the application and
  // the engine read them.
  for (const auto& [folder, type, entry] : {std::tuple{"GeoLite2", "GeoLite2-Country", "DE"},
                                            std::tuple{"ASNGeoLite2", "GeoLite2-ASN", "64500:Page Net"}}) {
    const std::string dir = home + "/group/Documents/" + folder;
    std::filesystem::create_directories(dir);
    std::string output;
    ASSERT_EQ(runCommand("perl '" + checkoutPath("tests/foundation/fixtures/write-mmdb.pl") + "' '" + dir + "/" + type +
                             ".mmdb' '" + type + "' '" + kServerAddress + "/32=" + entry + "' 2>&1",
                         &output),
              0)
        << "writing a test database needs Debian's libmaxmind-db-writer-perl: " << output;
  }
  // One name is rejected; an address rule makes the engine look every other name up.
  const std::string configuration =
      "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
      "[filter_local]\nhost, blocked.page.test, reject\ngeoip, zz, reject\nfinal, direct\n[rewrite_local]\n[mitm]\n";
  // The rules decide (a fresh home sends everything to its proxy policy), and the engine
  // answers the namespace's resolver, so its DNS cache holds the names looked up.
  PLMUserDefaults::group()->setInteger(kPLMOutboundMode, 2);
  PLMUserDefaults::group()->setBool(kPLMDNSHijack, true);
  auto pellumo = ns.startApplication(home, configuration);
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
  for (const char* step : {"engine running", "requests listed", "GeoIP shown", "DNS search found", "rejected listed",
                           "request search shown", "search found", "log panel shown", "desktop width"})
    EXPECT_NE(std::find(steps.begin(), steps.end(), step), steps.end()) << step;
  // The filter evaluation's sheet: the address, its country and its network.
  const std::string geoIP = f.value("geoIP", json::array()).dump();
  for (const char* shown : {"10.204.0.2", "DE - Germany", "AS64500 - Page Net"})
    EXPECT_NE(geoIP.find(shown), std::string::npos) << shown << " in " << geoIP;
  // The DNS query keeps only its name; the rejected list holds the refused one.
  EXPECT_TRUE(f.value("blockedRefused", false)) << f.dump();
  // Both searches took the query typed key by key, at both widths, and kept only its rows.
  struct Search {
    const char* typed;
    const char* query;
    const char* rows;
    const char* name;
  };
  for (const char* width : {"phone", "desktop"})
    for (const Search& search : {Search{"searchTyped-", "r7.page", "searchRows-", "r7.page.test"},
                                 Search{"dnsTyped-", "r3.page", "dnsRows-", "r3.page.test"}}) {
      EXPECT_EQ(f.value(search.typed + std::string(width), ""), search.query) << width;
      const json& kept = f[search.rows + std::string(width)];
      ASSERT_TRUE(kept.is_array() && !kept.empty()) << search.rows << width << " " << f.dump();
      for (const auto& row : kept)
        EXPECT_NE(row.get<std::string>().find(search.name), std::string::npos) << search.rows << width << " " << row;
    }
  // A DNS row on the page, at both widths: 97 high, the time on top, then the domain.
  for (const char* layout : {"dnsLayout", "dnsLayoutWide"}) {
    ASSERT_FALSE(f.value(layout, json::array()).empty()) << layout << " " << f.dump();
    for (const auto& row : f[layout]) {
      EXPECT_EQ(row.value("height", 0), 97) << layout << " " << row.dump();
      const auto lines = row.value("lines", std::vector<std::string>{});
      ASSERT_GE(lines.size(), 2u) << layout << " " << row.dump();
      EXPECT_NE(lines[0].find(':'), std::string::npos) << layout << " " << row.dump();
      EXPECT_EQ(lines[1].find(':'), std::string::npos) << layout << " " << row.dump();
    }
  }
  EXPECT_NE(f.value("rejectedRows", json::array()).dump().find("blocked.page.test"), std::string::npos) << f.dump();
  // The log panel shows what the engine wrote.
  EXPECT_FALSE(f["logHead"].empty()) << f.dump();
  expectScreenshots(
      shots, {"details-geoip.png", "details-dns.png", "details-rejected.png", "details-search.png", "details-log.png",
              "details-log-wide.png", "details-search-wide.png", "details-dns-wide.png"});
  pellumo.reset();
}

}  // namespace
}  // namespace plm::test
