// The list-and-form sheet: row declarations and what the table shows for them, taps,
// choices, form rows storing into working copies, swipe actions, context menus, moves,
// rebuilding a section from data, and the dismissal each option asks for.
#include <gtest/gtest.h>

#include <algorithm>

#include "PLMTestSupport.h"
#include "foundation/PLMLanguageManager.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMGenericCells.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/kit/PLMSettingsCells.h"
#include "ui/kit/PLMTableHeaderFooterViews.h"
#include "ui/platform/PLMUIHeadless.h"

namespace {

std::string keyText(const char* key) {
  return PLMLanguageManager::text(key);
}

PLMText literal(const char* t) {
  return PLMText::verbatim(t);
}

// A sheet whose rows a test declares.
class TestSheet : public PLMListSheetViewController {
 public:
  explicit TestSheet(PLMListSheetOptions options = {}) : PLMListSheetViewController(options) {}
  std::function<std::vector<PLMListSection>()> build;
  std::vector<std::string> searched;

 protected:
  std::vector<PLMListSection> sections() override { return build ? build() : std::vector<PLMListSection>{}; }
  void searchTextDidChange(const std::string& t) override { searched.push_back(t); }
};

struct Scene {
  PLMUIHeadless ui;
  std::shared_ptr<PLMUIViewController> root = std::make_shared<PLMUIViewController>();
  std::shared_ptr<TestSheet> sheet;
  explicit Scene(std::function<std::vector<PLMListSection>()> build, PLMListSheetOptions options = {},
                 PLMSize screen = {390, 844})
      : ui(screen) {
    ui.setRoot(root);
    sheet = std::make_shared<TestSheet>(options);
    sheet->build = std::move(build);
    ui.present(sheet);
    ui.advance(1);
  }
  PLMUITableView& table() { return sheet->tableView(); }
  template <class Cell>
  std::shared_ptr<Cell> cell(PLMIndexPath ip) {
    return std::dynamic_pointer_cast<Cell>(table().cellForRowAtIndexPath(ip));
  }
  bool presented() { return root->presentedViewController() == sheet; }
};

class PLMListSheetTest : public plm::test::HomeTest {};

// Each kind of the kit fills its cell from the row's data.
TEST_F(PLMListSheetTest, RowDeclarationsShowAsTheirCells) {
  int64_t size = 7;  // no option has it: the first label shows
  Scene s([&] {
    return std::vector<PLMListSection>{
        {.header = {.kind = &PLMListHeaders::headerInsetGroup,
                    .title = "PELLUMO_0633",
                    .detail = literal("below"),
                    .clear = true},
         .footer = {.kind = &PLMListHeaders::simpleFooterInsetGroup, .title = "PELLUMO_0807"},
         .rowHeight = 60,
         .rows = {{.text = literal("Open"), .detail = literal("now"), .accessory = PLMListAccessory::kDisclosure},
                  {.text = literal("Off"), .enabled = false, .height = 52},
                  PLMListRow::choosing("PELLUMO_0782", "PELLUMO_0782", {{"PELLUMO_0783", 0}, {"PELLUMO_0785", 4}},
                                       size)}},
        {.header = {.title = literal("plain title")},
         .kind = &PLMListCells::checkMark,
         .rows = {{.text = literal("Light"), .image = PLMUIImage::systemImage("sun.max")},
                  {.text = literal("Dark"), .accessory = PLMListAccessory::kCheckmark}}},
        {.header = {.height = 30},
         .kind = &PLMListCells::settingsSwitch,
         .rows = {{.text = literal("Notifications"), .toggle = PLMListSwitch{.on = true}},
                  {.text = literal("Info"), .accessory = PLMListAccessory::kInfo, .toggle = PLMListSwitch{}},
                  {.text = literal("Last"), .toggle = PLMListSwitch{.enabled = false}}},
         .borders = true},
    };
  });
  PLMUITableView& t = s.table();
  ASSERT_EQ(t.numberOfSections(), 3);
  EXPECT_EQ(t.numberOfRowsInSection(0), 3);

  auto open = s.cell<PLMRightDetailCell>({0, 0});
  ASSERT_TRUE(open);
  EXPECT_EQ(open->reuseIdentifier(), kPLMRightDetailCellInfoCellReuseIdentifier);
  EXPECT_EQ(open->primaryLabel()->text(), "Open");
  EXPECT_EQ(open->descriptionLabel()->text(), "now");
  EXPECT_FALSE(open->disclosureIndicator()->isHidden());
  EXPECT_FALSE(open->separatorView()->isHidden());
  EXPECT_TRUE(open->topSeparatorView()->isHidden());
  EXPECT_EQ(t.rectForRowAtIndexPath({0, 0}).height(), 60);  // the section's height

  auto off = s.cell<PLMRightDetailCell>({0, 1});
  EXPECT_TRUE(off->disclosureIndicator()->isHidden());
  EXPECT_EQ(off->primaryLabel()->textColor()->cgColor(), PLMColorPanel::disabledColor()->cgColor());
  EXPECT_FALSE(off->isUserInteractionEnabled());
  EXPECT_FALSE(s.sheet->shouldHighlightRowAtIndexPath(t, {0, 1}));
  EXPECT_EQ(t.rectForRowAtIndexPath({0, 1}).height(), 52);  // its own height

  auto chooser = s.cell<PLMRightDetailCell>({0, 2});
  EXPECT_EQ(chooser->descriptionLabel()->text(), keyText("PELLUMO_0783"));
  EXPECT_TRUE(chooser->separatorView()->isHidden());  // the last row of its section

  auto header = std::dynamic_pointer_cast<PLMTableViewHeaderView>(t.headerViewForSection(0));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->primaryLabel()->text(), keyText("PELLUMO_0633"));
  EXPECT_EQ(header->descriptionLabel()->text(), "below");
  EXPECT_TRUE(header->rightButton()->isHidden());
  EXPECT_EQ(header->backgroundView()->backgroundColor()->cgColor().a, 0);
  auto footer = std::dynamic_pointer_cast<PLMTableViewSimpleFooterView>(t.footerViewForSection(0));
  ASSERT_TRUE(footer);
  EXPECT_EQ(footer->descriptionLabel()->text(), keyText("PELLUMO_0807"));
  EXPECT_EQ(s.sheet->titleForHeaderInSection(t, 1), "plain title");

  auto light = s.cell<PLMCheckMarkTableViewCell>({1, 0});
  ASSERT_TRUE(light);
  EXPECT_TRUE(light->checkMarkImageView()->isHidden());
  EXPECT_EQ(light->typeImageView()->image()->name(), PLMUIImage::systemImage("sun.max")->name());
  EXPECT_FALSE(s.cell<PLMCheckMarkTableViewCell>({1, 1})->checkMarkImageView()->isHidden());

