// Rejects of the TCP path (answers, refusals, the pacing of repeated rejects) and the
// rewrites that answer a request locally.
#include <gtest/gtest.h>

#include <functional>

#include "PathTestSupport.h"
#include "entries/PLMRewrite.h"
#include "foundation/PLMFileManager.h"
#include "paths/PLMRejectPacer.h"
#include "platform/PLMFiles.h"

namespace plm::test {
namespace {

PLMData httpRequest(const std::string& host, const std::string& agent = "curl/7.88.1") {
  return plm_data("GET /x HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: " + agent + "\r\n\r\n");
}

class TCPPathRejectTest : public PathTest {
 protected:
  // A path whose clock stands still: every reject falls in one pacing window.
  std::shared_ptr<PLMTCPPath> pathOnAStillClock(const std::shared_ptr<RecordingClient>& client) {
    auto with = services();
    with.now = [] { return int64_t{1700000000}; };
    return tcpPath(client, with);
  }
};

TEST_F(TCPPathRejectTest, RepeatedRejectsOfOneDestinationArePaced) {
  struct Case {
    uint64_t count;
    double seconds;
  };
  // Five rejects answer at once; the sixth is the first to wait.
  const Case cases[] = {{1, 0}, {5, 0}, {6, 1}, {9, 1}, {10, 3}, {14, 3}, {15, 5}, {100, 5}};
  for (const auto& c : cases) EXPECT_EQ(PLMRejectPacer::delayForCount(c.count), c.seconds) << c.count;
}

TEST_F(TCPPathRejectTest, TheRejectCountersStartAgainOnlyAfterThirtySeconds) {
  struct Step {
    std::string key;
    int64_t at;  // seconds after the pacer began
    double waits;
  };
  // Five rejects of a.test answer at once, the sixth waits; b.test counts apart. 30 s
  // after the window began it still holds; a second later every counter starts again,
  // and the new window runs from that reject.
  const std::vector<Step> steps = {
      {"a.test", 0, 0},  {"a.test", 1, 0},  {"a.test", 2, 0},  {"a.test", 3, 0},  {"a.test", 4, 0},
      {"a.test", 5, 1},  {"b.test", 6, 0},  {"a.test", 30, 1}, {"a.test", 31, 0}, {"a.test", 40, 0},
      {"a.test", 50, 0}, {"a.test", 60, 0}, {"a.test", 61, 0}, {"a.test", 61, 1}, {"a.test", 62, 0},
  };
  const int64_t start = 1700000000;
  PLMRejectPacer pacer(start);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.key + " at " + std::to_string(step.at));
    EXPECT_EQ(pacer.delayFor(step.key, start + step.at), step.waits);
  }
}

TEST_F(TCPPathRejectTest, ThePathCountsRejectsOnItsServicesClock) {
  route("host, blocked.test, reject\nfinal, direct\n");
  auto client = std::make_shared<RecordingClient>();
  auto clock = std::make_shared<std::atomic<int64_t>>(1700000000);
  auto with = services();
  with.now = [clock] { return clock->load(); };
  auto path = tcpPath(client, with);
  // Five rejects, then the clock passes the window: the sixth answers at once (within
  // the window it would wait a second).
  for (int i = 1; i <= 5; i++) {
    const std::string info = "reject-" + std::to_string(i);
    testFlows()[info] = path->addOutboundConnection(std::nullopt, info, "blocked.test", 443);
    ASSERT_TRUE(client->waitForDisconnect(info, 5s));
  }
  *clock += 31;
  const auto started = std::chrono::steady_clock::now();
  testFlows()["reject-6"] = path->addOutboundConnection(std::nullopt, "reject-6", "blocked.test", 443);
  ASSERT_TRUE(client->waitForDisconnect("reject-6", 5s));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 0.9);
}

TEST_F(TCPPathRejectTest, TheSixthRejectWithinTheWindowWaitsASecond) {
  route("host, blocked.test, reject\nfinal, direct\n");
  auto client = std::make_shared<RecordingClient>();
  auto path = tcpPath(client);
  for (int i = 1; i <= 6; i++) {
    const std::string info = "reject-" + std::to_string(i);
    const auto started = std::chrono::steady_clock::now();
    testFlows()[info] = path->addOutboundConnection(std::nullopt, info, "blocked.test", 443);
    ASSERT_TRUE(client->waitForDisconnect(info, 5s));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (i <= 5) {
      EXPECT_LT(took, 0.9) << "reject " << i << " waited";
    } else {
      EXPECT_GE(took, 0.95) << "reject " << i << " did not wait";
    }
    const FlowLog f = client->log(info);
    ASSERT_TRUE(f.error);
    EXPECT_EQ(f.error->message, "Rejected by filter");
  }
}

