// The application end to end: pellumo on a fresh home serves its page, Debian's
// chromium (driven by playwright-core) shows the welcome and then the main screen
// with its bottom bar and the circle button's long-press menu, the tunnel switch starts pellumo-tunnel through the
// state hub inside a network namespace this test makes, the shown panel reports the traffic of a curl run made inside
// that namespace, and switching off stops the engine. With PELLUMO_SCREENSHOTS set, screenshots of each screen are kept
// in bin/../ui-screenshots. Nothing is installed in the machine's own namespace; the namespaces' names start with
// $PELLUMO_NETNS_PREFIX (default "plmui").
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "HubTestSupport.h"
#include "PLMTestSupport.h"
#include "UIPageNamespaces.h"
#include "UIPageSupport.h"
#include "foundation/PLMDefaultsKeys.h"
#include "platform/PLMFiles.h"
#include "platform/PLMUserDefaults.h"

using json = nlohmann::json;

namespace plm::test {
namespace {

class PLMMainPageTest : public HomeTest {};

TEST_F(PLMMainPageTest, WelcomeThenTheSwitchRunsTheEngineAndTheTrafficShows) {
  PageNamespaces ns;
  ASSERT_NO_FATAL_FAILURE(preparePageCheck(ns, {"node", "chromium", "ip", "curl", "dnsmasq", "python3"}));
  const std::string modules = pageModules();
  const std::string home = home_->path();
  ns.startInServer("dnsmasq --no-daemon --conf-file=/dev/null --no-resolv --no-hosts --listen-address=" +
                       std::string(kServerAddress) + " --bind-interfaces",
                   home + "/dnsmasq.log");
  // The origin: 3 MiB of zeros over HTTP.
  const std::string site = home + "/site";
  std::filesystem::create_directories(site);
  std::ofstream(site + "/blob", std::ios::binary) << std::string(3 << 20, '\0');
  ns.startInServer("python3 -m http.server 8080 --bind " + std::string(kServerAddress) + " --directory '" + site + "'",
                   home + "/origin.log");
  ASSERT_TRUE(ns.waitForServer(8080)) << PLMFiles::readText(home + "/origin.log").value_or("");
  // The engine at debug: a failed download then shows the flow's steps.
  auto pellumo = ns.startApplication(home, kDirectConfiguration, "", "debug");
  const std::string out = home + "/pellumo.out";
  const std::string log = home + "/pellumo.log";
  const std::string address = waitForPageAddress(out);
  ASSERT_FALSE(address.empty()) << PLMFiles::readText(out).value_or("(no output)");
  const std::string shots = binaryPath("../ui-screenshots");
  // -S: a failed download says why in the finding.
  const std::string curl =
      ns.in("curl -sS -o /dev/null -w %{size_download} http://" + std::string(kServerAddress) + ":8080/blob");
  std::string findings;
  const int status = runCommand("node '" + fixturePath("e2e/main_check.mjs") + "' '" + modules + "' '" + address +
                                    "' '" + shots + "' \"" + curl + "\"",
                                &findings);
  json f = json::parse(findings, nullptr, false);
  ASSERT_TRUE(f.is_object()) << findings;
  EXPECT_EQ(status, 0) << findings << "\n" << PLMFiles::readText(out).value_or("");
  // The later findings were never taken after a failed step.
  ASSERT_FALSE(f.contains("error")) << f.value("error", "") << "\n"
                                    << PLMFiles::readText(out).value_or("") << touchLog(log) << engineLogTail(home);
  EXPECT_TRUE(f["outside"].empty()) << f["outside"].dump();
  std::vector<std::string> steps = f["steps"];
  for (const char* step :
       {"welcome shown", "main screen shown", "menu shown", "menu closed", "menu closed by Escape", "panel list shown",
        "engine running", "idle measured", "traffic shown", "engine stopped", "dark main screen"})
    EXPECT_NE(std::find(steps.begin(), steps.end(), step), steps.end()) << step;
  // Stopped and running alike, the state title stands below the status bar and the
  // bottom bar shows the panel's five buttons.
  for (const char* look : {"mainLook", "runningLook"}) {
    SCOPED_TRACE(look);
    EXPECT_GE(f[look].value("titleTop", -1.0), 20.0) << f.dump();
    EXPECT_EQ(f[look].value("toolbarImages", 0), 5) << f.dump();
  }
  // The menu: three quick switches on their round backgrounds with whole captions, and
  // the two other modes' images beside the circle button's own.
  EXPECT_EQ(f["menu"].value("captions", 0), 3) << f.dump();
  EXPECT_TRUE(f["menu"].value("captionsFit", false)) << f.dump();
  EXPECT_EQ(f["menu"].value("switchBackgrounds", 0), 3) << f.dump();
  EXPECT_EQ(f["menu"].value("modeImages", 0), 3) << f.dump();
  EXPECT_EQ(f.value("downloaded", ""), std::to_string(3 << 20));
  // The idle page at both widths: what its processes used beside what the same browser
  // used for a blank page (figures to read, not bounds: the machine's load moves them),
  // and nothing running while nothing moves but the circle's slow turn.
  ASSERT_EQ(f.value("idle", json::array()).size(), 2u) << f.dump();
  ASSERT_EQ(f.value("blank", json::array()).size(), 2u) << f.dump();
  for (size_t i = 0; i < 2; i++) {
    const json& idle = f["idle"][i];
    const std::string width = std::to_string(idle.value("width", 0));
    const double blank = f["blank"][i].value("cpuPercent", -1.0);
    RecordProperty("blankCpuPercent" + width, std::to_string(blank));
    std::printf("at %s wide a blank page used %.2f%% of a core; the idle page %.2f points more\n", width.c_str(), blank,
                idle.value("cpuPercent", -1.0) - blank);
    RecordProperty("idleCpuPercent" + width, std::to_string(idle.value("cpuPercent", -1.0)));
    // Whose the CPU was: the browser, the page's renderer, chromium's own interface, a service.
    std::string whose;
    const json byProcess = idle.value("byProcess", json::object());
    for (const auto& [kind, percent] : byProcess.items()) {
      char part[96];
      std::snprintf(part, sizeof part, "%s%s %.2f%%", whose.empty() ? "; " : ", ", kind.c_str(), percent.get<double>());
      whose += part;
    }
    std::printf(
        "at %s wide the page used %.2f%% of a core over ten seconds while the engine ran idle (%d messages%s)\n",
        width.c_str(), idle.value("cpuPercent", -1.0), idle.value("frames", -1), whose.c_str());
    EXPECT_EQ(idle.value("animations", json::array()), json::array()) << "animations on the idle page at " << width;
    const json turns = idle.value("turns", json::array());
    ASSERT_EQ(turns.size(), 1u) << "turns on the idle page at " << width << ": " << turns.dump();
    EXPECT_NE(turns[0].get<std::string>().find("in PLMVisualEffectButton"), std::string::npos) << turns.dump();
  }
  // The widths measured built the main screen again, each time without the start logo.
  EXPECT_EQ(f.value("logosAfterLaunch", -1), 0) << f.dump();
  // A page that is not seen turns nothing, and turns again once seen.
  EXPECT_EQ(f["hiddenAnimations"].value("hidden", -1), 0) << f["hiddenAnimations"].dump();
  EXPECT_EQ(f["hiddenAnimations"].value("shownAgain", -1), 1) << f["hiddenAnimations"].dump();
  // Tab reached the switch, which the page names, and Enter turned it on.
  EXPECT_TRUE(f.value("tabReachedSwitch", false)) << f.dump();
  // Every Tab stop of the main screen is named and shown.
  ASSERT_FALSE(f.value("tabStops", json::array()).empty()) << f.dump();
  for (const auto& stop : f["tabStops"]) {
    EXPECT_FALSE(stop.value("name", "").empty()) << "a nameless Tab stop: " << stop.dump();
    EXPECT_TRUE(stop.value("shown", false)) << "a Tab stop nobody sees: " << stop.dump();
  }
  EXPECT_EQ(f.value("switchName", ""), "Traffic engine");
  EXPECT_EQ(f.value("switchChecked", ""), "true");
  // The panel is refreshed by the one-second statistics timer: well within two seconds
  // on an idle machine; the bound here only catches a panel that stopped refreshing.
  EXPECT_LT(f.value("trafficShownAfterMs", 1e9), 10000) << f.dump();
  RecordProperty("trafficShownAfterMs", std::to_string(f.value("trafficShownAfterMs", -1)));
  std::printf("the panel showed the curl run's traffic %g ms after it ended\n", f.value("trafficShownAfterMs", -1.0));
  expectScreenshots(
      shots, {"app-welcome.png", "app-main.png", "app-menu.png", "app-panel-resources.png", "app-main-running.png",
              "app-main-traffic.png", "app-main-stopped.png", "app-main-dark.png"});
  // Switched off: the engine has left its namespace.
  std::string left = ns.processes();
  for (int i = 0; i < 200 && !left.empty(); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = ns.processes();
  }
  EXPECT_TRUE(left.empty()) << left;
  pellumo.reset();
}

// The engine started where no route leads out, with a filter list that cannot be fetched:
// the header's notice says so on its band over the state title, and its two lines and
// the count button each stand in their own place, readable against what lies behind
// them, while the title lies covered under the band, at a phone's width and a desktop's.
TEST_F(PLMMainPageTest, WithNoNetworkTheNoticeTheCountAndTheTitleEachHaveTheirPlace) {
  PageNamespaces ns;
  ASSERT_NO_FATAL_FAILURE(preparePageCheck(ns, {"node", "chromium", "ip"}));
  std::string output;
  ASSERT_EQ(runCommand(ns.in("ip route del default"), &output), 0) << output;
  const std::string home = home_->path();
  std::string configuration = kDirectConfiguration;
  configuration.replace(configuration.find("[filter_remote]\n"), 16,
                        "[filter_remote]\nhttp://127.0.0.1:9/rules.list, tag=Rules\n");
  auto pellumo = ns.startApplication(home, configuration);
  const std::string address = waitForPageAddress(home + "/pellumo.out");
  ASSERT_FALSE(address.empty()) << PLMFiles::readText(home + "/pellumo.out").value_or("(no output)");
  const std::string shots = binaryPath("../ui-screenshots");
  std::string findings;
  const int status = runPageCheck(fixturePath("e2e/nonet_check.mjs"), address, shots, &findings);
  json f = json::parse(findings, nullptr, false);
  ASSERT_TRUE(f.is_object()) << findings;
  EXPECT_EQ(status, 0) << findings;
  ASSERT_FALSE(f.contains("error")) << f.value("error", "") << "\n" << applicationLogTail(home);
  EXPECT_TRUE(f["outside"].empty()) << f["outside"].dump();
  ASSERT_EQ(f["widths"].size(), 2u) << f.dump();
  auto overlap = [](const json& a, const json& b) {
    return a.value("left", 0.0) < b.value("right", 0.0) && b.value("left", 0.0) < a.value("right", 0.0) &&
           a.value("top", 0.0) < b.value("bottom", 0.0) && b.value("top", 0.0) < a.value("bottom", 0.0);
  };
  for (const auto& at : f["widths"]) {
    SCOPED_TRACE("at " + std::to_string(at.value("width", 0)) + " wide: " + at.dump());
    const json& texts = at["texts"];
    for (const char* name : {"notice", "noticeDetail", "title", "count"})
      EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const json& t) { return t.value("name", "") == name; }))
          << name << " is not shown";
    // The failed update's count (its list cannot be fetched) has its mark drawn as an
    // icon of the page's set.
    for (const json& t : texts)
      if (t.value("name", "") == "count") {
        const std::string mark = t.value("mark", "");
        EXPECT_TRUE(!mark.empty() && mark != "?" && mark != "artwork") << t.dump();
      }
    // The band covers the state title whole.
    EXPECT_FALSE(at["band"].is_null());
    for (const json& t : texts)
      if (t.value("name", "") == "title") EXPECT_TRUE(t.value("covered", false)) << t.dump();
    for (size_t i = 0; i < texts.size(); i++) {
      const json& a = texts[i];
      if (a.value("covered", false)) continue;
      // Readable: the text against what lies behind it (4.5:1, the usual bar for body text).
      EXPECT_GE(a.value("contrast", 0.0), 4.5) << a.dump();
      for (size_t j = i + 1; j < texts.size(); j++)
        if (!texts[j].value("covered", false))
          EXPECT_FALSE(overlap(a, texts[j])) << a.dump() << " overlaps " << texts[j].dump();
    }
  }
  expectScreenshots(shots, {"app-main-no-network-390.png", "app-main-no-network-1280.png"});
  pellumo.reset();
}

