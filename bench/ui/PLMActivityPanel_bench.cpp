// The activity panel and its search over a request log of 1,000 and 100,000 TCP records,
// read through the request records store: how long the panel's first page takes to be
// on the page, what one live insert costs (a record written, the refresh, the new row on
// the page), and how long the search's first page takes. A store that reads a page per
// query and a list that inserts only the new rows cost about the same at both sizes:
// the last lines print each figure at 100,000 rows over the one at 1,000. For scale,
// one SQLite query for the same newest rows (the sqlite3 library, prepared once per run).
// Usage: bench_ui_activity_panel
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMMEMHelper.h"
#include "foundation/PLMRequestInfo.h"
#include "foundation/PLMRequestLogManager.h"
#include "hub/PLMRequestRecords.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMUserDefaults.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/screens/panels/PLMRequestContentView.h"
#include "ui/screens/panels/PLMRequestContentViewController.h"
#include "ui/screens/panels/PLMRequestListViewCell.h"
#include "ui/screens/viewers/PLMRequestSearchViewController.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string target(uint64_t index) {
  return "origin" + std::to_string(index) + ".test";
}

// One record as the engine writes it: the connection, then its byte counts.
void writeRecord(PLMRequestLogManager& log, uint64_t i) {
  log.addTCPRecord(i, i, 800000000 + int64_t(i), "10.0.0.2", target(i), 443, std::nullopt, std::nullopt, false,
                   std::nullopt, 0);
  log.updateTCPRecordReceived(i, 65536, 512);
  log.waitForQueuedWrites();
}

// Records `from` to `to` in one statement on the engine's connection: the rows the
// engine's writes make, without a disk sync per row.
bool writeRecords(PLMRequestLogManager& log, uint64_t from, uint64_t to) {
  bool ok = false;
  log.waitForQueuedWrites();
  log.requestLogManagerQueue()->sync([&] {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(log.getCurrentDatabase(),
                           "WITH RECURSIVE n(i) AS (SELECT ? UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                           "INSERT INTO request_log_database_table_tcp (connection_index, original_connection_index, "
                           "birth_date, target_address, target_port, rx, tx, mitm_is_on, ne_http_client) "
                           "SELECT i, i, 800000000 + i, 'origin' || i || '.test', 443, 65536, 512, 0, 0 FROM n",
                           -1, &s, nullptr) != SQLITE_OK)
      return;
    sqlite3_bind_int64(s, 1, int64_t(from));
    sqlite3_bind_int64(s, 2, int64_t(to));
    ok = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_finalize(s);
  });
  return ok;
}

// Runs the main queue, laid out between turns, until `done`.
bool runUntil(PLMUIHeadless& ui, const std::function<bool()>& done) {
  return PLMMainLoop::runUntil(
      [&] {
        ui.settle();
        return done();
      },
      std::chrono::seconds(60));
}

// The target the panel's row of a record shows.
std::string shown(uint64_t index) {
  return target(index) + ":443";
}

// The text of the panel's top row, once drawn.
std::string topRow(PLMRequestContentViewController& panel) {
  auto list = panel.contentView().requestListView();
  auto cell = std::dynamic_pointer_cast<PLMRequestListViewCell>(list->cellForRowAtIndexPath({0, 0}));
  return cell ? cell->targetLabel()->text() : "";
}

// The peer: the newest `rows` records straight from SQLite.
double peerPageMs(const std::string& path, int rows) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  const auto start = Clock::now();
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM request_log_database_table_tcp ORDER BY id DESC LIMIT ?", -1, &s, nullptr);
  sqlite3_bind_int(s, 1, rows);
  int seen = 0;
  while (sqlite3_step(s) == SQLITE_ROW) seen++;
  sqlite3_finalize(s);
  const double ms = msSince(start);
  sqlite3_close(db);
  return seen == rows ? ms : -1;
}

}  // namespace

