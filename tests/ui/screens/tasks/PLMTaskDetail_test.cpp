// The task editor driven headless: refusals, an added task, edits that reload the
// engine or only the screens, what an edit keeps, and the script picker's list.
#include <gtest/gtest.h>

#include "TaskScreenTest.h"
#include "UIDiscardQuestion.h"
#include "hub/PLMTaskStore.h"
#include "ui/screens/tasks/PLMTaskDetailViewController.h"

namespace plm::test {
namespace {

class TaskDetailTest : public TaskScreenTest {
 protected:
  std::shared_ptr<PLMTaskDetailViewController> open(std::optional<PLMTaskRecord> task) {
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    auto editor = made<PLMTaskDetailViewController>(PLMTo::TaskEditor{.task = std::move(task)});
    ui_->present(editor);
    ui_->advance(1);
    return editor;
  }
};

// Blank schedule or script, a schedule without a next time and a tag that reads back
// as an option are refused, each saying which field is wrong and what it must hold;
// nothing is written.
TEST_F(TaskDetailTest, InvalidFieldsAreRefused) {
  useConfiguration(configurationWithTasks(""));
  const std::string before = savedConfiguration();
  struct Case {
    const char *tag, *schedule, *script, *says;
  } cases[] = {
      {"", " \t", "a.js",
       "The schedule is empty: write when the task runs as five cron fields (minute hour day month weekday), "
       "such as 0 8 * * *."},
      {"", "0 8 * * *", "  ", "The script is empty: name a file of the Scripts folder or an http or https address."},
      {"", "61 * * * *", "a.js",
       "The schedule \"61 * * * *\" never runs: write five cron fields (minute hour day month weekday), such as "
       "0 8 * * *."},
      {"M, enabled=false", "0 8 * * *", "a.js",
       "The tag \"M, enabled=false\" does not read back as written: a tag holds no \",\" and no \"=\"."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + "|" + c.schedule + "|" + c.script);
    auto editor = open(std::nullopt);
    editor->tag = c.tag;
    editor->schedule = c.schedule;
    editor->script = c.script;
    editor->doneButtonClicked();
    EXPECT_EQ(answer(taskText("ACTION_DONE")), std::make_pair(taskText("TITLE_ERROR"), std::string(c.says)));
    EXPECT_EQ(savedConfiguration(), before);
  }
}

// A new task with anything typed, and an edited one, ask before they are dropped,
// however the editor is closed; nothing is written.
TEST_F(TaskDetailTest, ClosingWithEditsAsksBeforeDiscardingThem) {
  useConfiguration(configurationWithTasks("0 1 * * * one.js, tag=One, enabled=true\n"));
  const std::string before = savedConfiguration();
  using Editor = PLMTaskDetailViewController;
  auto close = [&](Editor& e) { e.cancelButtonClicked(); };
  checkDiscardQuestion<Editor>(
      *ui_, [&] { return open(std::nullopt); }, [](Editor& e) { e.script = "morning.js"; }, close,
      [](Editor& e) { return e.script == "morning.js"; }, "MESSAGE_DISCARD_TASK");
  const auto task = hub_->tasks()->tasks().at(0);
  checkDiscardQuestion<Editor>(
      *ui_, [&] { return open(task); }, [](Editor& e) { e.tag = "Two"; }, close,
      [](Editor& e) { return e.tag == "Two"; }, "MESSAGE_DISCARD_TASK");
  EXPECT_EQ(savedConfiguration(), before);
}

// A new task goes first, enabled, and the task store announces it once.
TEST_F(TaskDetailTest, ANewTaskGoesFirst) {
  useConfiguration(configurationWithTasks("0 1 * * * one.js, enabled=true\n"));
  auto editor = open(std::nullopt);
  std::vector<PLMTaskChange> changes;
  auto connection = hub_->tasks()->changed.connect([&](PLMTaskChange change) { changes.push_back(change); });
  editor->tag = " Morning ";
  editor->schedule = "0 8 * * *";
  editor->script = "m.js";
  editor->image = "  ";
  editor->doneButtonClicked();
  const std::string line = "0 8 * * * m.js, tag=Morning, enabled=true";
  EXPECT_EQ(answer(taskText("ACTION_DONE")), std::make_pair(taskText("TITLE_SUCCESS"), line));
  EXPECT_EQ(savedConfiguration(), configurationWithTasks(line + "\n0 1 * * * one.js, enabled=true\n"));
  ui_->advance(1);
  EXPECT_EQ(changes, std::vector<PLMTaskChange>{PLMTaskChange::Added});
}

// Edits: only the tag or image of an enabled task, or any edit of a disabled one, tells
// the screens only; the schedule or script of an enabled task reloads the engine. The
// switch and the devices stay; an edit without changes writes nothing.
TEST_F(TaskDetailTest, EditsKeepTheSwitchAndDevicesAndReloadOnlyWhenTheyMatter) {
  // The devices option names this device, or the task would not be this device's.
  const std::string devices = "require-devices=" + hub_->shortDeviceID();
  struct Case {
    const char* name;
    std::string line;
    std::string tag, schedule;
    std::optional<PLMConfigurationEdit> edit;  // none: nothing written
    std::string written;
  } cases[] = {
      {"tag of an enabled task", "0 1 * * * a.js, tag=A, " + devices + ", enabled=true", "B", "0 1 * * *",
       PLMConfigurationEdit::BesideEngine, "0 1 * * * a.js, tag=B, " + devices + ", enabled=true"},
      {"schedule of an enabled task", "0 1 * * * a.js, tag=A, enabled=true", "A", "0 2 * * *",
       PLMConfigurationEdit::TaskAdded, "0 2 * * * a.js, tag=A, enabled=true"},
      {"schedule of a disabled task", "0 1 * * * a.js, tag=A, enabled=false", "A", "0 2 * * *",
       PLMConfigurationEdit::BesideEngine, "0 2 * * * a.js, tag=A, enabled=false"},
      {"no change", "0 1 * * * a.js, tag=A, enabled=true", "A", "0 1 * * *", std::nullopt,
       "0 1 * * * a.js, tag=A, enabled=true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useConfiguration(configurationWithTasks(c.line + "\n"));
    const auto task = hub_->tasks()->tasks().at(0);
    EditCounter irrelevant(hub_, PLMConfigurationEdit::BesideEngine);
    EditCounter added(hub_, PLMConfigurationEdit::TaskAdded);
    auto editor = open(task);
    editor->tag = c.tag;
    editor->schedule = c.schedule;
    editor->doneButtonClicked();
    if (c.edit) EXPECT_EQ(answer(taskText("ACTION_DONE")).first, taskText("TITLE_SUCCESS"));
    ui_->advance(1);
    EXPECT_EQ(editor->presentingViewController(), nullptr) << "closed";
    EXPECT_EQ(savedConfiguration(), configurationWithTasks(c.written + "\n"));
    EXPECT_EQ(added.count(), c.edit == PLMConfigurationEdit::TaskAdded ? 1 : 0);
    EXPECT_EQ(irrelevant.count(), c.edit == PLMConfigurationEdit::BesideEngine ? 1 : 0);
  }
}

// An edit the file no longer allows (the task went under the editor) is said; the
// editor stays open with the edit, nothing is written and nothing announced.
TEST_F(TaskDetailTest, AFailedEditIsSaidAndTheEditorStays) {
  useConfiguration(configurationWithTasks("0 1 * * * a.js, tag=A, enabled=true\n"));
  const auto task = hub_->tasks()->tasks().at(0);
  auto editor = open(task);
  useConfiguration(configurationWithTasks(""));
  std::vector<PLMTaskChange> changes;
  auto connection = hub_->tasks()->changed.connect([&](PLMTaskChange change) { changes.push_back(change); });
  editor->schedule = "0 2 * * *";
  editor->doneButtonClicked();
  EXPECT_EQ(answer(taskText("ACTION_DONE")),
            std::make_pair(taskText("TITLE_ERROR"), taskText("MESSAGE_UNKNOWN_ERROR_MESSAGE")));
  EXPECT_NE(editor->presentingViewController(), nullptr) << "still open";
  EXPECT_EQ(editor->schedule, "0 2 * * *");
  EXPECT_EQ(savedConfiguration(), configurationWithTasks(""));
  ui_->advance(1);
  EXPECT_TRUE(changes.empty()) << "a refused edit is not announced";
}

// The picker lists the scripts folder's ".js" files in any letter case, sorted by name,
// and nothing else.
TEST_F(TaskDetailTest, ThePickerListsOnlyScripts) {
  const std::string folder = PLMFileManager::sharedScriptsDirectoryURL();
  PLMFiles::createDirectories(folder, 0700);
  for (const char* name : {"a.js", "B.JS", "c.json", "d.jsx", "e", ".hidden.js"})
    ASSERT_TRUE(PLMFiles::writeFileAtomically(PLMFiles::joinPath(folder, name), "x"));
  PLMFiles::createDirectories(PLMFiles::joinPath(folder, "folder.js"), 0700);
  EXPECT_EQ(PLMTaskStore::localScriptNames(), (std::vector<std::string>{"B.JS", "a.js"}));
}

}  // namespace
}  // namespace plm::test