  EXPECT_EQ(t.rectForHeaderInSection(2).height(), 30);
  struct Setting {
    bool on, info, enabled, top, bottom, inner;
  };
  const Setting settings[] = {
      {true, false, true, true, false, true},
      {false, true, true, false, false, true},
      {false, false, false, false, true, false},
  };
  for (int64_t row = 0; row < 3; row++) {
    SCOPED_TRACE(row);
    auto c = s.cell<PLMMoreSettingsViewCell>({2, row});
    ASSERT_TRUE(c);
    const Setting& e = settings[row];
    EXPECT_EQ(c->switchButton()->isOn(), e.on);
    EXPECT_EQ(!c->infoMark()->isHidden(), e.info);
    EXPECT_EQ(c->switchButton()->isEnabled(), e.enabled);
    // A section with borders: its top line on the first row, its bottom line on the last.
    EXPECT_EQ(!c->topSeparatorView()->isHidden(), e.top);
    EXPECT_EQ(!c->bottomSeparatorView()->isHidden(), e.bottom);
    EXPECT_EQ(!c->separatorView()->isHidden(), e.inner);
  }
}

// A header's count stands on its title's line just after it, clear of its button, in
// each large header kind and at both widths; its detail goes under the title, and an
// empty count takes no room.
TEST_F(PLMListSheetTest, AHeadersCountStandsBesideItsTitle) {
  struct Case {
    const PLMListHeaderKind* kind;
    const char* detail;
    const char* button;
  };
  const Case cases[] = {
      {&PLMListHeaders::headerTitleButton, "", "ACTION_ADD"},
      {&PLMListHeaders::headerInsetGroup, "", "ACTION_ADD"},
      {&PLMListHeaders::headerInsetGroup, "what the section holds", ""},
      {&PLMListHeaders::headerWithoutImage, "", ""},
      {&PLMListHeaders::header, "", ""},
  };
  for (const PLMSize screen : {PLMSize{390, 844}, PLMSize{1280, 800}})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.kind->reuseIdentifier) + " " + c.detail + " at " + std::to_string(screen.width));
      Scene s(
          [&] {
            return std::vector<PLMListSection>{
                {.header = {.kind = c.kind,
                            .title = literal("Local"),
                            .detail = literal(c.detail),
                            .count = literal("12"),
                            .button = *c.button ? PLMText(c.button) : PLMText()},
                 .rows = {{.text = literal("one")}}},
                {.header = {.kind = c.kind, .title = literal("Other")}, .rows = {{.text = literal("two")}}}};
          },
          {}, screen);
      auto header = std::dynamic_pointer_cast<PLMTableViewHeaderView>(s.table().headerViewForSection(0));
      ASSERT_TRUE(header);
      EXPECT_EQ(header->countLabel()->text(), "12");
      const PLMRect title = s.ui.frameInWindow(header->primaryLabel().get());
      const PLMRect count = s.ui.frameInWindow(header->countLabel().get());
      EXPECT_GT(count.width(), 0);
      EXPECT_GE(count.minX(), title.maxX());
      EXPECT_LE(count.minX(), title.maxX() + 16);
      EXPECT_GT(count.midY(), title.minY());
      EXPECT_LT(count.midY(), title.maxY());
      if (*c.button) EXPECT_LE(count.maxX(), s.ui.frameInWindow(header->rightButton().get()).minX());
      if (*c.detail) EXPECT_GE(s.ui.frameInWindow(header->descriptionLabel().get()).minY(), title.maxY());
      auto other = std::dynamic_pointer_cast<PLMTableViewHeaderView>(s.table().headerViewForSection(1));
      ASSERT_TRUE(other);
      EXPECT_EQ(other->countLabel()->text(), "");
      EXPECT_EQ(s.ui.frameInWindow(other->countLabel().get()).minX(),
                s.ui.frameInWindow(other->primaryLabel().get()).maxX());
    }
}

// Long lists make only the rows in view, and keep each made row until the next build.
TEST_F(PLMListSheetTest, ALongSectionMakesOnlyTheRowsInView) {
  int made = 0;
  Scene s([&] {
    return std::vector<PLMListSection>{{.rowHeight = 44, .count = 10000, .row = [&](int64_t i) {
                                          made++;
                                          return PLMListRow{.text = PLMText::verbatim("Row " + std::to_string(i))};
                                        }}};
  });
  EXPECT_EQ(s.table().rectForRowAtIndexPath({0, 9999}).maxY() - s.table().rectForRowAtIndexPath({0, 0}).minY(),
            44 * 10000);
  EXPECT_GT(made, 10);
  EXPECT_LT(made, 40);
  ASSERT_NE(s.ui.findText("Row 3"), nullptr);
  const int before = made;
  s.ui.settle();
  EXPECT_EQ(made, before);
  s.ui.scrollTo(&s.table(), {0, 44 * 5000});
  EXPECT_NE(s.ui.findText("Row 5005"), nullptr);
}

