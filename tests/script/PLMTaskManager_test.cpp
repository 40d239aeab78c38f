#include "script/PLMTaskManager.h"

#include <gtest/gtest.h>

#include <mutex>

#include "ScriptTestSupport.h"
#include "config/PLMConfigurationManager.h"
#include "foundation/PLMFileManager.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "script/PLMJSVirtualMachine.h"
#include "script/PLMResponseFilter.h"
#include "script/PLMScripting.h"
#include "script/PLMTask.h"

namespace {

// Console lines of scripts, as the log writes them.
class ConsoleLines {
 public:
  ConsoleLines() : previousLevel_(plm::log::level()) {
    plm::log::setLevel(plm::log::kLevelAll);
    plm::log::addSink([this](int flag, std::string_view message) {
      if (flag != plm::log::kError || message.find("[JS Console]: ") == std::string_view::npos) return;
      std::lock_guard<std::mutex> guard(lock_);
      lines_.emplace_back(message.substr(message.find("[JS Console]: ") + 14));
      changed_.notify_all();
    });
  }
  ~ConsoleLines() {
    plm::log::removeAllSinks();
    plm::log::setLevel(previousLevel_);
  }
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(30), [&] { return lines_.size() >= count; });
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }

 private:
  int previousLevel_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

class TaskManagerTest : public plm::test::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    PLMScripting::install();
    PLMConfigurationManager::sharedManager().discardHeldValues();
    ASSERT_TRUE(PLMFiles::createDirectories(PLMFileManager::scriptCacheDirectoryURL()));
  }
  void TearDown() override {
    auto& manager = PLMTaskManager::sharedManager();
    manager.setClock(nullptr);
    manager.enableTask(false);
    manager.setDownloadLimit(12);
    PLMConfigurationManager::sharedManager().discardHeldValues();
    HomeTest::TearDown();
  }
  static void cache(const std::string& location, const std::string& script) {
    ASSERT_TRUE(PLMFiles::writeFileAtomically(
        PLMFiles::joinPath(PLMFileManager::scriptCacheDirectoryURL(), *PLMFileManager::MD5FromString(location)),
        script));
  }
  static void configure(const std::string& tasks) {
    std::string text =
        "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
        "[filter_local]\nfinal, direct\n[rewrite_local]\n[task_local]\n" +
        tasks + "[mitm]\n";
    ASSERT_TRUE(PLMFiles::writeFileAtomically(*PLMFileManager::configurationFileURLForName("default.conf"), text));
    PLMError error;
    ASSERT_TRUE(PLMConfigurationManager::sharedManager().reloadDefaultConfigurationWithError(&error)) << error.message;
    auto& manager = PLMTaskManager::sharedManager();
    PLMSemaphore loaded;
    manager.reloadTasksWithCompletionHandler([&](bool) { loaded.signal(); });
    ASSERT_TRUE(loaded.wait(std::chrono::seconds(10)));
  }
  static void drain() {
    PLMSemaphore done;
    PLMTaskManager::sharedManager().taskQueue()->async([&] { done.signal(); });
    done.wait(std::chrono::seconds(10));
  }
};

TEST_F(TaskManagerTest, CronTasksDueInTheSameSecondRunInOrder) {
  cache("a.js", "console.log('A'); $done();");
  cache("b.js", "console.log('B'); $done();");
  configure("0 0 * * * * a.js, tag=A\n0 0 * * * * b.js, tag=B\nevent-network a.js, enabled=false\n");
  auto& manager = PLMTaskManager::sharedManager();
  auto pool = manager.pendingTasks();
  ASSERT_EQ(pool.size(), 2u);
  ConsoleLines console;
  manager.prepare();
  manager.enableTask(true);
  // Both next dates have come: one checkout fires them in configuration order.
  int64_t due = std::max(pool[0]->nextDate(), pool[1]->nextDate());
  manager.setClock([due] { return due; });
  manager.checkoutAllTasks();
  ASSERT_TRUE(console.waitFor(2));
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"A", "B"}));
  drain();
  for (const auto& task : manager.pendingTasks()) EXPECT_GT(task->nextDate(), due);
}

TEST_F(TaskManagerTest, SwitchingOnSkipsDatesAlreadyPast) {
  cache("a.js", "console.log('fired'); $done();");
  configure("0 0 * * * * a.js\n");
  auto& manager = PLMTaskManager::sharedManager();
  manager.enableTask(false);
  manager.prepare();
  int64_t later = int64_t(time(nullptr)) + 3 * 3600;  // two due dates passed while off
  manager.setClock([later] { return later; });
  manager.enableTask(true);
  ConsoleLines console;
  manager.checkoutAllTasks();
  drain();
  auto pool = manager.pendingTasks();
  ASSERT_EQ(pool.size(), 1u);
  EXPECT_GT(pool[0]->nextDate(), later);
  EXPECT_TRUE(console.lines().empty());
}