// Rejects are counted by what the rule matched (the Host header's name, the user
// agent), whichever address each flow goes to: a client cannot spread its retries over
// addresses to escape the pacing, and user agents that share one address count apart.
TEST_F(TCPPathRejectTest, RejectsArePacedByWhatTheRuleMatchedNotByTheAddress) {
  route("host, blocked.test, reject\nuser-agent, Bad*, reject\nfinal, direct\n");
  struct Case {
    const char* label;
    std::function<std::string(int)> target;
    std::function<PLMData(int)> request;
    bool sixthWaits;
  } cases[] = {
      {"one Host header, six addresses", [](int i) { return "192.0.2." + std::to_string(i); },
       [](int) { return httpRequest("blocked.test"); }, true},
      {"one user agent, six addresses", [](int i) { return "192.0.2." + std::to_string(10 + i); },
       [](int) { return httpRequest("fine.test", "BadAgent/1"); }, true},
      {"six user agents, one address", [](int) { return std::string("192.0.2.99"); },
       [](int i) { return httpRequest("fine.test", "BadAgent/" + std::to_string(i)); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto client = std::make_shared<RecordingClient>();
    auto path = pathOnAStillClock(client);
    for (int i = 1; i <= 6; i++) {
      const std::string info = "reject-" + std::to_string(i);
      const PLMData request = c.request(i);
      const auto started = std::chrono::steady_clock::now();
      testFlows()[info] =
          path->addOutboundConnection(std::nullopt, info, c.target(i), 80, request, false, std::nullopt);
      path->writeData(flowNamed(info), request);
      ASSERT_TRUE(client->waitForDisconnect(info, 5s));
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      EXPECT_EQ(client->log(info).replies, PLMTCPPath::HTTPRejectedResponseRejectNormal()) << info;
      if (i == 6 && c.sixthWaits)
        EXPECT_GE(took, 0.95) << "the sixth reject did not wait";
      else
        EXPECT_LT(took, 0.9) << "reject " << i << " waited";
    }
  }
}

TEST_F(TCPPathRejectTest, APathDroppedWhileARejectWaitsIsNotTouchedByTheWait) {
  route("host, blocked.test, reject\nfinal, direct\n");
  auto client = std::make_shared<RecordingClient>();
  auto path = pathOnAStillClock(client);
  for (int i = 1; i <= 5; i++) {
    const std::string info = "reject-" + std::to_string(i);
    testFlows()[info] = path->addOutboundConnection(std::nullopt, info, "blocked.test", 443);
    ASSERT_TRUE(client->waitForDisconnect(info, 5s));
  }
  // The sixth waits a second; the refusal is sent before the wait starts.
  testFlows()["reject-6"] = path->addOutboundConnection(std::nullopt, "reject-6", "blocked.test", 443);
  ASSERT_TRUE(client->waitFor(
      "reject-6", [](const FlowLog& f) { return f.refusals == 1; }, 5s));
  const PLMDispatchQueuePtr queue = path->socketDelegateQueue();
  std::weak_ptr<PLMTCPPath> weak = path;
  path.reset();
  ASSERT_TRUE(waitUntil([&] { return weak.expired(); }, 5s));
  // A turn queued after the wait's end: the wait has had its turn by then, and found no
  // path (the sanitizer sees any touch of the freed path).
  auto passed = std::make_shared<std::atomic<bool>>(false);
  queue->after(std::chrono::milliseconds(1500), [passed] { *passed = true; });
  ASSERT_TRUE(waitUntil([&] { return passed->load(); }, 5s));
  EXPECT_EQ(client->log("reject-6").disconnects, 0);
}

TEST_F(TCPPathRejectTest, APlainHTTPRequestGetsTheNotFoundAnswerOthersAClose) {
  route("host, blocked.test, reject\nfinal, direct\n");
  auto client = std::make_shared<RecordingClient>();
  auto path = tcpPath(client);
  // A plain request: the answer, then the end without an error.
  const PLMData request = httpRequest("blocked.test");
  testFlows()["plain"] =
      path->addOutboundConnection(std::nullopt, "plain", "127.0.0.1", 80, request, false, std::nullopt);
  path->writeData(flowNamed("plain"), request);
  ASSERT_TRUE(client->waitForDisconnect("plain"));
  FlowLog f = client->log("plain");
  EXPECT_EQ(f.replies, PLMTCPPath::HTTPRejectedResponseRejectNormal());
  EXPECT_FALSE(f.error);
  // Anything else (here a flow that tells nothing first) is closed with the reason.
  testFlows()["opaque"] = path->addOutboundConnection(std::nullopt, "opaque", "blocked.test", 443);
  ASSERT_TRUE(client->waitForDisconnect("opaque"));
  f = client->log("opaque");
  EXPECT_TRUE(f.replies.empty());
  ASSERT_TRUE(f.error);
  EXPECT_EQ(f.error->message, "Rejected by filter");
}

TEST_F(TCPPathRejectTest, TheHTTPClientsRejectEndsAtOnceNamingFilterAndPolicy) {
  route("final, direct\n");
  auto client = std::make_shared<RecordingClient>();
  auto path = tcpPath(client);
  testFlows()["fetch"] = path->addOutboundConnectionForHTTPClient(std::nullopt, "fetch", "example.test", 80,
                                                                  std::nullopt, std::string("REJECT"));
  ASSERT_TRUE(client->waitForDisconnect("fetch"));
  const FlowLog f = client->log("fetch");
  ASSERT_TRUE(f.error);
  EXPECT_EQ(f.error->message.rfind("Rejected by filter \"", 0), 0u) << f.error->message;
  EXPECT_NE(f.error->message.find("\", policy \"reject\""), std::string::npos) << f.error->message;
}

// The client refuses the destination to later connections only when the rule matched
// what the destination stands for: a name target for a host rule (its fake address
// stands for the name alone), the address for an address rule.
TEST_F(TCPPathRejectTest, TheRefusalFollowsTheRuleKindAndTheTarget) {
  route("host, blocked.test, reject\nuser-agent, Bad*, reject\nip-cidr, 10.9.0.0/16, reject\nfinal, reject\n");
  struct Case {
    std::string name, target;
    std::optional<PLMData> firstPayload;
    int refusals;
    bool forced;
  };
  const std::vector<Case> cases = {
      // A host rule matched through the Host header of a flow to an address that other
      // hosts share: the address is not refused.
      {"host rule, address target", "192.0.2.7", httpRequest("blocked.test"), 0, false},
      {"user-agent rule, address target", "192.0.2.9", httpRequest("fine.test", "BadAgent/1"), 0, false},
      {"host rule, name target", "blocked.test", std::nullopt, 1, false},
      {"address rule", "10.9.1.1", std::nullopt, 1, true},
      {"final rule", "192.0.2.8", std::nullopt, 0, false},
  };
  auto client = std::make_shared<RecordingClient>();
  auto path = tcpPath(client);
  for (const auto& c : cases) {
    testFlows()[c.name] =
        path->addOutboundConnection(std::nullopt, c.name, c.target, 443, c.firstPayload, false, std::nullopt);
    if (c.firstPayload) path->writeData(flowNamed(c.name), *c.firstPayload);
    ASSERT_TRUE(client->waitForDisconnect(c.name)) << c.name;
    const FlowLog f = client->log(c.name);
    EXPECT_EQ(f.refusals, c.refusals) << c.name;
    if (c.refusals) {
      EXPECT_EQ(f.refusedForced, c.forced) << c.name;
    }
  }
}

// ---- rewrites that answer locally

class TCPPathRewriteTest : public PathTest {
 protected:
  void SetUp() override {
    PathTest::SetUp();
    route("final, direct\n");
    client = std::make_shared<RecordingClient>();
    path = tcpPath(client);
  }
  // An inspected flow whose first request waits for its route (the parser reports it).
  std::string inspectedFlow(const std::string& info) {
    const PLMData request = httpRequest("a.test");
    testFlows()[info] =
        path->addOutboundConnection(std::nullopt, info, "192.0.2.1", 80, request, true, std::string("a.test"));
    return info;
  }
  void request(const std::string& info, std::shared_ptr<PLMRewrite> rewrite, const std::string& url) {
    path->handleRewrite(rewrite, nullptr, url, "/x", "http", "GET", std::nullopt, flowNamed(info), std::nullopt);
  }
  std::shared_ptr<RecordingClient> client;
  std::shared_ptr<PLMTCPPath> path;
};

TEST_F(TCPPathRewriteTest, RejectKindsAnswerWithTheirBodies) {
  struct Case {
    std::string line;
    PLMData answer;
  };
  const std::vector<Case> cases = {
      {"^http://a\\.test/ url reject-img", PLMTCPPath::HTTPRejectedResponseImage()},
      {"^http://a\\.test/ url reject-dict", PLMTCPPath::HTTPRejectedResponseDict()},
      {"^http://a\\.test/ url reject-array", PLMTCPPath::HTTPRejectedResponseArray()},
      {"^http://a\\.test/ url reject-200", PLMTCPPath::HTTPRejectedResponse200()},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    const std::string info = inspectedFlow("kind-" + std::to_string(i));
    auto rewrite = PLMRewrite::rewriteWithConfigurationString(cases[i].line, 0);
    ASSERT_TRUE(rewrite) << cases[i].line;
    request(info, rewrite, "http://a.test/x");
    ASSERT_TRUE(client->waitForDisconnect(info)) << cases[i].line;
    const FlowLog f = client->log(info);
    EXPECT_EQ(f.replies, cases[i].answer) << cases[i].line;
    EXPECT_FALSE(f.error) << cases[i].line;
  }
  // The image is the 42-byte transparent GIF.
  const PLMData image = PLMTCPPath::HTTPRejectedResponseImage();
  EXPECT_EQ(plm_string(PLMData(image.end() - 42, image.end() - 36)), "GIF89a");
}

TEST_F(TCPPathRewriteTest, RedirectsReplaceTheMatchedPartOfTheURL) {
  struct Case {
    std::string line, url, head;
  };
  const std::vector<Case> cases = {
      {"^http://a\\.test/old/(.*) url 302 http://b.test/new/$1", "http://a.test/old/page?q=1",
       "HTTP/1.1 302 Found\r\nLocation: http://b.test/new/page?q=1\r\n"},
      {"a\\.test url 307 c.test", "https://a.test/x",
       "HTTP/1.1 307 Temporary Redirect\r\nLocation: https://c.test/x\r\n"},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    const std::string info = inspectedFlow("redirect-" + std::to_string(i));
    auto rewrite = PLMRewrite::rewriteWithConfigurationString(cases[i].line, 0);
    ASSERT_TRUE(rewrite) << cases[i].line;
    request(info, rewrite, cases[i].url);
    ASSERT_TRUE(client->waitForDisconnect(info));
    const std::string answer = plm_string(client->log(info).replies);
    EXPECT_EQ(answer.rfind(cases[i].head, 0), 0u) << answer;
    EXPECT_NE(answer.find("Content-Length: 0\r\nConnection: close\r\n\r\n"), std::string::npos) << answer;
  }
}

TEST_F(TCPPathRewriteTest, EchoResponsesSendTheirBodyWithItsType) {
  const std::string location = "https://example.test/body.json";
  const std::string body = "{\"echo\":true}";
  const auto name = PLMRewrite::MD5FromString(location);
  ASSERT_TRUE(name);
  ASSERT_TRUE(PLMFiles::writeFileAtomically(PLMFileManager::dataCacheDirectoryURL() + "/" + *name, body));
  auto rewrite = PLMRewrite::initWithContentType(kPLMRewriteActionEchoResponse, "^http://a\\.test/", std::nullopt,
                                                 std::string("application/json\\r\\nX-Echo: 1"), location, true);
  ASSERT_TRUE(rewrite);
  const std::string info = inspectedFlow("echo");
  request(info, rewrite, "http://a.test/x");
  // The client learns of the end a second after the answer.
  ASSERT_TRUE(client->waitFor(info, [&](const FlowLog& f) { return !f.replies.empty(); }));
  EXPECT_EQ(client->log(info).disconnects, 0);
  ASSERT_TRUE(client->waitForDisconnect(info, 3s));
  EXPECT_EQ(plm_string(client->log(info).replies),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Echo: 1\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

TEST_F(TCPPathRewriteTest, AScriptEchoWithoutAnAnswerSendsTheEmptySuccess) {
  auto rewrite = PLMRewrite::initWithAction(kPLMRewriteActionScriptEchoResponse, "^http://a\\.test/", std::nullopt,
                                            std::string("https://example.test/s.js"), true);
  ASSERT_TRUE(rewrite);
  const std::string info = inspectedFlow("script");
  request(info, rewrite, "http://a.test/x");
  ASSERT_TRUE(client->waitForDisconnect(info, 3s));
  EXPECT_EQ(client->log(info).replies, PLMTCPPath::HTTPRejectedResponse200());
}

TEST_F(TCPPathRewriteTest, EachFurtherRequestOfAKeptAliveFlowGetsItsOwnRecord) {
  const std::string info = inspectedFlow("keep");
  for (int i = 0; i < 3; i++) request(info, nullptr, "http://a.test/" + std::to_string(i));
  ASSERT_TRUE(client->waitFor(info, [](const FlowLog& f) { return f.recordIndexes.size() == 3; }));
  const auto indexes = client->log(info).recordIndexes;
  EXPECT_LT(indexes[0], indexes[1]);
  EXPECT_LT(indexes[1], indexes[2]);
  path->close(flowNamed(info));
  ASSERT_TRUE(client->waitForDisconnect(info));
}

TEST_F(TCPPathRewriteTest, ARedirectWhosePatternCannotBuildALocationStillAnswers) {
  auto rewrite = PLMRewrite::rewriteWithConfigurationString("^http://a\\.test/ url 302 http://b.test/$7", 0);
  ASSERT_TRUE(rewrite);
  const std::string info = inspectedFlow("broken");
  request(info, rewrite, "http://a.test/x");
  ASSERT_TRUE(client->waitForDisconnect(info));
  EXPECT_EQ(client->log(info).replies, PLMTCPPath::HTTPRejectedResponseRejectNormal());
}

}  // namespace
}  // namespace plm::test
