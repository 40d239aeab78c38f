// The headless face driving controls, tables, alerts, menus, gestures, appearance and
// the virtual clock as a person's touches would.
#include "ui/platform/PLMUIHeadless.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ui/platform/PLMUIClock.h"
#include "ui/platform/PLMUIFont.h"
#include "ui/platform/PLMUITableView.h"

namespace {

class ListScreen : public PLMUIViewController, public PLMUITableViewDataSource, public PLMUITableViewDelegate {
 public:
  int64_t rows = 10000;
  std::vector<PLMIndexPath> selected;
  std::vector<std::string> swiped;
  std::shared_ptr<PLMUITableView> table;
  std::function<PLMUITableViewCellPtr(const std::string&)> makeCell = [](const std::string& id) {
    return std::make_shared<PLMUITableViewCell>(PLMUITableViewCellStyle::Default, id);
  };
  void loadView() override {
    table = std::make_shared<PLMUITableView>(PLMRect{0, 0, 390, 844}, PLMUITableViewStyle::Plain);
    table->registerCell("row", [this](const std::string& id) { return makeCell(id); });
    table->setEstimatedRowHeight(44);
    setView(table);
  }
  void viewDidLoad() override {
    auto self = std::static_pointer_cast<ListScreen>(shared_from_this());
    table->setDataSource(std::weak_ptr<PLMUITableViewDataSource>(self));
    table->setTableDelegate(std::weak_ptr<PLMUITableViewDelegate>(self));
  }
  int64_t numberOfRowsInSection(PLMUITableView&, int64_t) override { return rows; }
  PLMUITableViewCellPtr cellForRowAtIndexPath(PLMUITableView& t, const PLMIndexPath& ip) override {
    auto cell = t.dequeueReusableCell("row", ip);
    cell->textLabel()->setText("Row " + std::to_string(ip.row));
    return cell;
  }
  double heightForRowAtIndexPath(PLMUITableView&, const PLMIndexPath&) override { return 44; }
  void didSelectRowAtIndexPath(PLMUITableView&, const PLMIndexPath& ip) override { selected.push_back(ip); }
  std::optional<PLMUISwipeActionsConfiguration> trailingSwipeActionsForRowAtIndexPath(PLMUITableView&,
                                                                                      const PLMIndexPath& ip) override {
    PLMUISwipeActionsConfiguration c;
    c.actions.push_back(
        PLMUIContextualAction::make(PLMUIContextualAction::Style::Destructive, "Delete",
                                    [this, ip](PLMUIContextualAction&, PLMUIView&, std::function<void(bool)> done) {
                                      swiped.push_back("Delete " + std::to_string(ip.row));
                                      done(true);
                                    }));
    return c;
  }
};

}  // namespace

TEST(PLMUIHeadlessTest, ATableOfTenThousandRowsShowsOnlyWhatIsInView) {
  PLMUIHeadless ui;
  auto screen = std::make_shared<ListScreen>();
  ui.setRoot(screen);
  EXPECT_EQ(screen->table->contentSize().height, 44 * 10000);
  size_t shown = screen->table->visibleCells().size();
  EXPECT_GE(shown, 19u);
  EXPECT_LE(shown, 21u);
  ASSERT_NE(ui.findText("Row 0"), nullptr);
  EXPECT_TRUE(ui.tapText("Row 3"));
  ASSERT_EQ(screen->selected.size(), 1u);
  EXPECT_EQ(screen->selected[0].row, 3);
  EXPECT_TRUE(screen->table->cellForRowAtIndexPath({0, 3})->isSelected());
  // Scrolled far down, the cells of the top rows are reused for the rows in view.
  ui.scrollTo(screen->table.get(), {0, 44 * 5000});
  EXPECT_EQ(ui.findText("Row 0"), nullptr);
  ASSERT_NE(ui.findText("Row 5000"), nullptr);
  EXPECT_EQ(ui.frameInWindow(ui.findText("Row 5000")->superview()->superview()).minY(), 0);
  EXPECT_LE(screen->table->visibleCells().size(), 21u);
  // A drag scrolls back up by the finger's travel; a tap on a row selects it.
  ui.drag({200, 400}, {200, 620}, 10, 0.5);
  ui.advance(3);
  EXPECT_LT(screen->table->contentOffset().y, 44 * 5000 - 200);
  EXPECT_EQ(screen->selected.size(), 1u);  // a drag is no tap
}

