// The hub's checks against real peers: latency checks through ss-server to loopback
// origins (stores, stale reports, the history), and exit-location lookups through it to
// a local location service, read as the built-in JSON or by a checker's script.
#include <atomic>
#include <mutex>

#include "CheckTestSupport.h"
#include "DialPeers.h"
#include "HubTestSupport.h"
#include "appnet/PLMContainerURLChecker.h"
#include "appnet/PLMServerLocationChecker.h"
#include "entries/PLMURLCheckerResult.h"
#include "foundation/PLMLanguageManager.h"
#include "hub/PLMExitLocations.h"
#include "hub/PLMServerCheckResults.h"
#include "hub/PLMServerEntries.h"
#include "platform/PLMNotificationCenter.h"
#include "script/PLMJSLeakSuppressions.h"
#include "script/PLMTask.h"

namespace plm::test {
namespace {

using Text = std::optional<std::string>;

// A configuration whose [general] section holds `general`.
std::string generalConfiguration(const std::string& general) {
  return "[general]\n" + general +
         "[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
         "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n";
}

// What the exit locations announced, in the order it came: "InChecking", "DidChanged"
// (known) or "Unknown".
class LocationNotifications {
 public:
  explicit LocationNotifications(const PLMExitLocations& locations)
      : connection_(locations.changed.connect([this](PLMExitLocations::State state) {
          std::lock_guard guard(mutex_);
          names_.push_back(state == PLMExitLocations::State::Checking ? "InChecking"
                           : state == PLMExitLocations::State::Known  ? "DidChanged"
                                                                      : "Unknown");
        })) {}
  std::vector<std::string> names() {
    std::lock_guard guard(mutex_);
    return names_;
  }
  // Waits until the last one is `name` (a lookup ended that way).
  bool waitForEnd(const std::string& name) {
    return eventually([&] {
      auto seen = names();
      return !seen.empty() && seen.back() == name;
    });
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> names_;
  PLMConnection connection_;
};

class HubChecksTest : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    PLM_REQUIRE_PROGRAM("python3");
    PLM_REQUIRE_PROGRAM("ss-server");
    ss_ = std::make_unique<ShadowsocksLibev>("aes-128-gcm", "ss-pw");
  }
  void TearDown() override {
    // A script still running keeps the script queue; the next test's would wait on it.
    PLMDashboardManager::scriptCheckerQueue()->sync([] {});
    HubTest::TearDown();
  }
  void makeCheckingHub() {
    PLMDashboardManager::Options options;
    options.providerManager = manager_;
    options.observeSystem = false;
    auto checkerOptions = PLMContainerURLChecker::checkerOptions();
    checkerOptions.boundInterface = nullptr;
    options.checkService = PLMServerCheckService::application(PLMContainerURLChecker::create(checkerOptions));
    auto locationOptions = PLMServerLocationChecker::checkerOptions();
    locationOptions.boundInterface = nullptr;
    options.locationChecker = PLMServerLocationChecker::create(locationOptions);
    hub_ = PLMDashboardManager::create(options);
    // Starting a script can take a loaded sanitizer build past the real limit: scripts
    // that must finish get one no run comes near; the overrun case sets the real one.
    hub_->exitLocations().setScriptTimeLimit(20s);
  }
  std::shared_ptr<PLMServer> ssServer(const std::string& tag) const {
    return serverLine("shadowsocks=" + ss_->at() + ", method=aes-128-gcm, password=ss-pw, tag=" + tag);
  }
  // A file the origin answers with, as it stands.
  std::string responseFile(const std::string& name, const std::string& bytes) const {
    const std::string path = home_->path() + "/" + name;
    EXPECT_TRUE(PLMFiles::writeFileAtomically(path, plm_data(bytes)));
    return path;
  }
  // Waits for one check's completion.
  void check(const std::shared_ptr<const PLMServer>& server) {
    Awaited<std::string> done;
    hub_->checkResults().checkServer(server, [&](bool success, const std::string& tag) {
      EXPECT_TRUE(success);
      done.set(tag);
    });
    ASSERT_EQ(done.wait(40s), server->tag());
  }
  // A cached location script for `scriptPath`.
  static void cacheScript(const std::string& scriptPath, const std::string& script) {
    PLMFiles::createDirectories(PLMFileManager::scriptCacheDirectoryURL(), 0700);
    ASSERT_TRUE(PLMFiles::writeFileAtomically(
        PLMFiles::joinPath(PLMFileManager::scriptCacheDirectoryURL(), *PLMFileManager::MD5FromString(scriptPath)),
        plm_data(script)));
  }
  static std::string configurationWithChecker(const std::string& checker) {
    return generalConfiguration(checker.empty() ? "" : "geo_location_checker = " + checker + "\n");
  }

