// Selections from outside the engine (scripts and the application) and the snapshot of
// servers and policies the application reads back.
#include "RoutingTestSupport.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMPolicyInfo.h"
#include "entries/PLMServerPackage.h"
#include "entries/PLMURLCheckerResult.h"
#include "platform/PLMArchiver.h"

namespace {

using plm::test::joined;
using plm::test::routingConfiguration;

std::string server(const std::string& tag, int last) {
  return "shadowsocks = 192.0.2." + std::to_string(last) + ":8388, method = aes-128-gcm, password = pw, tag = " + tag +
         "\n";
}

class PolicyCommandsTest : public plm::test::RoutingTest {
 protected:
  void SetUp() override {
    RoutingTest::SetUp();
    std::string text = routingConfiguration(
        "final, direct\n",
        "static = S, A, B\nstatic = T, A, direct\navailable = Avail, A, B\n"
        "url-latency-benchmark = Bench, A, B, C, check-interval = 600, tolerance = 50, alive-checking = false\n"
        "round-robin = RR, A, B\n",
        server("A", 10) + server("B", 11) + server("C", 12));
    text.replace(text.find("[server_remote]\n"), 16,
                 "[server_remote]\nhttps://sub.test/list, tag=Sub\nhttps://off.test/list, tag=Off, enabled=false\n");
    const std::string cache = PLMFileManager::remoteServerCacheDirectoryURL() + "/";
    ASSERT_TRUE(PLMFiles::writeFileAtomically(cache + *PLMFileManager::MD5FromString("https://sub.test/list"),
                                              server("D", 20) + server("E", 21)));
    ASSERT_TRUE(PLMFiles::writeFileAtomically(cache + *PLMFileManager::MD5FromString("https://off.test/list"),
                                              server("F", 22)));
    ASSERT_TRUE(useConfiguration(text));
    manager = PLMPolicyManager::create();
    manager->setClock([] { return int64_t(1'700'000'000); });
  }

  std::pair<bool, std::optional<std::string>> selectByScript(const PLMPolicyManager::SelectionMap& request) {
    std::promise<std::pair<bool, std::optional<std::string>>> done;
    manager->setSelectedPolicyMap(request, [&](bool changed, std::optional<std::string> message) {
      done.set_value({changed, std::move(message)});
    });
    return done.get_future().get();
  }
  void prefer(const std::string& policy, const std::string& member) {
    std::promise<bool> done;
    manager->reloadCheckablePolicy(policy, member, [&](bool ok) { done.set_value(ok); });
    EXPECT_TRUE(done.get_future().get());
  }
  // The application's measurements: member -> milliseconds (-1: no answer).
  void measured(const std::string& policy, const std::map<std::string, int>& latencies) {
    std::map<std::string, std::shared_ptr<PLMURLCheckerResult>> results;
    for (const auto& [tag, ms] : latencies) {
      auto result = PLMURLCheckerResult::initWithServerTag(tag, 500);
      result->setConnectingTime(1000);
      result->setConnectedTime(1000.001);
      result->setWriteTime(ms < 0 ? 0 : 1000.002);
      result->setReadTime(ms < 0 ? 0 : 1000.002 + (ms + 0.5) / 1000);
      results[tag] = result;
    }
    std::promise<bool> done;
    manager->reloadLatencyBenchmarkPolicy(policy, results, [&](bool ok) { done.set_value(ok); });
    EXPECT_TRUE(done.get_future().get());
  }
  std::string routeOf(const std::string& policy) { return joined(route(*manager, policy).matchedPolicyRoute); }
  static std::optional<PLMDictionary> storedSelections() {
    return PLMUserDefaults::group()->dictionaryForKey(kPLMPolicyMap);
  }

  std::shared_ptr<PLMPolicyManager> manager;
};

TEST_F(PolicyCommandsTest, ScriptSelectionsChangeRoutesAndTheStoredSelections) {
  PLMUserDefaults::group()->setObject(kPLMPolicyMap, PLMDictionary{{"Other", PLMValue("X")}});
  using Outcome = std::pair<bool, std::optional<std::string>>;
  struct Case {
    PLMPolicyManager::SelectionMap request;
    Outcome outcome;
    std::map<std::string, std::string> routes;  // policy -> route afterwards
  };
  const std::vector<Case> cases = {
      {{{"PROXY", "B"}}, {true, std::nullopt}, {{"proxy", "proxy -> B"}}},
      {{{"proxy", "Ghost"}},
       {false, "API updating policy proxy with target Ghost failed, no such candidate."},
       {{"proxy", "proxy -> B"}}},
      {{{"S", "B"}, {"Nope", "A"}},
       {true, "API updating policy named Nope with error - no such policy."},
       {{"S", "S -> B"}}},
      {{{"S", "B"}}, {false, std::nullopt}, {{"S", "S -> B"}}},  // already so
      {{{"S", "C"}}, {false, "API updating policy S with target C failed, no such candidate."}, {{"S", "S -> B"}}},
      {{{"T", "Direct"}}, {true, std::nullopt}, {{"T", "T -> direct"}}},
      {{{"RR", "B"}}, {false, std::nullopt}, {{"RR", "RR -> A"}}},  // not selectable
      {{}, {false, "API update policy results failed with reason no policy needs to be updated. Input: {}."}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.request));
    EXPECT_EQ(selectByScript(c.request), c.outcome);
    for (const auto& [policy, expected] : c.routes) EXPECT_EQ(routeOf(policy), expected);
  }
  // What changed is where the application reads it, beside what was there.
  EXPECT_EQ(storedSelections(),
            (PLMDictionary{
                {"Other", PLMValue("X")}, {"proxy", PLMValue("B")}, {"S", PLMValue("B")}, {"T", PLMValue("direct")}}));
  // A new manager (a restarted engine) starts from them.
  auto restarted = PLMPolicyManager::create();
  EXPECT_EQ(joined(route(*restarted, "S").matchedPolicyRoute), "S -> B");
  EXPECT_EQ(joined(route(*restarted, "proxy").matchedPolicyRoute), "proxy -> B");
}

TEST_F(PolicyCommandsTest, RepeatingTheCurrentSelectionWritesNothing) {
  EXPECT_EQ(routeOf("S"), "S -> A");
  const auto before = storedSelections();
  EXPECT_EQ(selectByScript({{"S", "A"}}), (std::pair<bool, std::optional<std::string>>{false, std::nullopt}));
  EXPECT_EQ(storedSelections(), before);
}

TEST_F(PolicyCommandsTest, TheApplicationsPreferredMemberIsTakenAsGiven) {
  int benchmarks = 0;
  manager->setLatencyBenchmark([&](PLMPolicyManager&, const std::string&, bool, std::function<void()> done) {
    benchmarks++;
    done();
  });
  prefer("Avail", "B");
  EXPECT_EQ(routeOf("Avail"), "Avail -> B");
  prefer("Avail", "Ghost");  // not a candidate: stored all the same, refused by the route
  EXPECT_EQ(routeOf("Avail"), "Avail -> Ghost -> \u26A0\uFE0F -> reject");
  EXPECT_EQ(route(*manager, "Avail").policyErrorReason, "No server");
  // A benchmark policy counts as just checked: no benchmark replaces the choice.
  prefer("Bench", "C");
  EXPECT_EQ(routeOf("Bench"), "Bench -> C");
  EXPECT_EQ(benchmarks, 0);
}

TEST_F(PolicyCommandsTest, TheApplicationsLatenciesSelectBeyondTheToleranceOnceChecked) {
  struct Case {
    const char* name;
    const char* policy;
    std::map<std::string, int> latencies;
    const char* route;
  };
  // Bench has a tolerance of 50 ms and was never checked: the first results pick the best.
  const Case cases[] = {
      {"first results", "Bench", {{"A", 60}, {"B", 50}}, "Bench -> B"},
      {"current 10 ms slower", "Bench", {{"B", 60}, {"A", 50}}, "Bench -> B"},
      {"current 51 ms slower", "Bench", {{"B", 101}, {"A", 50}}, "Bench -> A"},
      {"current did not answer", "Bench", {{"A", -1}, {"C", 900}}, "Bench -> C"},
      {"nothing answered", "Bench", {{"A", -1}, {"B", -1}}, "Bench -> C"},
      {"not a benchmark policy", "Avail", {{"B", 1}}, "Avail -> A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    measured(c.policy, c.latencies);
    EXPECT_EQ(routeOf(c.policy), c.route);
  }
}

TEST_F(PolicyCommandsTest, TheSnapshotListsServersBySourceAndTheConfiguredPolicies) {
  std::promise<std::pair<std::vector<std::shared_ptr<PLMServerPackage>>, std::vector<std::shared_ptr<PLMPolicyInfo>>>>
      done;
  manager->fetchAllServerAndPolicyWithCompletionHandler([&](auto packages, auto policies) {
    done.set_value({std::move(packages), std::move(policies)});
  });
  auto [packages, policies] = done.get_future().get();
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_EQ(packages[0]->packageName(), "Local");
  EXPECT_FALSE(packages[0]->packageIdentifier());
  EXPECT_EQ(packages[0]->items(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(packages[1]->packageName(), "Sub");
  EXPECT_EQ(packages[1]->packageIdentifier(), PLMFileManager::MD5FromString("https://sub.test/list"));
  EXPECT_EQ(packages[1]->items(), (std::vector<std::string>{"D", "E"}));

  std::vector<std::string> names;
  for (const auto& policy : policies) names.push_back(*policy->policyName());
  EXPECT_EQ(names, (std::vector<std::string>{"S", "T", "Avail", "Bench", "RR"}));
  EXPECT_EQ(policies[3]->type(), uint64_t(kPLMPolicyTypeURLLatencyBenchmark));
  EXPECT_EQ(policies[3]->candidates(), (std::vector<std::string>{"A", "B", "C"}));

  // The reply as the application unarchives it.
  PLMValue::Array archived;
  for (const auto& policy : policies) archived.emplace_back(PLMValue::Object(policy));
  auto read = PLMArchiver::unarchiveObjectWithData(PLMArchiver::archivedDataWithRootObject(PLMValue(archived)));
  ASSERT_TRUE(read && read->array());
  ASSERT_EQ(read->array()->size(), policies.size());
  for (size_t i = 0; i < policies.size(); i++) {
    auto back = (*read->array())[i].objectAs<PLMPolicyInfo>();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *policies[i]);
  }
}

}  // namespace