// A reload of a shown table hands its cells out again where they stand: a cell taken out
// of the window and put back within one layout pass made the window's solver drop and
// re-add its constraints, which stalled the application for seconds after every saved
// configuration (every shown list reloads then). Cells the new rows do not need still go.
TEST(PLMUIHeadlessTest, AReloadReusesTheShownCellsWithoutTakingThemOutOfTheWindow) {
  struct Case {
    int64_t rowsAfter;
    size_t cellsAfter;  // cells left in the table
  };
  static int leaves = 0;
  struct Cell : PLMUITableViewCell {
    using PLMUITableViewCell::PLMUITableViewCell;
    void willMoveToWindow(PLMUIWindow* window) override {
      if (!window) leaves++;
    }
  };
  for (const Case& c : {Case{30, 20}, Case{3, 3}}) {
    PLMUIHeadless ui;
    auto screen = std::make_shared<ListScreen>();
    screen->rows = 30;
    screen->makeCell = [](const std::string& id) {
      return std::make_shared<Cell>(PLMUITableViewCellStyle::Default, id);
    };
    ui.setRoot(screen);
    ASSERT_NE(ui.findText("Row 0"), nullptr);
    auto countCells = [&] {
      size_t n = 0;
      for (const auto& v : screen->table->subviews()) n += dynamic_cast<Cell*>(v.get()) != nullptr;
      return n;
    };
    const size_t shown = countCells();
    ASSERT_EQ(shown, screen->table->visibleCells().size());
    leaves = 0;
    screen->rows = c.rowsAfter;
    screen->table->reloadData();
    ui.settle();
    EXPECT_EQ(leaves, int(shown - std::min<size_t>(shown, c.cellsAfter))) << c.rowsAfter;
    EXPECT_EQ(countCells(), std::min<size_t>(shown, c.cellsAfter)) << c.rowsAfter;
    EXPECT_EQ(screen->table->visibleCells().size(), countCells()) << c.rowsAfter;
    EXPECT_NE(ui.findText("Row " + std::to_string(std::min<int64_t>(c.rowsAfter, 10) - 1)), nullptr);
  }
}

// Self-sizing rows of plain cells whose text label wraps: each row is as tall as its
// lines at the width the label really gets (past an accessory) plus the cell's margins,
// and the label is given every line.
TEST(PLMUIHeadlessTest, SelfSizingPlainCellsFitTheirWrappedLines) {
  struct Row {
    std::string text;
    bool accessory;
  };
  const std::vector<Row> rows{
      {"one line", false},
      {"Content-Type: application/json; charset=utf-8 and a value long enough to wrap twice over at this "
       "width, with words",
       false},
      {"the same long text beside a disclosure accessory, which takes its width from the label's line", true},
      {"a\nb\nc", false},
  };
  class Texts : public PLMUIViewController, public PLMUITableViewDataSource, public PLMUITableViewDelegate {
   public:
    explicit Texts(std::vector<Row> rows) : rows_(std::move(rows)) {}
    std::shared_ptr<PLMUITableView> table;
    void loadView() override {
      table = std::make_shared<PLMUITableView>(PLMRect{0, 0, 390, 844}, PLMUITableViewStyle::InsetGrouped);
      table->registerCell("row", [](const std::string& id) {
        return std::make_shared<PLMUITableViewCell>(PLMUITableViewCellStyle::Default, id);
      });
      table->setRowHeight(PLMUITableView::kAutomaticDimension);
      setView(table);
    }
    void viewDidLoad() override {
      auto self = std::static_pointer_cast<Texts>(shared_from_this());
      table->setDataSource(std::weak_ptr<PLMUITableViewDataSource>(self));
      table->setTableDelegate(std::weak_ptr<PLMUITableViewDelegate>(self));
    }
    int64_t numberOfRowsInSection(PLMUITableView&, int64_t) override { return int64_t(rows_.size()); }
    PLMUITableViewCellPtr cellForRowAtIndexPath(PLMUITableView& t, const PLMIndexPath& ip) override {
      auto cell = t.dequeueReusableCell("row", ip);
      cell->textLabel()->setNumberOfLines(0);
      cell->textLabel()->setText(rows_[size_t(ip.row)].text);
      cell->setAccessoryType(rows_[size_t(ip.row)].accessory ? PLMUITableViewCellAccessoryType::DisclosureIndicator
                                                             : PLMUITableViewCellAccessoryType::None);
      return cell;
    }

   private:
    std::vector<Row> rows_;
  };
  PLMUIHeadless ui;
  auto screen = std::make_shared<Texts>(rows);
  ui.setRoot(screen);
  for (size_t i = 0; i < rows.size(); i++) {
    SCOPED_TRACE(rows[i].text);
    auto cell = screen->table->cellForRowAtIndexPath({0, int64_t(i)});
    ASSERT_NE(cell, nullptr);
    const auto& label = *cell->textLabel();
    const PLMRect frame = label.frame();
    const size_t lines =
        PLMUIBreakLines(rows[i].text, *label.font(), frame.width(), 0, PLMUILineBreakMode::WordWrap).size();
    const double lineHeight = label.font()->lineHeight();
    EXPECT_GE(frame.height(), double(lines) * lineHeight - 0.5);
    EXPECT_GE(frame.minY(), 0);
    EXPECT_LE(frame.maxY(), cell->bounds().height());
    EXPECT_EQ(cell->bounds().height(), std::max(44.0, std::ceil(double(lines) * lineHeight * 2) / 2 + 22));
    // Every line shown: none cut from the label's lines.
    EXPECT_EQ(label.displayedLines().size(), lines);
  }
  EXPECT_GE(PLMUIBreakLines(rows[1].text, *screen->table->cellForRowAtIndexPath({0, 1})->textLabel()->font(), 300, 0,
                            PLMUILineBreakMode::WordWrap)
                .size(),
            3u);
}

