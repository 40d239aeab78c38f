#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/PLMProcessInfo.h"
#include "tunnel/PLMPacketTunnelProvider.h"

// Runs in a process of its own (one test per process): SQLite must not have started yet.
TEST(PLMSQLitePageCache, PagesOfADatabaseLiveInTheCache) {
  ASSERT_TRUE(PLMPacketTunnelProvider::configureSQLitePageCache());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  const std::string blob(1000, 'x');
  std::string sql = "PRAGMA page_size=4096; CREATE TABLE t(v BLOB);";
  for (int i = 0; i < 200; ++i) sql += "INSERT INTO t VALUES('" + blob + "');";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);

  int used = 0, highwater = 0, overflow = 0;
  ASSERT_EQ(sqlite3_status(SQLITE_STATUS_PAGECACHE_USED, &used, &highwater, 0), SQLITE_OK);
  ASSERT_EQ(sqlite3_status(SQLITE_STATUS_PAGECACHE_OVERFLOW, &overflow, &highwater, 0), SQLITE_OK);
  // Some fifty pages of rows: every one must sit in a slot, none on the heap beside it.
  EXPECT_GE(used, 40);
  EXPECT_EQ(overflow, 0);
  sqlite3_close(db);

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
  EXPECT_TRUE(fileBacked) << "no mapping of an unnamed file in " << directory;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    EXPECT_EQ(entry.path().filename().string().rfind("sqlite-page-cache", 0), std::string::npos) << entry.path();
}
