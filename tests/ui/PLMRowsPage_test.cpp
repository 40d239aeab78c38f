// What the rows tell, on the page: pellumo on a fresh home in a network namespace this
// test makes serves its page, and Debian's chromium shows the server panel, whose server
// rows name each server's protocol with its marks and its features and whose automatic
// policy is listed until the policies' title hides it, and the rewrite panel, whose rule
// shows the failure of its script's download (from a port where nothing listens) under
// its line. With PELLUMO_SCREENSHOTS set, screenshots are kept in
// bin/../ui-screenshots.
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

class PLMRowsPageTest : public HomeTest {};

TEST_F(PLMRowsPageTest, ServerFeaturesAnAutomaticPolicyAndARulesFailedDownloadShow) {
  PageNamespaces ns;
  ASSERT_NO_FATAL_FAILURE(preparePageCheck(ns, {"node", "chromium", "ip"}));
  const std::string home = home_->path();
  const std::string uuid = "7CE9FFEA-0ABC-5989-8CCC-C8B6FBAF3B54";
  const std::string reality = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  // Nothing listens on the discard port: the download is refused at once.
  const std::string rule = "^https://fail\\.example/ url script-response-body http://127.0.0.1:9/gone.js";
  const std::string configuration =
      "[general]\n[dns]\n[policy]\nstatic=Sel, ss-one, direct\navailable=Auto, ss-one, vm-two, tj-three\n"
      "[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
      "shadowsocks=192.0.2.10:8381, method=aes-128-gcm, password=pw, udp-relay=true, udp-over-tcp=sp.v2, "
      "fast-open=true, tag=ss-one\n"
      "vmess=192.0.2.11:443, method=aes-128-gcm, password=" +
      uuid +
      ", obfs=wss, tls-verification=true, tls-alpn=02:68:32, aead=true, tag=vm-two\n"
      "trojan=192.0.2.12:443, password=pw, over-tls=true, tls-verification=false, udp-relay=true, tag=tj-three\n"
      "vless=192.0.2.13:443, method=none, password=" +
      uuid + ", obfs=over-tls, vless-flow=xtls-rprx-vision, reality-base64-pubkey=" + reality +
      ", tag=vl-four\n"
      "[filter_local]\nfinal, direct\n[rewrite_local]\n" +
      rule + "\n[mitm]\n";
  // The welcome has been seen: the server panel comes first.
  PLMUserDefaults::group()->setBool(kPLMFirstLaunchDark, false);
  auto pellumo = ns.startApplication(home, configuration);
  const std::string out = home + "/pellumo.out";
  const std::string address = waitForPageAddress(out);
  ASSERT_FALSE(address.empty()) << PLMFiles::readText(out).value_or("(no output)");
  const std::string shots = binaryPath("../ui-screenshots");
  std::string findings;
  const int status = runCommand("node '" + fixturePath("e2e/rows_check.mjs") + "' '" + pageModules() + "' '" + address +
                                    "' '" + shots + "' '" + rule + "'",
                                &findings);
  json f = json::parse(findings, nullptr, false);
  ASSERT_TRUE(f.is_object()) << findings;
  EXPECT_EQ(status, 0) << findings;
  ASSERT_FALSE(f.contains("error")) << f.value("error", "") << "\n"
                                    << f.value("pageState", json()).dump() << "\n"
                                    << applicationLogTail(home);
  EXPECT_TRUE(f["outside"].empty()) << f["outside"].dump();
  std::vector<std::string> steps = f["steps"];
  for (const char* step : {"server rows", "automatic policy", "automatic policies toggled", "rule sheet",
                           "download failure shown", "desktop width"})
    EXPECT_NE(std::find(steps.begin(), steps.end(), step), steps.end()) << step;
  // Each server's line under its tag, at both widths: its protocol with its marks, then
  // its features.
  for (const char* key : {"serverLines", "desktopServerLines"}) {
    std::vector<std::string> lines = f.value(key, std::vector<std::string>{});
    for (const char* line : {"SHADOWSOCKS\u1D40\u00B2 UDP TFO ", "VMESS AEAD WS TLS ALPN ",
                             "TROJAN UDP TLS UNVERIFIED ", "VLESS VISION REALITY "})
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << key << ": " << line << "\n" << f.dump();
  }
  // Hidden, the automatic policy goes and the static one stays; shown again, it is back.
  EXPECT_FALSE(f.value("hiddenShowsAuto", true)) << f.dump();
  EXPECT_TRUE(f.value("hiddenShowsSel", false)) << f.dump();
  EXPECT_TRUE(f.value("shownAgain", false)) << f.dump();
  EXPECT_TRUE(f.value("desktopMemberUnderAuto", false)) << f.dump();
  EXPECT_TRUE(f.value("desktopMemberClear", false)) << "the list's end scrolls clear of the tool bar";
  // The rule's failure, under its line, with the time label saying it never came.
  // A phone's row cuts the failure at its end; a desktop's shows it whole.
  EXPECT_EQ(f.value("rowError", "").rfind("Could not connect to the server.", 0), 0u) << f.dump();
  EXPECT_NE(f.value("desktopRowError", "").find("127.0.0.1 port 9"), std::string::npos) << f.dump();
  EXPECT_TRUE(f.value("errorUnderLine", false)) << f.dump();
  EXPECT_TRUE(f.value("timeAfter", false)) << f.dump();
  expectScreenshots(shots, {"rows-servers-local.png", "rows-servers.png", "rows-servers-automatic-hidden.png",
                            "rows-rewrite-sheet.png", "rows-rewrite-error.png", "rows-rewrite-error-desktop.png",
                            "rows-servers-desktop.png", "rows-servers-automatic-desktop.png"});
  pellumo.reset();
}

}  // namespace
}  // namespace plm::test
