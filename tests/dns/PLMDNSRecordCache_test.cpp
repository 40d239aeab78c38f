// The record cache in both of its stores (file and memory), on a clock the test turns.
#include "dns/PLMDNSRecordCache.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "DNSTestSupport.h"

using namespace plm::test;

namespace {

class PLMDNSRecordCacheTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/plm-dns-records-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir_ = pattern;
    cache_ = make(false);
  }
  void TearDown() override {
    cache_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::unique_ptr<PLMDNSRecordCache> make(bool ignoreFastest) {
    const bool inDatabase = GetParam();
    auto database = inDatabase ? PLMDNSCacheDatabase::createDNSCacheDatabase(dir_) : nullptr;
    if (inDatabase) {
      EXPECT_TRUE(database);
    }
    return std::make_unique<PLMDNSRecordCache>(std::move(database), inDatabase, ignoreFastest, [this] { return now_; });
  }
  struct Read {
    bool found = false;
    std::optional<std::string> addresses, server;
    bool expired = false;
  };
  Read read(PLMDNSFamily family, const std::string& domain) const {
    Read r;
    r.found = cache_->getCachedAddresses(family, domain, &r.addresses, &r.server, &r.expired);
    return r;
  }
  std::string dir_;
  double now_ = 700000000;
  std::unique_ptr<PLMDNSRecordCache> cache_;
};

}  // namespace

TEST_P(PLMDNSRecordCacheTest, RecordsLiveAtLeastAMinute) {
  struct Case {
    int64_t ttl;
    double age;
    bool expired;
  } cases[] = {{5, 59, false}, {5, 61, true}, {0, 60, false}, {300, 300, false}, {300, 301, true}};
  for (const auto& c : cases) {
    const double stored = now_;
    cache_->addRecord(V4, "t.test", "192.0.2.1", "192.0.2.53", c.ttl, 0.1);
    now_ = stored + c.age;
    EXPECT_EQ(read(V4, "t.test").expired, c.expired) << "ttl " << c.ttl << " age " << c.age;
  }
}

TEST_P(PLMDNSRecordCacheTest, AnAnswerWithoutAddressesIsFoundWithoutAddresses) {
  cache_->addRecord(V6, "none.test", "", "192.0.2.53", 60, 0.1);
  auto r = read(V6, "none.test");
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.addresses, std::nullopt);
  EXPECT_EQ(r.server, "192.0.2.53");
  EXPECT_FALSE(read(V4, "none.test").found) << "families are apart";
  EXPECT_FALSE(read(V6, "NONE.test").found) << "domains are exact keys";
}

TEST_P(PLMDNSRecordCacheTest, PreferredAddressIsMatchedAsAWholeAddress) {
  // Substrings of other addresses are not the address.
  struct Case {
    const char* answer;
    const char* reported;
    bool kept;
  } cases[] = {{"192.0.2.1 11.2.3.45", "11.2.3.45", true},
               {"11.2.3.45", "1.2.3.4", false},
               {"192.0.2.10", "192.0.2.1", false},
               {"192.0.2.1 192.0.2.10", "192.0.2.1", true},
               {"192.0.2.100", "92.0.2.10", false}};
  for (const auto& c : cases) {
    cache_->addRecord(V4, "p.test", c.answer, "s", 300, 0);
    cache_->addFastestResult(V4, c.reported, "p.test");
    auto r = read(V4, "p.test");
    EXPECT_EQ(r.addresses, c.kept ? c.reported : c.answer) << c.answer << " / " << c.reported;
    cache_->discardFastestResult(V4, c.reported, "p.test");
  }
}

TEST_P(PLMDNSRecordCacheTest, PreferredAddressSurvivesOnlyRefreshesThatStillHoldIt) {
  cache_->addRecord(V4, "f.test", "192.0.2.1 192.0.2.2", "s", 300, 0);
  cache_->addFastestResult(V4, "192.0.2.2", "f.test");
  cache_->addFastestResult(V4, "192.0.2.1", "f.test");
  EXPECT_EQ(read(V4, "f.test").addresses, "192.0.2.2") << "the first address to connect stays";
  cache_->discardFastestResult(V4, "192.0.2.1", "f.test");
  EXPECT_EQ(read(V4, "f.test").addresses, "192.0.2.2") << "only the preferred address is discarded";

  cache_->addRecord(V4, "f.test", "192.0.2.3 192.0.2.2", "s", 300, 0);
  EXPECT_EQ(read(V4, "f.test").addresses, "192.0.2.2");
  cache_->addRecord(V4, "f.test", "192.0.2.22", "s", 300, 0);
  EXPECT_EQ(read(V4, "f.test").addresses, "192.0.2.22") << "a refresh without it drops it";

  cache_->addFastestResult(V4, "192.0.2.22", "f.test");
  cache_->discardFastestResult(V4, "192.0.2.22", "f.test");
  EXPECT_EQ(cache_->findRecord(V4, "f.test")->preferredIP, std::nullopt);
  EXPECT_EQ(read(V4, "f.test").addresses, "192.0.2.22");
}

TEST_P(PLMDNSRecordCacheTest, FastestResultPrefersIPv4AndReportsExpiry) {
  cache_->addRecord(V6, "both.test", "2001:db8::1", "s", 300, 0);
  cache_->addFastestResult(V6, "2001:db8::1", "both.test");
  bool expired = false;
  EXPECT_EQ(cache_->getFastestResultForDomain("both.test", &expired), "2001:db8::1");
  cache_->addRecord(V4, "both.test", "192.0.2.1", "s", 5, 0);
  cache_->addFastestResult(V4, "192.0.2.1", "both.test");
  now_ += 61;
  EXPECT_EQ(cache_->getFastestResultForDomain("both.test", &expired), "192.0.2.1");
  EXPECT_TRUE(expired);
  EXPECT_EQ(cache_->getFastestResultForDomain("", &expired), std::nullopt);
}

TEST_P(PLMDNSRecordCacheTest, IgnoringFastestResultsGivesTheWholeAnswer) {
  cache_ = make(true);
  cache_->addRecord(V4, "i.test", "192.0.2.1 203.0.113.9", "s", 300, 0);
  cache_->addFastestResult(V4, "203.0.113.9", "i.test");
  EXPECT_EQ(read(V4, "i.test").addresses, "192.0.2.1 203.0.113.9");
}

TEST_P(PLMDNSRecordCacheTest, PurgeAndRemovalForgetRecordsUntilTheNextAnswer) {
  cache_->addRecord(V4, "a.test", "192.0.2.1", "s", 300, 0);
  cache_->addRecord(V6, "a.test", "2001:db8::1", "s", 300, 0);
  cache_->addRecord(V4, "b.test", "192.0.2.2", "s", 300, 0);
  cache_->removeExpiredRecord(V4, "a.test");
  EXPECT_FALSE(read(V4, "a.test").found);
  EXPECT_TRUE(read(V6, "a.test").found);
  cache_->purgeAllCachedRecords();
  for (auto [family, domain] : {std::pair{V4, "b.test"}, std::pair{V6, "a.test"}})
    EXPECT_FALSE(read(family, domain).found) << domain;
  cache_->addRecord(V4, "b.test", "192.0.2.3", "s", 300, 0);
  EXPECT_EQ(read(V4, "b.test").addresses, "192.0.2.3");
  EXPECT_EQ(cache_->memoryRecords(V4).size(), GetParam() ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Stores, PLMDNSRecordCacheTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Database" : "Memory"; });
