#include "foundation/PLMRequestLogManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <limits>
#include <random>
#include <span>
#include <thread>

#include "PLMTestSupport.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMJSEngineInfo.h"
#include "foundation/PLMRequestInfo.h"
#include "foundation/PLMSQLiteStatement.h"
#include "foundation/PLMSmallRecords.h"
#include "foundation/PLMStoreSupport.h"
#include "platform/PLMArchiver.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMUserDefaults.h"

namespace {

// One value of the first row a query answers, as text ("<null>" for NULL).
std::string queryText(const std::string& dbPath, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out = "<no row>";
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
      auto* t = sqlite3_column_text(s, 0);
      out = t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(s, 0)) : "<null>";
    } else {
      out = std::string("<error> ") + sqlite3_errmsg(db);
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return out;
}

std::string runName(PLMDate date) {
  auto t = plm_localDate(date);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04ld-%02ld-%02ld-%02ld%02ld%02ld", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}

std::string tcpRowText(const std::string& dbPath, uint64_t index);

class RequestLogTest : public plm::test::HomeTest {
 protected:
  std::string bundleIdentifier() const override { return kPLMBundleIdentifierTunnel; }
  void SetUp() override {
    HomeTest::SetUp();
    PLMUserDefaults::group()->setBool(kPLMVPNNetworkActivityIsOn, true);
  }
  std::string logDir() const { return home_->path() + "/group/Documents/request_log_cache"; }
  std::string recordDir() const { return home_->path() + "/group/Documents/http_record"; }
  std::string dbPath(const PLMRequestLogManager& m) const { return logDir() + "/" + m.runName() + ".db"; }
  // A new manager acting as the application.
  std::unique_ptr<PLMRequestLogManager> reader() {
    PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierApp);
    auto r = std::make_unique<PLMRequestLogManager>();
    PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierTunnel);
    return r;
  }
  // Lives each case's row once with its writes made at once, then twice with them
  // queued (the second round's joined inserts take the statements the first one made):
  // both queued rows must read as the one written at once, which it answers per case.
  template <typename Case>
  std::vector<std::string> expectQueuedRowsAsWrittenAtOnce(std::span<const Case> cases) {
    PLMRequestLogManager m;
    m.setNetworkActivityDisabled(false);
    uint64_t index = 1;
    for (const auto& c : cases) c.life(m, index++);
    m.setWritesQueued(true);
    for (int round = 0; round < 2; round++) {
      for (const auto& c : cases) c.life(m, index++);
      m.waitForQueuedWrites();
    }
    std::vector<std::string> rows;
    for (uint64_t i = 0; i < cases.size(); i++) {
      rows.push_back(tcpRowText(dbPath(m), 1 + i));
      EXPECT_EQ(tcpRowText(dbPath(m), 1 + cases.size() + i), rows.back()) << cases[i].name;
      EXPECT_EQ(tcpRowText(dbPath(m), 1 + 2 * cases.size() + i), rows.back()) << cases[i].name << ", second round";
    }
    return rows;
  }
};

TEST_F(RequestLogTest, RunHasSchemaWalAndFolders) {
  PLM_REQUIRE_PROGRAM("sqlite3");
  PLMRequestLogManager m;
  ASSERT_NE(m.getCurrentDatabase(), nullptr);
  EXPECT_EQ(m.runName().size(), 17u) << m.runName();
  EXPECT_TRUE(PLMFiles::isDirectory(logDir() + "/" + m.runName()));
  EXPECT_TRUE(PLMFiles::isDirectory(recordDir() + "/" + m.runName()));
  EXPECT_EQ(m.eventLogDirectory(), logDir() + "/" + m.runName());

  std::string schema;
  ASSERT_EQ(plm::test::runCommand("sqlite3 '" + dbPath(m) + "' .schema", &schema), 0);
  for (const char* table : {"request_log_database_table_js_engine", "request_log_database_table_stack",
                            "request_log_database_table_udp", "request_log_database_table_tcp"}) {
    EXPECT_NE(schema.find(std::string("CREATE TABLE ") + table + " (id INTEGER PRIMARY KEY AUTOINCREMENT"),
              std::string::npos)
        << table << "\n"
        << schema;
  }
  EXPECT_NE(schema.find("CREATE INDEX idx_tcp_fetch_engine_identifier ON request_log_database_table_tcp "
                        "(fetch_engine_identifier) WHERE fetch_engine_identifier != ''"),
            std::string::npos)
      << schema;
  std::string mode;
  plm::test::runCommand("sqlite3 '" + dbPath(m) + "' 'PRAGMA journal_mode'", &mode);
  EXPECT_EQ(mode, "wal\n");
  EXPECT_EQ(queryText(dbPath(m), "SELECT COUNT(*) FROM pragma_table_info('request_log_database_table_tcp')"), "46");
  EXPECT_EQ(queryText(dbPath(m), "SELECT COUNT(*) FROM pragma_table_info('request_log_database_table_udp')"), "22");

  // Every column with its type, in order, and the record index that updates find rows by.
  struct Table {
    const char *name, *columns, *unique;
  } tables[] = {
      {"request_log_database_table_js_engine",
       "id INTEGER,engine_index INTEGER,engine_identifier TEXT,created_date INTEGER,release_date INTEGER,"
       "engine_description TEXT,request_count INTEGER,engine_type INTEGER,engine_log_path TEXT,force_stop INTEGER,"
       "engine_tag TEXT,engine_memory_footprint TEXT,engine_source_path TEXT",
       "engine_index"},
      {"request_log_database_table_stack", "id INTEGER,birth_date INTEGER,domain TEXT,filter TEXT,policy BLOB",
       nullptr},
      {"request_log_database_table_udp",
       "id INTEGER,session_index INTEGER,birth_date INTEGER,first_send_date REAL,destroy_date INTEGER,"
       "close_reason TEXT,target_address TEXT,target_port INTEGER,relay_address TEXT,relay_port INTEGER,rx INTEGER,"
       "tx INTEGER,filter TEXT,policy BLOB,policy_error TEXT,via_interface TEXT,filter_resource_tag TEXT,"
       "filter_evaluation_duration INTEGER,filter_evaluated_address TEXT,filter_triggered_dns INTEGER,"
       "relay_server_domain TEXT,session_from_address TEXT",
       "session_index"},
      {"request_log_database_table_tcp",
       "id INTEGER,connection_index INTEGER,birth_date INTEGER,connecting_date REAL,connected_date REAL,"
       "destroy_date INTEGER,close_reason TEXT,target_address TEXT,target_port INTEGER,relay_address TEXT,"
       "relay_port INTEGER,rx INTEGER,tx INTEGER,filter TEXT,policy BLOB,host TEXT,user_agent TEXT,"
       "absolute_url TEXT,response_header TEXT,fast_open INTEGER,policy_error TEXT,rewrite_expression TEXT,"
       "rewrite_action TEXT,session_directory TEXT,pre_connect_addresses TEXT,mitm_is_on INTEGER,"
       "request_method TEXT,ne_http_client INTEGER,original_connection_index INTEGER,mitm_error_code INTEGER,"
       "mitm_pattern TEXT,via_interface TEXT,via_address TEXT,filter_resource_tag TEXT,tls_info TEXT,"
       "payload_read_date REAL,payload_write_date REAL,forward_engine_identifier TEXT,"
       "backward_engine_identifier TEXT,filter_evaluation_duration INTEGER,filter_evaluated_address TEXT,"
       "filter_triggered_dns INTEGER,relay_server_domain TEXT,fetch_engine_identifier TEXT,"
       "connection_from_address TEXT,rewritten_url TEXT",
       "connection_index"},
  };
  for (auto& t : tables) {
    EXPECT_EQ(queryText(dbPath(m), std::string("SELECT group_concat(name || ' ' || type, ',') FROM (SELECT name, type "
                                               "FROM pragma_table_info('") +
                                       t.name + "') ORDER BY cid)"),
              t.columns)
        << t.name;
    std::string unique = queryText(dbPath(m), std::string("SELECT group_concat(i.name) FROM pragma_index_list('") +
                                                  t.name + "') l, pragma_index_info(l.name) i WHERE l.[unique] = 1");
    EXPECT_EQ(unique, t.unique ? t.unique : "<null>") << t.name;
  }
}

