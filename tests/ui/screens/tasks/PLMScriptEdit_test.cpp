// The script editor and the task log sheet driven headless: highlighting by length and
// language, the live re-highlight, saves in each mode (what is written, what is not,
// and the refusals), the run through the engine, a followed log file, and a run inside
// the application.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "TaskScreenTest.h"
#include "UIDiscardQuestion.h"
#include "foundation/PLMGroupSuiteMessageKeys.h"
#include "foundation/PLMSystemInfo.h"
#include "hub/PLMAppScriptRun.h"
#include "hub/PLMTaskStore.h"
#include "script/PLMJSContext.h"
#include "script/PLMJSLeakSuppressions.h"
#include "ui/kit/PLMEditorView.h"
#include "ui/kit/PLMTextDisplayView.h"
#include "ui/kit/PLMTextHighlighter.h"
#include "ui/screens/tasks/PLMScriptEditViewController.h"
#include "ui/screens/tasks/PLMTaskDebugViewController.h"

namespace plm::test {
namespace {

class ScriptEditTest : public TaskScreenTest {
 protected:
  void SetUp() override {
    TaskScreenTest::SetUp();
    useConfiguration(configurationWithTasks(""));
    PLMFiles::createDirectories(PLMFileManager::sharedScriptsDirectoryURL(), 0700);
    ui_->setRoot(std::make_shared<PLMUIViewController>());
  }
  std::shared_ptr<PLMScriptEditViewController> show(std::shared_ptr<PLMScriptEditViewController> editor) {
    ui_->present(editor);
    ui_->advance(1);
    return editor;
  }
  // How many runs of the text carry a colour other than the first run's.
  static size_t colouredRuns(const PLMUITextView& view) {
    if (!view.attributedText()) return 0;
    const auto& runs = view.attributedText()->runs();
    size_t n = 0;
    for (const auto& r : runs)
      if (r.attributes.foregroundColor && runs[0].attributes.foregroundColor &&
          r.attributes.foregroundColor->cgColor() != runs[0].attributes.foregroundColor->cgColor())
        n++;
    return n;
  }
  static std::string script(const std::string& name) { return PLMTaskStore::localScriptPath(name); }
};

// Under 30,000 characters the text is highlighted, with the style and run buttons;
// from 30,000 on it is plain with the run button alone; only JavaScript runs.
TEST_F(ScriptEditTest, HighlightingDependsOnLengthAndTheRunOnTheLanguage) {
  ASSERT_TRUE(PLMTextHighlighter::available()) << PLMTextHighlighter::libraryDirectory();
  const std::string line = "var x = 1; // note\n";
  auto sized = [&](size_t size) {
    std::string text;
    while (text.size() + line.size() <= size) text += line;
    return text + std::string(size - text.size(), ' ');
  };
  struct Case {
    size_t size;
    std::optional<std::string> language;
    bool highlighted, runShown;
  } cases[] = {{29999, std::nullopt, true, true},
               {30000, std::nullopt, false, true},
               {2000, std::string("python"), true, false},
               {30000, std::string("python"), false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " " + c.language.value_or("javascript"));
    auto editor = made<PLMScriptEditViewController>(PLMTo::ScriptEditor{.script = sized(c.size)});
    editor->language = c.language;
    show(editor);
    EXPECT_EQ(editor->highlightedTextEnabled(), c.highlighted);
    EXPECT_EQ(colouredRuns(editor->editorView()) > 0, c.highlighted);
    auto& view = editor->displayView();
    // Highlighted: style in the extra slot, run in the alternate one; plain: run in the extra slot.
    auto run = c.highlighted ? view.alternateButton() : view.extraButton();
    EXPECT_EQ(!run->isHidden(), c.runShown);
    if (!c.highlighted) EXPECT_TRUE(view.alternateButton()->isHidden());
    EXPECT_EQ(editor->editorView().gutterItems().size(), editor->editorView().paragraphMetrics().size());
    editor->cancelButtonClicked();
    ui_->advance(1);
  }
}

// Typing re-highlights once, 2 s after the first change of a burst, keeping the text.
TEST_F(ScriptEditTest, TypingReHighlightsTwoSecondsAfterTheFirstChange) {
  auto editor = show(made<PLMScriptEditViewController>(PLMTo::ScriptEditor{.script = "var a = 1;\n"}));
  auto& view = editor->editorView();
  ui_->type(&view, "var a = 1;\nvar b = 'two';\n", true);
  EXPECT_TRUE(editor->rendering());
  ui_->advance(1.0);
  ui_->type(&view, "var a = 1;\nvar b = 'two';\nvar c;\n", true);
  EXPECT_TRUE(editor->rendering());
  ui_->advance(1.1);
  EXPECT_FALSE(editor->rendering()) << "2 s after the first change";
  EXPECT_EQ(view.text(), "var a = 1;\nvar b = 'two';\nvar c;\n");
  EXPECT_EQ(view.attributedText()->string(), view.text());
  EXPECT_GT(colouredRuns(view), 0u);
}

// A file is written only when its text changed, and then its cached copy too.
TEST_F(ScriptEditTest, AFileIsWrittenOnlyWhenChangedAndItsCacheFollows) {
  const std::string path = script("edit.js");
  ASSERT_TRUE(PLMFiles::writeFileAtomically(path, "var a;\n"));
  const std::string md5 = PLMTaskStore::cacheName("https://example.com/edit.js");
  struct stat before {};
  ::stat(path.c_str(), &before);
  ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
  timespec old[2] = {{1000, 0}, {1000, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), old, 0);

  auto editor = show(made<PLMScriptEditViewController>(PLMTo::ScriptEditor{.path = path, .cachedMD5 = md5}));
  editor->saveButtonClicked();
  ui_->advance(1);
  struct stat after {};
  ::stat(path.c_str(), &after);
  EXPECT_EQ(after.st_mtim.tv_sec, 1000) << "an unchanged file is not written";
  EXPECT_FALSE(PLMTaskStore::cachedScript("https://example.com/edit.js"));

  editor = show(made<PLMScriptEditViewController>(PLMTo::ScriptEditor{.path = path, .cachedMD5 = md5}));
  ui_->type(&editor->editorView(), "var b;\n", true);
  editor->saveButtonClicked();
  ui_->advance(1);
  EXPECT_EQ(PLMFiles::readText(path), "var b;\n");
  EXPECT_EQ(PLMTaskStore::cachedScript("https://example.com/edit.js"), "var b;\n");
}

// A new file's name: blanks do nothing, each name the rule refuses is said with its
// reason, an existing file is replaced only when confirmed, a failed write keeps the
// editor open.
TEST_F(ScriptEditTest, ANewFileNameIsCheckedAndAnExistingFileIsReplacedOnlyWhenConfirmed) {
  ASSERT_TRUE(PLMFiles::writeFileAtomically(script("taken.js"), "old\n"));
  const std::string error = taskText("TITLE_ERROR");
  struct Case {
    std::string name;
    std::string answer;                  // the second alert's answer; empty: none
    std::optional<std::string> title;    // the second alert's title
    std::optional<std::string> written;  // taken.js afterwards
    bool open;
    const char* message = nullptr;  // the refusal's text key
  } cases[] = {
      {"   ", "", std::nullopt, "old\n", true},
      {"../escape.js", taskText("ACTION_DONE"), error, "old\n", true, "ERROR_NAME_LEADING_DOT"},
      {"..", taskText("ACTION_DONE"), error, "old\n", true, "ERROR_NAME_LEADING_DOT"},
      {"a/b.js", taskText("ACTION_DONE"), error, "old\n", true, "ERROR_NAME_SEPARATOR"},
      {".hidden.js", taskText("ACTION_DONE"), error, "old\n", true, "ERROR_NAME_LEADING_DOT"},
      {"a\tb.js", taskText("ACTION_DONE"), error, "old\n", true, "ERROR_NAME_CONTROL_CHARACTER"},
      {std::string(240, 's') + ".js", taskText("ACTION_DONE"), error, "old\n", true, "ERROR_NAME_TOO_LONG"},
      {"taken.js", taskText("ACTION_CANCEL"), "taken.js", "old\n", true},
      {"taken.js", taskText("ACTION_OK"), "taken.js", "new\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.name));
    ASSERT_TRUE(PLMFiles::writeFileAtomically(script("taken.js"), "old\n"));
    auto editor = show(made<PLMScriptEditViewController>(PLMTo::ScriptEditor{.script = "new\n"}));
    editor->saveButtonClicked();
    answerTyping(c.name, taskText("ACTION_OK"));
    if (!c.answer.empty()) {
      const auto shown = answer(c.answer);
      EXPECT_EQ(shown.first, c.title);
      if (c.message) EXPECT_EQ(shown.second, taskText(c.message));
    }
    EXPECT_EQ(PLMFiles::readText(script("taken.js")), c.written);
    EXPECT_EQ(editor->presentingViewController() != nullptr, c.open);
    EXPECT_FALSE(PLMFiles::exists(PLMFiles::joinPath(PLMFileManager::sharedScriptsDirectoryURL(), "../escape.js")));
    if (c.open) editor->cancelButtonClicked();
    ui_->advance(1);
  }
  // A folder that cannot be written: said, and the editor stays.
  const std::string folder = PLMFileManager::sharedScriptsDirectoryURL();
  PLMFiles::removeItem(folder);
  ASSERT_TRUE(PLMFiles::writeFileAtomically(folder, "a file where the folder was"));
  auto editor = show(made<PLMScriptEditViewController>(PLMTo::ScriptEditor{.script = "new\n"}));
  editor->saveButtonClicked();
  answerTyping("x.js", taskText("ACTION_OK"));
  EXPECT_EQ(answer(taskText("ACTION_DONE")).first, taskText("TITLE_ERROR"));
  EXPECT_NE(editor->presentingViewController(), nullptr);
  PLMFiles::removeItem(folder);
}

// Closing with edits asks first, however the editor is closed; the file keeps its text.
TEST_F(ScriptEditTest, ClosingWithEditsAsksBeforeDiscardingThem) {
  const std::string path = script("kept.js");
  ASSERT_TRUE(PLMFiles::writeFileAtomically(path, std::string_view("var a = 1;\n")));
  using Editor = PLMScriptEditViewController;
  checkDiscardQuestion<Editor>(
      *ui_, [&] { return show(made<PLMScriptEditViewController>(PLMTo::ScriptEditor{.path = path})); },
      [&](Editor& e) { ui_->type(e.displayView().textView().get(), "var b = 2;\n", true); },
      [&](Editor& e) { ui_->tap(e.displayView().dismissButton().get()); },
      [&](Editor& e) { return e.currentText() == "var b = 2;\n"; }, "MESSAGE_DISCARD_SCRIPT");
  EXPECT_EQ(PLMFiles::readText(path), "var a = 1;\n");
}

// New-script mode writes the file before telling the list, which makes the task.
TEST_F(ScriptEditTest, ANewScriptIsWrittenThenHandedOn) {
  auto editor = made<PLMScriptEditViewController>(PLMTo::ScriptEditor{.cron = "0 8 * * *"});
  std::optional<std::tuple<std::string, std::string, std::string, std::string>> saved;
  editor->onSaved = [&](const std::string& text, const std::string& path, const std::string& cron,
                        const std::string& name) { saved = std::make_tuple(text, path, cron, name); };
  show(editor);
  ui_->type(&editor->editorView(), "console.log('hi');\n", true);
  editor->saveButtonClicked();
  ui_->advance(1);
  ASSERT_TRUE(saved);
  const auto& [text, path, cron, name] = *saved;
  EXPECT_EQ(text, "console.log('hi');\n");
  EXPECT_EQ(cron, "0 8 * * *");
  EXPECT_EQ(path, script(name));
  EXPECT_EQ(PLMFiles::readText(path), text);
  EXPECT_EQ(name.size(), 15u) << name;  // twelve hexadecimal digits and ".js"
}

// Running: nothing for an empty text, the tip while the engine is off, and message 24
// with the script and a log file the sheet follows while connected.
TEST_F(ScriptEditTest, RunningSendsTheScriptWithItsLogFile) {
  auto editor = show(made<PLMScriptEditViewController>(PLMTo::ScriptEditor{.script = "console.log('x');"}));
  editor->executionButtonClicked();
  EXPECT_EQ(answer(taskText("ACTION_DONE")), std::make_pair(taskText("TITLE_TIPS"), taskText("PELLUMO_0375")));
  EXPECT_TRUE(messagesOfType(24).empty());

  startConnected();
  editor->executionButtonClicked();
  ui_->advance(1);
  ASSERT_TRUE(eventually([&] { return messagesOfType(24).size() == 1; }));
  const PLMValue sent = messagesOfType(24)[0];
  EXPECT_EQ(sent[kPLMGroupSuiteMessageKeyEvaluateScript], PLMValue(plm_data("console.log('x');")));
  const std::string log = sent[kPLMGroupSuiteMessageKeyLogLocation].stringValue();
  auto* sheet = dynamic_cast<PLMTaskDebugViewController*>(editor->presentedViewController().get());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->taskLogLocation(), log);
}

// A followed log: each write shows the whole file and scrolls to its end; the file
// goes 5 s after the sheet.
TEST_F(ScriptEditTest, TheLogSheetFollowsItsFileAndDeletesItAfterwards) {
  auto log = hub_->engine()->newLogFile();
  ASSERT_TRUE(log);
  {
    auto sheet = std::make_shared<PLMTaskDebugViewController>(std::nullopt, hub_->appScriptRuns());
    sheet->setTaskLogLocation(*log);
    ui_->present(sheet);
    ui_->advance(1);
    EXPECT_EQ(sheet->shownText(), PLMTaskStore::logHeaderLine());
    std::string text = PLMTaskStore::logHeaderLine();
    for (int i = 0; i < 60; i++) text += "\nline " + std::to_string(i);
    ASSERT_TRUE(PLMFiles::writeFile(*log, text.data(), text.size()));
    ASSERT_TRUE(eventually([&] { return sheet->shownText() == text; }));
    auto& view = *sheet->displayView().textView();
    ui_->settle();
    EXPECT_GT(view.contentOffset().y, 0) << "scrolled to the end";
    sheet->dismissButtonClicked();
    ui_->advance(1);
  }
  ui_->advance(4);
  EXPECT_TRUE(PLMFiles::exists(*log));
  ui_->advance(1.5);
  EXPECT_FALSE(PLMFiles::exists(*log));
}

// A run inside the application: the log grows under the head line; after $done nothing
// more is written or shown; an uncaught exception writes its line, shows an alert and
// the run goes on; a header of the wrong type is left out with its line; the indicator
// goes only when nothing of the run is pending.
TEST_F(ScriptEditTest, TheLogSheetRunsAScriptItself) {
  struct Case {
    const char* script;
    std::vector<std::string> lines;
    std::optional<std::string> alert;  // the exception alert's message
  };
  const std::vector<Case> cases = {
      {"console.log('a'); $done(); console.log('b'); $notify('t', 's', 'b');", {"a"}, std::nullopt},
      {"setTimeout(() => console.log('late'), 300); throw new Error('boom');",
       {"[Exception]: boom, Error: boom", "late"},
       "boom"},
      {"$done(); throw new Error('quiet');", {}, std::nullopt},
      {"setTimeout(() => { $done(); console.log('gone'); }, 200); console.log(typeof $parameter);",
       {"undefined"},
       std::nullopt},
      {"$task.fetch({url: 'http://127.0.0.1:1/', headers: {k: {a: 1}}})"
       ".then(() => console.log('answered'), e => console.log('refused'));",
       {"[Exception]: Type error for HTTP header field k:{a: 1}.", "refused"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto sheet = std::make_shared<PLMTaskDebugViewController>(std::string(c.script), hub_->appScriptRuns());
    ui_->present(sheet);
    ui_->advance(1);
    std::string expected = PLMAppScriptRun::headLine() + "\n\n";
    for (const auto& line : c.lines) expected += line + "\n";
    ASSERT_TRUE(eventually([&] { return sheet->shownText() == expected && !sheet->isRunning(); }))
        << sheet->shownText();
    if (c.alert) {
      ASSERT_TRUE(eventually([&] { return ui_->alert() != nullptr; }));
      EXPECT_EQ(answer(taskText("ACTION_DONE")), std::make_pair(std::string("Exception"), *c.alert));
    } else {
      ui_->advance(1);
      EXPECT_EQ(ui_->alert(), nullptr);
    }
    EXPECT_EQ(sheet->shownText(), expected) << "nothing after the end";
    sheet->dismissButtonClicked();
    ui_->advance(1);
  }
}

// A request nobody answers is given up after the sheet's 12 s and its promise rejected.
TEST_F(ScriptEditTest, TheLogSheetGivesUpARequestNobodyAnswers) {
  // Connections are taken by the backlog and never answered.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  auto sheet = std::make_shared<PLMTaskDebugViewController>(
      "$task.fetch({url: '" + url + "'}).then(() => console.log('answered'), e => console.log(e.error));",
      hub_->appScriptRuns());
  const auto started = std::chrono::steady_clock::now();
  ui_->present(sheet);
  ui_->advance(1);
  const std::string expected = PLMAppScriptRun::headLine() + "\n\ntimeout.\n";
  ASSERT_TRUE(eventually([&] { return sheet->shownText() == expected && !sheet->isRunning(); }, 40s))
      << sheet->shownText();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 11500ms) << "not before its time";
  ::close(listener);
  sheet->dismissButtonClicked();
  ui_->advance(1);
}

// A burst of lines is drawn once, after its last line, and lines of a later turn follow
// it in order.
TEST_F(ScriptEditTest, TheLogSheetDrawsABurstOfLinesOnce) {
  auto sheet = std::make_shared<PLMTaskDebugViewController>(
      std::string(
          "for (let i = 0; i < 400; i++) console.log('line ' + i); setTimeout(() => console.log('late'), 200);"),
      hub_->appScriptRuns());
  sheet->view();
  int draws = 0;
  auto& view = *sheet->displayView().textView();
  const auto token = view.addContentOffsetObserver([&](PLMPoint, PLMPoint) { draws++; });
  ui_->present(sheet);
  std::string expected = PLMAppScriptRun::headLine() + "\n\n";
  for (int i = 0; i < 400; i++) expected += "line " + std::to_string(i) + "\n";
  // On a loaded machine the late line can follow before the first look: then it was
  // drawn once more, on its own.
  ASSERT_TRUE(eventually([&] { return sheet->shownText() == expected || sheet->shownText() == expected + "late\n"; }))
      << sheet->shownText().size();
  const bool lateToo = sheet->shownText() != expected;
  EXPECT_GE(draws, 1);
  EXPECT_LE(draws, lateToo ? 2 : 1) << "the burst scrolled the log once";
  ASSERT_TRUE(eventually([&] { return sheet->shownText() == expected + "late\n" && !sheet->isRunning(); }));
  EXPECT_GT(view.contentOffset().y, 0) << "scrolled to the end";
  view.removeContentOffsetObserver(token);
  sheet->dismissButtonClicked();
  ui_->advance(1);
}

// With every context of the kind taken, the run says so and the indicator stops.
TEST_F(ScriptEditTest, TheLogSheetSaysWhenNoContextIsFree) {
  std::vector<std::shared_ptr<PLMJSContext>> held;
  while (held.size() < 64)
    if (auto context = PLMJSContext::contextWithType(PLMJSContextTypeDebugTask))
      held.push_back(std::move(context));
    else
      break;
  ASSERT_LT(held.size(), 64u);
  auto sheet =
      std::make_shared<PLMTaskDebugViewController>(std::string("console.log('never');"), hub_->appScriptRuns());
  ui_->present(sheet);
  ui_->advance(1);
  EXPECT_EQ(answer(taskText("ACTION_DONE")),
            std::make_pair(taskText("TITLE_ERROR"), taskText("TASK_RUN_NO_FREE_CONTEXT")));
  EXPECT_FALSE(sheet->isRunning());
  EXPECT_EQ(sheet->shownText(), PLMAppScriptRun::headLine() + "\n\n");
  held.clear();
  sheet->dismissButtonClicked();
  ui_->advance(1);
}

// With the engine off, the run button's tip also offers the run inside the application.
TEST_F(ScriptEditTest, TheTipOffersARunInTheApplication) {
  auto editor = show(made<PLMScriptEditViewController>(PLMTo::ScriptEditor{.script = "console.log('here');"}));
  editor->executionButtonClicked();
  EXPECT_EQ(answer(taskText("ACTION_RUN_IN_APP")), std::make_pair(taskText("TITLE_TIPS"), taskText("PELLUMO_0375")));
  ui_->advance(1);
  auto sheet = std::dynamic_pointer_cast<PLMTaskDebugViewController>(editor->presentedViewController());
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(eventually(
      [&] { return sheet->shownText() == PLMAppScriptRun::headLine() + "\n\nhere\n" && !sheet->isRunning(); }));
  EXPECT_FALSE(sheet->taskLogLocation());
  EXPECT_TRUE(messagesOfType(24).empty());
}

}  // namespace
}  // namespace plm::test
