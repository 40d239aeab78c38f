// The request search headless: which records each query, threshold and switch keeps,
// and the screen over a run of the engine's request log: its filters, slider and row
// taps.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "RequestLogTestSupport.h"
#include "UIHubTest.h"
#include "UIRowsById.h"
#include "foundation/PLMRequestInfo.h"
#include "platform/PLMArchiver.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/screens/viewers/PLMRequestDetailViewController.h"
#include "ui/screens/viewers/PLMRequestSearchViewController.h"

namespace request_search {

using Filter = PLMRequestSearchFilter;
using plm::test::listCell;
using plm::test::listPlace;

std::shared_ptr<PLMRequestInfo> record(int64_t index, std::function<void(PLMRequestInfo&)> change = {}) {
  auto r = PLMRequestInfo::initWithType(1);
  r->index = r->originalIndex = index;
  r->targetAddress = "93.184.216.34";
  r->targetPort = 443;
  r->host = "www.example.com";
  r->filter = "domain-suffix, example.com, Proxy";
  r->policyRoute = std::vector<std::string>{"Proxy", "server-a"};
  r->requestMethods = {"get"};
  r->absoluteURLs = {"https://www.example.com/get"};
  r->receivedBytes = 100;
  r->sentBytes = 10;
  r->setBirthDate("12:00:00");
  if (change) change(*r);
  return r;
}

TEST(RequestSearchFilter, EachTestAndItsCase) {
  struct Case {
    const char* name;
    Filter filter;
    std::function<void(PLMRequestInfo&)> change;
    bool passes;
  };
  auto sizes = [](int64_t rx, int64_t tx) {
    return [rx, tx](PLMRequestInfo& r) {
      r.receivedBytes = rx;
      r.sentBytes = tx;
    };
  };
  const int64_t oneMB = Filter::thresholdOfPosition(3);
  const Case cases[] = {
      {"no query keeps a counted record", {}, {}, true},
      {"both counts negative fail even at threshold 0", {}, sizes(-1, -1), false},
      {"received exactly the threshold passes", {.threshold = oneMB}, sizes(1048576, 0), true},
      {"just under on both sides fails", {.threshold = oneMB}, sizes(1048575, 1048575), false},
      {"a method matches whole, ignoring case", {.query = "GET"}, {}, true},
      {"the URL is matched with case", {.query = "/GET"}, {}, false},
      {"the filter ignores case", {.query = "DOMAIN-SUFFIX"}, {}, true},
      {"the route ignores case", {.query = "SERVER-A"}, {}, true},
      {"the host keeps case", {.query = "WWW.EXAMPLE"}, {}, false},
      {"the target keeps case", {.query = "93.184"}, {}, true},
      {"spaces are part of the query", {.query = "example .com"}, {}, false},
      {"mitm finds an inspected connection", {.query = "MITM"}, [](PLMRequestInfo& r) { r.mitmEnabled = true; }, true},
      {"fetch finds the tunnel's client", {.query = "fetch"}, [](PLMRequestInfo& r) { r.applicationType = 1; }, true},
      {"checker finds the server checker",
       {.query = "Checker"},
       [](PLMRequestInfo& r) { r.applicationType = 3; },
       true},
      {"a rewrite expression matches outside rewrite-only mode",
       {.query = "rewritten"},
       [](PLMRequestInfo& r) { r.rewriteExpressions = {"https://a rewritten 302"}; },
       true},
      {"rewrite-only mode does not search expressions",
       {.query = "rewritten", .rewriteOnly = true},
       [](PLMRequestInfo& r) { r.rewriteExpressions = {"https://a rewritten 302"}; },
       false},
      {"rewrite-only mode keeps rewritten records",
       {.rewriteOnly = true},
       [](PLMRequestInfo& r) {
         r.rewriteExpressions = {"", "x"};
       },
       true},
      {"rewrite-only mode keeps the backend's records",
       {.rewriteOnly = true},
       [](PLMRequestInfo& r) { r.applicationType = 2; },
       true},
      {"rewrite-only mode drops the rest", {.rewriteOnly = true}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.filter.matches(*record(1, c.change)), c.passes);
  }
}

TEST(RequestSearchFilter, SliderPositions) {
  const std::tuple<double, int64_t, const char*> cases[] = {
      {0, 0, "0 B"},          {0.9, 0, "10 KB"}, {3, 1048576, "1 MB"}, {3.6, 1048576, "2 MB"},
      {8, 10485760, "10 MB"}, {9, 0, nullptr},   {-1, 0, nullptr},
  };
  for (const auto& [value, threshold, label] : cases) {
    EXPECT_EQ(Filter::thresholdOfPosition(value), threshold) << value;
    const char* shown = Filter::sizeLabelOfPosition(value);
    EXPECT_EQ(shown ? std::string(shown) : "", label ? std::string(label) : "") << value;
  }
}

class RequestSearchTest : public plm::test::UIHubTest {
 protected:
  // Three connections written as the engine writes them, each as `record` makes its
  // own: 3 goes direct, 2 received 2 MB, 1 was rewritten.
  void writeLog() {
    run_ = std::make_unique<plm::test::EngineRun>();
    auto& log = run_->log();
    for (uint64_t i = 1; i <= 3; i++) {
      ASSERT_TRUE(log.addTCPRecord(i, i, 1700000000, "10.0.0.2", "93.184.216.34", 443, "www.example.com", std::nullopt,
                                   false, std::nullopt, 0));
      const PLMArray route = i == 3 ? PLMArray{PLMValue("direct")} : PLMArray{PLMValue("Proxy"), PLMValue("server-a")};
      ASSERT_TRUE(log.updateTCPRecordFilter(i, "domain-suffix, example.com, Proxy", 1, std::nullopt, false,
                                            std::nullopt, PLMArchiver::archivedDataWithRootObject(PLMValue(route)),
                                            std::nullopt));
      ASSERT_TRUE(log.updateTCPRecordMethodString(i, "get", "https://www.example.com/get", std::nullopt,
                                                  i == 1 ? std::optional<std::string>("https://a b 302") : std::nullopt,
                                                  std::nullopt, true));
      ASSERT_TRUE(log.updateTCPRecordReceived(i, i == 2 ? 2 << 20 : 100, 10));
    }
    log.waitForQueuedWrites();
  }
  std::shared_ptr<PLMRequestSearchViewController> show(bool tcp) {
    writeLog();
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    auto screen = std::dynamic_pointer_cast<PLMRequestSearchViewController>(
        PLMScreenTable::application().make(PLMTo::RequestSearch{.tcp = tcp}));
    EXPECT_NE(screen, nullptr);
    if (!screen) return nullptr;
    ui_->present(screen);
    EXPECT_TRUE(plm::test::eventually([&] {
      ui_->settle();
      return screen->loaded();
    }));
    ui_->advance(1);
    return screen;
  }
  std::vector<int64_t> shown(const PLMRequestSearchViewController& screen) {
    std::vector<int64_t> out;
    for (const auto& r : screen.searchResultRequestInfoList()) out.push_back(r->index);
    return out;
  }
  std::unique_ptr<plm::test::EngineRun> run_;
};

// Opening shows every record in order; the quick filters, the slider and the
// rewrite switch narrow it; a row opens its detail.
TEST_F(RequestSearchTest, FiltersNarrowTheSnapshotAndARowOpensItsDetail) {
  auto screen = show(true);
  EXPECT_EQ(shown(*screen), (std::vector<int64_t>{3, 2, 1}));
  EXPECT_EQ(screen->quickFilters(),
            (std::vector<std::string>{"direct", "reject", "proxy", "checker", "fetch", "mitm"}));
  ASSERT_EQ(screen->quickFilterButtons().size(), 6u);
  ASSERT_TRUE(ui_->tap(screen->quickFilterButtons()[0].get()));
  EXPECT_EQ(screen->container().searchBar()->text(), "direct");
  EXPECT_EQ(shown(*screen), std::vector<int64_t>{3});
  screen->searchTextDidChange("");
  screen->slider().slideTo(3);
  screen->sliderChanged();
  EXPECT_EQ(screen->sizeLabel().text(), "1 MB");
  EXPECT_EQ(shown(*screen), std::vector<int64_t>{2});
  screen->slider().slideTo(0);
  screen->sliderChanged();
  screen->searchOptionRewriteButtonClicked();
  EXPECT_EQ(shown(*screen), std::vector<int64_t>{1});
  ASSERT_EQ(screen->requestInfoList().size(), 3u);
  screen->openRecord(screen->requestInfoList()[2]);
  ui_->advance(1);
  auto* detail = dynamic_cast<PLMRequestDetailViewController*>(screen->presentedViewController().get());
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->requestInfo()->index, 1);
  EXPECT_FALSE(detail->isConnectionAlive());
}

