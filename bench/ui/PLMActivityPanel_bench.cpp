// The activity panel over a request log of 100,000 TCP records: how long its first
// page takes to be on the page, and what one live insert costs with 1,000, 10,000 and
// 100,000 rows in the list. The peer is what a reader of the log does without the
// panel: one SQLite query for the newest page of rows (the sqlite3 library, prepared
// once per run). Prints the ratio of the first page to that query.
// Usage: bench_ui_activity_panel [rows]   (default 100000)
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMMEMHelper.h"
#include "foundation/PLMRequestLogManager.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMUserDefaults.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/screens/panels/PLMRequestContentView.h"
#include "ui/screens/panels/PLMRequestContentViewController.h"
#include "ui/screens/panels/PLMRequestLogReader.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void writeRecords(PLMRequestLogManager& log, uint64_t from, uint64_t to) {
  for (uint64_t i = from; i <= to; i++) {
    log.addTCPRecord(i, i, 800000000 + int64_t(i), "10.0.0.2", "origin.test", 443, "origin.test", std::nullopt, false,
                     std::nullopt, 0);
    log.updateTCPRecordReceived(i, 65536, 512);
  }
  log.waitForQueuedWrites();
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

  std::printf("%-34s %12s\n", "row", "time");
  const uint64_t steps[] = {1000, 10000, 100000};
  uint64_t written = 0;
  for (uint64_t rows : steps) {
    if (rows > total) break;
    writeRecords(*engine, written + 1, rows);
    written = rows;
    // The reader outlives the screen that reads through it. The first panel meets the
    // file as the engine left it (the counts read every page of the index); a second
    // one, as a reader who comes back, finds it in the system's cache.
    auto reader = std::make_unique<PLMRequestLogManager>();
    PLMUIHeadless ui;
    std::shared_ptr<PLMRequestContentViewController> panel;
    auto open = [&] {
      const auto start = Clock::now();
      panel = std::make_shared<PLMRequestContentViewController>(nullptr, nullptr, nullptr,
                                                                PLMRequestLogReader::of(reader.get()));
      ui.setRoot(panel);
      ui.settle();
      return msSince(start);
    };
    const double coldPage = open();
    panel.reset();
    reader->closeForFinishedRead();
    const double firstPage = open();
    const int visible = int(panel->contentView().requestListView()->indexPathsForVisibleRows().size());
    // Live inserts: one record written, the watch's refresh, the page laid out again.
    const int inserts = 20;
    double insertMs = 0;
    for (int i = 0; i < inserts; i++) {
      writeRecords(*engine, written + 1, written + 1);
      written++;
      const auto one = Clock::now();
      panel->updateWithReloadForVisibleCells(true);
      ui.settle();
      insertMs += msSince(one);
    }
    std::printf("first page, %6llu rows (%2d shown)   %9.2f ms   (file not yet read: %.2f ms)\n",
                static_cast<unsigned long long>(rows), visible, firstPage, coldPage);
    std::printf("live insert, %6llu rows            %9.3f ms\n", static_cast<unsigned long long>(rows),
                insertMs / inserts);
    const double peer = peerPageMs(database, visible);
    std::printf("peer: newest %2d rows by SQL         %9.3f ms   ratio %.1f\n", visible, peer,
                peer > 0 ? firstPage / peer : 0.0);
    panel.reset();
  }
  engine.reset();
  std::filesystem::remove_all(folder);
  return 0;
}
