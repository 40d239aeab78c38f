// The configuration text view: its buttons by form and screen, the keyboard insets,
// the title bar's blur, and the colours and gutter the configuration syntax gets.
#include "ui/kit/PLMTextView.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMKitSampleViewController.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/platform/PLMUIViewController.h"

namespace {
using W = PLMWireframePanel;

class TextScreen : public PLMUIViewController {
 public:
  TextScreen(bool readOnly, bool alwaysShow) : readOnly_(readOnly), alwaysShow_(alwaysShow) {}
  std::shared_ptr<PLMTextView> textView;
  void loadView() override {
    textView = std::make_shared<PLMTextView>(readOnly_, alwaysShow_);
    setView(textView);
  }

 private:
  bool readOnly_, alwaysShow_;
};

std::shared_ptr<PLMTextView> show(PLMUIHeadless& ui, bool readOnly, bool alwaysShow = false,
                                  const std::string& text = {}) {
  auto screen = std::make_shared<TextScreen>(readOnly, alwaysShow);
  ui.setRoot(screen);
  if (!text.empty()) screen->textView->textView()->setText(text);
  ui.settle();
  return screen->textView;
}

std::string imageName(const std::shared_ptr<PLMUIButton>& button) {
  auto image = button ? button->imageForState(PLMUIControlState::Normal) : nullptr;
  return image ? image->name() : std::string();
}

PLMRGBA colourAt(const PLMTextView& view, const std::string& text, const std::string& part) {
  auto attributes = view.textView()->attributedText()->attributesAt(text.find(part));
  return attributes.foregroundColor ? attributes.foregroundColor->cgColor() : PLMRGBA{};
}

PLMUIFont fontAt(const PLMTextView& view, const std::string& text, const std::string& part) {
  auto font = view.textView()->attributedText()->attributesAt(text.find(part)).font;
  return font ? *font : *PLMUIFont::defaultFont();
}
}  // namespace

TEST(PLMTextViewTest, ButtonsFollowTheFormAndTheScreen) {
  {
    PLMUIHeadless large({1024, 768});
    auto view = show(large, true);
    EXPECT_EQ(imageName(view->dismissButton()), "down-arrow");
    EXPECT_EQ(view->screenEdgePanGestureRecognizer(), nullptr);
  }
  PLMUIHeadless ui;
  auto readOnly = show(ui, true);
  EXPECT_EQ(imageName(readOnly->dismissButton()), "left-arrow");
  EXPECT_NE(readOnly->screenEdgePanGestureRecognizer(), nullptr);
  EXPECT_EQ(readOnly->saveButton(), nullptr);
  EXPECT_EQ(readOnly->findButton(), nullptr);
  EXPECT_FALSE(readOnly->textView()->isEditable());
  // The read-only form ignores the keyboard.
  ui.postKeyboard(kPLMUIKeyboardDidShowNotification, {0, 544, 390, 300});
  EXPECT_EQ(readOnly->textView()->contentInset(), W::textViewContentInsets());

  auto editable = show(ui, false);
  EXPECT_EQ(imageName(editable->cancelButton()), "close-button");
  EXPECT_EQ(imageName(editable->saveButton()), "save-button");
  EXPECT_EQ(imageName(editable->findButton()), "arrow.uturn.right");
  EXPECT_EQ(editable->searchButton(), nullptr);
  EXPECT_TRUE(editable->textView()->isEditable());
}

