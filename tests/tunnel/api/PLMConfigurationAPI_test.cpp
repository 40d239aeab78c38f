// The configuration API as a script sees it: scripts run in the script machine (with
// the bridge every engine loads) call $configuration.sendMessage, the machine checks
// the envelope and hands the call to the actions, whose managers are fakes that record
// what they were asked.
#include "tunnel/api/PLMConfigurationAPI.h"

#include <gtest/gtest.h>

#include <mutex>

#include "PLMTestSupport.h"
#include "entries/PLMPolicy.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMUserDefaults.h"
#include "script/PLMJSLeakSuppressions.h"
#include "script/PLMJSVirtualMachine.h"
#include "script/PLMScriptJSON.h"

namespace plm::test {
namespace {

// What the fakes were asked, in order.
struct Calls {
  std::mutex m;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(m);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(m);
    return lines;
  }
};

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : "|") + part;
  return text;
}

class ConfigurationAPITest : public HomeTest {
 protected:
  std::string bundleIdentifier() const override { return kPLMBundleIdentifierTunnel; }

  void SetUp() override {
    HomeTest::SetUp();
    PLMUserDefaults::group()->setInteger(kPLMOutboundMode, 1);
    auto calls = calls_;
    PLMConfigurationAPI::Services s = PLMConfigurationAPI::Services::engine({});
    s.policyRoutes = [](auto done) {
      done(PLMDictionary{{"Proxy", PLMValue(PLMArray{PLMValue("Proxy"), PLMValue("server-a")})}});
    };
    s.selectPolicies = [calls](std::map<std::string, std::string> selections, auto done) {
      std::string line = "select";
      for (const auto& [policy, candidate] : selections) line += " " + policy + "=" + candidate;
      calls->add(line);
      if (selections.count("Missing")) return done(true, std::optional<std::string>("no policy Missing"));
      done(true, std::nullopt);
    };
    s.latencyBenchmark = [calls](std::vector<std::string> tags, auto done) {
      calls->add("benchmark " + joined(tags));
      done(PLMDictionary{{"a", PLMValue(PLMArray{PLMValue(12), PLMValue(-1)})}});
    };
    s.serverDescription = [](std::string tag, auto done) {
      done(tag == "server-a" ? std::optional<std::string>("shadowsocks 10.0.0.9:8388") : std::nullopt);
    };
    s.policies = [] {
      auto list = std::make_shared<std::vector<std::shared_ptr<const PLMPolicy>>>();
      for (const char* line : {"static=Static, server-a, server-b", "round-robin=Round, server-a, server-b",
                               "ssid=Wifi, server-a, server-b"})
        list->push_back(PLMPolicy::policyWithConfigurationString(line));
      return PLMEntryList<PLMPolicy>(list);
    };
    s.placeholderAddress = [](const std::string& domain) -> std::optional<std::string> {
      return domain == "new.test" ? std::optional<std::string>("198.18.0.5") : std::nullopt;
    };
    s.addDNSRecords = [calls](auto hosts, auto addresses, auto ttls) {
      std::string line = "dns";
      for (size_t i = 0; i < hosts.size(); i++)
        line += " " + hosts[i] + "=" + addresses[i] + "/" + std::to_string(ttls[i].integerValue());
      calls->add(line);
    };
    s.clearDNSCache = [calls] { calls->add("clear"); };
    s.updateOutboundMode = [calls](int64_t mode, auto done) {
      calls->add("mode " + std::to_string(mode));
      done();
    };
    s.closeAllConnections = [calls] { calls->add("close all"); };
    s.interruptChangedRoutes = [calls](auto done) {
      calls->add("interrupt");
      done();
    };
    s.traffic = [this](auto done) { done(traffic_); };
    PLMJSVirtualMachine::setConfigurationAPIHandler(
        PLMConfigurationAPI::handler(std::make_shared<PLMConfigurationAPI>(std::move(s))));
  }

  void TearDown() override {
    PLMJSVirtualMachine::setConfigurationAPIHandler(nullptr);
    plm::log::removeAllSinks();
    HomeTest::TearDown();
  }

  // Runs `$configuration.sendMessage(<message>)` in an engine of the internal type and
  // answers what the promise resolved with, as JSON.
  std::string call(const std::string& message, int32_t internalType = PLMJSEngineInternalTypeCron) {
    const std::string script = "$configuration.sendMessage(" + message +
                               ").then(a => $done({answer: JSON.stringify(a)}), e => $done({answer: 'rejected'}));";
    auto answer = std::make_shared<std::optional<std::string>>();
    auto ended = std::make_shared<PLMSemaphore>();
    auto engine = std::make_shared<PLMJSEngine>(
        PLMSystemInfo::UUIDString(), PLMJSEngineTypeTask, internalType, std::string("api-test"), std::nullopt,
        std::string("api-test.js"), std::nullopt, std::nullopt,
        [answer, ended](std::optional<PLMDictionary> done) {
          if (done) *answer = (*done)["answer"].stringValue();
          ended->signal();
        },
        [answer, ended](const std::string& error) {
          *answer = "exception: " + error;
          ended->signal();
        });
    PLMJSVirtualMachine::defaultMachine().evaluateScript(PLMData(script.begin(), script.end()), engine);
    EXPECT_TRUE(ended->wait(std::chrono::seconds(60)));
    return answer->value_or("no answer");
  }

