#pragma once
// What the editors that hold a person's work share: each way of closing one (its close
// button, Escape, a swipe from the left edge), with and without edits, and both answers
// of the question that edits bring. A case closes the editor without a word when nothing
// changed; with edits it asks, "Keep editing" leaves the editor and its text as they
// were, "Discard" closes it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "foundation/PLMLanguageManager.h"
#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIHeadless.h"

namespace plm::test {

struct DiscardQuestionCase {
  enum class Close { kButton, kEscape, kSwipe };
  const char* name;
  Close close;
  bool edited;
  const char* answer;  // the answer's text key; none when no question is expected
  bool closed;
};

inline constexpr DiscardQuestionCase kDiscardQuestionCases[] = {
    {"button, unchanged", DiscardQuestionCase::Close::kButton, false, nullptr, true},
    {"button, kept", DiscardQuestionCase::Close::kButton, true, "ACTION_KEEP_EDITING", false},
    {"button, discarded", DiscardQuestionCase::Close::kButton, true, "ACTION_DISCARD", true},
    {"Escape, unchanged", DiscardQuestionCase::Close::kEscape, false, nullptr, true},
    {"Escape, kept", DiscardQuestionCase::Close::kEscape, true, "ACTION_KEEP_EDITING", false},
    {"Escape, discarded", DiscardQuestionCase::Close::kEscape, true, "ACTION_DISCARD", true},
    {"swipe, kept", DiscardQuestionCase::Close::kSwipe, true, "ACTION_KEEP_EDITING", false},
    {"swipe, discarded", DiscardQuestionCase::Close::kSwipe, true, "ACTION_DISCARD", true},
};

// Runs every case on a fresh editor: `open` presents it, `edit` changes its work, `pressClose`
// taps its close button and `held` answers whether it still holds the edit. `message` is
// the question's text key.
template <class Editor>
void checkDiscardQuestion(PLMUIHeadless& ui, const std::function<std::shared_ptr<Editor>()>& open,
                          const std::function<void(Editor&)>& edit, const std::function<void(Editor&)>& pressClose,
                          const std::function<bool(Editor&)>& held, const char* message) {
  using Close = DiscardQuestionCase::Close;
  for (const auto& c : kDiscardQuestionCases) {
    SCOPED_TRACE(c.name);
    auto editor = open();
    ASSERT_TRUE(editor && editor->presentingViewController());
    if (c.edited) edit(*editor);
    switch (c.close) {
      case Close::kButton:
        pressClose(*editor);
        break;
      case Close::kEscape:
        EXPECT_TRUE(PLMUIEscapeTopPresentation());
        break;
      case Close::kSwipe: {
        const PLMRect screen = ui.window().bounds();
        ui.drag({1, screen.height() / 2}, {screen.width() * 0.9, screen.height() / 2}, 12, 0.3);
        break;
      }
    }
    ui.advance(1);
    auto* question = ui.alert();
    if (!c.answer) {
      EXPECT_FALSE(question) << "asked though nothing changed";
    } else {
      ASSERT_TRUE(question) << "closed without asking";
      EXPECT_EQ(question->title(), PLMLanguageManager::text("TITLE_DISCARD_CHANGES"));
      EXPECT_EQ(question->message(), PLMLanguageManager::text(message));
      ASSERT_TRUE(ui.answerAlert(PLMLanguageManager::text(c.answer)));
      ui.advance(1);
    }
    EXPECT_EQ(!editor->presentingViewController(), c.closed);
    if (!c.closed) {
      EXPECT_TRUE(held(*editor)) << "the edit went";
      editor->dismissViewControllerAnimated(false);
      ui.advance(1);
    }
  }
}

}  // namespace plm::test