// An opener's target row comes to the middle of the list once the sheet shows; row 0
// and a row past the list leave the list at its top.
TEST_F(PLMListSheetTest, ATargetRowComesIntoViewOnceTheSheetShows) {
  const struct {
    int64_t target;
    bool scrolls;
  } cases[] = {{0, false}, {60, true}, {99, true}, {100, false}, {-1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    PLMUIHeadless ui;
    ui.setRoot(std::make_shared<PLMUIViewController>());
    auto sheet = std::make_shared<TestSheet>();
    sheet->build = [] {
      PLMListSection section{.rowHeight = 44};
      for (int i = 0; i < 100; i++) section.rows.push_back({.text = PLMText::verbatim("Row " + std::to_string(i))});
      return std::vector<PLMListSection>{std::move(section)};
    };
    sheet->setTargetRow(c.target);
    ui.present(sheet);
    ui.advance(1);
    PLMUITableView& table = sheet->tableView();
    if (!c.scrolls) {
      EXPECT_EQ(table.contentOffset().y, -table.contentInset().top);
      continue;
    }
    const auto cell = table.cellForRowAtIndexPath({0, c.target});
    ASSERT_NE(cell, nullptr) << "the row is not in view";
    const PLMRect row = ui.frameInWindow(cell.get());
    const PLMRect list = ui.frameInWindow(&table);
    const double bottom = c.target == 99 ? list.maxY() : list.midY() + 44;
    EXPECT_GE(row.minY(), ui.frameInWindow(sheet->container().titleBar().get()).maxY());
    EXPECT_LE(row.maxY(), bottom);
  }
}

// The wheel brings the last row of a long list whole into view, on a phone-width page
// and in the card a wide page shows the sheet in.
TEST_F(PLMListSheetTest, TheWheelBringsTheLastRowIntoView) {
  const auto build = [] {
    std::vector<PLMListSection> sections;
    for (int s = 0; s < 6; s++) {
      PLMListSection section{.header = {.kind = &PLMListHeaders::headerInsetGroup, .title = literal("Group")},
                             .footer = {.kind = &PLMListHeaders::simpleFooterInsetGroup, .title = literal("Below")}};
      for (int r = 0; r < 5; r++)
        section.rows.push_back({.text = PLMText::verbatim(s == 5 && r == 4 ? "Last" : "Row " + std::to_string(r))});
      sections.push_back(std::move(section));
    }
    return sections;
  };
  for (const PLMSize screen : {PLMSize{390, 844}, PLMSize{1280, 800}}) {
    SCOPED_TRACE(screen.width);
    Scene s(build, {}, screen);
    const PLMRect sheet = s.ui.frameInWindow(s.sheet->view().get());
    // The wide page's card keeps 24 points above and below.
    EXPECT_EQ(sheet.height(), screen.width >= 768 ? screen.height - 48 : screen.height);
    ASSERT_GT(s.table().contentSize().height, sheet.height() * 2);
    for (int i = 0; i < 40; i++) PLMUIApplication::shared().sendScroll({sheet.midX(), sheet.midY()}, {0, 150});
    s.ui.settle();
    PLMUIView* last = s.ui.findText("Last");
    ASSERT_NE(last, nullptr);
    const PLMRect row = s.ui.frameInWindow(s.table().cellForRowAtIndexPath({5, 4}).get());
    EXPECT_LE(row.maxY(), sheet.maxY());
    EXPECT_GE(row.minY(), s.ui.frameInWindow(s.sheet->container().titleBar().get()).maxY());
  }
}

TEST_F(PLMListSheetTest, ATapRunsTheRowOnlyWhenItActs) {
  std::vector<std::string> ran;
  Scene s([&] {
    return std::vector<PLMListSection>{
        {.rows = {
             {.text = literal("Go"), .onSelect = [&] { ran.push_back("go"); }},
             {.text = literal("Idle")},
             {.text = literal("Off"), .enabled = false, .onSelect = [&] { ran.push_back("off"); }},
         }}};
  });
  EXPECT_TRUE(s.sheet->shouldHighlightRowAtIndexPath(s.table(), {0, 0}));
  EXPECT_FALSE(s.sheet->shouldHighlightRowAtIndexPath(s.table(), {0, 1}));
  ASSERT_TRUE(s.ui.tapText("Go"));
  s.ui.tapText("Idle");
  s.ui.tapText("Off");
  EXPECT_EQ(ran, std::vector<std::string>{"go"});
  // Deselected at once.
  EXPECT_FALSE(s.table().indexPathForSelectedRow());
  // While the sheet leaves, a tap does nothing.
  s.sheet->dismissButtonClicked();
  s.sheet->didSelectRowAtIndexPath(s.table(), {0, 0});
  EXPECT_EQ(ran.size(), 1u);
  s.ui.advance(1);
}

// A choice row offers its options by their keys in an action sheet; the choice is
// stored in the bound working copy and shows in the row; cancelling changes nothing.
// A reload gives each shown row the cell it had: a finger on a row's button when the
// rows are built again (a parser read, a saved configuration) still presses that row's
// button. The pool handed the cells of one kind out in reverse, so the press ended on a
// cell that now showed another row, whose button was hidden, and did nothing.
TEST_F(PLMListSheetTest, APressAcrossAReloadStillCounts) {
  std::vector<std::string> pressed;
  Scene s([&] {
    PLMListSection section;
    for (const char* name : {"Tag", "Name", "Location"}) {
      PLMListRow row{.kind = &PLMListCells::textField, .text = literal(name), .height = 96};
      if (std::string(name) == "Location") {
        row.button = literal("Pick");
        row.onButton = [&pressed, name] { pressed.push_back(name); };
      }
      section.rows.push_back(std::move(row));
    }
    return std::vector<PLMListSection>{section};
  });
  std::vector<PLMUITableViewCell*> before;
  for (int64_t r = 0; r < 3; r++) before.push_back(s.table().cellForRowAtIndexPath({0, r}).get());
  auto* button = s.ui.findText("Pick");
  ASSERT_TRUE(button);
  const PLMRect frame = s.ui.frameInWindow(button);
  auto& app = PLMUIApplication::shared();
  app.sendTouch(PLMUITouchPhase::Began, {frame.midX(), frame.midY()});
  s.ui.advance(0.02);
  s.sheet->reload();
  s.ui.advance(0.03);
  app.sendTouch(PLMUITouchPhase::Ended, {frame.midX(), frame.midY()});
  s.ui.settle();
  EXPECT_EQ(pressed, std::vector<std::string>{"Location"});
  for (int64_t r = 0; r < 3; r++) EXPECT_EQ(s.table().cellForRowAtIndexPath({0, r}).get(), before[size_t(r)]) << r;
}

TEST_F(PLMListSheetTest, ChoiceRowsOfferTheirOptionsAndShowTheChosenOne) {
  uint64_t size = 0;
  Scene s([&] {
    return std::vector<PLMListSection>{
        {.rows = {PLMListRow::choosing("PELLUMO_0782", "PELLUMO_0820",
                                       {{"PELLUMO_0783", 0}, {"PELLUMO_0784", 1}, {"PELLUMO_0785", 4}}, size)}}};
  });
  auto shown = [&] { return s.cell<PLMRightDetailCell>({0, 0})->descriptionLabel()->text(); };
  EXPECT_EQ(shown(), keyText("PELLUMO_0783"));
  ASSERT_TRUE(s.ui.tapText(keyText("PELLUMO_0782")));
  s.ui.advance(1);
  auto* sheet = s.ui.alert();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->title(), keyText("PELLUMO_0820"));
  EXPECT_EQ(sheet->preferredStyle(), PLMUIAlertControllerStyle::ActionSheet);
  std::vector<std::string> titles;
  for (const auto& a : sheet->actions()) titles.push_back(a->title());
  EXPECT_EQ(titles, (std::vector<std::string>{keyText("PELLUMO_0783"), keyText("PELLUMO_0784"), keyText("PELLUMO_0785"),
                                              keyText("ACTION_CANCEL")}));
  EXPECT_EQ(sheet->preferredAction()->style(), PLMUIAlertActionStyle::Cancel);
  ASSERT_TRUE(s.ui.answerAlert(keyText("PELLUMO_0785")));
  s.ui.advance(1);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(shown(), keyText("PELLUMO_0785"));
  ASSERT_TRUE(s.ui.tapText(keyText("PELLUMO_0782")));
  s.ui.advance(1);
  ASSERT_TRUE(s.ui.answerAlert(keyText("ACTION_CANCEL")));
  s.ui.advance(1);
  EXPECT_EQ(size, 4u);
}

