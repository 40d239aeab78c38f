#include "script/PLMContextScriptAPI.h"

#include <gtest/gtest.h>

#include "ScriptTestSupport.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMNotificationManager.h"
#include "foundation/PLMSharedDefaults.h"
#include "platform/PLMUserDefaults.h"
#include "script/PLMJSBinding.h"
#include "script/PLMJSContext.h"

namespace {

class ContextAPITest : public plm::test::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    context_ = PLMJSContext::contextWithType(PLMJSContextTypeDebugTask);
    ASSERT_TRUE(context_);
    logPath_ = PLMFiles::joinPath(home_->path(), "run.log");
    ASSERT_TRUE(PLMFiles::writeFileAtomically(logPath_, std::string()));
    PLMContextScriptAPI::Options options;
    options.scriptLocation = "test.js";
    options.logLocation = logPath_;
    options.timerQueue = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.timers");
    options.onLog = [this](const std::string& line) {
      std::lock_guard<std::mutex> guard(lock_);
      lines_.push_back(line);
    };
    run_ = PLMContextScriptAPI::install(context_, options);
  }
  void TearDown() override {
    run_.reset();
    context_.reset();
    HomeTest::TearDown();
  }
  std::string evaluate(const std::string& script) {
    JSValueRef value = context_->evaluateScript(script);
    return value ? plm::js::toString(context_->globalContext(), value) : "(thrown)";
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }
  void runAndSettle(const std::string& script) {
    context_->evaluateScript(PLMContextScriptAPI::wrappedScript(script));
    ASSERT_TRUE(run_->waitUntilSettled(std::chrono::seconds(30)));
  }

  std::shared_ptr<PLMJSContext> context_;
  std::shared_ptr<PLMContextScriptRun> run_;
  std::string logPath_;
  std::mutex lock_;
  std::vector<std::string> lines_;
};

TEST_F(ContextAPITest, PrefsKeepsTheLongestValueAndRefusesOneMore) {
  EXPECT_EQ(evaluate("$prefs.setValueForKey('a'.repeat(524288), 'k')"), "true");
  EXPECT_EQ(evaluate("$prefs.valueForKey('k').length"), "524288");
  EXPECT_EQ(evaluate("$prefs.setValueForKey('b'.repeat(524289), 'k')"), "false");
  EXPECT_EQ(evaluate("$prefs.valueForKey('k')[0]"), "a");
  // As many characters, but more bytes in UTF-8 than the storage keeps.
  EXPECT_EQ(evaluate("$prefs.setValueForKey('\\u00e9'.repeat(524288), 'k')"), "false");
  EXPECT_EQ(evaluate("$prefs.setValueForKey(5, 'k')"), "false");
  EXPECT_EQ(evaluate("$prefs.removeValueForKey('k')"), "true");
  EXPECT_EQ(evaluate("$prefs.valueForKey('k')"), "undefined");
  // The same file store the rest of the system reads.
  EXPECT_EQ(evaluate("$prefs.setValueForKey('v', 'shared')"), "true");
  EXPECT_EQ(PLMFileManager::persistentStorageValueForKey("shared"), "v");
}

TEST_F(ContextAPITest, NothingAfterDone) {
  runAndSettle("console.log('before'); $done(); console.log('after');");
  EXPECT_EQ(lines(), std::vector<std::string>{"before"});
  EXPECT_EQ(PLMFiles::readText(logPath_), "before\n");
  EXPECT_EQ(evaluate("$prefs.setValueForKey('v', 'k')"), "false");
  // A fetch after $done never settles.
  evaluate(
      "var settled = false; $task.fetch({url: 'http://127.0.0.1:1/'}).then(() => settled = true, "
      "() => settled = true);");
  EXPECT_EQ(run_->pendingWork(), 0);
  EXPECT_EQ(run_->doneValue(), "undefined");
}

TEST_F(ContextAPITest, ConsoleFormatsAndSetTimeout) {
  runAndSettle(
      "console.log(undefined); console.log(null); console.log(1.5); console.log([1, 2]); console.log(true);"
      "console.log({a: 1});"
      "setTimeout(() => { console.log('late'); $done({x: 1}); }, '20');");
  auto got = lines();
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 6),
            (std::vector<std::string>{"undefined", "null", "1.5", "1,2", "true", "[object Object]"}));
  EXPECT_EQ(got[6], "interval 20 for setTimeout should be numeric value not string or other types, test.js");
  EXPECT_EQ(got[7], "late");
  EXPECT_EQ(run_->doneValue(), "{\"x\":1}");
}