TEST_F(RequestLogTest, StartKeepsSixOlderRunsAndDropsTheirCompanions) {
  PLMFiles::createDirectories(logDir());
  PLMFiles::createDirectories(recordDir());
  double base = PLMDate::now().unixSeconds() - 100000;
  for (int i = 0; i < 8; i++) {
    std::string name = "2020-01-0" + std::to_string(i + 1) + "-100000";
    std::string db = logDir() + "/" + name + ".db";
    PLMFiles::writeFile(db, "x", 1);
    PLMFiles::writeFile(db + "-wal", "x", 1);
    PLMFiles::createDirectories(logDir() + "/" + name);
    PLMFiles::createDirectories(recordDir() + "/" + name);
    // Dates run against the names, so the order can only come from creation dates.
    PLMFiles::setCreationDate(db, PLMDate::fromUnix(base - i * 100));
    PLMFiles::setCreationDate(recordDir() + "/" + name, PLMDate::fromUnix(base - i * 100));
  }
  PLMFiles::writeFile(logDir() + "/stray.db-wal", "x", 1);  // never counted as a database

  PLMRequestLogManager m;
  m.requestLogManagerFileQueue()->sync([] {});

  for (int i = 0; i < 8; i++) {
    std::string name = "2020-01-0" + std::to_string(i + 1) + "-100000";
    bool kept = i < 6;  // the two with the oldest dates go
    EXPECT_EQ(PLMFiles::exists(logDir() + "/" + name + ".db"), kept) << name;
    EXPECT_EQ(PLMFiles::exists(logDir() + "/" + name + ".db-wal"), kept) << name;
    EXPECT_EQ(PLMFiles::exists(logDir() + "/" + name), kept) << name;
    EXPECT_EQ(PLMFiles::exists(recordDir() + "/" + name), kept) << name;
  }
  EXPECT_TRUE(PLMFiles::exists(logDir() + "/stray.db-wal"));
  EXPECT_EQ(plm_entriesByCreationDate(logDir(), "db")->size(), 7u);
  EXPECT_EQ(plm_entriesByCreationDate(recordDir())->size(), 7u);
}

TEST_F(RequestLogTest, SecondStartInTheSameSecondKeepsTheEarlierRun) {
  // Runs already hold the names of this second and the next two.
  double now = PLMDate::now().unixSeconds();
  std::vector<std::string> taken;
  PLMFiles::createDirectories(logDir());
  for (int i = 0; i < 3; i++) {
    std::string name = runName(PLMDate::fromUnix(now + i));
    PLMFiles::writeFile(logDir() + "/" + name + ".db", "earlier", 7);
    taken.push_back(name);
  }
  PLMRequestLogManager m;
  ASSERT_NE(m.getCurrentDatabase(), nullptr);
  EXPECT_TRUE(m.runName().ends_with("-1")) << m.runName();
  for (auto& name : taken) {
    EXPECT_EQ(PLMFiles::readText(logDir() + "/" + name + ".db"), "earlier") << name;
  }
  EXPECT_TRUE(PLMFiles::isDirectory(logDir() + "/" + m.runName()));
  EXPECT_TRUE(PLMFiles::isDirectory(recordDir() + "/" + m.runName()));

  // And two real starts never share a database.
  PLMRequestLogManager other;
  EXPECT_NE(other.runName(), m.runName());
  m.addTCPRecord(1, 1, 100, std::nullopt, "a.example", 443, std::nullopt, std::nullopt, false, std::nullopt, 0);
  EXPECT_EQ(queryText(dbPath(m), "SELECT target_address FROM request_log_database_table_tcp"), "a.example");
  EXPECT_EQ(queryText(dbPath(other), "SELECT COUNT(*) FROM request_log_database_table_tcp"), "0");
}

// A manager set up again starts a new run: its writes go to the new run's database,
// also those of statements it prepared for the old one, and the old one keeps its rows.
TEST_F(RequestLogTest, ASecondSetUpWritesIntoTheNewRun) {
  PLMRequestLogManager m;
  const std::string rows = "SELECT group_concat(target_address || ' ' || rx) FROM request_log_database_table_tcp";
  for (const bool queued : {false, true}) {
    SCOPED_TRACE(queued ? "queued" : "at once");
    m.setWritesQueued(queued);
    ASSERT_TRUE(m.setupRequestDatabase());
    const std::string before = dbPath(m);
    m.addTCPRecord(1, 1, 100, std::nullopt, "old.example", 443, std::nullopt, std::nullopt, false, std::nullopt, 0);
    m.updateTCPRecordReceived(1, 10, 20);
    ASSERT_TRUE(m.setupRequestDatabase());
    ASSERT_NE(dbPath(m), before);
    m.addTCPRecord(1, 1, 200, std::nullopt, "new.example", 443, std::nullopt, std::nullopt, false, std::nullopt, 0);
    m.updateTCPRecordReceived(1, 30, 40);
    m.waitForQueuedWrites();
    EXPECT_EQ(queryText(before, rows), "old.example 10");
    EXPECT_EQ(queryText(dbPath(m), rows), "new.example 30");
  }
}

TEST_F(RequestLogTest, TwoRequestsWithoutRewritesFillThePerRequestColumns) {
  PLMRequestLogManager m;
  m.addTCPRecord(7, 7, 1700000000, "192.168.1.2:50000", "a.example", 80, "a.example", "ua", false, std::nullopt, 0);
  m.updateTCPRecordMethodString(7, "GET", "http://a.example/A", "/s/1", std::nullopt, std::nullopt, true);
  m.updateTCPRecordMethodString(7, "POST", "http://a.example/B", "/s/2", std::nullopt, std::nullopt, false);
  auto col = [&](const char* c) {
    return queryText(dbPath(m),
                     std::string("SELECT ") + c + " FROM request_log_database_table_tcp WHERE connection_index=7");
  };
  EXPECT_EQ(col("absolute_url"), "http://a.example/A\r\nhttp://a.example/B");
  EXPECT_EQ(col("request_method"), "GET\r\nPOST");
  EXPECT_EQ(col("session_directory"), "/s/1\r\n/s/2");
  EXPECT_EQ(col("rewrite_expression"), "\r\n");
  EXPECT_EQ(col("rewrite_action"), "\r\n");
  EXPECT_EQ(col("fetch_engine_identifier"), "\r\n");
  EXPECT_EQ(col("rx"), "-1");
  EXPECT_EQ(col("original_connection_index"), "7");

  auto r = reader()->getTCPRecordOfIndex(1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->absoluteURLs, (std::vector<std::string>{"http://a.example/A", "http://a.example/B"}));
  EXPECT_EQ(r->requestMethods, (std::vector<std::string>{"GET", "POST"}));
  EXPECT_EQ(r->sessionDirectories, (std::vector<std::string>{"/s/1", "/s/2"}));
  EXPECT_EQ(r->rewriteExpressions, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(r->receivedBytes, -1);
}

TEST_F(RequestLogTest, LaterRequestsKeepTheirLinesWhenTheFirstHadNoValue) {
  PLMRequestLogManager m;
  m.addTCPRecord(3, 3, 1, std::nullopt, "t", 80, std::nullopt, std::nullopt, false, std::nullopt, 0);
  m.updateTCPRecordMethodString(3, "GET", "http://t/1", std::nullopt, std::nullopt, std::nullopt, true);
  m.updateTCPRecordMethodString(3, "GET", "http://t/2", "/s/2", "E", "A", false, "engine-1");
  m.updateTCPRecordAppendRewriteExpression(3, "F", std::nullopt);
  auto col = [&](const char* c) {
    return queryText(dbPath(m), std::string("SELECT ") + c + " FROM request_log_database_table_tcp");
  };
  EXPECT_EQ(col("session_directory"), "\r\n/s/2");
  EXPECT_EQ(col("rewrite_expression"), "\r\nE\n\nF");
  EXPECT_EQ(col("rewrite_action"), "\r\nA\n\n");
  EXPECT_EQ(col("fetch_engine_identifier"), "\r\nengine-1");
}

// A keep-alive connection carries several requests; a header rewrite that changes one
// request's URL is kept on that request's own line, never as another request's URL, so
// the n-th URL, capture and rewritten URL stay one request's.
TEST_F(RequestLogTest, ARewrittenURLStaysOnItsRequestsLine) {
  using Steps = std::function<void(PLMRequestLogManager&, uint64_t)>;
  const auto request = [](const char* url, const char* dir, bool first) {
    return [=](PLMRequestLogManager& m, uint64_t i) {
      m.updateTCPRecordMethodString(i, "GET", url, dir, std::nullopt, std::nullopt, first);
    };
  };
  const auto rewritten = [](const char* url) {
    return [=](PLMRequestLogManager& m, uint64_t i) { m.updateTCPRecordRewrittenURL(i, url); };
  };
  struct Case {
    const char* name;
    std::vector<Steps> steps;
    std::vector<std::string> URLs, rewrittenURLs;
  };
  const Case cases[] = {
      {"the first of two requests rewritten",
       {request("http://t/a", "/s/1", true), rewritten("http://t/a2"), request("http://t/b", "/s/2", false)},
       {"http://t/a", "http://t/b"},
       {"http://t/a2"}},
      {"only the second rewritten",
       {request("http://t/a", "/s/1", true), request("http://t/b", "/s/2", false), rewritten("http://t/b2")},
       {"http://t/a", "http://t/b"},
       {"", "http://t/b2"}},
      {"a second rewrite of one request keeps the first",
       {request("http://t/a", "/s/1", true), rewritten("http://t/a2"), rewritten("http://t/a3")},
       {"http://t/a"},
       {"http://t/a2"}},
      {"no rewrite",
       {request("http://t/a", "/s/1", true), request("http://t/b", "/s/2", false)},
       {"http://t/a", "http://t/b"},
       {""}},
  };
  PLMRequestLogManager m;
  uint64_t index = 200;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    index++;
    ASSERT_TRUE(
        m.addTCPRecord(index, index, 1, std::nullopt, "t", 80, std::nullopt, std::nullopt, false, std::nullopt, 0));
    for (const auto& step : c.steps) step(m, index);
    auto r = reader()->getTCPRecordOfIndex(int64_t(index - 200));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->absoluteURLs, c.URLs);
    EXPECT_EQ(r->sessionDirectories.size(), c.URLs.size());
    EXPECT_EQ(r->rewrittenURLs, c.rewrittenURLs);
  }
}

