// The DNS cache search headless: the live filter, a row's sheet, the rows the tool bars
// hand over, and the engine's cache file read in their place.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "UIHubTest.h"
#include "dns/PLMDNSCacheDatabase.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "ui/platform/PLMUIPasteboard.h"
#include "ui/screens/details/PLMDNSSearchViewController.h"
#include "ui/screens/details/PLMRejectInfoViewController.h"
#include "ui/screens/panels/PLMDNSTableViewCell.h"

namespace plm::test {
namespace dns_search {

using Rows = PLMDNSSearchViewController::Rows;

PLMDNSCacheRow row(std::string domain, std::string answer, double stored) {
  return {std::move(domain), std::move(answer), "192.0.2.53", stored, 300, 0.012, std::nullopt};
}

std::vector<std::string> domains(const Rows& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.domain);
  return out;
}

class DNSSearchTest : public UIHubTest {
 protected:
  void SetUp() override {
    UIHubTest::SetUp();
    ui_->setRoot(std::make_shared<PLMUIViewController>());
  }
  std::shared_ptr<PLMDNSSearchViewController> show(Rows rows, std::optional<std::string> name = std::nullopt) {
    auto screen = std::make_shared<PLMDNSSearchViewController>(std::move(rows), hub_->dnsCacheFile(), std::move(name));
    ui_->present(screen);
    ui_->advance(1);
    return screen;
  }
};

// Every keystroke filters: a case-sensitive substring of the domain, taken untrimmed.
TEST_F(DNSSearchTest, FiltersByDomainOnEveryKeystroke) {
  auto screen =
      show({row("a.com", "192.0.2.1", 30), row("b.a.com", "192.0.2.2", 20), row("A.COM.test", "2001:db8::1", 10)});
  struct Case {
    std::string text;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"a.com", {"a.com", "b.a.com"}},
      {"a.com ", {}},
      {"A.COM", {"A.COM.test"}},
      {"192.0.2", {}},  // addresses are not searched
      {"", {"a.com", "b.a.com", "A.COM.test"}},
  };
  auto bar = screen->container().searchBar();
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    screen->searchBarTextDidChange(*bar, c.text);
    EXPECT_EQ(domains(screen->DNSCacheSearchResults()), c.shown);
    EXPECT_EQ(screen->tableView().numberOfRowsInSection(screen->sectionWithId("cache").value()),
              int64_t(c.shown.size()));
  }
}

