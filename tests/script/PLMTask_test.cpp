#include "script/PLMTask.h"

#include <gtest/gtest.h>

#include "PLMTestSupport.h"
#include "config/PLMConfigurationManager.h"
#include "config/PLMConfigurationValidation.h"
#include "foundation/PLMFileManager.h"
#include "platform/PLMFiles.h"
#include "script/PLMScripting.h"

namespace {

TEST(PLMTaskLine, AcceptedLines) {
  struct Case {
    const char* line;
    PLMTaskType type;
    const char* crontab;
    const char* location;
    const char* tag;  // nullptr: none
    bool enabled;
    std::vector<std::string> devices;
  } cases[] = {
      {"0 8 * * * morning.js, enabled=true, tag=Morning",
       PLMTaskTypeCron,
       "0 8 * * *",
       "morning.js",
       "Morning",
       true,
       {}},
      {"30 0 8 * * * https://example.com/a.js",
       PLMTaskTypeCron,
       "30 0 8 * * *",
       "https://example.com/a.js",
       nullptr,
       true,
       {}},
      {"event-network net.js, tag=Net", PLMTaskTypeEventNetwork, "event-network", "net.js", "Net", true, {}},
      {"event-interaction ui.js, enabled=false",
       PLMTaskTypeEventInteraction,
       "event-interaction",
       "ui.js",
       nullptr,
       false,
       {}},
      {"0 8 * * * a.js, require-devices=dev1, dev2",
       PLMTaskTypeCron,
       "0 8 * * *",
       "a.js",
       nullptr,
       true,
       {"dev1", "dev2"}},
      // A tag may hold "=" and ","; only ", <key>=" starts a key.
      {"0 8 * * * a.js, tag=a=b, c", PLMTaskTypeCron, "0 8 * * *", "a.js", "a=b, c", true, {}},
      {"0 8 * * * a.js,tag = spaced ,enabled = false", PLMTaskTypeCron, "0 8 * * *", "a.js", "spaced", false, {}},
      {"0 8 * * * a.js#suffix", PLMTaskTypeCron, "0 8 * * *", "a.js#suffix", nullptr, true, {}},
  };
  for (const auto& c : cases) {
    auto task = PLMTask::taskWithConfigurationString(c.line, 7);
    ASSERT_TRUE(task) << c.line;
    EXPECT_EQ(task->type(), c.type) << c.line;
    EXPECT_EQ(task->crontabString(), c.crontab) << c.line;
    EXPECT_EQ(task->scriptLocation(), c.location) << c.line;
    EXPECT_EQ(task->tag(), c.tag ? std::optional<std::string>(c.tag) : std::nullopt) << c.line;
    EXPECT_EQ(task->enabled(), c.enabled) << c.line;
    EXPECT_EQ(task->requireDevices(), c.devices) << c.line;
    EXPECT_EQ(task->rowInConfiguration(), 7);
    // Printing and parsing again gives an equal task.
    auto again = PLMTask::taskWithConfigurationString(task->taskConfigurationString(), 0);
    ASSERT_TRUE(again) << task->taskConfigurationString();
    EXPECT_TRUE(again->isEqualToTask(*task));
    EXPECT_EQ(again->enabled(), task->enabled());
    EXPECT_EQ(again->requireDevices(), task->requireDevices());
    EXPECT_EQ(again->taskConfigurationString(), task->taskConfigurationString());
  }
}

TEST(PLMTaskLine, RefusedLines) {
  const char* lines[] = {
      "",
      "0 8 * a.js",                    // 4 pieces
      "8 * * * a.js",                  // 5 pieces
      "1 2 3 4 5 6 7 a.js",            // 8 pieces
      "every a.js",                    // 2 pieces, no event word
      "0 8 * * * a.js, tag=",          // empty tag
      "0 8 * * * a.js, tag=a, tag=b",  // a key twice
      "0 8 * * * a.js, enabled=TRUE",  // only true or false
      "0 8 * * * a.js, enabled=yes",
      "0 8 * * * a.js, require-devices=a, b, a",  // a device twice
      "0 8 * * * a.js, img-url=",
      "0 0 0 30 2 * a.js",  // no next date
      "*/0 * * * * a.js",
      "0 8 * * * a.js, color=red",  // an unknown key joins the main part
      "0 8 * * * has space.js",
      "0 8 * * * bad^location.js",  // not a URL
  };
  for (const char* line : lines) EXPECT_FALSE(PLMTask::taskWithConfigurationString(line, 1)) << line;
}

TEST(PLMTaskLine, CanonicalOrder) {
  auto task = PLMTask::taskWithConfigurationString(
      "0 8 * * * morning.js, enabled=false, require-devices=a, img-url=sun.system, tag=Morning", 0);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->taskConfigurationString(),
            "0 8 * * * morning.js, tag=Morning, img-url=sun.system, require-devices=a, enabled=false");
  auto plain = PLMTask::taskWithConfigurationString("0 8 * * * morning.js, enabled=true, tag=Morning", 0);
  EXPECT_EQ(plain->taskConfigurationString(), "0 8 * * * morning.js, tag=Morning, enabled=true");
  auto bare = PLMTask::taskWithConfigurationString("event-network net.js", 0);
  EXPECT_EQ(bare->taskConfigurationString(), "event-network net.js, enabled=true");
}