// A database from before rewritten URLs were kept has no such column: its records read
// as having none, and everything else as before.
TEST_F(RequestLogTest, ARecordWithoutTheRewrittenURLColumnHasNone) {
  PLMRequestLogManager m;
  m.addTCPRecord(5, 5, 1, std::nullopt, "t", 80, std::nullopt, std::nullopt, false, std::nullopt, 0);
  m.updateTCPRecordMethodString(5, "GET", "http://t/a", "/s/1", std::nullopt, std::nullopt, true);
  m.updateTCPRecordMethodString(5, "GET", "http://t/b", "/s/2", std::nullopt, std::nullopt, false);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dbPath(m).c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "ALTER TABLE request_log_database_table_tcp DROP COLUMN rewritten_url;", nullptr, nullptr,
                         nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
  auto r = reader()->getTCPRecordOfIndex(1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->absoluteURLs, (std::vector<std::string>{"http://t/a", "http://t/b"}));
  EXPECT_TRUE(r->rewrittenURLs.empty());
}

// Every later append treats a column still NULL (nothing written yet, or a first
// value that was absent) as empty; without that, NULL || text stays NULL and the
// appended line is lost. One row per case, each on its own connection.
TEST_F(RequestLogTest, LaterAppendsKeepTheirTextWhenTheColumnIsStillEmpty) {
  using Write = std::function<void(PLMRequestLogManager&, uint64_t)>;
  struct Case {
    const char* name;
    Write write;
    const char* column;
    const char* expected;
  };
  const Write firstRequestWithoutValues = [](PLMRequestLogManager& m, uint64_t i) {
    m.updateTCPRecordMethodString(i, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true);
  };
  const Case cases[] = {
      {"second request line after an empty first",
       [&](PLMRequestLogManager& m, uint64_t i) {
         firstRequestWithoutValues(m, i);
         m.updateTCPRecordMethodString(i, "GET", "http://t/2", "/s/2", "E", "A", false, "engine-1");
       },
       "request_method", "\r\nGET"},
      {"second request line without a first",
       [](PLMRequestLogManager& m, uint64_t i) {
         m.updateTCPRecordMethodString(i, "GET", "http://t/2", "/s/2", "E", "A", false, "engine-1");
       },
       "fetch_engine_identifier", "\r\nengine-1"},
      {"rewritten URL on a row without requests",
       [](PLMRequestLogManager& m, uint64_t i) { m.updateTCPRecordRewrittenURL(i, "http://t/2"); }, "rewritten_url",
       "http://t/2"},
      {"rewritten URL after a first request without a URL",
       [&](PLMRequestLogManager& m, uint64_t i) {
         firstRequestWithoutValues(m, i);
         m.updateTCPRecordRewrittenURL(i, "http://t/3");
       },
       "rewritten_url", "http://t/3"},
      {"rewrite expression appended to a fresh row",
       [](PLMRequestLogManager& m, uint64_t i) { m.updateTCPRecordAppendRewriteExpression(i, "F", "A"); },
       "rewrite_expression", "\n\nF"},
      {"rewrite action appended to a fresh row",
       [](PLMRequestLogManager& m, uint64_t i) { m.updateTCPRecordAppendRewriteExpression(i, "F", "A"); },
       "rewrite_action", "\n\nA"},
      {"response header appended to a fresh row",
       [](PLMRequestLogManager& m, uint64_t i) { m.updateTCPRecordResponseHeader(i, "HTTP/1.1 200 OK\r\n", false); },
       "response_header", "HTTP/1.1 200 OK\r\n"},
      {"response header appended after an absent first",
       [](PLMRequestLogManager& m, uint64_t i) {
         m.updateTCPRecordResponseHeader(i, std::nullopt, true);
         m.updateTCPRecordResponseHeader(i, "HTTP/1.1 204 No Content\r\n", false);
       },
       "response_header", "HTTP/1.1 204 No Content\r\n"},
      {"two response headers",
       [](PLMRequestLogManager& m, uint64_t i) {
         m.updateTCPRecordResponseHeader(i, "A\r\n", true);
         m.updateTCPRecordResponseHeader(i, "B\r\n", false);
       },
       "response_header", "A\r\nB\r\n"},
      {"a rewritten URL leaves the request URLs alone",
       [](PLMRequestLogManager& m, uint64_t i) {
         m.updateTCPRecordMethodString(i, "GET", "http://t/1", std::nullopt, std::nullopt, std::nullopt, true);
         m.updateTCPRecordRewrittenURL(i, "http://t/2");
       },
       "absolute_url", "http://t/1"},
  };
  PLMRequestLogManager m;
  uint64_t index = 100;
  for (auto& c : cases) {
    index++;
    ASSERT_TRUE(
        m.addTCPRecord(index, index, 1, std::nullopt, "t", 80, std::nullopt, std::nullopt, false, std::nullopt, 0));
    c.write(m, index);
    EXPECT_EQ(queryText(dbPath(m),
                        std::string("SELECT ") + c.column +
                            " FROM request_log_database_table_tcp WHERE connection_index=" + std::to_string(index)),
              c.expected)
        << c.name;
  }
}

TEST_F(RequestLogTest, RecordingOffStillWritesEngines) {
  PLMUserDefaults::group()->setBool(kPLMVPNNetworkActivityIsOn, false);
  PLMRequestLogManager m;
  ASSERT_TRUE(m.networkActivityDisabled());
  m.addTCPRecord(1, 1, 1, std::nullopt, "t", 80, std::nullopt, std::nullopt, false, std::nullopt, 0);
  m.addUDPRecord(1, 1, std::nullopt, "t", 53);
  m.addDomainRejectedRecordWithFilter("host, t, reject", PLMData{1}, "t");
  m.addJSEngineRecord(9, 2, 1700000000, "engine-9", "tag", std::nullopt);
  m.updateJSEngineRecordLogMessage(9, "");
  EXPECT_FALSE(PLMFiles::exists(*m.eventLogDirectory() + "/9.log")) << "an empty message creates no file";
  m.updateJSEngineRecordLogMessage(9, "hello ");
  m.updateJSEngineRecordLogMessage(9, "world");
  for (const char* table : {"tcp", "udp", "stack"}) {
    EXPECT_EQ(queryText(dbPath(m), std::string("SELECT COUNT(*) FROM request_log_database_table_") + table), "0")
        << table;
  }
  EXPECT_EQ(queryText(dbPath(m), "SELECT engine_log_path FROM request_log_database_table_js_engine"),
            *m.eventLogDirectory() + "/9.log");
  EXPECT_EQ(PLMFiles::readText(*m.eventLogDirectory() + "/9.log"), "hello world");
}

TEST_F(RequestLogTest, ValuesAreBoundNeverPastedIntoStatements) {
  PLMRequestLogManager m;
  std::string hostile = "x'); DROP TABLE request_log_database_table_tcp; --";
  EXPECT_TRUE(m.addTCPRecord(1, 1, 1, std::nullopt, hostile, 80, hostile, std::nullopt, false, std::nullopt, 0));
  EXPECT_TRUE(m.updateTCPRecordClosedReason(1, "it's closed"));
  EXPECT_EQ(queryText(dbPath(m), "SELECT host FROM request_log_database_table_tcp"), hostile);
  EXPECT_EQ(queryText(dbPath(m), "SELECT close_reason FROM request_log_database_table_tcp"), "it's closed");
  EXPECT_FALSE(m.addTCPRecord(1, 1, 1, std::nullopt, "dup", 80, std::nullopt, std::nullopt, false, std::nullopt, 0))
      << "a second insert of one record index is refused";
}