// Every row has the cell's fixed chain, top to bottom: the time, the domain, the
// addresses and the server behind their pills, each one line; the type mark stands
// left of the arrow, and long texts stop short of it. At a phone's and a desktop's width.
TEST_F(DNSSearchTest, RowsLayTheTimeFirstOneLineEach) {
  std::string many;
  for (int i = 1; i <= 40; i++) many += (i > 1 ? " " : "") + std::string("2001:db8::") + std::to_string(i);
  Rows rows{row("short.test", "192.0.2.1", 40), row(std::string(300, 'd') + ".test", many, 30),
            row("noserver.test", "192.0.2.3", 20)};
  rows[2].server.clear();
  using C = PLMDNSTableViewCell;
  ASSERT_EQ(C::kHeight, 97);
  for (const PLMSize screen : {PLMSize{390, 844}, PLMSize{1280, 800}}) {
    SCOPED_TRACE(screen.width);
    ui_->setScreenSize(screen);
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    auto screenView = show(rows);
    auto& table = screenView->tableView();
    ui_->settle();
    for (size_t i = 0; i < rows.size(); i++) {
      const auto& shown = rows[i];
      SCOPED_TRACE(shown.domain.substr(0, 20));
      const auto at = screenView->rowWithId("cache", shown.domain);
      ASSERT_TRUE(at);
      auto cell = std::dynamic_pointer_cast<PLMDNSTableViewCell>(table.cellForRowAtIndexPath(*at));
      ASSERT_NE(cell, nullptr);
      EXPECT_EQ(table.rectForRowAtIndexPath(*at).height(), 97);
      EXPECT_EQ(cell->bounds().height(), 97);
      const double width = cell->bounds().width();
      auto in = [&](const std::shared_ptr<PLMUIView>& v) { return v->convertRectToView(v->bounds(), cell.get()); };
      const PLMRect arrow = in(cell->disclosureIndicator()), type = in(cell->typeImageView());
      EXPECT_EQ(arrow, (PLMRect{width - 36, 34.5, 28, 28}));
      EXPECT_EQ(type.maxX(), arrow.minX());
      EXPECT_EQ(type.minY(), 42.5);
      EXPECT_EQ(type.height(), 12);
      EXPECT_GT(type.width(), 0);
      struct Line {
        std::shared_ptr<PLMUIView> view;
        PLMRect frame;  // width -1: as wide as the text, never reaching the type mark
        double gap;     // the least distance from the type mark
      };
      const Line lines[] = {
          {cell->timeLabel(), {18, 12, -1, 21}, -1},
          {cell->primaryLabel(), {18, 33, -1, 18}, 5},
          {cell->answerMarkBackgroundView(), {18, 55, 34, 12}, 0},
          {cell->responseAnswerLabel(), {57, 54, -1, 14}, 5},
          {cell->serverMarkBackgroundView(), {18, 72, 34, 12}, 0},
          {cell->responseServerLabel(), {57, 71, -1, 14}, 18},
      };
      for (const auto& line : lines) {
        SCOPED_TRACE(line.frame.minY());
        const PLMRect r = in(line.view);
        EXPECT_EQ(r.minX(), line.frame.minX());
        EXPECT_EQ(r.minY(), line.frame.minY());
        EXPECT_EQ(r.height(), line.frame.height());
        if (line.frame.width() >= 0) EXPECT_EQ(r.width(), line.frame.width());
        if (line.gap >= 0) EXPECT_LE(r.maxX(), type.minX() - line.gap);
        EXPECT_FALSE(line.view->isHidden());
        if (auto label = std::dynamic_pointer_cast<PLMUILabel>(line.view)) EXPECT_EQ(label->numberOfLines(), 1);
      }
      // The long domain and answer are cut at the mark, the short ones keep their width.
      if (i == 1) {
        EXPECT_EQ(in(cell->primaryLabel()).maxX(), type.minX() - 5);
        EXPECT_EQ(in(cell->responseAnswerLabel()).maxX(), type.minX() - 5);
      } else {
        EXPECT_LT(in(cell->primaryLabel()).maxX(), type.minX() - 5);
      }
      EXPECT_EQ(cell->responseAnswerLabel()->text().find(", ") != std::string::npos, i == 1);
      // Only the last row has the full-width line; the others the indented one.
      const bool last = at->row + 1 == int64_t(rows.size());
      EXPECT_TRUE(cell->topSeparatorView()->isHidden());
      EXPECT_EQ(cell->bottomSeparatorView()->isHidden(), !last);
      EXPECT_EQ(cell->separatorView()->isHidden(), last);
    }
  }
}

// A row's sheet copies the domain or the addresses; the right button opens the refusals.
TEST_F(DNSSearchTest, ARowCopiesItsDomainOrAddresses) {
  auto screen = show({row("a.com", "192.0.2.1 192.0.2.2", 30)});
  ASSERT_TRUE(ui_->tapText("a.com"));
  ui_->advance(1);
  ASSERT_NE(ui_->alert(), nullptr);
  EXPECT_EQ(ui_->alert()->title(), "a.com");
  EXPECT_EQ(ui_->alert()->message(), "192.0.2.1, 192.0.2.2");
  ASSERT_TRUE(ui_->answerAlert(PLMLanguageManager::text("PELLUMO_0750")));
  ui_->advance(1);
  EXPECT_EQ(PLMUIPasteboard::general().string(), "192.0.2.1, 192.0.2.2");
  screen->rejectInfoButtonClicked();
  ui_->advance(1);
  EXPECT_NE(dynamic_cast<PLMRejectInfoViewController*>(screen->presentedViewController().get()), nullptr);
}

