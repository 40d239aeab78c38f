// The activity panel and its search over a request log of 1,000, 10,000 and 100,000 TCP
// records, read through the request records store: how long the panel's first page
// takes to be on the page, what one live insert costs (a record written, the refresh,
// the new row on the page), and how long the search's first page takes. The peer is
// what a reader of the log does without the store: one SQLite query for the newest page
// of rows (the sqlite3 library, prepared once per run). Prints the ratios to it.
// Usage: bench_ui_activity_panel [rows]   (default 100000)
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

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

void writeRecords(PLMRequestLogManager& log, uint64_t from, uint64_t to) {
  for (uint64_t i = from; i <= to; i++) {
    log.addTCPRecord(i, i, 800000000 + int64_t(i), "10.0.0.2", target(i), 443, std::nullopt, std::nullopt, false,
                     std::nullopt, 0);
    log.updateTCPRecordReceived(i, 65536, 512);
  }
  log.waitForQueuedWrites();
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

int main(int argc, char** argv) {
  const uint64_t total = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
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

  std::printf("%-40s %12s\n", "row", "time");
  const uint64_t steps[] = {1000, 10000, 100000};
  uint64_t written = 0;
  bool failed = false;
  for (uint64_t rows : steps) {
    if (rows > total) break;
    writeRecords(*engine, written + 1, rows);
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
      failed |= !runUntil(ui, [&] { return topRow(*panel) == target(written); });
      return msSince(start);
    };
    const double coldPage = open();
    panel.reset();
    store = PLMRequestRecords::create(*reader, nullptr);
    const double firstPage = open();
    const int visible = int(panel->contentView().requestListView()->indexPathsForVisibleRows().size());
    // Live inserts: one record written, the refresh, the new row on the page.
    const int inserts = 20;
    double insertMs = 0;
    for (int i = 0; i < inserts; i++) {
      writeRecords(*engine, written + 1, written + 1);
      written++;
      const auto one = Clock::now();
      panel->updateWithReloadForVisibleCells(true);
      failed |= !runUntil(ui, [&] { return topRow(*panel) == target(written); });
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
    std::printf("first page, %6llu rows (%2d shown)         %9.2f ms   (file not yet read: %.2f ms)\n",
                static_cast<unsigned long long>(rows), visible, firstPage, coldPage);
    std::printf("live insert, %6llu rows                  %9.3f ms\n", static_cast<unsigned long long>(rows),
                insertMs / inserts);
    std::printf("search, first page (%lld rows)             %9.2f ms   (all %zu: %.2f ms)\n",
                static_cast<long long>(PLMRequestRecords::kPageRows), searchPage, search->requestInfoList().size(),
                searchAll);
    std::printf("peer: newest %2d rows by SQL               %9.3f ms   ratio %.1f\n", visible, peer,
                peer > 0 ? firstPage / peer : 0.0);
    std::printf("peer: newest %lld rows by SQL               %9.3f ms   ratio %.1f\n",
                static_cast<long long>(PLMRequestRecords::kPageRows), peerSearch,
                peerSearch > 0 ? searchPage / peerSearch : 0.0);
    search->dismissViewControllerAnimated(false);
    ui.settle();
    search.reset();
    panel.reset();
    store.reset();
  }
  reader.reset();
  engine.reset();
  std::filesystem::remove_all(folder);
  if (failed) std::fprintf(stderr, "a page did not come within a minute\n");
  return failed ? 1 : 0;
}