TEST(PLMUIHeadlessTest, SwipeActionsAppearAndRunTheirHandler) {
  PLMUIHeadless ui;
  auto screen = std::make_shared<ListScreen>();
  screen->rows = 5;
  ui.setRoot(screen);
  // A leftward swipe over row 1 opens its actions.
  PLMRect row = ui.frameInWindow(screen->table->cellForRowAtIndexPath({0, 1}).get());
  ui.drag({row.maxX() - 20, row.midY()}, {row.maxX() - 160, row.midY()}, 8, 0.3);
  ASSERT_NE(ui.findText("Delete"), nullptr);
  EXPECT_TRUE(ui.tapText("Delete"));
  ASSERT_EQ(screen->swiped.size(), 1u);
  EXPECT_EQ(screen->swiped[0], "Delete 1");
  EXPECT_EQ(ui.findText("Delete"), nullptr);
  EXPECT_TRUE(screen->selected.empty());
}

TEST(PLMUIHeadlessTest, AlertsAnswerAfterTheyClose) {
  PLMUIHeadless ui;
  ui.setRoot(std::make_shared<PLMUIViewController>());
  std::vector<std::string> answers;
  auto alert = PLMUIAlertController::make("Error", "The server check timed out.", PLMUIAlertControllerStyle::Alert);
  alert->addAction(PLMUIAlertAction::make("Retry", PLMUIAlertActionStyle::Default, [&](PLMUIAlertAction& a) {
    // The alert is gone when the handler runs.
    EXPECT_EQ(ui.alert(), nullptr);
    answers.push_back(a.title());
  }));
  alert->addAction(PLMUIAlertAction::make("Done", PLMUIAlertActionStyle::Cancel));
  alert->addTextField([](PLMUITextField& f) { f.setPlaceholder("https://"); });
  ui.present(alert);
  ASSERT_EQ(ui.alert(), alert.get());
  ASSERT_NE(ui.findText("The server check timed out."), nullptr);
  EXPECT_TRUE(alert->textFields()[0]->isFirstResponder());
  EXPECT_TRUE(ui.type(alert->textFields()[0].get(), "https://example.org/icons.json"));
  EXPECT_EQ(alert->textFields()[0]->text(), "https://example.org/icons.json");
  EXPECT_FALSE(ui.answerAlert("Nope"));
  EXPECT_TRUE(ui.answerAlert("Retry"));
  EXPECT_EQ(answers, std::vector<std::string>{"Retry"});
  EXPECT_EQ(ui.alert(), nullptr);
}

