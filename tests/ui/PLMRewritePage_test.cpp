// The rewrite screens end to end: pellumo on a fresh home serves its page, its engine
// runs in a network namespace this test makes and inspects a local HTTPS origin, and
// Debian's chromium (driven by playwright-core) adds a rewrite rejecting one URL of the
// origin in the editor (a curl to it inside the namespace is then refused), switches the
// rule off in the Rewrite panel (the curl passes again), adds a host name in the host
// name list, and adds an HTTP backend whose script answers once the backend is switched
// on and the engine restarted after the tip that says so.
// With PELLUMO_SCREENSHOTS set, screenshots are kept in bin/../ui-screenshots.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "PLMTestSupport.h"
#include "UIPageHTTPSOrigin.h"
#include "UIPageNamespaces.h"
#include "UIPageSupport.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMUserDefaults.h"

using json = nlohmann::json;

namespace plm::test {
namespace {

class PLMRewritePageTest : public HomeTest {};

TEST_F(PLMRewritePageTest, ARuleRejectsUntilSwitchedOffAndAHostNameAndABackendAreAdded) {
  PageNamespaces ns;
  ASSERT_NO_FATAL_FAILURE(preparePageCheck(ns, {"node", "chromium", "ip", "curl", "dnsmasq", "python3", "openssl"}));
  const std::string modules = pageModules();
  const std::string home = home_->path();
  PageHTTPSOrigin origin;
  ASSERT_NO_FATAL_FAILURE(origin.start(ns, home));
  ASSERT_TRUE(PLMUserDefaults::group()->setBool(kPLMSettingsRewriteEnabled, true));

  // The backend's script, in the scripts folder the engine's start reads local scripts from.
  const std::string scripts = PLMFileManager::sharedScriptsDirectoryURL();
  ASSERT_FALSE(scripts.empty());
  ASSERT_TRUE(PLMFiles::writeFileAtomically(scripts + "/handler.js",
                                            std::string("$done({status: 'HTTP/1.1 200 OK', body: 'from the script ' "
                                                        "+ $request.path});")));

  const std::string configuration =
      "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
      "[filter_local]\nfinal, direct\n[rewrite_local]\n^https://a\\.example/ url reject\n[mitm]\n" +
      origin.mitmLines();
  auto pellumo = ns.startApplication(home, configuration);
  const std::string pageOut = home + "/pellumo.out";
  const std::string address = waitForPageAddress(pageOut);
  ASSERT_FALSE(address.empty()) << PLMFiles::readText(pageOut).value_or("(no output)");
  // Each prints the HTTP status, 000 when no answer came.
  const std::string curlRule = ns.in("curl -s -o /dev/null -w '%{http_code}' --max-time 10 --cacert '" +
                                     origin.rootPem() + "' https://local.test/json");
  const std::string curlBackend = ns.in("curl -s --max-time 10 http://127.0.0.1:9999/api/hello");
  std::string findings;
  const int status =
      runCommand("node '" + fixturePath("e2e/rewrites_check.mjs") + "' '" + modules + "' '" + address + "' '" +
                     binaryPath("../ui-screenshots") + "' \"" + curlRule + "\" \"" + curlBackend + "\"",
                 &findings);
  json f = json::parse(findings, nullptr, false);
  ASSERT_TRUE(f.is_object()) << findings;
  EXPECT_EQ(status, 0) << findings;
  ASSERT_FALSE(f.contains("error")) << f.value("error", "") << "\n"
                                    << f.value("pageState", json()).dump() << "\n"
                                    << applicationLogTail(home);
  EXPECT_TRUE(f["outside"].empty()) << f["outside"].dump();
  EXPECT_EQ(f.value("ruleBefore", ""), "200") << f.dump();
  EXPECT_NE(f.value("ruleWithRule", ""), "200") << f.dump();
  EXPECT_EQ(f.value("ruleSwitchedOff", ""), "200") << f.dump();
  EXPECT_EQ(f.value("backend", ""), "from the script /api/hello") << f.dump();
  std::vector<std::string> steps = f["steps"];
  for (const char* step : {"engine running", "rules listed", "rule typed", "rule added", "new rule listed",
                           "rule rejects", "rule switched off", "host name added", "backend added", "backend on",
                           "engine restarted", "backend answers", "desktop width"})
    EXPECT_NE(std::find(steps.begin(), steps.end(), step), steps.end()) << step;
  const auto conf = PLMFiles::readText(home + "/group/Documents/configuration/default.conf").value_or("");
  EXPECT_NE(conf.find("[rewrite_local]\n^https://local\\.test/json -url reject\n^https://a\\.example/ url reject\n"),
            std::string::npos)
      << conf;
  EXPECT_NE(conf.find("\nhostname = other.test, local.test\n"), std::string::npos) << conf;
  EXPECT_NE(conf.find("[http_backend]\nhandler.js, tag=API, path=^/api, enabled=true\n"), std::string::npos) << conf;
}

}  // namespace
}  // namespace plm::test
