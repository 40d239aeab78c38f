// Frames from constraints: intrinsic sizes and their priorities, constraints swapped
// at run time, guides, self-sizing and a layout outside any window.
#include <gtest/gtest.h>

#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/platform/PLMUIViewController.h"

namespace {

class Screen : public PLMUIViewController {
 public:
  std::function<void(PLMUIView&)> build;
  void viewDidLoad() override {
    if (build) build(*view());
  }
};

std::shared_ptr<Screen> screenWith(std::function<void(PLMUIView&)> build) {
  auto s = std::make_shared<Screen>();
  s->build = std::move(build);
  return s;
}

}  // namespace

TEST(PLMUILayoutTest, IntrinsicSizesAndPinnedEdgesGiveTheFrames) {
  PLMUIHeadless ui;
  std::shared_ptr<PLMUILabel> title;
  std::shared_ptr<PLMUIButton> button;
  ui.setRoot(screenWith([&](PLMUIView& root) {
    title = std::make_shared<PLMUILabel>();
    title->setText("Servers");
    title->setFont(PLMUIFont::systemFont(23, PLMUIFontWeight::Bold));
    title->setTranslatesAutoresizingMaskIntoConstraints(false);
    root.addSubview(title);
    button = PLMUIButton::buttonWithType(PLMUIButtonType::System);
    button->setTitle("Edit");
    button->setTranslatesAutoresizingMaskIntoConstraints(false);
    root.addSubview(button);
    PLMUILayoutConstraint::activate({
        title->leftAnchor().constraintEqualTo(root.leftAnchor(), 18),
        title->topAnchor().constraintEqualTo(root.safeAreaLayoutGuide().topAnchor(), 25),
        button->rightAnchor().constraintEqualTo(root.rightAnchor(), -18),
        button->centerYAnchor().constraintEqualTo(title->centerYAnchor()),
    });
  }));
  PLMUIFontPtr font = PLMUIFont::systemFont(23, PLMUIFontWeight::Bold);
  PLMRect t = title->frame();
  EXPECT_EQ(t.minX(), 18);
  EXPECT_EQ(t.minY(), 25);
  EXPECT_NEAR(t.width(), std::ceil(font->widthOfText("Servers") * 2) / 2, 0.51);
  EXPECT_NEAR(t.height(), font->lineHeight(), 0.51);
  PLMRect b = button->frame();
  EXPECT_EQ(b.maxX(), 390 - 18);
  EXPECT_NEAR(b.midY(), t.midY(), 0.51);
  EXPECT_GT(b.width(), 20);
  // A top inset of the screen moves what hangs on the safe area.
  PLMUIApplication::shared().setScreenSafeAreaInsets({47, 0, 34, 0});
  ui.settle();
  EXPECT_EQ(title->frame().minY(), 47 + 25);
  PLMUIApplication::shared().setScreenSafeAreaInsets({});
}

// Tabular figures are measured as the page draws them (font-variant-numeric: tabular-nums):
// the sans face's tabular digits are all wider than its plain zero, so a running time
// measured with plain zeros lost its last digit. Widths as chromium lays out Debian's
// Inter Regular at 34 px.
TEST(PLMUILayoutTest, TabularDigitsMeasureAsThePageDrawsThem) {
  if (PLMUIFontFilePath(PLMUIFontDesign::System, PLMUIFontWeight::Regular, false).empty())
    GTEST_SKIP() << "no sans face installed";
  const PLMUIFontPtr tabular = PLMUIFont::monospacedDigitSystemFont(34);
  struct Case {
    const char* text;
    double width;
  };
  const Case cases[] = {{"0", 22.03}, {"1", 22.03}, {"4", 22.03}, {"00:00:30", 150.875}, {"100:00:00", 172.9}};
  for (const Case& c : cases) EXPECT_NEAR(tabular->widthOfText(c.text), c.width, 0.05) << c.text;
  EXPECT_NEAR(PLMUIFont::systemFont(34)->widthOfText("1"), 15.797, 0.05);  // plain figures stay plain
}

