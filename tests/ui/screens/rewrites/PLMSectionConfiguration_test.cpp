// The snippet editor, headless on a state hub: the line ranges go-to-line uses, where
// the caret lands, what a save writes (nothing when unchanged; the file and then the
// resource read again after 0.18 s; a failed write keeps the editor with its text), and
// a new snippet's name (trimmed, one file of the Profiles folder, an existing file
// replaced only once confirmed) before the resource input sheet opens.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "RewriteScreenTest.h"
#include "hub/PLMResourceUpdater.h"
#include "ui/kit/PLMTextView.h"
#include "ui/screens/resources/PLMFieldInputViewController.h"
#include "ui/screens/rewrites/PLMRewriteListViewController.h"
#include "ui/screens/rewrites/PLMSectionConfigurationViewController.h"

namespace plm::test {
namespace {

using Editor = PLMSectionConfigurationViewController;

TEST(SnippetLineRange, LinesCountFromOneWithTheirBreaks) {
  struct Case {
    uint64_t row;
    std::string text;
    std::optional<std::pair<size_t, size_t>> range;
  } cases[] = {
      {1, "a\nbb\nccc", std::make_pair(size_t(0), size_t(2))},
      {2, "a\nbb\nccc", std::make_pair(size_t(2), size_t(3))},
      {3, "a\nbb\nccc", std::make_pair(size_t(5), size_t(3))},  // the last line runs to the end
      {2, "a\r\nb\rc", std::make_pair(size_t(3), size_t(2))},
      {3, "a\r\nb\rc", std::make_pair(size_t(5), size_t(1))},
      {0, "a\n", std::nullopt},
      {2, "a\n", std::nullopt},
      {1, "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Editor::lineRangeForRow(c.row, c.text), c.range) << c.row << " " << c.text;
}

class SnippetEditorTest : public RewriteScreenTest {
 protected:
  const std::string kSnippet = "local.snippet";
  void SetUp() override {
    RewriteScreenTest::SetUp();
    PLMFiles::createDirectories(PLMFiles::deletingLastPathComponent(profilesFile(kSnippet)), 0755);
    ASSERT_TRUE(PLMFiles::writeFileAtomically(profilesFile(kSnippet), std::string("^https://s1/ url reject\n")));
    useConfiguration(rewriteConfiguration(kSnippet + ", tag=Mine, enabled=true\n", ""));
  }
  std::shared_ptr<Editor> open(std::optional<std::string> file) {
    root_ = std::make_shared<PLMUIViewController>();
    ui_->setRoot(root_);
    auto editor =
        made<Editor>(PLMTo::SnippetEditor{.kind = PLMSnippetFiles::Kind::Rewrite, .URLString = std::move(file)});
    ui_->present(editor);
    ui_->advance(1);
    return editor;
  }
  std::shared_ptr<PLMUIViewController> root_;
};

// Go to line: an empty selection at the line's start (typing there replaces nothing);
// a line that does not exist changes nothing.
TEST_F(SnippetEditorTest, GoToLinePlacesAnEmptySelection) {
  auto editor = open(kSnippet);
  editor->setText("one\ntwo\nthree\n");
  editor->editorView().textView()->setSelectedRange(1, 2);
  editor->goToLine(3);
  EXPECT_EQ(editor->editorView().textView()->selectedRange(), std::make_pair(size_t(8), size_t(0)));
  editor->goToLine(9);
  EXPECT_EQ(editor->editorView().textView()->selectedRange(), std::make_pair(size_t(8), size_t(0)));
  editor->searchButtonClicked();
  ui_->advance(1);
  ASSERT_TRUE(ui_->alert());
  EXPECT_EQ(ui_->alert()->title(), rewriteText("PELLUMO_0256"));
}

// An unchanged save closes without writing or reading the resource again; a changed one
// writes the file (announced by the snippet store) and, after the short pause, starts
// the resource's update.
TEST_F(SnippetEditorTest, SaveWritesOnlyAChangeAndThenUpdatesTheResource) {
  struct stat before {};
  ASSERT_EQ(stat(profilesFile(kSnippet).c_str(), &before), 0);
  {
    auto editor = open(kSnippet);
    EXPECT_EQ(editor->text(), "^https://s1/ url reject\n");
    editor->saveButtonClicked();
    ui_->advance(1);
    EXPECT_FALSE(editor->presentingViewController());
    struct stat after {};
    ASSERT_EQ(stat(profilesFile(kSnippet).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was not written again";
    EXPECT_FALSE(hub_->sharedResources()->updatingRemoteResourceURLMutableSet().contains(kSnippet));
  }
  std::vector<std::string> written;
  auto connection = hub_->snippets()->written.connect([&](const std::string& name) { written.push_back(name); });
  auto editor = open(kSnippet);
  editor->setText("^https://s2/ url reject\n^https://s1/ url reject\n");
  editor->saveButtonClicked();
  EXPECT_EQ(PLMFiles::readText(profilesFile(kSnippet)).value_or(""),
            "^https://s2/ url reject\n^https://s1/ url reject\n");
  EXPECT_TRUE(editor->presentingViewController()) << "closes after the pause";
  ui_->advance(1);
  EXPECT_FALSE(editor->presentingViewController());
  EXPECT_EQ(written, std::vector<std::string>{kSnippet}) << "the write is announced once";
  // The resource is read again: its cache holds the new rule.
  EXPECT_TRUE(eventually([&] {
    auto sections = hub_->rewrites()->sections();
    for (const auto& s : sections)
      if (s.key == kSnippet) return s.rules.size() == 2;
    return false;
  }));
}

// A file that cannot be written keeps the editor open with the text and says so.
TEST_F(SnippetEditorTest, AFailedWriteIsReportedAndKeepsTheText) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
  auto editor = open(kSnippet);
  const std::string folder = PLMFiles::deletingLastPathComponent(profilesFile(kSnippet));
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  editor->setText("changed\n");
  editor->saveButtonClicked();
  const auto shown = answer(rewriteText("ACTION_DONE"));
  chmod(folder.c_str(), 0755);
  EXPECT_EQ(shown, std::make_pair(rewriteText("TITLE_ERROR"), rewriteText("MESSAGE_UNKNOWN_ERROR_MESSAGE")));
  EXPECT_TRUE(editor->presentingViewController());
  EXPECT_EQ(editor->text(), "changed\n");
  EXPECT_EQ(PLMFiles::readText(profilesFile(kSnippet)).value_or(""), "^https://s1/ url reject\n");
}

// A new snippet's name: blanks only do nothing; each name the rule refuses is said with
// its reason; an existing file is replaced only once confirmed; then the editor closes
// and the resource input sheet opens with the name.
TEST_F(SnippetEditorTest, ANewSnippetsNameIsCheckedBeforeItIsWritten) {
  auto editor = open(std::nullopt);
  EXPECT_EQ(editor->text(), rewriteText("PELLUMO_0464"));
  editor->setText("^https://n/ url reject\n");
  const std::string folder = PLMFiles::deletingLastPathComponent(profilesFile(kSnippet));
  const auto before = PLMFiles::listDirectory(folder).value_or(std::vector<std::string>{});
  struct Case {
    std::string name;
    const char* message;  // nullptr: nothing said
  } cases[] = {{"../x.snippet", "ERROR_NAME_LEADING_DOT"},     {"a/b", "ERROR_NAME_SEPARATOR"},
               {".hidden", "ERROR_NAME_LEADING_DOT"},          {"a\tb", "ERROR_NAME_CONTROL_CHARACTER"},
               {"two\nlines", "ERROR_NAME_CONTROL_CHARACTER"}, {std::string("a\0b", 3), "ERROR_NAME_CONTROL_CHARACTER"},
               {std::string(300, 'n'), "ERROR_NAME_TOO_LONG"}, {"   ", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.name));
    editor->saveNewSnippet(c.name);
    ui_->advance(1);
    if (c.message)
      EXPECT_EQ(answer(rewriteText("ACTION_DONE")), std::make_pair(rewriteText("TITLE_ERROR"), rewriteText(c.message)));
    else
      EXPECT_FALSE(ui_->alert());
    EXPECT_TRUE(editor->presentingViewController());
  }
  EXPECT_EQ(PLMFiles::listDirectory(folder).value_or(std::vector<std::string>{}), before);
  EXPECT_FALSE(PLMFiles::exists(PLMFiles::joinPath(PLMFiles::deletingLastPathComponent(folder), "x.snippet")));

  // The existing file: cancel keeps it, Replace writes it.
  editor->saveNewSnippet("  " + kSnippet + "  ");
  EXPECT_EQ(answer(rewriteText("ACTION_CANCEL")).second, rewriteText("MESSAGE_SNIPPET_EXISTS"));
  EXPECT_EQ(PLMFiles::readText(profilesFile(kSnippet)).value_or(""), "^https://s1/ url reject\n");
  editor->saveNewSnippet(kSnippet);
  answer(rewriteText("ACTION_REPLACE"));
  EXPECT_EQ(PLMFiles::readText(profilesFile(kSnippet)).value_or(""), "^https://n/ url reject\n");
  ui_->advance(1);
  EXPECT_FALSE(editor->presentingViewController());
  auto input = std::dynamic_pointer_cast<PLMFieldInputViewController>(root_->presentedViewController());
  ASSERT_TRUE(input);
  EXPECT_EQ(input->fieldInputType, PLMResourceFormKind::RewriteList);
}

// Snippets share the Profiles folder with the profiles and the built-in filter files: a
// new snippet's name ends with ".snippet", so it takes neither, and a snippet saved
// before under another name is still read and written by it.
TEST_F(SnippetEditorTest, ANewSnippetNeverReplacesAProfileOrABuiltInFile) {
  const std::string folder = PLMFiles::deletingLastPathComponent(profilesFile(kSnippet));
  PLMFileManager::createSampleSnippet();
  const std::string builtIn = PLMFiles::readText(PLMFiles::joinPath(folder, "FILTER_LAN")).value_or("");
  ASSERT_FALSE(builtIn.empty());
  ASSERT_TRUE(PLMFiles::writeFileAtomically(PLMFiles::joinPath(folder, "home.conf"), std::string("[general]\n")));
  struct Case {
    const char* typed;
    const char* written;
  } cases[] = {
      {"home.conf", "home.conf.snippet"}, {"FILTER_LAN", "FILTER_LAN.snippet"}, {"  mine.snippet ", "mine.snippet"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto editor = open(std::nullopt);
    editor->setText("^https://n/ url reject\n");
    editor->saveNewSnippet(c.typed);
    ui_->advance(1);
    EXPECT_FALSE(ui_->alert());
    EXPECT_EQ(PLMFiles::readText(PLMFiles::joinPath(folder, c.written)), "^https://n/ url reject\n");
  }
  EXPECT_EQ(PLMFiles::readText(PLMFiles::joinPath(folder, "home.conf")), "[general]\n");
  EXPECT_EQ(PLMFiles::readText(PLMFiles::joinPath(folder, "FILTER_LAN")), builtIn);

  // An older snippet without the ending, named by the configuration: found and saved.
  ASSERT_TRUE(
      PLMFiles::writeFileAtomically(PLMFiles::joinPath(folder, "older"), std::string("^https://o/ url reject\n")));
  auto editor = open(std::string("older"));
  EXPECT_EQ(editor->text(), "^https://o/ url reject\n");
  editor->setText("^https://p/ url reject\n");
  editor->saveButtonClicked();
  ui_->advance(1);
  EXPECT_EQ(PLMFiles::readText(PLMFiles::joinPath(folder, "older")), "^https://p/ url reject\n");
}

// The panel's Snippets item opens the editor on a local snippet resource's file.
TEST_F(SnippetEditorTest, ThePanelsSnippetsItemOpensTheFile) {
  auto list = std::make_shared<PLMRewriteListViewController>(listStores());
  ui_->setRoot(list);
  ui_->settle();
  ASSERT_EQ(list->rewriteSections().size(), 2u);
  const auto& section = list->rewriteSections()[1];  // after the local rules
  ASSERT_EQ(section.key, kSnippet);
  const auto menu = list->menus().resourceMenu(section);
  ASSERT_GE(menu[0].group.size(), 2u);
  EXPECT_EQ(menu[0].group[1].title.resolved(), rewriteText("PELLUMO_0886"));
  menu[0].group[1].handler();
  ui_->settle();
  auto editor = std::dynamic_pointer_cast<Editor>(list->presentedViewController());
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->text(), "^https://s1/ url reject\n");
}

}  // namespace
}  // namespace plm::test
