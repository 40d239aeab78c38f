// The server list's latency tests on a hub whose engine is the hub's test engine and
// whose checks report when the test says: what a policy's walk reaches, what each run
// checks, and what the engine is told when a policy run ends.
#include "hub/PLMLatencyTests.h"

#include "CheckTestSupport.h"
#include "HubTestSupport.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMServer.h"
#include "entries/PLMURLCheckerResult.h"
#include "hub/PLMPolicySelections.h"
#include "hub/PLMServerListing.h"

namespace plm::test {
namespace {

using Status = PLMTunnelEngineSupervisor::Status;
using Strings = std::vector<std::string>;

std::string latencyConfiguration(const std::string& policies, const std::string& servers) {
  return "[general]\n[dns]\n[policy]\n" + policies +
         "[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n" + servers +
         "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n";
}

std::string serverLines(const Strings& tags) {
  std::string out;
  int host = 1;
  for (const auto& tag : tags)
    out += "shadowsocks=192.0.2." + std::to_string(host++) + ":8388, method=aes-128-gcm, password=p, tag=" + tag + "\n";
  return out;
}

// A static group A [s1, B, reject] over an available group B [s2, s1], a
// url-latency-benchmark group L [s3, s1], and two static groups naming each other.
const std::string kLatencyPolicies =
    "static=A, s1, B, reject\navailable=B, s2, s1\nurl-latency-benchmark=L, s3, s1\n"
    "static=C, D, s3\nstatic=D, C, s2\nstatic=Outside, direct, reject\nstatic=ViaProxy, proxy\n";

// The model of the configuration in use.
PLMLatencyTests::Model modelOfConfiguration() {
  auto& entries = PLMConfigurationManager::sharedManager().entries();
  PLMLatencyTests::Model model;
  if (auto list = entries.servers()) model.servers.assign(list->begin(), list->end());
  if (auto list = entries.policies()) model.policies.assign(list->begin(), list->end());
  model.groups = PLMServerListing::of(PLMConfigurationManager::sharedManager(), false).groups;
  return model;
}

PLMServerCheckService::Report answered(double connect, double response) {
  PLMServerCheckService::Report report;
  report.connectingTime = 10, report.connectedTime = 10 + connect;
  report.writeTime = 20, report.readTime = response > 0 ? 20 + response : 0;
  return report;
}

class LatencyTestsTest : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    useConfiguration(latencyConfiguration(kLatencyPolicies, serverLines({"s1", "s2", "s3"})));
    makeHub();
    checks_ = std::make_shared<HeldChecks>();
    hub_->checkResults().setService(checks_);
  }
  void startConnected() {
    ASSERT_EQ(start(), std::nullopt);
    ASSERT_TRUE(eventually([&] { return manager_->engine()->status() == Status::kConnected; }));
  }
  Strings checkedTags(size_t from = 0) const {
    Strings out;
    for (size_t i = from; i < checks_->servers.size(); i++) out.push_back(checks_->servers[i]->tag().value_or(""));
    return out;
  }
  // Reports the held check and waits until its completion ran.
  void report(size_t index, const PLMServerCheckService::Report& report, const std::vector<bool>& progress) {
    const size_t before = progress.size();
    checks_->pending.at(index)(report);
    ASSERT_TRUE(PLMMainLoop::runUntil([&] { return progress.size() > before; }, 20s));
  }
  PLMDictionary message(size_t index) {
    EXPECT_TRUE(TestEngineFiles::waitForMessages(index + 1));
    auto messages = TestEngineFiles::messages();
    return index < messages.size() && messages[index].dictionary() ? *messages[index].dictionary() : PLMDictionary{};
  }
  std::shared_ptr<HeldChecks> checks_;
};