// The engine's mode: writes return at once and land together; every bound value
// (text, NULL, number, blob) arrives as it was given.
TEST_F(RequestLogTest, QueuedWritesLandWithTheirValues) {
  PLMRequestLogManager m;
  m.setWritesQueued(true);
  for (uint64_t i = 1; i <= 50; i++) {
    EXPECT_TRUE(m.addTCPRecord(i, i, 1, std::nullopt, "target-" + std::to_string(i), 80, "it's", std::nullopt, false,
                               std::nullopt, 0));
  }
  const PLMData policy{0, 1, 2, 0xFF};
  EXPECT_TRUE(m.updateTCPRecordFilter(7, "final, direct", 3, std::nullopt, true, std::nullopt, policy, std::nullopt));
  EXPECT_TRUE(m.updateTCPRecordClosedReason(50, "done"));
  m.waitForQueuedWrites();
  EXPECT_EQ(queryText(dbPath(m), "SELECT COUNT(*) FROM request_log_database_table_tcp"), "50");
  EXPECT_EQ(
      queryText(dbPath(m), "SELECT target_address FROM request_log_database_table_tcp WHERE connection_index = 49"),
      "target-49");
  EXPECT_EQ(queryText(dbPath(m), "SELECT host FROM request_log_database_table_tcp WHERE connection_index = 3"), "it's");
  EXPECT_EQ(queryText(dbPath(m), "SELECT hex(policy) FROM request_log_database_table_tcp WHERE connection_index = 7"),
            "000102FF");
  EXPECT_EQ(queryText(dbPath(m),
                      "SELECT filter_triggered_dns FROM request_log_database_table_tcp WHERE connection_index = 7"),
            "1");
  EXPECT_EQ(queryText(dbPath(m),
                      "SELECT policy_error IS NULL FROM request_log_database_table_tcp WHERE connection_index = 7"),
            "1");
  EXPECT_EQ(queryText(dbPath(m), "SELECT close_reason FROM request_log_database_table_tcp WHERE connection_index = 50"),
            "done");
}

// The engine's rows reach the database by themselves, a batch at a time, without a
// wait; a row written before recording was switched off is kept, one after it is not.
TEST_F(RequestLogTest, QueuedRowsLandOnTheirOwnAndKeepTheSwitchTheyWereWrittenUnder) {
  PLMRequestLogManager m;
  m.setNetworkActivityDisabled(false);
  m.setWritesQueued(true);
  EXPECT_TRUE(m.addTCPRecord(1, 1, 1, std::nullopt, "before", 80, std::nullopt, std::nullopt, false, std::nullopt, 0));
  m.setNetworkActivityDisabled(true);
  EXPECT_TRUE(m.addTCPRecord(2, 2, 1, std::nullopt, "after", 80, std::nullopt, std::nullopt, false, std::nullopt, 0));
  m.setNetworkActivityDisabled(false);
  EXPECT_TRUE(m.addTCPRecord(3, 3, 1, std::nullopt, "again", 80, std::nullopt, std::nullopt, false, std::nullopt, 0));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::string rows;
  while (std::chrono::steady_clock::now() < deadline) {
    rows = queryText(dbPath(m), "SELECT group_concat(target_address) FROM request_log_database_table_tcp");
    if (rows == "before,again") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(rows, "before,again");
}

// Every column of a TCP row but its own numbers, as "name=value" (SQLite's quote()).
std::string tcpRowText(const std::string& dbPath, uint64_t index) {
  sqlite3* db = nullptr;
  std::string out = "<no row>";
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* names = nullptr;
    std::string select;
    if (sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info('request_log_database_table_tcp')", -1, &names,
                           nullptr) == SQLITE_OK) {
      while (sqlite3_step(names) == SQLITE_ROW) {
        const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(names, 0));
        if (name == "id" || name == "connection_index") continue;
        select += (select.empty() ? "" : " || ' ' || ") + std::string("'") + name + "=' || quote(" + name + ")";
      }
    }
    sqlite3_finalize(names);
    sqlite3_stmt* row = nullptr;
    const std::string sql = "SELECT " + select + " FROM request_log_database_table_tcp WHERE connection_index = ?";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &row, nullptr) == SQLITE_OK) {
      sqlite3_bind_int64(row, 1, int64_t(index));
      if (sqlite3_step(row) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
    }
    sqlite3_finalize(row);
  }
  sqlite3_close(db);
  return out;
}

// The engine's queued writes join a row's updates into its insert while both wait in one
// batch: each life of a row must end in the row the same calls write one at a time.
TEST_F(RequestLogTest, QueuedRowsEndAsTheSameCallsWrittenOneAtATime) {
  using Life = std::function<void(PLMRequestLogManager&, uint64_t)>;
  auto route = PLMArchiver::archivedDataWithRootObject(PLMValue(PLMArray{PLMValue("Proxy"), PLMValue("ss")}));
  auto add = [](PLMRequestLogManager& m, uint64_t i) {
    m.addTCPRecord(i, 7, 1700000000, "192.168.1.2:50000", "t.example", 443, "t.example", std::nullopt, false,
                   std::nullopt, 0);
  };
  struct Case {
    const char* name;
    Life life;
  };
  const Case cases[] = {
      {"a proxied connection's life",
       [&](PLMRequestLogManager& m, uint64_t i) {
         add(m, i);
         m.updateTCPRecordFilter(i, "final, Proxy", 3, "1.2.3.4", true, "rules", route, std::nullopt);
         m.updateTCPRecordConnectingTime(i, 700000000.25, "10.0.0.1", "10.0.0.1", 8388);
         m.updateTCPRecordForceInterface(i, "eth0", "10.0.0.2");
         m.updateTCPRecordConnectedTime(i, 700000000.75, false);
         m.updateTCPRecordReceived(i, 100, 20);
         m.updateTCPRecordWithDestroyDate(i, 1700000009);
         m.updateTCPRecordClosedReason(i, "closed");
       }},
      {"columns of the insert set again, and one column twice",
       [&](PLMRequestLogManager& m, uint64_t i) {
         add(m, i);
         m.updateTCPRecordOriginalIndex(i, 3);
         m.updateTCPRecordReceived(i, 1, 2);
         m.updateTCPRecordConnectedTime(i, 1.5, false);
         m.updateTCPRecordConnectedTime(i, 2.5, true);
         m.updateTCPRecordReceived(i, 10, 20);
       }},
      {"appended lines between plain updates",
       [&](PLMRequestLogManager& m, uint64_t i) {
         add(m, i);
         m.updateTCPRecordReceived(i, 1, 2);
         m.updateTCPRecordMethodString(i, "GET", "http://t.example/a", std::nullopt, std::nullopt, std::nullopt, true);
         m.updateTCPRecordResponseHeader(i, "HTTP/1.1 200 OK", true);
         m.updateTCPRecordMethodString(i, "POST", "http://t.example/b", std::nullopt, "x", "y", false);
         m.updateTCPRecordResponseHeader(i, "HTTP/1.1 204 No Content", false);
         m.updateTCPRecordResponseHeader(i, "HTTP/1.1 304 Not Modified", true);
         m.updateTCPRecordTLSInfo(i, "TLS 1.3");
         m.updateTCPRecordReceived(i, 30, 40);
       }},
      {"an update while recording is off",
       [&](PLMRequestLogManager& m, uint64_t i) {
         add(m, i);
         m.updateTCPRecordReceived(i, 1, 2);
         m.setNetworkActivityDisabled(true);
         m.updateTCPRecordClosedReason(i, "not recorded");
         m.setNetworkActivityDisabled(false);
         m.updateTCPRecordWithDestroyDate(i, 5);
       }},
      {"a row inserted in an earlier batch",
       [&](PLMRequestLogManager& m, uint64_t i) {
         add(m, i);
         m.waitForQueuedWrites();
         m.updateTCPRecordReceived(i, 5, 6);
         m.updateTCPRecordClosedReason(i, "later");
       }},
      {"another connection's life interleaved",
       [&](PLMRequestLogManager& m, uint64_t i) {
         add(m, i);
         add(m, i + 1000);
         m.updateTCPRecordFilter(i + 1000, "final, Proxy", 5, "1.2.3.5", false, "rules", route, std::nullopt);
         m.updateTCPRecordFilter(i, "final, Proxy", 3, "1.2.3.4", true, "rules", route, std::nullopt);
         m.updateTCPRecordConnectedTime(i, 1.25, false);
         m.updateTCPRecordReceived(i + 1000, 7, 8);
         m.updateTCPRecordReceived(i, 3, 4);
       }},
      {"another row's writes between",
       [&](PLMRequestLogManager& m, uint64_t i) {
         add(m, i);
         m.addUDPRecord(i, 1700000000, std::nullopt, "u.example", 53);
         m.updateTCPRecordRewrittenURL(i + 50, "elsewhere");
         m.updateTCPRecordConnectedTime(i, 3.5, false);
       }},
  };
  const std::vector<std::string> rows = expectQueuedRowsAsWrittenAtOnce(std::span<const Case>(cases));
  for (size_t i = 0; i < rows.size(); i++) EXPECT_NE(rows[i], "<no row>") << cases[i].name;
}

