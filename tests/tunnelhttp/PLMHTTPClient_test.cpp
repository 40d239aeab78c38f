// The engine's HTTP client over a real TCP path that routes with the test's
// configuration, against the Python origin: answers of every framing and coding,
// redirects, cookies, reuse, time-outs, retries, hosts that cannot be, TLS, and a
// policy that sends a host through ss-server.
#include "tunnelhttp/PLMHTTPClient.h"

#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "DialPeers.h"
#include "PathTestSupport.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMRequestLogManager.h"
#include "platform/PLMNotificationCenter.h"
#include "platform/PLMStrings.h"
#include "platform/PLMUserDefaults.h"
#include "script/PLMJSContext.h"
#include "tunnelhttp/PLMTunnelScriptHTTPClient.h"

namespace {

using namespace plm::test;
using Text = std::optional<std::string>;

struct Result {
  std::optional<std::vector<PLMData>> body;
  std::optional<PLMHTTPClientResponse> response;
  std::string task;
  Text error;

  std::string bodyText() const {
    std::string out;
    if (body)
      for (const auto& b : *body) out.append(b.begin(), b.end());
    return out;
  }
  nlohmann::json echo() const { return nlohmann::json::parse(bodyText(), nullptr, false); }
};

// The origin on an address of this process's own.
struct Origin {
  std::string address = ownLoopbackAddress();
  uint16_t port = freePort();
  std::string log;
  std::unique_ptr<Peer> peer;

  explicit Origin(const std::string& logFile) : log(logFile) {
    peer = std::make_unique<Peer>(std::vector<std::string>{kSystemPython3, fixturePath("fixtures/http_origin.py"),
                                                           address, std::to_string(port), log});
    EXPECT_TRUE(waitForListener(port, std::chrono::seconds(20))) << "the origin did not start";
  }
  std::string url(const std::string& path) const { return "http://" + address + ":" + std::to_string(port) + path; }
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line, nullptr, false));
    return out;
  }

  static std::string ownLoopbackAddress() {
    static int next = 0;
    const int pid = static_cast<int>(getpid());
    return "127." + std::to_string(1 + pid % 250) + "." + std::to_string(1 + (pid / 250) % 250) + "." +
           std::to_string(1 + next++ % 250);
  }
};

class HTTPClientTest : public PathTest {
 protected:
  void SetUp() override {
    PathTest::SetUp();
    PLM_REQUIRE_PROGRAM("python3");
  }
  void connect(const std::string& filters = "final, direct\n", const std::string& policies = "",
               const std::string& servers = "") {
    route(filters, policies, servers);
    recorder_ = std::make_shared<RecordingClient>();
    path_ = tcpPath(recorder_);
    client_ = PLMHTTPClient::create();
    client_->updateOutboundPath(path_);
    client_->setCookies({[this](const std::string&) -> std::optional<std::string> {
                           std::lock_guard<std::mutex> guard(cookieLock_);
                           return jar_.empty() ? std::nullopt : std::optional(plm_join(jar_, "; "));
                         },
                         [this](const std::vector<std::string>& values, const std::string&) {
                           std::lock_guard<std::mutex> guard(cookieLock_);
                           for (const auto& v : values) jar_.push_back(v.substr(0, v.find(';')));
                         }});
  }
  Result fetch(PLMHTTPClientRequest request) {
    std::promise<Result> done;
    auto future = done.get_future();
    client_->startRequest(std::move(request), [&done](auto body, auto response, const std::string& task, Text error) {
      done.set_value({std::move(body), std::move(response), task, std::move(error)});
    });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  }
  Result get(const std::string& url) {
    PLMHTTPClientRequest r;
    r.URLString = url;
    return fetch(std::move(r));
  }
  std::string home() const { return home_->path(); }

  std::shared_ptr<RecordingClient> recorder_;
  std::shared_ptr<PLMTCPPath> path_;
  std::shared_ptr<PLMHTTPClient> client_;
  // A jar that keeps name=value pairs: the client's side of cookies, not a jar's rules.
  std::mutex cookieLock_;
  std::vector<std::string> jar_;
};

