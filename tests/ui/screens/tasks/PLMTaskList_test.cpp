// The task list driven headless on a state hub: adding by schedule and by typed line
// (the saved file byte for byte), the search, the order, the switch of all tasks and
// the actions on one task with what the engine was sent.
#include <gtest/gtest.h>

#include <functional>

#include "TaskScreenTest.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMGroupSuiteMessageKeys.h"
#include "hub/PLMResourceUpdater.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/screens/details/PLMPersistentStoreViewController.h"
#include "ui/screens/tasks/PLMScriptEditViewController.h"
#include "ui/screens/tasks/PLMTaskDebugViewController.h"
#include "ui/screens/tasks/PLMTaskListViewCell.h"
#include "ui/screens/tasks/PLMTaskListViewController.h"
#include "ui/screens/tasks/PLMTaskRows.h"

namespace plm::test {
namespace {

const std::string kThreeTasks =
    "0 1 * * * one.js, tag=T1, enabled=true\n"
    "0 2 * * * two.js, tag=T2, enabled=true\n"
    "0 3 * * * three.js, tag=T3, enabled=true\n";

class TaskListTest : public TaskScreenTest {
 protected:
  std::shared_ptr<PLMTaskListViewController> open() {
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    auto list = made<PLMTaskListViewController>(PLMTo::TaskList{});
    ui_->present(list);
    ui_->advance(1);
    return list;
  }
  // The list's one section, and a task's row and cell, by their ids (a task's row goes by its line).
  static const PLMListSection& tasksSection(PLMTaskListViewController& list) {
    return list.shownSections().at(size_t(list.sectionWithId("tasks").value()));
  }
  static const PLMListRow& rowOf(PLMTaskListViewController& list, const PLMTaskRecord& task) {
    return *list.rowAt(list.rowWithId("tasks", task.line).value());
  }
  static std::vector<std::string> tags(const std::vector<PLMTaskRecord>& tasks) {
    std::vector<std::string> out;
    for (const auto& t : tasks) out.push_back(t.tag);
    return out;
  }
};

// The rows as data: a row per task by its line (a doubled line told apart), the swipe
// actions by the script's place, the engine and a fetch in progress, each acting on its
// own task; the update-all button while an enabled task is shown; moves only while
// reordering.
TEST(TaskRows, EachTaskOffersWhatItsScriptAndTheEngineAllow) {
  auto task = [](const char* line, const char* location, bool enabled = true) {
    return PLMTaskRecord{.line = line, .tag = line, .scriptLocation = location, .enabled = enabled};
  };
  const std::vector<PLMTaskRecord> tasks{task("local", "a.js"), task("remote", "https://s.test/b.js"),
                                         task("local", "a.js", false), task("busy", "https://s.test/c.js")};
  struct Case {
    bool connected, reordering;
    std::vector<std::string> ran;  // the first leading, then each trailing action, of rows 0, 1, 3
  };
  const Case cases[] = {
      {false,
       false,
       {"tip", "remove local", "edit local", "share local", "tip", "remove remote", "view remote", "share remote",
        "fetch remote"}},
      {true,
       true,
       {"run local", "log local", "remove local", "edit local", "share local", "run remote", "log remote",
        "remove remote", "view remote", "share remote", "fetch remote"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ran;
    auto record = [&](const char* what) {
      return [&ran, what](const PLMTaskRecord& t) { ran.push_back(std::string(what) + " " + t.line); };
    };
    const auto section = PLMTaskRows::of(
        {.tasks = tasks,
         .connected = c.connected,
         .reordering = c.reordering,
         .updating = [](const PLMTaskRecord& t) { return t.line == "busy"; }},
        {.fill = [](PLMTaskListViewCell&, const PLMTaskRecord&, bool) {},
         .edit = record("open"),
         .remove = record("remove"),
         .viewScript = record("view"),
         .editScript = record("edit"),
         .share = record("share"),
         .fetchScript = record("fetch"),
         .run = [&](const PLMTaskRecord& t, bool log) { ran.push_back((log ? "log " : "run ") + t.line); },
         .notConnected = [&] { ran.push_back("tip"); },
         .updateAll = [] {},
         .move = [](int64_t, int64_t) {}});
    EXPECT_EQ(section.id, "tasks");
    std::vector<std::string> ids;
    for (const auto& row : section.rows) ids.push_back(row.id);
    EXPECT_EQ(ids, PLMListIdsOf({"local", "remote", "local", "busy"}));
    EXPECT_NE(ids[0], ids[2]);
    for (size_t r : {0, 1}) {
      for (const auto& a : section.rows[r].leading) a.handler([](bool) {});
      for (const auto& a : section.rows[r].trailing) a.handler([](bool) {});
      EXPECT_FALSE(section.rows[r].fullSwipe);
    }
    EXPECT_EQ(ran, c.ran);
    const auto& busy = section.rows[3];
    EXPECT_FALSE(busy.enabled);
    EXPECT_TRUE(busy.leading.empty() && busy.trailing.empty()) << "no actions while its script is fetched";
    section.rows[1].onSelect();
    EXPECT_EQ(ran.back(), "open remote");
    EXPECT_EQ(bool(section.onMove), c.reordering);
    EXPECT_EQ(section.header.button.resolved(), taskText("PELLUMO_0232"));
  }
  const std::vector<PLMTaskRecord> off{task("off", "a.js", false)};
  EXPECT_TRUE(PLMTaskRows::of({.tasks = off, .updating = [](const PLMTaskRecord&) { return false; }}, {})
                  .header.button.resolved()
                  .empty());
}

// A schedule leads to the script editor when it is event-network or a cron expression
// with a next time; anything else is refused with an error and opens nothing.
TEST_F(TaskListTest, ASchedulePassesOnlyWhenItHasANextTime) {
  useConfiguration(configurationWithTasks(""));
  struct Case {
    const char* typed;
    bool editor;
  } cases[] = {{"event-network", true},
               {"0 8 * * *", true},
               {" 0 0 8 * * *\t", true},
               {"event-interaction", false},
               {"61 * * * *", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto list = open();
    list->adding().acceptSchedule(c.typed);
    ui_->advance(1);
    auto* editor = dynamic_cast<PLMScriptEditViewController*>(list->presentedViewController().get());
    EXPECT_EQ(editor != nullptr, c.editor);
    if (!c.editor)
      EXPECT_EQ(answer(taskText("ACTION_DONE")), std::make_pair(taskText("TITLE_ERROR"), taskText("PELLUMO_0367")));
  }
}

// A typed line goes first in [task_local] as the system prints it, with one reload
// round and its line in the success alert; a configuration without the section gets
// one at its end; a line that is no task is refused and nothing is written.
TEST_F(TaskListTest, ATypedLineIsPrependedAsPrinted) {
  startConnected();
  const std::string line = "0 8 * * * m.js, tag=M, enabled=true";
  struct Case {
    const char* name;
    std::optional<std::string> tasks;
    std::string expected;
  } cases[] = {
      {"section present", kThreeTasks, configurationWithTasks(line + "\n" + kThreeTasks)},
      {"no section", std::nullopt, configurationWithTasks(std::nullopt) + "\n\n[task_local]\n" + line + "\n\n"},
  };
  size_t rounds = reloadRounds();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useConfiguration(configurationWithTasks(c.tasks));
    auto list = open();
    list->adding().addTypedLine("0 8 * * * m.js, tag=M");
    EXPECT_EQ(answer(taskText("ACTION_DONE")), std::make_pair(taskText("TITLE_SUCCESS"), line));
    EXPECT_EQ(savedConfiguration(), c.expected);
    ASSERT_TRUE(eventually([&] { return messagesOfType(2).size() == rounds + 1; }));
    rounds = reloadRounds();
    EXPECT_EQ(tags(list->taskArray()).front(), "M") << "the list shows the file";
  }
  // A refused line is quoted with what is wrong with it.
  const std::string before = savedConfiguration();
  const std::string shape =
      "a task line is \"<cron schedule> <script>\", \"event-network <script>\" or \"event-interaction <script>\", "
      "then its options.";
  struct Refused {
    const char* typed;
    std::string message;
  } refused[] = {
      {"hello", "\"hello\" is not a task: " + shape},
      {"0 8 * * * m.js, tag=", "\"0 8 * * * m.js, tag=\" is not a task: the value of tag is not valid."},
      {"0 8 * * * m.js, tag=A, tag=B", "\"0 8 * * * m.js, tag=A, tag=B\" is not a task: an option stands twice."},
      {"61 8 * * * m.js", "\"61 8 * * * m.js\" is not a task: \"61 8 * * *\" is not a cron schedule."},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.typed);
    auto list = open();
    list->adding().addTypedLine(r.typed);
    EXPECT_EQ(answer(taskText("ACTION_DONE")), std::make_pair(taskText("TITLE_ERROR"), r.message));
  }
  EXPECT_EQ(savedConfiguration(), before);
}

// The search matches the tag or the location in any letter case; an empty text shows
// every task.
TEST_F(TaskListTest, TheSearchMatchesTagOrLocation) {
  useConfiguration(
      configurationWithTasks("0 1 * * * https://example.com/scripts/morning.js, tag=Dawn\n"
                             "0 2 * * * b.js, tag=Morning\n"
                             "0 3 * * * c.js, tag=Evening\n"));
  auto list = open();
  struct Case {
    const char* text;
    std::vector<std::string> tags;
  } cases[] = {{"MORN", {"Dawn", "Morning"}}, {"eve", {"Evening"}}, {"", {"Dawn", "Morning", "Evening"}}};
  for (const auto& c : cases) {
    list->searchBarTextDidChange(*list->container().searchBar(), c.text);
    EXPECT_EQ(tags(list->searchResultTasks()), c.tags) << c.text;
  }
}

// A task without a tag (one added without typing a name) is called by its script's file
// name, never by the placeholder of something still loading.
TEST_F(TaskListTest, ATaskWithoutATagIsCalledByItsScript) {
  useConfiguration(
      configurationWithTasks("0 1 * * * https://example.com/scripts/morning.js?v=2\n"
                             "0 2 * * * local.js\n"
                             "0 3 * * * b.js, tag=Named\n"));
  auto list = open();
  ASSERT_EQ(list->shownSections().size(), 1u);
  std::vector<std::string> names;
  for (const auto& row : tasksSection(*list).rows) names.push_back(row.text.resolved());
  EXPECT_EQ(names, (std::vector<std::string>{"morning.js", "local.js", "Named"}));
  auto cell = std::dynamic_pointer_cast<PLMTaskListViewCell>(
      list->tableView().cellForRowAtIndexPath(list->rowWithId("tasks", list->taskArray().at(1).line).value()));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->primaryLabel()->text(), "local.js");
}

// Moving the third task to the first row writes its line before the first; the move
// brings no reload round. No reorder while searching or while a script updates.
TEST_F(TaskListTest, AMoveWritesTheNewOrderWithoutAReloadRound) {
  startConnected();
  useConfiguration(configurationWithTasks(kThreeTasks));
  const size_t rounds = reloadRounds();
  auto list = open();
  ASSERT_TRUE(list->beginReorder());
  list->moveTask(2, 0);
  ui_->advance(1);
  EXPECT_EQ(savedConfiguration(), configurationWithTasks("0 3 * * * three.js, tag=T3, enabled=true\n"
                                                         "0 1 * * * one.js, tag=T1, enabled=true\n"
                                                         "0 2 * * * two.js, tag=T2, enabled=true\n"));
  ASSERT_TRUE(eventually([&] { return tags(list->taskArray()) == std::vector<std::string>{"T3", "T1", "T2"}; }));
  EXPECT_EQ(reloadRounds(), rounds);
  EXPECT_FALSE(list->reordering());

  list->searchBarTextDidChange(*list->container().searchBar(), "T");
  EXPECT_FALSE(list->beginReorder()) << "while searching";
  list->searchBarTextDidChange(*list->container().searchBar(), "");
  hub_->resources().updateScriptResources({"https://127.0.0.1:9/never.js"}, PLMResourceUpdater::kTaskScript);
  useConfiguration(configurationWithTasks(kThreeTasks + "0 4 * * * https://127.0.0.1:9/never.js, tag=T4\n"));
  list->refreshList();
  ASSERT_FALSE(hub_->resources().updatingScriptResourceURLMutableSet().empty());
  EXPECT_FALSE(list->beginReorder()) << "while a script updates";
}

// The update-all button is offered while a task of the rows shown is enabled: a search,
// a switch or a re-read file changes that after the list opened.
TEST_F(TaskListTest, TheUpdateAllButtonFollowsTheEnabledTasksShown) {
  useConfiguration(
      configurationWithTasks("0 1 * * * one.js, tag=T1, enabled=false\n"
                             "0 2 * * * two.js, tag=T2, enabled=true\n"));
  auto list = open();
  auto button = [&] { return tasksSection(*list).header.button.resolved(); };
  EXPECT_EQ(button(), taskText("PELLUMO_0232"));
  list->searchBarTextDidChange(*list->container().searchBar(), "T1");
  EXPECT_EQ(button(), "") << "only a switched-off task shown";
  list->searchBarTextDidChange(*list->container().searchBar(), "");
  EXPECT_EQ(button(), taskText("PELLUMO_0232"));
  useConfiguration(configurationWithTasks("0 1 * * * one.js, tag=T1, enabled=false\n"));
  list->refreshList();
  EXPECT_EQ(button(), "");

  useConfiguration(configurationWithTasks("0 1 * * * one.js, tag=T1, enabled=false\n"));
  auto closed = open();
  EXPECT_EQ(tasksSection(*closed).header.button.resolved(), "");
  useConfiguration(configurationWithTasks("0 1 * * * one.js, tag=T1, enabled=true\n"));
  closed->refreshList();
  EXPECT_EQ(tasksSection(*closed).header.button.resolved(), taskText("PELLUMO_0232"));
}

// A task whose picture cannot be found shows the plain one; the answer that it is
// missing does not build the rows again, so the list settles.
TEST_F(TaskListTest, AMissingTaskImageLetsTheListSettle) {
  class CountingList : public PLMTaskListViewController {
   public:
    using PLMTaskListViewController::PLMTaskListViewController;
    int builds = 0;

   protected:
    std::vector<PLMListSection> sections() override {
      builds++;
      return PLMTaskListViewController::sections();
    }
  };
  useConfiguration(configurationWithTasks("0 1 * * * one.js, tag=T1, img-url=missing.png, enabled=true\n"));
  ui_->setRoot(std::make_shared<PLMUIViewController>());
  auto list = std::make_shared<CountingList>(
      0, PLMTaskListViewController::Stores{hub_->tasks(), hub_->engine(), hub_->switches(), hub_->sharedResources(),
                                           hub_->sharedImages(), hub_->configurationEvents(), hub_->persistentData()});
  ui_->present(list);
  auto run = [&] {
    for (int i = 0; i < 10; i++) {
      PLMMainLoop::runUntil([] { return false; }, std::chrono::milliseconds(30));
      ui_->advance(1);
    }
  };
  run();
  const int settled = list->builds;
  EXPECT_GT(settled, 0);
  run();
  EXPECT_EQ(list->builds, settled) << "the rows were built again without a change";
}

// Without the engine a row offers only the tip; connected, running sends the task's
// line, with the log file when the log is followed (whose sheet follows the file).
TEST_F(TaskListTest, RunningSendsTheTaskLineAndTheLogFile) {
  useConfiguration(configurationWithTasks("0 1 * * * run.js, tag=Run, enabled=true\n"));
  PLMFiles::createDirectories(PLMFileManager::sharedScriptsDirectoryURL(), 0700);
  ASSERT_TRUE(PLMFiles::writeFileAtomically(PLMTaskStore::localScriptPath("run.js"), "console.log('ran');\n"));
  {
    auto list = open();
    const auto& row = rowOf(*list, list->taskArray().at(0));
    ASSERT_EQ(row.leading.size(), 1u);
    row.leading[0].handler([](bool) {});
    EXPECT_EQ(answer(taskText("ACTION_DONE")), std::make_pair(taskText("TITLE_TIPS"), taskText("PELLUMO_0375")));
  }
  startConnected();
  auto list = open();
  ASSERT_EQ(rowOf(*list, list->taskArray().at(0)).leading.size(), 2u);
  const PLMTaskRecord task = list->taskArray().at(0);
  list->runTask(task, false);
  ASSERT_TRUE(eventually([&] { return messagesOfType(22).size() == 1; }));
  EXPECT_EQ(messagesOfType(22)[0], PLMValue(PLMDictionary{{kPLMGroupSuiteMessageKeyTask, task.line}}));

  list->runTask(task, true);
  ASSERT_TRUE(eventually([&] { return messagesOfType(22).size() == 2; }));
  const PLMValue sent = messagesOfType(22)[1];
  EXPECT_EQ(sent[kPLMGroupSuiteMessageKeyTask], PLMValue(task.line));
  const std::string log = sent[kPLMGroupSuiteMessageKeyLogLocation].stringValue();
  auto* sheet = dynamic_cast<PLMTaskDebugViewController*>(list->presentedViewController().get());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->taskLogLocation(), log);
  EXPECT_EQ(PLMFiles::readText(log), PLMTaskStore::logHeaderLine()) << "the header, no line break";
}

// Toggling writes the flipped switch, drops the script's stored error and brings one
// reload round; deleting removes only the line (the script and its cache stay); a save
// that fails is said.
TEST_F(TaskListTest, ToggleAndDeleteWriteTheFile) {
  startConnected();
  useConfiguration(configurationWithTasks("0 1 * * * keep.js, tag=K, enabled=true\n"));
  PLMFiles::createDirectories(PLMFileManager::sharedScriptsDirectoryURL(), 0700);
  ASSERT_TRUE(PLMFiles::writeFileAtomically(PLMTaskStore::localScriptPath("keep.js"), "$done();\n"));
  ASSERT_TRUE(hub_->tasks()->updateScriptCache("$done();\n", PLMTaskStore::cacheName("keep.js")));
  hub_->resources().scriptResourceErrorMutableDictionary()["keep.js"] = "broken";
  size_t rounds = reloadRounds();
  auto list = open();
  list->toggleTask(list->taskArray().at(0));
  ui_->advance(1);
  EXPECT_EQ(answer(taskText("ACTION_OK")).first, taskText("PELLUMO_0589"));
  EXPECT_EQ(savedConfiguration(), configurationWithTasks("0 1 * * * keep.js, tag=K, enabled=false\n"));
  EXPECT_FALSE(hub_->resources().scriptResourceErrorMutableDictionary().count("keep.js"));
  ASSERT_TRUE(eventually([&] { return messagesOfType(2).size() == rounds + 1; }));

  // A stale task (the file changed under the list) is refused and the list re-read.
  const PLMTaskRecord stale = list->taskArray().at(0);
  useConfiguration(configurationWithTasks(""));
  list->toggleTask(stale);
  ui_->advance(1);
  EXPECT_EQ(answer(taskText("ACTION_DONE")),
            std::make_pair(taskText("TITLE_ERROR"), taskText("MESSAGE_UNKNOWN_ERROR_MESSAGE")));
  EXPECT_TRUE(list->taskArray().empty());

  useConfiguration(configurationWithTasks("0 1 * * * keep.js, tag=K, enabled=true\n"));
  list->refreshList();
  list->deleteTask(list->taskArray().at(0));
  ui_->advance(1);
  EXPECT_EQ(savedConfiguration(), configurationWithTasks(""));
  EXPECT_TRUE(list->taskArray().empty()) << "the list follows the task store";
  EXPECT_TRUE(PLMFiles::exists(PLMTaskStore::localScriptPath("keep.js")));
  EXPECT_EQ(PLMTaskStore::cachedScript("keep.js"), "$done();\n");
}

// A move or a delete the file no longer allows (it lost the task under the list) is
// said, writes nothing, and the list shows the file as it is.
TEST_F(TaskListTest, AFailedMoveOrDeleteIsSaidAndTheListReRead) {
  struct Case {
    const char* name;
    std::function<void(PLMTaskListViewController&, const PLMTaskRecord& third)> act;
  } cases[] = {
      {"move",
       [](PLMTaskListViewController& list, const PLMTaskRecord&) {
         ASSERT_TRUE(list.beginReorder());
         list.moveTask(2, 0);
       }},
      {"delete", [](PLMTaskListViewController& list, const PLMTaskRecord& third) { list.deleteTask(third); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useConfiguration(configurationWithTasks(kThreeTasks));
    auto list = open();
    const PLMTaskRecord third = list->taskArray().at(2);
    const std::string shorter = configurationWithTasks("0 1 * * * one.js, tag=T1, enabled=true\n");
    useConfiguration(shorter);
    c.act(*list, third);
    ui_->advance(1);
    EXPECT_EQ(answer(taskText("ACTION_DONE")),
              std::make_pair(taskText("TITLE_ERROR"), taskText("MESSAGE_UNKNOWN_ERROR_MESSAGE")));
    EXPECT_EQ(savedConfiguration(), shorter);
    EXPECT_EQ(tags(list->taskArray()), std::vector<std::string>{"T1"});
  }
}

// The switch of all tasks is stored in the shared defaults and sent as message 14.
TEST_F(TaskListTest, TheSwitchOfAllTasksIsStoredAndSent) {
  startConnected();
  useConfiguration(configurationWithTasks(kThreeTasks));
  auto list = open();
  const bool on = hub_->switches()->taskEnabled();
  list->setAllTasksEnabled(!on);
  ui_->advance(1);
  EXPECT_EQ(PLMUserDefaults::group()->boolForKey(kPLMSettingsTaskEnabled), !on);
  ASSERT_TRUE(eventually([&] { return messagesOfType(14).size() == 1; }));
  EXPECT_EQ(messagesOfType(14)[0], PLMValue(PLMDictionary{{kPLMSettingsTaskEnabled, !on ? 1 : 0}}));
}

TEST(TaskListRows, TheInitialIsALetterOrDigitOfTheTag) {
  struct Case {
    const char* tag;
    const char* initial;
  } cases[] = {{"Morning", "M"}, {"9am", "9"}, {" space", ""}, {"#hash", ""}, {"", ""}, {"Éclair", "É"}};
  for (const auto& c : cases) EXPECT_EQ(PLMTaskListViewCell::initialOf(c.tag), c.initial) << c.tag;
  EXPECT_EQ(PLMTaskListViewCell::tileNumber("star.system"), PLMTaskListViewCell::tileNumber("star.system"));
  for (const char* location : {"a.system", "b.system", "https://x/y.png"}) {
    const int n = PLMTaskListViewCell::tileNumber(location);
    EXPECT_TRUE(n >= 0 && n <= 10) << location;
  }
}

// The title bar's import-export button holds the scripts' persistent data menu; the
// script editor is the round button at the bottom right, with the search field's round
// form left of it and, while typed in, across its column.
TEST_F(TaskListTest, ThePersistentDataMenuAndTheEditorButtonHaveTheirPlaces) {
  useConfiguration(configurationWithTasks(kThreeTasks));
  auto list = open();
  auto data = list->container().alternateButton();
  ASSERT_TRUE(data && !data->isHidden());
  ASSERT_TRUE(ui_->tap(data.get()));
  ui_->advance(0.5);
  auto menu = ui_->menu();
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->title(), taskText("PELLUMO_0534"));
  ASSERT_TRUE(ui_->chooseMenu(taskText("ACTION_VIEW")));
  ui_->advance(1);
  EXPECT_TRUE(dynamic_cast<PLMPersistentStoreViewController*>(list->presentedViewController().get()));
  list->dismissViewControllerAnimated(false);
  ui_->advance(1);

  auto editor = list->container().trailingButton();
  ASSERT_TRUE(editor);
  auto& search = *list->container().searchBarContainerView();
  const PLMRect button = ui_->frameInWindow(editor.get()), field = ui_->frameInWindow(&search);
  EXPECT_NEAR(button.maxX(), ui_->frameInWindow(list->view().get()).maxX() - PLMWireframePanel::marginRight(), 0.5);
  EXPECT_LT(field.maxX(), button.minX());
  EXPECT_NEAR(field.midY(), button.midY(), 0.5);
  list->container().setSearchBarCompactDisplay(false);
  ui_->advance(0.5);
  EXPECT_NEAR(ui_->frameInWindow(&search).maxX(), button.maxX(), 0.5);
  EXPECT_TRUE(editor->isHidden());
  list->container().setSearchBarCompactDisplay(true);
  ui_->advance(0.5);
  ASSERT_TRUE(ui_->tap(editor.get()));
  ui_->advance(1);
  EXPECT_TRUE(dynamic_cast<PLMScriptEditViewController*>(list->presentedViewController().get()));
}

}  // namespace
}  // namespace plm::test
