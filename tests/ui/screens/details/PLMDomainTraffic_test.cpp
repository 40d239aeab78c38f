// Traffic per domain headless: the three orders, the totals of the names shown, the
// connections footer, and the 8 newest request logs summed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "UIHubTest.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMRequestLogManager.h"
#include "foundation/PLMSmallRecords.h"
#include "platform/PLMFiles.h"
#include "platform/PLMUserDefaults.h"
#include "ui/screens/details/PLMDomainTrafficViewController.h"

namespace plm::test {
namespace domain_traffic {

using D = PLMDomainTrafficRows;

std::shared_ptr<PLMTrafficInfo> info(const std::string& name, uint64_t down, uint64_t up, uint64_t connections) {
  auto i = std::make_shared<PLMTrafficInfo>(name, 0);
  i->download = down;
  i->upload = up;
  i->connectionCount = connections;
  return i;
}

// Name order keeps the sorted names; total and connections sort descending, names
// without TCP connections last; a search keeps names containing the text in any case.
TEST(DomainTrafficOrder, OrdersAndSearch) {
  const std::vector<std::string> names{"Beta.com", "alpha.com", "udp-only.net", "zeta.org"};
  D::Totals tcp{{"Beta.com", info("Beta.com", 10, 0, 1)},
                {"alpha.com", info("alpha.com", 500, 500, 3)},
                {"zeta.org", info("zeta.org", 1, 1, 0)}};
  D::Totals udp{{"udp-only.net", info("udp-only.net", 2000, 0, 4)}, {"Beta.com", info("Beta.com", 0, 5, 1)}};
  struct Case {
    std::string text;
    uint64_t order;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"", D::kByName, {"Beta.com", "alpha.com", "udp-only.net", "zeta.org"}},
      {"", D::kByTotal, {"udp-only.net", "alpha.com", "Beta.com", "zeta.org"}},
      {"", D::kByConnections, {"alpha.com", "Beta.com", "udp-only.net", "zeta.org"}},
      {"BETA", D::kByName, {"Beta.com"}},
      {".COM", D::kByTotal, {"alpha.com", "Beta.com"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " " + std::to_string(c.order));
    EXPECT_EQ(D::orderedNames(names, tcp, udp, c.text, c.order), c.shown);
  }
  // Merging: a known name adds bytes, TCP also connections.
  D::Totals into{{"a", info("a", 1, 2, 1)}};
  D::merge(into, {{"a", info("a", 10, 20, 2)}, {"b", info("b", 5, 5, 1)}}, true);
  EXPECT_EQ(into["a"]->download, 11u);
  EXPECT_EQ(into["a"]->upload, 22u);
  EXPECT_EQ(into["a"]->connectionCount, 3u);
  EXPECT_EQ(into["b"]->download, 5u);

  // The rows: a section per name shown by its id, UDP then TCP, zeros without an entry,
  // the connections footer only with TCP; the sum of the names shown.
  EXPECT_EQ(D::namesOf(tcp, udp), (std::vector<std::string>{"Beta.com", "alpha.com", "udp-only.net", "zeta.org"}));
  const auto sections = D::of({"udp-only.net", "Beta.com"}, tcp, udp);
  ASSERT_EQ(sections.size(), 2u);
  struct Row {
    std::string section, id, down, up;
  };
  std::vector<Row> rows;
  for (const auto& section : sections)
    for (const auto& row : section.rows)
      rows.push_back({section.id, row.id, row.text.resolved(), row.detail.resolved()});
  const std::vector<std::vector<std::string>> expected{{"udp-only.net", "udp", D::bytes(2000), D::bytes(0)},
                                                       {"udp-only.net", "tcp", D::bytes(0), D::bytes(0)},
                                                       {"Beta.com", "udp", D::bytes(0), D::bytes(5)},
                                                       {"Beta.com", "tcp", D::bytes(10), D::bytes(0)}};
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); i++)
    EXPECT_EQ((std::vector<std::string>{rows[i].section, rows[i].id, rows[i].down, rows[i].up}), expected[i]) << i;
  EXPECT_TRUE(sections[0].footer.title.resolved().empty()) << "no TCP: no connections";
  EXPECT_FALSE(sections[1].footer.title.resolved().empty());
  const auto sum = D::sumOf({"udp-only.net", "Beta.com"}, tcp, udp);
  EXPECT_EQ(sum.download, 2010u);
  EXPECT_EQ(sum.upload, 5u);
}

