#include "script/PLMJSVirtualMachine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ScriptTestSupport.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMNotificationManager.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMStrings.h"
#include "platform/PLMUserDefaults.h"
#include "script/PLMJSLeakSuppressions.h"
#include "script/PLMScriptJSON.h"

namespace {

struct RunResult {
  bool ended = false;
  std::optional<PLMDictionary> done;
  std::optional<std::string> error;
  std::string log;
};

class MachineTest : public plm::test::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    PLMUserDefaults::group()->setBool("kPLMNotificationIdentifierJavaScript", true);
    logPath_ = PLMFiles::joinPath(home_->path(), "engine.log");
  }
  void TearDown() override {
    auto& machine = PLMJSVirtualMachine::defaultMachine();
    machine.setTimeoutScale(1.0);
    machine.setEvaluationTimeLimit(10.0);
    machine.setSSIDProvider(nullptr);
    machine.setLifespan(std::chrono::seconds(PLMJSEngineConstLifespan));
    HomeTest::TearDown();
  }

  RunResult run(const std::string& script, int32_t internalType = PLMJSEngineInternalTypeTestPurpose,
                std::optional<PLMDictionary> request = std::nullopt,
                std::optional<std::vector<PLMData>> requestBlocks = std::nullopt) {
    PLMFiles::writeFileAtomically(logPath_, std::string());
    auto result = std::make_shared<RunResult>();
    auto ended = std::make_shared<PLMSemaphore>();
    auto engine = std::make_shared<PLMJSEngine>(
        PLMSystemInfo::UUIDString(), PLMJSEngineTypeTask, internalType, std::string("test"), std::nullopt,
        std::string("test.js"), std::string("p=1"), logPath_,
        [result, ended](std::optional<PLMDictionary> done) {
          result->done = std::move(done);
          ended->signal();
        },
        [result, ended](const std::string& error) {
          result->error = error;
          ended->signal();
        });
    PLMJSVirtualMachine::defaultMachine().evaluateScript(PLMData(script.begin(), script.end()), engine, request,
                                                         requestBlocks);
    result->ended = ended->wait(std::chrono::seconds(60));
    result->log = PLMFiles::readText(logPath_).value_or("");
    return *result;
  }
  std::string logPath_;
};

TEST_F(MachineTest, DoneConsoleAndNotify) {
  size_t before = PLMNotificationManager::deliveredNotifications().size();
  auto r =
      run("console.log('hello ' + $environment.executor + ' ' + $environment.params);"
          "$notify('T', 'S', 'B'); $notify('bad', null);"
          "$done({answer: 42, text: 'x'});");
  ASSERT_TRUE(r.ended);
  ASSERT_TRUE(r.done) << r.error.value_or("");
  EXPECT_EQ((*r.done)["answer"].integerValue(), 42);
  EXPECT_EQ((*r.done)["text"].stringValue(), "x");
  EXPECT_EQ(r.log, "hello test-purpose p=1\n");
  auto delivered = PLMNotificationManager::deliveredNotifications();
  ASSERT_EQ(delivered.size(), before + 1);
  EXPECT_EQ(delivered.back().title, "T");
  EXPECT_EQ(delivered.back().body, "B");
}

TEST_F(MachineTest, DoneWithoutAValueAndEmptyScript) {
  auto r = run("$done();");
  ASSERT_TRUE(r.ended);
  EXPECT_FALSE(r.done);
  EXPECT_FALSE(r.error);
  r = run("");
  ASSERT_TRUE(r.ended);
  EXPECT_FALSE(r.done);
}

TEST_F(MachineTest, PrefsKeepsA70000ByteValue) {
  auto r =
      run("const v = 'x'.repeat(69999) + '\\u00e9'.slice(0, 0) + 'y';"
          "const stored = $prefs.setValueForKey(v, 'big');"
          "const back = $prefs.valueForKey('big');"
          "$done({stored, same: back === v, length: back.length});");
  ASSERT_TRUE(r.done) << r.error.value_or("");
  EXPECT_TRUE((*r.done)["stored"].boolValue());
  EXPECT_TRUE((*r.done)["same"].boolValue());
  EXPECT_EQ((*r.done)["length"].integerValue(), 70000);
  // The same value as the context flavour and the rest of the system see it.
  EXPECT_EQ(PLMFileManager::persistentStorageValueForKey("big")->size(), 70000u);
}

TEST_F(MachineTest, TimersAndExceptions) {
  auto r = run("setTimeout(() => { console.log('later'); $done({t: 1}); }, '30'); console.log('first');");
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.log, "first\nlater\n");
  r = run("throw new Error('boom');");
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.error, "boom");
  EXPECT_EQ(r.log, "[Exception]: boom\n");
}

TEST_F(MachineTest, RequestReachesTheScript) {
  std::string body = "hello body";
  auto r = run("$done({method: $request.method, body: $request.body});", PLMJSEngineInternalTypeRewriteRequestBody,
               PLMDictionary{{"method", PLMValue("POST")}, {"url", PLMValue("http://example.com/")}},
               std::vector<PLMData>{PLMData(body.begin(), body.end())});
  ASSERT_TRUE(r.done) << r.error.value_or("");
  EXPECT_EQ((*r.done)["method"].stringValue(), "POST");
  EXPECT_EQ((*r.done)["body"].stringValue(), "hello body");
}

