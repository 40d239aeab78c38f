// The configuration editor driven headless on a state hub: where the section jump lands,
// what a save writes (nothing when unchanged or linked to a URL; the reason, naming the
// line, when the check refuses it) and the first-edit tip shown once.
#include <gtest/gtest.h>

#include "HubTestSupport.h"
#include "ScreenFamilyTest.h"
#include "UIDiscardQuestion.h"
#include "config/PLMConfigurationSections.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMText.h"
#include "ui/kit/PLMTextView.h"
#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/platform/PLMUIMenu.h"
#include "ui/screens/resources/PLMConfigurationEditViewController.h"

namespace plm::test::configuration_edit {
namespace {

using Editor = PLMConfigurationEditViewController;

const std::string kConfiguration =
    "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
    "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n";

std::string defaultConf() {
  return PLMFiles::readText(*PLMFileManager::configurationFileURLForName("default.conf")).value_or("");
}
std::string key(const char* k) {
  return PLMText(k).resolved();
}

class ConfigurationEditTest : public ScreenFamilyTest {
 protected:
  void SetUp() override {
    ScreenFamilyTest::SetUp();
    PLMUserDefaults::group()->setBool(kPLMFirstEditConfiguration, false);
    useConfiguration(kConfiguration);
  }
  std::shared_ptr<Editor> open(bool quickJump = true, std::optional<std::string> imported = std::nullopt) {
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    auto editor = made<Editor>(PLMTo::ConfigurationEditor{.quickJump = quickJump, .imported = imported});
    ui_->present(editor);
    ui_->advance(1);
    return editor;
  }
};

// The jump finds a header at a line's start after spaces only, in its own case, with
// white space after it; the range starts at the line break before it.
TEST(ConfigurationSectionJump, FindsHeadersOnlyWhereTheyStand) {
  struct Case {
    std::string text;
    std::optional<std::pair<size_t, size_t>> range;
  } cases[] = {
      {"a=1\n  [dns]\nx", std::make_pair(size_t(3), size_t(8))},
      {"[dns]\n", std::make_pair(size_t(0), size_t(5))},
      {"a\n\t[dns]\n", std::nullopt},
      {"a\n[DNS]\n", std::nullopt},
      {"a\n;[dns]\n", std::nullopt},
      {"a\n[dns]", std::nullopt},
      {"a\nx [dns]\n", std::nullopt},
      {"[dns]\n[dns] \n", std::make_pair(size_t(0), size_t(5))},
  };
  for (const auto& c : cases) EXPECT_EQ(Editor::rangeOfSectionString("[dns]", c.text), c.range) << c.text;
  EXPECT_EQ(Editor::rangeOfSectionString("[a.*]", "[a.*]\n"), std::nullopt) << "no pattern from the name";
}

// The find button lists the twelve sections and a choice puts the caret at its header.
TEST_F(ConfigurationEditTest, TheFindMenuJumpsToItsSection) {
  auto editor = open();
  auto find = editor->editorView().findButton();
  ASSERT_FALSE(find->isHidden());
  ASSERT_TRUE(find->menu());
  std::vector<std::string> titles;
  for (const auto& element : find->menu()->displayedElements())
    if (auto action = std::dynamic_pointer_cast<PLMUIAction>(element)) titles.push_back(action->title());
  ASSERT_EQ(titles.size(), 12u);
  EXPECT_EQ(titles.front(), "general");
  EXPECT_EQ(titles[3], "server_local");
  find->menu()->actionWithTitle("filter_local")->perform();
  EXPECT_EQ(editor->editorView().textView()->selectedRange().first, kConfiguration.find("\n[filter_local]"));
  EXPECT_TRUE(open(false)->editorView().findButton()->isHidden());
}

// What a save does with the text: nothing to write, a linked URL, a refused line, a
// good edit.
TEST_F(ConfigurationEditTest, SaveWritesOnlyAcceptedChanges) {
  {
    SCOPED_TRACE("unchanged");
    EditCounter changed(hub_, PLMConfigurationEdit::Saved);
    auto editor = open();
    editor->saveButtonClicked();
    ui_->advance(1);
    EXPECT_FALSE(editor->presentingViewController());
    EXPECT_EQ(changed.count(), 0);
  }
  {
    SCOPED_TRACE("a grammar error");
    auto editor = open();
    const std::string broken = kConfiguration + "[task_local]\nnot a task\n";
    editor->setText(broken);
    editor->saveButtonClicked();
    const auto [title, message] = answer(key("ACTION_OK"));
    EXPECT_EQ(title, key("TITLE_ERROR"));
    EXPECT_NE(message.find("not a task"), std::string::npos) << message;
    EXPECT_TRUE(editor->presentingViewController());
    EXPECT_EQ(editor->text(), broken);
    EXPECT_EQ(defaultConf(), kConfiguration);
  }
  {
    SCOPED_TRACE("linked to a URL");
    PLMUserDefaults::group()->setObject(kPLMProfileLinkedURL, "https://example.test/p.conf");
    auto editor = open();
    editor->setText(kConfiguration + "# more\n");
    editor->saveButtonClicked();
    EXPECT_EQ(answer(key("ACTION_OK")), std::make_pair(key("TITLE_TIPS"), key("PELLUMO_0603")));
    EXPECT_EQ(defaultConf(), kConfiguration);
    PLMUserDefaults::group()->removeObjectForKey(kPLMProfileLinkedURL);
  }
  {
    SCOPED_TRACE("a good edit");
    EditCounter changed(hub_, PLMConfigurationEdit::Saved);
    auto editor = open();
    editor->setText(kConfiguration + "# more\n");
    editor->saveButtonClicked();
    ui_->advance(1);
    EXPECT_EQ(defaultConf(), kConfiguration + "# more\n");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(editor->presentingViewController());
  }
}

// Closing with edits asks first, however the editor is closed; nothing is written.
TEST_F(ConfigurationEditTest, ClosingWithEditsAsksBeforeDiscardingThem) {
  const std::string edited = kConfiguration + "# mine\n";
  checkDiscardQuestion<Editor>(
      *ui_, [&] { return open(); }, [&](Editor& e) { e.setText(edited); },
      [&](Editor& e) { ui_->tap(e.editorView().dismissButton().get()); }, [&](Editor& e) { return e.text() == edited; },
      "MESSAGE_DISCARD_CONFIGURATION");
  EXPECT_EQ(defaultConf(), kConfiguration);
}

// The tip on comments comes once, at the first editor ever shown.
TEST_F(ConfigurationEditTest, TheFirstEditTipShowsOnce) {
  PLMUserDefaults::group()->removeObjectForKey(kPLMFirstEditConfiguration);
  open();
  EXPECT_EQ(answer(key("ACTION_OK")), std::make_pair(key("TITLE_TIPS"), key("MESSAGE_COMMENT")));
  open();
  EXPECT_EQ(answer(key("ACTION_OK")).first, "(none)");
}

// The tip names each mark that starts a comment line as the configuration reads it.
TEST_F(ConfigurationEditTest, TheTipNamesEveryCommentMark) {
  PLMUserDefaults::group()->removeObjectForKey(kPLMFirstEditConfiguration);
  open();
  const auto [title, message] = answer(key("ACTION_OK"));
  ASSERT_EQ(title, key("TITLE_TIPS"));
  for (const char* mark : {";", "#", "//"}) {
    SCOPED_TRACE(mark);
    EXPECT_TRUE(PLMConfigurationSections::isCommentLine(std::string(mark) + " a note"));
    EXPECT_NE(message.find(std::string("\"") + mark + "\""), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace plm::test::configuration_edit