class DomainTrafficTest : public UIHubTest {
 protected:
  void SetUp() override {
    UIHubTest::SetUp();
    ui_->setRoot(std::make_shared<PLMUIViewController>());
  }
  // The screen as the application's table makes it, once its first read is shown.
  std::shared_ptr<PLMDomainTrafficViewController> show() {
    auto screen = std::dynamic_pointer_cast<PLMDomainTrafficViewController>(
        PLMScreenTable::application().make(PLMTo::DomainTraffic{}));
    EXPECT_NE(screen, nullptr);
    ui_->present(screen);
    for (int i = 0; i < 300 && !screen->loaded(); i++) {
      PLMMainLoop::runUntil([] { return false; }, std::chrono::milliseconds(10));
      ui_->advance(0.1);
    }
    EXPECT_TRUE(screen->loaded());
    return screen;
  }
};

// The newest log: a connection counts when its original index is its own; the totals
// and the footer follow.
TEST_F(DomainTrafficTest, TheNewestLogWithItsConnections) {
  PLMUserDefaults::group()->setBool(kPLMVPNNetworkActivityIsOn, true);
  PLMRequestLogManager writer;
  ASSERT_TRUE(writer.setupRequestDatabase());
  struct Row {
    uint64_t index, original;
    const char* target;
    int64_t rx, tx;
  };
  for (const Row& r : {Row{1, 1, "a.com", 1024, 100}, Row{2, 1, "a.com", 1024, -1}, Row{3, 3, "b.com", -1, -1},
                       Row{4, 4, "a.com", 2048, 0}}) {
    ASSERT_TRUE(writer.addTCPRecord(r.index, r.original, 1, std::nullopt, r.target, 443, std::nullopt, std::nullopt,
                                    false, std::nullopt, 0));
    const std::string sql = "UPDATE request_log_database_table_tcp SET rx = " + std::to_string(r.rx) +
                            ", tx = " + std::to_string(r.tx) + " WHERE connection_index = " + std::to_string(r.index);
    ASSERT_EQ(sqlite3_exec(writer.getCurrentDatabase(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  auto screen = show();
  EXPECT_EQ(screen->searchedNameResults(), std::vector<std::string>{"a.com"});
  EXPECT_EQ(screen->totalDownload(), "4KB");
  EXPECT_EQ(screen->totalUpload(), "100B");
  ASSERT_EQ(screen->tableView().numberOfSections(), 1);
  ASSERT_TRUE(screen->rowWithId("a.com", "udp"));
  ASSERT_TRUE(screen->rowWithId("a.com", "tcp"));
  ASSERT_EQ(screen->tableView().numberOfRowsInSection(*screen->sectionWithId("a.com")), 2);
  std::string footer = PLMLanguageManager::text("PELLUMO_0828");
  footer.replace(footer.find("%@"), 2, "2");
  EXPECT_EQ(screen->shownSections()[size_t(*screen->sectionWithId("a.com"))].footer.title.resolved(), footer);
  // The field narrows the names as it is typed in, and shows them all once emptied.
  screen->searchTextDidChange("B.C");
  EXPECT_EQ(screen->tableView().numberOfSections(), 0);
  screen->searchTextDidChange("A.C");
  EXPECT_EQ(screen->searchedNameResults(), std::vector<std::string>{"a.com"});
  EXPECT_EQ(screen->tableView().numberOfSections(), 1);
  screen->searchTextDidChange("");
  EXPECT_EQ(screen->tableView().numberOfSections(), 1);
}

// Forty names, longer than the sheet: it opens on the totals and the first name's title
// below its bar, and comes back there when a search or another order changes the list.
TEST_F(DomainTrafficTest, TheListStartsBelowTheBar) {
  PLMUserDefaults::group()->setBool(kPLMVPNNetworkActivityIsOn, true);
  PLMRequestLogManager writer;
  ASSERT_TRUE(writer.setupRequestDatabase());
  for (uint64_t i = 1; i <= 40; i++) {
    const std::string name = "n" + std::to_string(100 + i) + ".com";
    ASSERT_TRUE(
        writer.addTCPRecord(i, i, 1, std::nullopt, name, 443, std::nullopt, std::nullopt, false, std::nullopt, 0));
    const std::string sql = "UPDATE request_log_database_table_tcp SET rx = " + std::to_string(i * 1000) +
                            ", tx = 1 WHERE connection_index = " + std::to_string(i);
    ASSERT_EQ(sqlite3_exec(writer.getCurrentDatabase(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  auto screen = show();
  const auto below = [&](const char* step) {
    SCOPED_TRACE(step);
    ui_->advance(2);
    PLMUITableView& table = screen->tableView();
    const double bar = ui_->frameInWindow(screen->container().titleBar().get()).maxY();
    ASSERT_TRUE(table.tableHeaderView());
    const PLMRect totals = ui_->frameInWindow(table.tableHeaderView().get());
    EXPECT_GE(totals.minY(), bar - 0.5);
    auto first = table.headerViewForSection(screen->sectionWithId(screen->searchedNameResults().front()).value());
    ASSERT_TRUE(first);
    EXPECT_GE(ui_->frameInWindow(first.get()).minY(), totals.maxY() - 0.5);
    EXPECT_EQ(table.contentOffset().y, -table.contentInset().top);
  };
  below("opened");
  ASSERT_GT(screen->tableView().numberOfSections(), 10);
  screen->tableView().setContentOffset({0, 600});
  screen->searchTextDidChange("n1");
  below("searched");
  EXPECT_EQ(screen->searchedNameResults().front(), "n101.com");
  screen->tableView().setContentOffset({0, 600});
  screen->chooseOrder(D::kByTotal);
  below("ordered by total");
  EXPECT_EQ(screen->searchedNameResults().front(), "n140.com");
}

// Ten logs: the history offers the 8 newest, and all of them sums those 8 only.
TEST_F(DomainTrafficTest, TheHistoryHoldsTheEightNewest) {
  const std::string folder = PLMFileManager::requestLogCacheDatabaseURL();
  ASSERT_TRUE(PLMFiles::createDirectories(folder));
  std::vector<std::string> made;
  for (int i = 0; i < 10; i++) {
    const std::string path = folder + "/2026-12-15-10" + std::to_string(i) + "000.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string sql =
        "CREATE TABLE request_log_database_table_tcp (target_address TEXT, rx INTEGER, tx INTEGER, connection_index "
        "INTEGER, original_connection_index INTEGER); CREATE TABLE request_log_database_table_udp (target_address "
        "TEXT, rx INTEGER, tx INTEGER); INSERT INTO request_log_database_table_tcp VALUES ('x.com', 1, 0, 1, 1);";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    PLMFiles::setCreationDate(path, PLMDate::fromUnix(1700000000 + i * 100));
    made.push_back(path);
  }
  auto screen = show();
  ASSERT_EQ(screen->allDatabaseURLs().size(), 8u);
  EXPECT_EQ(screen->allDatabaseURLs().front(), made[9]);
  EXPECT_EQ(screen->allDatabaseURLs().back(), made[2]);
  EXPECT_EQ(screen->totalDownload(), "1B");
  screen->chooseAllDatabases();
  for (int i = 0; i < 300 && screen->totalDownload() != "8B"; i++) {
    PLMMainLoop::runUntil([] { return false; }, std::chrono::milliseconds(10));
    ui_->advance(0.1);
  }
  EXPECT_EQ(screen->totalDownload(), "8B");
  EXPECT_TRUE(screen->showAllTrafficRecords());
  EXPECT_NE(screen->shownSections()
                .at(size_t(screen->sectionWithId(screen->searchedNameResults().at(0)).value()))
                .footer.title.resolved()
                .find("8"),
            std::string::npos);
}

}  // namespace domain_traffic
}  // namespace plm::test