TEST(PLMTextViewTest, KeyboardInsetsAndTheTitleBarBlur) {
  PLMUIHeadless ui;
  std::string lines;
  for (int i = 0; i < 200; i++) lines += "line " + std::to_string(i) + "\n";
  auto view = show(ui, false, false, lines);
  // The first line starts below the title bar.
  EXPECT_EQ(view->textView()->contentOffset().y, -W::titleBarHeight());
  ui.postKeyboard(kPLMUIKeyboardDidShowNotification, {0, 544, 390, 300});
  EXPECT_EQ(view->textView()->contentInset().bottom, 345);
  EXPECT_EQ(view->textView()->scrollIndicatorInsets(), (PLMEdgeInsets{W::titleBarHeight(), 0, 320, 0}));
  ui.postKeyboard(kPLMUIKeyboardWillHideNotification, {0, 844, 390, 300});
  EXPECT_EQ(view->textView()->contentInset(), W::textViewContentInsets());
  EXPECT_EQ(view->textView()->scrollIndicatorInsets(), (PLMEdgeInsets{W::titleBarHeight(), 0, 0, 0}));

  // The blur grows over the first 20 points of scrolling.
  auto blur = view->titleBar()->topEdgeEffectBlurEffectView();
  double top = -W::titleBarHeight() - W::topBlurAdjustmentHeight();
  ui.scrollTo(view->textView().get(), {0, top + 10});
  EXPECT_NEAR(blur->alpha(), 0.5, 1e-9);
  ui.scrollTo(view->textView().get(), {0, top + 400});
  EXPECT_NEAR(blur->alpha(), 1, 1e-9);

  auto always = show(ui, false, true, lines);
  auto alwaysBlur = always->titleBar()->topEdgeEffectBlurEffectView();
  double before = alwaysBlur->alpha();
  ui.scrollTo(always->textView().get(), {0, top + 10});
  EXPECT_EQ(alwaysBlur->alpha(), before);
}

TEST(PLMTextViewTest, TokensColourTheSyntaxInOrder) {
  PLMUIHeadless ui;
  const std::string text =
      "[DNS]\n"
      "[general] ; note\n"
      "# host, tag=1\n"
      "server = 1.1.1.1\n"
      "host-suffix, example.com, tag=x\n";
  auto view = show(ui, true, false, text);
  ASSERT_EQ(view->textView()->tokenNames().size(), 20u);
  ASSERT_TRUE(view->textView()->attributedText());
  auto plain = PLMColorPanel::textColor()->cgColor();
  // Upper case still a header: the patterns ignore case.
  EXPECT_EQ(colourAt(*view, text, "[DNS]"), PLMColorPanel::DNSColor()->cgColor());
  EXPECT_EQ(fontAt(*view, text, "[DNS]"), *PLMFontPanel::configurationSectionTitleFont());
  // A note after a header is no comment: the comment marker must start the line.
  EXPECT_EQ(colourAt(*view, text, "[general]"), PLMColorPanel::generalSectionColor()->cgColor());
  EXPECT_EQ(colourAt(*view, text, "; note"), plain);
  // A comment wins over the keywords inside it.
  EXPECT_EQ(colourAt(*view, text, "tag=1"), PLMColorPanel::commentColor()->cgColor());
  EXPECT_EQ(fontAt(*view, text, "tag=1"), *PLMFontPanel::commentFont());
  EXPECT_EQ(colourAt(*view, text, "server ="), PLMColorPanel::DNSColor()->cgColor());
  EXPECT_EQ(colourAt(*view, text, "host-suffix"), PLMColorPanel::filterColor()->cgColor());
  EXPECT_EQ(fontAt(*view, text, "tag=x"), *PLMFontPanel::monoItalicBoldTextFont());
  EXPECT_EQ(colourAt(*view, text, "example.com"), plain);
  // Every paragraph but empty ones gets the spacing before it.
  EXPECT_EQ(view->textView()->attributedText()->attributesAt(text.find("server")).paragraphSpacingBefore, 8);

  // Typing colours the text again.
  ASSERT_TRUE(ui.type(view->textView().get(), "x") || !view->textView()->isEditable());
  auto editable = show(ui, false);
  ASSERT_TRUE(ui.type(editable->textView().get(), "[mitm]\n", true));
  const std::string typed = editable->textView()->text();
  EXPECT_EQ(colourAt(*editable, typed, "[mitm]"), PLMColorPanel::mitmColor()->cgColor());
}