// A connection's facts gathered in its row (PLMTCPRecordRow) and handed over with the
// log's batches must end in the row the same facts written one at a time leave: whole
// in one batch, over several, with the row's insert written before, and with writes of
// the row by index between them, which keep their place in its order.
TEST_F(RequestLogTest, GatheredRowsEndAsTheSameFactsWrittenOneAtATime) {
  using Life = std::function<void(PLMRequestLogManager&, uint64_t)>;
  const PLMData route = PLMArchiver::archivedDataWithRootObject(PLMValue(PLMArray{PLMValue("Proxy"), PLMValue("ss")}));
  auto add = [](PLMRequestLogManager& m, uint64_t i) {
    return m.addTCPRecordRow(i, 7, 1700000000, "192.168.1.2:50000", "t.example", 443, "t.example", std::nullopt, false,
                             std::nullopt, 0);
  };
  struct Case {
    const char* name;
    Life life;
    std::vector<std::string> expected;  // parts of the row
  };
  const Case cases[] = {
      {"a connection's whole life in one batch",
       [&](PLMRequestLogManager& m, uint64_t i) {
         auto r = add(m, i);
         r->setFilter("final, Proxy", 3, "1.2.3.4", true, "rules", route, std::nullopt);
         r->setRelayServerDomain("ss.example");
         r->setConnectingTime(700000000.25, "10.0.0.1", "10.0.0.1", 8388);
         r->setConnected("eth0", "10.0.0.2", 700000000.75, false);
         r->setEnded(100, 20, 1700000009);
         r->setClosedReason("closed");
       },
       {"filter='final, Proxy'", "relay_server_domain='ss.example'", "relay_port=8388", "via_address='10.0.0.2'",
        "connected_date=700000000.75", "rx=100 tx=20", "destroy_date=1700000009", "close_reason='closed'"}},
      {"its insert written in an earlier batch",
       [&](PLMRequestLogManager& m, uint64_t i) {
         auto r = add(m, i);
         m.waitForQueuedWrites();
         r->setFilter("final, DIRECT", 0, std::nullopt, false, std::nullopt, std::nullopt, "no route");
         r->setConnected(std::nullopt, std::nullopt, 1.5, true);
         r->setEnded(5, 6, 1700000001);
       },
       {"filter='final, DIRECT'", "policy_error='no route'", "connected_date=1.5", "fast_open=1", "rx=5 tx=6"}},
      {"facts over several batches, one set twice",
       [&](PLMRequestLogManager& m, uint64_t i) {
         auto r = add(m, i);
         r->setConnectingTime(2.25, "10.0.0.1", std::nullopt, 80);
         m.waitForQueuedWrites();
         r->setConnected("eth0", "10.0.0.2", 2.5, false);
         r->setClosedReason("first");
         m.waitForQueuedWrites();
         r->setClosedReason("second");
         r->setEnded(7, 8, 1700000002);
       },
       {"connecting_date=2.25", "connected_date=2.5", "close_reason='second'", "rx=7 tx=8"}},
      {"writes by index between the facts",
       [&](PLMRequestLogManager& m, uint64_t i) {
         auto r = add(m, i);
         r->setConnectingTime(3.25, "10.0.0.1", "10.0.0.1", 443);
         m.modifyTCPRecordRelayAddress(i, "10.0.0.9");
         r->setClosedReason("gathered first");
         m.updateTCPRecordClosedReason(i, "by index");
         m.updateTCPRecordTLSInfo(i, "TLS 1.3");
         r->setEnded(9, 10, 1700000003);
         m.updateTCPRecordReceived(i, 11, 12);
         r->setRelayServerDomain("late.example");
       },
       {"relay_address='10.0.0.9'", "close_reason='by index'", "tls_info='TLS 1.3'", "rx=11 tx=12",
        "destroy_date=1700000003", "relay_server_domain='late.example'"}},
      {"recording switched off between facts",
       [&](PLMRequestLogManager& m, uint64_t i) {
         auto r = add(m, i);
         r->setConnectingTime(4.25, "10.0.0.1", std::nullopt, 443);
         m.setNetworkActivityDisabled(true);
         r->setClosedReason("not recorded");
         m.setNetworkActivityDisabled(false);
         r->setEnded(13, 14, 1700000004);
       },
       {"connecting_date=4.25", "close_reason=NULL", "rx=13 tx=14"}},
  };
  const std::vector<std::string> rows = expectQueuedRowsAsWrittenAtOnce(std::span<const Case>(cases));
  for (size_t i = 0; i < rows.size(); i++) {
    for (const auto& part : cases[i].expected) EXPECT_THAT(rows[i], testing::HasSubstr(part)) << cases[i].name;
  }
}