// Return in a prompt's field moves to its next field, and in the last one answers with
// the preferred action, the typed texts with it; without a preferred action it answers
// nothing and the alert stays.
TEST(PLMUIHeadlessTest, ReturnInAPromptsLastFieldAnswersWithThePreferredAction) {
  PLMUIHeadless ui;
  ui.setRoot(std::make_shared<PLMUIViewController>());
  for (const bool preferred : {true, false}) {
    SCOPED_TRACE(preferred ? "an OK preferred" : "none preferred");
    std::vector<std::string> answers;
    auto alert = PLMUIAlertController::make("Sign in", "", PLMUIAlertControllerStyle::Alert);
    auto ok = PLMUIAlertAction::make("OK", PLMUIAlertActionStyle::Default, [&](PLMUIAlertAction&) {
      answers.push_back(alert->textFields()[0]->text() + "/" + alert->textFields()[1]->text());
    });
    alert->addAction(PLMUIAlertAction::make("Cancel", PLMUIAlertActionStyle::Cancel));
    alert->addAction(ok);
    if (preferred) alert->setPreferredAction(ok);
    alert->addTextField({});
    alert->addTextField({});
    ui.present(alert);
    ASSERT_TRUE(ui.type(alert->textFields()[0].get(), "me"));
    alert->textFields()[0]->returnKeyFromUser();
    EXPECT_TRUE(alert->textFields()[1]->isFirstResponder());
    EXPECT_TRUE(answers.empty());
    ASSERT_TRUE(ui.type(alert->textFields()[1].get(), "secret"));
    alert->textFields()[1]->returnKeyFromUser();
    ui.advance(1);
    if (preferred) {
      EXPECT_EQ(answers, std::vector<std::string>{"me/secret"});
      EXPECT_EQ(ui.alert(), nullptr);
    } else {
      EXPECT_TRUE(answers.empty());
      ASSERT_EQ(ui.alert(), alert.get());
      EXPECT_TRUE(ui.answerAlert("Cancel"));
    }
  }
}

// A sheet of more actions than the phone's height holds stays on screen: its first
// action is where a touch reaches it, the rest scroll, and every action can be chosen.
TEST(PLMUIHeadlessTest, ALongActionSheetScrollsInsideTheScreen) {
  PLMUIHeadless ui;
  ui.setRoot(std::make_shared<PLMUIViewController>());
  for (const char* wanted : {"action 0", "action 19"}) {
    std::vector<std::string> answers;
    auto sheet = PLMUIAlertController::make("", "Choose an action", PLMUIAlertControllerStyle::ActionSheet);
    for (int i = 0; i < 20; i++)
      sheet->addAction(PLMUIAlertAction::make("action " + std::to_string(i), PLMUIAlertActionStyle::Default,
                                              [&](PLMUIAlertAction& a) { answers.push_back(a.title()); }));
    sheet->addAction(PLMUIAlertAction::make("Cancel", PLMUIAlertActionStyle::Cancel));
    ui.present(sheet);
    const PLMRect first = ui.frameInWindow(ui.findText("action 0"));
    EXPECT_GE(first.minY(), 20) << "the first action is on screen";
    EXPECT_LE(ui.frameInWindow(ui.findText("Cancel")).maxY(), 844);
    ASSERT_TRUE(ui.answerAlert(wanted)) << wanted;
    EXPECT_EQ(answers, std::vector<std::string>{wanted});
  }
}

