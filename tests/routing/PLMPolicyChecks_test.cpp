// Health checks and benchmarks of checkable policies, measured by a checker that
// answers from a table: the decision rules, tolerance, notifications, the network
// gate and the latency test of given servers.
#include <atomic>
#include <thread>

#include "RoutingTestSupport.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMServer.h"
#include "foundation/PLMNotificationManager.h"
#include "routing/PLMURLChecking.h"

namespace {

using plm::test::routingConfiguration;

// Answers every check from a table by server tag ("direct" for direct checks), from
// another thread, as a real checker answers on its own queue.
class TableChecker : public PLMURLChecking {
 public:
  enum Kind { kAnswer, kNoAnswer /* connected, then nothing */, kNotConnected };
  struct Outcome {
    Kind kind = kAnswer;
    int latency = 0;
  };
  static Outcome answer(int milliseconds) { return {kAnswer, milliseconds}; }

  void set(const std::string& tag, Outcome outcome) {
    std::lock_guard<std::mutex> guard(lock_);
    outcomes_[tag] = outcome;
  }
  // "tag url" of every check asked for, in order.
  std::vector<std::string> asked() {
    std::lock_guard<std::mutex> guard(lock_);
    return asked_;
  }
  void clearAsked() {
    std::lock_guard<std::mutex> guard(lock_);
    asked_.clear();
  }
  int paramsUpdated = 0;

  void checkURL(const std::string& url, std::shared_ptr<const PLMServer> server, CheckCompletion completion) override {
    const std::string tag = server ? server->tag().value_or("") : "direct";
    Outcome outcome;
    {
      std::lock_guard<std::mutex> guard(lock_);
      asked_.push_back(tag + " " + url);
      outcome = outcomes_[tag];
    }
    auto answer = [outcome, completion = std::move(completion)] {
      PLMURLCheckerAnswer a;
      a.connectingTime = 100;
      if (outcome.kind != kNotConnected) a.connectedTime = 100.01;
      if (outcome.kind == kAnswer) {
        a.writeTime = 100.02;
        a.readTime = 100.02 + (outcome.latency + 0.5) / 1000;
      }
      completion(a);
    };
    std::lock_guard<std::mutex> guard(lock_);
    if (holding_) {
      held_.push_back(std::move(answer));
    } else {
      std::thread(std::move(answer)).detach();
    }
  }
  // While held, answers wait until released (on the caller's thread).
  void hold() {
    std::lock_guard<std::mutex> guard(lock_);
    holding_ = true;
  }
  size_t releaseHeld() {
    std::vector<std::function<void()>> answers;
    {
      std::lock_guard<std::mutex> guard(lock_);
      answers.swap(held_);
      holding_ = false;
    }
    for (auto& answer : answers) answer();
    return answers.size();
  }
  void updateCheckerParams() override { paramsUpdated++; }

 private:
  std::mutex lock_;
  std::map<std::string, Outcome> outcomes_;
  std::vector<std::string> asked_;
  bool holding_ = false;
  std::vector<std::function<void()>> held_;
};

struct Update {
  std::optional<std::string> member;
  int32_t latency = 0;
  bool operator==(const Update&) const = default;
};

const char* const kCheckServers =
    "shadowsocks = 192.0.2.10:8388, method = aes-128-gcm, password = pw, tag = A\n"
    "shadowsocks = 192.0.2.11:8388, method = aes-128-gcm, password = pw, tag = B\n"
    "shadowsocks = 192.0.2.12:8388, method = aes-128-gcm, password = pw, tag = C, "
    "server_check_url = http://192.0.2.99/own\n";

const char* const kCheckPolicies =
    "url-latency-benchmark = Bench, A, B, C, check-interval = 600, tolerance = 100, alive-checking = true\n"
    "available = Avail, A, B, C\n"
    "round-robin = RR, A, B\n";

class PolicyChecksTest : public plm::test::RoutingTest {
 protected:
  void SetUp() override {
    RoutingTest::SetUp();
    ASSERT_TRUE(useConfiguration(routingConfiguration("final, direct\n", kCheckPolicies, kCheckServers)));
    PLMUserDefaults::group()->setBool(kPLMNotificationIdentifierPolicy, true);
    manager = PLMPolicyManager::create();
    manager->setURLChecker(checker);
    manager->setClock([this] { return clock.load(); });
  }
  // Checks a test started may still be out; their answers must not reach the clock
  // and the checker of a fixture that is gone.
  void TearDown() override {
    if (manager) manager->stop();
    RoutingTest::TearDown();
  }