int main() {
  char folder[] = "/tmp/plm-bench-activity-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  setenv("PELLUMO_HOME", folder, 1);
  PLMMEMHelperInit();
  PLMUserDefaults::group()->setBool(kPLMVPNNetworkActivityIsOn, true);
  PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierTunnel);
  auto engine = std::make_unique<PLMRequestLogManager>();
  engine->setWritesQueued(true);
  const std::string database = folder + std::string("/group/Documents/request_log_cache/") + engine->runName() + ".db";
  PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierApp);
  auto reader = std::make_unique<PLMRequestLogManager>();

  struct Figures {
    uint64_t rows = 0;
    double firstPage = 0, insert = 0, searchPage = 0;
  };
  std::vector<Figures> sizes;
  uint64_t written = 0;
  bool failed = false;
  for (uint64_t rows : {uint64_t(1000), uint64_t(100000)}) {
    failed |= !writeRecords(*engine, written + 1, rows);
    written = rows;
    // A store of its own for each size: nothing read before is kept. The first panel
    // meets the file as the engine left it; a second one, as a reader who comes back,
    // finds it in the system's cache.
    auto store = PLMRequestRecords::create(*reader, nullptr);
    PLMUIHeadless ui;
    std::shared_ptr<PLMRequestContentViewController> panel;
    auto open = [&] {
      const auto start = Clock::now();
      panel = std::make_shared<PLMRequestContentViewController>(nullptr, store);
      ui.setRoot(panel);
      failed |= !runUntil(ui, [&] { return topRow(*panel) == shown(written); });
      return msSince(start);
    };
    const double coldPage = open();
    panel.reset();
    store = PLMRequestRecords::create(*reader, nullptr);
    const double firstPage = open();
    const int visible = int(panel->contentView().requestListView()->indexPathsForVisibleRows().size());
    // Live inserts: one record written as the engine writes it, then the refresh and
    // the new row on the page (timed).
    const int inserts = 20;
    double insertMs = 0;
    for (int i = 0; i < inserts; i++) {
      writeRecord(*engine, ++written);
      const auto one = Clock::now();
      panel->updateWithReloadForVisibleCells(true);
      failed |= !runUntil(ui, [&] { return topRow(*panel) == shown(written); });
      insertMs += msSince(one);
    }
    // The search over the newest records: its first page on the page.
    const auto searchStart = Clock::now();
    auto search = std::make_shared<PLMRequestSearchViewController>(true, store);
    ui.present(search, false);
    failed |= !runUntil(ui, [&] { return search->tableView().numberOfRowsInSection(0) > 0; });
    const double searchPage = msSince(searchStart);
    failed |= !runUntil(ui, [&] { return search->loaded(); });
    const double searchAll = msSince(searchStart);

    const double peer = peerPageMs(database, visible);
    const double peerSearch = peerPageMs(database, int(PLMRequestRecords::kPageRows));
    std::printf("%6llu rows\n", static_cast<unsigned long long>(rows));
    std::printf("  first page (%2d rows shown)          %9.2f ms   (file not yet read: %.2f ms)\n", visible, firstPage,
                coldPage);
    std::printf("  per live insert                     %9.3f ms   (mean of %d)\n", insertMs / inserts, inserts);
    std::printf("  search, first page (%lld rows)       %9.2f ms   (all %zu: %.2f ms)\n",
                static_cast<long long>(PLMRequestRecords::kPageRows), searchPage, search->requestInfoList().size(),
                searchAll);
    std::printf("  for scale: newest %2d rows by SQL    %9.3f ms;  newest %lld: %.3f ms\n", visible, peer,
                static_cast<long long>(PLMRequestRecords::kPageRows), peerSearch);
    sizes.push_back({rows, firstPage, insertMs / inserts, searchPage});
    search->dismissViewControllerAnimated(false);
    ui.settle();
    search.reset();
    panel.reset();
    store.reset();
  }
  const Figures &small = sizes.front(), &large = sizes.back();
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("%llu rows over %llu rows\n", static_cast<unsigned long long>(large.rows),
              static_cast<unsigned long long>(small.rows));
  std::printf("  first page          %8.2f ms / %8.2f ms   ratio %.2f\n", large.firstPage, small.firstPage,
              ratio(large.firstPage, small.firstPage));
  std::printf("  per live insert     %8.3f ms / %8.3f ms   ratio %.2f\n", large.insert, small.insert,
              ratio(large.insert, small.insert));
  std::printf("  search, first page  %8.2f ms / %8.2f ms   ratio %.2f\n", large.searchPage, small.searchPage,
              ratio(large.searchPage, small.searchPage));
  reader.reset();
  engine.reset();
  std::filesystem::remove_all(folder);
  if (failed) std::fprintf(stderr, "a write failed or a page did not come within a minute\n");
  return failed ? 1 : 0;
}
