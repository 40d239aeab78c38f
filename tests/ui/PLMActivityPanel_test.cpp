// The dashboard panels headless: the activity rows and their live updates over runs of
// the engine's request log, the tool bar, the request search's records (read off the
// main queue), the traffic and speed sheets, DNS rows.
#include <gtest/gtest.h>

#include <map>

#include "RequestLogTestSupport.h"
#include "UIHubTest.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMRequestInfo.h"
#include "foundation/PLMSmallRecords.h"
#include "hub/PLMDashboardManager.h"
#include "hub/PLMEngineControl.h"
#include "hub/PLMFolderWatch.h"
#include "hub/PLMRequestRecords.h"
#include "hub/PLMStatisticsStore.h"
#include "platform/PLMByteText.h"
#include "platform/PLMFiles.h"
#include "platform/PLMStrings.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMToolBar.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/platform/PLMUIPasteboard.h"
#include "ui/screens/panels/PLMDNSRowContent.h"
#include "ui/screens/panels/PLMDNSTableViewCell.h"
#include "ui/screens/panels/PLMInterfaceContentViewController.h"
#include "ui/screens/panels/PLMRequestContentView.h"
#include "ui/screens/panels/PLMRequestContentViewController.h"
#include "ui/screens/panels/PLMRequestListViewCell.h"
#include "ui/screens/panels/PLMRequestListViewController.h"
#include "ui/screens/panels/PLMRequestRowContent.h"
#include "ui/screens/panels/PLMSheetContainer.h"
#include "ui/screens/panels/PLMTrafficContentView.h"
#include "ui/screens/panels/PLMTrafficContentViewController.h"
#include "ui/screens/panels/PLMTrafficSheetModel.h"
#include "ui/screens/viewers/PLMRequestDetailViewController.h"
#include "ui/screens/viewers/PLMRequestSearchViewController.h"

