#include "foundation/PLMTunnelAddressPool.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <future>

#include "PLMTestSupport.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMStrings.h"

using namespace std::chrono_literals;

namespace {

class AddressPoolTest : public plm::test::HomeTest {
 protected:
  std::string bundleIdentifier() const override { return kPLMBundleIdentifierTunnel; }
  void TearDown() override {
    PLMTunnelAddressPool::setExcludedDomainsProvider(nullptr);
    HomeTest::TearDown();
  }
  std::string poolDir() const { return home_->path() + "/tunnel/Library/tunnel_address_pool_v2"; }

  static int64_t rows(const std::string& dbPath) {
    sqlite3* db = nullptr;
    sqlite3_open(dbPath.c_str(), &db);
    sqlite3_stmt* s = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM tunnel_address_pool_table", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      n = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
  }

  // Fills a pool database with `count` pairs of the address sequence, as a long run would.
  static void prefill(const std::string& dbPath, int64_t count) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO tunnel_address_pool_table (domain, ip_address) VALUES (?, ?)", -1, &s, nullptr);
    for (int64_t i = 0; i < count; i++) {
      std::string domain = "d" + std::to_string(i) + ".example";
      std::string address = *PLMTunnelAddressPool::addressForIndex(i);
      sqlite3_bind_text(s, 1, domain.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 2, address.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(s);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }

  // The database a first run made, closed again and then filled with `count` pairs.
  static std::string prefilledPool(int64_t count) {
    std::string path = PLMTunnelAddressPool().databasePath();
    prefill(path, count);
    return path;
  }
};

TEST(AddressSequence, RunsThroughBothBlocksAndStops) {
  struct Case {
    int64_t n;
    const char* address;
  } cases[] = {
      {0, "198.18.1.1"},         {253, "198.18.1.254"}, {254, "198.18.2.1"},
      {64515, "198.18.254.254"}, {64516, "198.19.1.1"}, {129031, "198.19.254.254"},
  };
  for (auto& c : cases) EXPECT_EQ(PLMTunnelAddressPool::addressForIndex(c.n), c.address) << c.n;
  EXPECT_FALSE(PLMTunnelAddressPool::addressForIndex(129032));
  EXPECT_FALSE(PLMTunnelAddressPool::addressForIndex(-1));
}

TEST(Wildcard, MatchesPatternsAsTheExclusionListWritesThem) {
  struct Case {
    const char *text, *pattern;
    bool match;
  } cases[] = {
      {"img.abc.def", "*.abc.def", true},
      {"img.abc.def", "*.ABC.def", false},
      {"bx", "[a-c]?", true},
      {"dx", "[a-c]?", false},
      {"a", "[", false},
      {"abxbc", "a*b*c", true},
      {"abxb", "a*b*c", false},
      {"abc", "abc", true},
      {"abcd", "abc", false},
      {"x.y", "*", true},
      {"", "*", true},
      {"dx", "[^a-c]x", true},
      {"bx", "[c-a]x", true},
      {"a*", "a\\*", true},
      {"ab", "a\\*", false},
      {"a", "a\\", false},
      {"a", "[a-]", false},
      {"caf\xc3\xa9", "caf*", false},
      {"abc", "a**c", true},
      {"ab", "a*b*", true},
      {"b", "[\\]]", false},
  };
  for (auto& c : cases) {
    EXPECT_EQ(plm_likeWildcard(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
  }
}

TEST_F(AddressPoolTest, FreshPoolHandsOutTheSequenceAndKeepsIt) {
  std::string path;
  {
    PLMTunnelAddressPool pool;
    ASSERT_TRUE(pool.databaseEnabled());
    path = pool.databasePath();
    EXPECT_TRUE(path.starts_with(poolDir() + "/"));
    EXPECT_TRUE(path.ends_with(".db"));
    EXPECT_EQ(pool.tunnelIPForDomain("d0.example"), "198.18.1.1");
    for (int i = 1; i < 254; i++) pool.tunnelIPForDomain("d" + std::to_string(i) + ".example");
    EXPECT_EQ(pool.tunnelIPForDomain("d254.example"), "198.18.2.1") << "the 255th domain";
    EXPECT_EQ(pool.tunnelIPForDomain("d0.example"), "198.18.1.1");
    EXPECT_EQ(rows(path), 255) << "asking twice adds no row";
    EXPECT_EQ(pool.tunnelIPForDomain("10.1.2.3"), "10.1.2.3");
    EXPECT_EQ(rows(path), 255) << "a literal maps to itself without a row";
    EXPECT_EQ(pool.tunnelIPForDomain("it's.example"), "198.18.2.2") << "a quote is just a character";
    EXPECT_EQ(pool.domainForTunnelIP("198.18.2.2"), "it's.example");
    EXPECT_EQ(pool.domainForTunnelIP("198.18.1.2"), "d1.example");
    EXPECT_FALSE(pool.domainForTunnelIP("10.0.0.1"));
    EXPECT_FALSE(pool.domainForTunnelIP("198.18.9.9"));
  }
  PLMTunnelAddressPool restarted;
  EXPECT_EQ(restarted.databasePath(), path);
  EXPECT_EQ(restarted.tunnelIPForDomain("d7.example"), "198.18.1.8");
  EXPECT_EQ(restarted.tunnelIPForDomain("new.example"), "198.18.2.3");
}

// A pair the pool handed out (or found in its database) is answered while the pool's
// queue is busy, both ways: a new flow's loop asks for its domain and must not wait
// behind the queue's database work. A pair not seen yet still waits for the queue.
TEST_F(AddressPoolTest, KnownPairsAreAnsweredWhileThePoolQueueIsBusy) {
  std::string path;
  {
    PLMTunnelAddressPool pool;
    ASSERT_EQ(pool.tunnelIPForDomain("seen.example"), "198.18.1.1");
    ASSERT_EQ(pool.tunnelIPForDomain("stored.example"), "198.18.1.2");
    path = pool.databasePath();
  }
  PLMTunnelAddressPool pool;
  ASSERT_EQ(pool.databasePath(), path);
  ASSERT_EQ(pool.tunnelIPForDomain("seen.example"), "198.18.1.1");  // found in the database
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  pool.tunnelAddressPoolQueue()->async([released] { released.wait(); });
  auto byAddress = std::async(std::launch::async, [&] { return pool.domainForTunnelIP("198.18.1.1"); });
  auto byDomain = std::async(std::launch::async, [&] { return pool.tunnelIPForDomain("seen.example"); });
  auto unseen = std::async(std::launch::async, [&] { return pool.domainForTunnelIP("198.18.1.2"); });
  const bool answered =
      byAddress.wait_for(10s) == std::future_status::ready && byDomain.wait_for(10s) == std::future_status::ready;
  const bool waited = unseen.wait_for(200ms) == std::future_status::timeout;
  release.set_value();
  ASSERT_TRUE(answered) << "a known pair waited for the busy queue";
  EXPECT_EQ(byAddress.get(), "seen.example");
  EXPECT_EQ(byDomain.get(), "198.18.1.1");
  EXPECT_TRUE(waited);
  EXPECT_EQ(unseen.get(), "stored.example");
}

TEST_F(AddressPoolTest, SecondBlockStartsAtTheSixtyFourThousandFiveHundredSeventeenth) {
  prefilledPool(64516);
  PLMTunnelAddressPool pool;
  EXPECT_EQ(pool.tunnelIPForDomain("next.example"), "198.19.1.1");
  EXPECT_EQ(pool.domainForTunnelIP("198.18.254.254"), "d64515.example");
}

TEST_F(AddressPoolTest, FullPoolAnswersNoAddressAndLogsIt) {
  std::string path = prefilledPool(PLMTunnelAddressPool::kMaximumPairs);
  std::vector<std::string> errors;
  std::mutex mutex;
  int previous = plm::log::level();
  plm::log::setLevel(plm::log::kLevelAll);
  plm::log::addSink([&](int flag, std::string_view message) {
    std::lock_guard<std::mutex> lock(mutex);
    if (flag == plm::log::kError) errors.emplace_back(message);
  });
  PLMTunnelAddressPool pool;
  EXPECT_FALSE(pool.tunnelIPForDomain("one-too-many.example"));
  EXPECT_EQ(pool.tunnelIPForDomain("d0.example"), "198.18.1.1") << "existing pairs still answer";
  plm::log::removeAllSinks();
  plm::log::setLevel(previous);
  EXPECT_EQ(rows(path), PLMTunnelAddressPool::kMaximumPairs);
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.front().find("one-too-many.example"), std::string::npos) << errors.front();
}

TEST_F(AddressPoolTest, UnreadableDatabaseIsReplaced) {
  PLMFiles::createDirectories(poolDir());
  PLMFiles::writeFile(poolDir() + "/broken.db", "not a database, not at all..........", 36);
  PLMFiles::writeFile(poolDir() + "/broken.db-wal", "x", 1);
  PLMTunnelAddressPool pool;
  EXPECT_TRUE(pool.databaseEnabled());
  EXPECT_FALSE(PLMFiles::exists(poolDir() + "/broken.db"));
  EXPECT_FALSE(PLMFiles::exists(poolDir() + "/broken.db-wal"));
  EXPECT_EQ(pool.tunnelIPForDomain("a.example"), "198.18.1.1");
}

TEST_F(AddressPoolTest, ExclusionListFollowsTheConfiguration) {
  std::vector<std::string> list = {"*.lan", "router.home"};
  PLMTunnelAddressPool::setExcludedDomainsProvider([&] { return list; });
  PLMTunnelAddressPool pool;
  EXPECT_TRUE(pool.isDomainBelongsExclusionList("nas.lan"));
  EXPECT_FALSE(pool.isDomainBelongsExclusionList("example.com"));
  list = {};
  std::atomic<bool> reloaded{false};
  pool.reloadPoolWithCompletionHandler([&](bool ok) { reloaded = ok; });
  PLMSemaphore done;
  pool.dumpTunnelAddressPoolWithCompletionHandler([&](bool) { done.signal(); });
  ASSERT_TRUE(done.wait(5s));
  EXPECT_TRUE(reloaded);
  EXPECT_FALSE(pool.isDomainBelongsExclusionList("nas.lan"));
  EXPECT_FALSE(PLMTunnelAddressPool::isDomainBelongsPollutedList("anything"));
}

}  // namespace
