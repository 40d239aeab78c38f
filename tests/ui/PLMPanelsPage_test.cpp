// The activity panel and its detail screens end to end: pellumo on a fresh home starts
// its engine inside a network namespace this test makes, 20 curl runs inside it show as
// rows of the activity panel, newest first, a row opens its request detail, the tool bar
// opens the traffic and speed sheets and the menu the interfaces sheet, at a phone's
// width and a desktop's; the dashboard settings' drag puts the Log panel first.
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

class PLMPanelsPageTest : public HomeTest {
 protected:
  // Runs one check script; its findings, or an object with "error".
  json check(const std::string& script, const std::string& address, const std::string& extra, int* status) {
    std::string findings;
    *status = runCommand("node '" + fixturePath("e2e/" + script) + "' '" + pageModules() + "' '" + address + "' '" +
                             binaryPath("../ui-screenshots") + "' \"" + extra + "\"",
                         &findings);
    json f = json::parse(findings, nullptr, false);
    return f.is_object() ? f : json{{"error", findings}};
  }
  static bool hasStep(const json& f, const char* name) {
    for (const auto& s : f.value("steps", json::array()))
      if (s == name) return true;
    return false;
  }
};

TEST_F(PLMPanelsPageTest, RequestsShowAsRowsAndOpenTheirDetails) {
  PageNamespaces ns;
  ASSERT_NO_FATAL_FAILURE(preparePageCheck(ns, {"node", "chromium", "ip", "curl", "dnsmasq", "python3"}));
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
  const std::string curl = ns.in("curl -s -o /dev/null --max-time 10");

  int status = 0;
  json panels = check("panels_check.mjs", address, curl, &status);
  EXPECT_EQ(status, 0) << panels.dump();
  ASSERT_FALSE(panels.contains("error")) << panels.value("error", "") << "\n"
                                         << PLMFiles::readText(out).value_or("") << touchLog(home + "/pellumo.log");
  EXPECT_TRUE(panels["outside"].empty()) << panels["outside"].dump();
  for (const char* s :
       {"engine running", "activity panel shown", "requests listed", "request detail shown", "request detail closed",
        "traffic sheet shown", "speed sheet shown", "interfaces sheet shown", "panel order stored", "desktop width"})
    EXPECT_TRUE(hasStep(panels, s)) << s;
  // Newest first, with the host, the policy and the bytes.
  const std::string first = panels.value("firstRow", "");
  EXPECT_NE(first.find("r20.page.test:8080"), std::string::npos) << first;
  EXPECT_NE(first.find("DIRECT"), std::string::npos) << first;
  EXPECT_NE(first.find("B"), std::string::npos) << first;
  std::vector<double> shown = panels["shownAfterMs"];
  ASSERT_EQ(shown.size(), 20u);
  RecordProperty("rowShownAfterMsMax", std::to_string(*std::max_element(shown.begin(), shown.end())));
  std::printf("rows shown after (ms): %s\n", panels["shownAfterMs"].dump().c_str());

  // The interfaces sheet lists the application's own interfaces, loopback among them, at
  // both widths (a card over the settings' card on the wide page).
  for (const char* width : {"interfaceTexts", "interfaceTextsWide"}) {
    const json interfaces = panels.value(width, json::array());
    EXPECT_NE(std::find(interfaces.begin(), interfaces.end(), "LO"), interfaces.end()) << width << interfaces.dump();
    EXPECT_NE(std::find(interfaces.begin(), interfaces.end(), "127.0.0.1"), interfaces.end())
        << width << interfaces.dump();
  }

  // The Log panel, dragged to the top of the order, leads the strip.
  const json order = panels.value("panelOrder", json::array());
  EXPECT_TRUE(!order.empty() && order[0] == "Log") << order.dump();
  expectScreenshots(
      binaryPath("../ui-screenshots"),
      {"panels-activity.png", "panels-request-detail.png", "panels-traffic.png", "panels-speed.png",
       "panels-interfaces.png", "panels-order.png", "panels-activity-wide.png", "panels-request-detail-wide.png",
       "panels-traffic-wide.png", "panels-speed-wide.png", "panels-interfaces-wide.png"});
  pellumo.reset();
}

}  // namespace
}  // namespace plm::test