// A message taller than the screen (a pasted value of thousands of characters) is cut to
// what fits and scrolls; the buttons stay on screen and take a tap, on a phone's and a
// desktop's height, in an alert and a sheet.
TEST(PLMUIHeadlessTest, ALongMessageScrollsAndKeepsTheButtonsOnScreen) {
  const std::string value(8000, 'k');
  struct Case {
    PLMSize screen;
    PLMUIAlertControllerStyle style;
    int buttons;
  } cases[] = {
      {{390, 844}, PLMUIAlertControllerStyle::Alert, 1},
      {{1280, 800}, PLMUIAlertControllerStyle::Alert, 2},
      {{390, 844}, PLMUIAlertControllerStyle::ActionSheet, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.screen.width) + " " + std::to_string(c.buttons));
    PLMUIHeadless ui(c.screen);
    ui.setRoot(std::make_shared<PLMUIViewController>());
    std::vector<std::string> answers;
    auto alert = PLMUIAlertController::make("Error", "The value \"" + value + "\" is too long.", c.style);
    for (int i = 0; i < c.buttons; i++)
      alert->addAction(PLMUIAlertAction::make("answer " + std::to_string(i), PLMUIAlertActionStyle::Default,
                                              [&](PLMUIAlertAction& a) { answers.push_back(a.title()); }));
    ui.present(alert);
    const PLMRect first = ui.frameInWindow(ui.findText("answer 0"));
    EXPECT_GE(first.minY(), 0);
    EXPECT_LE(first.maxY(), c.screen.height);
    auto* message = ui.findText("The value \"" + value + "\" is too long.");
    ASSERT_NE(message, nullptr);
    auto* scroll = dynamic_cast<PLMUIScrollView*>(message->superview());
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(scroll->isScrollEnabled());
    EXPECT_LT(scroll->bounds().height(), message->frame().height()) << "the message is cut to what fits";
    EXPECT_GT(ui.frameInWindow(scroll).minY(), 0);
    // The last button, scrolled to when the buttons are more than their room.
    const std::string last = "answer " + std::to_string(c.buttons - 1);
    ASSERT_TRUE(ui.answerAlert(last));
    EXPECT_EQ(answers, std::vector<std::string>{last});
  }
}

// Two answers of an alert share its width only when each title fits its half whole;
// else each has a row of the card's width, its title uncut.
TEST(PLMUIHeadlessTest, TwoAnswersSitSideBySideOnlyWhenBothTitlesFit) {
  struct Case {
    const char* first;
    const char* second;
    bool sideBySide;
  } cases[] = {
      {"Cancel", "OK", true},
      {"Done", "Switch rewrites on", false},
      {"Open the server list editor", "Done", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " / " + c.second);
    PLMUIHeadless ui;
    ui.setRoot(std::make_shared<PLMUIViewController>());
    auto alert = PLMUIAlertController::make("Success", "A rule was added.", PLMUIAlertControllerStyle::Alert);
    for (const char* title : {c.first, c.second})
      alert->addAction(PLMUIAlertAction::make(title, PLMUIAlertActionStyle::Default));
    ui.present(alert);
    ui.settle();
    auto button = [&](const char* title) { return dynamic_cast<PLMUIButton*>(ui.findText(title)); };
    for (const char* title : {c.first, c.second}) {
      ASSERT_NE(button(title), nullptr) << title;
      const auto& label = *button(title)->titleLabel();
      EXPECT_GE(label.frame().width() + 0.5, label.intrinsicContentSize().width) << title << " is cut";
    }
    const PLMRect a = ui.frameInWindow(button(c.first));
    const PLMRect b = ui.frameInWindow(button(c.second));
    EXPECT_EQ(a.minY() == b.minY(), c.sideBySide) << a.minY() << " " << b.minY();
  }
}