  // Runs on the manager's queue as the route resolution and alive checking do.
  Update benchmark(const std::string& policy, bool initialCheck) {
    std::promise<Update> done;
    auto answer = done.get_future();
    manager->queue()->async([&] {
      manager->latencyBenchmarkForPolicy(manager->policies()->at(policy), initialCheck,
                                         [&](bool finished, std::optional<std::string> member, int32_t latency) {
                                           EXPECT_TRUE(finished);
                                           done.set_value({member, latency});
                                         });
    });
    return answer.get();
  }
  Update report(const std::string& policy, const std::string& tag) {
    std::promise<Update> done;
    auto answer = done.get_future();
    manager->updatePolicy(policy, manager->fetchServerWithTag(tag),
                          [&](bool finished, std::optional<std::string> member, int32_t latency) {
                            EXPECT_TRUE(finished);
                            done.set_value({member, latency});
                          });
    return answer.get();
  }
  void select(const std::string& policy, const std::string& member) {
    std::promise<bool> done;
    manager->reloadCheckablePolicy(policy, member, [&](bool ok) { done.set_value(ok); });
    done.get_future().get();
  }
  std::string selection(const std::string& policy) {
    auto map = manager->policyMap();
    return map.count(policy) ? map[policy] : "(none)";
  }
  static std::vector<std::string> notifications() {
    EXPECT_TRUE(PLMNotificationManager::waitUntilIdle(std::chrono::seconds(10)));
    std::vector<std::string> out;
    for (const auto& r : PLMNotificationManager::deliveredNotifications())
      out.push_back(r.title + "|" + r.subtitle + "|" + r.body);
    return out;
  }
  bool benchmarkFinishedSinceLastListing() {
    std::promise<bool> done;
    manager->getAllPolicyRoutesWithCompletionHandler([&](const auto&, bool finished) { done.set_value(finished); });
    return done.get_future().get();
  }

  std::shared_ptr<TableChecker> checker = std::make_shared<TableChecker>();
  std::shared_ptr<PLMPolicyManager> manager;
  std::atomic<int64_t> clock{1'700'000'000};
};

TEST_F(PolicyChecksTest, ABenchmarkSwitchesOnlyBeyondTheToleranceWhichIsZeroOnTheFirstCheck) {
  checker->set("direct", TableChecker::answer(5));
  checker->set("C", {TableChecker::kNoAnswer});
  struct Case {
    bool initialCheck;
    TableChecker::Outcome a, b;
    const char* selected;
    Update reported;
  };
  // The tolerance is 100 ms; A is the member in use before every case.
  const Case cases[] = {
      {true, TableChecker::answer(150), TableChecker::answer(120), "B", {"B", 120}},
      {false, TableChecker::answer(150), TableChecker::answer(120), "A", {"B", 120}},
      {false, TableChecker::answer(220), TableChecker::answer(120), "A", {"B", 120}},
      {false, TableChecker::answer(221), TableChecker::answer(120), "B", {"B", 120}},
      {true, TableChecker::answer(120), TableChecker::answer(120), "A", {"A", 120}},
      {false, {TableChecker::kNoAnswer}, TableChecker::answer(300), "B", {"B", 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.initialCheck ? "initial " : "later ") + std::to_string(c.a.latency) + "/" +
                 std::to_string(c.b.latency));
    select("Bench", "A");
    checker->set("A", c.a);
    checker->set("B", c.b);
    EXPECT_EQ(benchmark("Bench", c.initialCheck), c.reported);
    EXPECT_EQ(selection("Bench"), c.selected);
    EXPECT_TRUE(benchmarkFinishedSinceLastListing());
    EXPECT_FALSE(benchmarkFinishedSinceLastListing());
  }
  // A forced benchmark checks the network first, then every member through its own URL.
  checker->clearAsked();
  benchmark("Bench", false);
  auto asked = checker->asked();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0], "direct http://www.example.com");
  std::sort(asked.begin() + 1, asked.end());
  EXPECT_EQ(asked[1], "A http://www.gstatic.com/generate_204");
  EXPECT_EQ(asked[3], "C http://192.0.2.99/own");
  // Switching and keeping both tell the user.
  auto posted = notifications();
  ASSERT_GE(posted.size(), 2u);
  EXPECT_EQ(posted[0], "Bench|Now using B|Latency 120 ms");
  EXPECT_EQ(posted[1], "Bench|Kept; the fastest is B|Latency 120 ms");
}

