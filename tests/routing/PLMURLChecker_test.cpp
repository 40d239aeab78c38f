// The URL checker on its own: direct checks of local HTTP origins (the request it
// sends, the answers it takes and refuses, time-outs, refusals, names), the limit of
// ten checks through servers, and the end of every check exactly once.
#include <atomic>
#include <fstream>
#include <sstream>

#include "CheckTestSupport.h"
#include "foundation/PLMRequestInfo.h"

namespace {

using namespace plm::test;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class URLCheckerTest : public CheckTest {
 protected:
  void SetUp() override {
    CheckTest::SetUp();
    PLM_REQUIRE_PROGRAM("python3");
  }
};

TEST_F(URLCheckerTest, ADirectCheckSendsAHeadRequestForThePathAloneToPort80) {
  useGeneral("server_check_user_agent = check-agent/1.0\n");
  const std::string log = home_->path() + "/requests.log";
  Origin origin("answer", log);
  auto checker = PLMURLChecker::create();
  struct Case {
    std::string url, requestLine;
  };
  // The request is plain HTTP, to port 80 for every scheme but http.
  const std::vector<Case> cases = {
      {origin.url("/generate_204"), "HEAD /generate_204 HTTP/1.1"},
      {"https://" + origin.address + ":8443/a%20b/c?query=1#part", "HEAD /a%20b/c HTTP/1.1"},
      {"http://" + origin.address, "HEAD / HTTP/1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    PLMFiles::removeItem(log);
    auto answer = runCheck(*checker, c.url);
    ASSERT_TRUE(answer.answered());
    EXPECT_EQ(answer.relayAddress, origin.address);
    EXPECT_GT(answer.connectingTime, 0);
    EXPECT_GE(answer.connectedTime, answer.connectingTime);
    EXPECT_GE(answer.writeTime, answer.connectedTime);
    EXPECT_GE(answer.readTime, answer.writeTime);
    EXPECT_FALSE(answer.fastOpen);
    EXPECT_FALSE(answer.response);
    EXPECT_EQ(readText(log), c.requestLine + "\r\nHost: " + origin.address +
                                 "\r\nUser-Agent: check-agent/1.0\r\nConnection: close\r\n\r\n--\n");
  }
  // A plain-HTTP URL that names its port is asked there, and says so in its Host.
  Origin elsewhere("answer", log, freePort());
  PLMFiles::removeItem(log);
  auto answer = runCheck(*checker, elsewhere.url("/generate_204"));
  ASSERT_TRUE(answer.answered()) << answer.failure;
  EXPECT_EQ(readText(log), "HEAD /generate_204 HTTP/1.1\r\nHost: " + elsewhere.address + ":" +
                               std::to_string(elsewhere.port) +
                               "\r\nUser-Agent: check-agent/1.0\r\nConnection: close\r\n\r\n--\n");
  // Every check left its row: a checker connection of the direct policy.
  auto urls = column("absolute_url");
  ASSERT_EQ(urls.size(), cases.size() + 1);
  EXPECT_EQ(urls[1], cases[1].url);
  for (const auto& method : column("request_method")) EXPECT_EQ(method, "HEAD");
  for (const auto& filter : column("filter")) EXPECT_EQ(filter, "checker, direct");
}

TEST_F(URLCheckerTest, OnlyAHeadAnswerThatIsTextAndEndsAtItsHeaderCounts) {
  struct Case {
    const char* mode;
    bool answered;
  };
  auto checker = PLMURLChecker::create();
  for (Case c : {Case{"answer", true}, Case{"body", false}, Case{"cut", true}, Case{"binary", false}}) {
    SCOPED_TRACE(c.mode);
    Origin origin(c.mode);
    auto answer = runCheck(*checker, origin.url());
    EXPECT_EQ(answer.answered(), c.answered);
    EXPECT_GT(answer.connectedTime, 0);
    if (!c.answered) {
      EXPECT_EQ(answer.writeTime, 0);
    }
  }
}

TEST_F(URLCheckerTest, ASilentOriginEndsByTheConfiguredTimeOut) {
  useGeneral("server_check_timeout = 400\n");
  Origin origin("silent");
  auto checker = PLMURLChecker::create();
  EXPECT_EQ(checker->latencyBenchmarkTimeout(), 400);
  const auto started = std::chrono::steady_clock::now();
  auto answer = runCheck(*checker, origin.url());
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));
  EXPECT_FALSE(answer.answered());
  EXPECT_GT(answer.connectedTime, 0);
  EXPECT_EQ(closedReasons(), std::vector<std::string>{"CHECKER: Force timeout 400 milliseconds"});
}