  std::unique_ptr<ShadowsocksLibev> ss_;
};

const std::string kLocationJSON =
    R"({"country":"Wonderland","query":"198.51.100.7","isp":"Example Transit","regionName":"North Shore"})";

std::string jsonAnswer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// ---- latency checks

TEST_F(HubChecksTest, ACheckThroughSSServerIsStoredAndAnOlderCheckOfTheSameServerIsDropped) {
  makeCheckingHub();
  Origin held("hold");
  Origin answering("answer");
  auto& results = hub_->checkResults();
  results.setServerCheckURLString(held.url());
  std::atomic<int> completions{0};
  results.checkServer(ssServer("SS"), [&](bool, const std::string&) { completions++; });
  results.setServerCheckURLString(answering.url());
  check(ssServer("SS"));
  const auto stored = results.serverStatusResults().at("SS");
  EXPECT_GT(stored->readTime(), stored->writeTime());
  EXPECT_GT(stored->connectedTime(), stored->connectingTime());
  EXPECT_EQ(stored->targetURLString(), answering.url());
  EXPECT_EQ(stored->relayAddress(), "127.0.0.1");
  EXPECT_EQ(stored->relayPort(), ss_->port);
  ASSERT_TRUE(stored->HTTPResponse());
  EXPECT_EQ(stored->HTTPResponse()->rfind("HTTP/1.1 204 No Content\r\n", 0), 0u);
  EXPECT_EQ(results.checkingInQueue(), 1u);

  // The first check's answer comes last: it counts down and completes, but is dropped.
  held.release();
  ASSERT_TRUE(eventually([&] { return completions == 1; }, 40s));
  EXPECT_EQ(results.checkingInQueue(), 0u);
  EXPECT_EQ(results.serverStatusResults().at("SS"), stored);
}

TEST_F(HubChecksTest, TheHistoryKeepsNineBatchesAndABatchFiledWhileACheckRunsIsDropped) {
  makeCheckingHub();
  Origin answering("answer");
  Origin silent("silent");
  auto& results = hub_->checkResults();
  results.setServerCheckURLString(answering.url());
  for (int batch = 0; batch < 10; batch++) {
    check(ssServer("S" + std::to_string(batch)));
    results.cacheAllLastCheckedServerResults();
  }
  ASSERT_EQ(results.cachedServerStatusResults().size(), 9u);
  EXPECT_EQ(results.cachedServerStatusResults().front().front()->serverTag(), "S9") << "newest first";
  EXPECT_EQ(results.cachedServerStatusResults().back().front()->serverTag(), "S1");
  EXPECT_GT(results.cachedServerStatusResults().front().front()->readTime(), 0);

  // Filing with a check outstanding shuts it down and files nothing; its report still
  // completes and counts down.
  results.setServerCheckURLString(silent.url());
  Awaited<bool> ended;
  results.checkServer(ssServer("Late"), [&](bool, const std::string&) { ended.set(true); });
  results.cacheAllLastCheckedServerResults();
  EXPECT_TRUE(results.serverStatusResults().empty());
  ASSERT_EQ(ended.wait(40s), true);
  EXPECT_EQ(results.checkingInQueue(), 0u);
  EXPECT_TRUE(results.serverStatusResults().empty());
  ASSERT_EQ(results.cachedServerStatusResults().size(), 9u);
  EXPECT_EQ(results.cachedServerStatusResults().front().front()->serverTag(), "S9");
}

// ---- exit locations

TEST_F(HubChecksTest, TheBuiltInServicesAnswerFillsTheLocation) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> country, district, exit;
    const char* end;
  } cases[] = {
      {"with a provider", kLocationJSON, "Wonderland", "EXAMPLE TRANSIT", "198.51.100.7", "DidChanged"},
      {"without a provider", R"({"country":"Wonderland","query":"198.51.100.7","regionName":"North Shore"})",
       "Wonderland", "NORTH SHORE", "198.51.100.7", "DidChanged"},
      {"values that are no text", R"({"country":7,"query":"198.51.100.7","isp":["x"],"regionName":"North"})",
       std::nullopt, "NORTH", "198.51.100.7", "DidChanged"},
      {"no JSON object", "[1,2]", std::nullopt, std::nullopt, std::nullopt, "Unknown"},
      {"an empty body", "", std::nullopt, std::nullopt, std::nullopt, "Unknown"},
  };
  useConfiguration(configurationWithChecker(""));
  makeCheckingHub();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = home_->path() + "/" + std::to_string(&c - cases) + ".log";
    Origin service("raw:" + responseFile("answer", jsonAnswer(c.body)), log);
    hub_->exitLocations().setBuiltInEndpoint(service.url("/json"));
    LocationNotifications notifications(hub_->exitLocations());
    hub_->exitLocations().checkServerLocation(ssServer("SS"));
    ASSERT_TRUE(notifications.waitForEnd(c.end));
    EXPECT_EQ(notifications.names(), (std::vector<std::string>{"InChecking", c.end}));
    const auto location = hub_->exitLocations().serverLocation();
    ASSERT_TRUE(location);
    EXPECT_EQ(location->serverTag, "SS");
    EXPECT_EQ(location->country, c.country);
    EXPECT_EQ(location->district, c.district);
    EXPECT_EQ(location->backendEndIP, c.exit);
    EXPECT_EQ(location->frontEndIP, std::string(c.end) == "DidChanged" ? Text("127.0.0.1") : std::nullopt);
    EXPECT_EQ(PLMFiles::readText(log).value_or("").rfind("GET /json HTTP/1.1\r\n", 0), 0u);
  }
}

