// The cache file written behind the record cache: answers are served from memory while
// their write waits, reach the file in the order they were made, and a flush, a stop or
// the bounded delay writes them.
#include "dns/PLMDNSCacheWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "DNSTestSupport.h"
#include "dns/PLMDNSRecordCache.h"

using namespace plm::test;

namespace {

class PLMDNSCacheWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/plm-dns-writer-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A record cache over a new file whose writes wait `delay`.
  std::unique_ptr<PLMDNSRecordCache> makeCache(std::chrono::milliseconds delay) {
    auto database = PLMDNSCacheDatabase::createDNSCacheDatabase(dir_);
    EXPECT_TRUE(database);
    if (!database) return nullptr;
    name_ = database->databaseCacheName();
    return std::make_unique<PLMDNSRecordCache>(
        std::move(database), true, false, [this] { return now_; }, delay);
  }
  static void flush(PLMDNSRecordCache& cache) {
    std::promise<void> done;
    cache.flush([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  // Every row of a table in insertion order: domain|invalidated|addresses|preferred.
  std::string rows(const char* table) const {
    std::string out;
    runCommand("sqlite3 -separator '|' '" + dir_ + "/" + name_ +
                   "' \"SELECT domain, invalidated_record, ip_addresses, preferred_ip FROM " + table +
                   " ORDER BY id;\" 2>&1",
               &out);
    return out;
  }

  std::string dir_, name_;
  double now_ = 700000000;
};

constexpr auto kHeld = std::chrono::hours(1);

}  // namespace

TEST_F(PLMDNSCacheWriterTest, AnAnswerIsServedWhileItsWriteWaitsAndTheFlushWritesIt) {
  PLM_REQUIRE_PROGRAM("sqlite3");
  auto cache = makeCache(kHeld);
  ASSERT_TRUE(cache);
  cache->addRecord(V4, "a.test", "192.0.2.1 192.0.2.2", "192.0.2.53", 300, 0.25);
  std::optional<std::string> addresses, server;
  ASSERT_TRUE(cache->getCachedAddresses(V4, "a.test", &addresses, &server, nullptr));
  EXPECT_EQ(addresses, "192.0.2.1 192.0.2.2");
  EXPECT_EQ(rows(kPLMDNSCacheTableIPv4), "") << "nothing written yet";

  flush(*cache);
  const auto read = PLMDNSCacheDatabase::readValidRecords(dir_ + "/" + name_, V4);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0], (PLMDNSCacheRecord{"a.test", "192.0.2.1 192.0.2.2", "192.0.2.53", now_, 300, 0.25, std::nullopt}));
}

TEST_F(PLMDNSCacheWriterTest, ChangesReachTheFileInTheirOrderWithinAndAcrossBatches) {
  PLM_REQUIRE_PROGRAM("sqlite3");
  auto cache = makeCache(kHeld);
  ASSERT_TRUE(cache);
  // One batch: a domain stored twice (an insert, then an update of the same row), its
  // preferred address, a removal and a purge that later answers outlive.
  cache->addRecord(V4, "a.test", "192.0.2.1", "s", 300, 0);
  cache->addRecord(V4, "a.test", "192.0.2.1 192.0.2.2", "s", 300, 0);
  cache->addFastestResult(V4, "192.0.2.2", "a.test");
  cache->addRecord(V4, "b.test", "192.0.2.3", "s", 300, 0);
  cache->removeExpiredRecord(V4, "b.test");
  cache->addRecord(V6, "a.test", "2001:db8::1", "s", 300, 0);
  cache->purgeAllCachedRecords();
  cache->addRecord(V4, "c.test", "192.0.2.4", "s", 300, 0);
  flush(*cache);
  EXPECT_EQ(rows(kPLMDNSCacheTableIPv4),
            "a.test|1|192.0.2.1 192.0.2.2|192.0.2.2\nb.test|1|192.0.2.3|\nc.test|0|192.0.2.4|\n");
  EXPECT_EQ(rows(kPLMDNSCacheTableIPv6), "a.test|1|2001:db8::1|\n");

  // The next batch updates the rows the first one made.
  cache->addRecord(V4, "b.test", "192.0.2.5", "s", 300, 0);
  cache->addFastestResult(V4, "192.0.2.5", "b.test");
  cache->addRecord(V4, "c.test", "192.0.2.6", "s", 300, 0);
  cache->discardFastestResult(V4, "192.0.2.5", "b.test");
  flush(*cache);
  EXPECT_EQ(rows(kPLMDNSCacheTableIPv4),
            "a.test|1|192.0.2.1 192.0.2.2|192.0.2.2\nb.test|0|192.0.2.5|\nc.test|0|192.0.2.6|\n");
}

TEST_F(PLMDNSCacheWriterTest, WritesGoWithoutAFlushAfterTheDelayAndAtStop) {
  PLM_REQUIRE_PROGRAM("sqlite3");
  {
    auto cache = makeCache(kHeld);
    ASSERT_TRUE(cache);
    cache->addRecord(V4, "stop.test", "192.0.2.7", "s", 300, 0);
  }
  EXPECT_EQ(rows(kPLMDNSCacheTableIPv4), "stop.test|0|192.0.2.7|\n") << "the cache that goes writes first";

  auto cache = makeCache(std::chrono::milliseconds(20));
  ASSERT_TRUE(cache);
  cache->addRecord(V4, "timed.test", "192.0.2.8", "s", 300, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (rows(kPLMDNSCacheTableIPv4).empty() && std::chrono::steady_clock::now() < deadline) {
  }
  EXPECT_EQ(rows(kPLMDNSCacheTableIPv4), "timed.test|0|192.0.2.8|\n");
}