// The row's facts reach the database by themselves with the log's batches, whether
// its flow still holds it or let it go, and a fact set after a batch took the row's
// earlier ones comes with a later batch.
TEST_F(RequestLogTest, GatheredFactsLandWithoutAWait) {
  PLMRequestLogManager m;
  m.setNetworkActivityDisabled(false);
  m.setWritesQueued(true);
  auto row = m.addTCPRecordRow(1, 1, 1, std::nullopt, "kept", 80, std::nullopt, std::nullopt, false, std::nullopt, 0);
  m.addTCPRecordRow(2, 2, 1, std::nullopt, "let go", 80, std::nullopt, std::nullopt, false, std::nullopt, 0)
      ->setClosedReason("gone");
  row->setConnectingTime(1.25, "10.0.0.1", std::nullopt, 80);
  auto waitFor = [&](const std::string& sql, const std::string& want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string got;
    while (std::chrono::steady_clock::now() < deadline) {
      got = queryText(dbPath(m), sql);
      if (got == want) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return got;
  };
  const std::string reasons =
      "SELECT group_concat(ifnull(close_reason, '-') || ' ' || ifnull(connecting_date, '-')) FROM "
      "request_log_database_table_tcp";
  EXPECT_EQ(waitFor(reasons, "- 1.25,gone -"), "- 1.25,gone -");
  row->setClosedReason("later");
  EXPECT_EQ(waitFor(reasons, "later 1.25,gone -"), "later 1.25,gone -");
}

// Rows gathered by their flows get their ids in the order the connections came, also
// beside rows inserted by index (the screens list rows by id).
TEST_F(RequestLogTest, GatheredRowsKeepTheOrderOfTheirConnections) {
  PLMRequestLogManager m;
  m.setNetworkActivityDisabled(false);
  m.setWritesQueued(true);
  auto gathered = [&](uint64_t i) {
    return m.addTCPRecordRow(i, i, 1, std::nullopt, "t", 80, std::nullopt, std::nullopt, false, std::nullopt, 0);
  };
  auto first = gathered(11);
  m.addTCPRecord(12, 12, 1, std::nullopt, "t", 80, std::nullopt, std::nullopt, false, std::nullopt, 0);
  auto third = gathered(13);
  auto fourth = gathered(14);
  fourth->setClosedReason("closed");
  third->setClosedReason("closed");
  m.waitForQueuedWrites();
  EXPECT_EQ(queryText(dbPath(m),
                      "SELECT group_concat(connection_index) FROM (SELECT connection_index FROM "
                      "request_log_database_table_tcp ORDER BY id)"),
            "11,12,13,14");
}

// A batch's inserts of one layout are written several rows to a statement: each row
// must end as the same calls written one at a time leave it, and a row refused (its
// connection's index already has a row) must cost only itself, leaving no gap in the
// ids the readers count rows by. Rows gathered by their flows bind their values
// straight from the rows, each row's texts its own, also when the statement is run
// again one row at a time or an update by index joins one.
TEST_F(RequestLogTest, RowsInsertedTogetherEndAsWrittenOneAtATime) {
  PLMRequestLogManager m;
  m.setNetworkActivityDisabled(false);
  auto life = [&](uint64_t i, uint64_t k, bool other, bool gathered) {
    if (gathered) {
      auto row = m.addTCPRecordRow(i, k, 1700000000 + int64_t(k), "192.168.1.2:" + std::to_string(k),
                                   "t" + std::to_string(k), 443, std::nullopt, std::nullopt, false, std::nullopt, 0);
      row->setConnectingTime(700000000.5 + double(k), "10.0.0.1", std::nullopt, uint16_t(k));
      if (other) m.updateTCPRecordTLSInfo(i, "TLS 1.3");
      row->setEnded(k * 3, k * 5, 1700000100 + int64_t(k));
      return;
    }
    m.addTCPRecord(i, k, 1700000000 + int64_t(k), "192.168.1.2:" + std::to_string(k), "t" + std::to_string(k), 443,
                   std::nullopt, std::nullopt, false, std::nullopt, 0);
    m.updateTCPRecordConnectingTime(i, 700000000.5 + double(k), "10.0.0.1", std::nullopt, uint16_t(k));
    if (other) m.updateTCPRecordTLSInfo(i, "TLS 1.3");
    m.updateTCPRecordEnded(i, k * 3, k * 5, 1700000100 + int64_t(k));
  };
  struct Case {
    uint64_t count;
    uint64_t other;         // the k-th row (1 on) of another layout, 0 for none
    uint64_t again;         // (queued only) before the k-th row, a life of row 1's index
    bool gathered = false;  // (queued only) the rows gathered by their flows
  };
  // Runs of one row, a few, a whole statement's and past it; the other layout and the
  // refused row break them.
  const Case cases[] = {{1, 0, 0},        {3, 0, 0},         {32, 0, 0},       {40, 0, 0},
                        {40, 17, 0},      {40, 0, 9},        {40, 33, 36},     {3, 0, 0, true},
                        {40, 0, 0, true}, {40, 17, 0, true}, {40, 0, 9, true}, {40, 33, 36, true}};
  uint64_t alone = 1, together = 10001;
  for (const auto& c : cases) {
    m.setWritesQueued(false);
    for (uint64_t k = 1; k <= c.count; k++) life(alone + k - 1, k, k == c.other, false);
    m.setWritesQueued(true);
    for (uint64_t k = 1; k <= c.count; k++) {
      if (k == c.again) life(1, k, k == c.other, c.gathered);
      life(together + k - 1, k, k == c.other, c.gathered);
    }
    m.waitForQueuedWrites();
    const std::string range =
        " FROM request_log_database_table_tcp WHERE connection_index >= " + std::to_string(together) +
        " AND connection_index < " + std::to_string(together + c.count);
    EXPECT_EQ(queryText(dbPath(m), "SELECT count(*) || ' ' || (max(id) - min(id) + 1)" + range),
              std::to_string(c.count) + " " + std::to_string(c.count))
        << c.count << " rows";
    for (uint64_t i = 0; i < c.count; i++) {
      EXPECT_EQ(tcpRowText(dbPath(m), together + i), tcpRowText(dbPath(m), alone + i)) << c.count << " rows, row " << i;
    }
    alone += c.count;
    together += c.count;
  }
  // The refused lives left row 1 as it was.
  EXPECT_EQ(tcpRowText(dbPath(m), 1), tcpRowText(dbPath(m), 10001));
  EXPECT_EQ(queryText(dbPath(m), "SELECT max(id) = count(*) FROM request_log_database_table_tcp"), "1");
}

// A connection's end written in one update leaves the row the two updates it stands for
// leave, alone and queued, whether its insert still waits or was written before.
TEST_F(RequestLogTest, AnEndedConnectionsOneUpdateLeavesTheRowOfItsTwo) {
  PLMRequestLogManager m;
  m.setNetworkActivityDisabled(false);
  auto add = [&](uint64_t i) {
    m.addTCPRecord(i, 7, 1700000000, "192.168.1.2:50000", "t.example", 443, std::nullopt, std::nullopt, false,
                   std::nullopt, 0);
  };
  for (bool queued : {false, true}) {
    m.setWritesQueued(queued);
    for (bool flushedFirst : {false, true}) {
      const uint64_t two = (queued ? 10 : 0) + (flushedFirst ? 5 : 1), one = two + 1;
      add(two);
      add(one);
      if (flushedFirst) m.waitForQueuedWrites();
      m.updateTCPRecordReceived(two, 1234, 56);
      m.updateTCPRecordWithDestroyDate(two, 1700000009);
      m.updateTCPRecordEnded(one, 1234, 56, 1700000009);
      m.waitForQueuedWrites();
      const std::string row = tcpRowText(dbPath(m), two);
      EXPECT_NE(row.find("rx=1234 tx=56"), std::string::npos) << row;
      EXPECT_NE(row.find("destroy_date=1700000009"), std::string::npos) << row;
      EXPECT_EQ(tcpRowText(dbPath(m), one), row) << "queued " << queued << ", insert written first " << flushedFirst;
    }
  }
}

// A connection's connect written in one update leaves the row its interface's and its
// time's updates leave, alone and queued, whether its insert still waits or was written
// before, and with no bound address (the interface's update then writes nothing).
TEST_F(RequestLogTest, AConnectsOneUpdateLeavesTheRowOfItsTwo) {
  PLMRequestLogManager m;
  m.setNetworkActivityDisabled(false);
  auto add = [&](uint64_t i) {
    m.addTCPRecord(i, 7, 1700000000, "192.168.1.2:50000", "t.example", 443, std::nullopt, std::nullopt, false,
                   std::nullopt, 0);
  };
  uint64_t two = 100;
  for (bool queued : {false, true}) {
    m.setWritesQueued(queued);
    for (bool flushedFirst : {false, true}) {
      for (const std::optional<std::string>& address :
           {std::optional<std::string>("10.0.0.2"), std::optional<std::string>()}) {
        const uint64_t one = two + 1;
        add(two);
        add(one);
        if (flushedFirst) m.waitForQueuedWrites();
        m.updateTCPRecordForceInterface(two, "eth0", address);
        m.updateTCPRecordConnectedTime(two, 700000000.75, true);
        m.updateTCPRecordConnected(one, "eth0", address, 700000000.75, true);
        m.waitForQueuedWrites();
        const std::string row = tcpRowText(dbPath(m), two);
        EXPECT_NE(row.find("connected_date=700000000.75 "), std::string::npos) << row;
        EXPECT_NE(row.find("fast_open=1"), std::string::npos) << row;
        EXPECT_EQ(row.find("via_address='10.0.0.2'") != std::string::npos, address.has_value()) << row;
        EXPECT_EQ(tcpRowText(dbPath(m), one), row)
            << "queued " << queued << ", insert written first " << flushedFirst << ", address " << address.has_value();
        two += 2;
      }
    }
  }
}

// The engine's threads go on writing while the process exits: what a write is made
// of must outlive the static destructors that run on the exiting thread.
TEST_F(RequestLogTest, WritesMayRunWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A write that reads a destroyed static is reported by the child's sanitizer, which
  // then ends the child. The report must not wait for the loader's list of modules,
  // which the leak check at exit holds while it waits for the lock the report holds:
  // the child reads the list once before (symbolizing one address), and an alarm ends
  // it should it hang all the same.
  EXPECT_EXIT(
      {
        alarm(30);
        plm::test::loadSanitizerModuleList();
        auto* m = new PLMRequestLogManager();  // lives as long as the process, as the shared one
        m->addTCPRecord(1, 1, 1, std::nullopt, "target", 80, "host", std::nullopt, false, std::nullopt, 0);
        static std::atomic<int> writes{0};
        std::thread([m] {
          for (;;) {
            m->updateTCPRecordRewrittenURL(1, "x");
            m->updateTCPRecordFilter(1, "final, direct", 1, std::nullopt, false, std::nullopt, std::nullopt,
                                     std::nullopt);
            writes++;
          }
        }).detach();
        while (writes < 20) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), ::testing::_);
}

TEST_F(RequestLogTest, RowsBecomeRecords) {
  PLMRequestLogManager m;
  auto route = PLMArchiver::archivedDataWithRootObject(PLMValue(PLMArray{PLMValue("Proxy"), PLMValue("direct")}));
  m.addTCPRecord(12, 0, 1700000000, "192.168.1.2:50000", "t.example", 443, "t.example", std::nullopt, true, "*.example",
                 0);
  m.updateTCPRecordFilter(12, "host-suffix, example, Proxy", 3, "1.2.3.4", true, "rules", route, std::nullopt);
  m.updateTCPRecordConnectingTime(12, 700000000.25, "10.0.0.1", std::nullopt, 8388);
  m.updateTCPRecordConnectedTime(12, 700000000.75, true);
  m.updateTCPRecordReceived(12, 100, 20);
  m.updateTCPRecordForceInterface(12, "eth0", std::nullopt);  // no address: nothing written
  m.addUDPRecord(1, 1700000000, std::nullopt, "u.example", 53);
  m.updateUDPRecordRelayAddress(1, PLMRequestInfoRemoteUDPOverTCP, 0);
  m.updateUDPRecordReceived(1, 0, 0);
  m.addDomainRejectedRecordWithFilter("host, ads.example, reject", route, "ads.example");

  auto r = reader();
  auto tcp = r->getTCPRecordOfIndex(1);
  ASSERT_TRUE(tcp);
  EXPECT_EQ(tcp->type, 1u);
  EXPECT_EQ(tcp->index, 12);
  EXPECT_EQ(tcp->originalIndex, 12) << "an original index of 0 reads as the record's own";
  EXPECT_DOUBLE_EQ(tcp->handshake, 0.5);
  ASSERT_TRUE(tcp->connectingDate && tcp->connectedDate);
  EXPECT_NE(*tcp->connectingDate, *tcp->connectedDate);
  EXPECT_EQ(tcp->connectingDate->size(), 12u) << *tcp->connectingDate;  // HH:mm:ss.SSS
  EXPECT_TRUE(tcp->mitmEnabled);
  EXPECT_EQ(tcp->mitmPattern, "*.example");
  EXPECT_TRUE(tcp->fastOpenSuccess);
  EXPECT_TRUE(tcp->filterTriggeredDNS);
  EXPECT_EQ(tcp->filterResourceTag, "rules");
  EXPECT_EQ(tcp->policyRoute, (std::vector<std::string>{"Proxy", "direct"}));
  EXPECT_EQ(tcp->relayPort, 8388);
  EXPECT_EQ(tcp->targetPort, 443);
  EXPECT_FALSE(tcp->boundInterface);
  EXPECT_TRUE(tcp->birthDate()->ends_with("  @192.168.1.2:50000")) << *tcp->birthDate();

  auto udp = r->getUDPRecordOfIndex(1);
  ASSERT_TRUE(udp);
  EXPECT_EQ(udp->relayAddress, PLMRequestInfoRemoteUDPOverTCP);
  EXPECT_EQ(udp->receivedBytes, 0);
  auto stack = r->getStackRecordOfIndex(1);
  ASSERT_TRUE(stack);
  EXPECT_EQ(stack->domain, "ads.example");
  EXPECT_EQ(stack->policyRoute->back(), "direct");

  auto beyond = r->getTCPRecordOfIndex(99);
  ASSERT_TRUE(beyond) << "an id past the rows answers an empty record";
  EXPECT_EQ(beyond->type, 1u);
  EXPECT_FALSE(beyond->targetAddress);
  EXPECT_EQ(r->numberOfRowsInTCPRecords(), 1);
  EXPECT_EQ(r->numberOfRowsInStackRecords(), 1);
}

TEST_F(RequestLogTest, StoredTextsSplitIntoPerRequestEntries) {
  PLMRequestLogManager m;
  m.addTCPRecord(1, 1, 1, std::nullopt, "t", 80, std::nullopt, std::nullopt, false, std::nullopt, 0);
  sqlite3* db = m.getCurrentDatabase();
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE request_log_database_table_tcp SET rewrite_expression = char(10,10) || 'A' || "
                         "char(13,10,13,10) || 'B', session_directory = 'X' || char(13,10,13,10) || 'Y', "
                         "absolute_url = 'X' || char(13,10,13,10) || 'Y'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto r = reader()->getTCPRecordOfIndex(1);
  EXPECT_EQ(r->rewriteExpressions, (std::vector<std::string>{"A", "", "B"}));
  // Directories stay aligned with the URLs: the second request had no capture.
  EXPECT_EQ(r->sessionDirectories, (std::vector<std::string>{"X", "", "Y"}));
  EXPECT_EQ(r->absoluteURLs, (std::vector<std::string>{"X", "", "Y"}));
}

TEST_F(RequestLogTest, TrafficTotalsCountFirstRecordsAndSkipUncounted) {
  PLMRequestLogManager m;
  struct Row {
    uint64_t index, original;
    int64_t rx, tx;
  } rows[] = {{5, 5, 100, 10}, {6, 5, 200, 20}, {7, 0, 300, 30}};
  for (auto& row : rows) {
    m.addTCPRecord(row.index, row.original, 1, std::nullopt, "t.example", 443, std::nullopt, std::nullopt, false,
                   std::nullopt, 0);
    m.updateTCPRecordReceived(row.index, row.rx, row.tx);
  }
  m.addUDPRecord(1, 1, std::nullopt, "u.example", 53);  // -1/-1: never counted
  m.addUDPRecord(2, 1, std::nullopt, "u.example", 53);
  m.updateUDPRecordReceived(2, 0, 0);

  auto r = reader();
  sqlite3* db = r->openDatabaseOfFileURL(r->URLsOfAllDatabases().front());
  ASSERT_NE(db, nullptr);
  auto tcp = r->getAllTCPTrafficInfoFromDatabase(db);
  ASSERT_TRUE(tcp && tcp->count("t.example"));
  EXPECT_EQ(tcp->at("t.example")->connectionCount, 1u);
  EXPECT_EQ(tcp->at("t.example")->download, 600u);
  EXPECT_EQ(tcp->at("t.example")->upload, 60u);
  auto udp = r->getAllUDPTrafficInfoFromDatabase(db);
  ASSERT_TRUE(udp && udp->count("u.example"));
  EXPECT_EQ(udp->at("u.example")->connectionCount, 1u);
  EXPECT_EQ(udp->at("u.example")->download, 0u);
  EXPECT_EQ(udp->at("u.example")->type, 1u);
  PLMRequestLogManager::closeDatabase(db);
  EXPECT_FALSE(r->getAllTCPTrafficInfoFromDatabase(nullptr));
}

TEST_F(RequestLogTest, EnginesAndTheirRequests) {
  PLMRequestLogManager m;
  m.addJSEngineRecord(4, 3, 1700000000, "engine-4", "my task", "desc", "2 MB", "/scripts/a.js");
  m.updateJSEngineRecordLogMessage(4, "line one\n");
  m.updateJSEngineRecordForceStop(4, true);
  m.updateJSEngineRecordReleaseDate(4, 1700000060, 2);
  m.addJSEngineRecord(5, 3, 1700000000, "engine-5", std::nullopt, std::nullopt);
  ASSERT_EQ(sqlite3_exec(m.getCurrentDatabase(),
                         "UPDATE request_log_database_table_js_engine SET engine_log_path = 'a' || char(10) || 'b' "
                         "WHERE engine_index = 5",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  m.addTCPRecord(1, 1, 1, std::nullopt, "t", 80, std::nullopt, std::nullopt, false, std::nullopt, 1);
  m.updateTCPRecordMethodString(1, "GET", "http://t/x", std::nullopt, std::nullopt, std::nullopt, true, "engine-4");

  auto r = reader();
  EXPECT_EQ(r->numberOfRowsInEngineRecords(), 2);
  auto e = r->getEngineRecordOfIdentifier("engine-4");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->engineIndex, 4);
  EXPECT_TRUE(e->forceStopped);
  EXPECT_EQ(e->requestCount, 2);
  EXPECT_EQ(e->releaseTimestamp, 1700000060);
  EXPECT_EQ(e->createdDate->size(), 19u) << *e->createdDate;  // yyyy/MM/dd HH:mm:ss
  EXPECT_EQ(e->engineLogs, "line one\n") << "a path reads the log file";
  EXPECT_EQ(r->getEngineRecordOfIndex(2)->engineLogs, "a\nb") << "a multi-line text is the log itself";

  sqlite3* db = r->openDatabaseOfFileURL(r->URLsOfAllDatabases().front());
  auto requests = r->getReuestURLOfFetchEngineIdentifier("engine-4", db);
  ASSERT_TRUE(requests);
  ASSERT_EQ(requests->size(), 1u);
  EXPECT_EQ(requests->front()->absoluteURLs, std::vector<std::string>{"http://t/x"});
  EXPECT_FALSE(r->getReuestURLOfFetchEngineIdentifier("engine-5", db));
  PLMRequestLogManager::closeDatabase(db);
}

TEST_F(RequestLogTest, ReaderFollowsNewRunsAndRemovesOlderOnes) {
  PLMFiles::createDirectories(logDir());
  double base = PLMDate::now().unixSeconds() - 10000;
  for (int hour : {10, 11, 12}) {
    std::string db = logDir() + "/2025-03-07-" + std::to_string(hour) + "0000.db";
    PLMFiles::writeFile(db, "", 0);
    PLMFiles::writeFile(db + "-shm", "", 0);
    PLMFiles::setCreationDate(db, PLMDate::fromUnix(base + hour * 100));
  }
  auto r = reader();
  auto urls = r->URLsOfAllDatabases();
  ASSERT_EQ(urls.size(), 3u);
  EXPECT_TRUE(urls[0].ends_with("120000.db"));
  EXPECT_TRUE(urls[2].ends_with("100000.db"));
  EXPECT_EQ(r->currentReadURL(), urls[0]);
  EXPECT_EQ(r->reloadForRead(), urls[0]);

  PLMRequestLogManager run;  // the tunnel starts again
  EXPECT_EQ(r->reloadForRead(), dbPath(run));
  EXPECT_EQ(r->subHTTPRecordDirectory(), recordDir() + "/" + run.runName());

  r->removeAllDatabasesEarlierThanDatabase(urls[1]);
  EXPECT_TRUE(PLMFiles::exists(urls[1]));
  EXPECT_FALSE(PLMFiles::exists(urls[2]));
  EXPECT_FALSE(PLMFiles::exists(urls[2] + "-shm"));
  r->removeAllDatabasesEarlierThanDatabase(logDir() + "/unknown.db");
  EXPECT_TRUE(PLMFiles::exists(urls[1]));
  r->closeForFinishedRead();
  EXPECT_FALSE(r->currentReadURL());
  EXPECT_EQ(r->numberOfRowsInTCPRecords(), 0);
}

// ---- HTTP session directories ----

TEST_F(RequestLogTest, CaptureMakesSessionDirectoryAndAppends) {
  PLMRequestLogManager m;
  auto dir = m.addHTTPRecord(42, "https://a.example/x?q=1", PLMDate::now());
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, recordDir() + "/" + m.runName() + "/42");
  for (const char* f : {"basic", "request_headers", "request_body", "response_headers", "response_body"}) {
    EXPECT_TRUE(PLMFiles::isRegularFile(*dir + "/" + f)) << f;
  }
  EXPECT_EQ(PLMFiles::readText(*dir + "/basic"), "https://a.example/x?q=1");
  PLMData head(100, 'h'), body(1000, 'b');
  EXPECT_TRUE(m.updateHTTPRecordRequestHeaders(42, head));
  EXPECT_TRUE(m.updateHTTPRecordRequestBody(42, PLMData{1, 2, 3}));
  EXPECT_TRUE(m.updateHTTPRecordRequestBody(42, PLMData{4, 5, 6, 7}));
  EXPECT_EQ(PLMFiles::readFile(*dir + "/request_body")->size(), 7u);
  EXPECT_FALSE(m.updateHTTPRecordResponseHeaders(43, head)) << "no session 43";
  EXPECT_FALSE(PLMFiles::exists(recordDir() + "/" + m.runName() + "/43"));
  EXPECT_FALSE(m.updateHTTPRecordResponseBody(42, std::nullopt));

  auto r = reader();
  auto full = r->getFullHTTPRecordOfSessionDirectory(*dir);
  EXPECT_EQ(full.absoluteURL, "https://a.example/x?q=1");
  EXPECT_EQ(full.upSize, 107);
  EXPECT_EQ(full.requestBodySize, 7);
  EXPECT_EQ(full.downSize, 0);
  EXPECT_TRUE(full.requestDate);
  EXPECT_EQ(r->numberOfRowsInHTTPRecords(), 1);
  auto byIndex = r->getHTTPRecordOfIndex(42);
  EXPECT_EQ(byIndex.index, 42);
  EXPECT_EQ(byIndex.requestHeaders, head);
  EXPECT_FALSE(r->getHTTPRecordOfIndex(41).absoluteURL);
  EXPECT_FALSE(r->getSimpleHTTPRecordOfSessionDirectory(*dir).requestBodyFileURL);

  // A number that has its record already is not made again: the record keeps its files.
  EXPECT_FALSE(m.addHTTPRecord(42, "https://b.example/", PLMDate::now()));
  EXPECT_EQ(PLMFiles::readText(*dir + "/basic"), "https://a.example/x?q=1");
  EXPECT_EQ(PLMFiles::readFile(*dir + "/request_body")->size(), 7u);
}

TEST_F(RequestLogTest, DumpedFoldersValidateAndImportDatedBack) {
  std::string folder = home_->path() + "/dump";
  auto r = reader();
  EXPECT_FALSE(r->validateDumpedHTTPRecordOfURL(std::nullopt));
  PLMFiles::createDirectories(folder);
  EXPECT_FALSE(r->validateDumpedHTTPRecordOfURL(folder)) << "empty folder";
  for (const char* entry : {"0", "1"}) {
    PLMFiles::createDirectories(folder + "/" + entry);
    PLMFiles::writeFile(folder + "/" + entry + "/basic", "u", 1);
  }
  PLMFiles::writeFile(folder + "/0/request_headers", "", 0);
  EXPECT_FALSE(r->validateDumpedHTTPRecordOfURL(folder)) << "entry 1 lacks request_headers";
  PLMFiles::writeFile(folder + "/1/request_headers", "", 0);
  EXPECT_TRUE(r->validateDumpedHTTPRecordOfURL(folder));

  ASSERT_TRUE(r->importHTTPRecordFromURL(folder));
  auto imported = plm_entriesByCreationDate(recordDir());
  ASSERT_EQ(imported->size(), 1u);
  EXPECT_TRUE(PLMFiles::lastPathComponent(imported->front().path).starts_with("O-"));
  EXPECT_LT(imported->front().created.unixSeconds(), PLMDate::now().unixSeconds() - 315359000);
  EXPECT_EQ(PLMFiles::readText(imported->front().path + "/1/basic"), "u");
  EXPECT_FALSE(r->importHTTPRecordFromURL(home_->path() + "/missing"));
  EXPECT_EQ(plm_entriesByCreationDate(recordDir())->size(), 1u) << "a failed import leaves nothing";
}

// A received folder may link to files outside it; what the import copies leaves again
// with an export, so only the folder's own regular files come in.
TEST_F(RequestLogTest, AnImportedFolderBringsItsOwnFilesAndNoLinkedOnes) {
  namespace fs = std::filesystem;
  const std::string outside = home_->path() + "/outside", folder = home_->path() + "/received";
  PLMFiles::createDirectories(outside + "/keys");
  PLMFiles::writeFile(outside + "/key.pem", "PRIVATE KEY", 11);
  PLMFiles::writeFile(outside + "/keys/other.pem", "PRIVATE KEY", 11);
  PLMFiles::createDirectories(folder + "/0");
  PLMFiles::writeFile(folder + "/0/basic", "https://a.example/", 18);
  PLMFiles::writeFile(folder + "/0/request_headers", "GET / HTTP/1.1", 14);
  struct Link {
    const char* at;
    std::string to;
  };
  for (const Link& link : std::initializer_list<Link>{{"/0/response_body", outside + "/key.pem"},
                                                      {"/0/notes", "../../outside/key.pem"},
                                                      {"/0/keys", outside + "/keys"},
                                                      {"/1", outside + "/keys"},
                                                      {"/0/dangling", outside + "/gone"}})
    fs::create_symlink(link.to, folder + link.at);
  PLMFiles::createDirectories(folder + "/0/nested");
  PLMFiles::writeFile(folder + "/0/nested/part", "x", 1);
  auto r = reader();
  ASSERT_TRUE(r->importHTTPRecordFromURL(folder));
  auto imported = plm_entriesByCreationDate(recordDir());
  ASSERT_EQ(imported->size(), 1u);
  const std::string copy = imported->front().path;
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(copy)) {
    found.push_back(entry.path().lexically_relative(copy).string());
    EXPECT_FALSE(entry.is_symlink()) << found.back();
    if (entry.is_regular_file()) EXPECT_NE(PLMFiles::readText(entry.path()), "PRIVATE KEY") << found.back();
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"0", "0/basic", "0/nested", "0/nested/part", "0/request_headers"}));
  EXPECT_EQ(PLMFiles::readText(copy + "/0/basic"), "https://a.example/");
}