// The quick filters are pictures, three at the bar's left and the TCP ones at its right;
// the slider's ticks stand where its thumb stops at each position.
TEST_F(RequestSearchTest, QuickFilterPicturesAndTheSlidersTicks) {
  auto screen = show(true);
  screen->view()->layoutIfNeeded();
  const auto& buttons = screen->quickFilterButtons();
  ASSERT_EQ(buttons.size(), 6u);
  const char* images[] = {"search-text-direct",  "search-text-reject", "search-text-proxy",
                          "search-text-checker", "search-text-fetch",  "search-text-mitm"};
  const double width = screen->tableView().bounds().width();
  for (size_t i = 0; i < buttons.size(); i++) {
    SCOPED_TRACE(images[i]);
    ASSERT_TRUE(buttons[i]->imageForState(PLMUIControlState::Normal));
    EXPECT_EQ(buttons[i]->imageForState(PLMUIControlState::Normal)->name(), images[i]);
    EXPECT_FALSE(buttons[i]->titleForState(PLMUIControlState::Normal).has_value());
    const PLMRect frame = buttons[i]->frame();
    EXPECT_EQ(frame.midX() < width / 2, i < 3);
  }
  PLMUISlider& slider = screen->slider();
  const auto& ticks = screen->ticks();
  ASSERT_EQ(ticks.size(), 9u);
  const PLMRect track = slider.convertRectToView(slider.bounds(), nullptr);
  for (int i = 0; i <= 8; i++) {
    SCOPED_TRACE(i);
    const PLMRect tick = ticks[size_t(i)]->convertRectToView(ticks[size_t(i)]->bounds(), nullptr);
    EXPECT_NEAR(tick.midX(), track.minX() + 14 + (track.width() - 28) * i / 8, 0.51);
    EXPECT_EQ(tick.width(), i == 0 || i == 8 ? 3 : 2);
  }
}