TEST_F(MachineTest, FetchToALoopbackServer) {
  PLM_START_SCRIPT_SERVER(server);
  std::string script = "$task.fetch({url: " + plm_JSONStringLiteral(server.url("/echo")) +
                       ", method: 'PUT', headers: {'X-N': 3}, body: 'payload'})"
                       ".then(r => $done({status: r.statusCode, echo: JSON.parse(r.body)}),"
                       " e => $done({error: e.error}));";
  auto r = run(script);
  ASSERT_TRUE(r.done) << r.error.value_or("");
  EXPECT_EQ((*r.done)["status"].integerValue(), 200);
  EXPECT_EQ((*r.done)["echo"]["method"].stringValue(), "PUT");
  EXPECT_EQ((*r.done)["echo"]["body"].stringValue(), "payload");
  EXPECT_EQ((*r.done)["echo"]["headers"]["X-N"].stringValue(), "3");
  r = run("$task.fetch({url: 'ftp://x/'}).catch(e => $done({error: e.error}));");
  ASSERT_TRUE(r.done);
  EXPECT_EQ((*r.done)["error"].stringValue(), "bad url.");
}

TEST_F(MachineTest, ARewriteRunWithoutDoneTimesOut) {
  PLMJSVirtualMachine::defaultMachine().setTimeoutScale(0.05);  // 10 s become 0.5 s
  auto r = run("console.log('waiting');", PLMJSEngineInternalTypeRewriteRequestHeader);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.error, "JS <rewrite-request-header> timeout");
  // Cron and test runs end after their lifespan instead of staying pooled for good.
  PLMJSVirtualMachine::defaultMachine().setTimeoutScale(1.0);
  PLMJSVirtualMachine::defaultMachine().setLifespan(std::chrono::milliseconds(500));
  r = run("console.log('waiting');", PLMJSEngineInternalTypeCron);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.error, "JS <cron> timeout");
  EXPECT_EQ(PLMJSVirtualMachine::defaultMachine().numberOfPooledEngines(), 0u);
}

TEST_F(MachineTest, ACPULoopIsStopped) {
  PLMJSVirtualMachine::defaultMachine().setEvaluationTimeLimit(0.3);
  auto r = run("while (true) {}");
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.error, "JS <test-purpose> timeout");
  r = run("setTimeout(() => { for (;;) {} }, 0);");
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.error, "JS <test-purpose> timeout");
}

// A task that computes for seconds holds back no script on traffic: a rewrite started
// while the task's loop runs ends before the loop is stopped by the time limit.
TEST_F(MachineTest, AComputingTaskHoldsBackNoRewrite) {
  auto& machine = PLMJSVirtualMachine::defaultMachine();
  machine.setEvaluationTimeLimit(5.0);
  auto taskEnded = std::make_shared<std::atomic<bool>>(false);
  auto taskSignal = std::make_shared<PLMSemaphore>();
  auto task = std::make_shared<PLMJSEngine>(
      PLMSystemInfo::UUIDString(), PLMJSEngineTypeTask, PLMJSEngineInternalTypeTestPurpose, std::string("busy"),
      std::nullopt, std::string("busy.js"), std::nullopt, std::nullopt,
      [taskEnded, taskSignal](std::optional<PLMDictionary>) {
        *taskEnded = true;
        taskSignal->signal();
      },
      [taskEnded, taskSignal](const std::string&) {
        *taskEnded = true;
        taskSignal->signal();
      });
  // The storage write answers at once, from inside the page: the loop runs after it.
  const std::string busy = "$prefs.setValueForKey('yes', 'computing'); while (true) {}";
  machine.evaluateScript(PLMData(busy.begin(), busy.end()), task);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!PLMFileManager::persistentStorageValueForKey("computing") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(PLMFileManager::persistentStorageValueForKey("computing")) << "the task never ran";

  struct Rewrite {
    PLMSemaphore ended;
    std::optional<PLMDictionary> done;
    bool whileTaskComputed = false;
  };
  auto rewrite = std::make_shared<Rewrite>();
  auto engine = std::make_shared<PLMJSEngine>(
      PLMSystemInfo::UUIDString(), PLMJSEngineTypeRewrite, PLMJSEngineInternalTypeRewriteRequestHeader,
      std::string("rule"), std::nullopt, std::string("rule.js"), std::nullopt, std::nullopt,
      [rewrite, taskEnded](std::optional<PLMDictionary> done) {
        rewrite->done = std::move(done);
        rewrite->whileTaskComputed = !*taskEnded;
        rewrite->ended.signal();
      },
      [rewrite](const std::string&) { rewrite->ended.signal(); });
  const std::string quick = "$done({headers: {'X-Seen': '1'}});";
  machine.evaluateScript(PLMData(quick.begin(), quick.end()), engine, PLMDictionary{{"method", PLMValue("GET")}});
  ASSERT_TRUE(rewrite->ended.wait(std::chrono::seconds(60)));
  ASSERT_TRUE(rewrite->done);
  EXPECT_TRUE(rewrite->whileTaskComputed) << "the rewrite waited for the task's loop to be stopped";
  // The loop itself is still stopped by its limit.
  ASSERT_TRUE(taskSignal->wait(std::chrono::seconds(60)));
}