TEST(PLMUIHeadlessTest, ButtonMenusLongPressesAndHaptics) {
  PLMUIHeadless ui;
  auto screen = std::make_shared<PLMUIViewController>();
  ui.setRoot(screen);
  std::vector<std::string> chosen;
  auto button = PLMUIButton::buttonWithType(PLMUIButtonType::System);
  button->setTitle("Jump");
  button->setFrame({20, 100, 100, 44});
  auto menu = PLMUIMenu::make(
      "Sections", {PLMUIAction::make("Symbols", nullptr, [&](PLMUIAction& a) { chosen.push_back(a.title()); }),
                   PLMUIMenu::make("", {PLMUIAction::make("Gone", nullptr, {}, PLMUIMenuElementAttributes::Disabled)},
                                   PLMUIMenuOptions::DisplayInline)});
  button->setMenu(menu);
  button->setShowsMenuAsPrimaryAction(true);
  screen->view()->addSubview(button);
  int presses = 0;
  auto press = std::make_shared<PLMUILongPressGestureRecognizer>([&](PLMUIGestureRecognizer& g) {
    if (g.state() == PLMUIGestureRecognizerState::Began) {
      presses++;
      PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::ImpactHeavy).fire();
    }
  });
  press->setMinimumPressDuration(0.6);
  auto target = std::make_shared<PLMUIView>(PLMRect{20, 300, 200, 60});
  target->addGestureRecognizer(press);
  screen->view()->addSubview(target);

  EXPECT_TRUE(ui.tap(button.get()));
  ui.advance(1);
  ASSERT_EQ(ui.menu(), menu);
  EXPECT_FALSE(ui.chooseMenu("Gone"));  // disabled
  EXPECT_TRUE(ui.chooseMenu("Symbols"));
  EXPECT_EQ(chosen, std::vector<std::string>{"Symbols"});
  EXPECT_EQ(ui.menu(), nullptr);

  // Held 0.5 s it is no long press yet; 0.6 s is.
  EXPECT_TRUE(ui.longPress(target.get(), 0.5));
  EXPECT_EQ(presses, 0);
  EXPECT_TRUE(ui.longPress(target.get(), 0.7));
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(ui.haptics().back(), "impact-heavy");
}

// A view's menu opened by a touch and hold stands under the finger, below the view: on
// a wide page a wide header's menu opens where it was held, not at its far end.
TEST(PLMUIHeadlessTest, AHeldViewsMenuOpensUnderTheFinger) {
  PLMUIHeadless ui({1280, 800});
  auto screen = std::make_shared<PLMUIViewController>();
  ui.setRoot(screen);
  struct Menus : PLMUIContextMenuInteractionDelegate {
    std::shared_ptr<PLMUIContextMenuConfiguration> configurationForMenu(PLMUIContextMenuInteraction&,
                                                                        PLMPoint) override {
      auto configuration = std::make_shared<PLMUIContextMenuConfiguration>();
      configuration->actionProvider = [](const std::vector<PLMUIMenuElementPtr>&) {
        return PLMUIMenu::make("", {PLMUIAction::make("Policy Route", nullptr, {})});
      };
      return configuration;
    }
  };
  auto menus = std::make_shared<Menus>();
  // The header spans the page; the hold lands in its middle (x = 40 + 600).
  auto header = std::make_shared<PLMUIView>(PLMRect{40, 100, 1200, 40});
  header->addInteraction(std::make_shared<PLMUIContextMenuInteraction>(menus));
  screen->view()->addSubview(header);
  ASSERT_TRUE(ui.longPress(header.get(), 0.7));
  ui.advance(1);
  ASSERT_NE(ui.menu(), nullptr);
  auto* card = ui.findText("Policy Route");
  ASSERT_NE(card, nullptr);
  const PLMRect at = ui.frameInWindow(card);
  // The card (250 wide) spans the finger: its row's text starts left of it.
  EXPECT_GE(at.minX(), 640 - 250);
  EXPECT_LT(at.minX(), 640);
  EXPECT_GE(at.minY(), 140) << "the menu covers its header";
  ui.chooseMenu("Policy Route");
}

// A button whose menu is not its primary action runs its action on a tap and shows
// its menu when held; a short hold is a tap.
TEST(PLMUIHeadlessTest, AHeldButtonShowsItsMenuATapRunsItsAction) {
  PLMUIHeadless ui;
  auto screen = std::make_shared<PLMUIViewController>();
  ui.setRoot(screen);
  int taps = 0;
  std::vector<std::string> chosen;
  auto button = PLMUIButton::buttonWithType(PLMUIButtonType::System);
  button->setTitle("Tasks");
  button->setFrame({20, 100, 100, 44});
  button->addTarget(PLMUIControlEvent::TouchUpInside, [&](PLMUIControl&) { taps++; });
  auto menu =
      PLMUIMenu::make("", {PLMUIAction::make("Events", nullptr, [&](PLMUIAction& a) { chosen.push_back(a.title()); })});
  button->setMenu(menu);
  screen->view()->addSubview(button);

  EXPECT_TRUE(ui.tap(button.get()));
  ui.advance(1);
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(ui.menu(), nullptr);

  EXPECT_TRUE(ui.longPress(button.get(), 0.3));
  ui.advance(1);
  EXPECT_EQ(ui.menu(), nullptr);
  EXPECT_EQ(taps, 2);

  EXPECT_TRUE(ui.longPress(button.get(), 0.8));
  ui.advance(1);
  ASSERT_EQ(ui.menu(), menu);
  EXPECT_EQ(taps, 2);
  EXPECT_TRUE(ui.chooseMenu("Events"));
  EXPECT_EQ(chosen, std::vector<std::string>{"Events"});

  // Without its menu the button is held in vain.
  button->setMenu(nullptr);
  EXPECT_TRUE(ui.longPress(button.get(), 0.8));
  ui.advance(1);
  EXPECT_EQ(ui.menu(), nullptr);
}