// A one-line label of a very long text (a rule of a hundred thousand characters) keeps
// the most that fits: one character more would not, in each way of cutting it.
TEST(PLMUILayoutTest, ALongLineIsCutToTheMostThatFits) {
  const PLMUIFontPtr font = PLMUIFont::systemFont(15);
  std::string text;
  for (int i = 0; i < 20000; i++) text += "ab d ";
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Case {
    PLMUILineBreakMode mode;
    std::function<std::string(size_t)> kept;  // the line kept with n characters of the text
  } cases[] = {
      {PLMUILineBreakMode::Clip, [&](size_t n) { return text.substr(0, n); }},
      {PLMUILineBreakMode::TruncateHead, [&](size_t n) { return ellipsis + text.substr(text.size() - n); }},
      {PLMUILineBreakMode::TruncateMiddle,
       [&](size_t n) { return text.substr(0, (n + 1) / 2) + ellipsis + text.substr(text.size() - n / 2); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.mode));
    const auto lines = PLMUIBreakLines(text, *font, 300, 1, c.mode);
    ASSERT_EQ(lines.size(), 1u);
    size_t n = 0;
    while (n < 200 && c.kept(n) != lines[0].text) n++;
    ASSERT_LT(n, 200u) << lines[0].text;
    EXPECT_LE(font->widthOfText(lines[0].text), 300);
    EXPECT_GT(font->widthOfText(c.kept(n + 1)), 300) << "one more character would fit";
  }
  const auto tail = PLMUIBreakLines(text, *font, 300, 1, PLMUILineBreakMode::TruncateTail);
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_EQ(tail[0].text.substr(tail[0].text.size() - ellipsis.size()), ellipsis);
  EXPECT_LE(font->widthOfText(tail[0].text), 300);
  EXPECT_GT(tail[0].text.size(), 30u);
}

TEST(PLMUILayoutTest, PrioritiesDecideBetweenHuggingAndCompression) {
  PLMUIHeadless ui;
  std::shared_ptr<PLMUILabel> name, value;
  ui.setRoot(screenWith([&](PLMUIView& root) {
    auto row = std::make_shared<PLMUIView>(PLMRect{0, 100, 240, 44});
    root.addSubview(row);
    name = std::make_shared<PLMUILabel>();
    name->setText("Outbound mode");
    value = std::make_shared<PLMUILabel>();
    value->setText("a rather long value that cannot fit");
    for (auto& l : {name, value}) {
      l->setTranslatesAutoresizingMaskIntoConstraints(false);
      row->addSubview(l);
    }
    // The name is never compressed; the value yields.
    name->setContentCompressionResistancePriority(1000, PLMUILayoutAxis::Horizontal);
    PLMUILayoutConstraint::activate({
        name->leftAnchor().constraintEqualTo(row->leftAnchor(), 18),
        name->centerYAnchor().constraintEqualTo(row->centerYAnchor()),
        value->leftAnchor().constraintGreaterThanOrEqualTo(name->rightAnchor(), 2),
        value->rightAnchor().constraintEqualTo(row->rightAnchor(), -18),
        value->centerYAnchor().constraintEqualTo(row->centerYAnchor()),
    });
  }));
  PLMRect n = name->frame(), v = value->frame();
  EXPECT_NEAR(n.width(), name->intrinsicContentSize().width, 0.51);
  EXPECT_EQ(v.maxX(), 240 - 18);
  EXPECT_NEAR(v.minX(), n.maxX() + 2, 0.51);
  EXPECT_LT(v.width(), value->intrinsicContentSize().width);
  EXPECT_EQ(n.midY(), 22);
  // The value shows truncated with an ellipsis.
  auto lines = value->displayedLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find("\xE2\x80\xA6"), std::string::npos);
}

