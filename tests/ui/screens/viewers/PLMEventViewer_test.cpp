// The event viewer headless: the detail text of a record, the kinds and the search over
// one request log, the log shown in place or in the sheet, evaluate and stop sent to the
// engine, and the history's clear.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "UIRowsById.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMGroupSuiteMessageKeys.h"
#include "foundation/PLMJSEngineInfo.h"
#include "foundation/PLMRequestLogManager.h"
#include "hub/PLMDashboardLook.h"
#include "hub/PLMRequestRecords.h"
#include "hub/PLMTaskStore.h"
#include "platform/PLMFiles.h"
#include "platform/PLMStrings.h"
#include "platform/PLMUserDefaults.h"
#include "screens/tasks/TaskScreenTest.h"
#include "ui/platform/PLMUIMenu.h"
#include "ui/screens/tasks/PLMTaskDebugViewController.h"
#include "ui/screens/viewers/PLMEventTableViewCell.h"
#include "ui/screens/viewers/PLMEventViewController.h"

namespace plm::test {
namespace event_viewer {

using E = PLMEventViewController;
namespace R = PLMEventRecords;

std::string logOf(const std::vector<std::string>& messages) {
  std::string out;
  for (const auto& m : messages) out += plm_base64Encode(m) + "\n";
  return out;
}

// The detail text's four sections, as a table of records.
TEST(EventDetailText, SectionsFollowTheRecord) {
  struct Case {
    const char* what;
    int32_t type;
    int64_t released;
    bool forced, active, logVisible;
    std::optional<std::string> description, logs;
    std::string expected;
  };
  const std::string S = taskText("PELLUMO_0553"), R = taskText("PELLUMO_0558"), D = taskText("PELLUMO_0554"),
                    L = taskText("PELLUMO_0563"), none = taskText("PELLUMO_0557"), M = "\u275A  ";
  const Case cases[] = {
      {"a rewrite leads with its second line", 1, 5, false, false, false, "A\nB\nC", std::nullopt,
       S + "\t" + taskText("PELLUMO_0556") + "\n" + R + "\t" + none + "\n" + D + "\t \n" + M + "B\n" + M + "A\n" + M +
           "C\n" + L + "\t" + none},
      {"a task keeps its order", 0, 5, false, false, false, "A\nB\nC", std::nullopt,
       S + "\t" + taskText("PELLUMO_0556") + "\n" + R + "\t" + none + "\n" + D + "\t \n" + M + "A\n" + M + "B\n" + M +
           "C\n" + L + "\t" + none},
      {"running, not active: no running word", 0, 0, false, false, false, std::nullopt, std::nullopt,
       S + "\t-\n" + R + "\t-\n" + D + "\t" + none + "\n" + L + "\t" + none},
      {"running and active", 0, 0, false, true, false, std::nullopt, std::nullopt,
       S + "\t" + taskText("PELLUMO_0555") + "\n" + R + "\t-\n" + D + "\t" + none + "\n" + L + "\t" + none},
      {"stopped by force", 0, 9, true, true, false, std::nullopt, std::nullopt,
       S + "\t" + taskText("PELLUMO_0605") + "\n" + R + "\t" + none + "\n" + D + "\t" + none + "\n" + L + "\t" + none},
      {"collapsed log counts messages, bad and blank lines skipped", 0, 9, false, false, false, std::nullopt,
       logOf({"one", "  ", "two"}) + "%%%\n",
       S + "\t" + taskText("PELLUMO_0556") + "\n" + R + "\t" + none + "\n" + D + "\t" + none + "\n" + L + "\t2"},
      {"a shown log lists them trimmed", 0, 9, false, false, true, std::nullopt, logOf({" one\n", "two"}),
       S + "\t" + taskText("PELLUMO_0556") + "\n" + R + "\t" + none + "\n" + D + "\t" + none + "\n" + L + "\t \n" + M +
           "one\n" + M + "two"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PLMJSEngineInfo info;
    info.engineType = c.type;
    info.releaseTimestamp = c.released;
    info.forceStopped = c.forced;
    info.engineDescription = c.description;
    info.engineLogs = c.logs;
    EXPECT_EQ(R::detailText(info, c.logVisible, c.active).string(), c.expected);
  }
}

TEST(EventKinds, TheStoredKindOpensItsList) {
  for (const auto& [stored, kind] : std::vector<std::pair<int64_t, uint64_t>>{
           {1, R::kRewrite}, {4, R::kBackend}, {2, R::kTask}, {0, R::kTask}, {3, R::kTask}, {7, R::kTask}})
    EXPECT_EQ(R::kindOfStoredValue(stored), kind) << stored;
  EXPECT_EQ(R::engineTypeOfKind(R::kRewrite), 1);
  EXPECT_EQ(R::engineTypeOfKind(R::kTask), 0);
  EXPECT_EQ(R::engineTypeOfKind(R::kBackend), 2);
}

class EventViewerTest : public TaskScreenTest {
 protected:
  void SetUp() override {
    TaskScreenTest::SetUp();
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    log_ = std::make_unique<PLMRequestLogManager>();
    ASSERT_TRUE(log_->setupRequestDatabase());
  }
  void TearDown() override {
    screen_.reset();
    TaskScreenTest::TearDown();
    log_.reset();
  }
  // One engine run: index, type, tag, description, released or running, its log.
  void addEngine(uint64_t index, int32_t type, std::optional<std::string> tag, std::optional<std::string> description,
                 bool released, const std::string& logs = "", std::string source = "a.js", int32_t requests = 0) {
    ASSERT_TRUE(log_->addJSEngineRecord(index, type, 1700000000 + int64_t(index), "engine-" + std::to_string(index),
                                        tag, description, "1 MB", source));
    if (!logs.empty()) ASSERT_TRUE(log_->updateJSEngineRecordLogMessage(index, logs));
    if (released) ASSERT_TRUE(log_->updateJSEngineRecordReleaseDate(index, 1700000100, requests));
  }
  std::shared_ptr<E> show() {
    screen_ = made<E>(PLMTo::Events{});
    ui_->present(screen_);
    EXPECT_TRUE(waitFor([&] { return screen_->loaded(); }));
    return screen_;
  }
  bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 300 && !done(); i++) {
      PLMMainLoop::runUntil([] { return false; }, std::chrono::milliseconds(10));
      ui_->advance(0.1);
    }
    return done();
  }
  std::unique_ptr<PLMRequestLogManager> log_;
  std::shared_ptr<E> screen_;
};

// The list is of one kind, newest first; a query is trimmed and case-sensitive over tag
// and description, and the running word finds the engines still running.
TEST_F(EventViewerTest, KindsAndSearch) {
  addEngine(1, 0, "tag1", "first", true);
  addEngine(2, 0, "Tag1", "second", true);
  addEngine(3, 1, "tag1", "rewrite", true);
  addEngine(4, 0, std::nullopt, "runs tag1 inside", false);
  addEngine(5, 2, "backend", "b", false);
  hub_->look()->setEventViewerKind(0);
  auto screen = show();
  EXPECT_EQ(screen->searchType(), R::kTask);
  EXPECT_EQ(screen->recordIndexArray(), (std::vector<int64_t>{4, 2, 1}));

  struct Case {
    std::string typed;
    std::vector<int64_t> ids;
  };
  const Case cases[] = {
      {"  tag1 ", {4, 1}}, {"TAG1", {}}, {taskText("PELLUMO_0555"), {4}}, {"second", {2}}, {"", {4, 2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    screen->searchButtonClicked(c.typed);
    ASSERT_TRUE(waitFor([&] { return screen->recordIndexArray() == c.ids; }));
  }
  EXPECT_EQ(screen->lastSearchText(), "");

  screen->kindButtonClicked(R::kRewrite);
  ASSERT_TRUE(waitFor([&] { return screen->recordIndexArray() == std::vector<int64_t>{3}; }));
  screen->kindButtonClicked(R::kBackend);
  ASSERT_TRUE(waitFor([&] { return screen->recordIndexArray() == std::vector<int64_t>{5}; }));
  ui_->advance(1);
  ASSERT_TRUE(ui_->tap(screen->container().dismissButton().get()));
  ui_->advance(1);
  EXPECT_EQ(hub_->look()->eventViewerKind(), int64_t(R::kBackend));
}

// Whether the full text lists an engine's requests is listed until turned off, and the
// choice made in the menu is the next viewer's.
// A card is as tall as its lines: a long description makes its row taller, and every
// label stays on the card, which stands on its shadow inside the row.
TEST_F(EventViewerTest, ACardHoldsAllItsLines) {
  std::string many;
  for (int i = 0; i < 8; i++) many += "line " + std::to_string(i) + "\n";
  addEngine(1, 0, "short", std::nullopt, true);
  addEngine(2, 0, "long", many, true);
  hub_->look()->setEventViewerKind(0);
  auto screen = show();
  screen->view()->layoutIfNeeded();
  auto& table = screen->tableView();
  double heights[2] = {};
  // The newest first: the long one (record 2), then the short one.
  for (int64_t r = 0; r < 2; r++) {
    SCOPED_TRACE(r);
    auto cell = std::dynamic_pointer_cast<PLMEventTableViewCell>(
        listCell(*screen, PLMEventViewController::kEventsId, r == 0 ? "1" : "2"));
    ASSERT_TRUE(cell);
    cell->layoutIfNeeded();
    heights[r] = cell->frame().height();
    const PLMRect card = cell->cardView()->frame();
    for (const auto& label :
         {cell->identifierLabel(), cell->eventTagLabel(), cell->eventTextLabel(), cell->eventDetailTextLabel()}) {
      EXPECT_GE(label->frame().minY(), card.minY());
      EXPECT_LE(label->frame().maxY(), card.maxY()) << label->text();
    }
    EXPECT_GT(cell->cardView()->layer().shadowOpacity(), 0);
    EXPECT_FALSE(cell->clipsToBounds());
  }
  EXPECT_GT(heights[1], heights[0] + 8 * 15) << "the long one is taller";
}

TEST_F(EventViewerTest, TheRequestListingChoiceIsKept) {
  PLMUserDefaults::standard()->removeObjectForKey(kPLMSettingsEventShowRequestInfo);
  EXPECT_TRUE(show()->showRequestInfo()) << "listed while nothing is stored";
  screen_->requestInfoMenu()->actionWithTitle(taskText("PELLUMO_0888"))->perform();
  EXPECT_FALSE(screen_->showRequestInfo());
  EXPECT_FALSE(hub_->look()->eventViewerListsRequests());
  screen_->dismissViewControllerAnimated(false);
  ui_->advance(1);
  EXPECT_FALSE(show()->showRequestInfo());
  screen_->requestInfoMenu()->actionWithTitle(taskText("PELLUMO_0889"))->perform();
  EXPECT_TRUE(hub_->look()->eventViewerListsRequests());
}

// A stored log of 512 characters opens in place; 513 opens the log sheet; with the
// requests listed, a record that made requests always opens the sheet.
TEST_F(EventViewerTest, ShortLogsOpenInPlace) {
  const std::string shortLog = std::string(511, 'A') + "\n";  // 512 characters
  const std::string longLog = std::string(512, 'A') + "\n";   // 513
  addEngine(1, 0, "short", "d", true, shortLog);
  addEngine(2, 0, "long", "d", true, longLog);
  addEngine(3, 0, "requests", "d", true, shortLog, "a.js", 2);
  hub_->look()->setEventViewerListsRequests(true);
  auto screen = show();
  ASSERT_EQ(screen->recordIndexArray(), (std::vector<int64_t>{3, 2, 1}));
  screen->selectRecord(1);
  EXPECT_EQ(screen->recordsWithVisibleLogs(), std::set<int64_t>{1});
  EXPECT_EQ(screen->presentedViewController(), nullptr);
  screen->selectRecord(1);
  EXPECT_TRUE(screen->recordsWithVisibleLogs().empty());
  for (int64_t record : {2, 3}) {
    SCOPED_TRACE(record);
    screen->selectRecord(record);
    EXPECT_TRUE(waitFor([&] {
      return std::dynamic_pointer_cast<PLMTaskDebugViewController>(screen->presentedViewController()) != nullptr;
    }));
    EXPECT_TRUE(screen->recordsWithVisibleLogs().empty());
    screen->dismissViewControllerAnimated(false);
    ui_->settle();
  }
}

// Evaluate is offered for a finished task while connected and sends the task once with
// its log file; stop is offered for a running engine of the newest log and sends its
// identifier.
TEST_F(EventViewerTest, EvaluateAndStopGoToTheEngine) {
  ASSERT_TRUE(PLMFiles::createDirectories(PLMFiles::deletingLastPathComponent(PLMTaskStore::localScriptPath("t.js"))));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(PLMTaskStore::localScriptPath("t.js"), std::string_view("$done()")));
  addEngine(1, 0, "test-task", "d", true, "", "t.js");
  addEngine(2, 0, "busy", "d", false, "", "t.js");
  addEngine(3, 1, "rewrite", "d", true, "", "t.js");
  useConfiguration(configurationWithTasks(std::nullopt));
  makeHub();
  auto titles = [](const std::vector<PLMListMenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.title.resolved());
    return out;
  };
  // Disconnected: no evaluate, and stop is there but disabled.
  {
    auto idle = show();
    ASSERT_EQ(idle->recordIndexArray(), (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(titles(idle->menuOfRecord(1)), std::vector<std::string>{taskText("ACTION_SHARE")});
    const auto stop = idle->menuOfRecord(2);
    ASSERT_EQ(titles(stop), (std::vector<std::string>{taskText("ACTION_SHARE"), taskText("ACTION_STOP")}));
    EXPECT_EQ(stop[1].attributes, PLMUIMenuElementAttributes::Disabled);
    idle->dismissViewControllerAnimated(false);
    ui_->settle();
  }
  startConnected();
  auto screen = show();
  ASSERT_EQ(screen->recordIndexArray(), (std::vector<int64_t>{2, 1}));
  EXPECT_EQ(titles(screen->menuOfRecord(1)),
            (std::vector<std::string>{taskText("ACTION_SHARE"), taskText("PELLUMO_0374")}));
  const auto busy = screen->menuOfRecord(2);
  ASSERT_EQ(titles(busy), (std::vector<std::string>{taskText("ACTION_SHARE"), taskText("ACTION_STOP")}));
  EXPECT_EQ(busy[1].attributes, PLMUIMenuElementAttributes::Destructive);

  screen->menuOfRecord(1)[1].handler();
  ui_->advance(1);
  ASSERT_TRUE(eventually([&] { return messagesOfType(22).size() == 1; }));
  const PLMValue sent = messagesOfType(22)[0];
  ASSERT_TRUE(sent.dictionary());
  EXPECT_EQ(sent.dictionary()->size(), 2u);
  EXPECT_NE(sent[kPLMGroupSuiteMessageKeyTask].stringValue().find("test-task"), std::string::npos);
  EXPECT_FALSE(sent[kPLMGroupSuiteMessageKeyLogLocation].stringValue().empty());
  ui_->settle();
  screen->dismissViewControllerAnimated(false);
  ui_->settle();

  busy[1].handler();
  EXPECT_EQ(answer(taskText("ACTION_OK")).first, taskText("PELLUMO_0604"));
  ASSERT_TRUE(eventually([&] { return messagesOfType(26).size() == 1; }));
  EXPECT_EQ(messagesOfType(26)[0][kPLMGroupSuiteMessageKeyJSEngineIdentifier].stringValue(), "engine-2");
  for (int i = 0; i < 5; i++) ui_->advance(1);
  EXPECT_EQ(ui_->alert(), nullptr);  // a confirmed stop says nothing

  // An older request log holding the same running engine: stop is disabled there.
  ASSERT_TRUE(screen->currentDatabaseURL());
  const std::string current = *screen->currentDatabaseURL();
  const std::string older = PLMFiles::joinPath(PLMFiles::deletingLastPathComponent(current), "2020-01-01-100000.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(current.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, ("VACUUM INTO '" + older + "'").c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
  PLMFiles::setCreationDate(older, PLMDate::fromUnix(1500000000));
  screen->reloadDatabaseWithURL(older);
  ASSERT_TRUE(waitFor([&] { return screen->currentDatabaseURL() == older && screen->recordIndexArray().size() == 2; }));
  // The rows' records come in from the store's queue after their index.
  ASSERT_TRUE(waitFor([&] { return screen->menuOfRecord(2).size() >= 2; }));
  EXPECT_EQ(screen->menuOfRecord(2)[1].attributes, PLMUIMenuElementAttributes::Disabled);
  screen->reloadDatabaseWithURL(current);
  ASSERT_TRUE(
      waitFor([&] { return screen->currentDatabaseURL() == current && screen->recordIndexArray().size() == 2; }));

  // A stop the engine does not confirm (an empty reply) is reported.
  TestEngineFiles::setBehaviour({{"replies", PLMDictionary{{"26", "none"}}}});
  busy[1].handler();
  EXPECT_EQ(answer(taskText("ACTION_OK")).first, taskText("PELLUMO_0604"));
  ASSERT_TRUE(eventually([&] { return messagesOfType(26).size() == 2; }));
  std::string shown;
  ASSERT_TRUE(eventually([&] {
    PLMMainLoop::runUntil([] { return false; }, std::chrono::milliseconds(20));
    ui_->advance(0.5);
    shown = ui_->alert() ? ui_->alert()->title() : "";
    return !shown.empty();
  }));
  EXPECT_EQ(shown, taskText("TITLE_ERROR"));
}

// Clearing with three request logs keeps the newest: its tasks are listed again, and a
// history of one log offers no clear.
TEST_F(EventViewerTest, ClearingKeepsTheNewestLog) {
  addEngine(1, 0, "kept", "d", true);
  const std::string folder = PLMFileManager::requestLogCacheDatabaseURL();
  std::vector<std::string> older;
  for (int i = 0; i < 2; i++) {
    const std::string path = folder + "/2020-01-0" + std::to_string(i + 1) + "-100000.db";
    ASSERT_TRUE(PLMFiles::writeFileAtomically(path, std::string_view("x")));
    PLMFiles::setCreationDate(path, PLMDate::fromUnix(1500000000 + i * 100));
    older.push_back(path);
  }
  hub_->look()->setEventViewerKind(R::kRewrite);
  auto screen = show();
  ASSERT_EQ(screen->allDatabaseURLs().size(), 3u);
  EXPECT_TRUE(screen->recordIndexArray().empty());
  screen->removeAllHistoryRecords();
  ASSERT_TRUE(waitFor([&] { return screen->recordIndexArray() == std::vector<int64_t>{1}; }));
  EXPECT_EQ(screen->searchType(), R::kTask);
  EXPECT_EQ(screen->allDatabaseURLs().size(), 1u);
  for (const auto& path : older) EXPECT_FALSE(PLMFiles::exists(path)) << path;
  auto clear = screen->historyMenu()->actionWithTitle(taskText("PELLUMO_0614"));
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(clear->attributes(), PLMUIMenuElementAttributes::Disabled);
}

}  // namespace event_viewer
}  // namespace plm::test