namespace {

using Row = PLMRequestRowContent;
using D = PLMTrafficDestination;

std::shared_ptr<PLMRequestInfo> activityTCPRecord(int64_t index) {
  auto r = PLMRequestInfo::initWithType(1);
  r->index = r->originalIndex = index;
  r->targetAddress = "93.184.216.34";
  r->targetPort = 443;
  r->setBirthDate("12:00:00");
  r->receivedBytes = 1536;
  r->sentBytes = 512;
  return r;
}

// ---- row content

TEST(ActivityRowContent, ComposesEachPlaceFromTheRecord) {
  struct Case {
    const char* name;
    std::function<void(PLMRequestInfo&)> change;
    std::function<void(const Row&)> check;
  };
  const Case cases[] = {
      {"handshake figures and fast open",
       [](PLMRequestInfo& r) {
         r.handshake = 0.0423;
         r.httpHandshake = 0.1;
         r.fastOpenSuccess = true;
       },
       [](const Row& row) {
         EXPECT_EQ(row.handshakeFigures, "    #42ms \u2022 100ms");
         EXPECT_TRUE(row.fastOpenMark);
         EXPECT_EQ(row.index, "\u21AA\uFE0E 7");
       }},
      {"a continued connection shows no figures",
       [](PLMRequestInfo& r) {
         r.index = 9;
         r.handshake = 0.05;
         r.fastOpenSuccess = true;
       },
       [](const Row& row) {
         EXPECT_EQ(row.index, "7 \u21AC 9");
         EXPECT_EQ(row.handshakeFigures, "");
         EXPECT_FALSE(row.fastOpenMark);
       }},
      {"a host name stands for an address", [](PLMRequestInfo& r) { r.host = "c.com"; },
       [](const Row& row) {
         EXPECT_EQ(row.target, "c.com");
         EXPECT_EQ(row.targetPort, ":443");
       }},
      {"a named target stays",
       [](PLMRequestInfo& r) {
         r.targetAddress = "b.com";
         r.host = "c.com";
       },
       [](const Row& row) { EXPECT_EQ(row.target + row.targetPort, "b.com:443"); }},
      {"a rejecting rewrite without a filter",
       [](PLMRequestInfo& r) { r.rewriteExpressions = {"^http://ads\\.test url reject"}; },
       [](const Row& row) {
         EXPECT_TRUE(row.rewrite);
         EXPECT_EQ(row.filter, plm_uppercase(PLMLanguageManager::text("PELLUMO_0634")));
         EXPECT_FALSE(row.filterThemed);
         EXPECT_EQ(row.policy, "REJECT");
         EXPECT_EQ(row.destination, D::Unknown);
       }},
      {"an HTTP backend connection without route", [](PLMRequestInfo& r) { r.applicationType = 2; },
       [](const Row& row) {
         EXPECT_EQ(row.filter, "HTTP BACKEND");
         EXPECT_EQ(row.policy, "DIRECT");
         EXPECT_EQ(row.destination, D::Direct);
         EXPECT_TRUE(row.backend);
       }},
      {"the route's last policy with its relay, a policy error wins",
       [](PLMRequestInfo& r) {
         r.filter = "domain-suffix,test";
         r.policyRoute = std::vector<std::string>{"Auto", "tokyo"};
         r.relayAddress = "198.51.100.1";
         r.policyError = "no server";
       },
       [](const Row& row) {
         EXPECT_EQ(row.filter, "DOMAIN-SUFFIX,TEST");
         EXPECT_EQ(row.policy, "TOKYO (198.51.100.1)");
         EXPECT_EQ(row.destination, D::PolicyError);
       }},
      {"a DNS error marks the filter without a rule and suppresses the rewrite label",
       [](PLMRequestInfo& r) {
         r.closeReason = "DNS error";
         r.destroyDate = "12:00:01";
         r.rewriteExpressions = {"^http://ads\\.test url reject"};
       },
       [](const Row& row) {
         EXPECT_TRUE(row.filterDNSError);
         EXPECT_FALSE(row.policyDNSError);
         EXPECT_EQ(row.filter, "N/A");
         EXPECT_TRUE(row.closed);
       }},
      {"a closed checker connection without an answer failed",
       [](PLMRequestInfo& r) {
         r.applicationType = 3;
         r.destroyDate = "12:00:01";
       },
       [](const Row& row) {
         EXPECT_TRUE(row.checker);
         EXPECT_TRUE(row.checkerFailed);
       }},
      {"counts not written yet", [](PLMRequestInfo& r) { r.receivedBytes = r.sentBytes = -1; },
       [](const Row& row) {
         EXPECT_EQ(row.download, "\u2022\u2022\u2022");
         EXPECT_EQ(row.upload, "\u2022\u2022\u2022");
         EXPECT_EQ(row.filter, "\u2022\u2022\u2022");
       }},
      {"no target address: an empty row",
       [](PLMRequestInfo& r) {
         r.targetAddress.reset();
         r.mitmEnabled = true;
       },
       [](const Row& row) {
         EXPECT_TRUE(row.missing);
         EXPECT_TRUE(row.mitm);
         EXPECT_EQ(row.target, "");
         EXPECT_EQ(row.download, "");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = activityTCPRecord(7);
    c.change(*r);
    c.check(Row::make(r.get(), true));
  }
}

// The counts as the records store hands them out (live ones merged in there).
TEST(ActivityRowContent, CountsShowAsTheRecordCarriesThem) {
  const std::tuple<int64_t, const char*> cases[] = {
      {1048576, "1MB"}, {1073741824, "1.00GB"}, {1023, "1023B"}, {-1, "\u2022\u2022\u2022"}};
  for (const auto& [count, text] : cases) {
    auto r = activityTCPRecord(7);
    r->receivedBytes = r->sentBytes = count;
    const auto row = Row::make(r.get(), true);
    EXPECT_EQ(row.download, text) << count;
    EXPECT_EQ(row.upload, text) << count;
  }
}

TEST(ActivityRowContent, UDPRowsFollowTheirPortRules) {
  auto r = PLMRequestInfo::initWithType(2);
  r->index = 3;
  r->targetAddress = "192.0.2.9";
  r->targetPort = 53;
  r->closeReason = "port_block";
  r->destroyDate = "12:00:01";
  auto row = Row::make(r.get(), false);
  EXPECT_EQ(row.filter, "PORT BLOCK");
  EXPECT_EQ(row.policy, "REJECT");
  EXPECT_EQ(row.destination, D::Reject);
  EXPECT_EQ(row.download + row.upload, "");

  r->closeReason.reset();
  r->policyRoute = std::vector<std::string>{"relay"};
  r->relayAddress = PLMRequestInfoRemoteUDPOverTCP;
  row = Row::make(r.get(), false);
  EXPECT_EQ(row.policy, "RELAY (UDP over TCP)");
  EXPECT_TRUE(row.udpOverTCPMark);
  EXPECT_EQ(row.download, "");
}

// ---- DNS rows

TEST(DNSRowContent, DimsExpiredAnswersAndTimesTheQuery) {
  const PLMDate now{1000000};
  struct Case {
    double storedAgo;
    int64_t ttl;
    double query;
    const char* answer;
    bool expired;
    const char* suffix;
    PLMDNSRowContent::Type type;
  };
  const Case cases[] = {
      {0, -1, 0.0129, "192.0.2.1 192.0.2.2", true, "    #12ms", PLMDNSRowContent::Type::A},
      {30, 30, -1, "2001:db8::1", false, "", PLMDNSRowContent::Type::AAAA},
      {31, 30, 0, "example.test", true, "    #0ms", PLMDNSRowContent::Type::A},
  };
  for (const Case& c : cases) {
    PLMDNSCacheRow entry{"a.test", c.answer, "192.0.2.53", now.secondsSinceReferenceDate - c.storedAgo,
                         c.ttl,    c.query,  std::nullopt};
    auto row = PLMDNSRowContent::make(entry, now, false);
    EXPECT_EQ(row.expired, c.expired) << c.storedAgo;
    EXPECT_TRUE(row.time.ends_with(c.suffix)) << row.time;
    EXPECT_EQ(row.time.size() - std::string(c.suffix).size(), std::string("MM/dd HH:mm:ss").size());
    EXPECT_EQ(row.type, c.type);
  }
  PLMDNSCacheRow two{"a.test", "192.0.2.1 192.0.2.2", "s", now.secondsSinceReferenceDate, 1, 0, std::nullopt};
  EXPECT_EQ(PLMDNSRowContent::make(two, now, true).answer, "192.0.2.1, 192.0.2.2");
  EXPECT_EQ(PLMDNSRowContent::make(two, now, true).time.substr(0, 8).size(), 8u);
}

// The cell dims the type mark, the pills, the server and the addresses of an expired
// answer to 0.6 as seen (a label inside a dimmed pill is not dimmed twice); the time and
// the domain stay whole. A reused cell shows the next row undimmed.
TEST(DNSRowCell, AnExpiredAnswerDimsAllButTimeAndDomain) {
  const PLMDate now{1000000};
  const auto seen = [](const PLMUIView* v, const PLMUIView* cell) {
    double alpha = 1;
    for (; v && v != cell; v = v->superview()) alpha *= v->alpha();
    return alpha;
  };
  auto made =
      std::make_shared<PLMDNSTableViewCell>(PLMUITableViewCellStyle::Default, kPLMDNSTableViewCellReuseIdentifier);
  PLMDNSTableViewCell& cell = *made;
  struct Case {
    double storedAgo;
    int64_t ttl;
    double dimmed;
  };
  const Case cases[] = {{0, -1, 0.6}, {30, 30, 1}, {31, 30, 0.6}, {5, 60, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.storedAgo << " s ago, ttl " << c.ttl);
    cell.show(PLMDNSRowContent::make(
        {"a.test", "192.0.2.1", "192.0.2.53", now.secondsSinceReferenceDate - c.storedAgo, c.ttl, 0.0129, std::nullopt},
        now, false));
    for (const PLMUIView* part : {static_cast<const PLMUIView*>(cell.typeImageView().get()),
                                  static_cast<const PLMUIView*>(cell.responseServerLabel().get()),
                                  static_cast<const PLMUIView*>(cell.responseAnswerLabel().get())})
      EXPECT_DOUBLE_EQ(seen(part, &cell), c.dimmed) << part->className();
    EXPECT_DOUBLE_EQ(seen(cell.timeLabel().get(), &cell), 1);
    EXPECT_DOUBLE_EQ(seen(cell.primaryLabel().get(), &cell), 1);
  }
}

TEST(DNSRowContent, SearchListIsNewestFirstAndStable) {
  PLMTunnelStatistics s;
  s.DNS4Cache = PLMTunnelStatistics::DNSCacheRows{
      {"old.test", "192.0.2.1", "s", 10, 60, 0, std::nullopt},
      {"empty.test", "", "s", 99, 60, 0, std::nullopt},
      {"tie4.test", "192.0.2.2", "s", 20, 60, 0, std::nullopt},
      {"nan.test", "192.0.2.3", "s", std::nan(""), 60, 0, std::nullopt},
  };
  s.DNS6Cache = PLMTunnelStatistics::DNSCacheRows{{"tie6.test", "2001:db8::1", "s", 20, 60, 0, std::nullopt},
                                                  {"new.test", "2001:db8::2", "s", 30, 60, 0, std::nullopt}};
  std::vector<std::string> order;
  for (const auto& row : s.answeredDNSCacheNewestFirst()) order.push_back(row.domain);
  EXPECT_EQ(order, (std::vector<std::string>{"new.test", "tie4.test", "tie6.test", "old.test", "nan.test"}));
}

// ---- the activity panel over a request log of the test's making

// The row laid out by hand: the row's height follows the URL, the kind marks move
// right when the rewrite mark folds, and a long byte amount is never cut: the policy
// gives way.
TEST(ActivityRowCell, LaysOutTheRowFromItsContent) {
  PLMUIHeadless ui;
  struct Case {
    const char* name;
    bool rewrite;
    std::string url, download, policy;
    double markRightInset;
  };
  const std::string longURL = "http://origin.test:8080/" + std::string(300, 'a');
  const std::string longPolicy = "A POLICY WITH A VERY LONG NAME THAT DOES NOT FIT BESIDE THE AMOUNTS";
  const Case cases[] = {
      {"no URL, rewrite folded", false, "", "64KB", "DIRECT", 15},
      {"rewrite shown", true, "", "64KB", "DIRECT", 35},
      {"long URL", false, longURL, "64KB", "DIRECT", 15},
      {"long amount", false, "", "1023.99MB", longPolicy, 15},
  };
  constexpr double kWidth = 390;
  for (const auto& c : cases) {
    auto cell = std::make_shared<PLMRequestListViewCell>(PLMUITableViewCellStyle::Default, "row");
    PLMRequestRowContent row;
    row.index = "7";
    row.target = "origin.test";
    row.filter = "FINAL";
    row.policy = c.policy;
    row.download = c.download;
    row.upload = "84B";
    row.url = c.url;
    row.mitm = true;
    row.rewrite = c.rewrite;
    cell->apply(row);
    const double height = cell->heightForWidth(kWidth);
    if (c.url.empty())
      EXPECT_EQ(height, PLMRequestListViewCell::kFixedHeight) << c.name;
    else
      EXPECT_GT(height, PLMRequestListViewCell::kFixedHeight + 20) << c.name;
    cell->setFrame({0, 0, kWidth, height});
    cell->layoutSubviews();
    const PLMRect url = cell->requestURLLabel()->frame();
    EXPECT_EQ(url.maxY(), height - 6) << c.name;
    EXPECT_EQ(cell->mitmImageView()->frame().maxX(), kWidth - c.markRightInset) << c.name;
    const PLMRect download = cell->downloadLabel()->frame(), policy = cell->policyLabel()->frame();
    EXPECT_GE(download.width(), cell->downloadLabel()->sizeThatFits({0, 0}).width) << c.name;
    EXPECT_LE(policy.maxX(), download.minX() - 5) << c.name;
    EXPECT_LE(cell->uploadLabel()->frame().maxX(), kWidth - 18) << c.name;
  }
}

class ActivityPanelTest : public plm::test::UIHubTest {
 protected:
  using Change = PLMRequestContentViewController::ListChange;
  using K = Change::Kind;
  void SetUp() override {
    UIHubTest::SetUp();
    PLMUserDefaults::standard()->removeObjectForKey(kPLMPanelToolbarItem2PreferAlternateAction);
    PLMUserDefaults::standard()->removeObjectForKey(kPLMPanelToolbarItem3PreferAlternateAction);
    PLMUserDefaults::standard()->removeObjectForKey(kPLMPanelToolbarItem5PreferAlternateAction);
  }
  void TearDown() override {
    host_.reset();
    panel_.reset();
    UIHubTest::TearDown();
  }
  // Unsettled, the panel's first read of the counts is still on its way.
  std::shared_ptr<PLMRequestContentViewController> show(double width = 390, bool settle = true) {
    ui_.reset();
    ui_ = std::make_unique<PLMUIHeadless>(PLMSize{width, 844});
    toolbar_ = std::make_shared<PLMToolBar>();
    panel_ = std::make_shared<PLMRequestContentViewController>(toolbar_, hub_->requestRecords());
    host_ = std::make_shared<PLMUIViewController>();
    ui_->setRoot(host_);
    host_->addChildViewController(panel_);
    host_->view()->addSubview(panel_->view());
    panel_->view()->setFrame(host_->view()->bounds());
    panel_->didMoveToParentViewController(host_.get());
    panel_->updateToolbarItems();
    if (settle) ui_->settle();
    return panel_;
  }
  // Runs the main queue, laid out between turns, until `done`.
  bool until(const std::function<bool()>& done) {
    return plm::test::eventually([&] {
      ui_->settle();
      return done();
    });
  }
  // Whatever the store was asked has been read and applied.
  void settleRecords() {
    for (int i = 0; i < 3; i++) {
      hub_->requestRecords()->queue()->sync([] {});
      PLMMainLoop::runUntil([] { return false; }, std::chrono::milliseconds(20));
      ui_->settle();
    }
  }
  std::vector<std::string> shownTargets() {
    std::vector<std::string> out;
    auto list = panel_->contentView().requestListView();
    for (const auto& ip : list->indexPathsForVisibleRows())
      if (auto cell = std::dynamic_pointer_cast<PLMRequestListViewCell>(list->cellForRowAtIndexPath(ip)))
        out.push_back(cell->targetLabel()->text());
    return out;
  }
  bool shows(const std::vector<std::string>& targets) {
    return until([&] { return shownTargets() == targets; });
  }
  // A tap on the row of the record with the id.
  void select(const std::string& id) {
    const auto ip = panel_->list()->rowWithId(id);
    ASSERT_TRUE(ip) << id;
    panel_->list()->didSelectRowAtIndexPath(panel_->list()->tableView(), *ip);
  }
  size_t count(K kind) const {
    size_t n = 0;
    for (const auto& change : panel_->listChanges()) n += change.kind == kind;
    return n;
  }
  std::shared_ptr<PLMToolBar> toolbar_;
  std::shared_ptr<PLMUIViewController> host_;
  std::shared_ptr<PLMRequestContentViewController> panel_;
};

TEST_F(ActivityPanelTest, LiveRowsFollowTheLog) {
  plm::test::EngineRun first;
  for (uint64_t i = 1; i <= 3; i++) first.addTCP(i);
  for (uint64_t i = 1; i <= 5; i++) first.addUDP(i);
  first.log().waitForQueuedWrites();
  auto panel = show();
  ASSERT_TRUE(shows({"host3.test:443", "host2.test:443", "host1.test:443"}));
  EXPECT_EQ(panel->numberOfTCPRows(), 3);
  EXPECT_EQ(panel->numberOfUDPRows(), 5);
  EXPECT_EQ(panel->currentReadURL(), first.path());
  EXPECT_TRUE(panel->isWatchingDatabase());

  // The engine started again with as many TCP records: the list reloads with the counts
  // as they stood, then, the new database watched, reads it once more in place, which
  // takes the hidden list's count too.
  first.age();
  plm::test::EngineRun second;
  for (uint64_t i = 11; i <= 13; i++) second.addTCP(i);
  for (uint64_t i = 1; i <= 9; i++) second.addUDP(i);
  second.log().waitForQueuedWrites();
  panel->forgetListChanges();
  panel->refreshInfo();
  ASSERT_TRUE(until([&] { return panel->currentReadURL() == second.path(); }));
  ASSERT_FALSE(panel->listChanges().empty());
  EXPECT_EQ(panel->listChanges().front(), (Change{K::Reload, 0}));
  settleRecords();
  EXPECT_EQ(panel->listChanges(), (std::vector<Change>{{K::Reload, 0}, {K::InPlace, 0}}));
  EXPECT_EQ(panel->numberOfUDPRows(), 9);
  ASSERT_TRUE(shows({"host13.test:443", "host12.test:443", "host11.test:443"}));

  // The next write stores both counts and inserts exactly the new row at the top.
  panel->forgetListChanges();
  second.addTCP(14);
  second.log().waitForQueuedWrites();
  panel->updateWithReloadForVisibleCells(true);
  ASSERT_TRUE(shows({"host14.test:443", "host13.test:443", "host12.test:443", "host11.test:443"}));
  settleRecords();
  EXPECT_EQ(panel->numberOfUDPRows(), 9);
  EXPECT_EQ(count(K::Insert), 1u);
  EXPECT_EQ(panel->listChanges().front(), (Change{K::Insert, 1}));
  EXPECT_EQ(count(K::Reload), 0u);
  // The list took the new row in at its top by its id in the log, keeping the others.
  EXPECT_EQ(panel->list()->lastChange().rows, (std::vector<PLMListRowsChange>{{.section = "tcp", .inserted = {"4"}}}));
  EXPECT_FALSE(panel->list()->lastChange().reloaded);
  auto& header = *panel->contentView().requestListViewHeaderView();
  EXPECT_EQ(header.TCPLabel->text(), "4");
  EXPECT_EQ(header.UDPLabel->text(), "9");

  // Scrolled away, writes wait; back at the top they come in one batch.
  auto list = panel->contentView().requestListView();
  list->setContentOffset({0, -list->contentInset().top + 40});
  panel->forgetListChanges();
  for (uint64_t i = 15; i <= 17; i++) second.addTCP(i);
  second.log().waitForQueuedWrites();
  panel->updateWithReloadForVisibleCells(true);
  settleRecords();
  EXPECT_TRUE(panel->listChanges().empty());
  EXPECT_EQ(panel->numberOfTCPRows(), 4);
  list->setContentOffset({0, -list->contentInset().top});
  panel->list()->scrollViewDidEndDecelerating(*list);
  ASSERT_TRUE(until([&] { return panel->numberOfTCPRows() == 7; }));
  EXPECT_EQ(panel->listChanges().front(), (Change{K::Insert, 3}));
  EXPECT_EQ(panel->list()->lastChange().rows,
            (std::vector<PLMListRowsChange>{{.section = "tcp", .inserted = {"7", "6", "5"}}}));
  EXPECT_EQ(count(K::Reload), 0u);

  // A write that adds nothing to the shown list refreshes the rows in view in place.
  panel->forgetListChanges();
  second.addUDP(10);
  second.log().waitForQueuedWrites();
  panel->updateWithReloadForVisibleCells(true);
  ASSERT_TRUE(until([&] { return panel->numberOfUDPRows() == 10; }));
  EXPECT_GE(count(K::InPlace), 1u);
  EXPECT_EQ(count(K::InPlace), panel->listChanges().size());

  // Fewer rows than known: left alone.
  panel->forgetListChanges();
  second.exec("DELETE FROM request_log_database_table_tcp WHERE id > 2");
  panel->updateWithReloadForVisibleCells(true);
  settleRecords();
  EXPECT_TRUE(panel->listChanges().empty());
  EXPECT_EQ(panel->numberOfTCPRows(), 7);
}

// The engine writes after the panel's first read of the counts and before its watches
// begin (a loaded machine): the new row still comes in, with its bytes.
TEST_F(ActivityPanelTest, AWriteBetweenTheFirstReadAndTheWatchStillShows) {
  plm::test::EngineRun run;
  run.addTCP(1);
  run.log().waitForQueuedWrites();
  show(390, false);
  // The counts are read; their answer waits on the main queue while the engine writes.
  hub_->requestRecords()->queue()->sync([] {});
  run.addTCP(2, 3 << 20);
  run.log().waitForQueuedWrites();
  ASSERT_TRUE(shows({"host2.test:443", "host1.test:443"}));
  auto list = panel_->contentView().requestListView();
  auto top = std::dynamic_pointer_cast<PLMRequestListViewCell>(list->cellForRowAtIndexPath({0, 0}));
  ASSERT_NE(top, nullptr);
  EXPECT_TRUE(top->downloadLabel()->text().ends_with(Row::byteCountText(3 << 20))) << top->downloadLabel()->text();
  EXPECT_TRUE(panel_->isWatchingWriteAheadLog());
}

// A row whose id the log has no row for opens nothing: an empty record would claim a
// live connection that never was.
TEST_F(ActivityPanelTest, ARowWithoutRecordOpensNothing) {
  plm::test::EngineRun run;
  for (uint64_t i = 1; i <= 3; i++) run.addTCP(i);
  run.exec("DELETE FROM request_log_database_table_tcp WHERE id = 2");
  auto panel = show();
  ASSERT_TRUE(shows({"host3.test:443", "", "host1.test:443"}));
  select("2");
  EXPECT_FALSE(lastOpened<PLMTo::RequestDetail>());
  EXPECT_EQ(panel->list()->recordWithId(2), nullptr);
  select("3");
  EXPECT_TRUE(lastOpened<PLMTo::RequestDetail>());
}

// The panel presents the request detail of the tapped row, open while the record has no
// end.
TEST_F(ActivityPanelTest, ARowTapPresentsTheRequestDetail) {
  plm::test::EngineRun run;
  run.addTCP(1);
  run.addTCP(2);
  auto panel = show();
  ASSERT_TRUE(shows({"host2.test:443", "host1.test:443"}));
  select("1");
  ui_->advance(1);
  auto* detail = dynamic_cast<PLMRequestDetailViewController*>(host_->presentedViewController().get());
  ASSERT_NE(detail, nullptr);
  auto shown = panel->list()->recordWithId(1);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(detail->requestInfo()->index, 1);
  EXPECT_EQ(detail->requestInfo()->index, shown->index);
  EXPECT_TRUE(detail->isConnectionAlive());
  EXPECT_EQ(detail->content().sections.size(), 7u);
}

TEST_F(ActivityPanelTest, ToolbarSlotsFollowThePreferences) {
  struct Case {
    int64_t item2, item3, item5;
    double width;
    std::vector<std::string> row;
  };
  const Case cases[] = {
      {0, 0, 0, 390, {"search", "add", "traffic", "dns", "task", "fixed"}},
      {1, 1, 1, 390, {"search", "list", "speed", "dns", "event", "fixed"}},
      {2, 3, 2, 375, {"search", "task", "traffic", "dns", "add", "fixed"}},
      {3, 0, 3, 374, {"search", "event", "traffic", "dns", "fixed"}},
  };
  for (const Case& c : cases) {
    auto d = PLMUserDefaults::standard();
    d->setInteger(kPLMPanelToolbarItem2PreferAlternateAction, c.item2);
    d->setInteger(kPLMPanelToolbarItem3PreferAlternateAction, c.item3);
    d->setInteger(kPLMPanelToolbarItem5PreferAlternateAction, c.item5);
    auto panel = show(c.width);
    EXPECT_EQ(panel->toolbarActions(), c.row) << c.width;
    EXPECT_EQ(toolbar_->items().size(), c.row.size());
  }
}

// The search opens on the shown list's kind and gets its newest 3,600 records, counts
// the engine has not written as 0.
TEST_F(ActivityPanelTest, SearchGetsTheNewest3600WithoutNegativeCounts) {
  plm::test::EngineRun run;
  run.bulkTCP(1, 5000, -1, -1);
  auto panel = show();
  ASSERT_TRUE(until([&] { return panel->numberOfTCPRows() == 5000; }));
  panel->runToolbarAction("search");
  ASSERT_EQ(lastOpened<PLMTo::RequestSearch>()->tcp, true);
  auto search = std::dynamic_pointer_cast<PLMRequestSearchViewController>(host_->presentedViewController());
  ASSERT_NE(search, nullptr);
  ASSERT_TRUE(until([&] { return search->loaded(); }));
  const auto& records = search->requestInfoList();
  ASSERT_EQ(records.size(), 3600u);
  EXPECT_EQ(records.front()->index, 5000);
  EXPECT_EQ(records.back()->index, 1401);
  EXPECT_EQ(records.front()->receivedBytes, 0);
  EXPECT_EQ(records.front()->sentBytes, 0);
}

// The search over a log of 100,000 rows: no read of the log runs on the main queue (the
// records store's queue runs them), and the first page is on screen after one range
// read while the next is held back; the rest follow a range read per page.
TEST_F(ActivityPanelTest, SearchOfAHundredThousandRowsReadsOnTheStoresQueue) {
  plm::test::QueryRecord reads;
  plm::test::EngineRun run;
  run.bulkTCP(1, 100000);
  auto panel = show();
  ASSERT_TRUE(until([&] { return !shownTargets().empty() && shownTargets().front() == "host100000.test:443"; }));
  settleRecords();
  const size_t before = reads.ranges();
  reads.holdRanges(1);
  panel->toolbarSearchActionHandler();
  auto search = std::dynamic_pointer_cast<PLMRequestSearchViewController>(host_->presentedViewController());
  ASSERT_NE(search, nullptr);
  ASSERT_TRUE(until([&] { return search->tableView().numberOfRowsInSection(0) > 0; }));
  EXPECT_EQ(search->tableView().numberOfRowsInSection(0), PLMRequestRecords::kPageRows);
  EXPECT_EQ(search->requestInfoList().front()->index, 100000);
  EXPECT_EQ(search->requestInfoList().back()->index, 100000 - PLMRequestRecords::kPageRows + 1);
  EXPECT_FALSE(search->loaded());
  reads.release();
  ASSERT_TRUE(until([&] { return search->loaded(); }));
  EXPECT_EQ(search->requestInfoList().size(), 3600u);
  EXPECT_EQ(search->requestInfoList().back()->index, 96401);
  EXPECT_EQ(reads.ranges() - before, size_t(3600 / PLMRequestRecords::kPageRows));
  EXPECT_GT(reads.queries(), reads.ranges());
  EXPECT_EQ(reads.onMainThread(), 0u);
}

TEST(FileWriteWatch, WritesToTheFileRunTheHandler) {
  char path[] = "/tmp/plm-watch-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  auto queue = PLMDispatchQueue::serial("watch-test");
  PLMSemaphore fired;
  auto watch = PLMFolderWatch::watchWrites(path, queue, [&] { fired.signal(); });
  ASSERT_TRUE(watch);
  PLMFiles::writeFile(path, "x", 1);
  EXPECT_TRUE(fired.wait(std::chrono::seconds(5)));
  watch->cancel();
  PLMError error;
  EXPECT_FALSE(PLMFolderWatch::watchWrites(
      std::string(path) + "-missing", queue, [] {}, &error));
  std::remove(path);
}

// ---- traffic and speed sheets

std::shared_ptr<const PLMTrafficInfo> trafficRecord(const std::string& name, uint64_t type, uint64_t up, uint64_t down,
                                                    uint64_t rate = 0) {
  auto t = std::make_shared<PLMTrafficInfo>(name, type);
  t->upload = up;
  t->download = down;
  t->uploadSpeed = rate;
  return t;
}

TEST(TrafficSheet, SectionsMergeAndKeepVanishedNames) {
  PLMTrafficSheetModel model(PLMTrafficSheetModel::Figures::Bytes);
  PLMTunnelStatistics::TrafficRows rows{trafficRecord("alpha", 0, 10, 20), trafficRecord("Beta", 1, 1, 2)};
  EXPECT_TRUE(model.merge(rows));
  EXPECT_EQ(model.names(), (std::vector<std::string>{"direct", "Beta", "alpha"}));
  EXPECT_FALSE(model.merge(rows));  // nothing changed: no view work
  EXPECT_TRUE(model.merge(PLMTunnelStatistics::TrafficRows{trafficRecord("alpha", 0, 11, 20)}));
  EXPECT_EQ(model.record("Beta", true)->download, 2u);  // vanished, kept
  EXPECT_EQ(model.totalUpload(), 12u);
  EXPECT_EQ(model.totalDownload(), 22u);

  // Rates: byte changes alone are no change.
  PLMTrafficSheetModel rates(PLMTrafficSheetModel::Figures::Rates);
  EXPECT_TRUE(rates.merge(PLMTunnelStatistics::TrafficRows{trafficRecord("alpha", 0, 1, 1, 5)}));
  EXPECT_FALSE(rates.merge(PLMTunnelStatistics::TrafficRows{trafficRecord("alpha", 0, 9, 9, 5)}));
  EXPECT_EQ(rates.lastRateSum(), 5u);
}

TEST(TrafficSheet, RunningTime) {
  const PLMDate now{500000};
  struct Case {
    double ago;
    bool connected;
    const char* text;
  };
  const Case cases[] = {
      {26 * 3600 + 3 * 60 + 9, true, "26:03:09"},
      {100 * 3600, true, "100:00:00"},
      {60, false, "00:00:00"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PLMTrafficSheetModel::runningTime(PLMDate{now.secondsSinceReferenceDate - c.ago}, c.connected, now),
              c.text);
  EXPECT_EQ(PLMTrafficSheetModel::runningTime(std::nullopt, true, now), "00:00:00");
}

// A disconnect empties the list and the totals together.
TEST(TrafficSheet, ClearingResetsTotalsWithTheList) {
  PLMUIHeadless ui;
  auto sheet =
      std::make_shared<PLMTrafficContentViewController>(PLMTrafficContentViewController::Mode::Traffic, nullptr, false);
  ui.setRoot(sheet);
  ui.settle();
  auto& view = sheet->contentView();
  EXPECT_EQ(view.leftFigure()->text(), "0B");
  EXPECT_EQ(sheet->tableView().numberOfSections(), 1);
  EXPECT_EQ(sheet->sectionWithId("direct"), 0);
  // The sheet shows a name and totals from before, as a statistics reply leaves it.
  const_cast<PLMTrafficSheetModel&>(sheet->model())
      .merge(PLMTunnelStatistics::TrafficRows{trafficRecord("alpha", 0, 2048, 4096)});
  sheet->reload();
  view.leftFigure()->setText("4KB");
  view.rightFigure()->setText("2KB");
  ASSERT_TRUE(sheet->rowWithId("alpha", "tcp"));
  sheet->clearTrafficInfo();
  ui.advance(1);
  EXPECT_EQ(view.leftFigure()->text(), "0B");
  EXPECT_EQ(view.rightFigure()->text(), "0B");
  EXPECT_EQ(sheet->tableView().numberOfSections(), 1);
  EXPECT_FALSE(sheet->sectionWithId("alpha"));
  EXPECT_EQ(sheet->lastChange().deleted, std::vector<std::string>{"alpha"});
}

class SpeedSheetTest : public plm::test::UIHubTest {};

// A statistics reply with the same names fills the cells in view again where they stand
// (the same cells, the new figures); a new name comes in as its own section.
TEST_F(SpeedSheetTest, NewFiguresFillTheShownCellsAndANewNameComesInByItsId) {
  auto sheet = std::make_shared<PLMTrafficContentViewController>(PLMTrafficContentViewController::Mode::Traffic,
                                                                 hub_->statistics(), false, hub_->engine());
  hub_->statistics()->setTrafficInfoArray(PLMTunnelStatistics::TrafficRows{trafficRecord("alpha", 0, 1024, 2048)});
  ui_->setRoot(sheet);
  ui_->settle();
  const auto cellOf = [&](const char* section, const char* row) {
    const auto ip = sheet->rowWithId(section, row);
    return ip ? std::dynamic_pointer_cast<PLMTrafficListViewCell>(sheet->tableView().cellForRowAtIndexPath(*ip))
              : nullptr;
  };
  auto alphaTCP = cellOf("alpha", "tcp"), directUDP = cellOf("direct", "udp");
  ASSERT_TRUE(alphaTCP && directUDP);
  EXPECT_EQ(alphaTCP->downloadLabel->text(), plm_byteText(2048, PLMByteTextStyle::Compact));

  hub_->statistics()->setTrafficInfoArray(PLMTunnelStatistics::TrafficRows{trafficRecord("alpha", 0, 1024, 8192)});
  sheet->refreshInfo();
  EXPECT_EQ(cellOf("alpha", "tcp"), alphaTCP) << "filled again in place";
  EXPECT_EQ(alphaTCP->downloadLabel->text(), plm_byteText(8192, PLMByteTextStyle::Compact));
  EXPECT_EQ(cellOf("direct", "udp"), directUDP);

  hub_->statistics()->setTrafficInfoArray(PLMTunnelStatistics::TrafficRows{trafficRecord("beta", 1, 5, 5)});
  sheet->refreshInfo();
  ui_->advance(1);
  EXPECT_EQ(sheet->lastChange().inserted, std::vector<std::string>{"beta"});
  EXPECT_FALSE(sheet->lastChange().reloaded);
  EXPECT_EQ(sheet->sectionWithId("alpha"), 1) << "the name the engine no longer reports stays";
  ASSERT_TRUE(cellOf("beta", "udp"));
  EXPECT_EQ(cellOf("beta", "udp")->uploadLabel->text(), plm_byteText(5, PLMByteTextStyle::Compact));
}

// Each figure of a row stands after the mark that says what it is: bytes on the traffic
// sheet, rates and the highest rates on the speed sheet.
TEST(TrafficSheet, EachFigureStandsAfterItsMark) {
  struct Case {
    PLMTrafficContentViewController::Mode mode;
    const char *download, *upload;
    bool maxima;
  } cases[] = {
      {PLMTrafficContentViewController::Mode::Traffic, "traffic-download-colorful", "traffic-upload-colorful", false},
      {PLMTrafficContentViewController::Mode::Speed, "download-speed-colorful", "upload-speed-colorful", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.download);
    PLMUIHeadless ui;
    auto sheet = std::make_shared<PLMTrafficContentViewController>(c.mode, nullptr, false);
    ui.setRoot(sheet);
    ui.settle();
    const_cast<PLMTrafficSheetModel&>(sheet->model())
        .merge(PLMTunnelStatistics::TrafficRows{trafficRecord("alpha", 0, 2048, 4096, 512)});
    sheet->reload();
    ui.settle();
    const auto row = sheet->rowWithId("alpha", "udp");
    ASSERT_TRUE(row);
    auto cell = std::dynamic_pointer_cast<PLMTrafficListViewCell>(sheet->tableView().cellForRowAtIndexPath(*row));
    ASSERT_TRUE(cell);
    std::vector<std::tuple<std::shared_ptr<PLMUIImageView>, std::shared_ptr<PLMUILabel>, std::string>> marks{
        {cell->downloadImageView, cell->downloadLabel, c.download},
        {cell->uploadImageView, cell->uploadLabel, c.upload}};
    if (c.maxima) {
      marks.emplace_back(cell->maxUploadImageView, cell->maxUploadLabel, "max-upload-speed-colorful");
      marks.emplace_back(cell->maxDownloadImageView, cell->maxDownloadLabel, "max-download-speed-colorful");
    }
    bool maximaHidden = false;
    for (PLMUIView* v = cell->maxDownloadLabel.get(); v; v = v->superview()) maximaHidden |= v->isHidden();
    EXPECT_EQ(maximaHidden, !c.maxima);
    for (const auto& [image, label, name] : marks) {
      ASSERT_TRUE(image->image());
      EXPECT_EQ(image->image()->name(), name);
      const PLMRect mark = image->convertRectToView(image->bounds(), cell.get());
      const PLMRect figure = label->convertRectToView(label->bounds(), cell.get());
      EXPECT_EQ(mark.width(), 28);
      EXPECT_LE(mark.maxX(), figure.minX() + 0.5) << name;
      EXPECT_NEAR(mark.midY(), figure.midY(), 0.5) << name;
      EXPECT_FALSE(label->text().empty()) << name;
    }
  }
}

// While the engine runs, the speed sheet's title carries the summed rate of every line,
// up and down, and its figure the running time.
TEST_F(SpeedSheetTest, TheTitleCarriesTheSummedRateWhileRunning) {
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(plm::test::eventually([&] { return hub_->engine()->tunnelStatus() == PLMEngineStatus::Connected; }));
  auto sheet = std::make_shared<PLMTrafficContentViewController>(PLMTrafficContentViewController::Mode::Speed,
                                                                 hub_->statistics(), false, hub_->engine());
  ui_->setRoot(sheet);
  ui_->settle();
  auto alpha = std::make_shared<PLMTrafficInfo>("alpha", 0);
  alpha->uploadSpeed = 1073741824;
  alpha->downloadSpeed = 268435456;
  auto beta = std::make_shared<PLMTrafficInfo>("Beta", 1);
  beta->downloadSpeed = 268435456;
  hub_->statistics()->setTrafficInfoArray(PLMTunnelStatistics::TrafficRows{alpha, beta});
  sheet->refreshInfo();
  EXPECT_EQ(sheet->contentView().titleButton()->currentTitle(),
            PLMLanguageManager::text("PELLUMO_0779") + "\n1.50 GB/s");
  // The rate is a second line in small, quieter type under the panel's name.
  const auto& title = sheet->contentView().titleButton()->titleLabel()->attributedText();
  ASSERT_TRUE(title);
  const size_t rate = title->string().find('\n') + 1;
  EXPECT_EQ(*title->attributesAt(0).font, *PLMFontPanel::largeTitleBarTitleFont());
  EXPECT_EQ(*title->attributesAt(rate).font, *PLMUIFont::systemFont(13, PLMUIFontWeight::Medium));
  EXPECT_EQ(title->attributesAt(rate).foregroundColor, PLMColorPanel::detailTextColor());
  EXPECT_EQ(sheet->contentView().titleButton()->titleLabel()->numberOfLines(), 2);
  const std::string time = sheet->contentView().leftFigure()->text();
  EXPECT_TRUE(time.size() == 8 && time[2] == ':' && time[5] == ':') << time;
}

// Opened from a panel, a sheet's tool bar buttons rise into their bar once it shows, also
// inside the container a large screen presents; the sheet the other one switched to shows
// them in place at once.
TEST_F(SpeedSheetTest, TheToolBarRisesInOnlyWhenOpenedFromAPanel) {
  for (bool fadeIn : {true, false})
    for (bool contained : {false, true}) {
      SCOPED_TRACE(std::string(fadeIn ? "fade in" : "in place") + (contained ? ", in a container" : ""));
      auto sheet = std::make_shared<PLMTrafficContentViewController>(PLMTrafficContentViewController::Mode::Traffic,
                                                                     hub_->statistics(), fadeIn, hub_->engine());
      auto shown = contained ? PLMSheetContainer::holding(sheet) : PLMUIViewControllerPtr(sheet);
      auto bar = sheet->contentView().toolBar();
      EXPECT_EQ(bar->transform().isIdentity(), !fadeIn);
      if (fadeIn) EXPECT_GT(bar->transform().ty, 0) << "starts below its place";
      ui_->setRoot(shown);
      ui_->advance(0.6);
      EXPECT_TRUE(bar->transform().isIdentity());
    }
}

// ---- interfaces sheet

TEST(InterfacesSheet, ListsAddressesUnderCapitalNamesAndCopiesOne) {
  for (const std::optional<std::string>& network :
       {std::optional<std::string>("HomeNet"), std::optional<std::string>()}) {
    PLMUIHeadless ui;
    auto sheet = std::make_shared<PLMInterfaceContentViewController>(
        "Interfaces",
        [] {
          return std::vector<PLMInterface>{{"eth0", {"10.0.0.2", "fe80::1", "2001:db8::2"}}, {"lo", {"127.0.0.1"}}};
        },
        [network](std::function<void(std::optional<std::string>)> done) { done(network); });
    ui.setRoot(sheet);
    ui.settle();
    auto list = sheet->listView();
    ASSERT_EQ(list->numberOfSections(), 2);
    EXPECT_EQ(list->numberOfRowsInSection(0), 3);
    EXPECT_TRUE(ui.findText("ETH0"));
    EXPECT_TRUE(ui.findText("fe80::1"));
    EXPECT_EQ(sheet->heightForHeaderInSection(*list, 0), 56);
    EXPECT_EQ(sheet->heightForHeaderInSection(*list, 1), 36);
    EXPECT_EQ(sheet->titleBar()->titleButton()->currentTitle(), network.value_or("Interfaces"));
    ASSERT_TRUE(list->openContextMenu({0, 2}));
    ui.advance(1);
    ASSERT_TRUE(ui.chooseMenu(PLMLanguageManager::text("ACTION_COPY")));
    EXPECT_EQ(PLMUIPasteboard::general().string(), "2001:db8::2");
  }
}

// The section headers of the traffic, speed and interfaces sheets stand on the list's
// background: neither a header nor its background paints a band over the cards' width.
TEST(PanelSheets, SectionHeadersPaintNoBand) {
  PLMUIHeadless ui;
  const auto painted = [](const PLMUIView* v) {
    return v && v->backgroundColor() && v->backgroundColor()->cgColor().a > 0;
  };
  const auto traffic = [](PLMTrafficContentViewController::Mode mode) {
    return std::make_shared<PLMTrafficContentViewController>(mode, nullptr, false);
  };
  const auto interfaces = std::make_shared<PLMInterfaceContentViewController>(
      "Interfaces",
      [] {
        return std::vector<PLMInterface>{{"eth0", {"10.0.0.2"}}, {"lo", {"127.0.0.1"}}};
      },
      [](std::function<void(std::optional<std::string>)> done) { done(std::nullopt); });
  const std::shared_ptr<PLMListSheetViewController> sheets[] = {
      traffic(PLMTrafficContentViewController::Mode::Traffic),
      traffic(PLMTrafficContentViewController::Mode::Speed),
      interfaces,
  };
  for (const auto& sheet : sheets) {
    SCOPED_TRACE(sheet->className());
    ui.setRoot(sheet);
    ui.settle();
    const auto& list = sheet->container().tableView();
    ASSERT_GE(list->numberOfSections(), 1);
    for (int64_t section = 0; section < list->numberOfSections(); section++) {
      auto header = std::dynamic_pointer_cast<PLMUITableViewHeaderFooterView>(list->headerViewForSection(section));
      ASSERT_NE(header, nullptr);
      EXPECT_FALSE(painted(header.get()));
      EXPECT_FALSE(painted(header->backgroundView().get()));
      EXPECT_FALSE(painted(header->contentView().get()));
    }
  }
}

}  // namespace
