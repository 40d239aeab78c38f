// The keyboard alone on pellumo's page in chromium, at a phone's width and a desktop's:
// Tab goes through a form's bar and fields top to bottom and stays inside it; Escape
// closes the server form, the rule editor, the Policy Route sheet and a one-answer
// alert, and asks before dropping what was typed; a picker row opens on Enter and keeps
// the focus once chosen from; the rule search follows what is typed
// and Enter submits it.
// Screenshots in bin/../ui-screenshots when PELLUMO_SCREENSHOTS is set.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "PLMTestSupport.h"
#include "UIPageSupport.h"
#include "platform/PLMFiles.h"

namespace plm::test {
namespace {

class PLMKeyboardPageTest : public HomeTest {};

TEST_F(PLMKeyboardPageTest, FormsSheetsAndAlertsTakeTheKeyboard) {
  PLM_REQUIRE_PROGRAM("node");
  PLM_REQUIRE_PROGRAM("chromium");
  ASSERT_TRUE(PLMFiles::exists(pageModules() + "/playwright-core/package.json"))
      << "playwright-core is not installed (run scripts/install-node-peers.sh)";
  ASSERT_TRUE(PLMFiles::exists(binaryPath("web/app.js"))) << "the page was not built (esbuild missing?)";
  const std::string home = home_->path();
  std::filesystem::create_directories(home + "/group/Documents/configuration");
  std::ofstream(home + "/group/Documents/configuration/default.conf")
      << "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
         "shadowsocks = 192.0.2.1:8388, method = aes-128-gcm, password = p, tag = A\n"
         "[filter_local]\nhost, kept.test, direct\nhost, other.test, direct\nfinal, direct\n[rewrite_local]\n"
         "[mitm]\n";

  Peer pellumo("exec " + std::string(kPageLogEnvironment) + "'" + binaryPath("pellumo") + "' >'" + home +
               "/pellumo.out' 2>'" + home + "/pellumo.log'");
  const std::string address = waitForPageAddress(home + "/pellumo.out");
  ASSERT_FALSE(address.empty()) << PLMFiles::readText(home + "/pellumo.out").value_or("(no output)");

  const std::string shots = binaryPath("../ui-screenshots");
  std::string out;
  const int status = runCommand("node '" + checkoutPath("tests/ui/e2e/keyboard_check.mjs") + "' '" + pageModules() +
                                    "' '" + address + "' '" + shots + "'",
                                &out);
  EXPECT_EQ(status, 0) << out << "\n" << touchLog(home + "/pellumo.log");
  const auto f = nlohmann::json::parse(out, nullptr, false);
  ASSERT_TRUE(f.is_object()) << out;
  EXPECT_FALSE(f.contains("error")) << f.value("error", "");
  EXPECT_TRUE(f["outside"].empty()) << f["outside"].dump();
  nlohmann::json steps = nlohmann::json::array();
  for (const char* width : {"phone", "desktop"})
    for (const char* s :
         {"form tabs top to bottom", "form asks and discards", "form and menu close on Escape",
          "rule editor closes on Escape", "picker row takes the keyboard", "saved alert closes on Escape",
          "policy route closes on Escape", "rule search follows typing", "rule search submits on Enter"})
      steps.push_back(std::string(s) + " " + width);
  EXPECT_EQ(f["steps"], steps);
  // A rule saved with another policy is told in an alert that names it and closes.
  EXPECT_NE(f.value("savedAlert-phone", "").find("kept.test"), std::string::npos) << f.dump();
  EXPECT_EQ(f.value("modalsLeft-desktop", -1), 0) << "a sheet or alert stayed on the page";
  // The server panel's header menu opens where its header was held, at both widths.
  for (const char* width : {"phone", "desktop"}) {
    const auto& at = f["proxyMenu-" + std::string(width)];
    ASSERT_TRUE(at.is_object()) << width;
    const double held = at["header"].value("x", 0.0) + at["header"].value("width", 0.0) / 2;
    EXPECT_LT(std::abs(at["menu"].value("x", 0.0) - held), 250) << width << ": " << at.dump();
  }
}

}  // namespace
}  // namespace plm::test