TEST_F(PolicyChecksTest, AliveCheckingBenchmarksDuePoliciesWithMoreThanOneMember) {
  checker->set("direct", TableChecker::answer(5));
  checker->set("A", TableChecker::answer(90));
  checker->set("B", TableChecker::answer(30));
  checker->set("C", TableChecker::answer(60));
  auto aliveCheck = [&](int tries = 500) {
    manager->queue()->async([this] { manager->doAliveChecking(); });
    for (int i = 0; i < tries; i++) {
      if (benchmarkFinishedSinceLastListing()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  ASSERT_TRUE(aliveCheck());
  EXPECT_EQ(selection("Bench"), "B");  // the first check: no tolerance
  // The network once, then the three members.
  EXPECT_EQ(checker->asked().size(), 4u);

  // Not due again before its interval has passed since the end of the last one.
  checker->clearAsked();
  clock += 300;
  EXPECT_FALSE(aliveCheck(30));
  EXPECT_TRUE(checker->asked().empty());
  // Due: a later check, where C must beat B by more than the tolerance.
  checker->set("C", TableChecker::answer(1));
  clock += 301;
  ASSERT_TRUE(aliveCheck());
  EXPECT_EQ(checker->asked().size(), 4u);
  EXPECT_EQ(selection("Bench"), "B");
}

TEST_F(PolicyChecksTest, AnAvailablePolicyTakesTheFirstMemberThatAnswers) {
  checker->set("direct", TableChecker::answer(5));
  checker->set("A", {TableChecker::kNoAnswer});
  checker->set("B", TableChecker::answer(300));
  checker->set("C", TableChecker::answer(50));
  select("Avail", "A");
  EXPECT_EQ(report("Avail", "A"), (Update{"B", 300}));
  EXPECT_EQ(selection("Avail"), "B");
  // Re-checked first; connected without answering, so the network is fine: all measured.
  auto asked = checker->asked();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0], "A http://www.gstatic.com/generate_204");
  EXPECT_EQ(notifications(), std::vector<std::string>{"Avail|Now using B|Latency 300 ms"});
}

TEST_F(PolicyChecksTest, FailureReportsOfMembersNotInUseOrThatStillAnswerChangeNothing) {
  checker->set("B", TableChecker::answer(40));
  select("Avail", "B");
  struct Case {
    const char *policy, *tag;
    Update reported;
    size_t checks;
  };
  const Case cases[] = {
      {"Avail", "A", {std::nullopt, -1}, 0},  // A is not in use
      {"Avail", "B", {std::nullopt, 40}, 1},  // B still answers
      {"RR", "A", {std::nullopt, -1}, 0},     // not a checkable policy
      {"Gone", "A", {std::nullopt, -1}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.policy) + "/" + c.tag);
    checker->clearAsked();
    EXPECT_EQ(report(c.policy, c.tag), c.reported);
    EXPECT_EQ(checker->asked().size(), c.checks);
    EXPECT_EQ(selection("Avail"), "B");
  }
  // Nothing to check without a policy name or a server.
  std::promise<Update> done;
  manager->updatePolicy(std::nullopt, manager->fetchServerWithTag("B"),
                        [&](bool, std::optional<std::string> member, int32_t latency) {
                          done.set_value({member, latency});
                        });
  EXPECT_EQ(done.get_future().get(), (Update{std::nullopt, -1}));
  EXPECT_TRUE(notifications().empty());
}

