// The server panel end to end: pellumo on a fresh home with two local servers serves its
// page, Debian's chromium (driven by playwright-core) chooses a server, runs a latency
// test from the group's header and adds a server with the quick editor, which lands in
// default.conf. No engine runs: nothing here needs the tunnel. Screenshots are kept in
// bin/../ui-screenshots.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "PLMTestSupport.h"
#include "UIPageNamespaces.h"
#include "UIPageSupport.h"
#include "platform/PLMFiles.h"

using json = nlohmann::json;

namespace plm::test {
namespace {

class PLMServerPageTest : public HomeTest {};

TEST_F(PLMServerPageTest, ChooseTestAndAddServersOnThePage) {
  for (const char* program : {"node", "chromium"}) PLM_REQUIRE_PROGRAM(program);
  const std::string modules = nodePeersDirectory() + "/node_modules";
  ASSERT_TRUE(PLMFiles::exists(modules + "/playwright-core/package.json"))
      << "playwright-core is not installed (run scripts/install-node-peers.sh)";
  ASSERT_TRUE(PLMFiles::exists(binaryPath("web/app.js"))) << "the page was not built (esbuild missing?)";
  PageNamespaces ns;
  std::string reason;
  ASSERT_TRUE(ns.build(&reason)) << reason;
  const std::string home = home_->path();
  // Servers nobody answers for: their checks end with the failure mark at once.
  const std::string configuration =
      "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
      "shadowsocks=192.0.2.1:8388, method=aes-128-gcm, password=pw, tag=ss-one\n"
      "shadowsocks=192.0.2.2:8388, method=aes-128-gcm, password=pw, tag=ss-two\n"
      "[filter_local]\nfinal, proxy\n[rewrite_local]\n[mitm]\n";
  auto pellumo = ns.startApplication(home, configuration);
  const std::string out = home + "/pellumo.out";
  const std::string address = waitForPageAddress(out);
  ASSERT_FALSE(address.empty()) << PLMFiles::readText(out).value_or("(no output)");
  std::string findings;
  const int status = runCommand("node '" + fixturePath("e2e/server_check.mjs") + "' '" + modules + "' '" + address +
                                    "' '" + binaryPath("../ui-screenshots") + "'",
                                &findings);
  json f = json::parse(findings, nullptr, false);
  ASSERT_TRUE(f.is_object()) << findings;
  EXPECT_EQ(status, 0) << findings;
  ASSERT_FALSE(f.contains("error")) << f.value("error", "") << "\n"
                                    << PLMFiles::readText(home + "/pellumo.log").value_or("");
  EXPECT_TRUE(f["outside"].empty()) << f["outside"].dump();
  std::vector<std::string> steps = f["steps"];
  for (const char* step :
       {"servers listed", "server chosen", "latencies shown", "server added", "new server listed", "desktop width"})
    EXPECT_NE(std::find(steps.begin(), steps.end(), step), steps.end()) << step;
  const auto conf = PLMFiles::readText(home + "/group/Documents/configuration/default.conf").value_or("");
  EXPECT_NE(conf.find("[server_local]\nshadowsocks=192.0.2.77:8443, method=aes-256-gcm, password=page-pw, "
                      "fast-open=false, udp-relay=false, tag=ss-page\n\n"),
            std::string::npos)
      << conf;
}

}  // namespace
}  // namespace plm::test