TEST_F(HTTPClientTest, EveryFramingAndCodingArrivesWhole) {
  Origin origin(home() + "/origin.log");
  connect();
  struct Case {
    const char* path;
    std::string body;
  } cases[] = {
      {"/gzip", R"({"greeting":"hello from the origin"})"},
      {"/chunked", R"({"greeting":"hello from the origin"})"},
      {"/chunked-gzip", R"({"greeting":"hello from the origin"})"},
      {"/close", R"({"greeting":"hello from the origin"})"},
      {"/continue", "after continue"},
  };
  for (const auto& c : cases) {
    auto r = get(origin.url(c.path));
    ASSERT_FALSE(r.error) << c.path << ": " << *r.error;
    ASSERT_TRUE(r.response) << c.path;
    EXPECT_EQ(r.response->statusCode, 200) << c.path;
    EXPECT_EQ(r.bodyText(), c.body) << c.path;
  }
  // A body past 4 MiB comes in blocks of 32 KiB.
  auto big = get(origin.url("/big"));
  ASSERT_TRUE(big.body);
  EXPECT_EQ(big.bodyText().size(), 5u * 1024 * 1024);
  EXPECT_EQ(big.body->front().size(), 32768u);
  for (const auto& block : *big.body) EXPECT_LE(block.size(), 32768u);
}

TEST_F(HTTPClientTest, TheRequestGoesOutAsTheScriptGaveIt) {
  Origin origin(home() + "/origin.log");
  connect();
  PLMHTTPClientRequest post;
  post.URLString = origin.url("/echo?a=1#fragment");
  post.HTTPMethod = "POST";
  post.headerFields = {{"X-Token", "t1"}, {"Content-Type", "text/plain"}};
  post.HTTPBody = std::vector<PLMData>{plm_data("hello "), plm_data("world")};
  auto r = fetch(post);
  ASSERT_FALSE(r.error) << *r.error;
  auto echo = r.echo();
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["target"], "/echo?a=1");
  EXPECT_EQ(echo["body"], "hello world");
  EXPECT_EQ(echo["headers"]["X-Token"], "t1");
  EXPECT_EQ(echo["headers"]["Content-Length"], "11");
  EXPECT_EQ(r.response->headerFields.value("Content-Type"), "application/json");
}

TEST_F(HTTPClientTest, RedirectsChangeTheMethodAsTheirStatusSaysAndStopAtTheEighth) {
  Origin origin(home() + "/origin.log");
  connect();
  auto post = [&](const std::string& path) {
    PLMHTTPClientRequest r;
    r.URLString = origin.url(path);
    r.HTTPMethod = "POST";
    r.HTTPBody = std::vector<PLMData>{plm_data("payload")};
    r.headerFields = {{"Authorization", "Bearer secret"}};
    return fetch(std::move(r));
  };
  auto moved = post("/redirect/301");
  EXPECT_EQ(moved.echo()["method"], "GET");
  EXPECT_EQ(moved.echo()["body"], "");
  auto kept = post("/redirect/307");
  EXPECT_EQ(kept.echo()["method"], "POST");
  EXPECT_EQ(kept.echo()["body"], "payload");
  EXPECT_EQ(kept.echo()["headers"]["Authorization"], "Bearer secret");  // the same host
  // Relative to the path: "echo" on /redirect/302 is /redirect/echo, a 404 here.
  EXPECT_EQ(get(origin.url("/redirect/302?to=../echo")).echo()["target"], "/echo");
  EXPECT_EQ(get(origin.url("/redirect/302?to=echo")).response->statusCode, 404);
  // Seven redirects are followed; the eighth fails.
  EXPECT_EQ(get(origin.url("/chain/7")).bodyText(), "end");
  EXPECT_EQ(get(origin.url("/chain/8")).error, "too many redirections");
  // Without redirection the 3xx itself arrives.
  PLMHTTPClientRequest stay;
  stay.URLString = origin.url("/redirect/302");
  stay.redirection = false;
  auto raw = fetch(stay);
  EXPECT_EQ(raw.response->statusCode, 302);
  EXPECT_EQ(raw.response->headerFields.value("Location"), "/echo");
  // Credentials never go to another host.
  Origin other(home() + "/other.log");
  auto away = post("/redirect/307?to=" + other.url("/echo"));
  EXPECT_EQ(away.echo()["method"], "POST");
  EXPECT_FALSE(away.echo()["headers"].contains("Authorization"));
}