// The configuration file edited beside a running `pellumo --connect`: a valid edit
// reaches the engine (the next connections follow the new rule), a broken one changes
// nothing and says why on stderr. Then the application is started again while its
// engine runs: the page shows the engine running with the switch on, a broken edit's
// reason shows on the page, and the switch turned off stops that engine.
TEST_F(PLMMainPageTest, EditsBesideTheApplicationApplyAndARestartFindsTheRunningEngine) {
  PageNamespaces ns;
  ASSERT_NO_FATAL_FAILURE(preparePageCheck(ns, {"node", "chromium", "ip", "curl", "dnsmasq", "python3"}));
  const std::string modules = pageModules();
  const std::string home = home_->path();
  ns.startInServer("dnsmasq --no-daemon --conf-file=/dev/null --no-resolv --no-hosts --listen-address=" +
                       std::string(kServerAddress) + " --bind-interfaces",
                   home + "/dnsmasq.log");
  const std::string site = home + "/site";
  std::filesystem::create_directories(site);
  std::ofstream(site + "/page") << "hello";
  ns.startInServer("python3 -m http.server 8080 --bind " + std::string(kServerAddress) + " --directory '" + site + "'",
                   home + "/origin.log");
  ASSERT_TRUE(ns.waitForServer(8080)) << PLMFiles::readText(home + "/origin.log").value_or("");
  const std::string out = home + "/pellumo.out", log = home + "/pellumo.log";
  const std::string conf = home + "/group/Documents/configuration/default.conf";
  auto withFinal = [](const std::string& final) {
    std::string text = kDirectConfiguration;
    return text.replace(text.find("final, direct"), 13, final);
  };
  // The rules decide (a fresh home sends everything to its proxy policy).
  PLMUserDefaults::group()->setInteger(kPLMOutboundMode, 2);
  auto pellumo = ns.startApplication(home, kDirectConfiguration, "--connect");
  ASSERT_FALSE(waitForPageAddress(out).empty()) << PLMFiles::readText(out).value_or("(no output)");
  ASSERT_TRUE(eventually(
      [&] { return PLMFiles::readText(out).value_or("").find("traffic engine Running") != std::string::npos; },
      std::chrono::seconds(60)))
      << PLMFiles::readText(out).value_or("") << PLMFiles::readText(log).value_or("");
  // The page itself, not an answer the engine made in its place. A wait below asks at
  // most every 50 ms: its loop turns every 10 ms, and a curl each time is most of the
  // test's own CPU.
  auto lastFetch = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  auto fetched = [&] {
    std::this_thread::sleep_until(lastFetch + std::chrono::milliseconds(50));
    lastFetch = std::chrono::steady_clock::now();
    std::string body;
    return runProgram({"curl", "-s", "--max-time", "2", "http://" + std::string(kServerAddress) + ":8080/page"}, &body,
                      ns.engineSide()) == 0 &&
           body == "hello";
  };
  ASSERT_TRUE(eventually([&] { return fetched(); }, std::chrono::seconds(30))) << PLMFiles::readText(log).value_or("");

  // A valid edit, as an editor writes it: the next fetches are refused.
  std::string edited = withFinal("final, reject");
  ASSERT_TRUE(PLMFiles::writeFileAtomically(conf, edited));
  const auto editedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return !fetched(); }, std::chrono::seconds(20))) << PLMFiles::readText(log).value_or("");
  const double followedMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - editedAt).count();
  std::printf("the engine followed the edited file %g ms after it was written\n", followedMs);
  RecordProperty("editFollowedAfterMs", std::to_string(followedMs));

  // A broken edit: the reason on stderr, the rule in use unchanged.
  ASSERT_TRUE(PLMFiles::writeFileAtomically(conf, withFinal("final, nowhere")));
  ASSERT_TRUE(eventually([&] {
    return PLMFiles::readText(log).value_or("").find("line 9, final, nowhere") != std::string::npos;
  })) << PLMFiles::readText(log).value_or("");
  // The refusal's own line on stderr comes just after the log's: waited for, not read at once.
  EXPECT_TRUE(eventually([&] {
    return PLMFiles::readText(log).value_or("").find("the configuration in use is kept") != std::string::npos;
  })) << PLMFiles::readText(log).value_or("");
  EXPECT_FALSE(fetched()) << PLMFiles::readText(log).value_or("")
                          << PLMFiles::readText(home + "/app/Library/pellumo-tunnel.out").value_or("");
  // Mended back to direct.
  ASSERT_TRUE(PLMFiles::writeFileAtomically(conf, kDirectConfiguration));
  ASSERT_TRUE(eventually([&] { return fetched(); }, std::chrono::seconds(20)));

  // The application ends; its engine runs on.
  pellumo.reset();
  const std::string running = ns.processes();
  ASSERT_FALSE(running.empty()) << "the engine ended with the application";
  pellumo = ns.startApplication(home, kDirectConfiguration);
  const std::string address = waitForPageAddress(out);
  ASSERT_FALSE(address.empty()) << PLMFiles::readText(out).value_or("(no output)");
  const std::string breakIt = home + "/break.sh";
  std::ofstream(breakIt) << "#!/bin/sh\nprintf '%s' '" << withFinal("final, nowhere") << "' >'" << conf
                         << ".new' && mv '" << conf << ".new' '" << conf << "'\n";
  chmod(breakIt.c_str(), 0755);
  const std::string shots = binaryPath("../ui-screenshots");
  std::string findings;
  const int status = runCommand("node '" + fixturePath("e2e/restart_check.mjs") + "' '" + modules + "' '" + address +
                                    "' '" + shots + "' '" + breakIt + "'",
                                &findings);
  json f = json::parse(findings, nullptr, false);
  ASSERT_TRUE(f.is_object()) << findings;
  EXPECT_EQ(status, 0) << findings;
  ASSERT_FALSE(f.contains("error")) << f.value("error", "") << "\n"
                                    << PLMFiles::readText(out).value_or("") << PLMFiles::readText(log).value_or("");
  EXPECT_TRUE(f["outside"].empty()) << f["outside"].dump();
  EXPECT_EQ(f.value("switchChecked", ""), "true");
  EXPECT_NE(f.value("refusalShown", "").find("line 9, final, nowhere"), std::string::npos) << f.dump();
  EXPECT_EQ(f.value("switchCheckedAfter", ""), "false");
  // Switched off: the engine the first application started has left its namespace.
  std::string left = ns.processes();
  for (int i = 0; i < 200 && !left.empty(); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = ns.processes();
  }
  EXPECT_TRUE(left.empty()) << left;
  pellumo.reset();
}

}  // namespace
}  // namespace plm::test