// A row is as high as its cell makes it for the table's width (its lines), never the
// sheet's fixed row height that cut the last line of a row with a URL.
TEST_F(RequestSearchTest, RowsAreAsHighAsTheirCells) {
  auto screen = show(true);
  PLMUITableView& table = screen->tableView();
  ASSERT_EQ(shown(*screen), (std::vector<int64_t>{3, 2, 1}));
  ASSERT_EQ(table.numberOfRowsInSection(*screen->sectionWithId(PLMRequestSearchViewController::kResultsId)), 3);
  for (const char* record : {"3", "2", "1"}) {
    auto cell = listCell(*screen, PLMRequestSearchViewController::kResultsId, record);
    ASSERT_NE(cell, nullptr) << record;
    const PLMRect row =
        table.rectForRowAtIndexPath(listPlace(*screen, PLMRequestSearchViewController::kResultsId, record));
    EXPECT_EQ(row.size.height, std::ceil(cell->heightForWidth(row.size.width) * 2) / 2) << record;
  }
}

// A tap on the slider applies its threshold once the finger lifts: the list never shows
// rows under the size its label names.
TEST_F(RequestSearchTest, TheSliderAppliesItsThresholdWhenTheTouchEnds) {
  auto screen = show(true);
  PLMUISlider& slider = screen->slider();
  const PLMRect frame = slider.convertRectToView(slider.bounds(), nullptr);
  // Position 3 of 0...8 (1 MB): 14 points of inset at each end of the track.
  ASSERT_TRUE(ui_->tapAt({frame.minX() + 14 + (frame.width() - 28) * 3 / 8, frame.midY()}));
  ui_->advance(1);
  EXPECT_FALSE(slider.isTracking());
  EXPECT_EQ(screen->sizeLabel().text(), "1 MB");
  EXPECT_EQ(shown(*screen), std::vector<int64_t>{2});
}

TEST_F(RequestSearchTest, UDPHasThreeQuickFiltersAndNoRewriteSwitch) {
  auto screen = show(false);
  EXPECT_EQ(screen->quickFilters(), (std::vector<std::string>{"direct", "reject", "proxy"}));
  EXPECT_TRUE(screen->container().rightButton() == nullptr || screen->container().rightButton()->isHidden());
}

}  // namespace request_search
