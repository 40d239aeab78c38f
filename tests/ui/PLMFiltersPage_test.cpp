// The filter screens end to end: pellumo on a fresh home serves its page, its engine
// runs in a network namespace this test makes, and Debian's chromium (driven by
// playwright-core) adds a host-suffix rule that sends a test domain to REJECT in the
// editor (a curl to it inside the namespace is then refused while another name still
// passes), switches the rule off in the filter panel (the curl passes again), finds it
// in the filter browser and copies the configuration as a profile in the file picker.
// With PELLUMO_SCREENSHOTS set, screenshots are kept in bin/../ui-screenshots.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "PLMTestSupport.h"
#include "UIPageNamespaces.h"
#include "UIPageSupport.h"
#include "foundation/PLMDefaultsKeys.h"
#include "platform/PLMFiles.h"
#include "platform/PLMUserDefaults.h"

using json = nlohmann::json;

namespace plm::test {
namespace {

class PLMFiltersPageTest : public HomeTest {};

TEST_F(PLMFiltersPageTest, ARuleAddedSwitchedOffFoundAndAProfileCopiedOnThePage) {
  PageNamespaces ns;
  ASSERT_NO_FATAL_FAILURE(preparePageCheck(ns, {"node", "chromium", "ip", "curl", "dnsmasq", "python3"}));
  const std::string modules = pageModules();
  const std::string home = home_->path();
  const std::string site = home + "/site";
  ASSERT_TRUE(PLMFiles::createDirectories(site, 0755));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(site + "/index.html", std::string("hello\n"), 0644));

  ns.startInServer("dnsmasq --no-daemon --conf-file=/dev/null --no-resolv --no-hosts --listen-address=" +
                       std::string(kServerAddress) + " --bind-interfaces --address=/blocked.test/" + kServerAddress +
                       " --address=/open.test/" + kServerAddress,
                   home + "/dnsmasq.log");
  ns.startInServer("python3 -m http.server 80 --bind " + std::string(kServerAddress) + " --directory '" + site + "'",
                   home + "/origin.log");
  ASSERT_TRUE(ns.waitForServer(80)) << PLMFiles::readText(home + "/origin.log").value_or("");

  // The rules decide (a fresh home sends everything to its proxy policy), and the engine
  // answers the names the namespace's resolver asks: a name rule only sees a connection
  // whose address came from the engine's DNS.
  PLMUserDefaults::group()->setInteger(kPLMOutboundMode, 2);
  PLMUserDefaults::group()->setBool(kPLMDNSHijack, true);
  auto pellumo = ns.startApplication(home, kDirectConfiguration);
  const std::string out = home + "/pellumo.out";
  const std::string address = waitForPageAddress(out);
  ASSERT_FALSE(address.empty()) << PLMFiles::readText(out).value_or("(no output)");
  // Each prints the HTTP status, 000 when the connection was refused.
  auto curl = [&](const char* host) {
    return ns.in(std::string("curl -s -o /dev/null -w '%{http_code}' --max-time 8 http://") + host + "/");
  };
  std::string findings;
  const int status = runCommand("node '" + fixturePath("e2e/filters_check.mjs") + "' '" + modules + "' '" + address +
                                    "' '" + binaryPath("../ui-screenshots") + "' \"" + curl("blocked.test") + "\" \"" +
                                    curl("open.test") + "\"",
                                &findings);
  json f = json::parse(findings, nullptr, false);
  ASSERT_TRUE(f.is_object()) << findings;
  EXPECT_EQ(status, 0) << findings;
  ASSERT_FALSE(f.contains("error")) << f.value("error", "") << "\n" << applicationLogTail(home);
  EXPECT_TRUE(f["outside"].empty()) << f["outside"].dump();
  EXPECT_EQ(f.value("blockedBefore", ""), "200") << f.dump();
  EXPECT_EQ(f.value("blockedWithRule", ""), "000") << f.dump();
  EXPECT_EQ(f.value("openWithRule", ""), "200") << f.dump();
  EXPECT_EQ(f.value("blockedSwitchedOff", ""), "200") << f.dump();
  std::vector<std::string> steps = f["steps"];
  for (const char* step : {"engine running", "panel shown", "rule added", "rule refuses", "rule switched off",
                           "rule found", "profile copied", "desktop width"})
    EXPECT_NE(std::find(steps.begin(), steps.end(), step), steps.end()) << step;
  const auto conf = PLMFiles::readText(home + "/group/Documents/configuration/default.conf").value_or("");
  EXPECT_NE(conf.find("[filter_local]\n-host-suffix, blocked.test, reject\nfinal, direct\n"), std::string::npos)
      << conf;
  bool copied = false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
    if (entry.path().filename() == "page-copy.conf" && entry.path().parent_path().filename() == "Profiles")
      copied = true;
  EXPECT_TRUE(copied) << "the profile copy is in a Profiles folder";
}

}  // namespace
}  // namespace plm::test