TEST_F(ContextAPITest, ExceptionsAreLoggedAndTheRunGoesOn) {
  context_->evaluateScript(PLMContextScriptAPI::wrappedScript("throw new Error('boom');"));
  EXPECT_EQ(lines(), std::vector<std::string>{"boom"});
  EXPECT_FALSE(run_->isDone());
  evaluate("$done(1);");
  EXPECT_TRUE(run_->isDone());
}

TEST_F(ContextAPITest, FetchRefusesBadRequests) {
  runAndSettle(
      "$task.fetch({url: 'ftp://example.com/'}).catch(e => console.log(JSON.stringify(e)));"
      "$task.fetch('http://example.com/').catch(e => console.log(JSON.stringify(e)));"
      "$task.fetch({url: 5}).catch(e => console.log(JSON.stringify(e)));"
      "$task.fetch({url: 'https:///nohost'}).catch(e => console.log(JSON.stringify(e)));");
  EXPECT_EQ(lines(), (std::vector<std::string>{"{\"error\":\"bad url.\"}", "{\"error\":\"error request.\"}",
                                               "{\"error\":\"bad url.\"}", "{\"error\":\"Invalid HTTP request\"}"}));
}

TEST_F(ContextAPITest, FetchSendsToALoopbackServer) {
  PLM_START_SCRIPT_SERVER(server);
  std::string url = server.url("/echo");
  runAndSettle("$task.fetch({url: '" + url +
               "', method: 'POST', headers: {'X-Number': 5, 'X-Object': {a: 1}}, body: 'hi'})"
               ".then(r => { const e = JSON.parse(r.body); console.log(r.statusCode + ' ' + e.method + ' ' + "
               "e.headers['X-Number'] + ' ' + (e.headers['X-Object'] === undefined) + ' ' + e.body); $done(); },"
               " e => { console.log('failed ' + e.error); $done(); });");
  auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "[Exception]: Type error for HTTP header field X-Object:{a: 1}.");
  EXPECT_EQ(got[1], "200 POST 5 true hi");
}

// A request that sets no time-out of its own gets its host's: six seconds in the intents,
// twelve in a task and in the application's sheet.
TEST_F(ContextAPITest, ARequestWithoutATimeoutTakesItsHostsLimit) {
  using Flavour = PLMContextScriptAPI::Flavour;
  struct Case {
    Flavour flavour;
    int64_t seconds;
  };
  for (const Case& c : {Case{Flavour::Intents, 6}, Case{Flavour::Task, 12}, Case{Flavour::Sheet, 12}}) {
    SCOPED_TRACE(c.seconds);
    auto context = PLMJSContext::contextWithType(PLMJSContextTypeDebugTask);
    ASSERT_TRUE(context);
    std::mutex lock;
    std::optional<int64_t> seen;
    PLMContextScriptAPI::Options options;
    options.flavour = c.flavour;
    options.scriptLocation = "test.js";
    options.logLocation = logPath_;
    options.timerQueue = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.timers");
    options.sendRequest = [&](PLMScriptRequest request) {
      std::lock_guard<std::mutex> guard(lock);
      seen = request.timeoutSeconds;
    };
    auto run = PLMContextScriptAPI::install(context, options);
    context->evaluateScript("$nativeURLRequest({url: 'http://127.0.0.1:9/'}, function () {}, function () {});");
    std::lock_guard<std::mutex> guard(lock);  // the request is handed over before the call returns
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(*seen, c.seconds);
  }
}

TEST_F(ContextAPITest, FetchDecodesTheResponseCharset) {
  PLM_START_SCRIPT_SERVER(server);
  // "é" in ISO-8859-1 is the single byte E9.
  runAndSettle("$task.fetch({url: '" + server.url("/charset?cs=iso-8859-1&hex=41e9") +
               "'}).then(r => { console.log(r.body === 'A\\u00e9'); $done(); });");
  EXPECT_EQ(lines(), std::vector<std::string>{"true"});
}

TEST_F(ContextAPITest, NotifyArgumentRules) {
  PLMUserDefaults::group()->setBool("kPLMNotificationIdentifierJavaScript", true);
  size_t before = PLMNotificationManager::deliveredNotifications().size();
  evaluate("$notify('t', null, 'b');");  // a null subtitle posts nothing
  evaluate("$notify('t', 's', 'b', [1]);");
  EXPECT_EQ(PLMNotificationManager::deliveredNotifications().size(), before);
  evaluate("$notify();");
  auto delivered = PLMNotificationManager::deliveredNotifications();
  ASSERT_EQ(delivered.size(), before + 1);
  EXPECT_EQ(delivered.back().title, "JS");
}

}  // namespace
