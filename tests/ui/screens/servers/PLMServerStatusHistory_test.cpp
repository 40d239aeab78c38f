// The check history: what a row tells of one check (relay, connect time, TLS, the test
// URL with its response and total times, the failure marks, the response head without
// its trailing line ends) and its opening from the server list's top header, refused
// while a check runs.
#include <gtest/gtest.h>

#include "HubTestSupport.h"
#include "UIHubTest.h"
#include "entries/PLMURLCheckerResult.h"
#include "hub/PLMLatencyTests.h"
#include "hub/PLMServerCheckResults.h"
#include "hub/PLMServerListing.h"
#include "ui/kit/PLMTableHeaderFooterViews.h"
#include "ui/screens/servers/PLMServerListViewController.h"
#include "ui/screens/servers/PLMServerStatusHistoryViewController.h"

namespace plm::test {
namespace server_status_history {

using History = PLMServerStatusHistoryViewController;

TEST(ServerStatusHistoryText, ARowTellsTheFiguresOfOneCheck) {
  struct Case {
    const char* name;
    std::function<void(PLMURLCheckerResult&)> set;
    std::string figures;
    std::string response;
    bool answered;
  } cases[] = {
      {"answered over TLS with fast open",
       [](PLMURLCheckerResult& r) {
         r.setRelayAddress("192.0.2.1");
         r.setRelayPort(8388);
         r.setConnectingTime(100);
         r.setConnectedTime(100.0125);
         r.setFastOpenSucceed(true);
         r.setTLSVersion("TLSv1.3");
         r.setTLSCipher("TLS_AES_128_GCM_SHA256");
         r.setTargetURLString("http://check.test/");
         r.setWriteTime(100.25);
         r.setReadTime(100.375);
         r.setHTTPResponse("HTTP/1.1 204 No Content\r\n\r\n");
       },
       "192.0.2.1:8388, 12 ms, fast-open\nTLSv1.3 TLS_AES_128_GCM_SHA256\nhttp://check.test/, 125 ms\n--- 375 ms ---",
       "HTTP/1.1 204 No Content", true},
      {"an IPv6 relay, connected but no reply",
       [](PLMURLCheckerResult& r) {
         r.setRelayAddress("2001:db8::1");
         r.setRelayPort(443);
         r.setConnectingTime(10);
         r.setConnectedTime(10.5);
         r.setTargetURLString("http://check.test/");
         r.setHTTPResponse("partial\n");
       },
       "[2001:db8::1]:443, 500 ms\nhttp://check.test/, - ms\n--- \u2715 ---", "partial\n", false},
      {"no relay, never connected", [](PLMURLCheckerResult& r) { r.setTargetURLString("http://check.test/"); },
       "n/a, - ms\nhttp://check.test/, - ms\n--- \u2715  \u2715 ---", "", false},
      {"no test URL although connected",
       [](PLMURLCheckerResult& r) {
         r.setRelayAddress("192.0.2.2");
         r.setRelayPort(80);
         r.setConnectingTime(1);
         r.setConnectedTime(1.002);
         r.setWriteTime(1.003);
         r.setReadTime(1.004);
       },
       "192.0.2.2:80, 2 ms\n--- \u2715 ---", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PLMURLCheckerResult r;
    r.setServerTag("S");
    r.setBirthTime(1700000000);
    c.set(r);
    const auto d = PLMServerCheckResults::historyEntryOf(r);
    EXPECT_EQ(d.serverTag, "S");
    EXPECT_EQ(d.time, 1700000000);
    EXPECT_EQ(d.figures, c.figures);
    EXPECT_EQ(d.response, c.response);
    EXPECT_EQ(d.answered, c.answered);
  }
}

class ServerStatusHistoryTest : public UIHubTest {};

// The top header's button opens the history (the run before the last: one batch, one
// row per check); before any run is filed it is not drawn, while a check runs it is
// disabled, and the opener does nothing in either case.
TEST_F(ServerStatusHistoryTest, TheTopHeadersButtonOpensTheHistoryUnlessACheckRuns) {
  useConfiguration(
      "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
      "shadowsocks=192.0.2.1:8388, method=aes-128-gcm, password=pw, tag=A\n"
      "shadowsocks=192.0.2.2:8388, method=aes-128-gcm, password=pw, tag=B\n"
      "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n");
  auto checks = std::make_shared<HeldChecks>();
  hub_->checkResults().setService(checks);
  auto screen = std::make_shared<PLMServerListViewController>(serverListStores());
  screen->setAllFolded(false);
  ui_->setRoot(screen);
  ui_->settle();
  auto button = [&] {
    auto header = screen->headerWithId<PLMTableViewHeaderView>(PLMServerListModel::kTopId);
    return header ? header->rightButton() : nullptr;
  };
  ASSERT_NE(button(), nullptr);
  EXPECT_TRUE(button()->isHidden()) << "nothing filed yet";
  ASSERT_TRUE(screen->testGroup(PLMServerListing::kLocalKey));
  ui_->settle();
  EXPECT_TRUE(button()->isHidden()) << "a check runs, nothing filed yet";
  screen->actions().showCheckHistory();
  EXPECT_EQ(screen->presentedViewController(), nullptr);
  ASSERT_EQ(checks->pending.size(), 2u);
  PLMServerCheckService::Report report;
  report.connectingTime = 1, report.connectedTime = 1.004, report.writeTime = 2, report.readTime = 2.125;
  for (auto& finish : checks->pending) finish(report);
  for (int i = 0; i < 50 && hub_->latencyTests()->checking(); i++) ui_->advance(0.1);
  ASSERT_FALSE(hub_->latencyTests()->checking());
  // A run joins the history when the next one starts.
  ASSERT_TRUE(screen->testGroup(PLMServerListing::kLocalKey));
  ASSERT_EQ(checks->pending.size(), 4u);
  ui_->settle();
  EXPECT_FALSE(button()->isHidden() || button()->isEnabled()) << "a check runs";
  for (size_t i = 2; i < 4; i++) checks->pending[i](report);
  for (int i = 0; i < 50 && hub_->latencyTests()->checking(); i++) ui_->advance(0.1);
  ASSERT_FALSE(hub_->latencyTests()->checking());
  ui_->settle();
  ASSERT_TRUE(button()->isEnabled());
  ASSERT_TRUE(ui_->tap(button().get()));
  ui_->advance(1);
  auto history = std::dynamic_pointer_cast<History>(screen->presentedViewController());
  ASSERT_NE(history, nullptr);
  ASSERT_EQ(history->shownSections().size(), 1u) << "one batch filed";
  const std::string batch = history->shownSections().front().id;
  EXPECT_TRUE(history->rowWithId(batch, "A") && history->rowWithId(batch, "B")) << "a row per server checked";
  screen->dismissViewControllerAnimated(false, {});
  ui_->advance(1);
}

}  // namespace server_status_history
}  // namespace plm::test