// A received folder may claim more than a machine holds (a sparse file of a terabyte):
// the import copies in blocks, stops at its limit with a reason that says so, and
// leaves nothing of what it began.
TEST_F(RequestLogTest, AnImportPastItsLimitIsRefusedAndLeavesNothing) {
  const std::string folder = home_->path() + "/received";
  PLMFiles::createDirectories(folder + "/0");
  PLMFiles::writeFile(folder + "/0/basic", "https://a.example/", 18);
  PLMFiles::writeFile(folder + "/0/request_headers", "GET / HTTP/1.1", 14);
  const std::string huge = folder + "/0/response_body";
  const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t(1) << 40), 0);
  ::close(fd);
  auto r = reader();
  PLMError error;
  EXPECT_FALSE(r->importHTTPRecordFromURL(folder, &error));
  EXPECT_NE(error.message.find("GiB"), std::string::npos) << error.message;
  auto imported = plm_entriesByCreationDate(recordDir());
  EXPECT_TRUE(!imported || imported->empty()) << "a refused import leaves its folder";
}

}  // namespace

// A real bound as fixed decimals reads back as to_chars writes it, bound at once or
// recorded and replayed: the ends of the integer road (a carry into the units, halves
// that round to even, the largest values it takes, tiny fractions) and random values of
// the kinds of times the log keeps.
TEST(PLMSQLiteStatementFixed, ReadsAsToCharsWritesIt) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  {
    PLMSQLiteStatement select(db, "SELECT ?;");
    ASSERT_TRUE(select.ok());
    auto bound = [&](double v, int decimals, bool recorded) {
      if (recorded) {
        PLMSQLiteStatement values = PLMSQLiteStatement::recorder();
        values.bindFixed(1, v, decimals);
        values.replayBindings(select);
      } else {
        select.bindFixed(1, v, decimals);
      }
      std::string text = select.step() == SQLITE_ROW ? select.text(0).value_or("<null>") : "<no row>";
      select.reset();
      return text;
    };
    auto expected = [](double v, int decimals) {
      char buf[400];
      const auto made = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
      return std::string(buf, made.ptr);
    };
    std::vector<std::pair<double, int>> cases;
    for (double v : {0.0,
                     -0.0,
                     0.9999995,
                     0.99999949999999,
                     0.0000005,
                     0.0000015,
                     0.0000025,
                     1.0 / 128,
                     3.0 / 128,
                     5e-324,
                     1e-300,
                     -1e-7,
                     700000000.75,
                     788600000.0078125,
                     9007199253.9999995,
                     9007199254.5,
                     1e300,
                     -123.456789,
                     std::numeric_limits<double>::infinity(),
                     std::nan("")}) {
      for (int decimals : {0, 1, 6, 9, 12}) cases.emplace_back(v, decimals);
    }
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> times(0, 1e9), small(0, 10);
    for (int i = 0; i < 2000; i++) {
      cases.emplace_back(times(random), 6);
      cases.emplace_back(small(random), 6);
      cases.emplace_back(788600000 + double(random() % 1000000) / 128, 6);
    }
    for (const auto& [v, decimals] : cases) {
      const std::string want = expected(v, decimals);
      EXPECT_EQ(bound(v, decimals, false), want) << v << " to " << decimals;
      EXPECT_EQ(bound(v, decimals, true), want) << v << " to " << decimals << ", recorded";
    }
  }
  sqlite3_close(db);
}
