#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/PLMProcessInfo.h"
#include "tunnel/PLMPacketTunnelProvider.h"

namespace {

// What is wrong with the cache, or empty. Must run before anything in the process has
// started SQLite.
std::string pageCacheFault() {
  if (!PLMPacketTunnelProvider::configureSQLitePageCache()) return "the page cache was not configured";
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) return "no database";
  const std::string blob(1000, 'x');
  std::string sql = "PRAGMA page_size=4096; CREATE TABLE t(v BLOB);";
  for (int i = 0; i < 200; ++i) sql += "INSERT INTO t VALUES('" + blob + "');";
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return sqlite3_errmsg(db);

  int used = 0, highwater = 0, overflow = 0;
  sqlite3_status(SQLITE_STATUS_PAGECACHE_USED, &used, &highwater, 0);
  sqlite3_status(SQLITE_STATUS_PAGECACHE_OVERFLOW, &overflow, &highwater, 0);
  sqlite3_close(db);
  // Some fifty pages of rows: every one must sit in a slot, none on the heap beside it.
  if (used < 40 || overflow != 0)
    return "pages in the cache " + std::to_string(used) + ", on the heap " + std::to_string(overflow);

  // The cache is a file mapping (pages the kernel can write back and drop) of a file
  // that has no name in the temporary directory.
  const std::string directory = PLMProcessInfo::temporaryDirectory();
  std::ifstream maps("/proc/self/maps");
  std::string line;
  bool fileBacked = false;
  while (std::getline(maps, line)) {
    if (line.find(directory + "/") != std::string::npos && line.find("(deleted)") != std::string::npos)
      fileBacked = true;
  }
  if (!fileBacked) return "no mapping of an unnamed file in " + directory;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    if (entry.path().filename().string().rfind("sqlite-page-cache", 0) == 0)
      return "left behind: " + entry.path().string();
  return {};
}

}  // namespace

// SQLite takes its page cache only before it starts, and other tests of this program
// start it: the check runs in a fresh copy of the program.
TEST(PLMSQLitePageCache, PagesOfADatabaseLiveInTheCache) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string fault = pageCacheFault();
        std::fprintf(stderr, "page cache: %s\n", fault.empty() ? "sound" : fault.c_str());
        std::_Exit(fault.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), ::testing::HasSubstr("page cache: sound"));
  GTEST_FLAG_SET(death_test_style, style);
}
