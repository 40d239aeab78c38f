// The configuration manager reads rewrite, HTTP backend and remote-resource lines
// through the installed adapters: what the entry classes refuse, it reports with the
// row; what they accept, it hands out with the entry class behind the view.
#include "rewrite/PLMConfigurationEntryAdapters.h"

#include <gtest/gtest.h>

#include "PLMTestSupport.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMHTTPBackend.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMRewrite.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMFiles.h"

namespace {

std::string configurationWith(const std::string& rewriteRemote, const std::string& rewriteLocal,
                              const std::string& backends) {
  return "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n" + rewriteRemote +
         "[server_local]\n[filter_local]\nfinal, direct\n[rewrite_local]\n" + rewriteLocal + "[http_backend]\n" +
         backends + "[mitm]\n";
}

class EntryAdaptersTest : public plm::test::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    PLMConfigurationEntryAdapters::install();
    manager().discardHeldValues();
  }
  void TearDown() override {
    manager().discardHeldValues();
    PLMConfigurationManager::setEntryParsers({});
    HomeTest::TearDown();
  }
  static PLMConfigurationManager& manager() { return PLMConfigurationManager::sharedManager(); }
};

}  // namespace

TEST_F(EntryAdaptersTest, RefusedLinesAreReportedWithTheirRow) {
  PLMError error;
  EXPECT_TRUE(manager().validateConfiguration(
      configurationWith("https://r.test/rw, tag=R\n", "^http://a\\.test/ url reject\n", "api.js, path=^/api\n"),
      &error))
      << error.message;
  for (auto [remote, local, backend] :
       {std::tuple{"ftp://r.test/rw, tag=R\n", "", ""}, std::tuple{"", "^http://a\\.test/ url 302\n", ""},
        std::tuple{"", "", "api.js, tag=T\n"}}) {
    error = PLMError();
    EXPECT_FALSE(manager().validateConfiguration(configurationWith(remote, local, backend), &error))
        << remote << local << backend;
    EXPECT_NE(error.message.find("line "), std::string::npos) << error.message;
  }
}

TEST_F(EntryAdaptersTest, ListsCarryTheEntryClasses) {
  std::string device = PLMSystemInfo::shortDeviceID();
  ASSERT_TRUE(PLMFiles::writeFileAtomically(
      *PLMFileManager::configurationFileURLForName("default.conf"),
      configurationWith("https://r.test/rw, tag=R, update-interval=60\n",
                        "^http://a\\.test/ -url script-response-body s.js\n",
                        "api.js, tag=T, path=^/api, require-devices=d1, d2, enabled=false\n"
                        "mine.js, path=^/mine, require-devices=d1, " +
                            device + "\n")));

  auto rewrites = manager().rewrites();
  ASSERT_EQ(rewrites->size(), 1u);
  const auto& view = rewrites->at(0);
  auto rewrite = PLMConfigurationEntryAdapters::rewriteOfEntry(view);
  ASSERT_TRUE(rewrite);
  EXPECT_EQ(rewrite->action(), kPLMRewriteActionScriptResponseBody);
  EXPECT_FALSE(view->enabled());
  EXPECT_FALSE(view->isForwardRewrite());
  EXPECT_EQ(view->referenceHeaderRegx(), "");
  EXPECT_EQ(view->configurationString(), "^http://a\\.test/ -url script-response-body s.js");
  // The pool switches a rule off on the entry itself: every view sees it.
  rewrite->setEnabled(true);
  EXPECT_TRUE(view->enabled());

  auto resources = manager().remoteRewrites();
  ASSERT_EQ(resources->size(), 1u);
  auto resource = PLMConfigurationEntryAdapters::remoteResourceOfEntry(resources->at(0));
  ASSERT_TRUE(resource);
  EXPECT_EQ(resource->updateInterval(), 60);
  EXPECT_EQ(resources->at(0)->tag(), "R");
  EXPECT_EQ(resources->at(0)->URLString(), "https://r.test/rw");

  // The first backend is limited to other devices.
  auto backends = manager().backends();
  ASSERT_EQ(backends->size(), 1u);
  auto backend = PLMConfigurationEntryAdapters::backendOfEntry(backends->at(0));
  ASSERT_TRUE(backend);
  EXPECT_EQ(*backend->scriptLocation(), "mine.js");
  EXPECT_EQ(backends->at(0)->requireDevices(), (std::vector<std::string>{"d1", device}));
}