TEST_F(HubChecksTest, ACheckersScriptReadsTheResponseAndItsValueIsShown) {
  const std::string scriptPath = "https://scripts.test/location.js";
  struct Case {
    const char* name;
    std::string script;
    std::string response;
    Text country, district, exit;
    const char* end;
    bool overruns = false;
  } cases[] = {
      {"an object from $done",
       "const o = JSON.parse($response.body);\n"
       "console.log({seen: $response.statusCode});\n"
       "$done({title: o.country + ' ' + $response.statusCode, subtitle: $response.headers['Content-Type'], "
       "ip: o.query});",
       jsonAnswer(kLocationJSON), "Wonderland 200", "APPLICATION/JSON", "198.51.100.7", "DidChanged"},
      {"header names in any case, the last one kept",
       "$done({title: $response.headers['Content-Type'] + '|' + $response.headers['X-Tag'], subtitle: 'sub'})",
       "HTTP/1.1 203 Fine\r\ncontent-TYPE: text/a\r\nX-Tag: one\r\nX-Tag:   two\r\nno colon here\r\n"
       "Content-Length: 1\r\n\r\nx",
       "text/a|two", "SUB", std::nullopt, "DidChanged"},
      {"a value without an ip", "({title: 'Only', subtitle: ''})", jsonAnswer("{}"), "Only", std::nullopt, std::nullopt,
       "DidChanged"},
      {"a plain string", "$done('Wonderland')", jsonAnswer(kLocationJSON), std::nullopt, std::nullopt, std::nullopt,
       "Unknown"},
      {"an exception", "throw new Error('no')", jsonAnswer(kLocationJSON), std::nullopt, std::nullopt, std::nullopt,
       "Unknown"},
      {"a status line without a number", "$done({title: 'ran'})", "HTTP/1.1 OK\r\nContent-Length: 2\r\n\r\nok",
       std::nullopt, std::nullopt, std::nullopt, "Unknown"},
      {"a script that overruns its time",
       "const end = Date.now() + 1500; while (Date.now() < end) {}\n$done({title: 'late'})", jsonAnswer(kLocationJSON),
       std::nullopt, std::nullopt, std::nullopt, "Unknown", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Origin service("raw:" + responseFile("answer", c.response));
    useConfiguration(configurationWithChecker(service.url("/json") + ", " + scriptPath));
    cacheScript(scriptPath, c.script);
    makeCheckingHub();
    if (c.overruns) hub_->exitLocations().setScriptTimeLimit(PLMExitLocations::kScriptTimeLimit);
    LocationNotifications notifications(hub_->exitLocations());
    hub_->exitLocations().checkServerLocation(ssServer("SS"));
    ASSERT_TRUE(notifications.waitForEnd(c.end));
    const auto location = hub_->exitLocations().serverLocation();
    ASSERT_TRUE(location);
    EXPECT_EQ(location->country, c.country);
    EXPECT_EQ(location->district, c.district);
    EXPECT_EQ(location->backendEndIP, c.exit);
    PLMDashboardManager::scriptCheckerQueue()->sync([] {});
    // A value that comes after the limit changes nothing.
    PLMMainLoop::runReady();
    EXPECT_EQ(hub_->exitLocations().serverLocation()->country, c.country);
  }
}

TEST_F(HubChecksTest, AnUncachedScriptIsAskedForAndTheLookupEndsUnknown) {
  Origin service("raw:" + responseFile("answer", jsonAnswer(kLocationJSON)));
  const std::string script = "$done({title: 'From the download', subtitle: 'x', ip: '192.0.2.1'})";
  Origin scripts("raw:" + responseFile("script", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(script.size()) +
                                                     "\r\n\r\n" + script));
  const std::string scriptPath = scripts.url("/location.js");
  useConfiguration(configurationWithChecker(service.url("/json") + ", " + scriptPath));
  makeCheckingHub();
  LocationNotifications notifications(hub_->exitLocations());
  hub_->exitLocations().checkServerLocation(ssServer("SS"));
  ASSERT_TRUE(notifications.waitForEnd("Unknown"));
  // The download puts the script in the cache; the next lookup runs it.
  ASSERT_TRUE(eventually([&] { return PLMTask::javascriptFromScriptLocation(scriptPath).has_value(); }, 20s));
  hub_->exitLocations().checkServerLocation(ssServer("SS"));
  ASSERT_TRUE(notifications.waitForEnd("DidChanged"));
  EXPECT_EQ(hub_->exitLocations().serverLocation()->country, "From the download");
}

TEST_F(HubChecksTest, ADisabledCheckerAsksNothingAndShowsWhereTheServerCameFrom) {
  useConfiguration(configurationWithChecker("disabled"));
  makeCheckingHub();
  for (const Text& resource : {Text("My Provider"), Text()}) {
    auto server = ssServer("SS");
    server->setRemoteSourceTag(resource);
    LocationNotifications notifications(hub_->exitLocations());
    hub_->exitLocations().checkServerLocation(server);
    ASSERT_TRUE(notifications.waitForEnd("DidChanged"));
    EXPECT_EQ(notifications.names(), std::vector<std::string>{"DidChanged"}) << "nothing is fetched";
    const auto location = hub_->exitLocations().serverLocation();
    EXPECT_EQ(location->country, resource ? *resource : PLMLanguageManager::text("PELLUMO_0031"));
    EXPECT_EQ(location->district, "SS");
    EXPECT_EQ(location->frontEndIP, "127.0.0.1");
    EXPECT_EQ(location->backendEndIP, "127.0.0.1");
  }
  // On demand, a disabled checker fails.
  Awaited<bool> answered;
  hub_->exitLocations().checkServerLocation(ssServer("SS"), PLMIPLocationScriptChecker::initWithEmptyChecker(),
                                            [&](bool success, Text title, Text description) {
                                              EXPECT_FALSE(title || description);
                                              answered.set(success);
                                            });
  EXPECT_EQ(answered.wait(), false);
}

TEST_F(HubChecksTest, TheServerSelectedInProxyIsLookedUpAndAnUnknownSelectionClearsTheLocation) {
  std::string text = generalConfiguration("geo_location_checker = disabled\n");
  text.replace(text.find("[server_local]\n"), 15,
               "[server_local]\nshadowsocks=" + ss_->at() + ", method=aes-128-gcm, password=ss-pw, tag=SS\n");
  useConfiguration(text);
  makeCheckingHub();
  LocationNotifications notifications(hub_->exitLocations());
  hub_->selections()->selectTargetForProxy("SS");
  ASSERT_TRUE(notifications.waitForEnd("DidChanged"));
  EXPECT_EQ(hub_->exitLocations().serverLocation()->district, "SS");
  hub_->selections()->refreshServerLocation();
  ASSERT_TRUE(eventually([&] { return notifications.names().size() == 2; }));
  EXPECT_EQ(notifications.names().back(), "DidChanged");
  hub_->selections()->selectTargetForProxy("Gone");
  ASSERT_TRUE(notifications.waitForEnd("Unknown")) << "a selection the configuration does not hold";
  EXPECT_FALSE(hub_->exitLocations().serverLocation());
}

TEST_F(HubChecksTest, OnlyTheLaterOfTwoLookupsIsShown) {
  useConfiguration(configurationWithChecker(""));
  makeCheckingHub();
  const std::string later = R"({"country":"Later","query":"198.51.100.8"})";
  Origin slow("split:" + responseFile("slow", jsonAnswer(kLocationJSON)) + ":20");
  Origin quick("raw:" + responseFile("quick", jsonAnswer(later)));
  LocationNotifications notifications(hub_->exitLocations());
  hub_->exitLocations().setBuiltInEndpoint(slow.url("/json"));
  hub_->exitLocations().checkServerLocation(ssServer("First"));
  hub_->exitLocations().setBuiltInEndpoint(quick.url("/json"));
  hub_->exitLocations().checkServerLocation(ssServer("Second"));
  ASSERT_TRUE(notifications.waitForEnd("DidChanged"));
  // The first lookup's fetch was ended by the second's start; its report was dropped.
  EXPECT_EQ(hub_->exitLocations().serverLocation()->serverTag, "Second");
  EXPECT_EQ(hub_->exitLocations().serverLocation()->country, "Later");
  EXPECT_EQ(notifications.names(), (std::vector<std::string>{"InChecking", "InChecking", "DidChanged"}));
}

TEST_F(HubChecksTest, AnOnDemandLookupAnswersTheScriptsTitleAndDescription) {
  const std::string scriptPath = "https://scripts.test/on-demand.js";
  Origin service("raw:" + responseFile("answer", jsonAnswer(kLocationJSON)));
  auto checker = PLMIPLocationScriptChecker::initWithCheckerURLString(service.url("/json"), scriptPath);
  ASSERT_TRUE(checker);
  makeCheckingHub();
  auto lookup = [&] {
    Awaited<std::tuple<bool, Text, Text>> answered;
    hub_->exitLocations().checkServerLocation(ssServer("SS"), *checker,
                                              [&](bool success, Text title, Text description) {
                                                answered.set({success, title, description});
                                              });
    return answered.wait().value_or(std::tuple<bool, Text, Text>{true, "never", "answered"});
  };
  // Not cached: a failure, and no download is asked for.
  EXPECT_EQ(lookup(), (std::tuple<bool, Text, Text>{false, std::nullopt, std::nullopt}));
  EXPECT_EQ(hub_->resources().updatingCount(), 0u);
  cacheScript(scriptPath, "const o = JSON.parse($response.body); ({title: o.country, description: o.isp})");
  EXPECT_EQ(lookup(), (std::tuple<bool, Text, Text>{true, "Wonderland", "Example Transit"}));
  EXPECT_FALSE(hub_->exitLocations().serverLocation()) << "the main screen's record is untouched";
  cacheScript(scriptPath, "({title: 'no description'})");
  EXPECT_EQ(lookup(), (std::tuple<bool, Text, Text>{true, "no description", std::nullopt}));
}

// The server menus' lookup: the server of the tag, through the configuration's first
// checker, offered only while that checker is on and its script is cached.
TEST_F(HubChecksTest, TheMenusLookUpAServerByItsTagWithTheFirstChecker) {
  const std::string scriptPath = "https://scripts.test/menu.js";
  Origin service("raw:" + responseFile("answer", jsonAnswer(kLocationJSON)));
  auto configuration = [&](const std::string& checker) {
    std::string text = configurationWithChecker(checker);
    text.replace(text.find("[server_local]\n"), 15,
                 "[server_local]\nshadowsocks=192.0.2.1:8388, method=aes-128-gcm, password=ss-pw, tag=Other\n"
                 "shadowsocks=" +
                     ss_->at() + ", method=aes-128-gcm, password=ss-pw, tag=SS\n");
    return text;
  };
  useConfiguration(configuration(service.url("/json") + ", " + scriptPath));
  makeCheckingHub();
  auto lookup = [&](const std::string& tag) {
    Awaited<std::tuple<bool, Text, Text>> answered;
    hub_->servers()->checkLocation(tag, [&](bool success, Text title, Text description) {
      answered.set({success, title, description});
    });
    return answered.wait().value_or(std::tuple<bool, Text, Text>{true, "never", "answered"});
  };
  const std::tuple<bool, Text, Text> failed{false, std::nullopt, std::nullopt};
  // The script is not cached yet: nothing to offer, and a lookup fails.
  EXPECT_FALSE(hub_->servers()->canCheckLocation());
  EXPECT_EQ(lookup("SS"), failed);
  cacheScript(scriptPath, "const o = JSON.parse($response.body); ({title: o.country, description: o.isp})");
  EXPECT_TRUE(hub_->servers()->canCheckLocation());
  EXPECT_EQ(lookup("SS"), (std::tuple<bool, Text, Text>{true, "Wonderland", "Example Transit"}));
  EXPECT_EQ(lookup("Gone"), failed);
  useConfiguration(configuration("disabled"));
  EXPECT_FALSE(hub_->servers()->canCheckLocation());
  EXPECT_EQ(lookup("SS"), failed);
}

TEST(ExitLocationHeadersTest, HeaderLinesAreCutAtTheFirstColon) {
  struct Case {
    std::string block;
    PLMDictionary headers;
  } cases[] = {
      {"", {}},
      {"content-length: 12\r\nTRANSFER-ENCODING:chunked\r\ncontent-encoding:  gzip\r\ncontent-type: a/b",
       {{"Content-Length", "12"},
        {"Transfer-Encoding", "chunked"},
        {"Content-Encoding", "gzip"},
        {"Content-Type", "a/b"}}},
      {"X-Time: 12:30:01\r\nx-time: later", {{"X-Time", "12:30:01"}, {"x-time", "later"}}},
      {"Set: 1\r\nSet: 2\r\nnothing\r\n: empty name", {{"Set", "2"}, {"", "empty name"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PLMExitLocations::extractHeadersFromHeaderString(c.block), c.headers) << c.block;
}

}  // namespace
}  // namespace plm::test

namespace plm::test {
namespace {

class HubApplicationOptionsTest : public HubTest {};

TEST_F(HubApplicationOptionsTest, AConfigurationChangeReachesTheApplicationsChecker) {
  useConfiguration(generalConfiguration("server_check_timeout = 1234\n"));
  auto options = PLMDashboardManager::applicationOptions();
  ASSERT_TRUE(options.clearDNSCache && options.reloadDNSServers && options.updateCheckerParams);
  options.providerManager = manager_;
  options.observeSystem = false;
  hub_ = PLMDashboardManager::create(options);
  hub_->configurationAccess().announce(PLMConfigurationEdit::Saved);
  auto& checker = PLMContainerURLChecker::sharedChecker()->checker();
  EXPECT_TRUE(eventually([&] { return checker.latencyBenchmarkTimeout() == 1234; }));
}

}  // namespace
}  // namespace plm::test