// Fields and switches store into the screen's working copies as the user acts; a row
// made again after scrolling shows what was typed, not what the rows were built with.
TEST_F(PLMListSheetTest, FormRowsStoreTheirValues) {
  std::string address;
  bool udp = false;
  int resets = 0;
  std::string ended;
  Scene s([&] {
    PLMListRow field = PLMListRow::typing(literal("Address"), address, literal("127.0.0.1"));
    field.kind = &PLMListCells::textField;
    field.height = 96;
    field.button = literal("Reset");
    field.onButton = [&] { resets++; };
    field.field->onEnd = [&](const std::string& t) { ended = t; };
    PLMListRow toggle = PLMListRow::switching(literal("UDP relay"), udp);
    toggle.kind = &PLMListCells::settingsSwitch;
    PLMListSection spacer{.rowHeight = 120, .count = 12, .row = [](int64_t i) {
                            return PLMListRow{.text = PLMText::verbatim("Filler " + std::to_string(i))};
                          }};
    return std::vector<PLMListSection>{{.rows = {field, toggle}}, spacer};
  });
  auto cell = s.cell<PLMStaticCell>({0, 0});
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->textField()->placeholder(), "127.0.0.1");
  EXPECT_FALSE(cell->rightButton()->isHidden());
  // A tap on the row puts the cursor into its field.
  s.sheet->didSelectRowAtIndexPath(s.table(), {0, 0});
  EXPECT_TRUE(cell->textField()->isFirstResponder());
  ASSERT_TRUE(s.ui.type(cell->textField().get(), "192.0.2.1"));
  EXPECT_EQ(address, "192.0.2.1");
  cell->textField()->returnKeyFromUser();
  s.ui.settle();
  EXPECT_FALSE(cell->textField()->isFirstResponder());
  EXPECT_EQ(ended, "192.0.2.1");
  ASSERT_TRUE(s.ui.tap(cell->rightButton().get()));
  EXPECT_EQ(resets, 1);

  auto flip = s.cell<PLMMoreSettingsViewCell>({0, 1});
  ASSERT_TRUE(s.ui.toggle(flip->switchButton().get()));
  EXPECT_TRUE(udp);

  s.ui.scrollTo(&s.table(), {0, 1200});
  s.ui.scrollTo(&s.table(), {0, -s.table().contentInset().top});
  EXPECT_EQ(s.cell<PLMStaticCell>({0, 0})->textField()->text(), "192.0.2.1");
  EXPECT_TRUE(s.cell<PLMMoreSettingsViewCell>({0, 1})->switchButton()->isOn());
}

TEST_F(PLMListSheetTest, SwipeActionsAndContextMenusRunTheirHandlers) {
  std::vector<std::string> ran;
  std::function<void(bool)> pending;
  Scene s([&] {
    return std::vector<PLMListSection>{
        {.rows = {
             {.text = literal("Server"),
              .trailing = {{.title = literal("Delete"),
                            .style = PLMUIContextualAction::Style::Destructive,
                            .handler = [&] { ran.push_back("delete"); }},
                           {.title = literal("Later"),
                            .handler = [&](std::function<void(bool)> done) { pending = done; }}},
              .leading = {{.title = literal("Share"), .color = PLMColorPanel::shareActionColor()}},
              .menu =
                  {{.title = literal("Copy"), .symbol = "doc.on.doc", .handler = [&] { ran.push_back("copy"); }},
                   {.group = {{.title = literal("Pinned"), .checked = true, .handler = [&] { ran.push_back("pin"); }},
                              {.title = literal("Remove"),
                               .attributes = PLMUIMenuElementAttributes::Destructive,
                               .handler = [&] { ran.push_back("remove"); }}}}}},
             {.text = literal("Off"),
              .enabled = false,
              .trailing = {{.title = literal("Delete")}},
              .menu = {{.title = literal("Copy")}}},
         }}};
  });
  PLMUITableView& t = s.table();
  ASSERT_TRUE(t.revealSwipeActions({0, 0}, true));
  EXPECT_NE(s.ui.findText("Later"), nullptr);
  ASSERT_TRUE(t.performSwipeAction("Delete"));
  EXPECT_EQ(ran, std::vector<std::string>{"delete"});
  ASSERT_TRUE(t.revealSwipeActions({0, 0}, true));
  ASSERT_TRUE(t.performSwipeAction("Later"));
  ASSERT_TRUE(pending);
  pending(true);
  ASSERT_TRUE(t.revealSwipeActions({0, 0}, false));
  EXPECT_NE(s.ui.findText("Share"), nullptr);
  t.closeSwipeActions();
  EXPECT_FALSE(t.revealSwipeActions({0, 1}, true));  // a disabled row offers none

  ASSERT_TRUE(t.openContextMenu({0, 0}));
  s.ui.advance(1);
  auto menu = s.ui.menu();
  ASSERT_TRUE(menu);
  std::vector<std::string> shown;
  for (const auto& e : menu->displayedElements()) shown.push_back(e->title());
  EXPECT_EQ(shown, (std::vector<std::string>{"Copy", "Pinned", "Remove"}));
  EXPECT_EQ(menu->actionWithTitle("Pinned")->state(), PLMUIMenuElementState::On);
  EXPECT_EQ(menu->actionWithTitle("Remove")->attributes(), PLMUIMenuElementAttributes::Destructive);
  EXPECT_EQ(menu->actionWithTitle("Copy")->image()->name(), PLMUIImage::systemImage("doc.on.doc")->name());
  ASSERT_TRUE(s.ui.chooseMenu("Remove"));
  EXPECT_EQ(ran.back(), "remove");
  EXPECT_FALSE(t.openContextMenu({0, 1}));
}

// A header's touch and hold opens the menu of the section the header shows now, also
// after the sections were built again in another order; a header without one opens none.
TEST_F(PLMListSheetTest, HeaderMenusFollowTheSectionShown) {
  std::vector<std::string> ran;
  bool swapped = false;
  auto section = [&](const char* title, bool withMenu) {
    PLMListSection out{.header = {.kind = &PLMListHeaders::headerInsetGroup, .title = literal(title)},
                       .rows = {{.text = literal("row")}}};
    if (withMenu) out.header.menu = {{.title = literal("Edit"), .handler = [&ran, title] { ran.push_back(title); }}};
    return out;
  };
  Scene s([&] {
    return swapped ? std::vector<PLMListSection>{section("C", true), section("A", false)}
                   : std::vector<PLMListSection>{section("A", true), section("B", false)};
  });
  auto press = [&](int64_t i) {
    auto header = s.table().headerViewForSection(i);
    if (!header || !s.ui.longPress(header.get())) return false;
    s.ui.advance(1);
    return s.ui.menu() && s.ui.chooseMenu("Edit");
  };
  EXPECT_TRUE(press(0));
  EXPECT_FALSE(press(1));
  swapped = true;
  s.sheet->reload();
  s.ui.advance(1);
  EXPECT_TRUE(press(0));
  EXPECT_FALSE(press(1));
  EXPECT_EQ(ran, (std::vector<std::string>{"A", "C"}));
}

