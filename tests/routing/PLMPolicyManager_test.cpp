// The policy manager's state: selections kept across reloads and restarts, servers by
// tag, and the files it does not write.
#include "RoutingTestSupport.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMServer.h"

namespace {

using plm::test::routingConfiguration;

const char* const kManagerServers =
    "shadowsocks = 192.0.2.10:8388, method = aes-128-gcm, password = secret-a, tag = A\n"
    "shadowsocks = 192.0.2.11:8388, method = aes-128-gcm, password = secret-b, tag = B\n"
    "shadowsocks = 192.0.2.12:8388, method = aes-128-gcm, password = secret-c, tag = C\n";

class PolicyManagerTest : public plm::test::RoutingTest {
 protected:
  static void wait(const std::function<void(PLMPolicyManager::BoolCompletion)>& start) {
    std::promise<bool> done;
    start([&done](bool ok) { done.set_value(ok); });
    EXPECT_TRUE(done.get_future().get());
  }
  static void storeSelections(const std::map<std::string, std::string>& map) {
    PLMDictionary stored;
    for (const auto& [k, v] : map) stored[k] = PLMValue(v);
    PLMUserDefaults::group()->setObject(kPLMPolicyMap, PLMValue(stored));
  }
};

TEST_F(PolicyManagerTest, StoredSelectionsAreRestoredWhereTheyStillFit) {
  ASSERT_TRUE(useConfiguration(routingConfiguration(
      "final, direct\n",
      "static = S1, A, B\nstatic = S2, A, B\nstatic = S3, A, B\navailable = Av, A, B\n"
      "url-latency-benchmark = Lb, A, B, C, check-interval = 600, tolerance = 0, alive-checking = false\n",
      kManagerServers)));
  storeSelections({{"S1", "B"}, {"S2", "Gone"}, {"proxy", "C"}, {"Av", "B"}});
  PLMDictionary last;
  last["Lb"] = PLMValue(std::string("C"));
  PLMUserDefaults::standard()->setObject(kPLMLastLatencyBenchmarkResults, PLMValue(last));

  auto manager = PLMPolicyManager::create();
  auto map = manager->policyMap();
  EXPECT_EQ(map["S1"], "B");
  EXPECT_EQ(map["S2"], "A");  // the stored member is no candidate any more
  EXPECT_EQ(map["S3"], "A");
  EXPECT_EQ(map["proxy"], "C");
  EXPECT_FALSE(map.count("Av"));  // chosen by checks, not by the user
  EXPECT_EQ(map["Lb"], "C");
  EXPECT_EQ(route(*manager, "proxy").matchedPolicyRoute, (std::vector<std::string>{"proxy", "C"}));

  // The app's whole map later: static policies and the proxy take what fits.
  wait([&](auto done) {
    manager->reloadPolicyMap(std::map<std::string, std::string>{{"S3", "B"}, {"S1", "X"}}, done);
  });
  map = manager->policyMap();
  EXPECT_EQ(map["S3"], "B");
  EXPECT_EQ(map["S1"], "A");
  EXPECT_EQ(map["proxy"], "C");

  // The benchmark members are saved for the next start.
  wait([&](auto done) { manager->dumpLatencyBenchmarkResultsWithCompletionHandler(done); });
  auto saved = PLMUserDefaults::standard()->dictionaryForKey(kPLMLastLatencyBenchmarkResults);
  ASSERT_TRUE(saved);
  EXPECT_EQ(plm_value(*saved, "Lb").stringValue(), "C");
}

TEST_F(PolicyManagerTest, AReloadKeepsCheckedMembersThatRemainAndRepairsHashEntries) {
  const std::string policies =
      "available = Av, A, B, C\nurl-latency-benchmark = Lb, A, B, check-interval = 600, tolerance = 0, "
      "alive-checking = false\ndest-hash = Dh, A, B, C\n";
  ASSERT_TRUE(useConfiguration(routingConfiguration("final, direct\n", policies, kManagerServers)));
  storeSelections({});
  auto manager = PLMPolicyManager::create();
  route(*manager, "Av");
  route(*manager, "Lb");
  std::string member = route(*manager, "Dh", "one.example").matchedPolicyRoute.back();

  // The hash member leaves the policy; Av keeps its member, Lb's is gone.
  std::string remaining;
  for (const char* tag : {"A", "B", "C"})
    if (tag != member) remaining += std::string(tag) + ", ";
  remaining.resize(remaining.size() - 2);
  ASSERT_TRUE(useConfiguration(routingConfiguration(
      "final, direct\n",
      "available = Av, B, A\nurl-latency-benchmark = Lb, B, C, check-interval = 600, tolerance = 0, "
      "alive-checking = false\ndest-hash = Dh, " +
          remaining + "\n",
      kManagerServers)));
  wait([&](auto done) { manager->reloadPolicesWithCompletionHandler(done); });
  auto map = manager->policyMap();
  EXPECT_EQ(map["Av"], "A");
  EXPECT_EQ(map["Lb"], "B");
  std::string repaired = route(*manager, "Dh", "one.example").matchedPolicyRoute.back();
  EXPECT_NE(repaired, member);
  EXPECT_EQ(route(*manager, "Dh", "one.example").matchedPolicyRoute.back(), repaired);
}

TEST_F(PolicyManagerTest, ServersAreFoundByExactTagAndMissesAreRememberedUntilAReload) {
  ASSERT_TRUE(useConfiguration(routingConfiguration("final, direct\n", "", kManagerServers)));
  auto manager = PLMPolicyManager::create();
  auto a = manager->fetchServerWithTag("A");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->tag(), "A");
  EXPECT_EQ(manager->fetchServerWithTag("A"), a);
  EXPECT_FALSE(manager->fetchServerWithTag("a"));
  EXPECT_FALSE(manager->fetchServerWithTag("D"));

