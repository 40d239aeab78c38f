#pragma once
// What the tests of the request log's readers share: a run's database written as the
// engine writes it (in the current home), and a record of the queries SQLite runs on
// that log: which thread ran them and which read a range of rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMRequestLogManager.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "platform/PLMUserDefaults.h"

namespace plm::test {

// One run of the engine: its request-log database, written through the engine's own
// writes (and, for many rows, one statement of the test's).
class EngineRun {
 public:
  EngineRun() {
    PLMUserDefaults::group()->setBool(kPLMVPNNetworkActivityIsOn, true);
    log_ = std::make_unique<PLMRequestLogManager>();
    EXPECT_TRUE(log_->setupRequestDatabase());
  }
  PLMRequestLogManager& log() { return *log_; }
  std::string path() const { return PLMFileManager::requestLogCacheDatabaseURL() + "/" + log_->runName() + ".db"; }
  // Makes the run older than any other, so that another run is the newest.
  void age(double unixSeconds = 1500000000) { PLMFiles::setCreationDate(path(), PLMDate::fromUnix(unixSeconds)); }
  // Connection `index` to "host<index>.test", with its byte counts (-1: not written yet).
  void addTCP(uint64_t index, int64_t received = 100, int64_t sent = 10) {
    EXPECT_TRUE(log_->addTCPRecord(index, index, 1700000000 + int64_t(index), "10.0.0.2",
                                   "host" + std::to_string(index) + ".test", 443, std::nullopt, std::nullopt, false,
                                   std::nullopt, 0));
    if (received >= 0) EXPECT_TRUE(log_->updateTCPRecordReceived(index, uint64_t(received), uint64_t(sent)));
  }
  void addUDP(uint64_t index) {
    EXPECT_TRUE(log_->addUDPRecord(index, 1700000000 + int64_t(index), "10.0.0.2",
                                   "udp" + std::to_string(index) + ".test", 53));
  }
  // Connections `from` to `to` in one statement: ids and indexes alike, to
  // "host<index>.test", with their byte counts (-1: not written yet).
  void bulkTCP(int64_t from, int64_t to, int64_t received = 65536, int64_t sent = 512) {
    log_->waitForQueuedWrites();
    log_->requestLogManagerQueue()->sync([&] {
      sqlite3_stmt* s = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(log_->getCurrentDatabase(),
                                   "WITH RECURSIVE n(i) AS (SELECT ? UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                                   "INSERT INTO request_log_database_table_tcp (connection_index, "
                                   "original_connection_index, birth_date, target_address, target_port, rx, tx, "
                                   "mitm_is_on, ne_http_client) SELECT i, i, 1700000000 + i, 'host' || i || "
                                   "'.test', 443, ?, ?, 0, 0 FROM n",
                                   -1, &s, nullptr),
                SQLITE_OK);
      sqlite3_bind_int64(s, 1, from);
      sqlite3_bind_int64(s, 2, to);
      sqlite3_bind_int64(s, 3, received);
      sqlite3_bind_int64(s, 4, sent);
      EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
      sqlite3_finalize(s);
    });
  }
  // A statement of the test's on the run's database (rows the log lost, say).
  void exec(const std::string& sql) {
    log_->waitForQueuedWrites();
    log_->requestLogManagerQueue()->sync([&] {
      EXPECT_EQ(sqlite3_exec(log_->getCurrentDatabase(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    });
  }

 private:
  std::unique_ptr<PLMRequestLogManager> log_;
};

// The reads of request-log tables that connections opened while it lives run (the
// engine's writes are no reads): how many ran on the main thread, how many read a range
// of rows. `holdRanges(n)` makes the
// range reads after the next n wait until release() (or the record's end).
class QueryRecord {
 public:
  QueryRecord() {
    std::lock_guard guard(state().mutex);
    state().active = true;
    state().main = state().ranges = state().queries = 0;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&QueryRecord::install));
  }
  ~QueryRecord() {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&QueryRecord::install));
    std::lock_guard guard(state().mutex);
    state().active = state().held = false;
    state().released.notify_all();
  }
  size_t onMainThread() const { return read(&State::main); }
  size_t ranges() const { return read(&State::ranges); }
  size_t queries() const { return read(&State::queries); }
  void holdRanges(size_t after) {
    std::lock_guard guard(state().mutex);
    state().held = true;
    state().holdAfter = state().ranges + after;
  }
  void release() {
    std::lock_guard guard(state().mutex);
    state().held = false;
    state().released.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable released;
    bool active = false, held = false;
    size_t main = 0, ranges = 0, queries = 0, holdAfter = 0;
  };
  static State& state() {
    static State s;
    return s;
  }
  static size_t read(size_t State::*field) {
    std::lock_guard guard(state().mutex);
    return state().*field;
  }
  static int install(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &QueryRecord::traced, nullptr);
    return SQLITE_OK;
  }
  static int traced(unsigned, void*, void* statement, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (!sql || !std::string_view(sql).starts_with("SELECT") ||
        std::string_view(sql).find("request_log_database_table") == std::string_view::npos)
      return 0;
    State& s = state();
    std::unique_lock guard(s.mutex);
    if (!s.active) return 0;
    s.queries++;
    if (PLMMainLoop::isMainThread()) s.main++;
    if (std::string_view(sql).find("BETWEEN") == std::string_view::npos) return 0;
    const size_t seen = ++s.ranges;
    s.released.wait(guard, [&] { return !s.held || seen <= s.holdAfter; });
    return 0;
  }
};

}  // namespace plm::test