TEST(PLMUIHeadlessTest, AppearanceChangesReachViewsAndDynamicColours) {
  PLMUIHeadless ui;
  auto screen = std::make_shared<PLMUIViewController>();
  ui.setRoot(screen);
  struct Watcher : PLMUIView {
    std::vector<PLMUIUserInterfaceStyle> seen;
    PLMRGBA border;
    void traitCollectionDidChange(const PLMUITraitCollection& previous) override {
      seen.push_back(traitCollection().userInterfaceStyle);
      // Layer colours are resolved again here, against the new traits.
      border = PLMUIColor::lightDark(PLMUIColor::white(0.5), PLMUIColor::white(0.3))->cgColor();
    }
  };
  auto w = std::make_shared<Watcher>();
  screen->view()->addSubview(w);
  ui.setAppearance(PLMUIUserInterfaceStyle::Dark);
  ASSERT_EQ(w->seen.size(), 1u);
  EXPECT_EQ(w->seen[0], PLMUIUserInterfaceStyle::Dark);
  EXPECT_DOUBLE_EQ(w->border.r, 0.3);
  // The window's override wins over the system.
  ui.window().setOverrideUserInterfaceStyle(PLMUIUserInterfaceStyle::Light);
  EXPECT_EQ(w->seen.back(), PLMUIUserInterfaceStyle::Light);
  ui.setAppearance(PLMUIUserInterfaceStyle::Light);
  EXPECT_EQ(w->seen.size(), 2u);  // no change for it
  PLMUITraitCollection dark;
  dark.userInterfaceStyle = PLMUIUserInterfaceStyle::Dark;
  EXPECT_EQ(PLMUIColor::systemBlueColor()->resolved(dark), (PLMRGBA{10 / 255.0, 132 / 255.0, 1, 1}));
}

TEST(PLMUIHeadlessTest, TimersAndAnimationsRunOnTheVirtualClock) {
  PLMUIHeadless ui;
  int fired = 0;
  auto timer = PLMUITimer::scheduledTimer(1.0, true, [&](PLMUITimer&) { fired++; });
  bool finished = false;
  auto v = std::make_shared<PLMUIView>(PLMRect{0, 0, 10, 10});
  PLMUIView::animate(
      0.28, [&] { v->setAlpha(0); }, [&](bool) { finished = true; });
  EXPECT_EQ(v->alpha(), 0);  // the model value changes at once
  ASSERT_TRUE(v->pendingAnimation());
  EXPECT_DOUBLE_EQ(v->pendingAnimation()->duration, 0.28);
  ui.advance(0.27);
  EXPECT_FALSE(finished);
  ui.advance(0.02);
  EXPECT_TRUE(finished);
  ui.advance(2.6);
  EXPECT_EQ(fired, 2);
  timer->invalidate();
  ui.advance(5);
  EXPECT_EQ(fired, 2);
}

// A repeating timer nobody holds but the clock, and a delayed block that schedules
// again when it is released, both still waiting when the headless face goes: releasing
// them reaches back into the clock, which must not be in the middle of clearing itself.
TEST(PLMUIHeadlessTest, BlocksStillWaitingAtTheEndAreReleasedSafely) {
  struct Reschedules {
    ~Reschedules() {
      PLMUIClock::shared().after(1, [] {});
    }
  };
  {
    PLMUIHeadless ui;
    int fired = 0;
    for (int i = 0; i < 8; i++) PLMUITimer::scheduledTimer(1.0 + i, true, [&](PLMUITimer&) { fired++; });
    PLMUIClock::shared().after(3, [held = std::make_shared<Reschedules>()] {});
    ui.advance(1.5);
    EXPECT_EQ(fired, 1);
    EXPECT_GE(PLMUIClock::shared().pendingCount(), 9u);
  }
  EXPECT_FALSE(PLMUIClock::shared().isVirtual());
  EXPECT_EQ(PLMUIClock::shared().pendingCount(), 0u);
}