// The tool bars hand over both families' answers with addresses, newest first.
TEST_F(DNSSearchTest, SnapshotRowsKeepAnswersNewestFirst) {
  Rows v4{row("old.test", "192.0.2.1", 10), row("none.test", "", 50)};
  Rows v6{row("new.test", "2001:db8::1", 40)};
  EXPECT_EQ(domains(PLMDNSSearchViewController::rowsOfSnapshot(v4, v6)),
            (std::vector<std::string>{"new.test", "old.test"}));
  EXPECT_TRUE(PLMDNSSearchViewController::rowsOfSnapshot(std::nullopt, std::nullopt).empty());
}

// A row whose time is no number (missing or broken in what the engine sent) goes last;
// the others keep their order, newest first.
TEST_F(DNSSearchTest, ARowWithoutATimeSortsOldest) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Rows rows{row("one.test", "192.0.2.1", 1), row("none.test", "192.0.2.9", nan), row("three.test", "192.0.2.3", 3),
            row("two.test", "192.0.2.2", 2)};
  PLMDNSSearchViewController::sortNewestFirst(rows);
  EXPECT_EQ(domains(rows), (std::vector<std::string>{"three.test", "two.test", "one.test", "none.test"}));
  Rows snapshot{row("a.test", "192.0.2.1", nan), row("b.test", "192.0.2.2", 5), row("c.test", "192.0.2.3", nan),
                row("d.test", "192.0.2.4", 7)};
  EXPECT_EQ(domains(PLMDNSSearchViewController::rowsOfSnapshot(snapshot, std::nullopt)),
            (std::vector<std::string>{"d.test", "b.test", "a.test", "c.test"}));
}

// Rows of one time keep the order they came in (the engine's; IPv4 before IPv6), however
// many there are: a short list keeps its order under most sorts, so this one is long.
TEST_F(DNSSearchTest, RowsOfOneTimeKeepTheOrderTheyCameIn) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double times[] = {5, nan, 7, 5, 7};
  Rows v4, v6;
  for (int i = 0; i < 120; i++) {
    v4.push_back(row("a" + std::to_string(i) + ".test", "192.0.2.1", times[i % 5]));
    v6.push_back(row("b" + std::to_string(i) + ".test", "2001:db8::1", times[(i + 2) % 5]));
  }
  // Newest first; within a time, v4's rows in their order, then v6's; no time last.
  std::vector<std::string> expected;
  for (const double time : {7.0, 5.0, nan})
    for (const Rows* family : {&v4, &v6})
      for (const auto& r : *family)
        if (r.stored == time || (std::isnan(time) && std::isnan(r.stored))) expected.push_back(r.domain);
  EXPECT_EQ(domains(PLMDNSSearchViewController::rowsOfSnapshot(v4, v6)), expected);
  Rows rows = v4;
  rows.insert(rows.end(), v6.begin(), v6.end());
  PLMDNSSearchViewController::sortNewestFirst(rows);
  EXPECT_EQ(domains(rows), expected);
}

// The engine's cache file replaces the rows handed over; a name that is not a bare file
// name of the cache folder reads nothing.
TEST_F(DNSSearchTest, TheEnginesCacheFileIsReadByBareNameOnly) {
  const std::string folder = PLMFileManager::dnsCacheDatabaseURL();
  std::filesystem::create_directories(folder);
  auto database = PLMDNSCacheDatabase::createDNSCacheDatabase(folder);
  ASSERT_TRUE(database);
  ASSERT_TRUE(
      database->addRecord(PLMDNSFamily::IPv4, {"four.test", "192.0.2.4", "", 100, 300, 0.01, std::nullopt}, true));
  ASSERT_TRUE(
      database->addRecord(PLMDNSFamily::IPv6, {"six.test", "2001:db8::6", "", 200, 300, 0.01, std::nullopt}, true));
  const Rows given{row("given.test", "192.0.2.9", 1)};
  struct Case {
    std::string name;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {database->databaseCacheName(), {"six.test", "four.test"}},
      {"../" + std::filesystem::path(folder).filename().string() + "/" + database->databaseCacheName(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    auto screen = show(given, c.name);
    for (int i = 0; i < 50 && screen->DNSCache() == given; i++) ui_->advance(0.1);
    EXPECT_EQ(domains(screen->DNSCache()), c.shown);
    EXPECT_EQ(domains(screen->DNSCacheSearchResults()), c.shown);
  }
}

}  // namespace dns_search
}  // namespace plm::test