  std::shared_ptr<Calls> calls_ = std::make_shared<Calls>();
  PLMArray traffic_;
};

// The answer's JSON compared as values, so members may come in any order.
void expectAnswer(const std::string& answer, const std::string& expected, const std::string& message) {
  auto got = plm_parseJSONValue(answer);
  auto want = plm_parseJSONValue(expected);
  ASSERT_TRUE(want) << "bad expectation " << expected;
  ASSERT_TRUE(got) << message << ": " << answer;
  EXPECT_EQ(*got, *want) << message << ": " << answer;
}

TEST_F(ConfigurationAPITest, EnvelopeActionsAndPermissions) {
  struct Case {
    int32_t internalType;
    const char* message;
    const char* answer;
    const char* calls;
  };
  const int32_t cron = PLMJSEngineInternalTypeCron;
  const int32_t interaction = PLMJSEngineInternalTypeEventInteraction;
  const int32_t backend = PLMJSEngineInternalTypeHTTPBackend;
  const Case cases[] = {
      // The envelope.
      {cron, "['dns_clear_cache']", R"({"error":"illegal params."})", ""},
      {cron, "{action: 7}", R"({"error":"illegal params."})", ""},
      {cron, "{content: 'x'}", R"({"error":"illegal params."})", ""},
      {cron, "{action: 'Get_Policy_State'}", R"({"error":"invalid action."})", ""},
      {cron, "{action: 'reload_everything'}", R"({"error":"invalid action."})", ""},
      // Who may ask what: only an event-interaction script reads server descriptions,
      // refused before the content is looked at.
      {cron, "{action: 'get_server_description', content: 'server-a'}", R"({"error":"permission denied."})", ""},
      {backend, "{action: 'get_server_description'}", R"({"error":"permission denied."})", ""},
      {interaction, "{action: 'get_server_description', content: [' server-a ']}",
       R"({"ret":{"server-a":"shadowsocks 10.0.0.9:8388"}})", ""},
      {interaction, "{action: 'get_server_description', content: 'unknown'}", R"({"ret":{"unknown":""}})", ""},
      {interaction, "{action: 'get_server_description', content: 3}", R"({"error":"invalid content."})", ""},
      {backend, "{action: 'get_policy_state'}", R"({"ret":{"Proxy":["Proxy","server-a"]}})", ""},
      // DNS.
      {cron, "{action: 'dns_update_cache', content: {host: 'api.test', ips: ['10.0.0.1', '10.0.0.1']}}",
       R"({"ret":{"api.test":{"host":"api.test","ips":["10.0.0.1"],"ttl":0}}})", "dns api.test=10.0.0.1/0"},
      {cron, "{action: 'dns_update_cache', content: {host: 'api.test', ips: ['10.0.0.1', '::1']}}", R"({"ret":{}})",
       ""},
      {cron,
       "{action: 'dns_update_cache', content: [{host: ' a.test ', ips: ['10.0.0.1 ', '10.0.0.2'], ttl: '30'}, 5,"
       " {host: 'a.test', ips: ['10.0.0.3']}, {host: '1.2.3.4', ips: ['10.0.0.4']}, {host: 'b.test', ips: []},"
       " {host: 'c.test', ips: ['10.0.0.5'], ttl: -1}, {host: 'd.test', ips: ['10.0.0.6'], ttl: true}]}",
       R"({"ret":{"a.test":{"host":"a.test","ips":["10.0.0.1","10.0.0.2"],"ttl":30},)"
       R"("c.test":{"host":"c.test","ips":["10.0.0.5"],"ttl":-1}}})",
       "dns a.test=10.0.0.1 10.0.0.2/30 c.test=10.0.0.5/-1"},
      {cron, "{action: 'dns_update_cache', content: 'api.test'}", R"({"error":"invalid content."})", ""},
      {cron, "{action: 'dns_clear_cache', content: 1}", R"({"ret":{}})", "clear"},
      {cron, "{action: 'dns_get_placeholder_ip', content: [' new.test', '1.2.3.4', 'new.test ', 9]}",
       R"({"ret":{"new.test":"198.18.0.5","1.2.3.4":""}})", ""},
      {cron, "{action: 'dns_get_placeholder_ip'}", R"({"error":"invalid content."})", ""},
      // Policies.
      {cron, "{action: 'set_policy_state', content: {}}", R"({"error":"invalid content."})", ""},
      {cron, "{action: 'set_policy_state', content: {Static: 1}}", R"({"error":"invalid content."})", ""},
      {cron, "{action: 'set_policy_state', content: {Static: 'server-b', Missing: 'x'}}",
       R"({"ret":{"Proxy":["Proxy","server-a"]},"error":"no policy Missing"})",
       "select Missing=x Static=server-b|interrupt"},
      {cron, "{action: 'url_latency_benchmark', content: ['a', 'a', 'b']}", R"({"ret":{"a":[12,-1]}})",
       "benchmark a|b"},
      {cron, "{action: 'url_latency_benchmark', content: ['a', '']}", R"({"error":"invalid content."})", ""},
      {cron, "{action: 'get_customized_policy'}",
       R"({"ret":{"Static":{"type":"static","candidates":["server-a","server-b"]},)"
       R"("Round":{"type":"round-robin","candidates":["server-a","server-b"]},)"
       R"("Wifi":{"type":"ssid","candidates":["server-a","server-b"],"ssid_candidates":{}}}})",
       ""},
      {cron, "{action: 'get_customized_policy', content: 'Nothing'}", R"({"ret":{}})", ""},
      {cron, "{action: 'get_customized_policy', content: {}}", R"({"error":"invalid content."})", ""},
      // The running mode: a name in any case, or the object form.
      {cron, "{action: 'set_running_mode', content: 'FILTER'}", R"({"ret":{"running_mode":"filter"}})", "mode 2"},
      {cron, "{action: 'get_running_mode'}", R"({"ret":{"running_mode":"filter"}})", ""},
      {cron, "{action: 'set_running_mode', content: {running_mode: 'filter'}}", R"({"ret":{"running_mode":"filter"}})",
       ""},
      {cron, "{action: 'set_running_mode', content: 'sometimes'}", R"({"error":"invalid content."})", ""},
      {cron, "{action: 'get_traffic_statistics'}", R"({"ret":[]})", ""},
  };
  for (const auto& c : cases) {
    calls_->lines.clear();
    expectAnswer(call(c.message, c.internalType), c.answer, c.message);
    EXPECT_EQ(joined(calls_->all()), c.calls) << c.message;
  }
  EXPECT_EQ(PLMUserDefaults::group()->integerForKey(kPLMOutboundMode), 2);
}

