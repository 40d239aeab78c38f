// The page's services end to end: pellumo started on a fresh home shows the kit's
// sample screen; Debian's chromium, driven by playwright-core, shares a text to its
// clipboard and a file as a download (the check reads both back in the browser), uploads
// a file the screen then names, and picks a colour with its opacity.
// Screenshots go to bin/../ui-screenshots.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "PLMTestSupport.h"
#include "UIPageSupport.h"
#include "platform/PLMFiles.h"
#include "ui/kit/PLMKitSampleViewController.h"

using json = nlohmann::json;

class PLMPageServicesCheckTest : public plm::test::HomeTest {};

TEST_F(PLMPageServicesCheckTest, ChromiumCopiesDownloadsUploadsAndPicksAColour) {
  PLM_REQUIRE_PROGRAM("node");
  PLM_REQUIRE_PROGRAM("chromium");
  const std::string modules = plm::test::nodePeersDirectory() + "/node_modules";
  ASSERT_TRUE(PLMFiles::exists(modules + "/playwright-core/package.json"))
      << "playwright-core is not installed (run scripts/install-node-peers.sh)";
  ASSERT_TRUE(PLMFiles::exists(plm::test::binaryPath("web/app.js"))) << "the page was not built (esbuild missing?)";
  const std::string out = home_->path() + "/pellumo.out", log = home_->path() + "/pellumo.log";
  plm::test::Peer pellumo("exec " + std::string(plm::test::kPageLogEnvironment) + "'" +
                          plm::test::binaryPath("pellumo") + "' --kit-sample >'" + out + "' 2>'" + log + "'");
  const std::string address = plm::test::waitForPageAddress(out);
  ASSERT_FALSE(address.empty()) << PLMFiles::readText(out).value_or("(no output)");
  const std::string shots = plm::test::binaryPath("../ui-screenshots");
  std::string findings;
  const int status =
      plm::test::runPageCheck(plm::test::fixturePath("e2e/services_check.mjs"), address, shots, &findings);
  json f = json::parse(findings, nullptr, false);
  ASSERT_TRUE(f.is_object()) << findings;
  EXPECT_EQ(status, 0) << findings;
  EXPECT_FALSE(f.contains("error")) << f.value("error", "") << "\n" << plm::test::touchLog(log);
  EXPECT_TRUE(f["outside"].empty()) << f["outside"].dump();
  for (const char* width : {"phone", "desktop"}) {
    SCOPED_TRACE(width);
    const std::string w = width;
    EXPECT_EQ(f.value("clipboard " + w, ""), kSampleSharedText) << findings;
    EXPECT_EQ(f.value("download name " + w, ""), kSampleSharedFileName);
    EXPECT_EQ(f.value("download " + w, ""), kSampleSharedFileText);
    EXPECT_EQ(f.value("download again " + w, 0), 404);
    EXPECT_TRUE(f.value("imported " + w, false)) << findings;
    EXPECT_EQ(f.value("chooser accepts " + w, ""), ".conf,text/plain,.txt");
    EXPECT_EQ(f.value("colour " + w, ""), "#FF8000 25%");
    EXPECT_TRUE(f.value("colour kept " + w, false));
    for (const char* shot : {"share", "pick", "colour"})
      EXPECT_TRUE(PLMFiles::exists(shots + "/services-" + shot + "-" + w + ".png")) << shot;
  }
  // The shared file was deleted once the browser took it; the sample keeps no upload.
  EXPECT_FALSE(PLMFiles::exists(home_->path() + "/app/tmp/" + kSampleSharedFileName));
  EXPECT_TRUE(PLMFiles::listDirectory(home_->path() + "/app/tmp/Inbox").value_or(std::vector<std::string>{}).empty());
}