TEST(PLMUILayoutTest, ConstraintsSwappedAtRunTimeMoveTheView) {
  PLMUIHeadless ui;
  std::shared_ptr<PLMUIView> pill;
  PLMUILayoutConstraintPtr compact;
  PLMUIView* rootView = nullptr;
  ui.setRoot(screenWith([&](PLMUIView& root) {
    rootView = &root;
    pill = std::make_shared<PLMUIView>();
    pill->setTranslatesAutoresizingMaskIntoConstraints(false);
    root.addSubview(pill);
    compact = pill->widthAnchor().constraintEqualToConstant(56);
    PLMUILayoutConstraint::activate({
        pill->rightAnchor().constraintEqualTo(root.rightAnchor(), -18),
        pill->heightAnchor().constraintEqualToConstant(56),
        pill->centerYAnchor().constraintEqualTo(root.bottomAnchor(), -54.33),
        compact,
    });
  }));
  EXPECT_EQ(pill->frame().width(), 56);
  EXPECT_EQ(pill->frame().maxX(), 372);
  compact->setActive(false);
  auto expanded = pill->leftAnchor().constraintEqualTo(rootView->leftAnchor(), 18);
  expanded->setActive(true);
  ui.settle();
  EXPECT_EQ(pill->frame().minX(), 18);
  EXPECT_EQ(pill->frame().width(), 390 - 36);
  // A constant changed at run time, and a priority below required that yields.
  expanded->setConstant(30);
  auto wish = pill->widthAnchor().constraintEqualToConstant(500)->withPriority(999);
  wish->setActive(true);
  ui.settle();
  EXPECT_EQ(pill->frame().minX(), 30);
  EXPECT_EQ(pill->frame().width(), 342);
  // The view leaving its superview drops the constraints to the views outside.
  pill->removeFromSuperview();
  EXPECT_FALSE(expanded->isActive());
  EXPECT_TRUE(wish->isActive());  // it names the pill alone
}

// A new root is solved afresh: it takes its frames, its wishes below required with them,
// and a view the window holds beside the root keeps its place and still follows its
// constraints.
TEST(PLMUILayoutTest, ANewRootIsLaidOutAndTheWindowsOwnViewsStay) {
  PLMUIHeadless ui;
  std::shared_ptr<PLMUIView> oldBar;
  ui.setRoot(screenWith([&](PLMUIView& root) {
    oldBar = std::make_shared<PLMUIView>();
    oldBar->setTranslatesAutoresizingMaskIntoConstraints(false);
    root.addSubview(oldBar);
    PLMUILayoutConstraint::activate({
        oldBar->leftAnchor().constraintEqualTo(root.leftAnchor(), 40),
        oldBar->topAnchor().constraintEqualTo(root.topAnchor(), 100),
        oldBar->widthAnchor().constraintEqualToConstant(120),
        oldBar->heightAnchor().constraintEqualToConstant(30),
    });
  }));
  auto banner = std::make_shared<PLMUIView>();
  banner->setTranslatesAutoresizingMaskIntoConstraints(false);
  ui.window().addSubview(banner);
  auto bannerHeight = banner->heightAnchor().constraintEqualToConstant(50);
  PLMUILayoutConstraint::activate({
      banner->leftAnchor().constraintEqualTo(ui.window().leftAnchor()),
      banner->rightAnchor().constraintEqualTo(ui.window().rightAnchor()),
      banner->bottomAnchor().constraintEqualTo(ui.window().bottomAnchor()),
      bannerHeight,
  });
  ui.settle();
  EXPECT_EQ(banner->frame(), (PLMRect{0, 794, 390, 50}));

  std::shared_ptr<PLMUIView> bar;
  ui.setRoot(screenWith([&bar](PLMUIView& root) {
    bar = std::make_shared<PLMUIView>();
    bar->setTranslatesAutoresizingMaskIntoConstraints(false);
    root.addSubview(bar);
    // Only a wish places its width.
    PLMUILayoutConstraint::activate({
        bar->leftAnchor().constraintEqualTo(root.leftAnchor(), 18),
        bar->topAnchor().constraintEqualTo(root.topAnchor(), 60),
        bar->heightAnchor().constraintEqualToConstant(44),
        bar->widthAnchor().constraintGreaterThanOrEqualToConstant(80),
        bar->widthAnchor().constraintEqualToConstant(200)->withPriority(250),
    });
  }));
  ui.settle();
  EXPECT_EQ(bar->frame(), (PLMRect{18, 60, 200, 44}));
  EXPECT_FALSE(oldBar->window());
  EXPECT_EQ(banner->frame(), (PLMRect{0, 794, 390, 50}));
  bannerHeight->setConstant(80);
  ui.settle();
  EXPECT_EQ(banner->frame(), (PLMRect{0, 764, 390, 80}));
}

