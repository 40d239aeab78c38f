#include "routing/PLMFilterManager.h"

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

}  // namespace