TEST(PLMTextViewTest, TheGutterNumbersLinesAndMarksExactHeaders) {
  PLMUIHeadless ui;
  struct Case {
    std::string line;
    bool first;  // on the document's first line
    std::string image;
  };
  const Case cases[] = {
      {"  [dns]  ", false, "menu-section-dns"},  // blanks are trimmed
      {"[DNS]", false, ""},                      // the icon test respects case
      {"[general] ; note", false, ""},           // not exactly the header
      {"[general]", true, "menu-section-general"},
      {"[server_remote]", false, "menu-section-server-remote"},
      {"[unknown]", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string text = c.first ? c.line + "\nname = x\n" : "name = x\n" + c.line + "\nname = y";
    auto view = show(ui, true, false, text);
    const auto& items = view->textView()->gutterItems();
    ASSERT_EQ(items.size(), 3u);
    const auto& item = items[c.first ? 0 : 1];
    EXPECT_EQ(item.image ? item.image->name() : std::string(), c.image);
    if (c.image.empty()) {
      EXPECT_EQ(item.label, c.first ? "1" : "2");
    }
    EXPECT_EQ(item.dy, c.first && !c.image.empty() ? -2 : 0);
    EXPECT_EQ(item.dh, c.first && !c.image.empty() ? 4 : 0);
    EXPECT_EQ(view->textView()->gutterWidth(), 42);
  }
}
TEST(PLMTextViewTest, LaidOutWhenPresentedAfterOtherSheetsCameAndWent) {
  // Sheets presented and dismissed before leave the window's solver with many
  // constraints added and removed; the text view presented next must still fill the screen.
  PLMUIHeadless ui;
  auto sample = std::make_shared<PLMKitSampleViewController>();
  ui.setRoot(sample);
  auto& table = *std::static_pointer_cast<PLMTableViewContainerView>(sample->view())->tableView();
  for (int row : {1, 0}) {
    sample->didSelectRowAtIndexPath(table, PLMIndexPath{1, row});
    ui.advance(1.0);
    PLMUITopPresentedViewController()->dismissViewControllerAnimated(true);
    ui.advance(1.0);
  }
  sample->didSelectRowAtIndexPath(table, PLMIndexPath{1, 2});
  ui.advance(1.0);
  auto view = std::dynamic_pointer_cast<PLMTextView>(PLMUITopPresentedViewController()->view());
  ASSERT_TRUE(view);
  EXPECT_EQ(ui.frameInWindow(view->textView().get()), (PLMRect{0, 0, 390, 844}));
  PLMRect title = ui.frameInWindow(view->titleBarButton().get());
  EXPECT_GT(title.width(), 60);
  EXPECT_NEAR(title.midX(), 195, 1);
}

// The content height holds every paragraph's tallest line and the spacing before each
// paragraph but the first, once per paragraph however many coloured runs it has; an
// empty paragraph has no spacing.
TEST(PLMTextViewTest, ContentHeightCountsParagraphSpacingOnce) {
  PLMUIHeadless ui;
  const double plainLine = PLMFontPanel::monoDetailTextFont()->lineHeight();
  const double headerLine = PLMFontPanel::configurationSectionTitleFont()->lineHeight();
  struct Case {
    std::string text;
    double lines;  // in plain line heights
    double headers, spacings;
  };
  const Case cases[] = {
      {"name = x", 1, 0, 0},
      {"name = x\nname = y", 2, 0, 1},
      // Three coloured runs in the second paragraph still give it one spacing.
      {"name = x\nhost-suffix, example.com, tag=x", 2, 0, 1},
      {"[general]\nname = x\n\nname = y", 3, 1, 2},
      {"a\n\n\nb\n", 5, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto view = show(ui, false, false, c.text);
    auto& tv = *view->textView();
    const PLMEdgeInsets inset = tv.textContainerInset();
    const double expected =
        std::ceil(c.lines * plainLine + c.headers * headerLine + c.spacings * 8 + inset.top + inset.bottom);
    EXPECT_EQ(tv.textHeight(), expected);
    const auto paragraphs = tv.paragraphMetrics();
    ASSERT_FALSE(paragraphs.empty());
    EXPECT_EQ(paragraphs.front().spacingBefore, 0);
  }
}
