// The document viewer driven headless: which texts are highlighted (the longest line's
// limit, the run button by language), long texts filled in once on screen, running a
// script with its log file while connected, and sharing the text itself.
#include <gtest/gtest.h>

#include "HubTestSupport.h"
#include "ScreenFamilyTest.h"
#include "foundation/PLMGroupSuiteMessageKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "hub/PLMTaskStore.h"
#include "platform/PLMFiles.h"
#include "script/PLMScripting.h"
#include "ui/kit/PLMEditorView.h"
#include "ui/kit/PLMTextDisplayView.h"
#include "ui/kit/PLMTextHighlighter.h"
#include "ui/platform/PLMUIActivityViewController.h"
#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/screens/menu/PLMDocumentViewController.h"
#include "ui/screens/tasks/PLMTaskDebugViewController.h"

namespace plm::test {
namespace {

std::string documentText(const char* key) {
  return PLMLanguageManager::text(key);
}

class DocumentTest : public ScreenFamilyTest {
 protected:
  void SetUp() override {
    PLMScripting::install();
    ScreenFamilyTest::SetUp();
    ui_->setRoot(std::make_shared<PLMUIViewController>());
  }
  std::shared_ptr<PLMDocumentViewController> show(std::shared_ptr<PLMDocumentViewController> viewer) {
    ui_->present(viewer);
    ui_->advance(1);
    return viewer;
  }
};

TEST(DocumentLineLimitTest, TheLongestLineCountsCharacters) {
  struct Case {
    std::string text;
    bool longer;
  };
  const std::string e = "\xC3\xA9";  // one character, two bytes
  std::string wide;
  for (int i = 0; i < 10240; i++) wide += e;
  const Case cases[] = {
      {std::string(10240, 'a'), false},
      {std::string(10241, 'a'), true},
      {"short\n" + std::string(10241, 'a') + "\nshort", true},
      {std::string(10240, 'a') + "\n" + std::string(10240, 'b'), false},
      {std::string(10240, 'a') + "\r\n" + std::string(10240, 'b'), false},
      {wide, false},
      {wide + e, true},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PLMTextHighlighter::hasLineLongerThan(c.text, PLMDocumentViewController::kLongestHighlightedLine),
              c.longer)
        << c.text.size();
}

// 10,240 characters on a line are highlighted with the style and run buttons; 10,241
// show the text plain in the plain view, without either; another language than
// JavaScript has no run button.
TEST_F(DocumentTest, HighlightingFollowsTheLongestLineAndTheLanguage) {
  struct Case {
    size_t line;
    std::optional<std::string> language;
    bool highlighted, run;
  } cases[] = {
      {10240, std::nullopt, true, true},
      {10241, std::nullopt, false, false},
      {20, std::string("python"), true, false},
      {20, std::string("javascript"), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.line) + " " + c.language.value_or("-"));
    // Words both highlighters colour: a keyword, a string, a comment.
    const std::string text = "var a = 'x'; # x // x\n" + std::string(c.line, 'a') + "\n";
    auto viewer = made<PLMDocumentViewController>(PLMTo::Document{.text = text, .highlighted = true});
    if (c.language) viewer->setLanguage(*c.language);
    show(viewer);
    EXPECT_EQ(viewer->isHighlighted(), c.highlighted);
    EXPECT_EQ(viewer->displayView().codeEditor(), c.highlighted);
    EXPECT_EQ(viewer->shownText(), text);
    if (c.highlighted) {
      EXPECT_TRUE(ui_->isVisible(viewer->displayView().extraButton().get())) << "style";
      EXPECT_EQ(ui_->isVisible(viewer->displayView().alternateButton().get()), c.run) << "run";
      if (PLMTextHighlighter::available()) {
        ASSERT_TRUE(viewer->displayView().textView()->attributedText());
        EXPECT_GT(viewer->displayView().textView()->attributedText()->runs().size(), 1u) << "coloured";
      }
    } else {
      EXPECT_EQ(viewer->displayView().extraButton(), nullptr);
      EXPECT_EQ(viewer->displayView().alternateButton(), nullptr);
    }
    viewer->dismissButtonClicked();
    ui_->advance(1);
  }
}

// A text up to 102,400 characters is there at once; a longer one after the sheet is on
// screen, behind the indicator.
TEST_F(DocumentTest, ALongTextIsFilledInOnceOnScreen) {
  for (size_t length : {size_t(102400), size_t(102401)}) {
    SCOPED_TRACE(length);
    std::string text(length, 'x');
    for (size_t i = 80; i < length; i += 81) text[i] = '\n';
    auto viewer = made<PLMDocumentViewController>(PLMTo::Document{.text = text, .highlighted = false});
    viewer->view();
    EXPECT_EQ(viewer->delayReloadContent(), length > PLMDocumentViewController::kDelayedLength);
    EXPECT_EQ(viewer->shownText().empty(), length > PLMDocumentViewController::kDelayedLength);
    show(viewer);
    EXPECT_FALSE(viewer->delayReloadContent());
    EXPECT_EQ(viewer->shownText(), text);
    viewer->dismissButtonClicked();
    ui_->advance(1);
  }
}

// Running: the tip while the engine is off (no log file made); while connected a log
// file with the header line, message 24 with the script and that file, and the log
// sheet following it.
TEST_F(DocumentTest, RunningSendsTheShownScriptWithItsLogFile) {
  auto viewer = show(made<PLMDocumentViewController>(PLMTo::Document{.text = "console.log(1);", .highlighted = true}));
  viewer->executionButtonClicked();
  EXPECT_EQ(answer(documentText("ACTION_DONE")),
            std::make_pair(documentText("TITLE_TIPS"), documentText("PELLUMO_0375")));
  EXPECT_TRUE(messagesOfType(24).empty());

  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(eventually([&] { return hub_->engine()->tunnelStatus() == PLMEngineStatus::Connected; }));
  viewer->executionButtonClicked();
  ui_->advance(1);
  ASSERT_TRUE(eventually([&] { return messagesOfType(24).size() == 1; }));
  const PLMValue sent = messagesOfType(24)[0];
  EXPECT_EQ(sent[kPLMGroupSuiteMessageKeyEvaluateScript], PLMValue(plm_data("console.log(1);")));
  const std::string log = sent[kPLMGroupSuiteMessageKeyLogLocation].stringValue();
  EXPECT_EQ(PLMFiles::readText(log).value_or("").rfind(PLMTaskStore::logHeaderLine(), 0), 0u);
  auto* sheet = dynamic_cast<PLMTaskDebugViewController*>(viewer->presentedViewController().get());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->taskLogLocation(), log);
}

TEST_F(DocumentTest, SharingOffersTheTextItself) {
  auto viewer = show(made<PLMDocumentViewController>(PLMTo::Document{.text = "a = 1\n", .highlighted = false}));
  viewer->exportButtonClicked();
  ui_->advance(1);
  auto* sheet = dynamic_cast<PLMUIActivityViewController*>(viewer->presentedViewController().get());
  ASSERT_NE(sheet, nullptr);
  ASSERT_EQ(sheet->activityItems().size(), 1u);
  EXPECT_EQ(std::get<std::string>(sheet->activityItems()[0]), "a = 1\n");
}

}  // namespace
}  // namespace plm::test
