// The kit's alert: its three forms, the buttons and the banner's own dismissal each
// ending in one handler call, and HTML messages with their colours.
#include "ui/kit/PLMAlertViewController.h"

#include <gtest/gtest.h>

#include "PLMTestSupport.h"
#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIHTMLText.h"
#include "ui/platform/PLMUIHeadless.h"

namespace {

struct AlertScene {
  PLMUIHeadless ui;
  std::shared_ptr<PLMUIViewController> root = std::make_shared<PLMUIViewController>();
  AlertScene() { ui.setRoot(root); }
  void present(const std::shared_ptr<PLMAlertViewController>& alert) {
    root->presentViewController(alert, true);
    ui.advance(0.6);  // the presenting spring
  }
};

PLMRect alertFrame(PLMUIHeadless& ui, const std::shared_ptr<PLMUIView>& v) {
  return ui.frameInWindow(v.get());
}

}  // namespace

class PLMAlertViewControllerTest : public plm::test::HomeTest {};

TEST_F(PLMAlertViewControllerTest, TwoButtonsEachDismissOnceThenCallTheirHandler) {
  AlertScene s;
  std::vector<std::string> calls;
  auto alert = PLMAlertViewController::make(
      "Error", "<b>bold</b> text", [&](bool ok) { calls.push_back(ok ? "done" : "done-false"); },
      [&](bool ok) { calls.push_back(ok ? "cancel" : "cancel-false"); }, true);
  s.present(alert);
  PLMAlertView& v = alert->alertView();
  EXPECT_EQ(v.alertStyle(), 1u);
  // The HTML source shows as plain text in the two-button form.
  EXPECT_EQ(v.messageLabel()->text(), "<b>bold</b> text");
  EXPECT_FALSE(v.imageView());
  alert->setAlertImage(PLMUIImage::systemImage("gear"));  // no image view: nothing changes
  // Done on the left half, cancel on the right half.
  PLMRect done = alertFrame(s.ui, v.doneButton()), cancel = alertFrame(s.ui, v.cancelButton());
  PLMRect panel = alertFrame(s.ui, v.alertContainerView());
  EXPECT_EQ(panel.width(), 320);
  EXPECT_EQ(done.minX(), panel.minX());
  EXPECT_EQ(cancel.maxX(), panel.maxX());
  EXPECT_EQ(done.width(), 160);
  EXPECT_EQ(cancel.width(), 160);
  EXPECT_EQ(panel.midY(), s.ui.window().bounds().height() / 2);
  EXPECT_TRUE(s.ui.findText("OK"));
  EXPECT_TRUE(s.ui.tapText("Cancel"));
  // The handler runs after the dismissal, once.
  EXPECT_TRUE(calls.empty());
  s.ui.advance(1);
  EXPECT_EQ(calls, std::vector<std::string>{"cancel"});
  EXPECT_FALSE(s.root->presentedViewController());
  s.ui.advance(5);
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(PLMAlertViewControllerTest, OneButtonFormShowsImageTitleAndHTML) {
  AlertScene s;
  int done = 0;
  auto alert = PLMAlertViewController::make(
      "Task result", "<p>Exit <span style=\"color:#FF0000\">blocked</span></p>", [&](bool) { done++; }, nullptr, true);
  s.present(alert);
  PLMAlertView& v = alert->alertView();
  EXPECT_EQ(v.alertStyle(), 0u);
  alert->setAlertImage(PLMUIImage::systemImage("gear"));
  ASSERT_TRUE(v.imageView());
  EXPECT_TRUE(v.imageView()->image());
  PLMRect image = alertFrame(s.ui, v.imageView()), title = alertFrame(s.ui, v.titleLabel());
  EXPECT_EQ(image.width(), 36);
  EXPECT_EQ(title.minX(), image.maxX() + 8);
  EXPECT_EQ(alertFrame(s.ui, v.doneButton()).width(), 320);
  ASSERT_TRUE(v.messageLabel()->attributedText());
  EXPECT_EQ(v.messageLabel()->attributedText()->string(), "Exit blocked\n");
  EXPECT_TRUE(s.ui.tapText("OK"));
  s.ui.advance(1);
  EXPECT_EQ(done, 1);
}

// A task's output far taller than the screen: the alert stays inside the screen with
// its button on it, the message scrolls; a short message keeps its own height.
TEST_F(PLMAlertViewControllerTest, ALongMessageScrollsAndTheButtonStaysOnScreen) {
  std::string output;
  for (int i = 0; i < 400; i++) output += "line " + std::to_string(i) + " of the task's output\n";
  for (const bool twoButtons : {false, true}) {
    SCOPED_TRACE(twoButtons ? "two buttons" : "one button");
    AlertScene s;
    int done = 0;
    PLMAlertViewController::Handler cancel;
    if (twoButtons) cancel = [](bool) {};
    auto alert = PLMAlertViewController::make(
        "Task result", output, [&](bool) { done++; }, cancel, false);
    s.present(alert);
    s.ui.settle();
    PLMAlertView& v = alert->alertView();
    const double height = s.ui.window().bounds().height();
    const PLMRect panel = alertFrame(s.ui, v.alertContainerView());
    EXPECT_GE(panel.minY(), 0);
    EXPECT_LE(panel.maxY(), height);
    const PLMRect button = alertFrame(s.ui, v.doneButton());
    EXPECT_LE(button.maxY(), height);
    auto* scroll = dynamic_cast<PLMUIScrollView*>(v.messageLabel()->superview());
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(scroll->isScrollEnabled());
    EXPECT_GT(scroll->bounds().height(), 100) << "the message keeps the room left";
    EXPECT_GT(scroll->contentSize().height, scroll->bounds().height());
    EXPECT_TRUE(s.ui.tapText("OK"));
    s.ui.advance(1);
    EXPECT_EQ(done, 1);
  }
  AlertScene s;
  auto alert = PLMAlertViewController::make(
      "Task result", "one line", [](bool) {}, nullptr, false);
  s.present(alert);
  s.ui.settle();
  auto* scroll = dynamic_cast<PLMUIScrollView*>(alert->alertView().messageLabel()->superview());
  ASSERT_NE(scroll, nullptr);
  EXPECT_FALSE(scroll->isScrollEnabled());
  EXPECT_NEAR(scroll->bounds().height(), alert->alertView().messageLabel()->frame().height(), 0.5);
  EXPECT_GT(scroll->bounds().height(), 10);
}

// Escape answers as Cancel does, or as the one OK; the alerts keep the keyboard while
// they are shown, the banner does not.
TEST_F(PLMAlertViewControllerTest, EscapeAnswersTheAlertsAndTheyKeepTheKeyboard) {
  struct Case {
    const char* name;
    bool twoButtons;
    const char* answered;
  } cases[] = {{"one button", false, "done"}, {"two buttons", true, "cancel"}};
  for (const auto& c : cases) {
    AlertScene s;
    std::vector<std::string> calls;
    PLMAlertViewController::Handler cancel;
    if (c.twoButtons) cancel = [&](bool) { calls.push_back("cancel"); };
    auto alert = PLMAlertViewController::make(
        "Title", "Text", [&](bool) { calls.push_back("done"); }, cancel);
    s.present(alert);
    EXPECT_TRUE(alert->view()->accessibilityViewIsModal()) << c.name;
    EXPECT_TRUE(PLMUIEscapeTopPresentation()) << c.name;
    s.ui.advance(1);
    EXPECT_EQ(calls, std::vector<std::string>{c.answered}) << c.name;
    EXPECT_FALSE(s.root->presentedViewController()) << c.name;
  }
  AlertScene s;
  auto banner = PLMAlertViewController::makeBanner("Rule mode", "Filters decide.", [](bool) {});
  s.present(banner);
  EXPECT_FALSE(banner->view()->accessibilityViewIsModal());
}

TEST_F(PLMAlertViewControllerTest, OnlyOpaquePureBlackAndWhiteTakeTheLabelColour) {
  struct Case {
    const char* html;
    bool label;  // the text takes the label colour
  };
  const Case cases[] = {
      {"plain", true},
      {"<font color=\"#000000\">x</font>", true},
      {"<span style=\"color: white\">x</span>", true},
      {"<span style=\"color:#FF0000\">x</span>", false},
      {"<span style=\"color: rgba(0, 0, 0, 0.5)\">x</span>", false},
      {"<span style=\"color:#000000fe\">x</span>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    auto message = PLMAlertViewController::htmlMessage(c.html);
    ASSERT_TRUE(message);
    ASSERT_FALSE(message->runs().empty());
    const auto& color = message->runs().front().attributes.foregroundColor;
    ASSERT_TRUE(color);
    PLMUITraitCollection dark;
    dark.userInterfaceStyle = PLMUIUserInterfaceStyle::Dark;
    bool label = color->kind() != PLMUIColor::Kind::Fixed && color->isEqual(*PLMUIColor::labelColor(), {}) &&
                 color->isEqual(*PLMUIColor::labelColor(), dark);
    EXPECT_EQ(label, c.label);
  }
  // A document that is not UTF-8 cannot be imported: the message stays empty.
  EXPECT_FALSE(PLMAlertViewController::htmlMessage(std::string("caf\xe9")));
}

TEST_F(PLMAlertViewControllerTest, HTMLImportKeepsTextAndDropsWhatIsNotText) {
  struct Case {
    const char* html;
    const char* text;
  };
  const Case cases[] = {
      {"<html><head><title>T</title><style>p{}</style></head><body><p>a</p><p>b</p></body></html>", "a\nb\n"},
      {"one<br>two", "one\ntwo"},
      {"  many   spaces\n here ", "many spaces here"},
      {"&lt;tag&gt; &amp; &#65;&#x42; &bogus;", "<tag> & AB &bogus;"},
      {"<script>alert(1)</script>shown<!-- hidden -->", "shown"},
      {"<ul><li>x</li><li>y</li></ul>", "\u2022\tx\n\u2022\ty\n"},
      {"a < b", "a < b"},
      {"<pre>  kept\n  lines</pre>", "  kept\n  lines\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    auto text = PLMUIAttributedStringFromHTML(c.html);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->string(), c.text);
  }
  // Nesting far deeper than any message is read without growing without bound.
  std::string deep;
  for (int i = 0; i < 100000; i++) deep += "<b>";
  deep += "deep";
  auto text = PLMUIAttributedStringFromHTML(deep);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->string(), "deep");
  EXPECT_TRUE(text->runs().front().attributes.font->weight() == PLMUIFontWeight::Bold);
}

TEST_F(PLMAlertViewControllerTest, TheBannerDropsInThenHidesAndDismissesItself) {
  AlertScene s;
  std::vector<bool> calls;
  auto banner =
      PLMAlertViewController::makeBanner("Rule mode", "Filters decide.", [&](bool ok) { calls.push_back(ok); });
  banner->setAlertPresentationStyle(2);
  EXPECT_EQ(banner->presentedAnimatedTransitioning()->animatedTransitioningStyle(), 2u);
  EXPECT_EQ(banner->dismissedAnimatedTransitioning()->animatedTransitioningStyle(), 1u);
  s.present(banner);
  PLMAlertView& v = banner->alertView();
  EXPECT_EQ(v.alertStyle(), 2u);
  EXPECT_FALSE(v.doneButton());
  EXPECT_FALSE(v.imageView());
  // It hangs from the top, inset by the side distance.
  PLMRect blur = alertFrame(s.ui, v.alertBlurView());
  EXPECT_EQ(blur.minY(), 8);
  EXPECT_EQ(blur.minX(), 10);
  EXPECT_EQ(blur.maxX(), s.ui.window().bounds().width() - 10);
  EXPECT_TRUE(v.transform().isIdentity());
  s.ui.advance(1.0);
  EXPECT_TRUE(calls.empty());
  // After two seconds: the shadow goes, the blur fades, the panel fades, the container
  // slides up by its height; then the dismissal and the handler, once.
  s.ui.advance(1.05);
  EXPECT_EQ(v.alertContainerView()->layer().shadowOpacity(), 0);
  s.ui.advance(0.3);
  EXPECT_EQ(v.alertBlurView()->effect().kind, PLMUIVisualEffect::Kind::None);
  EXPECT_EQ(v.alertPanel()->alpha(), 0);
  EXPECT_EQ(v.alertContainerView()->transform().ty, -v.alertContainerView()->bounds().height());
  s.ui.advance(1);
  EXPECT_EQ(calls, std::vector<bool>{true});
  EXPECT_FALSE(s.root->presentedViewController());
}

TEST_F(PLMAlertViewControllerTest, DismissingTwiceRunsTheSecondBlockAtOnce) {
  AlertScene s;
  int completions = 0, dismissals = 0;
  auto alert = PLMAlertViewController::make(
      "Tips", "Text", [](bool) {}, nullptr);
  s.present(alert);
  alert->dismissWithCompletion([&] { completions++; });
  s.ui.advance(0.3);  // hidden, the dismissal runs
  ASSERT_TRUE(alert->isBeingDismissed());
  alert->dismissWithCompletion([&] { dismissals++; });
  EXPECT_EQ(dismissals, 1);  // at once
  s.ui.advance(1);
  EXPECT_EQ(completions, 1);
  EXPECT_FALSE(s.root->presentedViewController());
}

TEST_F(PLMAlertViewControllerTest, AGoneBannerCallsNothing) {
  std::vector<bool> calls;
  {
    AlertScene s;
    auto banner = PLMAlertViewController::makeBanner("Mode", "Direct", [&](bool ok) { calls.push_back(ok); });
    s.present(banner);
    s.root->dismissViewControllerAnimated(false);
    s.ui.settle();
    banner.reset();
    s.ui.advance(3);
  }
  EXPECT_TRUE(calls.empty());
}