// Each server and policy once, in the order met (also round a loop); "direct", "reject" and unknown names
// add nothing; the proxy policy reaches its choice.
TEST_F(LatencyTestsTest, TheWalkReachesEveryServerOnce) {
  auto model = modelOfConfiguration();
  model.proxyChoice = "s3";
  struct Case {
    const char* policy;
    Strings servers, policies;
  } cases[] = {
      {"A", {"s1", "s2"}, {"A", "B"}},
      {"B", {"s2", "s1"}, {"B"}},
      {"C", {"s2", "s3"}, {"C", "D"}},
      {"L", {"s3", "s1"}, {"L"}},
      {"Outside", {}, {"Outside"}},
      {"ViaProxy", {"s3"}, {"ViaProxy", "proxy"}},
      {"Unknown", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    const auto walked = PLMLatencyTests::walk(model, c.policy);
    EXPECT_EQ(walked.servers, c.servers);
    EXPECT_EQ(walked.policies, c.policies);
  }
}

// The proxy's choice from a server resource brings every server of that resource; an
// SSID policy follows its current route only.
TEST_F(LatencyTestsTest, TheProxyBringsItsResourceAndAnSSIDPolicyItsRoute) {
  PLMLatencyTests::Model model;
  auto server = [&](const std::string& tag, const std::string& md5) {
    auto s = serverLine("shadowsocks=192.0.2.9:8388, method=aes-128-gcm, password=p, tag=" + tag);
    s->setRemoteSourceMD5(md5.empty() ? std::nullopt : std::optional(md5));
    model.servers.push_back(s);
  };
  server("l1", "");
  server("r1", "R1");
  server("q1", "R2");
  server("q2", "R2");
  model.groups = {{.key = "local", .tags = {"l1"}}, {.key = "R1", .tags = {"r1"}}, {.key = "R2", .tags = {"q1", "q2"}}};
  model.policies = {
      PLMPolicy::initWithType(kPLMPolicyTypeStatic, "P", {"proxy"}, std::nullopt),
      PLMPolicy::initWithType(kPLMPolicyTypeSSID, "W", {"direct", "reject"}, PLMPolicy::NetworkCandidates{})};
  ASSERT_TRUE(model.policies[0] && model.policies[1]);
  model.proxyChoice = "q2";
  EXPECT_EQ(PLMLatencyTests::walk(model, "P").servers, (Strings{"q2", "q1"}));
  model.proxyChoice = "l1";
  EXPECT_EQ(PLMLatencyTests::walk(model, "P").servers, (Strings{"l1"})) << "local servers bring no group";
  EXPECT_TRUE(PLMLatencyTests::walk(model, "W").servers.empty()) << "no route yet";
  model.simplePolicyRoutes["W"] = "P";
  EXPECT_EQ(PLMLatencyTests::walk(model, "W").servers, (Strings{"l1"}));
  model.simplePolicyRoutes["W"] = "r1";
  EXPECT_EQ(PLMLatencyTests::walk(model, "W").servers, (Strings{"r1"}));
}

// A group test checks each of its servers; only the last answer says so, and the rows'
// states go from checking to the times.
TEST_F(LatencyTestsTest, AGroupTestChecksEachServerAndTheLastAnswerEndsIt) {
  auto& tests = *hub_->latencyTests();
  std::vector<bool> progress;
  ASSERT_TRUE(tests.testServerGroup("local", [&](const std::string&, bool last) { progress.push_back(last); }));
  EXPECT_EQ(checkedTags(), (Strings{"s1", "s2", "s3"}));
  EXPECT_EQ(tests.stateOfServer("s2").kind, PLMLatencyTests::State::Kind::Checking);
  report(1, answered(0.004, 0.25), progress);
  report(0, answered(0, 0), progress);
  report(2, answered(0.5, 0), progress);
  EXPECT_EQ(progress, (std::vector<bool>{false, false, true}));
  const auto s2 = tests.stateOfServer("s2");
  EXPECT_EQ(s2.kind, PLMLatencyTests::State::Kind::Done);
  EXPECT_NEAR(s2.connectSeconds, 0.004, 1e-9);
  EXPECT_NEAR(s2.responseSeconds, 0.25, 1e-9);
  EXPECT_LE(tests.stateOfServer("s3").responseSeconds, 0);
  EXPECT_FALSE(tests.checking());
}

// Every kind of run reads the network environment afresh before its checks go out.
TEST_F(LatencyTestsTest, EveryRunReadsTheNetworkEnvironmentFirst) {
  auto& tests = *hub_->latencyTests();
  struct Case {
    const char* name;
    std::function<bool()> run;
  } cases[] = {
      {"a group", [&] { return tests.testServerGroup("local", nullptr); }},
      {"one server", [&] { return tests.testServer("s2", nullptr); }},
      {"a policy", [&] { return tests.testPolicy("A", nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    ASSERT_TRUE(c.run());
    EXPECT_EQ(log.count("[PLMInterfaceManager] Network: Supports IPv6"), 1u);
  }
}

// Nothing to check starts nothing.
TEST_F(LatencyTestsTest, ATestWithNothingToCheckIsRefused) {
  auto& tests = *hub_->latencyTests();
  EXPECT_FALSE(tests.testServerGroup("no such group", nullptr));
  EXPECT_FALSE(tests.testPolicy("Outside", nullptr));
  EXPECT_FALSE(tests.testPolicy("no such policy", nullptr));
  useConfiguration(latencyConfiguration("", ""));
  EXPECT_FALSE(tests.testServerGroup("local", nullptr));
  EXPECT_TRUE(checks_->pending.empty());
}

// A policy run checks what its walk reached with one start date; its last answer tells
// the engine the available group's first member that answered (in member order, not
// the fastest) and the benchmark group's results.
TEST_F(LatencyTestsTest, APolicyRunsEndTellsTheEngineItsAutomaticGroups) {
  startConnected();
  auto& tests = *hub_->latencyTests();
  struct Case {
    const char* name;
    double s2Response;
    std::string chosen;
  } cases[] = {{"both answered", 0.3, "s2"}, {"s2 failed", 0, "s1"}};
  size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t first = checks_->pending.size();
    std::vector<bool> progress;
    ASSERT_TRUE(tests.testPolicy("A", [&](const std::string&, bool last) { progress.push_back(last); }));
    EXPECT_EQ(checkedTags(first), (Strings{"s1", "s2"}));
    const auto& related = hub_->checkResults().policyRelatedServerStatusResults();
    ASSERT_EQ(related.size(), 2u);
    EXPECT_EQ(related.at("s1")->birthTime(), related.at("s2")->birthTime());
    report(first, answered(0.01, 0.05), progress);
    report(first + 1, answered(0.01, c.s2Response), progress);
    EXPECT_EQ(message(sent++), (PLMDictionary{{"type", 6}, {"message", PLMDictionary{{"B", c.chosen}}}}));
  }
  std::vector<bool> progress;
  const size_t first = checks_->pending.size();
  ASSERT_TRUE(tests.testPolicy("L", [&](const std::string&, bool last) { progress.push_back(last); }));
  report(first, answered(0.01, 0.05), progress);
  report(first + 1, answered(0.02, 0.06), progress);
  const auto sentL = message(sent);
  EXPECT_EQ(plm_value(sentL, "type"), PLMValue(8));
  const auto inner = plm_value(sentL, "message").dictionary();
  ASSERT_TRUE(inner);
  const auto results = plm_value(*inner, "L").dictionary();
  ASSERT_TRUE(results);
  EXPECT_EQ(results->size(), 2u);
  for (const char* member : {"s3", "s1"})
    EXPECT_EQ(plm_value(*results, member), PLMValue(PLMDictionary{{"class", "PLMURLCheckerResult"}})) << member;
}

// A run that ends while another test's check is still out tells the engine nothing.
TEST_F(LatencyTestsTest, APolicyRunEndingWhileAnotherCheckRunsSendsNothing) {
  startConnected();
  auto& tests = *hub_->latencyTests();
  std::vector<bool> groupProgress, policyProgress;
  ASSERT_TRUE(tests.testServerGroup("local", [&](const std::string&, bool last) { groupProgress.push_back(last); }));
  ASSERT_TRUE(tests.testPolicy("A", [&](const std::string&, bool last) { policyProgress.push_back(last); }));
  report(3, answered(0.01, 0.05), policyProgress);
  report(4, answered(0.01, 0.05), policyProgress);
  EXPECT_EQ(policyProgress.back(), true);
  for (size_t i = 0; i < 3; i++) report(i, answered(0.01, 0.05), groupProgress);
  // The next message the engine gets is this choice: none was sent before it.
  hub_->selections()->selectTarget("s1", "A");
  EXPECT_EQ(plm_value(message(0), "type"), PLMValue(0));
}

}  // namespace
}  // namespace plm::test
