// The HTTP capture screens end to end: pellumo on a fresh home serves its page, the
// engine runs in a network namespace this test makes and inspects a local HTTPS origin,
// and Debian's chromium walks a user's path: the analyzer from the menu's Debug tile,
// capture switched on (the analyzer button's pulse then holds still while the page asks
// for less motion, and runs once it no longer asks), a curl run through the engine, the
// newest folder, the exchange, its JSON body highlighted, and the exchange exported as a
// HAR download that an independent reader (Python's json, the format's required
// members) accepts, then replayed (from the application, which stands outside the
// namespace: only the result alert is checked); then saved as a favourite, every
// favourite exported as HAR and shared as a tar archive, and that archive imported back
// from the favourites list (the copy takes a new name).
// With PELLUMO_SCREENSHOTS set, screenshots are kept in bin/../ui-screenshots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "PLMTestSupport.h"
#include "UIPageHTTPSOrigin.h"
#include "UIPageNamespaces.h"
#include "UIPageSupport.h"
#include "platform/PLMFiles.h"

using json = nlohmann::json;

namespace plm::test {
namespace {

class PLMCapturePageTest : public HomeTest {};

TEST_F(PLMCapturePageTest, ACurlRunIsCapturedOpenedAndExportedAsHAR) {
  PageNamespaces ns;
  ASSERT_NO_FATAL_FAILURE(
      preparePageCheck(ns, {"node", "chromium", "ip", "curl", "dnsmasq", "python3", "openssl", "tar"}));
  const std::string modules = pageModules();
  const std::string home = home_->path();
  PageHTTPSOrigin origin;
  ASSERT_NO_FATAL_FAILURE(origin.start(ns, home));

  const std::string configuration = kDirectConfiguration + origin.mitmLines();
  auto pellumo = ns.startApplication(home, configuration);
  const std::string pageOut = home + "/pellumo.out";
  const std::string address = waitForPageAddress(pageOut);
  ASSERT_FALSE(address.empty()) << PLMFiles::readText(pageOut).value_or("(no output)");
  const std::string shots = binaryPath("../ui-screenshots");
  const std::string curl = ns.in("curl -sS --max-time 20 --cacert '" + origin.rootPem() + "' https://local.test/json");
  const std::string har = home + "/exported.har";
  const std::string favoritesHar = home + "/favorites.har";
  const std::string favoritesTar = home + "/favorites.tar";
  std::string findings;
  const int status =
      runCommand("node '" + fixturePath("e2e/capture_check.mjs") + "' '" + modules + "' '" + address + "' '" + shots +
                     "' \"" + curl + "\" '" + har + "' '" + favoritesHar + "' '" + favoritesTar + "'",
                 &findings);
  json f = json::parse(findings, nullptr, false);
  ASSERT_TRUE(f.is_object()) << findings;
  EXPECT_EQ(status, 0) << findings << "\n" << PLMFiles::readText(pageOut).value_or("");
  ASSERT_FALSE(f.contains("error")) << f.value("error", "") << "\n" << applicationLogTail(home) << engineLogTail(home);
  EXPECT_TRUE(f["outside"].empty()) << f["outside"].dump();
  EXPECT_NE(f.value("curl", "").find("\"greeting\": \"hello\""), std::string::npos) << f.dump();
  // The capture switch draws its own artwork for each state.
  EXPECT_NE(f.value("switchOff", "").find("http-capture-off"), std::string::npos) << f.dump();
  EXPECT_NE(f.value("switchOn", "").find("http-capture-on"), std::string::npos) << f.dump();
  std::vector<std::string> steps = f["steps"];
  for (const char* step : {"engine running", "analyzer shown", "capture on", "folder listed", "exchange listed",
                           "exchange shown", "search filled", "json highlighted", "charset chosen", "har downloaded",
                           "replayed", "favourite saved", "favourites har downloaded", "favourites archive downloaded",
                           "favourites imported", "desktop width", "record shown"})
    EXPECT_NE(std::find(steps.begin(), steps.end(), step), steps.end()) << step;
  EXPECT_GT(f.value("coloured", 0), 1) << f.dump();
  // Less motion asked for, the circle that turns for ever stands; asked for no more, the
  // capture mark has beaten and holds still and the covered circle is not drawn turning:
  // with capture on, nothing on the resting page runs for ever.
  const std::vector<std::string> lessMotion = f.value("foreverLessMotion", std::vector<std::string>{});
  EXPECT_FALSE(lessMotion.empty()) << f.dump();
  for (const auto& state : lessMotion) EXPECT_EQ(state, "paused") << f.dump();
  const std::vector<std::string> fullMotion = f.value("foreverFullMotion", std::vector<std::string>{});
  EXPECT_EQ(std::find(fullMotion.begin(), fullMotion.end(), "running"), fullMotion.end()) << f.dump();

  // The download read back by an independent reader: Python's json and the members
  // HAR 1.2 requires of a log, an entry, its request, response, content and timings.
  const std::string check =
      "import json,sys\n"
      "log=json.load(open(sys.argv[1]))['log']\n"
      "assert log['version']=='1.2' and log['creator']['name'] and 'version' in log['creator']\n"
      "e=log['entries'][0]\n"
      "for k in ('startedDateTime','time','request','response','cache','timings'): assert k in e, k\n"
      "for k in ('method','url','httpVersion','headers','queryString','headersSize','bodySize'): "
      "assert k in e['request'], k\n"
      "for k in ('status','statusText','httpVersion','headers','content','redirectURL','headersSize','bodySize'): "
      "assert k in e['response'], k\n"
      "for k in ('send','wait','receive'): assert k in e['timings'], k\n"
      "assert e['request']['url']=='https://local.test/json', e['request']['url']\n"
      "assert e['response']['status']==200 and e['response']['content']['mimeType']=='application/json'\n"
      "assert json.loads(e['response']['content']['text'])['greeting']=='hello'\n"
      "print('valid')\n";
  std::ofstream(home + "/har_check.py") << check;
  std::string verdict;
  EXPECT_EQ(runCommand("python3 '" + home + "/har_check.py' '" + har + "' 2>&1", &verdict), 0) << verdict;
  // Every favourite's HAR holds the saved exchange; the shared archive holds its folder.
  EXPECT_EQ(runCommand("python3 '" + home + "/har_check.py' '" + favoritesHar + "' 2>&1", &verdict), 0) << verdict;
  EXPECT_NE(f.value("favoritesHarName", "").find(".har"), std::string::npos) << f.dump();
  std::string listing;
  EXPECT_EQ(runCommand("tar -tf '" + favoritesTar + "' 2>&1", &listing), 0) << listing;
  EXPECT_NE(listing.find("login/request_headers"), std::string::npos) << listing;
  expectScreenshots(shots, {"capture-analyzer.png", "capture-sessions.png", "capture-exchange.png", "capture-json.png",
                            "capture-replay.png", "capture-favorites.png", "capture-favorites-imported.png",
                            "capture-exchange-wide.png"});
}

}  // namespace
}  // namespace plm::test