TEST_F(PolicyChecksTest, AnUnreachableNetworkHoldsChecksBackAndNotifiesOnce) {
  checker->set("A", {TableChecker::kNotConnected});
  checker->set("direct", {TableChecker::kNotConnected});
  checker->set("B", TableChecker::answer(20));
  select("Avail", "A");
  EXPECT_EQ(report("Avail", "A"), (Update{std::nullopt, -1}));
  EXPECT_EQ(selection("Avail"), "A");
  EXPECT_EQ(checker->asked(),
            (std::vector<std::string>{"A http://www.gstatic.com/generate_204", "direct http://www.example.com"}));
  const auto posted = std::vector<std::string>{
      "Avail kept its server|The network is unreachable|http://www.example.com did not answer, so no server was "
      "switched."};
  EXPECT_EQ(notifications(), posted);

  // Within the next 5 seconds reports are held back without a check.
  checker->clearAsked();
  EXPECT_EQ(report("Avail", "A"), (Update{std::nullopt, -1}));
  EXPECT_EQ(report("Avail", "A"), (Update{std::nullopt, -1}));
  EXPECT_TRUE(checker->asked().empty());
  // A benchmark is not held back, but the user is not told twice.
  select("Bench", "A");
  EXPECT_EQ(benchmark("Bench", false), (Update{std::nullopt, -1}));
  EXPECT_EQ(checker->asked(), std::vector<std::string>{"direct http://www.example.com"});
  EXPECT_EQ(notifications(), posted);
  EXPECT_TRUE(manager->queue()->syncValue([this] { return manager->lastNoNetworkNotificationDate.has_value(); }));
}

TEST_F(PolicyChecksTest, TheLatencyTestOfGivenServersMeasuresEveryKnownTag) {
  checker->set("A", TableChecker::answer(40));
  checker->set("B", {TableChecker::kNoAnswer});
  checker->set("C", {TableChecker::kNotConnected});
  std::promise<PLMPolicyManager::LatencyTable> done;
  manager->urlLatencyBenchmarkWithServers({"A", "Ghost", "B", "C", "A"},
                                          [&](PLMPolicyManager::LatencyTable table) { done.set_value(table); });
  auto table = done.get_future().get();
  EXPECT_EQ(table, (PLMPolicyManager::LatencyTable{{"A", {10, 40}}, {"B", {10, -1}}, {"C", {-1, -1}}}));
  EXPECT_EQ(checker->asked().size(), 4u);  // A twice, no Ghost
  EXPECT_EQ(selection("Bench"), "(none)");
  EXPECT_TRUE(notifications().empty());

  // Only unknown tags: answered at once with nothing.
  checker->clearAsked();
  std::promise<PLMPolicyManager::LatencyTable> none;
  manager->urlLatencyBenchmarkWithServers({"Ghost"}, [&](auto table) { none.set_value(table); });
  EXPECT_TRUE(none.get_future().get().empty());
  EXPECT_TRUE(checker->asked().empty());
}

TEST_F(PolicyChecksTest, AStoppedManagerLeavesItsHooksAloneWhenAnswersArriveLate) {
  std::atomic<int> clockReads{0};
  manager->setClock([&clockReads] {
    clockReads++;
    return int64_t(1'700'000'000);
  });
  checker->hold();
  std::promise<bool> done;
  manager->reloadPolicesWithCompletionHandler([&](bool ok) { done.set_value(ok); });
  ASSERT_TRUE(done.get_future().get());
  ASSERT_FALSE(checker->asked().empty()) << "the reload started no benchmark";
  manager->stop();
  const int readsAtStop = clockReads;
  const size_t askedAtStop = checker->asked().size();
  EXPECT_GT(checker->releaseHeld(), 0u);
  // Every answer's block has run, and what those blocks queued behind them.
  manager->queue()->sync([] {});
  manager->queue()->sync([] {});
  EXPECT_EQ(clockReads, readsAtStop);
  EXPECT_EQ(checker->asked().size(), askedAtStop);
}

TEST_F(PolicyChecksTest, AReloadTellsTheCheckerToRereadItsSettings) {
  std::promise<bool> done;
  manager->reloadPolicesWithCompletionHandler([&](bool ok) { done.set_value(ok); });
  EXPECT_TRUE(done.get_future().get());
  EXPECT_EQ(checker->paramsUpdated, 1);
}

}  // namespace