TEST_F(HTTPClientTest, CookiesComeBackAndAConnectionIsReused) {
  LogCapture logs;
  Origin origin(home() + "/origin.log");
  connect();
  EXPECT_EQ(get(origin.url("/cookie/set")).response->headerFields.value("Set-Cookie"),
            "session=abc; Path=/, theme=dark; Path=/; Max-Age=600");
  auto echo = get(origin.url("/echo")).echo();
  EXPECT_EQ(echo["headers"]["Cookie"], "session=abc; theme=dark");
  // Both requests rode one connection.
  auto requests = origin.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["connection"], requests[1]["connection"]);
  EXPECT_EQ(logs.count("reuse connection <http-connection-1>."), 1u);
  EXPECT_EQ(client_->reuseSessionCount(), 1u);
  // A request that checks certificates never rides one parked without checking: the
  // match includes the switch (here for plain HTTP, where it changes nothing else).
  PLMHTTPClientRequest lax;
  lax.URLString = origin.url("/echo");
  lax.skipCertVerify = true;
  fetch(lax);
  EXPECT_EQ(logs.count("new connection <http-connection-2>."), 1u);
}

TEST_F(HTTPClientTest, TimeOutsRetriesAndHostsThatCannotBe) {
  Origin origin(home() + "/origin.log");
  connect();
  PLMHTTPClientRequest slow;
  slow.URLString = origin.url("/slow");
  slow.timeoutSeconds = 1;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch(slow).error, "timeout");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));

  // A GET whose connection closes unanswered is sent again, 4 times; a POST is not.
  EXPECT_EQ(get(origin.url("/drop")).error, "Retry too many times");
  PLMHTTPClientRequest post;
  post.URLString = origin.url("/drop");
  post.HTTPMethod = "POST";
  EXPECT_TRUE(fetch(post).error.has_value());
  int gets = 0, posts = 0;
  for (const auto& r : origin.requests()) {
    if (r["target"] == "/drop") (r["method"] == "GET" ? gets : posts)++;
  }
  EXPECT_EQ(gets, 5);
  EXPECT_EQ(posts, 1);

  for (const std::string url : {"http:///path", "http://h:65616/", "not a url", ""}) {
    EXPECT_EQ(get(url).error, "Invalid host") << url;
  }
}

TEST_F(HTTPClientTest, APolicyOfTheConfigurationCarriesItsHost) {
  PLM_REQUIRE_PROGRAM("ss-server");
  Origin origin(home() + "/origin.log");
  const uint16_t ssPort = freePort();
  const std::string ssLog = home() + "/ss.log";
  Peer ss("exec ss-server -v -s 127.0.0.1 -p " + std::to_string(ssPort) + " -k pw -m aes-128-gcm > " + ssLog + " 2>&1");
  ASSERT_TRUE(waitForListener(ssPort, std::chrono::seconds(20)));
  // ss-server resolves nothing of ours: the rule names the origin's address.
  connect("ip-cidr, " + origin.address + "/32, Through\nfinal, direct\n", "static=Through, SS\n",
          "shadowsocks=127.0.0.1:" + std::to_string(ssPort) + ", method=aes-128-gcm, password=pw, tag=SS\n");
  auto r = get(origin.url("/echo"));
  ASSERT_FALSE(r.error) << *r.error;
  const std::string target = origin.address + ":" + std::to_string(origin.port);
  EXPECT_EQ(r.echo()["headers"]["Host"], target);
  // A request that names the policy goes through it whatever the rules say, and never
  // parks its connection.
  Origin other(home() + "/other.log");
  PLMHTTPClientRequest named;
  named.URLString = other.url("/echo");
  named.policy = "Through";
  auto viaPolicy = fetch(named);
  ASSERT_FALSE(viaPolicy.error) << *viaPolicy.error;
  EXPECT_EQ(viaPolicy.response->statusCode, 200);
  EXPECT_EQ(client_->reuseSessionCount(), 1u);  // the first request's connection only
  std::ifstream in(ssLog);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find(target), std::string::npos) << text;
  EXPECT_NE(text.find(other.address + ":" + std::to_string(other.port)), std::string::npos) << text;
}

