#pragma once
// Reading the process's own request log (the engine's shared manager) as a test acts
// as the engine.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>

#include "foundation/PLMRequestLogManager.h"

namespace plm::test {

// Runs `sql` on the shared log's current database, `each` per row. On the log's queue:
// the log's connection is used by one thread at a time.
inline void querySharedRequestLog(const std::string& sql, const std::function<void(sqlite3_stmt*)>& each) {
  auto& log = PLMRequestLogManager::sharedManager();
  log.requestLogManagerQueue()->sync([&] {
    sqlite3* db = log.getCurrentDatabase();
    if (!db) {
      ADD_FAILURE() << "the engine's request log is not open";
      return;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db);
      return;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) each(statement);
    sqlite3_finalize(statement);
  });
}

}  // namespace plm::test