TEST_F(URLCheckerTest, NoListenerNoAddressAndNoHostEachEndTheCheckWithTheirReason) {
  auto resolver = std::make_shared<FakeResolver>();
  resolver->add("nowhere.test", "");
  auto checker = PLMURLChecker::create();
  checker->setResolver(resolver);
  struct Case {
    std::string url, reason;
  };
  const std::vector<Case> cases = {
      {"http://" + ownLoopbackAddress() + "/", "CHECKER: Connection refused"},
      {"http://nowhere.test/", "CHECKER: DNS error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto answer = runCheck(*checker, c.url);
    EXPECT_FALSE(answer.answered());
    EXPECT_EQ(answer.connectedTime, 0);
    ASSERT_FALSE(closedReasons().empty());
    EXPECT_EQ(closedReasons().back(), c.reason);
  }
  // Nothing to connect to at all: reported at once, no connection made.
  EXPECT_FALSE(runCheck(*checker, "not a url").answered());
  EXPECT_EQ(closedReasons().size(), cases.size());
}

TEST_F(URLCheckerTest, ANameWithTwoAddressesIsConnectedToBothAtOnce) {
  Origin origin("answer");
  auto resolver = std::make_shared<FakeResolver>();
  // The first address has no listener: the second one answers the concurrent connect.
  const std::string dead = ownLoopbackAddress();
  resolver->add("origin.test", dead + " " + origin.address);
  auto checker = PLMURLChecker::create();
  checker->setResolver(resolver);
  auto answer = runCheck(*checker, "http://origin.test/generate_204");
  ASSERT_TRUE(answer.answered());
  EXPECT_EQ(answer.relayAddress, origin.address);
  EXPECT_EQ(column("pre_connect_addresses"), std::vector<std::string>{dead + " " + origin.address});
  EXPECT_EQ(column("relay_address"), std::vector<std::string>{origin.address});
}

// Ten checks through a server hold the origin; the eleventh waits for a place.
TEST_F(URLCheckerTest, TheEleventhCheckThroughAServerWaitsForAFreePlace) {
  PLM_REQUIRE_PROGRAM("tinyproxy");
  TinyProxy proxy;
  Origin held("hold");
  Origin quick("answer");
  auto server = serverLine("http=127.0.0.1:" + std::to_string(proxy.port) + ", tag=Relay");
  auto checker = PLMURLChecker::create();

  std::mutex lock;
  std::vector<std::string> order;
  std::vector<bool> answered;
  std::atomic<int> completed{0};
  auto start = [&](const std::string& name, const std::string& url, std::shared_ptr<const PLMServer> through) {
    checker->checkURL(url, std::move(through), [&, name](const PLMURLCheckerAnswer& a) {
      std::lock_guard<std::mutex> guard(lock);
      order.push_back(name);
      answered.push_back(a.answered());
      completed++;
    });
  };
  for (int i = 0; i < 10; i++) start("held-" + std::to_string(i), held.url(), server);
  start("eleventh", quick.url(), server);
  start("direct", quick.url(), nullptr);  // never queued

  auto waitFor = [&](int count) {
    for (int i = 0; i < 1000 && completed < count; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return completed >= count;
  };
  ASSERT_TRUE(waitFor(1));
  EXPECT_EQ(checker->numberOfActiveChecker(), 10);
  EXPECT_EQ(checker->numberOfQueuedCheckers(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(order, std::vector<std::string>{"direct"});
  }

  held.release();           // one of the ten ends...
  ASSERT_TRUE(waitFor(3));  // ...and the eleventh runs in its place
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_NE(std::find(order.begin(), order.end(), "eleventh"), order.end());
    EXPECT_EQ(std::count(answered.begin(), answered.end(), true), 3);
  }
  EXPECT_EQ(checker->numberOfQueuedCheckers(), 0u);
  EXPECT_EQ(checker->numberOfActiveChecker(), 9);
  for (int i = 0; i < 9; i++) held.release();
  ASSERT_TRUE(waitFor(12));
  EXPECT_EQ(checker->numberOfActiveChecker(), 0);
}

TEST_F(URLCheckerTest, EveryCheckEndsExactlyOnceOnShutdownAndTimeOut) {
  PLM_REQUIRE_PROGRAM("tinyproxy");
  useGeneral("server_check_timeout = 800\n");
  TinyProxy proxy;
  Origin held("hold");
  auto server = serverLine("http=127.0.0.1:" + std::to_string(proxy.port) + ", tag=Relay");
  auto checker = PLMURLChecker::create();
  constexpr int kChecks = 13;
  std::atomic<int> calls[kChecks] = {};
  auto startAll = [&] {
    for (int i = 0; i < kChecks; i++) {
      checker->checkURL(held.url(), server, [&calls, i](const PLMURLCheckerAnswer& a) {
        EXPECT_FALSE(a.answered());
        calls[i]++;
      });
    }
  };
  auto total = [&] {
    int sum = 0;
    for (auto& c : calls) sum += c;
    return sum;
  };
  // Shut down with ten running and three waiting.
  startAll();
  for (int i = 0; i < 500 && checker->numberOfQueuedCheckers() < 3; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  checker->shutdownAllCheckers();
  for (int i = 0; i < 500 && total() < kChecks; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Late socket events and timers of the ended checks report nothing more.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  for (int i = 0; i < kChecks; i++) EXPECT_EQ(calls[i], 1) << "check " << i;
  EXPECT_EQ(checker->numberOfActiveChecker(), 0);
  EXPECT_EQ(checker->numberOfQueuedCheckers(), 0u);

  // Ended by the time-out instead: ten at once, then the three that waited.
  for (auto& c : calls) c = 0;
  startAll();
  for (int i = 0; i < 800 && total() < kChecks; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 0; i < kChecks; i++) EXPECT_EQ(calls[i], 1) << "check " << i;
  EXPECT_EQ(checker->numberOfActiveChecker(), 0);
}

TEST_F(URLCheckerTest, RunningChecksAreListedAsCheckerRequests) {
  Origin held("hold");
  auto checker = PLMURLChecker::create();
  std::promise<void> ended;
  checker->checkURL(held.url(), nullptr, [&](const PLMURLCheckerAnswer&) { ended.set_value(); });
  std::map<uint64_t, std::shared_ptr<PLMRequestInfo>> listed;
  for (int i = 0; i < 200; i++) {
    std::promise<std::map<uint64_t, std::shared_ptr<PLMRequestInfo>>> got;
    checker->getRequestInfoWithCompletionHandler([&](bool ok, auto requests) {
      EXPECT_TRUE(ok);
      got.set_value(std::move(requests));
    });
    listed = got.get_future().get();
    if (!listed.empty() && listed.begin()->second->sentBytes > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(listed.size(), 1u);
  const auto& info = *listed.begin()->second;
  EXPECT_EQ(info.type, 1u);
  EXPECT_TRUE(info.checkerClient());
  EXPECT_EQ(info.index, static_cast<int64_t>(listed.begin()->first));
  EXPECT_GT(info.sentBytes, 0);
  held.release();
  ended.get_future().wait();
}

}  // namespace
