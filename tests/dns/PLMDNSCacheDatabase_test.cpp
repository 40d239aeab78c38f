// The cache file: its name and place, start-up clean-up, settings, table layout, the
// row operations, and what the application's reader sees through sqlite3.
#include "dns/PLMDNSCacheDatabase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "DNSTestSupport.h"

using namespace plm::test;

namespace {

class PLMDNSCacheDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/plm-dns-cache-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string sqlite(const std::string& file, const std::string& sql) const {
    std::string out;
    runCommand("sqlite3 -separator '|' '" + dir_ + "/" + file + "' \"" + sql + "\" 2>&1", &out);
    return out;
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  static PLMDNSCacheRecord record(const std::string& domain, const std::string& addresses,
                                  std::optional<std::string> preferred = std::nullopt) {
    return {domain, addresses, "192.0.2.53", 700000000.5, 300, 0.25, std::move(preferred)};
  }
  std::string dir_;
};

}  // namespace

TEST_F(PLMDNSCacheDatabaseTest, EachStartLeavesOneNewFileAndKeepsForeignFiles) {
  for (const char* name : {"old.db", "old.db-wal", "old.db-shm", "old.db-journal", "foodb", "notes.txt", "keep.db-x"})
    std::ofstream(dir_ + "/" + name) << "x";
  PLMDNSCacheDatabase::removeDNSCacheDatabase(dir_);
  auto database = PLMDNSCacheDatabase::createDNSCacheDatabase(dir_);
  ASSERT_TRUE(database);
  EXPECT_TRUE(std::regex_match(database->databaseCacheName(),
                               std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.db")))
      << database->databaseCacheName();
  std::vector<std::string> expected = {database->databaseCacheName(), "keep.db-x", "notes.txt"};
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> left;
  for (const auto& f : files())
    if (!f.ends_with("-wal") && !f.ends_with("-shm")) left.push_back(f);
  EXPECT_EQ(left, expected);
}

TEST_F(PLMDNSCacheDatabaseTest, TablesSettingsAndColumnOrderAreTheFileFormat) {
  PLM_REQUIRE_PROGRAM("sqlite3");
  auto database = PLMDNSCacheDatabase::createDNSCacheDatabase(dir_);
  ASSERT_TRUE(database);
  const std::string name = database->databaseCacheName();
  EXPECT_EQ(sqlite(name, "PRAGMA journal_mode;"), "wal\n");
  EXPECT_EQ(sqlite(name, "PRAGMA page_size;"), "4096\n");
  for (const char* table : {kPLMDNSCacheTableIPv4, kPLMDNSCacheTableIPv6}) {
    EXPECT_EQ(sqlite(name, std::string("SELECT group_concat(name || ':' || type, ',') FROM pragma_table_info('") +
                               table + "');"),
              "id:INTEGER,domain:TEXT,invalidated_record:INTEGER,ip_addresses:TEXT,answer_server:TEXT,"
              "birth_date:REAL,ttl:INTEGER,query_duration:REAL,preferred_ip:TEXT\n");
  }
  EXPECT_EQ(sqlite(name, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'search%' ORDER BY name;"),
            "search_index_ipv4\nsearch_index_ipv6\n");
}

TEST_F(PLMDNSCacheDatabaseTest, RowsAreWrittenUpdatedAndFlagged) {
  auto database = PLMDNSCacheDatabase::createDNSCacheDatabase(dir_);
  ASSERT_TRUE(database);
  const auto v4 = PLMDNSFamily::IPv4;
  bool hit = true, invalidated = true;
  EXPECT_FALSE(database->record(v4, "a.test", &invalidated, &hit));
  EXPECT_FALSE(hit);

  ASSERT_TRUE(database->addRecord(v4, record("a.test", "192.0.2.1"), true));
  EXPECT_FALSE(database->addRecord(v4, record("a.test", "192.0.2.9"), true)) << "a second insert of the domain";
  ASSERT_TRUE(database->addRecord(v4, record("a.test", "192.0.2.2 192.0.2.3", "192.0.2.3"), false));
  auto read = database->record(v4, "a.test", &invalidated, &hit);
  ASSERT_TRUE(read);
  EXPECT_TRUE(hit);
  EXPECT_FALSE(invalidated);
  EXPECT_EQ(*read, record("a.test", "192.0.2.2 192.0.2.3", "192.0.2.3"));
  EXPECT_FALSE(database->record(PLMDNSFamily::IPv6, "a.test", &invalidated, &hit)) << "families are apart";

  ASSERT_TRUE(database->invalidateRecord(v4, "a.test"));
  read = database->record(v4, "a.test", &invalidated, &hit);
  EXPECT_TRUE(hit && invalidated && read);
  ASSERT_TRUE(database->addRecord(v4, record("a.test", "192.0.2.4"), false));
  database->record(v4, "a.test", &invalidated, &hit);
  EXPECT_FALSE(invalidated) << "a write makes the row valid again";

  auto withPreferred = record("a.test", "192.0.2.4", "192.0.2.4");
  ASSERT_TRUE(database->updatePreferredIP(v4, withPreferred));
  EXPECT_EQ(database->record(v4, "a.test", nullptr, nullptr)->preferredIP, "192.0.2.4");
  ASSERT_TRUE(database->updatePreferredIP(v4, record("a.test", "ignored")));
  EXPECT_EQ(database->record(v4, "a.test", nullptr, nullptr)->preferredIP, std::nullopt);
  EXPECT_EQ(database->record(v4, "a.test", nullptr, nullptr)->addresses, "192.0.2.4");

  ASSERT_TRUE(database->addRecord(v4, record("b.test", "192.0.2.5"), true));
  ASSERT_TRUE(database->invalidateAllRecords(v4));
  database->record(v4, "b.test", &invalidated, &hit);
  EXPECT_TRUE(hit && invalidated);
}

TEST_F(PLMDNSCacheDatabaseTest, QuotesInNamesStayData) {
  PLM_REQUIRE_PROGRAM("sqlite3");
  auto database = PLMDNSCacheDatabase::createDNSCacheDatabase(dir_);
  ASSERT_TRUE(database);
  const auto v4 = PLMDNSFamily::IPv4;
  ASSERT_TRUE(database->addRecord(v4, record("plain.test", "192.0.2.1"), true));
  const std::string hostile = "x' OR '1'='1";
  ASSERT_TRUE(database->addRecord(v4, record(hostile, "192.0.2.66"), true));
  ASSERT_TRUE(database->addRecord(v4, record(hostile, "192.0.2.67"), false));
  EXPECT_EQ(database->record(v4, hostile, nullptr, nullptr)->addresses, "192.0.2.67");
  EXPECT_EQ(database->record(v4, "plain.test", nullptr, nullptr)->addresses, "192.0.2.1");
  ASSERT_TRUE(database->invalidateRecord(v4, hostile));
  bool invalidated = false;
  database->record(v4, "plain.test", &invalidated, nullptr);
  EXPECT_FALSE(invalidated) << "only the named row is flagged";
  EXPECT_EQ(sqlite(database->databaseCacheName(),
                   "SELECT count(*) FROM domain_resolver_table_ipv4 WHERE invalidated_record = 1;"),
            "1\n");
}

TEST_F(PLMDNSCacheDatabaseTest, TheApplicationsQuerySeesValidRowsWithAddresses) {
  PLM_REQUIRE_PROGRAM("sqlite3");
  auto database = PLMDNSCacheDatabase::createDNSCacheDatabase(dir_);
  ASSERT_TRUE(database);
  const auto v4 = PLMDNSFamily::IPv4;
  ASSERT_TRUE(database->addRecord(v4, record("shown.test", "192.0.2.1"), true));
  ASSERT_TRUE(database->addRecord(v4, record("empty.test", ""), true));
  ASSERT_TRUE(database->addRecord(v4, record("gone.test", "192.0.2.2"), true));
  ASSERT_TRUE(database->invalidateRecord(v4, "gone.test"));
  // Read by another process while the connection stays open and writing.
  EXPECT_EQ(sqlite(database->databaseCacheName(),
                   "SELECT domain, ip_addresses, answer_server, ttl FROM domain_resolver_table_ipv4 "
                   "WHERE (ip_addresses != '') AND (invalidated_record = 0)"),
            "shown.test|192.0.2.1|192.0.2.53|300\n");
  ASSERT_TRUE(database->addRecord(v4, record("later.test", "192.0.2.3"), true));
  EXPECT_EQ(sqlite(database->databaseCacheName(), "SELECT count(*) FROM domain_resolver_table_ipv4;"), "4\n");
}

TEST_F(PLMDNSCacheDatabaseTest, AFileThatCannotBeMadeGivesNoDatabase) {
  EXPECT_FALSE(PLMDNSCacheDatabase::createDNSCacheDatabase(dir_ + "/missing/folder"));
}