TEST_F(MachineTest, AWiFiNameStaysText) {
  const std::string name = "net`${$done({injected: true})}`\\\"'";
  PLMJSVirtualMachine::defaultMachine().setSSIDProvider([name] { return name; });
  auto r = run("$done({ssid: $environment.ssid});");
  ASSERT_TRUE(r.done);
  EXPECT_EQ((*r.done)["ssid"].stringValue(), name);
  EXPECT_FALSE(r.done->count("injected"));
}

// The bridge itself, request by request.
class BridgeTest : public plm::test::HomeTest {
 protected:
  PLMBridgeResponse ask(PLMJSEngine& engine, const std::string& type, std::map<std::string, std::string> headers = {},
                        std::optional<std::string> body = std::nullopt) {
    PLMBridgeRequest request;
    request.headers = std::move(headers);
    request.headers["x-bridge-type"] = type;
    if (body) request.body = PLMData(body->begin(), body->end());
    return engine.startURLSchemeTask(request);
  }
  static std::string b64(const std::string& text) { return plm_base64Encode(std::string_view(text)); }
  std::shared_ptr<PLMJSEngine> engine_ = std::make_shared<PLMJSEngine>(
      "E", 0, -1, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr);
};

TEST_F(BridgeTest, RequestKindsAndFinish) {
  EXPECT_EQ(ask(*engine_, "17").status, 404);
  EXPECT_EQ(ask(*engine_, "-1").status, 404);
  EXPECT_EQ(ask(*engine_, "abc", {}, std::string("[1]")).status, 404);  // letters read as a finish
  EXPECT_TRUE(engine_->finished);
  EXPECT_EQ(ask(*engine_, "0").status, 404);  // the second finish
  EXPECT_EQ(PLMJSEngine::internalTypeDescriptionFromType(10), "test-purpose");
  EXPECT_EQ(PLMJSEngine::internalTypeDescriptionFromType(-1), "test-purpose");
}

TEST_F(BridgeTest, PersistentValueReadInThreeBlocks) {
  std::string key = "k";
  std::string hash = *PLMFileManager::MD5FromString(key);
  ASSERT_TRUE(PLMFileManager::persistentStorageSetValue(std::string(70000, 'v'), key));
  std::map<std::string, std::string> headers{{"x-bridge-item-name", b64(hash)}, {"x-bridge-item-property", b64(key)}};
  std::vector<std::string> indexes;
  size_t total = 0;
  std::string index = "0";
  for (int i = 0; i < 5 && index != "-1"; i++) {
    auto h = headers;
    h["x-bridge-item-read-index"] = index;
    auto answer = ask(*engine_, "6", h);
    ASSERT_EQ(answer.status, 200);
    index = answer.headers["x-bridge-item-read-index"];
    indexes.push_back(index);
    total += plm_base64Decode(answer.body)->size();
  }
  EXPECT_EQ(indexes, (std::vector<std::string>{"1", "2", "3", "-1"}));
  EXPECT_EQ(total, 70000u);
}

TEST_F(BridgeTest, NamesFromScriptsAreChecked) {
  // A parked-data path names only files registered for this engine.
  std::string secret = PLMFiles::joinPath(home_->path(), "secret.conf");
  ASSERT_TRUE(PLMFiles::writeFileAtomically(secret, std::string("passphrase")));
  auto read = [&](const std::string& path) {
    return ask(*engine_, "15", {{"x-bridge-storage-file-path", path}, {"x-bridge-storage-file-read-index", "0"}});
  };
  EXPECT_EQ(read(secret).status, 404);
  EXPECT_EQ(read("/etc/passwd").status, 404);
  engine_->registeredFilePaths.insert(secret);
  EXPECT_EQ(read(secret).status, 200);
  // Persistent item names are MD5 texts: "../" never reaches a file name.
  std::string outside = "../../escape";
  ask(*engine_, "3", {{"x-bridge-item-name", b64(outside)}}, std::string("data"));
  ask(*engine_, "2", {{"x-bridge-item-name", b64(outside)}, {"x-bridge-item-property", b64("k")}});
  EXPECT_FALSE(PLMFiles::exists(PLMFiles::joinPath(PLMFileManager::persistentStorageURL(), outside)));
  // Sync-folder paths stay inside its Data folder.
  EXPECT_EQ(ask(*engine_, "12", {{"x-bridge-item-name", b64("../../x")}}, std::string("d")).status, 200);
  EXPECT_EQ(ask(*engine_, "11", {{"x-bridge-item-name", b64("../../x")}}).status, 404);
  EXPECT_EQ(ask(*engine_, "13", {{"x-bridge-item-name", b64("../../x")}}).status, 404);
}

}  // namespace
