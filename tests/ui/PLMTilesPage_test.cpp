// The panel strip's tiles and the log panel in chromium on a running pellumo: the tiles
// in each size of the strip, a swipe over the strip that the renderer is slow to draw
// staying a swipe, a long press on a tile, a line written to the log after
// the log panel opened, shown once pulled, and the menu's link button with the linked
// profile's picture; at a phone's width and a desktop's.
// Screenshots in bin/../ui-screenshots when PELLUMO_SCREENSHOTS is set.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "PLMTestSupport.h"
#include "UIPageNamespaces.h"
#include "UIPageSupport.h"
#include "platform/PLMFiles.h"
#include "ui/platform/PLMUIImage.h"

namespace plm::test {
namespace {

class PLMTilesPageTest : public HomeTest {};

TEST_F(PLMTilesPageTest, TilesInEachSizeAndAPulledLogOnThePage) {
  PLM_REQUIRE_PROGRAM("node");
  PLM_REQUIRE_PROGRAM("chromium");
  ASSERT_TRUE(PLMFiles::exists(pageModules() + "/playwright-core/package.json"))
      << "playwright-core is not installed (run scripts/install-node-peers.sh)";
  ASSERT_TRUE(PLMFiles::exists(binaryPath("web/app.js"))) << "the page was not built (esbuild missing?)";
  const std::string home = home_->path();
  std::filesystem::create_directories(home + "/group/Documents/configuration");
  std::ofstream(home + "/group/Documents/configuration/default.conf") << kDirectConfiguration;
  // The engine's log as it stands when the panel opens; the check writes on to it.
  std::filesystem::create_directories(home + "/group/Documents/logs");
  const std::string log = home + "/group/Documents/logs/pellumo-tunnel 2026-12-18-100000.log";
  {
    std::ofstream out(log);
    for (int i = 1; i <= 40; i++) out << "[PLMPacketTunnelProvider] line " << i << "\n";
  }

  // A profile in the Profiles folder that names its picture in the Images folder.
  std::filesystem::create_directories(home + "/app/Documents/Profiles");
  std::filesystem::create_directories(home + "/app/Documents/Images");
  std::string profile = kDirectConfiguration;
  profile.replace(profile.find("[general]\n") + 10, 0, "profile_img_url = me.png\n");
  std::ofstream(home + "/app/Documents/Profiles/mine.conf") << profile;
  std::vector<uint8_t> pixels(96 * 96 * 4);
  for (size_t i = 0; i < 96 * 96; i++) {
    const size_t x = i % 96, y = i / 96;
    pixels[i * 4] = uint8_t(40 + x * 2), pixels[i * 4 + 1] = uint8_t(160 - y), pixels[i * 4 + 2] = 220;
    pixels[i * 4 + 3] = 255;
  }
  const auto png = PLMUIImage::bitmap(96, 96, 1, std::move(pixels))->pngData();
  ASSERT_TRUE(PLMFiles::writeFileAtomically(home + "/app/Documents/Images/me.png", PLMData(png)));

  Peer pellumo("exec " + std::string(kPageLogEnvironment) + "'" + binaryPath("pellumo") + "' >'" + home +
               "/pellumo.out' 2>'" + home + "/pellumo.log'");
  const std::string address = waitForPageAddress(home + "/pellumo.out");
  ASSERT_FALSE(address.empty()) << PLMFiles::readText(home + "/pellumo.out").value_or("(no output)");

  const std::string shots = binaryPath("../ui-screenshots");
  std::string out;
  const int status = runCommand("node '" + checkoutPath("tests/ui/e2e/tiles_check.mjs") + "' '" + pageModules() +
                                    "' '" + address + "' '" + shots + "' '" + log + "'",
                                &out);
  EXPECT_EQ(status, 0) << out << "\n" << touchLog(home + "/pellumo.log");
  const auto findings = nlohmann::json::parse(out, nullptr, false);
  ASSERT_TRUE(findings.is_object()) << out;
  EXPECT_FALSE(findings.contains("error")) << findings.value("error", "");
  EXPECT_EQ(findings["steps"], nlohmann::json::parse(R"(["full tiles",
      "a swipe over a slow frame scrolls the strip", "log pulled",
      "long press opens the log files", "compact tiles", "single line tiles", "link button shows the profile",
      "desktop width"])"));
  // Unlinked the button draws the unlink artwork; linked, the profile's picture, which
  // its history entry shows too.
  EXPECT_NE(findings.value("linkUnlinked", "").find("profile-unlink"), std::string::npos) << findings.dump();
  EXPECT_NE(findings.value("linkLinked", "").find("img/"), std::string::npos) << findings.dump();
  EXPECT_NE(findings.value("historyDrawing", "").find("img/"), std::string::npos) << findings.dump();
  EXPECT_EQ(findings.value("shownBeforePull", true), false) << "the panel followed the file by itself";
  EXPECT_TRUE(findings["outside"].empty()) << findings["outside"].dump();
  // Each size draws its tiles at its own height: 68, 46 and 24 points.
  for (const auto& [name, height] : {std::pair{"fullTiles", 68}, {"compactTiles", 46}, {"lineTiles", 24}}) {
    ASSERT_FALSE(findings.value(name, nlohmann::json::array()).empty()) << name;
    EXPECT_EQ(findings[name][0]["h"], height) << name << findings[name].dump();
  }
  expectScreenshots(
      shots, {"tiles-full.png", "tiles-slow-frame-swipe.png", "tiles-log-before-pull.png", "tiles-log-after-pull.png",
              "tiles-long-press-log-files.png", "tiles-compact.png", "tiles-single-line.png", "tiles-menu-unlinked.png",
              "tiles-menu-linked.png", "tiles-menu-history.png", "tiles-desktop.png", "tiles-log-desktop.png"});
}

}  // namespace
}  // namespace plm::test