// A screen closed at once while what it shows is still closing (a menu tapped away,
// then its screen gone): both go at once, and nothing of them outlives the face.
TEST(PLMUIHeadlessTest, AScreenClosedAtOnceTakesWhatItShowsWhileThatCloses) {
  std::weak_ptr<PLMUIViewController> sheet, menu;
  {
    PLMUIHeadless ui;
    auto root = std::make_shared<PLMUIViewController>();
    ui.setRoot(root);
    auto shown = std::make_shared<PLMUIViewController>();
    root->presentViewController(shown, true);
    ui.advance(1);
    auto above = std::make_shared<PLMUIViewController>();
    shown->presentViewController(above, true);
    ui.advance(1);
    above->dismissViewControllerAnimated(true);
    ASSERT_TRUE(above->isBeingDismissed());
    root->dismissViewControllerAnimated(false);
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_FALSE(shown->presentedViewController());
    EXPECT_FALSE(above->presentingViewController());
    sheet = shown;
    menu = above;
  }
  EXPECT_TRUE(sheet.expired());
  EXPECT_TRUE(menu.expired());
}

// A child presents through the screen that holds it: what it presents stays, and still
// closes, once the child is taken out and freed (a panel replaced under its editor).
TEST(PLMUIHeadlessTest, WhatAChildPresentsOutlivesTheChild) {
  PLMUIHeadless ui;
  auto root = std::make_shared<PLMUIViewController>();
  ui.setRoot(root);
  auto holder = std::make_shared<PLMUIViewController>();
  root->addChildViewController(holder);
  root->view()->addSubview(holder->view());
  auto child = std::make_shared<PLMUIViewController>();
  holder->addChildViewController(child);
  holder->view()->addSubview(child->view());
  std::weak_ptr<PLMUIViewController> gone = child;
  auto editor = std::make_shared<PLMUIViewController>();
  child->presentViewController(editor, true);
  ui.advance(1);
  EXPECT_EQ(root->presentedViewController(), editor);
  EXPECT_EQ(editor->presentingViewController(), root.get());
  child->view()->removeFromSuperview();
  child->removeFromParentViewController();
  child.reset();
  EXPECT_TRUE(gone.expired());
  auto alert = PLMUIAlertController::make("Saved", "a line", PLMUIAlertControllerStyle::Alert);
  bool answered = false;
  alert->addAction(PLMUIAlertAction::make("Done", PLMUIAlertActionStyle::Default, [&](PLMUIAlertAction&) {
    answered = true;
    editor->dismissViewControllerAnimated(true);
  }));
  editor->presentViewController(alert, true);
  ui.advance(1);
  ASSERT_TRUE(ui.answerAlert("Done"));
  ui.advance(1);
  EXPECT_TRUE(answered);
  EXPECT_FALSE(ui.alert());
  EXPECT_FALSE(root->presentedViewController());
}

// A snapshot taken while the application ignores touches, before anyone listens for
// commits (a page opening during a screen change): the snapshot said busy, so the end
// of that spell must reach the listener that comes after it, even with nothing else
// changed on screen.
TEST(PLMUIHeadlessTest, TheEndOfABusySpellFollowsASnapshotThatSaidBusy) {
  PLMUIHeadless ui;
  auto& application = PLMUIApplication::shared();
  application.beginIgnoringInteractionEvents();
  ui.settle();
  EXPECT_TRUE(application.snapshot().busy);
  std::vector<bool> heard;
  const uint64_t token = application.addCommitObserver([&](const PLMUICommit& c) { heard.push_back(c.busy); });
  application.endIgnoringInteractionEvents();
  ui.settle();
  application.removeCommitObserver(token);
  EXPECT_EQ(heard, std::vector<bool>{false});
}