// Rows move within their section only; the screen's data follows and the rows are
// built from it again.
TEST_F(PLMListSheetTest, RowsMoveWithinTheirSection) {
  std::vector<std::string> order = {"a", "b", "c", "d"};
  Scene s(
      [&] {
        PLMListSection moving{.onMove = [&](int64_t from, int64_t to) { PLMListMove(order, from, to); }};
        for (const auto& name : order) moving.rows.push_back({.text = PLMText::verbatim(name)});
        return std::vector<PLMListSection>{moving, {.rows = {{.text = literal("fixed")}}}};
      },
      {.dismissal = PLMListDismissal::kEdge, .editing = true});
  PLMUITableView& t = s.table();
  auto names = [&] {
    s.ui.settle();
    std::vector<std::string> out;
    for (int64_t r = 0; r < t.numberOfRowsInSection(0); r++)
      out.push_back(s.cell<PLMRightDetailCell>({0, r})->primaryLabel()->text());
    return out;
  };
  ASSERT_TRUE(t.moveRowFromUser({0, 0}, {0, 2}));
  EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "a", "d"}));
  EXPECT_EQ(names(), order);
  // Into another section: it stays where it was.
  ASSERT_TRUE(t.moveRowFromUser({0, 3}, {1, 0}));
  EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "a", "d"}));
  EXPECT_EQ(t.numberOfRowsInSection(1), 1);
  EXPECT_FALSE(t.moveRowFromUser({1, 0}, {1, 0}));  // a section without onMove
  // Editing keeps the rows selectable.
  EXPECT_TRUE(t.isEditing());
}

// The sections are built again from the screen's data; without ids an update reloads
// the whole table.
TEST_F(PLMListSheetTest, UpdatingBuildsTheSectionsFromData) {
  std::vector<std::string> servers = {"tokyo"};
  bool second = false;
  int builds = 0;
  Scene s([&] {
    builds++;
    std::vector<PLMListSection> out = {{.rows = {{.text = literal("header row")}}}, {}};
    for (const auto& name : servers) out[1].rows.push_back({.text = PLMText::verbatim(name)});
    if (second) out.push_back({.rows = {{.text = literal("third")}}});
    return out;
  });
  EXPECT_EQ(builds, 1);
  servers = {"osaka", "nagoya"};
  EXPECT_NE(s.ui.findText("tokyo"), nullptr);  // nothing changes before a reload
  s.sheet->update();
  EXPECT_EQ(s.ui.findText("tokyo"), nullptr);
  EXPECT_NE(s.ui.findText("nagoya"), nullptr);
  EXPECT_EQ(s.table().numberOfRowsInSection(1), 2);
  second = true;
  s.sheet->update();
  EXPECT_EQ(s.table().numberOfSections(), 3);
  EXPECT_NE(s.ui.findText("third"), nullptr);
}

