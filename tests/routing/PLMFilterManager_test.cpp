#include "routing/PLMFilterManager.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "RoutingTestSupport.h"
#include "dns/PLMDNSSettings.h"
#include "dns/PLMDomainResolver.h"
#include "routing/PLMEngineDomainResolver.h"

namespace {

using plm::test::routingConfiguration;

class FilterManagerTest : public plm::test::RoutingTest {
 protected:
  std::shared_ptr<plm::test::FakeResolver> resolver_ = std::make_shared<plm::test::FakeResolver>();

  static void wait(const std::function<void(PLMFilterManager::BoolCompletion)>& start) {
    std::promise<bool> done;
    start([&done](bool ok) { done.set_value(ok); });
    EXPECT_TRUE(done.get_future().get());
  }
  static std::string pool() { return PLMFileManager::filterPoolDatabaseURL(); }
  // Builds a database and dates it `created` (seconds since 1970); answers its path.
  static std::string databaseCreatedAt(double created) {
    auto before = PLMFiles::listDirectory(pool()).value_or(std::vector<std::string>{});
    buildDatabase();
    auto names = PLMFiles::listDirectory(pool()).value_or(std::vector<std::string>{});
    for (const auto& name : names) {
      if (std::find(before.begin(), before.end(), name) != before.end()) continue;
      std::string path = PLMFiles::joinPath(pool(), name);
      PLMFiles::setCreationDate(path, PLMDate::fromUnix(created));
      return path;
    }
    ADD_FAILURE() << "no new database";
    return "";
  }
};

TEST_F(FilterManagerTest, OutboundModesAndAKnownFilterSkipTheRules) {
  ASSERT_TRUE(
      useConfiguration(routingConfiguration("host, a.example, reject\nip-cidr, 10.0.0.0/8, reject\nfinal, direct\n")));
  buildDatabase();
  auto manager = PLMFilterManager::create(0, resolver_);
  auto known = PLMFilter::filterWithConfigurationString("host, known.example, reject", 0);

  struct Case {
    int64_t mode;
    bool specific;
    uint64_t type;
    const char* policy;
  };
  const Case cases[] = {
      {1, false, kPLMFilterTypeAllProxy, "proxy"},
      {0, false, kPLMFilterTypeAllDirect, "direct"},
      {1, true, kPLMFilterTypeHost, "reject"},
      {2, true, kPLMFilterTypeHost, "reject"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    wait([&](auto done) { manager->updateOutboundMode(c.mode, done); });
    EXPECT_EQ(manager->outboundMode(), c.mode);
    auto result = lookup(*manager, "a.example", std::nullopt, std::nullopt, c.specific ? known : nullptr);
    ASSERT_TRUE(result.filter);
    EXPECT_EQ(result.filter->type(), c.type);
    EXPECT_EQ(result.filter->policy(), c.policy);
    EXPECT_EQ(result.duration, 0);
    EXPECT_FALSE(result.triggeredDNS);
  }
  EXPECT_EQ(resolver_->asked, 0);
  EXPECT_EQ(manager->allProxyFilter()->typeString(), "all");
}

TEST_F(FilterManagerTest, WithoutIPRulesNothingIsResolvedAndTheFinalFilterAnswers) {
  ASSERT_TRUE(useConfiguration(routingConfiguration("host, a.example, reject\nfinal, direct\n")));
  buildDatabase();
  auto manager = PLMFilterManager::create(0, resolver_);
  wait([&](auto done) { manager->updateOutboundMode(2, done); });
  EXPECT_FALSE(manager->hasIPRelatedFilters());
  for (const char* target : {"b.example", "192.0.2.1"}) {
    auto result = lookup(*manager, target);
    EXPECT_EQ(lineOf(result), "final, direct") << target;
    EXPECT_FALSE(result.evaluatedAddress) << target;
  }
  EXPECT_EQ(resolver_->asked, 0);
}

TEST_F(FilterManagerTest, TheFinalFilterIsTakenAfreshAtEveryReload) {
  ASSERT_TRUE(useConfiguration(routingConfiguration("final, reject\n")));
  buildDatabase();
  auto manager = PLMFilterManager::create(0, resolver_);
  EXPECT_EQ(manager->finalFilter()->filterConfigurationString(), "final, reject");

  ASSERT_TRUE(useConfiguration(routingConfiguration("final, direct\n")));
  wait([&](auto done) { manager->reloadFilterPoolWithDatabaseDate(buildDatabase(), done); });
  EXPECT_EQ(manager->finalFilter()->filterConfigurationString(), "final, direct");

  // A configuration whose filters no longer load has no final rule: it must stop routing.
  ASSERT_TRUE(PLMFiles::writeFileAtomically(*PLMFileManager::configurationFileURLForName("default.conf"),
                                            routingConfiguration("host, a.example, direct\n")));
  PLMConfigurationManager::sharedManager().discardHeldValues();
  wait([&](auto done) { manager->reloadFilterPoolWithDatabaseDate(0, done); });
  EXPECT_FALSE(manager->finalFilter());
  EXPECT_EQ(lineOf(lookup(*manager, "b.example")), "NONE");
}

TEST_F(FilterManagerTest, TheNewestDatabaseNotAfterTheDateIsOpenedAndOlderOnesRemoved) {
  ASSERT_TRUE(useConfiguration(routingConfiguration("host, old.example, reject\nfinal, direct\n")));
  std::string oldest = databaseCreatedAt(1000);
  ASSERT_TRUE(useConfiguration(routingConfiguration("host, middle.example, reject\nfinal, direct\n")));
  std::string middle = databaseCreatedAt(2000);
  ASSERT_TRUE(useConfiguration(routingConfiguration("host, new.example, reject\nfinal, direct\n")));
  std::string newest = databaseCreatedAt(3000);
  // Files a reader must never take: one being built, and a hidden one.
  std::string partial = PLMFiles::joinPath(pool(), ".v3-2-PARTIAL.db.partial");
  ASSERT_TRUE(PLMFiles::writeFileAtomically(partial, std::string("half")));
  std::string hidden = PLMFiles::joinPath(pool(), ".hidden.db");
  ASSERT_TRUE(PLMFiles::writeFileAtomically(hidden, std::string("half")));
  PLMFiles::setCreationDate(hidden, PLMDate::fromUnix(2500));

  auto manager = PLMFilterManager::create(2500, resolver_);
  EXPECT_EQ(manager->databasePath(), middle);
  EXPECT_EQ(manager->numberOfDuplicatedFilters(), 0);
  EXPECT_EQ(lineOf(lookup(*manager, "middle.example")), "host, middle.example, reject");
  EXPECT_FALSE(PLMFiles::exists(oldest));
  EXPECT_TRUE(PLMFiles::exists(newest));
  EXPECT_TRUE(PLMFiles::exists(partial));

  wait([&](auto done) { manager->reloadFilterPoolWithDatabaseDate(3000, done); });
  EXPECT_EQ(manager->databasePath(), newest);
  EXPECT_EQ(lineOf(lookup(*manager, "new.example")), "host, new.example, reject");
  EXPECT_FALSE(PLMFiles::exists(middle));
}

TEST_F(FilterManagerTest, AnEmptyPoolKeepsTheOpenDatabaseButStopsIPRules) {
  ASSERT_TRUE(
      useConfiguration(routingConfiguration("host, a.example, reject\nip-cidr, 10.0.0.0/8, reject\nfinal, direct\n")));
  std::string db = databaseCreatedAt(1000);
  auto manager = PLMFilterManager::create(0, resolver_);
  EXPECT_TRUE(manager->hasIPRelatedFilters());
  ASSERT_TRUE(PLMFiles::removeItem(db));
  wait([&](auto done) { manager->reloadFilterPoolWithDatabaseDate(0, done); });
  EXPECT_EQ(manager->numberOfDuplicatedFilters(), 0);
  EXPECT_FALSE(manager->hasIPRelatedFilters());
  EXPECT_EQ(lineOf(lookup(*manager, "a.example")), "host, a.example, reject");
  EXPECT_EQ(lineOf(lookup(*manager, "10.1.1.1")), "final, direct");
}

TEST_F(FilterManagerTest, LoadsThatFindNoUsableDatabaseFail) {
  ASSERT_TRUE(useConfiguration(routingConfiguration("final, direct\n")));
  auto manager = PLMFilterManager::create(0, resolver_);
  EXPECT_EQ(manager->numberOfDuplicatedFilters(), -1);
  // Names are still resolved while IP rules may exist, then the final rule answers.
  resolver_->add("a.example", "192.0.2.1");
  EXPECT_EQ(lineOf(lookup(*manager, "a.example")), "final, direct");

  std::string junk = PLMFiles::joinPath(pool(), "junk.db");
  ASSERT_TRUE(PLMFiles::writeFileAtomically(junk, std::string("this is not a database")));
  wait([&](auto done) { manager->reloadFilterPoolWithDatabaseDate(0, done); });
  EXPECT_EQ(manager->numberOfDuplicatedFilters(), -1);

  buildDatabase();
  wait([&](auto done) { manager->reloadFilterPoolWithDatabaseDate(0, done); });
  EXPECT_EQ(manager->numberOfDuplicatedFilters(), 0);
}

TEST_F(FilterManagerTest, ClearingThePoolCompletesAndAReloadBringsTheRulesBack) {
  ASSERT_TRUE(useConfiguration(routingConfiguration("host, a.example, reject\nfinal, direct\n")));
  double stamp = buildDatabase();
  auto manager = PLMFilterManager::create(stamp, resolver_);
  EXPECT_EQ(lineOf(lookup(*manager, "a.example")), "host, a.example, reject");
  wait([&](auto done) { manager->clearPoolWithCompletionHandler(done); });
  EXPECT_EQ(manager->databasePath(), "");
  EXPECT_EQ(lineOf(lookup(*manager, "a.example")), "final, direct");
  wait([&](auto done) { manager->reloadFilterPoolWithDatabaseDate(stamp, done); });
  EXPECT_EQ(lineOf(lookup(*manager, "a.example")), "host, a.example, reject");
}

TEST_F(FilterManagerTest, NamesForIPRulesGetTheEngineResolversAnswers) {
  std::string text = routingConfiguration("ip-cidr, 85.0.0.0/24, reject\nfinal, direct\n");
  text.replace(text.find("[dns]\n"), 6, "[dns]\naddress=/fixed.test/85.0.0.9\n");
  ASSERT_TRUE(useConfiguration(text));
  buildDatabase();
  // The [dns] section's fixed address: answered by the resolver itself, no network.
  auto engine = PLMDomainResolver::create(PLMDomainResolverEnvironment::system());
  auto manager = PLMFilterManager::create(0, std::make_shared<PLMEngineDomainResolver>(engine));
  auto result = lookup(*manager, "fixed.test");
  EXPECT_EQ(lineOf(result), "ip-cidr, 85.0.0.0/24, reject");
  EXPECT_EQ(result.evaluatedAddress, "85.0.0.9");
  EXPECT_TRUE(result.triggeredDNS);
}

// The rules in memory answer on the calling thread exactly as the queue does; what
// needs the queue (a name to resolve for the IP rules) is declined, never guessed.
TEST_F(FilterManagerTest, LookupsOnTheCallingThreadAnswerAsTheQueueDoes) {
  ASSERT_TRUE(useConfiguration(routingConfiguration(
      "host, a.example, reject\nhost-suffix, b.example, direct\nhost-keyword, track, reject\n"
      "host-wildcard, *.wild.example, direct\nuser-agent, Agent*, reject\nip-cidr, 10.0.0.0/8, reject\n"
      "final, direct\n")));
  buildDatabase();
  auto manager = PLMFilterManager::create(0, resolver_);
  struct Case {
    const char* target;
    std::optional<std::string> headerHost, userAgent;
    bool answeredNow;
  };
  const Case cases[] = {
      {"a.example", {}, {}, true},          {"x.b.example", {}, {}, true},
      {"tracker.test", {}, {}, true},       {"one.wild.example", {}, {}, true},
      {"10.1.2.3", {}, {}, true},           {"192.0.2.7", {}, {}, true},
      {"192.0.2.7", "a.example", {}, true}, {"192.0.2.7", {}, "Agent/1.0", true},
      {"other.test", {}, {}, false},  // resolved for the IP rules: the queue's road
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto now = manager->filterForTargetAddressNow(c.target, c.headerHost, c.userAgent, nullptr);
    ASSERT_EQ(now.has_value(), c.answeredNow);
    if (!now) continue;
    auto queued = lookup(*manager, c.target, c.headerHost, c.userAgent);
    EXPECT_EQ(lineOf(*now), lineOf(queued));
    EXPECT_EQ(now->name, queued.name);
    EXPECT_EQ(now->ipv4Address, queued.ipv4Address);
    EXPECT_EQ(now->evaluatedAddress, queued.evaluatedAddress);
    EXPECT_EQ(now->isIPv4Target, queued.isIPv4Target);
    EXPECT_FALSE(now->triggeredDNS);
  }
  EXPECT_EQ(resolver_->asked, 0);

  // With the index switched off every table is the statements', which only the queue
  // runs; the modes still answer at once.
  manager->setIndexEnabled(false);
  EXPECT_FALSE(manager->filterForTargetAddressNow("a.example", std::nullopt, std::nullopt, nullptr));
  wait([&](auto done) { manager->updateOutboundMode(1, done); });
  auto proxy = manager->filterForTargetAddressNow("a.example", std::nullopt, std::nullopt, nullptr);
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->filter, manager->allProxyFilter());
}

// A change is seen by every lookup made after it was asked for: from the call until
// its rules are out, lookups on the calling threads decline (and take the queue, behind
// the change); after its completion they answer with the new rules.
TEST_F(FilterManagerTest, LookupsOnTheCallingThreadSeeEveryChangeAskedForBeforeThem) {
  ASSERT_TRUE(useConfiguration(routingConfiguration("host, a.example, reject\nfinal, direct\n")));
  buildDatabase();
  auto manager = PLMFilterManager::create(0, resolver_);
  const auto now = [&] {
    auto result = manager->filterForTargetAddressNow("a.example", std::nullopt, std::nullopt, nullptr);
    return result ? lineOf(*result) : std::string("DECLINED");
  };
  EXPECT_EQ(now(), "host, a.example, reject");

  ASSERT_TRUE(useConfiguration(routingConfiguration("host, a.example, direct\nfinal, direct\n")));
  const double stamp = buildDatabase();
  struct Case {
    const char* name;
    std::function<void(PLMFilterManager::BoolCompletion)> change;
    const char* after;
  };
  const Case cases[] = {
      {"reload", [&](auto done) { manager->reloadFilterPoolWithDatabaseDate(stamp, done); }, "host, a.example, direct"},
      {"mode", [&](auto done) { manager->updateOutboundMode(0, done); }, ""},
      {"mode back", [&](auto done) { manager->updateOutboundMode(2, done); }, "host, a.example, direct"},
      {"clear", [&](auto done) { manager->clearPoolWithCompletionHandler(done); }, "final, direct"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The queue is held, so the change waits behind the gate.
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    manager->queue()->async([&] {
      std::unique_lock<std::mutex> lock(mutex);
      opened.wait(lock, [&] { return open; });
    });
    std::promise<bool> done;
    c.change([&done](bool ok) { done.set_value(ok); });
    EXPECT_EQ(now(), "DECLINED");
    std::promise<PLMFilterLookupResult> queued;
    manager->filterForTargetAddress("a.example", std::nullopt, std::nullopt, nullptr,
                                    [&queued](const PLMFilterLookupResult& r) { queued.set_value(r); });
    {
      std::lock_guard<std::mutex> lock(mutex);
      open = true;
    }
    opened.notify_all();
    EXPECT_TRUE(done.get_future().get());
    const std::string queuedLine = lineOf(queued.get_future().get());
    const std::string after = *c.after ? c.after : queuedLine;
    EXPECT_EQ(queuedLine, after) << "the queue's lookup, behind the change";
    EXPECT_EQ(now(), after);
  }
  EXPECT_EQ(now(), "final, direct");
}

// Shards look up side by side while the rules are reloaded: every answer is the old
// rule or the new one, and a row's rule is parsed once, the same for every thread.
TEST_F(FilterManagerTest, SeveralThreadsLookUpAtOnceWhileTheRulesReload) {
  const std::string configurations[] = {
      routingConfiguration("host-suffix, a.example, reject\nfinal, direct\n"),
      routingConfiguration("host-suffix, a.example, direct\nfinal, reject\n"),
  };
  ASSERT_TRUE(useConfiguration(configurations[0]));
  auto manager = PLMFilterManager::create(buildDatabase(), resolver_);

  constexpr int kThreads = 4;
  std::atomic<bool> failed{false};
  std::vector<std::set<const PLMFilter*>> seen(kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> started{0};
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      started++;
      for (int i = 0; i < 3000; i++) {
        auto result = manager->filterForTargetAddressNow("n" + std::to_string(i % 7) + ".a.example", std::nullopt,
                                                         std::nullopt, nullptr);
        if (!result) continue;
        const std::string line = lineOf(*result);
        if (line != "host-suffix, a.example, reject" && line != "host-suffix, a.example, direct") failed = true;
      }
    });
  }
  while (started < kThreads) std::this_thread::yield();
  for (int round = 1; round <= 6; round++) {
    EXPECT_TRUE(useConfiguration(configurations[round % 2]));
    const double stamp = buildDatabase();
    wait([&](auto done) { manager->reloadFilterPoolWithDatabaseDate(stamp, done); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(failed);

  // Without reloads, all threads get the one rule object of the row.
  threads.clear();
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; i++) {
        auto result = manager->filterForTargetAddressNow("x.a.example", std::nullopt, std::nullopt, nullptr);
        if (result) seen[size_t(t)].insert(result->filter.get());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<const PLMFilter*> all;
  for (const auto& s : seen) all.insert(s.begin(), s.end());
  EXPECT_EQ(all.size(), 1u);
}

}  // namespace