// A captured request is numbered from the request log's one counter, which inspected
// exchanges number theirs from too: a number of its own would take another record's
// folder. Each captured request takes one number; with capture off it takes none.
TEST_F(HTTPClientTest, CapturedRequestsAreNumberedFromTheRequestLogsCounter) {
  Origin origin(home() + "/origin.log");
  connect();
  for (const int64_t level : {1, 0}) {
    SCOPED_TRACE(level);
    PLMUserDefaults::group()->setInteger(kPLMSettingsHTTPAnalyzerLevel, level);
    const uint64_t before = PLMRequestLogManager::fetchHTTPRecordIndex();
    for (int i = 0; i < 2; i++) ASSERT_FALSE(get(origin.url("/gzip")).error);
    const uint64_t after = PLMRequestLogManager::fetchHTTPRecordIndex();
    EXPECT_EQ(after - before, level ? 3u : 1u);
  }
}

TEST_F(HTTPClientTest, ScriptsRequestsRideTheClientAndTheLastContextClosesParkedConnections) {
  Origin origin(home() + "/origin.log");
  connect();
  auto scripts = std::make_shared<PLMTunnelScriptHTTPClient>(client_);
  auto send = [&](PLMScriptRequest request) {
    std::promise<std::pair<std::optional<PLMScriptResponse>, Text>> done;
    auto future = done.get_future();
    scripts->send(request, [&done](auto response, auto error) { done.set_value({std::move(response), error}); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  };
  // The client's failure text reaches the script unchanged.
  PLMScriptRequest slow;
  slow.URLString = origin.url("/slow");
  slow.timeoutSeconds = 1;
  EXPECT_EQ(send(slow).second, "timeout");

  PLMScriptRequest post;
  post.URLString = origin.url("/echo");
  post.HTTPMethod = "POST";
  post.HTTPBody = plm_data(std::string(70000, 'b'));
  post.headerFields = {{"X-Script", "yes"}};
  auto [answer, error] = send(post);
  ASSERT_TRUE(answer) << error.value_or("");
  EXPECT_EQ(answer->statusCode, 200);
  auto echo = nlohmann::json::parse(std::string(answer->body.begin(), answer->body.end()), nullptr, false);
  EXPECT_EQ(echo["body"].get<std::string>().size(), 70000u);
  EXPECT_EQ(echo["headers"]["X-Script"], "yes");

  // Releasing a context while another of its type lives keeps the parked connection;
  // releasing the last one closes it.
  ASSERT_EQ(client_->reuseSessionCount(), 1u);
  auto released = [](int64_t count) {
    PLMNotificationCenter::defaultCenter().post(
        PLMJSContextNotificationContextDeallocated,
        PLMValue(PLMDictionary{{PLMJSContextNotificationContextUserInfoCurrentTypeCount, PLMValue(count)}}));
  };
  released(1);
  EXPECT_EQ(client_->reuseSessionCount(), 1u);
  released(0);
  EXPECT_EQ(client_->reuseSessionCount(), 0u);
}

}  // namespace