// Sections that come or go fade in or out; the sections that stay keep their cells and
// headers, whose switches, buttons and menus then act on the rows and sections they
// stand for now, and the list is the one a reload builds.
TEST_F(PLMListSheetTest, SectionsComeAndGoAndTheOthersActOnTheirOwnRows) {
  std::vector<std::string> names = {"a", "c"};
  std::map<std::string, bool> flags;
  std::vector<std::string> ran;
  Scene s([&] {
    std::vector<PLMListSection> out;
    for (const auto& name : names) {
      PLMListRow flag = PLMListRow::switching(PLMText::verbatim("flag " + name), flags[name]);
      flag.kind = &PLMListCells::settingsSwitch;
      out.push_back(
          {.id = name,
           .header = {.kind = &PLMListHeaders::headerTitleButton,
                      .title = PLMText::verbatim(name),
                      .button = literal("Add"),
                      .onButton = [&ran, name] { ran.push_back("add " + name); },
                      .menu = {{.title = literal("Edit"), .handler = [&ran, name] { ran.push_back("edit " + name); }}}},
           .rows = {flag}});
    }
    return out;
  });
  auto switchOf = [&](int64_t section) { return s.cell<PLMMoreSettingsViewCell>({section, 0})->switchButton(); };
  auto headerOf = [&](int64_t section) {
    return std::dynamic_pointer_cast<PLMTableViewHeaderView>(s.table().headerViewForSection(section));
  };
  auto titles = [&] {
    std::vector<std::string> out;
    for (const auto& section : s.sheet->shownSections()) out.push_back(section.header.title.resolved());
    return out;
  };
  const auto cOf = s.cell<PLMMoreSettingsViewCell>({1, 0});
  const auto cHeader = headerOf(1);
  ASSERT_TRUE(cOf && cHeader);

  names = {"a", "b", "c"};
  s.sheet->update();
  EXPECT_EQ(s.sheet->lastChange(), (PLMListChange{.inserted = {"b"}}));
  s.ui.advance(1);
  EXPECT_EQ(titles(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(s.cell<PLMMoreSettingsViewCell>({2, 0}), cOf) << "c's row keeps its cell";
  EXPECT_EQ(headerOf(2), cHeader);
  ASSERT_TRUE(s.ui.toggle(switchOf(2).get()));
  EXPECT_TRUE(flags["c"]);
  EXPECT_FALSE(flags["b"]);
  ASSERT_TRUE(s.ui.tap(headerOf(2)->rightButton().get()));
  ASSERT_TRUE(s.ui.longPress(headerOf(2).get()));
  s.ui.advance(1);
  ASSERT_TRUE(s.ui.menu() && s.ui.chooseMenu("Edit"));
  EXPECT_EQ(ran, (std::vector<std::string>{"add c", "edit c"}));
  ASSERT_TRUE(s.ui.toggle(switchOf(1).get()));
  EXPECT_TRUE(flags["b"]);

  names = {"b", "c"};
  s.sheet->update();
  EXPECT_EQ(s.sheet->lastChange(), (PLMListChange{.deleted = {"a"}}));
  s.ui.advance(1);
  EXPECT_EQ(titles(), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(s.cell<PLMMoreSettingsViewCell>({1, 0}), cOf);
  ASSERT_TRUE(s.ui.toggle(switchOf(1).get()));
  EXPECT_FALSE(flags["c"]);
  EXPECT_TRUE(flags["b"]);
  ASSERT_TRUE(s.ui.tap(headerOf(0)->rightButton().get()));
  EXPECT_EQ(ran.back(), "add b");
  EXPECT_EQ(s.ui.findText("flag a"), nullptr);
}

// What an update does, from the ids before and after: sections that only come or only
// go leave the others' cells as they were filled; any other change reloads, which fills
// every cell again.
TEST_F(PLMListSheetTest, AnUpdateWorksOutWhatCameAndWentByTheSectionsIds) {
  std::vector<std::string> ids;
  int kFills = 0;
  Scene s([&] {
    std::vector<PLMListSection> out;
    for (const auto& id : ids) {
      PLMListRow row{.id = id + "-row", .text = PLMText::verbatim(id)};
      if (id == "k") row.configure = [&](PLMUITableViewCell&) { kFills++; };
      out.push_back({.id = id, .rows = {std::move(row)}});
    }
    return out;
  });
  const struct {
    const char* name;
    std::vector<std::string> before, after;
    std::vector<std::string> inserted, deleted;
    bool kept;  // the cell of "k" is not filled again
  } cases[] = {
      {"one comes", {"k", "z"}, {"a", "k", "b", "z"}, {"a", "b"}, {}, true},
      {"two go", {"a", "k", "b"}, {"k"}, {}, {"a", "b"}, true},
      {"nothing comes or goes", {"k", "z"}, {"k", "z"}, {}, {}, false},
      {"one comes, one goes", {"k", "z"}, {"k", "y"}, {"y"}, {"z"}, false},
      {"moved", {"k", "z"}, {"z", "k"}, {}, {}, false},
      {"one without an id", {"k", "z"}, {"k", "", "z"}, {}, {}, false},
      {"two share an id", {"k"}, {"k", "a", "a"}, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ids = c.before;
    s.sheet->reload();
    s.ui.advance(1);
    ASSERT_TRUE(s.sheet->rowWithId("k-row"));
    const int fills = kFills;
    ids = c.after;
    s.sheet->update();
    s.ui.advance(1);
    EXPECT_EQ(s.sheet->lastChange().inserted, c.inserted);
    EXPECT_EQ(s.sheet->lastChange().deleted, c.deleted);
    EXPECT_EQ(s.table().numberOfSections(), int64_t(c.after.size()));
    EXPECT_EQ(kFills == fills, c.kept);
    EXPECT_EQ(s.sheet->sectionWithId("k"), s.sheet->rowWithId("k-row")->section);
  }
}

// Rows that come into one kept section, or go from it (a fold), by the rows' ids: only
// those rows fade in or out, no other cell is filled again, and only that section's
// header is filled again (its fold mark). Rows of two sections, rows moved or without
// ids, and nothing changed reload the list. A section made as the table shows it gives
// its rows' ids from its maker.
TEST_F(PLMListSheetTest, AnUpdateFoldsASectionInPlaceByItsRowsIds) {
  std::map<std::string, std::vector<std::string>> rows;
  std::map<std::string, int> cellFills, headerFills;
  // How section k gives its rows: listed, made as shown, or made as shown with their ids
  // given apart (the maker is then asked only for rows the table shows).
  enum class Lazy { kNo, kMade, kIds } lazy = Lazy::kNo;
  int made = 0;
  Scene s([&] {
    std::vector<PLMListSection> out;
    for (const char* id : {"a", "k", "z"}) {
      PLMListSection section{.id = id,
                             .header = {.kind = &PLMListHeaders::headerInsetGroup,
                                        .title = literal(id),
                                        .configure = [&, id](PLMUITableViewHeaderFooterView&) { headerFills[id]++; }}};
      auto row = [&, id](const std::string& name) {
        return PLMListRow{.id = name, .text = PLMText::verbatim(name), .configure = [&, id](PLMUITableViewCell&) {
                            cellFills[id]++;
                          }};
      };
      if (lazy != Lazy::kNo && id == std::string("k")) {
        section.count = int64_t(rows[id].size());
        section.row = [&made, row, names = rows[id]](int64_t i) {
          made++;
          return row(names[size_t(i)]);
        };
        if (lazy == Lazy::kIds) section.rowId = [names = rows[id]](int64_t i) { return names[size_t(i)]; };
      } else {
        for (const auto& name : rows[id]) section.rows.push_back(row(name));
      }
      out.push_back(std::move(section));
    }
    return out;
  });
  using Rows = std::map<std::string, std::vector<std::string>>;
  const Rows open{{"a", {"a1", "a2"}}, {"k", {"k1", "k2", "k3"}}, {"z", {"z1"}}};
  const Rows folded{{"a", {"a1", "a2"}}, {"k", {}}, {"z", {"z1"}}};
  const struct {
    const char* name;
    Lazy lazy;
    Rows before, after;
    std::vector<PLMListRowsChange> change;  // empty: reloaded
  } cases[] = {
      {"fold", Lazy::kNo, open, folded, {{.section = "k", .deleted = {"k1", "k2", "k3"}}}},
      {"unfold", Lazy::kNo, folded, open, {{.section = "k", .inserted = {"k1", "k2", "k3"}}}},
      {"a run inside goes",
       Lazy::kNo,
       open,
       {{"a", {"a1", "a2"}}, {"k", {"k1"}}, {"z", {"z1"}}},
       {{.section = "k", .deleted = {"k2", "k3"}}}},
      {"made as shown, unfold", Lazy::kMade, folded, open, {{.section = "k", .inserted = {"k1", "k2", "k3"}}}},
      {"made as shown, fold", Lazy::kMade, open, folded, {{.section = "k", .deleted = {"k1", "k2", "k3"}}}},
      {"two sections", Lazy::kNo, open, {{"a", {}}, {"k", {}}, {"z", {"z1"}}}, {}},
      {"one comes, one goes", Lazy::kNo, open, {{"a", {"a1", "a2"}}, {"k", {"k1", "k4"}}, {"z", {"z1"}}}, {}},
      {"moved", Lazy::kNo, open, {{"a", {"a1", "a2"}}, {"k", {"k2", "k1"}}, {"z", {"z1"}}}, {}},
      {"not one run", Lazy::kNo, open, {{"a", {"a1", "a2"}}, {"k", {"k2"}}, {"z", {"z1"}}}, {}},
      {"a row without an id", Lazy::kNo, folded, {{"a", {"a1", "a2"}}, {"k", {""}}, {"z", {"z1"}}}, {}},
      {"nothing changed", Lazy::kNo, open, open, {}},
      {"ids given, new rows at the top",
       Lazy::kIds,
       open,
       {{"a", {"a1", "a2"}}, {"k", {"k5", "k4", "k1", "k2", "k3"}}, {"z", {"z1"}}},
       {{.section = "k", .inserted = {"k5", "k4"}}}},
      {"ids given, a run inside goes",
       Lazy::kIds,
       open,
       {{"a", {"a1", "a2"}}, {"k", {"k1", "k3"}}, {"z", {"z1"}}},
       {{.section = "k", .deleted = {"k2"}}}},
      {"ids given, fold", Lazy::kIds, open, folded, {{.section = "k", .deleted = {"k1", "k2", "k3"}}}},
      {"ids given, one comes one goes",
       Lazy::kIds,
       open,
       {{"a", {"a1", "a2"}}, {"k", {"k0", "k2", "k3"}}, {"z", {"z1"}}},
       {}},
      {"ids given, an empty id", Lazy::kIds, folded, {{"a", {"a1", "a2"}}, {"k", {""}}, {"z", {"z1"}}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lazy = c.lazy;
    rows = c.before;
    s.sheet->reload();
    s.ui.advance(1);
    cellFills.clear();
    headerFills.clear();
    made = 0;
    rows = c.after;
    s.sheet->update();
    s.ui.advance(1);
    const PLMListChange& change = s.sheet->lastChange();
    EXPECT_TRUE(change.inserted.empty() && change.deleted.empty());
    EXPECT_EQ(change.reloaded, c.change.empty());
    EXPECT_EQ(change.rows, c.change);
    for (const char* id : {"a", "k", "z"}) {
      ASSERT_TRUE(s.sheet->sectionWithId(id));
      EXPECT_EQ(s.table().numberOfRowsInSection(*s.sheet->sectionWithId(id)), int64_t(rows[id].size())) << id;
    }
    if (c.change.empty()) {
      EXPECT_GT(cellFills["z"], 0) << "a reload fills every cell again";
      continue;
    }
    EXPECT_EQ(cellFills["a"] + cellFills["z"], 0) << "the other sections keep their cells";
    EXPECT_EQ(cellFills["k"], int(c.change[0].inserted.size()));
    if (c.lazy == Lazy::kIds) EXPECT_EQ(made, int(c.change[0].inserted.size())) << "only the new rows are made";
    EXPECT_EQ(headerFills["a"] + headerFills["z"], 0);
    EXPECT_EQ(headerFills["k"], 1) << "the folded section's header shows its new state";
  }
}

// A configure typed by its view runs on a view of that class only (a header or cell of
// another class is left as its kind filled it), and a shown header is found by its
// section's id as the class it is.
TEST_F(PLMListSheetTest, TypedConfiguresActOnTheirOwnViewsAndHeadersAreFoundById) {
  std::vector<std::string> ran;
  Scene s([&] {
    return std::vector<PLMListSection>{
        {.id = "card",
         .header = {.kind = &PLMListHeaders::headerTitleButton,
                    .title = literal("Card"),
                    .configure =
                        [&ran](PLMTableViewHeaderView& header) {
                          ran.push_back("card header");
                          header.descriptionLabel()->setText("typed");
                        }},
         .footer = {.kind = &PLMListHeaders::simpleFooter,
                    .title = literal("note"),
                    .configure = [&ran](PLMTableViewSimpleHeaderView&) { ran.push_back("not a simple header"); }},
         .rows = {{.id = "plain",
                   .text = literal("Plain"),
                   .configure =
                       [&ran](PLMRightDetailCell& cell) {
                         ran.push_back("right detail");
                         cell.descriptionLabel()->setText("typed");
                       }},
                  {.id = "other",
                   .text = literal("Other"),
                   .configure = [&ran](PLMMoreSettingsViewCell&) { ran.push_back("not a settings cell"); }}}},
        {.id = "simple",
         .header = {.kind = &PLMListHeaders::simpleHeader,
                    .title = literal("Simple"),
                    .configure = [&ran](PLMUITableViewHeaderFooterView&) { ran.push_back("any header"); }},
         .rows = {{.id = "last", .text = literal("Last")}}},
    };
  });
  std::sort(ran.begin(), ran.end());
  ran.erase(std::unique(ran.begin(), ran.end()), ran.end());
  EXPECT_EQ(ran, (std::vector<std::string>{"any header", "card header", "right detail"}));
  auto card = s.sheet->headerWithId<PLMTableViewHeaderView>("card");
  ASSERT_TRUE(card);
  EXPECT_EQ(card, s.table().headerViewForSection(0));
  EXPECT_EQ(card->descriptionLabel()->text(), "typed");
  EXPECT_EQ(s.cell<PLMRightDetailCell>(*s.sheet->rowWithId("plain"))->descriptionLabel()->text(), "typed");
  EXPECT_FALSE(s.sheet->headerWithId<PLMTableViewSimpleHeaderView>("card")) << "another class";
  EXPECT_TRUE(s.sheet->headerWithId<PLMTableViewSimpleHeaderView>("simple"));
  EXPECT_FALSE(s.sheet->headerWithId<PLMTableViewHeaderView>("gone"));
  // A row by its id within its section.
  EXPECT_EQ(s.sheet->rowWithId("simple", "last"), (PLMIndexPath{1, 0}));
  EXPECT_EQ(s.sheet->rowWithId("card", "other"), (PLMIndexPath{0, 1}));
  EXPECT_FALSE(s.sheet->rowWithId("card", "last")) << "in another section";
  EXPECT_FALSE(s.sheet->rowWithId("gone", "last"));
}

// A header's tap runs with where it landed, for the section the header view shows when
// it lands (after sections came before it); its button keeps its own taps, and a header
// without a tap takes none.
TEST_F(PLMListSheetTest, AHeaderTapActsOnTheSectionItShowsNow) {
  std::vector<std::string> names = {"b"};
  std::vector<std::string> ran;
  Scene s([&] {
    std::vector<PLMListSection> out;
    for (const auto& name : names)
      out.push_back(
          {.id = name,
           .header = {.kind = &PLMListHeaders::header,
                      .title = PLMText::verbatim(name),
                      .button = literal("Add"),
                      .onButton = [&ran, name] { ran.push_back("add " + name); },
                      .onTap = [&ran, name](PLMPoint at) { ran.push_back(name + (at.x < 100 ? " left" : " right")); }},
           .rows = {{.text = PLMText::verbatim("row " + name)}}});
    out.push_back({.id = "plain",
                   .header = {.kind = &PLMListHeaders::header, .title = literal("plain")},
                   .rows = {{.text = literal("row plain")}}});
    return out;
  });
  auto tapHeader = [&](const std::string& id, double x) {
    auto header = s.sheet->headerWithId<PLMTableViewHeaderView>(id);
    if (!header) return false;
    const PLMRect frame = s.ui.frameInWindow(header.get());
    return s.ui.tapAt({frame.origin.x + x, frame.origin.y + frame.size.height / 2});
  };
  const auto bHeader = s.sheet->headerWithId<PLMTableViewHeaderView>("b");
  ASSERT_TRUE(tapHeader("b", 20));
  ASSERT_TRUE(tapHeader("b", 200));
  names = {"a", "b"};
  s.sheet->update();
  s.ui.advance(1);
  EXPECT_EQ(s.sheet->headerWithId<PLMTableViewHeaderView>("b"), bHeader) << "kept by the update";
  ASSERT_TRUE(tapHeader("b", 20));
  ASSERT_TRUE(tapHeader("a", 20));
  ASSERT_TRUE(s.ui.tap(bHeader->rightButton().get()));
  tapHeader("plain", 20);
  EXPECT_EQ(ran, (std::vector<std::string>{"b left", "b right", "b left", "a left", "add b"}));
}

// A switch that shows more rows builds the rows again from inside its own handler; the
// handler it runs in must outlive that.
TEST_F(PLMListSheetTest, AHandlerMayBuildTheRowsAgain) {
  bool advanced = false;
  std::vector<std::string> seen;
  std::shared_ptr<TestSheet> sheet;
  Scene s([&] {
    PLMListSection section{.kind = &PLMListCells::settingsSwitch};
    section.rows.push_back(
        {.text = literal("Advanced"), .toggle = PLMListSwitch{.on = advanced, .onChange = [&](bool on) {
                                                                advanced = on;
                                                                sheet->reload();
                                                                seen.push_back(on ? "on" : "off");
                                                              }}});
    if (advanced) section.rows.push_back({.text = literal("Fast open"), .toggle = PLMListSwitch{}});
    return std::vector<PLMListSection>{section};
  });
  sheet = s.sheet;
  auto toggle = s.cell<PLMMoreSettingsViewCell>({0, 0})->switchButton();
  ASSERT_TRUE(s.ui.toggle(toggle.get()));
  EXPECT_EQ(seen, std::vector<std::string>{"on"});
  EXPECT_NE(s.ui.findText("Fast open"), nullptr);
  sheet.reset();
}

// The gestures each option asks for, on a phone-width page; a drag is refused while
// the search field is typed into, the edge pan is not.
TEST_F(PLMListSheetTest, DismissalFollowsTheOptions) {
  struct Case {
    const char* name;
    PLMListSheetOptions options;
    PLMPoint from, to;
    bool focusSearch, dismissed;
  };
  const Case cases[] = {
      {"drag, edge and drag", {}, {100, 500}, {330, 500}, false, true},
      {"edge, edge only", {.dismissal = PLMListDismissal::kEdge}, {5, 400}, {125, 400}, false, true},
      {"drag, edge only", {.dismissal = PLMListDismissal::kEdge}, {100, 500}, {330, 500}, false, false},
      {"edge, none", {.dismissal = PLMListDismissal::kNone}, {5, 400}, {125, 400}, false, false},
      {"drag while searching", {.searchBar = true}, {100, 500}, {330, 500}, true, false},
      {"edge while searching", {.searchBar = true}, {5, 400}, {125, 400}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s([] { return std::vector<PLMListSection>{{.rows = {{.text = literal("row")}}}}; }, c.options);
    if (c.focusSearch) {
      auto search = s.sheet->container().searchBar();
      ASSERT_TRUE(search);
      search->searchTextField()->becomeFirstResponder();
      ASSERT_TRUE(s.ui.type(search->searchTextField().get(), "tok"));
      EXPECT_EQ(s.sheet->searched, std::vector<std::string>{"tok"});
    }
    s.ui.drag(c.from, c.to, 10, 3.0);
    s.ui.advance(1);
    EXPECT_EQ(!s.presented(), c.dismissed);
  }
  // The left button closes a presented sheet; a root screen shows none.
  {
    Scene s([] { return std::vector<PLMListSection>{}; }, {.dismissal = PLMListDismissal::kEdge});
    EXPECT_FALSE(s.sheet->container().dismissButton()->isHidden());
    ASSERT_TRUE(s.ui.tap(s.sheet->container().dismissButton().get()));
    s.ui.advance(1);
    EXPECT_FALSE(s.presented());
  }
  Scene root([] { return std::vector<PLMListSection>{}; }, {.dismissal = PLMListDismissal::kNone});
  EXPECT_TRUE(root.sheet->container().dismissButton()->isHidden());
  EXPECT_TRUE(root.sheet->container().titleBar()->leftBackgroundEffectView()->isHidden());
}

// Bar buttons and timers hand the screen's work over only while the screen lives.
TEST_F(PLMListSheetTest, BarButtonsAndGuardedWorkRunWhileTheScreenLives) {
  int saved = 0;
  {
    Scene s([] { return std::vector<PLMListSection>{}; });
    auto save = s.sheet->setBarButton(PLMListBarSlot::kRight, "save-button", [&] { saved++; });
    EXPECT_EQ(s.sheet->container().rightButton(), save);
    s.ui.settle();
    ASSERT_TRUE(s.ui.tap(save.get()));
    EXPECT_EQ(saved, 1);
    s.sheet->withLoadingOverlay(0.1, [&] { saved++; });
    s.ui.advance(0.2);
    EXPECT_EQ(saved, 2);
    s.sheet->withLoadingOverlay(0.1, [&] { saved++; });
    s.root->dismissViewControllerAnimated(false);
    s.sheet.reset();
    s.ui.advance(0.2);
    // The screen went before the pause ended: the work did not run, the overlay went.
    EXPECT_EQ(saved, 2);
    EXPECT_FALSE(PLMUIApplication::shared().isIgnoringInteractionEvents());
  }
}

// The title stays clear of the bar's pills: centred while they leave room, pushed left
// by a wide right pill on a phone rather than drawn under its buttons.
TEST_F(PLMListSheetTest, TheTitleStaysClearOfTheBarsButtons) {
  struct Case {
    const char* name;
    double width;
    int rightButtons;
    bool centred;
  } cases[] = {
      {"a phone, one button", 375, 1, true},
      {"a phone, three buttons", 375, 3, false},
      {"a desktop, three buttons", 1280, 3, true},
  };
  const PLMListBarSlot slots[] = {PLMListBarSlot::kRight, PLMListBarSlot::kExtra, PLMListBarSlot::kAlternate};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PLMUIHeadless ui({c.width, 800});
    ui.setRoot(std::make_shared<PLMUIViewController>());
    auto sheet = std::make_shared<TestSheet>(PLMListSheetOptions{.fullBarButton = true});
    ui.present(sheet);
    ui.advance(1);
    sheet->setSheetTitle(literal("HTTP backend"));
    for (int i = 0; i < c.rightButtons; i++) sheet->setBarButton(slots[i], "add-button", [] {});
    ui.settle();
    auto& bar = *sheet->container().titleBar();
    bar.layoutIfNeeded();
    const PLMRect title = bar.titleButton()->frame(), left = bar.leftBackgroundEffectView()->frame(),
                  right = bar.rightBackgroundEffectView()->frame();
    EXPECT_GT(title.width(), 60);
    EXPECT_GE(title.minX(), left.maxX());
    EXPECT_LE(title.maxX(), right.minX());
    EXPECT_EQ(std::abs(title.midX() - bar.bounds().width() / 2) < 1, c.centred)
        << title.midX() << " of " << bar.bounds().width();
  }
}

}  // namespace
