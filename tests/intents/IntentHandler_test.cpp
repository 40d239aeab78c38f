#include "intents/IntentHandler.h"

#include <gtest/gtest.h>

#include "../script/ScriptTestSupport.h"
#include "foundation/PLMFileManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMStrings.h"
#include "script/PLMJSLeakSuppressions.h"
#include "script/PLMScriptJSON.h"

namespace {

// The command as a shortcut would use it, in a home of the test's own.
class IntentsTest : public plm::test::HomeTest {
 protected:
  std::string intents() const {
    return "PELLUMO_HOME='" + home_->path() + "' " + plm::test::binaryPath("pellumo-intents");
  }
  static std::string quoted(const std::string& text) { return "'" + text + "'"; }
  static std::optional<PLMValue> parsed(const std::string& text) { return plm_parseJSONValue(text); }
};

TEST_F(IntentsTest, RunsADownloadedScriptAndCachesIt) {
  PLM_START_SCRIPT_SERVER(server);
  server.serve("p.js", "$done(JSON.stringify({p: $parameter}))");
  const std::string url = server.url("/p.js");
  std::string out;
  ASSERT_EQ(plm::test::runCommand(intents() + " --path " + quoted("  " + url + " ") + " --parameter x", &out), 0);
  auto result = parsed(out);
  ASSERT_TRUE(result && result->isDictionary()) << out;
  EXPECT_EQ((*result)["output"].stringValue(), "{\"p\":\"x\"}");
  // In the shared script cache under the MD5 of the location.
  std::string cached =
      PLMFiles::joinPath(PLMFileManager::scriptCacheDirectoryURL(), *PLMFileManager::MD5FromString(url));
  EXPECT_EQ(PLMFiles::readText(cached), "$done(JSON.stringify({p: $parameter}))");
  // With --cache the cached copy runs without a download.
  PLMFiles::writeFileAtomically(cached, std::string("$done('from cache')"));
  PLMFiles::removeItem(PLMFiles::joinPath(server.directory(), "p.js"));
  ASSERT_EQ(plm::test::runCommand(intents() + " --path " + quoted(url) + " --cache", &out), 0);
  result = parsed(out);
  ASSERT_TRUE(result) << out;
  EXPECT_EQ((*result)["output"].stringValue(), "from cache");
  // Without it the location is downloaded again, and its failure is the answer.
  ASSERT_EQ(plm::test::runCommand(intents() + " --path " + quoted(url), &out), 0);
  EXPECT_EQ(out, "Status code 404\n");
}

TEST_F(IntentsTest, ErrorTexts) {
  std::string out;
  ASSERT_EQ(plm::test::runCommand(intents() + " --path local.js", &out), 0);
  EXPECT_EQ(out, "[Error]: The JavaScript from \"local.js\" has not been cached in 'Task' section of Pellumo.\n");
  ASSERT_EQ(plm::test::runCommand(intents() + " --path ' '", &out), 0);
  EXPECT_EQ(out, "[Error]: Path is empty.\n");
}

TEST_F(IntentsTest, ScriptOutcomesInTheLog) {
  ASSERT_TRUE(PLMFiles::createDirectories(PLMFileManager::scriptCacheDirectoryURL()));
  auto cache = [](const std::string& location, const std::string& script) {
    PLMFiles::writeFileAtomically(
        PLMFiles::joinPath(PLMFileManager::scriptCacheDirectoryURL(), *PLMFileManager::MD5FromString(location)),
        script);
  };
  cache("throws.js", "console.log('before'); throw new Error('boom');");
  cache("silent.js", "console.log('no done');");
  cache("timer.js", "setTimeout(() => { console.log('late'); $done(5); }, '10');");
  std::string out;
  ASSERT_EQ(plm::test::runCommand(intents() + " --path throws.js", &out), 0);
  auto result = parsed(out);
  ASSERT_TRUE(result) << out;
  EXPECT_EQ((*result)["output"].stringValue(), "");
  std::string log = (*result)["log"].stringValue();
  EXPECT_NE(log.find("before\n[Exception]: boom, Error: boom\n"), std::string::npos) << log;

  ASSERT_EQ(plm::test::runCommand(intents() + " --path silent.js", &out), 0);
  result = parsed(out);
  EXPECT_EQ((*result)["log"].stringValue(),
            "[Warning]: Script finished evaluation but the function $done() has never been called.");

  ASSERT_EQ(plm::test::runCommand(intents() + " --path timer.js", &out), 0);
  result = parsed(out);
  EXPECT_EQ((*result)["output"].stringValue(), "5");
  log = (*result)["log"].stringValue();
  EXPECT_NE(log.find("[Error]: interval 10 for setTimeout should be numeric value not string or other types.\nlate\n"),
            std::string::npos)
      << log;
}

TEST_F(IntentsTest, FifteenAtOnceTwoRunTenWait) {
  PLM_START_SCRIPT_SERVER(server);
  server.serve("slow.js", "$task.fetch({url: " + plm_JSONStringLiteral(server.url("/slow?ms=300")) +
                              "}).then(() => $done('ok'), e => $done(e.error));");
  std::string lines;
  for (int i = 0; i < 15; i++) lines += "{\"path\": " + plm_JSONStringLiteral(server.url("/slow.js")) + "}\n";
  std::string input = PLMFiles::joinPath(home_->path(), "intents.txt");
  ASSERT_TRUE(PLMFiles::writeFileAtomically(input, lines));
  std::string out;
  ASSERT_EQ(plm::test::runCommand(intents() + " --stdin < " + quoted(input), &out), 0);
  auto answers = plm_split(out, "\n");
  answers.pop_back();  // the last line break
  ASSERT_EQ(answers.size(), 15u) << out;
  int refused = 0, succeeded = 0;
  for (size_t i = 0; i < answers.size(); i++) {
    auto answer = parsed(answers[i]);
    ASSERT_TRUE(answer) << answers[i];
    if ((*answer)["code"].integerValue() == 5) {
      EXPECT_LT(i, 3u) << "a refusal comes at once";
      EXPECT_TRUE((*answer)["result"].isNull());
      refused++;
    } else {
      EXPECT_EQ((*answer)["code"].integerValue(), 4);
      auto result = parsed((*answer)["result"].stringValue());
      ASSERT_TRUE(result) << answers[i];
      EXPECT_EQ((*result)["output"].stringValue(), "ok");
      succeeded++;
    }
  }
  EXPECT_EQ(refused, 3);
  EXPECT_EQ(succeeded, 12);
  PLM_REQUIRE_PROGRAM("curl");
  ASSERT_EQ(plm::test::runCommand("curl -s " + quoted(server.url("/stats")), &out), 0);
  int most = 0, count = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "max=%d count=%d", &most, &count), 2) << out;
  EXPECT_LE(most, 2);  // never more than two intents at once
  EXPECT_EQ(count, 12);
}

}  // namespace
