#include "script/PLMResourceParserRunner.h"

#include <gtest/gtest.h>

#include "PLMTestSupport.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMStrings.h"
#include "script/PLMJSContext.h"
#include "script/PLMScripting.h"

namespace {

class ResourceParserTest : public plm::test::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    ASSERT_TRUE(PLMFiles::createDirectories(PLMFileManager::scriptCacheDirectoryURL()));
  }
  static void cacheParser(const std::string& location, const std::string& script) {
    ASSERT_TRUE(PLMFiles::writeFileAtomically(
        PLMFiles::joinPath(PLMFileManager::scriptCacheDirectoryURL(), *PLMFileManager::MD5FromString(location)),
        script));
  }
  static PLMResourceParseResult run(const std::string& script, const std::string& content = "a,b",
                                    std::optional<std::string> userAgent = std::nullopt) {
    cacheParser("https://example.com/parser.js", script);
    PLMResourceParseRequest request;
    request.resource = content;
    request.userAgent = userAgent;
    request.tag = "T";
    request.typeName = "server";
    request.fromLocation = "https://example.com/list#x";
    request.parserLocation = "https://example.com/parser.js";
    return PLMResourceParserRunner::runParser(request);
  }
};

TEST_F(ResourceParserTest, ReturnsTheContentItIsGiven) {
  auto result = run("$done({content: $resource.content + '|' + $resource.type + '|' + $resource.tag})");
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.text, "a,b|server|T");
  EXPECT_FALSE(result.bytesUsed);
}

TEST_F(ResourceParserTest, ResultRules) {
  struct Case {
    const char* script;
    bool success;
    const char* text;
  } cases[] = {
      {"$done({error: 'nope', content: 'x'})", false, "nope"},
      {"$done({error: 5})", false, "Result type error."},
      {"$done({})", false, "Result missing."},
      {"$done({content: 5})", false, "Result type error."},
      {"$done('text')", false, "Result type error."},
      {"throw new Error('x')", false, "Result type error."},
      // A value handed to $done inside a callback is lost: the promise is an empty object.
      {"Promise.resolve().then(() => $done({content: 'late'}))", false, "Result missing."},
  };
  for (const auto& c : cases) {
    auto result = run(c.script);
    EXPECT_EQ(result.success, c.success) << c.script;
    EXPECT_EQ(result.text, c.text) << c.script;
  }
}

TEST_F(ResourceParserTest, InfoAndRetry) {
  auto result = run("$done({content: 'c', info: {bytes_used: 10, bytes_remaining: '20'}, retry: {user_agent: 'UA'}})");
  ASSERT_TRUE(result.success);
  EXPECT_EQ(result.bytesUsed, "10");
  EXPECT_EQ(result.bytesRemaining, "20");
  EXPECT_FALSE(result.expiryDate);
  EXPECT_EQ(result.retryUserAgent, "UA");
  // Not when the download already had a user agent.
  result = run("$done({error: 'e', retry: {user_agent: 'UA'}})", "a", std::string("Mine"));
  EXPECT_FALSE(result.retryUserAgent);
}

TEST_F(ResourceParserTest, AnEndlessParserEndsAsAResultTypeError) {
  double previous = PLMJSContext::executionTimeLimit();
  PLMJSContext::setExecutionTimeLimit(0.3);
  auto result = run("while (true) {} $done({content: 'never'})");
  PLMJSContext::setExecutionTimeLimit(previous);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.text, "Result type error.");
}

TEST_F(ResourceParserTest, MissingParser) {
  PLMResourceParseRequest request;
  request.parserLocation = "https://example.com/none.js";
  EXPECT_EQ(PLMResourceParserRunner::runParser(request).text, PLMLanguageManager::text("PELLUMO_0442"));
}

TEST_F(ResourceParserTest, PlainNamesStayInsideTheScriptsFolder) {
  const std::string folder = PLMFileManager::sharedScriptsDirectoryURL();
  ASSERT_TRUE(PLMFiles::writeFileAtomically(PLMFiles::joinPath(folder, "p.js"), std::string("$done({content:'s'})")));
  cacheParser("p.js", "$done({content:'cache'})");
  EXPECT_EQ(PLMResourceParserRunner::parserScriptAtPath("p.js"), "$done({content:'s'})");
  // A name that climbs out of the folder is never read there.
  ASSERT_TRUE(PLMFiles::writeFileAtomically(PLMFiles::joinPath(home_->path(), "secret.js"), std::string("secret")));
  std::string climbing = "../../../../../../../../../.." + home_->path() + "/secret.js";
  EXPECT_FALSE(PLMResourceParserRunner::parserScriptAtPath(climbing));
  EXPECT_FALSE(PLMResourceParserRunner::parserScriptAtPath(home_->path() + "/secret.js"));
}

TEST_F(ResourceParserTest, SynchronousFormDecodesBase64) {
  cacheParser("dec.js", "$done({content: $resource.content})");
  EXPECT_EQ(PLMResourceParserRunner::parseResource("a,b", "server", "dec.js"), "a,b");
  // Padded to a multiple of four before decoding.
  EXPECT_EQ(PLMResourceParserRunner::parseResource(" aGVsbG8\n", "server", "dec.js"), "hello");
  EXPECT_EQ(PLMResourceParserRunner::parseResource("aGk", "server", "dec.js"), "hi");
  EXPECT_EQ(PLMResourceParserRunner::parseResource("not base64!", "server", "dec.js"), "not base64!");
  EXPECT_FALSE(PLMResourceParserRunner::parseResource("", "server", "dec.js"));
}

TEST_F(ResourceParserTest, TheConfigurationUsesTheInstalledRunner) {
  PLMScripting::install();
  cacheParser("https://example.com/parser.js", "$done({content: $resource.content.toUpperCase()})");
  PLMResourceParseRequest request;
  request.resource = "abc";
  request.fromLocation = "https://example.com/list";
  request.parserLocation = "https://example.com/parser.js";
  PLMSemaphore done;
  PLMResourceParseResult got;
  PLMResourceParseHelper::parseResource(request, [&](PLMResourceParseResult result) {
    got = std::move(result);
    done.signal();
  });
  ASSERT_TRUE(done.wait(std::chrono::seconds(30)));
  EXPECT_TRUE(got.success);
  EXPECT_EQ(got.text, "ABC");
}

}  // namespace