  std::promise<std::optional<std::string>> described;
  manager->getServerDescriptionTag("B", [&](std::optional<std::string> d) { described.set_value(d); });
  auto description = described.get_future().get();
  ASSERT_TRUE(description);
  EXPECT_NE(description->find("192.0.2.11"), std::string::npos);

  ASSERT_TRUE(useConfiguration(routingConfiguration(
      "final, direct\n", "",
      std::string(kManagerServers) + "shadowsocks = 192.0.2.13:8388, method = aes-128-gcm, password = pw, tag = D\n")));
  EXPECT_FALSE(manager->fetchServerWithTag("D"));  // remembered as missing
  wait([&](auto done) { manager->reloadPolicesWithCompletionHandler(done); });
  EXPECT_TRUE(manager->fetchServerWithTag("D"));

  // No file holds the server lines, passwords included.
  for (const auto& name :
       PLMFiles::listDirectory(PLMFileManager::serverPoolDatabaseURL()).value_or(std::vector<std::string>{})) {
    ADD_FAILURE() << "unexpected server pool file " << name;
  }
}

TEST_F(PolicyManagerTest, TheConfigurationLetsGoOfItsServersOnceTheManagerHoldsThem) {
  ASSERT_TRUE(useConfiguration(routingConfiguration("final, direct\n", "", kManagerServers)));
  auto& entries = PLMConfigurationManager::sharedManager().entries();
  auto manager = PLMPolicyManager::create();
  EXPECT_TRUE(entries.servers()->empty());
  EXPECT_TRUE(entries.serversPurged());
  EXPECT_TRUE(manager->fetchServerWithTag("B"));

  // A second reload before the file is read again keeps the servers held.
  wait([&](auto done) { manager->reloadPolicesWithCompletionHandler(done); });
  EXPECT_TRUE(manager->fetchServerWithTag("B"));

  // A configuration read again, even one without servers, is what the next reload takes.
  ASSERT_TRUE(useConfiguration(routingConfiguration("final, direct\n", "", "")));
  EXPECT_FALSE(entries.serversPurged());
  wait([&](auto done) { manager->reloadPolicesWithCompletionHandler(done); });
  EXPECT_FALSE(manager->fetchServerWithTag("B"));
  EXPECT_TRUE(entries.serversPurged());
}

TEST_F(PolicyManagerTest, BuiltInPoliciesReplaceNamesakesAndTheTableIsReadableAnywhere) {
  ASSERT_TRUE(useConfiguration(routingConfiguration("final, direct\n", "static = S, A, B\n", kManagerServers)));
  auto manager = PLMPolicyManager::create();
  auto table = manager->policies();
  ASSERT_TRUE(table);
  EXPECT_EQ(table->size(), 4u);
  EXPECT_EQ(table->at("proxy")->type(), kPLMPolicyTypeProxy);
  EXPECT_EQ(table->at("direct")->type(), kPLMPolicyTypeDirect);
  EXPECT_EQ(table->at("reject")->type(), kPLMPolicyTypeReject);
  EXPECT_EQ(table->at("S")->candidates(), (std::vector<std::string>{"A", "B"}));
}

}  // namespace
