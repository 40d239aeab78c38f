// The rewrite pool over a real configuration: list split, lookups in configuration
// order, the rewrite switch, redirects that change nothing, and the time guard that
// switches a catastrophic pattern off.
#include "rewrite/PLMRewriteManager.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "PLMTestSupport.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMRewrite.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMNotificationManager.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMUserDefaults.h"

namespace {

// Runaway backtracking on a long run of "a" that fails at its end.
const std::string kCatastrophicURL = "^http://slow\\.test/(a+)+$";
const std::string kSlowURL = "http://slow.test/" + std::string(48, 'a') + "!";

class RewritePoolTest : public plm::test::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    PLMConfigurationManager::sharedManager().discardHeldValues();
    plm::log::setLevel(plm::log::kLevelAll);
    plm::log::addSink([this](int flag, std::string_view message) {
      std::lock_guard<std::mutex> lock(logMutex_);
      log_.emplace_back(flag, std::string(message));
    });
  }
  void TearDown() override {
    plm::log::removeAllSinks();
    PLMConfigurationManager::sharedManager().discardHeldValues();
    HomeTest::TearDown();
  }

  // Writes a configuration with these [rewrite_local] lines and loads the pool from it.
  static PLMRewriteManager& poolWithRewrites(const std::string& rewrites, bool enabled = true) {
    std::string text =
        "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n"
        "[server_local]\n[filter_local]\nfinal, direct\n[rewrite_local]\n" +
        rewrites + "[mitm]\n";
    EXPECT_TRUE(PLMFiles::writeFileAtomically(*PLMFileManager::configurationFileURLForName("default.conf"), text));
    auto& pool = PLMRewriteManager::sharedManager();
    pool.loadRewritesToPool();
    pool.enableRewrite(enabled);
    return pool;
  }

  static std::string lineOf(const std::shared_ptr<const PLMRewrite>& rewrite) {
    return rewrite ? rewrite->description() : "(none)";
  }

  std::vector<std::string> logLines(int flag, const std::string& containing) {
    std::lock_guard<std::mutex> lock(logMutex_);
    std::vector<std::string> lines;
    for (auto& [f, message] : log_)
      if (f == flag && message.find(containing) != std::string::npos) lines.push_back(message);
    return lines;
  }

  std::mutex logMutex_;
  std::vector<std::pair<int, std::string>> log_;
};

}  // namespace

TEST_F(RewritePoolTest, SplitsByDirectionInConfigurationOrder) {
  auto& pool = poolWithRewrites(
      "^http://a\\.test/ url reject\n"
      "^http://a\\.test/ url response-body a response-body b\n"
      "^http://a\\.test/ -url script-response-header s.js\n"
      "^http://a\\.test/ url script-request-body s.js\n"
      "^http://a\\.test/ url jsonjq-response-body .a\n");
  auto forward = pool.forwardRewrites(), backward = pool.backwardRewrites();
  ASSERT_EQ(forward.size(), 2u);
  ASSERT_EQ(backward.size(), 3u);
  EXPECT_EQ(forward[0]->action(), kPLMRewriteActionReject);
  EXPECT_EQ(forward[1]->action(), kPLMRewriteActionScriptRequestBody);
  EXPECT_EQ(backward[0]->action(), kPLMRewriteActionResponseBody);
  EXPECT_EQ(backward[1]->action(), kPLMRewriteActionScriptResponseHeader);
  // The count covers the disabled rule too.
  EXPECT_EQ(logLines(plm::log::kInfo, "Loaded ").back(),
            "[PLMRewriteManager] Loaded 5 active rewrites(script related rewrites - 2).");

  // A response-side rule is found only by the response lookup, and the reverse.
  EXPECT_EQ(lineOf(pool.forwardRewriteForURLString("http://a.test/x", "")), "^http://a\\.test/ url reject");
  EXPECT_EQ(lineOf(pool.backwardRewriteForURLString("http://a.test/x", "")),
            "^http://a\\.test/ url response-body a response-body b");
  EXPECT_EQ(pool.backwardRewriteForURLString("http://b.test/", ""), nullptr);
}

TEST_F(RewritePoolTest, FirstEnabledMatchingRuleWins) {
  auto& pool = poolWithRewrites(
      "^http://a\\.test/ -url reject\n"
      "^http://a\\.test/ User-Agent: Bot url-and-header reject-dict\n"
      "^http://a\\.test/x url reject-img\n"
      "^http://a\\.test/ url reject-200\n");
  // The disabled first rule never matches; the header rule needs its header.
  EXPECT_EQ(lineOf(pool.forwardRewriteForURLString("http://a.test/x", "Host: a.test\r\nUser-Agent: Bot\r\n")),
            "^http://a\\.test/ User-Agent: Bot url-and-header reject-dict");
  EXPECT_EQ(lineOf(pool.forwardRewriteForURLString("http://a.test/x", "Host: a.test\r\n")),
            "^http://a\\.test/x url reject-img");
  // Without a header block the URL alone decides.
  EXPECT_EQ(lineOf(pool.forwardRewriteForURLString("http://a.test/y", "")),
            "^http://a\\.test/ User-Agent: Bot url-and-header reject-dict");
  EXPECT_EQ(pool.forwardRewriteForURLString("http://b.test/", ""), nullptr);
}

TEST_F(RewritePoolTest, SwitchOffAnswersNothing) {
  auto& pool = poolWithRewrites("^http://a\\.test/ url reject\n", false);
  EXPECT_EQ(pool.forwardRewriteForURLString("http://a.test/", ""), nullptr);
  EXPECT_FALSE(pool.rewriteEnabled());  // the switch ran before the lookup on the pool queue
  pool.enableRewrite(true);
  EXPECT_NE(pool.forwardRewriteForURLString("http://a.test/", ""), nullptr);
}

