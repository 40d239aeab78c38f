// The server panel end to end against the engine in a network namespace with two
// Shadowsocks peers: pellumo serves its page, Debian's chromium (driven by
// playwright-core) starts the engine, chooses the second member of a static policy (a
// curl then goes through that peer: its log shows the connection, the other's does
// not), runs a latency test from the group's header, adds a server with the quick
// editor (default.conf gains the line), adds a member to the policy in its editor, picks
// the policy's colour and icon (its line gains the icon), folds the policy from a
// member's menu, opens a new policy's editors, the live routes and the policy's own
// screen from its route. With PELLUMO_SCREENSHOTS set,
// screenshots are kept in bin/../ui-screenshots.
#include <gtest/gtest.h>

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

class PLMServerPageTest : public HomeTest {};

TEST_F(PLMServerPageTest, ChooseTestAddAndEditOnThePageAgainstTheEngine) {
  PageNamespaces ns;
  ASSERT_NO_FATAL_FAILURE(preparePageCheck(ns, {"node", "chromium", "ip", "curl", "dnsmasq", "python3", "ss-server"}));
  const std::string modules = pageModules();
  const std::string home = home_->path();
  const std::string server = kServerAddress;
  // The peers resolve the origin's name through the same DNS server as the engine; the
  // names are asked through the chosen server too (UDP relay), as the policy routes all.
  ASSERT_TRUE(ns.writeServerEtcFile("resolv.conf", "nameserver " + server + "\n"));
  ns.startInServer("dnsmasq --no-daemon --conf-file=/dev/null --no-resolv --no-hosts --listen-address=" + server +
                       " --bind-interfaces --address=/origin.test/" + server,
                   home + "/dnsmasq.log");
  ns.startInServer("python3 -m http.server 8080 --bind " + server + " --directory '" + home + "'",
                   home + "/origin.log");
  ns.startInServer("ss-server -v -s " + server + " -p 8381 -k pw -m aes-128-gcm -u", home + "/ss-one.log");
  ns.startInServer("ss-server -v -s " + server + " -p 8382 -k pw -m aes-128-gcm -u", home + "/ss-two.log");
  for (uint16_t port : {8080, 8381, 8382}) ASSERT_TRUE(ns.waitForServer(port)) << port;
  ASSERT_TRUE(PLMFiles::writeFileAtomically(home + "/origin.txt", std::string_view("served by the origin\n")));

  const std::string configuration =
      "[general]\n[dns]\n[policy]\nstatic=Sel, ss-one, ss-two\n[server_remote]\n[filter_remote]\n"
      "[rewrite_remote]\n[server_local]\n"
      "shadowsocks=" +
      server +
      ":8381, method=aes-128-gcm, password=pw, udp-relay=true, tag=ss-one\n"
      "shadowsocks=" +
      server +
      ":8382, method=aes-128-gcm, password=pw, udp-relay=true, tag=ss-two\n"
      "[filter_local]\nfinal, Sel\n[rewrite_local]\n[mitm]\n";
  // The engine logs the policy map it takes (an info line), which the check waits for.
  PLMUserDefaults::group()->setInteger(kPLMNetworkExtensionAppLogLevel, 31);
  // Routed by the filters, so the final rule's policy carries the curl (a fresh install
  // sends everything through "proxy").
  PLMUserDefaults::group()->setInteger(kPLMOutboundMode, 2);
  // The welcome has been seen: its button stands where the list's rows come, and a tap
  // on it that the application takes late would choose a member.
  PLMUserDefaults::group()->setBool(kPLMFirstLaunchDark, false);
  auto pellumo = ns.startApplication(home, configuration);
  const std::string out = home + "/pellumo.out";
  const std::string address = waitForPageAddress(out);
  ASSERT_FALSE(address.empty()) << PLMFiles::readText(out).value_or("(no output)");
  const std::string curl = ns.in("curl -sS --max-time 30 http://origin.test:8080/origin.txt");
  std::string findings;
  const int status =
      runCommand("node '" + fixturePath("e2e/server_check.mjs") + "' '" + modules + "' '" + address + "' '" +
                     binaryPath("../ui-screenshots") + "' \"" + curl + "\" '" + home + "/group/Documents/logs'",
                 &findings);
  json f = json::parse(findings, nullptr, false);
  ASSERT_TRUE(f.is_object()) << findings;
  EXPECT_EQ(status, 0) << findings;
  ASSERT_FALSE(f.contains("error")) << f.value("error", "") << "\n" << applicationLogTail(home);
  EXPECT_TRUE(f["outside"].empty()) << f["outside"].dump();
  std::vector<std::string> steps = f["steps"];
  for (const char* step :
       {"engine running", "servers listed", "server chosen", "curl through the engine", "latencies shown",
        "server added", "new server listed", "policy edited", "policy colour picked", "policy icon picked",
        "member menu folded the policy", "new policy editors", "policy status", "policy own screen", "desktop width"})
    EXPECT_NE(std::find(steps.begin(), steps.end(), step), steps.end()) << step;
  EXPECT_TRUE(f.value("swatchChosen", false)) << "the tapped swatch shows as chosen";

  EXPECT_TRUE(f.value("policyRowClear", false)) << "the list's end scrolls clear of the tool bar";
  // The curl went through the chosen member's peer, not the other.
  EXPECT_EQ(f.value("curl", ""), "served by the origin\n") << f.dump();
  const auto one = PLMFiles::readText(home + "/ss-one.log").value_or("");
  const auto two = PLMFiles::readText(home + "/ss-two.log").value_or("");
  // The peer logs where it connects: the origin's name or its address, port 8080.
  EXPECT_NE(two.find(":8080"), std::string::npos) << two;
  EXPECT_EQ(one.find(":8080"), std::string::npos) << one;

  const auto conf = PLMFiles::readText(home + "/group/Documents/configuration/default.conf").value_or("");
  EXPECT_NE(conf.find("[server_local]\nshadowsocks=192.0.2.77:8443, method=aes-256-gcm, password=page-pw, "
                      "fast-open=false, udp-relay=false, tag=ss-page\n\n"),
            std::string::npos)
      << conf;
  EXPECT_EQ(f.value("policyLine", ""), "static=Sel, ss-one, ss-two, direct");
  // The icon picked after the edit joins the policy's line.
  EXPECT_NE(conf.find("[policy]\nstatic=Sel, ss-one, ss-two, direct, img-url=arrow.clockwise.icloud.system\n"),
            std::string::npos)
      << conf;
}

}  // namespace
}  // namespace plm::test
