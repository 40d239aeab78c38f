// The page at rest, as a reader's browser shows it (its default motion): Debian's chromium
// on a blank page, then on pellumo's main screen with the engine running in a network
// namespace this test makes, HTTP capture off and on, first without a network (the
// namespace has no default route), then with one. The figures are printed and recorded (the
// machine's load moves them); what is checked is what makes them: no animation runs
// and, once the screen has settled, the application sends the page nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "PLMTestSupport.h"
#include "UIPageNamespaces.h"
#include "UIPageSupport.h"
#include "platform/PLMFiles.h"

using json = nlohmann::json;

namespace plm::test {
namespace {

class PLMIdlePageTest : public HomeTest {};

TEST_F(PLMIdlePageTest, TheRestingPageRunsNoAnimationAndIsSentNothing) {
  PageNamespaces ns;
  ASSERT_NO_FATAL_FAILURE(preparePageCheck(ns, {"node", "chromium", "ip"}));
  // No network at first: the engine's namespace has no default route.
  std::string output;
  ASSERT_EQ(runCommand(ns.in("ip route del default"), &output), 0) << output;
  const std::string home = home_->path();
  auto pellumo = ns.startApplication(home, kDirectConfiguration);
  const std::string address = waitForPageAddress(home + "/pellumo.out");
  ASSERT_FALSE(address.empty()) << PLMFiles::readText(home + "/pellumo.out").value_or("(no output)");
  std::string findings;
  const int status = runCommand("node '" + fixturePath("e2e/idle_check.mjs") + "' '" + pageModules() + "' '" + address +
                                    "' '" + binaryPath("../ui-screenshots") + "' \"" +
                                    ns.in(std::string("ip route add default via ") + kServerAddress) + "\"",
                                &findings);
  json f = json::parse(findings, nullptr, false);
  ASSERT_TRUE(f.is_object()) << findings;
  EXPECT_EQ(status, 0) << findings;
  ASSERT_FALSE(f.contains("error")) << f.value("error", "") << "\n" << applicationLogTail(home);
  EXPECT_TRUE(f["outside"].empty()) << f["outside"].dump();
  EXPECT_TRUE(f.value("analyzerShownWhenOn", false)) << "the capture's mark is not shown";
  // Whether the no-network notice had gone a minute after the route came back (read, not
  // checked here: the notice has a test of its own).
  std::printf("the no-network notice %s once the route was back\n",
              f.value("noticeGone", false) ? "went" : "had not gone a minute");
  // The blank page's figure at each width, which the others are read against.
  std::map<int, double> blank;
  for (const auto& r : f["readings"])
    if (r.value("name", "") == "blank page") blank[r.value("width", 0)] = r.value("cpuPercent", 0.0);
  ASSERT_EQ(f["readings"].size(), 10u) << f.dump();
  for (const auto& r : f["readings"]) {
    const std::string name = r.value("name", "");
    const int width = r.value("width", 0);
    const double cpu = r.value("cpuPercent", -1.0);
    // Whose the CPU was: the browser, the page's renderer, chromium's own interface, a service.
    std::string whose;
    const json byProcess = r.value("byProcess", json::object());
    for (const auto& [kind, percent] : byProcess.items()) {
      char part[96];
      std::snprintf(part, sizeof part, "%s%s %.2f%%", whose.empty() ? "" : ", ", kind.c_str(), percent.get<double>());
      whose += part;
    }
    std::printf(
        "%-24s at %4d wide: %6.2f%% of a core (%+.2f above a blank page), %d messages, %d layouts, %d style "
        "recalculations (%s)\n",
        name.c_str(), width, cpu, cpu - blank[width], r.value("frames", -1), r.value("layouts", -1),
        r.value("styles", -1), whose.c_str());
    RecordProperty("idle " + name + " " + std::to_string(width), std::to_string(cpu - blank[width]));
    SCOPED_TRACE(name + " at " + std::to_string(width) + ": " + r.dump());
    EXPECT_EQ(r.value("animations", json::array()), json::array()) << "animations on the resting page";
    EXPECT_EQ(r.value("frames", -1), 0) << "the application sent a page that shows no change";
  }
  pellumo.reset();
}

}  // namespace
}  // namespace plm::test