TEST_F(RewritePoolTest, ALookupWithoutURLNeverWaitsForTheQueue) {
  auto& pool = poolWithRewrites("^ url reject\n");
  PLMSemaphore release(0);
  pool.rewriteManagerQueue()->async([&] { release.wait(); });
  EXPECT_EQ(pool.forwardRewriteForURLString(std::nullopt, ""), nullptr);
  EXPECT_EQ(pool.backwardRewriteForURLString(std::nullopt, ""), nullptr);
  release.signal();
  EXPECT_NE(pool.forwardRewriteForURLString("http://a.test/", ""), nullptr);
}

TEST_F(RewritePoolTest, ARedirectToTheSameURLEndsTheLookup) {
  auto& pool = poolWithRewrites(
      "^http://(a)\\.test/ url 302 http://$1.test/\n"
      "^http://(b)\\.test/(.*) url 307 https://$1.test/$2\n"
      "^http:// url reject\n");
  EXPECT_EQ(pool.forwardRewriteForURLString("http://a.test/p", ""), nullptr);  // later rules are not tried
  EXPECT_EQ(lineOf(pool.forwardRewriteForURLString("http://b.test/p", "")),
            "^http://(b)\\.test/(.*) url 307 https://$1.test/$2");
  EXPECT_EQ(lineOf(pool.forwardRewriteForURLString("http://c.test/p", "")), "^http:// url reject");
}

TEST_F(RewritePoolTest, OutboundModeAndCompletionHandlers) {
  auto& pool = poolWithRewrites("");
  PLMSemaphore done(0);
  bool answered = false, onQueue = false;
  pool.updateOutboundMode(2, [&](bool ok) {
    answered = ok;
    onQueue = pool.rewriteManagerQueue()->isCurrent();
    done.signal();
  });
  ASSERT_TRUE(done.wait(std::chrono::seconds(10)));
  EXPECT_TRUE(answered);
  EXPECT_TRUE(onQueue);
  EXPECT_EQ(pool.outboundMode(), 2u);
}

// A catastrophic pattern before a good rule: the good rule is answered, the slow one is
// switched off with one error line and one notification, stays off through a pool
// reload and comes back when the configuration manager parses the rewrites again.
TEST_F(RewritePoolTest, TheTimeGuardSwitchesACatastrophicRuleOff) {
  PLMUserDefaults::group()->setBool(kPLMNotificationIdentifierWarning, true);
  auto& pool = poolWithRewrites(kCatastrophicURL + " url reject\n^http://slow\\.test/ url reject-200\n");
  auto slow = pool.forwardRewrites().at(0);

  EXPECT_EQ(lineOf(pool.forwardRewriteForURLString(kSlowURL, "")), "^http://slow\\.test/ url reject-200");
  EXPECT_FALSE(slow->enabled());
  auto errors = logLines(plm::log::kError, "[PLMRewriteManager]");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].find("[PLMRewriteManager] PLEASE OPTIMIZE YOUR REWRITE URL REGEX. Single regex matcher breaks "
                           "after "),
            0u)
      << errors[0];
  EXPECT_NE(errors[0].find("s. This rewrite rule has been temporarily disabled. (" + kCatastrophicURL + ")"),
            std::string::npos)
      << errors[0];
  auto notes = PLMNotificationManager::deliveredNotifications();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].category, kPLMNotificationIdentifierWarning);
  EXPECT_EQ("[PLMRewriteManager] " + notes[0].body, errors[0]);

  // The same entries come back from a pool reload: the rule stays off, unevaluated.
  PLMSemaphore reloaded(0);
  pool.reloadRewritePoolWithCompletionHandler([&](bool) { reloaded.signal(); });
  ASSERT_TRUE(reloaded.wait(std::chrono::seconds(10)));
  EXPECT_EQ(pool.forwardRewrites().at(0), slow);
  EXPECT_NE(pool.forwardRewriteForURLString(kSlowURL, ""), nullptr);
  EXPECT_EQ(logLines(plm::log::kError, "[PLMRewriteManager]").size(), 1u);

  // A configuration reload parses new entries: the rule is evaluated again.
  PLMError error;
  ASSERT_TRUE(PLMConfigurationManager::sharedManager().rules().reloadRewritesWithError(&error)) << error.message;
  pool.loadRewritesToPool();
  EXPECT_TRUE(pool.forwardRewrites().at(0)->enabled());
  EXPECT_NE(pool.forwardRewriteForURLString(kSlowURL, ""), nullptr);
  EXPECT_EQ(logLines(plm::log::kError, "[PLMRewriteManager]").size(), 2u);
}

TEST_F(RewritePoolTest, TheTimeGuardCoversHeaderPatterns) {
  auto& pool =
      poolWithRewrites("^http://h\\.test/ ^X: (a+)+$ url-and-header reject\n^http://h\\.test/ url reject-img\n");
  std::string header = "X: " + std::string(48, 'a') + "!";
  EXPECT_EQ(lineOf(pool.forwardRewriteForURLString("http://h.test/", header)), "^http://h\\.test/ url reject-img");
  auto errors = logLines(plm::log::kError, "[PLMRewriteManager]");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Single header regex matcher breaks after"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("(^X: (a+)+$)"), std::string::npos) << errors[0];
  EXPECT_FALSE(pool.forwardRewrites().at(0)->enabled());
}