TEST(PLMUILayoutTest, SelfSizingFollowsWrappedText) {
  auto content = std::make_shared<PLMUIView>(PLMRect{0, 0, 300, 10});
  auto label = std::make_shared<PLMUILabel>();
  label->setNumberOfLines(0);
  label->setFont(PLMUIFont::systemFont(13));
  label->setText("A footer that explains a setting in more words than fit on one line of the sheet.");
  label->setTranslatesAutoresizingMaskIntoConstraints(false);
  content->addSubview(label);
  PLMUILayoutConstraint::activate({
      label->leftAnchor().constraintEqualTo(content->leftAnchor(), 18),
      label->rightAnchor().constraintEqualTo(content->rightAnchor(), -18),
      label->topAnchor().constraintEqualTo(content->topAnchor(), 8),
      label->bottomAnchor().constraintEqualTo(content->bottomAnchor(), -25),
  });
  PLMSize fitted = content->systemLayoutSizeFittingSize({300, 0}, PLMUILayoutPriority::Required,
                                                        PLMUILayoutPriority::FittingSizeLevel);
  auto lines = PLMUIBreakLines(label->text(), *label->font(), 264, 0, PLMUILineBreakMode::WordWrap);
  ASSERT_GT(lines.size(), 1u);
  EXPECT_EQ(fitted.width, 300);
  EXPECT_NEAR(fitted.height, 8 + 25 + std::ceil(lines.size() * label->font()->lineHeight() * 2) / 2, 0.51);
  // Laid out outside a window, the label takes the width the constraints give.
  content->layoutIfNeeded();
  EXPECT_EQ(label->frame().width(), 264);
}

TEST(PLMUILayoutTest, AViewPlacedByHandKeepsItsConstrainedContentWhenItComesBack) {
  // A table's cell leaves the tree for the reuse pool and comes back at another row.
  PLMUIHeadless ui;
  auto screen = screenWith([](PLMUIView&) {});
  ui.setRoot(screen);
  auto cell = std::make_shared<PLMUIView>(PLMRect{0, 20, 300, 52});
  auto label = std::make_shared<PLMUILabel>();
  label->setText("Dark");
  label->setTranslatesAutoresizingMaskIntoConstraints(false);
  cell->addSubview(label);
  PLMUILayoutConstraint::activate({label->leftAnchor().constraintEqualTo(cell->leftAnchor(), 56),
                                   label->centerYAnchor().constraintEqualTo(cell->centerYAnchor())});
  screen->view()->addSubview(cell);
  ui.settle();
  double y = label->frame().minY();
  EXPECT_EQ(label->frame().minX(), 56);
  cell->removeFromSuperview();
  ui.settle();
  cell->setFrame({0, 124, 300, 52});
  screen->view()->addSubview(cell);
  ui.settle();
  EXPECT_EQ(label->frame().minX(), 56);
  EXPECT_EQ(label->frame().minY(), y);
  EXPECT_EQ(ui.frameInWindow(label.get()).minY(), 124 + y);
}