TEST_F(TaskManagerTest, ANetworkEventTaskRunsOnANetworkChange) {
  cache("n.js", "console.log('network ' + $environment.ssid); $done();");
  configure("event-network n.js\n");
  auto& manager = PLMTaskManager::sharedManager();
  manager.enableTask(true);
  ConsoleLines console;
  manager.fireAllEventNetworkTasksWithNetworkInfo(PLMDictionary{{"kCNNetworkInfoKeySSID", PLMValue("Home")}});
  ASSERT_TRUE(console.waitFor(1));
  EXPECT_EQ(console.lines()[0], "network Home");
}

TEST_F(TaskManagerTest, DownloadsSendBasicAuthAndEndAtTheirLimit) {
  PLM_START_SCRIPT_SERVER(server);
  server.serve("list.conf", "content");
  auto& manager = PLMTaskManager::sharedManager();
  PLMSemaphore done;
  bool success = false;
  std::optional<std::string> file;
  std::string url = server.url("/list.conf");
  url.insert(url.find("//") + 2, "user:pa%3Ass@");
  manager.downloadDataFromURL(url, [&](bool ok, std::optional<std::string> path) {
    success = ok;
    file = path;
    done.signal();
  });
  ASSERT_TRUE(done.wait(std::chrono::seconds(30)));
  ASSERT_TRUE(success);
  ASSERT_TRUE(file);
  EXPECT_EQ(PLMFiles::readText(*file), "content");
  EXPECT_EQ(file->substr(file->size() - 5), ".conf");
  EXPECT_NE(server.requests().find("Authorization: Basic " + plm_base64Encode(std::string_view("user:pa:ss"))),
            std::string::npos);
  EXPECT_NE(server.requests().find("X-Requested-With: Pellumo"), std::string::npos);

  manager.setDownloadLimit(1);
  success = true;
  manager.downloadDataFromURL(server.url("/hang"), [&](bool ok, std::optional<std::string> path) {
    success = ok;
    file = path;
    done.signal();
  });
  ASSERT_TRUE(done.wait(std::chrono::seconds(30)));
  EXPECT_FALSE(success);
  EXPECT_FALSE(file);
  // A status other than 200 is a failed download.
  manager.downloadDataFromURL(server.url("/status/404"), [&](bool ok, std::optional<std::string>) {
    success = ok;
    done.signal();
  });
  ASSERT_TRUE(done.wait(std::chrono::seconds(30)));
  EXPECT_FALSE(success);
}

TEST_F(TaskManagerTest, ResponseFilterLimit) {
  std::string file = PLMFiles::joinPath(home_->path(), "body.txt");
  ASSERT_TRUE(PLMFiles::writeFileAtomically(file, std::string(40000, 'a') + "\u00e9"));
  EXPECT_EQ(PLMResponseFilter::filter(file, "return String(body.length);", "s1"), "40001");
  EXPECT_EQ(PLMResponseFilter::filter(file, "return 'x'.repeat(16384);", "s2")->size(), 16384u);
  EXPECT_FALSE(PLMResponseFilter::filter(file, "return 'x'.repeat(16385);", "s3"));
  EXPECT_FALSE(PLMResponseFilter::filter(file, "return 5;", "s4"));
  std::string empty = PLMFiles::joinPath(home_->path(), "empty.txt");
  ASSERT_TRUE(PLMFiles::writeFileAtomically(empty, std::string()));
  EXPECT_FALSE(PLMResponseFilter::filter(empty, "return 'never';", "s5"));
}

TEST_F(TaskManagerTest, AppMessages) {
  cache("t.js", "$done({title: 'T', message: 'M', other: 1});");
  auto& manager = PLMTaskManager::sharedManager();
  PLMSemaphore answered;
  std::optional<std::pair<uint64_t, PLMDictionary>> got;
  manager.handleAppMessage(22,
                           PLMDictionary{{"test-task", PLMValue("event-interaction t.js")},
                                         {"params", PLMValue(PLMDictionary{{"a", PLMValue(1)}})}},
                           [&](std::optional<std::pair<uint64_t, PLMDictionary>> reply) {
                             got = std::move(reply);
                             answered.signal();
                           });
  ASSERT_TRUE(answered.wait(std::chrono::seconds(30)));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, 23u);
  EXPECT_EQ(got->second["result"].description(),
            PLMValue(PLMDictionary{{"title", PLMValue("T")}, {"message", PLMValue("M")}}).description());
  // An evaluation of six bytes or fewer is not run and still answered.
  manager.handleAppMessage(24, PLMDictionary{{"evaluate-script", PLMValue("$done")}},
                           [&](std::optional<std::pair<uint64_t, PLMDictionary>> reply) {
                             got = std::move(reply);
                             answered.signal();
                           });
  ASSERT_TRUE(answered.wait(std::chrono::seconds(30)));
  EXPECT_FALSE(got);
}

}  // namespace