TEST_F(ConfigurationAPITest, ClosesConnectionsOnAModeChangeOnlyWhenInterruptionIsOn) {
  PLMUserDefaults::group()->setBool(kPLMSettingsPolicyInterruptionEnabled, true);
  expectAnswer(call("{action: 'set_running_mode', content: 'all_direct'}"), R"({"ret":{"running_mode":"all_direct"}})",
               "to all direct");
  EXPECT_EQ(joined(calls_->all()), "mode 0|close all");
  // The mode in force answers at once and closes nothing.
  calls_->lines.clear();
  expectAnswer(call("{action: 'set_running_mode', content: 'ALL_DIRECT'}"), R"({"ret":{"running_mode":"all_direct"}})",
               "again");
  EXPECT_EQ(joined(calls_->all()), "");
}

TEST_F(ConfigurationAPITest, AResultJSONCannotCarryAnswersUnknown) {
  traffic_ = PLMArray{PLMValue(PLMData{1, 2, 3})};
  expectAnswer(call("{action: 'get_traffic_statistics'}"), R"({"error":"unknown."})", "data in the result");
  traffic_ = PLMArray{PLMValue(std::nan(""))};
  expectAnswer(call("{action: 'get_traffic_statistics'}"), R"({"error":"unknown."})", "NaN in the result");
}

TEST_F(ConfigurationAPITest, EveryChangeIsLoggedAsAWarningWithTheScriptsName) {
  auto lines = std::make_shared<Calls>();
  const int level = plm::log::level();
  plm::log::setLevel(plm::log::kLevelWarning);
  plm::log::addSink([lines](int flag, std::string_view message) {
    if (flag == plm::log::kWarning) lines->add(std::string(message));
  });
  call("{action: 'dns_update_cache', content: {host: 'api.test', ips: ['10.0.0.1']}}");
  call("{action: 'dns_clear_cache'}");
  call("{action: 'set_policy_state', content: {Static: 'server-b'}}");
  call("{action: 'set_running_mode', content: 'all_direct'}");
  // Reads change nothing and log nothing.
  call("{action: 'get_running_mode'}");
  call("{action: 'dns_update_cache', content: {host: 'api.test', ips: ['::1']}}");
  plm::log::setLevel(level);
  std::vector<std::string> ours;
  for (const auto& line : lines->all())
    if (line.find("[PLMConfigurationAPI]") != std::string::npos) ours.push_back(line);
  ASSERT_EQ(ours.size(), 4u) << joined(ours);
  for (const auto& line : ours) EXPECT_NE(line.find("Script api-test "), std::string::npos) << line;
  EXPECT_NE(ours[0].find("api.test to 10.0.0.1"), std::string::npos) << ours[0];
  EXPECT_NE(ours[1].find("clears the DNS cache"), std::string::npos) << ours[1];
  EXPECT_NE(ours[2].find("server-b for policy Static"), std::string::npos) << ours[2];
  EXPECT_NE(ours[3].find("running mode to all_direct"), std::string::npos) << ours[3];
}

}  // namespace
}  // namespace plm::test