TEST(PLMUILayoutTest, AViewOnItsReadableGuideSettlesWhenReAddedWithoutConstraints) {
  // A panel whose text hangs on its readable-content guide leaves the tree (its
  // constraints to the old superview go with it) and comes back with none: only its
  // content decides its size, and the readable width must not feed back into it.
  struct Case {
    const char* text;
    PLMSize screen;
  };
  const Case cases[] = {
      {"short", {390, 844}},
      {"a line of text wider than the readable width, so that the guide's cap applies to it "
       "and the label is compressed to the cap",
       {1024, 768}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PLMUIHeadless ui(c.screen);
    auto screen = screenWith([](PLMUIView&) {});
    ui.setRoot(screen);
    auto panel = std::make_shared<PLMUIView>(PLMRect{});
    panel->setTranslatesAutoresizingMaskIntoConstraints(false);
    auto label = std::make_shared<PLMUILabel>();
    label->setText(c.text);
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    panel->addSubview(label);
    PLMUILayoutConstraint::activate({
        label->leftAnchor().constraintEqualTo(panel->readableContentGuide().leftAnchor()),
        label->rightAnchor().constraintEqualTo(panel->readableContentGuide().rightAnchor()),
        label->topAnchor().constraintEqualTo(panel->readableContentGuide().topAnchor()),
    });
    PLMUIView& root = *screen->view();
    root.addSubview(panel);
    PLMUILayoutConstraint::activate({panel->leftAnchor().constraintEqualTo(root.leftAnchor()),
                                     panel->rightAnchor().constraintEqualTo(root.rightAnchor()),
                                     panel->topAnchor().constraintEqualTo(root.topAnchor()),
                                     panel->bottomAnchor().constraintEqualTo(root.bottomAnchor())});
    ui.settle();
    EXPECT_EQ(panel->frame().width(), c.screen.width);
    panel->removeFromSuperview();
    ui.settle();
    root.addSubview(panel);
    ui.settle();
    // Settled: further layout passes move nothing.
    PLMRect panelFrame = panel->frame(), labelFrame = label->frame();
    for (int i = 0; i < 3; i++) {
      ui.window().setNeedsConstraintUpdate();
      panel->setNeedsLayout();
      PLMUIApplication::shared().commit();
    }
    EXPECT_EQ(panel->frame(), panelFrame);
    EXPECT_EQ(label->frame(), labelFrame);
    // The label keeps within the readable cap and the panel holds it with its margins.
    EXPECT_LE(label->frame().width(), 672);
    EXPECT_GE(panel->frame().width(), label->frame().width());
    EXPECT_EQ(ui.frameInWindow(label.get()).minX() - ui.frameInWindow(panel.get()).minX(),
              panel->readableContentGuide().layoutFrame().x);
  }
}

TEST(PLMUILayoutTest, SheetsFloatAsCentredCardsOnALargeScreenAndCoverAPhone) {
  class Counting : public Screen {
   public:
    int disappeared = 0;
    void viewWillDisappear(bool) override { disappeared++; }
  };
  using Style = PLMUIModalPresentationStyle;
  struct Case {
    PLMSize screen;
    Style style;
    PLMRect frame;  // in the window
    bool covers;    // the screen beneath leaves
  };
  const Case cases[] = {
      {{390, 844}, Style::Automatic, {0, 0, 390, 844}, true},
      {{390, 844}, Style::FormSheet, {0, 0, 390, 844}, true},
      {{1024, 768}, Style::Automatic, {160, 24, 704, 720}, false},
      {{1024, 768}, Style::PageSheet, {160, 24, 704, 720}, false},
      {{1024, 768}, Style::FormSheet, {242, 74, 540, 620}, false},
      {{1024, 768}, Style::FullScreen, {0, 0, 1024, 768}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.screen.width << " style " << static_cast<int>(c.style));
    PLMUIHeadless ui(c.screen);
    auto below = std::make_shared<Counting>();
    ui.setRoot(below);
    std::shared_ptr<PLMUILabel> done;
    auto sheet = screenWith([&](PLMUIView& root) {
      done = std::make_shared<PLMUILabel>();
      done->setText("Done");
      done->setTranslatesAutoresizingMaskIntoConstraints(false);
      root.addSubview(done);
      PLMUILayoutConstraint::activate({done->rightAnchor().constraintEqualTo(root.rightAnchor(), -18),
                                       done->bottomAnchor().constraintEqualTo(root.bottomAnchor(), -18)});
    });
    sheet->setModalPresentationStyle(c.style);
    ui.present(sheet);
    EXPECT_EQ(ui.frameInWindow(sheet->view().get()), c.frame);
    EXPECT_EQ(below->disappeared, c.covers ? 1 : 0);
    EXPECT_EQ(ui.frameInWindow(done.get()).maxX(), c.frame.maxX() - 18);
    EXPECT_EQ(ui.frameInWindow(done.get()).maxY(), c.frame.maxY() - 18);
    // A card clips its content to its rounded corners.
    EXPECT_EQ(sheet->view()->clipsToBounds(), !c.covers);
    if (!c.covers) {
      // A wider page keeps the card centred.
      ui.setScreenSize({1366, 1024});
      PLMRect wide = ui.frameInWindow(sheet->view().get());
      EXPECT_EQ(wide.midX(), 683);
      EXPECT_EQ(wide.width(), c.frame.width());
      EXPECT_EQ(ui.frameInWindow(done.get()).maxX(), wide.maxX() - 18);
    } else {
      // A sheet that covers the page follows it to its new size.
      const PLMSize wider{c.screen.width + 300, c.screen.height - 44};
      ui.setScreenSize(wider);
      EXPECT_EQ(ui.frameInWindow(sheet->view().get()), (PLMRect{0, 0, wider.width, wider.height}));
      EXPECT_EQ(ui.frameInWindow(done.get()).maxX(), wider.width - 18);
    }
    sheet->dismissViewControllerAnimated(false);
    ui.settle();
  }
}

// A one-line label's image attachment takes its bounds' width and height, so a byte
// count behind its mark is not cut off; without attachments the size is the text's.
TEST(PLMUILayoutTest, AOneLineLabelMeasuresItsAttachmentsAtTheirWidth) {
  const auto font = PLMUIFont::systemFont(12, PLMUIFontWeight::Regular);
  PLMUILabel plain;
  plain.setFont(font);
  plain.setText("64KB");
  const double text = plain.intrinsicContentSize().width;
  ASSERT_GT(text, 0);
  for (const double mark : {20.0, 40.0}) {
    PLMUILabel marked;
    marked.setFont(font);
    auto s = PLMUIAttributedString::attachment(nullptr, {0, -6, mark, 20});
    s.append("64KB", PLMUITextAttributes{.font = font});
    marked.setAttributedText(s);
    EXPECT_NEAR(marked.intrinsicContentSize().width, text + mark, 1) << mark;
    EXPECT_NEAR(marked.sizeThatFits({0, 0}).width, text + mark, 1) << mark;
    EXPECT_GE(marked.intrinsicContentSize().height, 20) << mark;
  }
}

// A one-line label whose runs have fonts of their own is as wide as each run in its
// font: a small type name followed by larger text is not measured short (and cut).
TEST(PLMUILayoutTest, AOneLineLabelMeasuresEachRunInItsOwnFont) {
  const auto small = PLMUIFont::systemFont(9, PLMUIFontWeight::Bold);
  const auto large = PLMUIFont::systemFont(15, PLMUIFontWeight::Regular);
  auto width = [](const std::string& text, const PLMUIFontPtr& font) {
    PLMUILabel l;
    l.setFont(font);
    l.setText(text);
    return l.intrinsicContentSize().width;
  };
  struct Case {
    const char* name;
    PLMUIFontPtr first, second, label;
  } cases[] = {
      {"small then large", small, large, small},
      {"large then small", large, small, small},
      {"second run in the label's font", small, nullptr, large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PLMUILabel label;
    label.setFont(c.label);
    PLMUIAttributedString s("TROJAN", {.font = c.first});
    s.append(" UDP TLS UNVERIFIED ", {.font = c.second});
    label.setAttributedText(s);
    const double expected = width("TROJAN", c.first) + width(" UDP TLS UNVERIFIED ", c.second ? c.second : c.label);
    EXPECT_NEAR(label.intrinsicContentSize().width, expected, 1);
    EXPECT_NEAR(label.sizeThatFits({0, 0}).width, expected, 1);
  }
}