TEST(PLMTaskLine, Equality) {
  auto a = PLMTask::taskWithConfigurationString("0 8 * * * a.js, tag=A", 0);
  auto b = PLMTask::taskWithConfigurationString("0 8 * * * a.js, tag=A, enabled=false", 0);
  auto c = PLMTask::taskWithConfigurationString("0 8 * * * a.js, tag=B", 0);
  auto d = PLMTask::taskWithConfigurationString("0 9 * * * a.js, tag=A", 0);
  EXPECT_TRUE(a->isEqualToTask(*b));
  EXPECT_FALSE(a->isEqualToTask(*c));
  EXPECT_TRUE(a->isContentEqualToTask(*c));
  EXPECT_FALSE(a->isContentEqualToTask(*d));
}

class PLMTaskHomeTest : public plm::test::HomeTest {};

TEST_F(PLMTaskHomeTest, ScriptFromTheCacheByTheMD5OfTheWholeLocation) {
  auto task = PLMTask::taskWithConfigurationString("0 8 * * * https://example.com/a.js#x", 0);
  ASSERT_TRUE(task);
  EXPECT_FALSE(task->hasResourceToEvaluate());
  EXPECT_EQ(task->MD5URLString(), PLMFileManager::MD5FromString("https://example.com/a.js#x"));
  ASSERT_TRUE(PLMFiles::createDirectories(PLMFileManager::scriptCacheDirectoryURL()));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(*task->javascriptCacheURL(), std::string("$done()")));
  EXPECT_EQ(task->javascript(), "$done()");
  EXPECT_TRUE(task->hasResourceToEvaluate());
  ASSERT_TRUE(PLMFiles::writeFileAtomically(*task->javascriptCacheURL(), std::string("$done")));
  EXPECT_FALSE(task->hasResourceToEvaluate());  // six characters count as missing
}

TEST_F(PLMTaskHomeTest, PrepareFireSetsTheNextDate) {
  auto task = PLMTask::taskWithConfigurationString("*/5 * * * * a.js", 0);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->prepareFireOnQueue(nullptr), 0);
  auto queue = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.task");
  int64_t next = task->prepareFireOnQueue(queue);
  EXPECT_GT(next, int64_t(time(nullptr)));
  EXPECT_EQ(task->nextDate(), next);
  EXPECT_EQ(task->taskQueue(), queue);
  auto event = PLMTask::taskWithConfigurationString("event-network a.js", 0);
  EXPECT_EQ(event->nextExecuteDate(), 0);
}

// The configuration reads [task_local] through the installed parser.
class PLMTaskConfigurationTest : public plm::test::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    PLMScripting::install();
    PLMConfigurationManager::sharedManager().discardHeldValues();
  }
  void TearDown() override {
    PLMConfigurationManager::sharedManager().discardHeldValues();
    HomeTest::TearDown();
  }
  static std::string configuration(const std::string& tasks) {
    return "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
           "[filter_local]\nfinal, direct\n[rewrite_local]\n[task_local]\n" +
           tasks + "[mitm]\n";
  }
};

TEST_F(PLMTaskConfigurationTest, GoodTaskLinesValidateAndReload) {
  auto& manager = PLMConfigurationManager::sharedManager();
  std::string text = configuration(
      "0 8 * * * morning.js, tag=Morning\n# a comment\nevent-network https://example.com/n.js, enabled=false\n");
  PLMError error;
  ASSERT_TRUE(manager.validation().validateConfiguration(text, &error)) << error.message;
  ASSERT_TRUE(PLMFiles::writeFileAtomically(*PLMFileManager::configurationFileURLForName("default.conf"), text));
  ASSERT_TRUE(manager.reloadDefaultConfigurationWithError(&error)) << error.message;
  auto list = manager.entries().tasks();
  ASSERT_TRUE(list);
  const auto& tasks = *list;
  ASSERT_EQ(tasks.size(), 2u);
  auto first = std::dynamic_pointer_cast<const PLMTask>(tasks[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->tag(), "Morning");
  EXPECT_EQ(tasks[1]->configurationString(), "event-network https://example.com/n.js, enabled=false");
}

TEST_F(PLMTaskConfigurationTest, BadTaskLinesAreGrammarErrors) {
  auto& manager = PLMConfigurationManager::sharedManager();
  for (const char* line : {"0 8 * * * a.js, enabled=yes", "*/0 * * * * a.js", "event-later a.js"}) {
    PLMError error;
    EXPECT_FALSE(manager.validation().validateConfiguration(configuration(std::string(line) + "\n"), &error)) << line;
    EXPECT_EQ(error.code, 2) << line;
    EXPECT_NE(error.message.find(line), std::string::npos) << error.message;
  }
}

}  // namespace
