// The HTTP analyzer driven headless on a state hub: the capture switch (what is stored
// and what the engine is sent), the extra inspected host names and their limit, and the
// record folders with the newest one kept.
#include <gtest/gtest.h>

#include "CaptureScreenTest.h"
#include "UIRowsById.h"
#include "foundation/PLMDefaultsKeys.h"
#include "hub/PLMRequestRecords.h"
#include "hub/PLMSwitches.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMTitleBar.h"
#include "ui/screens/capture/PLMAnalyzerSettingRows.h"
#include "ui/screens/capture/PLMAnalyzerSettingViewController.h"
#include "ui/screens/capture/PLMHTTPSessionListViewController.h"
#include "ui/screens/capture/PLMMitMHostnames.h"

namespace plm::test {
namespace {

using PLMAnalyzerSettingRows::kFoldersId;
using PLMAnalyzerSettingRows::kHostnamesId;

class AnalyzerSettingTest : public CaptureScreenTest {
 protected:
  std::shared_ptr<PLMAnalyzerSettingViewController> open() {
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    auto screen = made<PLMAnalyzerSettingViewController>(PLMTo::Analyzer{});
    ui_->present(screen);
    ui_->advance(1);
    return screen;
  }
  static int64_t storedLevel() { return PLMUserDefaults::group()->integerForKey(kPLMSettingsHTTPAnalyzerLevel); }
  static std::string storedHostnames() {
    return PLMUserDefaults::group()->stringForKey(kPLMExtraMitMHostnames).value_or("(none)");
  }
  // A record folder created `age` seconds ago, holding `entries` exchange directories.
  static std::string makeFolder(const std::string& name, double age, int entries) {
    const std::string path = PLMFiles::joinPath(PLMFileManager::HTTPRecordDirectoryURL(), name);
    EXPECT_TRUE(PLMFiles::createDirectories(path));
    for (int i = 1; i <= entries; i++) writeExchange(path + "/" + std::to_string(i), {});
    EXPECT_TRUE(PLMFiles::setCreationDate(path, PLMDate{PLMDate::now().secondsSinceReferenceDate - age}));
    return path;
  }
};

// Off to on stores 1 and tells a running engine {"kPLMSettingsHTTPAnalyzerLevel": 1};
// on to off first asks (the destructive stop) and then stores 0.
TEST_F(AnalyzerSettingTest, CaptureSwitchStoresTheLevelAndTellsTheEngine) {
  startConnected();
  auto screen = open();
  screen->httpCaptureButtonClicked();
  EXPECT_EQ(answer(captureText("PELLUMO_0627")), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(storedLevel(), 1);
  ASSERT_TRUE(TestEngineFiles::waitForMessages(1));
  ASSERT_TRUE(eventually([] { return !messagesOfType(12).empty(); }));
  EXPECT_EQ(messagesOfType(12).back()["kPLMSettingsHTTPAnalyzerLevel"].integerValue(), 1);

  screen->httpCaptureButtonClicked();
  ui_->advance(1);
  ASSERT_NE(ui_->alert(), nullptr);
  EXPECT_EQ(ui_->alert()->preferredStyle(), PLMUIAlertControllerStyle::ActionSheet);
  EXPECT_EQ(answer(captureText("PELLUMO_0626")),
            std::make_pair(captureText("TITLE_TIPS"), captureText("PELLUMO_0391")));
  EXPECT_EQ(storedLevel(), 0);
  ASSERT_TRUE(eventually([] { return messagesOfType(12).size() == 2; }));
  EXPECT_EQ(messagesOfType(12).back()["kPLMSettingsHTTPAnalyzerLevel"].integerValue(), 0);
}

// Without a running engine the level is stored and nothing is sent. The switch draws
// the capture's own artwork for each state (not a stand-in symbol).
TEST_F(AnalyzerSettingTest, CaptureSwitchWithoutEngineOnlyStores) {
  auto screen = open();
  auto drawn = [&] {
    auto image = screen->container().titleBar()->extraButton()->imageForState(PLMUIControlState::Normal);
    return image && image->kind() == PLMUIImage::Kind::Named ? image->name() : std::string("(not its own drawing)");
  };
  EXPECT_EQ(drawn(), "http-capture-off");
  screen->httpCaptureButtonClicked();
  answer(captureText("ACTION_CANCEL"));
  EXPECT_EQ(storedLevel(), 0);
  EXPECT_EQ(drawn(), "http-capture-off");
  screen->httpCaptureButtonClicked();
  answer(captureText("PELLUMO_0627"));
  EXPECT_EQ(storedLevel(), 1);
  EXPECT_EQ(drawn(), "http-capture-on");
  EXPECT_TRUE(messagesOfType(12).empty());
}

TEST_F(AnalyzerSettingTest, HostnamesParseTrimmedAndJoinWithOneComma) {
  struct Case {
    const char* stored;
    std::vector<std::string> parsed;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {" a , b ,, c\n", {"a", "b", "c"}},
      {"a,a", {"a", "a"}},
      {"-*.debian.org, -*.debian.net, *", {"-*.debian.org", "-*.debian.net", "*"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(PLMMitMHostnames::parse(c.stored), c.parsed);
  }
  EXPECT_EQ(PLMMitMHostnames::join({"a", "b.com", "c.com"}), "a,b.com,c.com");
}

// A typed text of several names adds each, trimmed; the engine is told to read them.
TEST_F(AnalyzerSettingTest, AddingSplitsTheTypedTextAndTellsTheEngine) {
  hub_->switches()->setExtraMitMHostnames("a");
  startConnected();
  auto screen = open();
  screen->addButtonClicked();
  answerTyping("b.com, ,c.com ", captureText("ACTION_OK"));
  EXPECT_EQ(storedHostnames(), "a,b.com,c.com");
  EXPECT_EQ(screen->hostnames(), (std::vector<std::string>{"a", "b.com", "c.com"}));
  ASSERT_TRUE(eventually([] { return !messagesOfType(20).empty(); }));
  ASSERT_NE(messagesOfType(20).back().dictionary(), nullptr);
  EXPECT_TRUE(messagesOfType(20).back().dictionary()->empty());
}

// Exclusions never count toward the limit of 20, for adding and editing alike: a long
// list of exclusions stays editable.
TEST_F(AnalyzerSettingTest, TheLimitCountsNamesNotExclusions) {
  std::vector<std::string> twenty, excluded;
  for (int i = 0; i < 20; i++) twenty.push_back("h" + std::to_string(i) + ".com");
  for (int i = 0; i < 25; i++) excluded.push_back("-x" + std::to_string(i) + ".com");
  const std::string full = PLMMitMHostnames::join(twenty);
  struct Case {
    const char* name;
    std::string stored;
    bool edit;    // else add
    int64_t row;  // the row edited; -1 the last
    std::string typed;
    bool refused;
  } cases[] = {
      {"21st name added", full, false, 0, "one.more", true},
      {"exclusion added to 20", full, false, 0, "-one.more", false},
      {"edit in a list of many exclusions", "a," + PLMMitMHostnames::join(excluded), true, 0, "b", false},
      {"edit that makes the 21st name", full + ",-x", true, -1, "y", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hub_->switches()->setExtraMitMHostnames(c.stored);
    auto screen = open();
    const int64_t row = c.row < 0 ? int64_t(screen->hostnames().size()) - 1 : c.row;
    const bool stored = c.edit ? screen->editHostname(row, c.typed) : screen->addHostnames(c.typed);
    EXPECT_EQ(stored, !c.refused);
    if (c.refused) {
      EXPECT_EQ(answer(captureText("ACTION_DONE")),
                std::make_pair(captureText("TITLE_TIPS"), captureText("PELLUMO_0509")));
      EXPECT_EQ(storedHostnames(), c.stored);
    } else {
      EXPECT_NE(storedHostnames(), c.stored);
    }
  }
}

TEST_F(AnalyzerSettingTest, DeletingAndMovingHostnamesStoreTheList) {
  hub_->switches()->setExtraMitMHostnames("a,b,c");
  auto screen = open();
  screen->moveHostname(0, 2);
  EXPECT_EQ(storedHostnames(), "b,c,a");
  screen->deleteHostname(1);
  EXPECT_EQ(storedHostnames(), "b,a");
}

// A long press on a host name enters reorder mode: the bar buttons and the add button
// wait, only host names move, and a drop ends the mode, storing the order only when
// the row went elsewhere.
TEST_F(AnalyzerSettingTest, ALongPressReordersHostnamesUntilTheDrop) {
  hub_->switches()->setExtraMitMHostnames("a,b,c");
  makeFolder("2026-01-01-000000", 30, 1);
  auto screen = open();
  PLMUITableView& table = screen->tableView();
  ASSERT_TRUE(ui_->longPress(listCell(*screen, kHostnamesId, "a").get()));
  ASSERT_TRUE(screen->reordering());
  EXPECT_TRUE(table.isEditing());
  EXPECT_TRUE(screen->isModalInPresentation());
  auto bar = screen->container().titleBar();
  for (const auto& button : {bar->leftButton(), bar->rightButton(), bar->extraButton()})
    EXPECT_FALSE(button->isEnabled());
  EXPECT_FALSE(table.dataSource()->canMoveRowAtIndexPath(table, listPlace(*screen, kFoldersId, "2026-01-01-000000")));
  EXPECT_TRUE(table.dataSource()->canMoveRowAtIndexPath(table, listPlace(*screen, kHostnamesId, "c")));
  EXPECT_FALSE(screen->beginReorder());  // already editing

  // Dropped on its own place: the mode ends, nothing is stored.
  const std::string before = storedHostnames();
  ASSERT_TRUE(table.moveRowFromUser(listPlace(*screen, kHostnamesId, "b"), listPlace(*screen, kHostnamesId, "b")));
  EXPECT_FALSE(screen->reordering());
  EXPECT_FALSE(table.isEditing());
  EXPECT_FALSE(screen->isModalInPresentation());
  EXPECT_TRUE(bar->leftButton()->isEnabled());
  EXPECT_EQ(storedHostnames(), before);

  // Dropped elsewhere: the mode ends and the order is stored.
  ASSERT_TRUE(screen->beginReorder());
  ASSERT_TRUE(table.moveRowFromUser(listPlace(*screen, kHostnamesId, "c"), listPlace(*screen, kHostnamesId, "a")));
  EXPECT_FALSE(screen->reordering());
  EXPECT_EQ(storedHostnames(), "c,a,b");
  EXPECT_EQ(screen->hostnames(), (std::vector<std::string>{"c", "a", "b"}));
}

// The newest entry is found before empty folders are dropped: an empty newest folder is
// not listed and still never deleted; a listed newest folder has no delete action.
TEST_F(AnalyzerSettingTest, TheNewestFolderIsKept) {
  const auto old = makeFolder("2026-01-01-000000", 3000, 2);
  const auto middle = makeFolder("2026-01-02-000000", 2000, 1);
  const auto imported = makeFolder("O-2026-01-03-000000", 315360000, 1);
  const auto newest = makeFolder("2026-01-04-000000", 10, 0);
  auto scan = hub_->requestRecords()->captureFolders();
  EXPECT_EQ(scan.latest, newest);
  EXPECT_EQ(scan.folders, (std::vector<std::string>{middle, old, imported}));

  writeExchange(newest + "/1", {});
  auto screen = open();
  ASSERT_EQ(screen->recordFileURLs(), (std::vector<std::string>{newest, middle, old, imported}));
  EXPECT_EQ(listRowIds(*screen, kFoldersId), (std::vector<std::string>{"2026-01-04-000000", "2026-01-02-000000",
                                                                       "2026-01-01-000000", "O-2026-01-03-000000"}));
  const auto& newestRow = rowById(*screen, kFoldersId, "2026-01-04-000000");
  EXPECT_EQ(newestRow.trailing.size(), 3u);                                          // share, HAR, details
  EXPECT_EQ(rowById(*screen, kFoldersId, "2026-01-02-000000").trailing.size(), 4u);  // and delete
  EXPECT_EQ(newestRow.detail.resolved(), "1 " + captureText("PELLUMO_0200"));

  screen->deleteAllButtonClicked();
  answer(captureText("ACTION_CLEAR"));
  ui_->advance(1);
  EXPECT_TRUE(PLMFiles::isDirectory(newest));
  for (const auto& gone : {old, middle, imported}) EXPECT_FALSE(PLMFiles::exists(gone)) << gone;
  EXPECT_EQ(screen->recordFileURLs(), (std::vector<std::string>{newest}));
}

// While the screen is open the captured sessions follow what the engine writes: a new
// exchange of the newest session counts at once, a new session comes in on top (and its
// own exchanges count in turn), and a session removed elsewhere goes.
TEST_F(AnalyzerSettingTest, TheCapturedSessionsFollowWhatIsWrittenWhileOpen) {
  const auto older = makeFolder("2026-01-01-000000", 3000, 2);
  const auto running = makeFolder("2026-01-02-000000", 100, 1);
  auto screen = open();
  const auto shown = [&] {
    std::vector<std::string> out;
    for (const auto& row : sectionById(*screen, kFoldersId).rows)
      out.push_back(row.text.resolved() + " " + row.detail.resolved());
    return out;
  };
  const auto becomes = [&](const std::vector<std::string>& wanted) {
    for (int i = 0; i < 200 && shown() != wanted; i++) {
      PLMMainLoop::runUntil([] { return false; }, std::chrono::milliseconds(10));
      ui_->advance(0.1);
    }
    return shown();
  };
  const std::string entries = " " + captureText("PELLUMO_0200");
  ASSERT_EQ(shown(), (std::vector<std::string>{"2026-01-02-000000 1" + entries, "2026-01-01-000000 2" + entries}));
  struct Step {
    const char* name;
    std::function<void()> write;
    std::vector<std::string> shown;
  } steps[] = {
      {"an exchange of the running session",
       [&] { writeExchange(running + "/2", {}); },
       {"2026-01-02-000000 2" + entries, "2026-01-01-000000 2" + entries}},
      {"a new session",
       [&] { makeFolder("2026-01-03-000000", 0, 1); },
       {"2026-01-03-000000 1" + entries, "2026-01-02-000000 2" + entries, "2026-01-01-000000 2" + entries}},
      {"an exchange of the new session",
       [&] { writeExchange(PLMFiles::joinPath(PLMFileManager::HTTPRecordDirectoryURL(), "2026-01-03-000000/2"), {}); },
       {"2026-01-03-000000 2" + entries, "2026-01-02-000000 2" + entries, "2026-01-01-000000 2" + entries}},
      {"a session removed elsewhere",
       [&] { PLMFiles::removeItem(older); },
       {"2026-01-03-000000 2" + entries, "2026-01-02-000000 2" + entries}},
  };
  for (const auto& step : steps) {
    step.write();
    EXPECT_EQ(becomes(step.shown), step.shown) << step.name;
  }
}

TEST_F(AnalyzerSettingTest, AFolderOpensItsSessionsImportedByItsName) {
  const auto run = makeFolder("2026-01-01-000000", 30, 1);
  const auto imported = makeFolder("O-2026-01-03-000000", 315360000, 1);
  auto screen = open();
  for (const auto& folder : {run, imported}) {
    screen->openFolder(folder);
    ui_->advance(1);
    auto list = std::dynamic_pointer_cast<PLMHTTPSessionListViewController>(screen->presentedViewController());
    ASSERT_NE(list, nullptr);
    list->load();
    ASSERT_EQ(list->records().size(), 1u);
    EXPECT_EQ(list->records()[0].tag.has_value(), folder == imported);
    list->dismissViewControllerAnimated(false);
    ui_->advance(1);
  }
}

TEST_F(AnalyzerSettingTest, FolderSizeCountsHiddenEntriesAndSubfolders) {
  const auto folder = makeFolder("2026-01-01-000000", 30, 0);
  ASSERT_TRUE(PLMFiles::writeFileAtomically(folder + "/.hidden", std::string(100, 'x')));
  writeExchange(folder + "/1", {.url = std::string(10, 'u'),
                                .requestHeaders = std::string(20, 'h'),
                                .requestBody = "",
                                .responseHeaders = std::string(30, 'r'),
                                .responseBody = "12345"});
  EXPECT_EQ(PLMRequestRecords::folderSize(folder), 165);
  EXPECT_EQ(PLMRequestRecords::folderSize(folder + "/missing"), 0);
  EXPECT_EQ(PLMRequestRecords::entryCount(folder), 1);
}

}  // namespace
}  // namespace plm::test
