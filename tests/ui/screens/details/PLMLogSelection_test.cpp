// The log files headless: newest first, the 8 MiB guard and the tail, the swipe actions
// by row, the clear (newest file and newest request log kept) and the stored level.
#include <gtest/gtest.h>

#include <fstream>

#include "UIHubTest.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMLogHelper.h"
#include "foundation/PLMRequestLogManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMTextDisplayView.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIMenu.h"
#include "ui/screens/details/PLMLogSelectionViewController.h"
#include "ui/screens/menu/PLMDocumentViewController.h"

namespace plm::test {
namespace log_selection {

std::string text(const char* key) {
  return PLMLanguageManager::text(key);
}

class LogSelectionTest : public UIHubTest {
 protected:
  void SetUp() override {
    UIHubTest::SetUp();
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    ASSERT_TRUE(PLMFiles::createDirectories(PLMFileManager::logDirectoryURL()));
  }
  // A log file named as the engine names them, made `age` seconds before the others.
  std::string writeLog(const std::string& stamp, const std::string& content, int order) {
    const std::string path = PLMFileManager::logDirectoryURL() + "/pellumo-tunnel " + stamp + ".log";
    std::ofstream(path, std::ios::binary) << content;
    PLMFiles::setCreationDate(path, PLMDate::fromUnix(1700000000 + order * 100));
    return path;
  }
  std::shared_ptr<PLMLogSelectionViewController> show() {
    auto screen = made<PLMLogSelectionViewController>(PLMTo::LogFiles{});
    ui_->present(screen);
    ui_->settle();
    return screen;
  }
  std::shared_ptr<PLMDocumentViewController> shownDocument(PLMUIViewController& screen) {
    ui_->advance(1);
    return std::dynamic_pointer_cast<PLMDocumentViewController>(screen.presentedViewController());
  }
};

// Exactly 8 MiB opens whole; one byte more asks first, and its tail starts at the
// 1,000th line break from the end.
TEST_F(LogSelectionTest, LargeFilesAskAndOpenTheirTail) {
  const size_t limit = 8 * 1024 * 1024;
  std::string whole(limit, 'a');
  whole[limit - 1] = '\n';
  const std::string exact = writeLog("2026-12-15-100000", whole, 0);
  std::string big;
  for (int i = 1; big.size() <= limit; i++) big += "line " + std::to_string(i) + "\n";
  big.resize(limit + 1, 'x');
  const std::string large = writeLog("2026-12-15-110000", big, 1);
  auto screen = show();
  ASSERT_EQ(screen->logFileURLs(), (std::vector<std::string>{large, exact}));

  screen->openLogFile(exact);
  auto document = shownDocument(*screen);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->document().size(), limit);
  // A whole log opens at its first line, below the title bar.
  ui_->settle();
  const PLMUITextView& opened = *document->displayView().textView();
  EXPECT_GT(opened.contentInset().top, 0);
  EXPECT_EQ(opened.contentOffset().y, -opened.contentInset().top);
  ASSERT_TRUE(ui_->tap(document->displayView().dismissButton().get()));
  ui_->settle();

