// Routes through every kind of policy, nested policies, cycles and missing servers.
#include <atomic>
#include <set>

#include "RoutingTestSupport.h"

namespace {

using plm::test::joined;
using plm::test::routingConfiguration;

const char* const kRouteServers =
    "shadowsocks = 192.0.2.10:8388, method = aes-128-gcm, password = pw, tag = A\n"
    "shadowsocks = 192.0.2.11:8388, method = aes-128-gcm, password = pw, tag = B\n"
    "shadowsocks = 192.0.2.12:8388, method = aes-128-gcm, password = pw, tag = C\n";

const char* const kRoutePolicies =
    "static = Static, A, B\n"
    "available = Avail, B, A\n"
    "round-robin = RR, A, B, C\n"
    "least-conn = LC, C, B, A\n"
    "dest-hash = DH, A, B, C\n"
    "ssid = Net, A, B, Home:C\n"
    "url-latency-benchmark = Bench, C, A, check-interval = 600, tolerance = 0, alive-checking = false\n"
    "static = Outer, Inner, A\n"
    "static = Inner, Net, B\n"
    "static = LoopA, LoopB, A\n"
    "static = LoopB, LoopA, B\n"
    "available = AvailOfPolicy, Static, A\n"
    "round-robin = RROfMissing, Ghost, A\n"
    "static = ToDirect, direct, A\n"
    "static = Empty, server-tag-regex = ^nothing$\n";

// Policies that name members nobody defines are refused by the configuration check,
// yet reach the engine when the servers of a resource are gone: the sections are read
// here without that check.
class PolicyRoutesTest : public plm::test::RoutingTest {
 protected:
  void SetUp() override {
    RoutingTest::SetUp();
    useUncheckedConfiguration(routingConfiguration("final, direct\n", kRoutePolicies, kRouteServers));
  }
  static void useUncheckedConfiguration(const std::string& text) {
    ASSERT_TRUE(PLMFiles::writeFileAtomically(*PLMFileManager::configurationFileURLForName("default.conf"), text));
    PLMConfigurationManager::sharedManager().discardHeldValues();
  }
};

TEST_F(PolicyRoutesTest, EveryKindOfPolicyNestedPoliciesLoopsAndMissingServers) {
  auto manager = PLMPolicyManager::create();
  struct Case {
    const char* policy;
    const char* route;
    const char* error;  // "" for none
    const char* checkable;
    const char* interruption;
  };
  const Case cases[] = {
      {"direct", "direct", "", "", "direct"},
      {"reject", "reject", "", "", "reject"},
      {"A", "A", "", "", "A"},
      {"proxy", "proxy -> A", "", "", "A"},  // the configuration selects the first server
      {"Static", "Static -> A", "", "", "A"},
      {"Avail", "Avail -> B", "", "Avail", "Avail"},
      {"DH", "", "", "", "DH"},  // the member is checked below
      {"Net", "Net -> A", "", "", "A"},
      {"Bench", "Bench -> C", "", "Bench", "Bench"},
      {"Outer", "Outer -> Inner -> Net -> A", "", "", "A"},
      {"LoopA", "LoopA -> LoopB -> LoopA -> \u26A0\uFE0F -> direct", "Endless loop policy", "", "direct"},
      {"AvailOfPolicy", "AvailOfPolicy -> Static -> \u26A0\uFE0F -> reject", "No server", "AvailOfPolicy",
       "AvailOfPolicy"},
      {"RROfMissing", "RROfMissing -> Ghost -> \u26A0\uFE0F -> reject", "No server", "", "RROfMissing"},
      {"ToDirect", "ToDirect -> direct", "", "", "direct"},
      {"Empty", "Empty -> \u26A0\uFE0F -> direct", "No server", "", "direct"},
      {"Nowhere", "Nowhere -> \u26A0\uFE0F -> reject", "No server", "", "reject"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    auto r = route(*manager, c.policy);
    if (*c.route) {
      EXPECT_EQ(joined(r.matchedPolicyRoute), c.route);
    }
    EXPECT_EQ(r.policyErrorReason.value_or(""), c.error);
    EXPECT_EQ(r.checkablePolicyName.value_or(""), c.checkable);
    EXPECT_EQ(r.policyNameForInterruption, c.interruption);
  }
  // Without a selected server the proxy policy goes direct.
  PLMUserDefaults::group()->setObject(kPLMPolicyMap, PLMValue(PLMDictionary()));
  auto unselected = PLMPolicyManager::create();
  auto r = route(*unselected, "proxy");
  EXPECT_EQ(joined(r.matchedPolicyRoute), "proxy -> \u26A0\uFE0F -> direct");
  EXPECT_EQ(r.policyErrorReason, "No server");
}

// Every connection meets a missing server again: the log names each gap once, and once
// more after the policies were loaded again, while every route still says why.
TEST_F(PolicyRoutesTest, AMissingServerIsLoggedOnceUntilThePoliciesReload) {
  // The configuration's first load stores its selections (the proxy policy takes the
  // first server): no selection is stored after it.
  auto first = PLMPolicyManager::create();
  EXPECT_EQ(route(*first, "proxy").policyErrorReason, std::nullopt);
  PLMUserDefaults::group()->setObject(kPLMPolicyMap, PLMValue(PLMDictionary()));
  auto manager = PLMPolicyManager::create();
  plm::test::LogCapture log;
  struct Case {
    const char* policy;
    const char* line;
  } cases[] = {
      {"proxy", "No server existed for proxy, replaced with direct"},
      {"Nowhere", "No server Nowhere existed, replaced with reject"},
      {"Empty", "No server for policy from remote server Empty, replaced with direct"},
  };
  for (int round = 1; round <= 2; round++) {
    for (int connection = 0; connection < 3; connection++)
      for (const auto& c : cases) EXPECT_EQ(route(*manager, c.policy).policyErrorReason, "No server") << c.policy;
    for (const auto& c : cases) EXPECT_EQ(log.count(c.line), size_t(round)) << c.policy << " round " << round;
    std::promise<bool> reloaded;
    manager->reloadPolicesWithCompletionHandler([&](bool ok) { reloaded.set_value(ok); });
    ASSERT_TRUE(reloaded.get_future().get());
  }
}

// A filter naming a server or a policy that is its own decision is routed on the
// calling thread, exactly as the queue routes it; every walk that reads or moves the
// manager's state is left to the queue.
TEST_F(PolicyRoutesTest, RoutesOfOneStepAreAnsweredOnTheCallingThreadAsTheQueueDoes) {
  auto manager = PLMPolicyManager::create();
  const struct {
    const char* policy;
    bool answered;
  } cases[] = {
      {"A", true},   {"C", true},   {"direct", true}, {"reject", true},    {"proxy", false}, {"Static", false},
      {"RR", false}, {"DH", false}, {"Net", false},   {"ToDirect", false}, {"Ghost", false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    auto filter = PLMFilter::filterWithConfigurationString(std::string("final, ") + c.policy, 0);
    const auto now = manager->policyRouteNow(filter.get());
    ASSERT_EQ(now.has_value(), c.answered);
    if (!now) continue;
    const PLMPolicyRoute queued = route(*manager, c.policy);
    EXPECT_EQ(now->matchedPolicyRoute, queued.matchedPolicyRoute);
    EXPECT_EQ(now->policyErrorReason, queued.policyErrorReason);
    EXPECT_EQ(now->checkablePolicyName, queued.checkablePolicyName);
    EXPECT_EQ(now->policyNameForInterruption, queued.policyNameForInterruption);
  }
  EXPECT_FALSE(manager->policyRouteNow(nullptr));

  // Policies that check themselves alive on each route keep every route on the queue.
  useUncheckedConfiguration(routingConfiguration(
      "final, direct\n",
      std::string(kRoutePolicies) +
          "url-latency-benchmark = Alive, A, B, check-interval = 600, tolerance = 0, alive-checking = true\n",
      kRouteServers));
  auto alive = PLMPolicyManager::create();
  auto direct = PLMFilter::filterWithConfigurationString("final, direct", 0);
  EXPECT_FALSE(alive->policyRouteNow(direct.get()));
  alive->stop();
}

// From the call of a reload until it has published, routes and servers take the
// queue; afterwards the calling thread sees the reloaded servers.
TEST_F(PolicyRoutesTest, RoutesOnTheCallingThreadWaitForAReloadAskedForBeforeThem) {
  auto manager = PLMPolicyManager::create();
  auto d = PLMFilter::filterWithConfigurationString("final, D", 0);
  EXPECT_FALSE(manager->policyRouteNow(d.get())) << "no server D yet";
  useUncheckedConfiguration(routingConfiguration(
      "final, direct\n", kRoutePolicies,
      std::string(kRouteServers) + "shadowsocks = 192.0.2.13:8388, method = aes-128-gcm, password = pw, tag = D\n"));
  std::promise<void> gate;
  manager->queue()->async([opened = gate.get_future().share()] { opened.wait(); });
  std::promise<bool> reloaded;
  manager->reloadPolicesWithCompletionHandler([&](bool ok) { reloaded.set_value(ok); });
  auto a = PLMFilter::filterWithConfigurationString("final, A", 0);
  EXPECT_FALSE(manager->policyRouteNow(a.get())) << "a reload is on its way";
  gate.set_value();
  EXPECT_TRUE(manager->fetchServerWithTag("D")) << "the queue's answer, after the reload";
  EXPECT_TRUE(reloaded.get_future().get());
  auto now = manager->policyRouteNow(d.get());
  ASSERT_TRUE(now);
  EXPECT_EQ(now->matchedPolicyRoute, std::vector<std::string>{"D"});
  EXPECT_TRUE(manager->fetchServerWithTag("D"));
}

TEST_F(PolicyRoutesTest, BalancingPoliciesTakeTheirMembersInTurnOrByDestination) {
  auto manager = PLMPolicyManager::create();
  std::vector<std::string> rr, lc;
  for (int i = 0; i < 5; i++) {
    rr.push_back(route(*manager, "RR").matchedPolicyRoute.back());
    lc.push_back(route(*manager, "LC").matchedPolicyRoute.back());
  }
  EXPECT_EQ(rr, (std::vector<std::string>{"A", "B", "C", "A", "B"}));
  EXPECT_EQ(lc, (std::vector<std::string>{"C", "B", "A", "C", "B"}));

  std::map<std::string, std::string> chosen;
  for (int round = 0; round < 3; round++) {
    for (int i = 0; i < 40; i++) {
      std::string target = "host" + std::to_string(i) + ".example";
      auto r = route(*manager, "DH", target);
      ASSERT_EQ(r.matchedPolicyRoute.size(), 2u);
      EXPECT_EQ(r.matchedPolicyRoute[0], "DH");
      auto [it, fresh] = chosen.emplace(target, r.matchedPolicyRoute[1]);
      EXPECT_EQ(it->second, r.matchedPolicyRoute[1]) << target;  // the same target keeps its member
      EXPECT_TRUE(r.matchedPolicyRoute[1] == "A" || r.matchedPolicyRoute[1] == "B" || r.matchedPolicyRoute[1] == "C");
    }
  }
}

TEST_F(PolicyRoutesTest, SsidPoliciesFollowTheWiFiName) {
  auto manager = PLMPolicyManager::create();
  struct Case {
    std::optional<std::string> ssid;
    const char* member;
  };
  for (const Case& c : {Case{std::nullopt, "A"}, Case{"Home", "C"}, Case{"Cafe", "B"}, Case{"", "A"}}) {
    std::promise<bool> done;
    manager->updateSSID(c.ssid, [&](bool ok) { done.set_value(ok); });
    done.get_future().get();
    EXPECT_EQ(route(*manager, "Net").matchedPolicyRoute.back(), c.member) << c.ssid.value_or("(none)");
  }
}

TEST_F(PolicyRoutesTest, ADueBenchmarkStartsOnceAndTheRouteDoesNotWaitForIt) {
  auto manager = PLMPolicyManager::create();
  std::vector<std::pair<std::string, bool>> started;
  std::function<void()> finish;
  manager->setLatencyBenchmark(
      [&](PLMPolicyManager&, const std::string& name, bool initial, std::function<void()> done) {
        started.emplace_back(name, initial);
        finish = std::move(done);
      });
  std::atomic<int64_t> clock{1'700'000'000};
  manager->setClock([&] { return clock.load(); });

  EXPECT_EQ(route(*manager, "Bench").matchedPolicyRoute.back(), "C");
  EXPECT_EQ(route(*manager, "Bench").matchedPolicyRoute.back(), "C");  // still measuring: none more
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], std::make_pair(std::string("Bench"), true));

  finish();
  clock += 100;
  route(*manager, "Bench");
  EXPECT_EQ(started.size(), 1u);  // not due yet
  clock += 601;
  route(*manager, "Bench");
  ASSERT_EQ(started.size(), 2u);
  EXPECT_FALSE(started[1].second);
}

TEST_F(PolicyRoutesTest, RejectDetectionFollowsOnlyStaticAndSsidPolicies) {
  useUncheckedConfiguration(routingConfiguration(
      "final, direct\n", std::string(kRoutePolicies) + "static = Blocked, reject, A\nstatic = ViaBlocked, Blocked\n",
      kRouteServers));
  auto manager = PLMPolicyManager::create();
  struct Case {
    const char* policy;
    const char* route;
  };
  for (Case c : {Case{"ViaBlocked", "ViaBlocked -> Blocked -> reject"}, Case{"Outer", "Outer -> Inner -> Net -> A"},
                 Case{"RR", "RR"}, Case{"reject", "reject"}, Case{"Ghost", "Ghost"},
                 Case{"LoopA", "LoopA -> LoopB -> LoopA -> \u26A0\uFE0F -> direct"}}) {
    std::promise<PLMPolicyRoute> done;
    manager->policyDetectRejectRouteForFilter(
        PLMFilter::filterWithConfigurationString(std::string("final, ") + c.policy, 0),
        [&](const PLMPolicyRoute& r) { done.set_value(r); });
    EXPECT_EQ(joined(done.get_future().get().matchedPolicyRoute), c.route) << c.policy;
  }
  // It moved no balancing state.
  EXPECT_EQ(route(*manager, "RR").matchedPolicyRoute.back(), "A");
}

TEST_F(PolicyRoutesTest, TheListingShowsEveryPolicyWithoutBalancedMembers) {
  auto manager = PLMPolicyManager::create();
  std::promise<std::pair<std::map<std::string, std::vector<std::string>>, bool>> done;
  manager->getAllPolicyRoutesWithCompletionHandler(
      [&](const std::map<std::string, std::vector<std::string>>& routes, bool finished) {
        done.set_value({routes, finished});
      });
  auto [routes, finished] = done.get_future().get();
  EXPECT_FALSE(finished);
  EXPECT_FALSE(routes.count("direct"));
  EXPECT_FALSE(routes.count("reject"));
  EXPECT_EQ(joined(routes["proxy"]), "proxy -> A");
  EXPECT_EQ(joined(routes["Static"]), "Static -> A");
  EXPECT_EQ(joined(routes["Avail"]), "Avail -> B");
  EXPECT_EQ(joined(routes["RR"]), "RR");
  EXPECT_EQ(joined(routes["DH"]), "DH");
  EXPECT_EQ(joined(routes["RROfMissing"]), "RROfMissing -> \u26A0\uFE0F -> reject");
  EXPECT_EQ(joined(routes["Bench"]), "Bench -> C");
  EXPECT_EQ(joined(routes["AvailOfPolicy"]), "AvailOfPolicy -> Static -> \u26A0\uFE0F -> reject");
  EXPECT_EQ(joined(routes["LoopA"]), "LoopA -> LoopB -> LoopA -> \u26A0\uFE0F -> direct");
  EXPECT_EQ(joined(routes["Empty"]), "Empty -> \u26A0\uFE0F -> direct");
}

// A connection and the listing walk one way: the listing shows the same route, less the
// member a round-robin, dest-hash or least-conn policy takes for the connection.
TEST_F(PolicyRoutesTest, TheListingWalksAsAConnectionDoes) {
  useUncheckedConfiguration(routingConfiguration("final, direct\n",
                                                 std::string(kRoutePolicies) +
                                                     "static = Top, Mid, A\n"
                                                     "ssid = Mid, ToRR, B\n"
                                                     "static = ToRR, RR, A\n"
                                                     "static = CycleStatic, CycleNet\n"
                                                     "ssid = CycleNet, CycleStatic, A\n"
                                                     "static = ToGhost, Ghost, A\n"
                                                     "static = ToEmpty, Empty\n"
                                                     "static = ToBench, Bench\n"
                                                     "static = ToAvailOfPolicy, AvailOfPolicy\n",
                                                 kRouteServers));
  std::map<std::string, std::vector<std::string>> listed;
  {
    auto manager = PLMPolicyManager::create();
    std::promise<void> done;
    manager->getAllPolicyRoutesWithCompletionHandler(
        [&](const std::map<std::string, std::vector<std::string>>& routes, bool) {
          listed = routes;
          done.set_value();
        });
    done.get_future().get();
  }
  struct Case {
    const char* policy;
    const char* connection;
    const char* listing;  // "" when it is the connection's
  };
  const Case nested[] = {
      {"Top", "Top -> Mid -> ToRR -> RR -> A", "Top -> Mid -> ToRR -> RR"},
      {"CycleStatic", "CycleStatic -> CycleNet -> CycleStatic -> \u26A0\uFE0F -> direct", ""},
      {"CycleNet", "CycleNet -> CycleStatic -> CycleNet -> \u26A0\uFE0F -> direct", ""},
      {"ToGhost", "ToGhost -> Ghost -> \u26A0\uFE0F -> reject", ""},
      {"ToEmpty", "ToEmpty -> Empty -> \u26A0\uFE0F -> direct", ""},
      {"ToBench", "ToBench -> Bench -> C", ""},
      {"ToAvailOfPolicy", "ToAvailOfPolicy -> AvailOfPolicy -> Static -> \u26A0\uFE0F -> reject", ""},
      {"RROfMissing", "RROfMissing -> Ghost -> \u26A0\uFE0F -> reject", "RROfMissing -> \u26A0\uFE0F -> reject"},
  };
  for (const Case& c : nested) {
    SCOPED_TRACE(c.policy);
    auto manager = PLMPolicyManager::create();
    EXPECT_EQ(joined(route(*manager, c.policy).matchedPolicyRoute), c.connection);
    EXPECT_EQ(joined(listed[c.policy]), *c.listing ? c.listing : c.connection);
  }

  // Every other policy of the fixture too, each routed first by a manager of its own.
  const std::set<std::string> perConnection{"RR", "LC", "DH", "RROfMissing"};
  ASSERT_EQ(listed.size(), 25u);  // all but direct and reject
  for (const auto& [name, listing] : listed) {
    SCOPED_TRACE(name);
    auto manager = PLMPolicyManager::create();
    std::vector<std::string> walked = route(*manager, name).matchedPolicyRoute;
    for (size_t i = 1; i < walked.size(); i++) {
      if (perConnection.count(walked[i - 1]) && walked[i] != PLMPolicyNameWarning) {
        walked.erase(walked.begin() + i);
        break;
      }
    }
    EXPECT_EQ(joined(listing), joined(walked));
  }
}

}  // namespace