  ui_->advance(1);
  screen->openLogFile(large);
  ui_->advance(1);
  ASSERT_NE(ui_->alert(), nullptr);
  EXPECT_EQ(ui_->alert()->title(), text("TITLE_TIPS"));
  EXPECT_EQ(ui_->alert()->message(), text("PELLUMO_0616"));
  ASSERT_EQ(ui_->alert()->actions().size(), 2u);
  EXPECT_EQ(ui_->alert()->actions()[0]->title(), text("PELLUMO_0679"));
  EXPECT_EQ(ui_->alert()->preferredAction()->title(), text("ACTION_OK"));
  ASSERT_TRUE(ui_->answerAlert(text("PELLUMO_0679")));
  document = shownDocument(*screen);
  ASSERT_NE(document, nullptr);
  const std::string& tail = document->document();
  const std::string header = "Log file 2026-12-15-110000 8.00 MB " + text("PELLUMO_0751");
  ASSERT_TRUE(tail.starts_with(header + "\n")) << tail.substr(0, 80);
  EXPECT_TRUE(big.ends_with(tail.substr(header.size())));
  size_t breaks = 0;
  for (char c : tail) breaks += c == '\n';
  EXPECT_EQ(breaks, 1000u);
  // The tail opens at its end.
  ui_->settle();
  const PLMUITextView& view = *document->displayView().textView();
  const double end = view.contentSize().height + view.contentInset().bottom - view.bounds().height();
  EXPECT_GT(end, 0);
  EXPECT_EQ(view.contentOffset().y, end);
}

// The newest file can only be shared; older ones are deleted after a confirmation.
TEST_F(LogSelectionTest, OnlyOlderFilesCanBeDeleted) {
  const std::string older = writeLog("2026-12-15-100000", "old\n", 0);
  const std::string newer = writeLog("2026-12-15-110000", "new\n", 1);
  auto screen = show();
  ASSERT_TRUE(screen->rowWithId("logs", newer) && screen->rowWithId("logs", older));
  EXPECT_EQ(screen->rowWithId("logs", newer)->row, 0) << "the newest first";
  const PLMListRow* first = screen->rowAt(*screen->rowWithId("logs", newer));
  const PLMListRow* second = screen->rowAt(*screen->rowWithId("logs", older));
  EXPECT_EQ(first->text.resolved(), "2026-12-15-110000");
  EXPECT_EQ(first->trailing.size(), 1u);   // share
  EXPECT_EQ(second->trailing.size(), 2u);  // delete, share
  EXPECT_FALSE(second->fullSwipe);
  second->trailing[0].handler([](bool) {});
  ASSERT_NE(ui_->alert(), nullptr);
  EXPECT_EQ(ui_->alert()->title(), text("PELLUMO_0632"));
  EXPECT_EQ(ui_->alert()->preferredAction()->title(), text("ACTION_CANCEL"));
  ui_->advance(1);
  ASSERT_TRUE(ui_->answerAlert(text("ACTION_DELETE")));
  ui_->advance(0.5);
  EXPECT_FALSE(PLMFiles::exists(older));
  EXPECT_EQ(screen->logFileURLs(), std::vector<std::string>{newer});
  EXPECT_FALSE(screen->rowWithId("logs", older));
  EXPECT_EQ(screen->tableView().numberOfRowsInSection(*screen->sectionWithId("logs")), 1);
}

// Clearing keeps the newest log and the newest request log with their companions, and
// removes the rest.
TEST_F(LogSelectionTest, ClearKeepsTheNewestLogAndRequestLog) {
  std::vector<std::string> logs;
  for (int i = 0; i < 3; i++) logs.push_back(writeLog("2026-12-15-1" + std::to_string(i) + "0000", "L\n", i));
  const std::string folder = PLMFileManager::requestLogCacheDatabaseURL();
  ASSERT_TRUE(PLMFiles::createDirectories(folder));
  std::vector<std::string> databases;
  for (int i = 0; i < 3; i++) {
    const std::string path = folder + "/2026-12-15-1" + std::to_string(i) + "0000.db";
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
      ASSERT_TRUE(PLMFiles::writeFileAtomically(path + suffix, std::string_view("x")));
    PLMFiles::setCreationDate(path, PLMDate::fromUnix(1700000000 + i * 3600));
    databases.push_back(path);
  }
  SignalCounter cleared(hub_->requestRecords()->recordsWillBeCleared);
  auto screen = made<PLMLogSelectionViewController>(PLMTo::LogFiles{});
  ui_->present(screen);
  ui_->settle();
  ASSERT_TRUE(screen->clearButton()->isEnabled());
  screen->clearButtonClicked();
  ui_->advance(1);
  EXPECT_EQ(ui_->alert()->title(), text("PELLUMO_0380"));
  ASSERT_TRUE(ui_->answerAlert(text("ACTION_CLEAR")));
  ui_->advance(0.5);
  EXPECT_EQ(cleared.count(), 1);
  EXPECT_EQ(screen->logFileURLs(), std::vector<std::string>{logs[2]});
  EXPECT_FALSE(PLMFiles::exists(logs[0]));
  EXPECT_FALSE(PLMFiles::exists(logs[1]));
  EXPECT_TRUE(PLMFiles::exists(logs[2]));
  // The request log's store removes the older databases on its own queue.
  EXPECT_TRUE(eventually([&] {
    for (int i = 0; i < 2; i++)
      for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        if (PLMFiles::exists(databases[i] + suffix)) return false;
    return true;
  }));
  for (int i = 0; i < 3; i++)
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
      EXPECT_EQ(PLMFiles::exists(databases[i] + suffix), i == 2) << databases[i] << suffix;
  EXPECT_FALSE(screen->clearButton()->isEnabled());
}

// The level menu offers error, warning, info and debug; a new choice is stored for the
// engine's next start and nothing is sent.
TEST_F(LogSelectionTest, TheLevelIsStoredNotSent) {
  writeLog("2026-12-15-100000", "L\n", 0);
  auto screen = show();
  PLMLogHelper::defaultHelper().updateNetworkExtensionAppLogLevel(15);
  auto menu = screen->logLevelMenu();
  std::vector<std::string> titles;
  std::string checked;
  for (const auto& e : menu->displayedElements())
    if (auto a = std::dynamic_pointer_cast<PLMUIAction>(e)) {
      titles.push_back(a->title());
      if (a->state() == PLMUIMenuElementState::On) checked = a->title();
    }
  EXPECT_EQ(titles, (std::vector<std::string>{"Error", "Warning", "Info", "Debug"}));
  EXPECT_EQ(checked, "Info");
  const size_t sent = TestEngineFiles::messages().size();
  // Each level the menu offers is the value stored for the engine.
  for (const auto& [title, level] :
       std::vector<std::pair<const char*, int64_t>>{{"Error", 3}, {"Warning", 7}, {"Debug", 31}}) {
    SCOPED_TRACE(title);
    screen->logLevelMenu()->actionWithTitle(title)->perform();
    EXPECT_EQ(PLMUserDefaults::group()->integerForKey(kPLMNetworkExtensionAppLogLevel), level);
    EXPECT_EQ(PLMLogHelper::defaultHelper().networkExtensionAppLogLevel(), level);
  }
  // The level in force: nothing happens.
  ui_->haptics();
  PLMUIApplication::shared().clearHaptics();
  screen->chooseLogLevel(31);
  EXPECT_TRUE(ui_->haptics().empty());
  EXPECT_EQ(TestEngineFiles::messages().size(), sent);
}

}  // namespace log_selection
}  // namespace plm::test
