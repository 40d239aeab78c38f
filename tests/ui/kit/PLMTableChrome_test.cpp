// The table headers, footers, settings rows and the offset-holding table, laid out by
// the headless face inside real tables of each style.
#include <gtest/gtest.h>

#include "PLMTestSupport.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMDelayScrollViews.h"
#include "ui/kit/PLMSearchBar.h"
#include "ui/kit/PLMSettingsCells.h"
#include "ui/kit/PLMTableHeaderFooterViews.h"
#include "ui/platform/PLMUIHeadless.h"

namespace {

// A screen whose table shows `rows` rows of one cell kind under one header view.
class ChromeSheet : public PLMUIViewController, public PLMUITableViewDataSource, public PLMUITableViewDelegate {
 public:
  PLMUITableViewStyle style = PLMUITableViewStyle::Plain;
  std::string headerIdentifier, cellIdentifier = "row";
  std::function<void(PLMUITableView&)> registerClasses;
  std::function<void(PLMUITableViewCell&, int64_t)> fillCell;
  int64_t rows = 1;
  double rowHeight = 60;
  std::shared_ptr<PLMDelayScrollTableView> table;
  void loadView() override {
    table = std::make_shared<PLMDelayScrollTableView>(PLMRect{0, 0, 390, 844}, style);
    setView(table);
  }
  void viewDidLoad() override {
    auto self = std::static_pointer_cast<ChromeSheet>(shared_from_this());
    table->registerCellClass<PLMUITableViewCell>("row");
    if (registerClasses) registerClasses(*table);
    table->setDataSource(std::weak_ptr<PLMUITableViewDataSource>(self));
    table->setTableDelegate(std::weak_ptr<PLMUITableViewDelegate>(self));
  }
  int64_t numberOfRowsInSection(PLMUITableView&, int64_t) override { return rows; }
  PLMUITableViewCellPtr cellForRowAtIndexPath(PLMUITableView& t, const PLMIndexPath& ip) override {
    auto cell = t.dequeueReusableCell(cellIdentifier, ip);
    if (fillCell) fillCell(*cell, ip.row);
    return cell;
  }
  double heightForRowAtIndexPath(PLMUITableView&, const PLMIndexPath&) override { return rowHeight; }
  double heightForHeaderInSection(PLMUITableView&, int64_t) override {
    return headerIdentifier.empty() ? 0 : PLMUITableView::kAutomaticDimension;
  }
  PLMUIViewPtr viewForHeaderInSection(PLMUITableView& t, int64_t) override {
    if (headerIdentifier.empty()) return nullptr;
    auto header = t.dequeueReusableHeaderFooterView(headerIdentifier);
    if (fillHeader) fillHeader(*header);
    return header;
  }
  std::function<void(PLMUITableViewHeaderFooterView&)> fillHeader;
};

PLMRGBA rgbaOf(const PLMUIColorPtr& color) {
  return color ? color->cgColor() : PLMRGBA{};
}

PLMRect inContentOf(const PLMUIView& owner, const PLMUIView& v) {
  return v.convertRectToView(v.bounds(), &owner);
}

template <class Header>
std::shared_ptr<Header> showHeader(PLMUIHeadless& ui, const std::string& identifier, PLMUITableViewStyle style,
                                   std::function<void(Header&)> fill = {}) {
  auto sheet = std::make_shared<ChromeSheet>();
  sheet->style = style;
  sheet->headerIdentifier = identifier;
  sheet->registerClasses = [identifier](PLMUITableView& t) { t.registerHeaderFooterClass<Header>(identifier); };
  sheet->fillHeader = [fill](PLMUITableViewHeaderFooterView& h) {
    if (fill) fill(static_cast<Header&>(h));
  };
  ui.setRoot(sheet);
  return std::static_pointer_cast<Header>(sheet->table->headerViewForSection(0));
}

class TableChromeTest : public plm::test::HomeTest {};

TEST_F(TableChromeTest, HeaderStylesPlaceTheHeadlineAndButton) {
  PLMUIHeadless ui;
  struct Case {
    const char* identifier;
    double labelLeft, buttonRightInset;
  };
  for (const Case& c : {Case{kPLMTableViewHeaderViewWithoutImageReuseIdentifier, 18, 18},
                        Case{kPLMTableViewHeaderViewInsetGroupWithoutImageReuseIdentifier, 0, 0}}) {
    SCOPED_TRACE(c.identifier);
    auto header =
        showHeader<PLMTableViewHeaderView>(ui, c.identifier, PLMUITableViewStyle::Plain, [](PLMTableViewHeaderView& h) {
          h.primaryLabel()->setText("Servers");
          h.descriptionLabel()->setText("Every server you added.");
          h.rightButton()->setTitle("Add");
        });
    ASSERT_TRUE(header);
    const PLMUIView& content = *header->contentView();
    const double width = content.bounds().width();
    PLMRect label = inContentOf(content, *header->primaryLabel());
    PLMRect button = inContentOf(content, *header->rightButton());
    PLMRect description = inContentOf(content, *header->descriptionLabel());
    PLMRect toggle = inContentOf(content, *header->switchButton());
    EXPECT_EQ(label.minX(), c.labelLeft);
    EXPECT_EQ(label.midY(), 38);
    EXPECT_EQ(width - button.maxX(), c.buttonRightInset);
    EXPECT_EQ(button.midY(), 38);
    EXPECT_EQ(button.height(), 28);
    EXPECT_GE(button.width(), 72);
    // The description and the switch keep the margins in both styles.
    EXPECT_EQ(description.minX(), 18);
    EXPECT_EQ(description.minY(), label.maxY() + 8);
    EXPECT_EQ(content.bounds().height() - description.maxY(), 8);
    EXPECT_EQ(width - toggle.maxX(), 18);
    EXPECT_FALSE(header->rightButton()->isHidden());
    EXPECT_TRUE(header->switchButton()->isHidden());
    EXPECT_TRUE(header->topSeparatorView()->isHidden());
    EXPECT_FALSE(header->headerImageView());
    EXPECT_FALSE(header->titleButton());
  }
}

TEST_F(TableChromeTest, HeaderOutsideTheStylesIsOnlyPlacedVertically) {
  PLMUIHeadless ui;
  auto header = showHeader<PLMTableViewHeaderView>(ui, "other", PLMUITableViewStyle::Plain,
                                                   [](PLMTableViewHeaderView& h) { h.primaryLabel()->setText("T"); });
  ASSERT_TRUE(header && header->primaryLabel() && header->descriptionLabel() && header->rightButton() &&
              header->switchButton());
  // Nothing places it across: it rests at the content view's left edge, whatever the buttons.
  PLMRect label = inContentOf(*header->contentView(), *header->primaryLabel());
  EXPECT_EQ(label.midY(), 38);
  EXPECT_EQ(label.minX(), 0);
}

TEST_F(TableChromeTest, SearchBarReplacesThePresentOneAndIgnoresNothing) {
  PLMUIHeadless ui;
  auto header = showHeader<PLMTableViewHeaderView>(ui, kPLMTableViewHeaderViewWithoutImageReuseIdentifier,
                                                   PLMUITableViewStyle::Plain);
  ASSERT_TRUE(header);
  auto first = std::make_shared<PLMSearchBar>();
  header->setSearchBar(first);
  EXPECT_EQ(header->searchBar(), first);
  header->setSearchBar(nullptr);
  EXPECT_EQ(header->searchBar(), first);
  EXPECT_EQ(first->superview(), header->contentView().get());
  auto second = std::make_shared<PLMSearchBar>();
  header->setSearchBar(second);
  EXPECT_EQ(header->searchBar(), second);
  EXPECT_EQ(first->superview(), nullptr);
  EXPECT_EQ(second->superview(), header->contentView().get());
  ui.settle();
  PLMRect bar = inContentOf(*header->contentView(), *second);
  PLMRect button = inContentOf(*header->contentView(), *header->rightButton());
  EXPECT_EQ(bar.minX(), 10);
  EXPECT_EQ(bar.maxX(), button.minX() - 5);
  EXPECT_EQ(bar.midY(), button.midY());
}

TEST_F(TableChromeTest, SimpleHeaderTitlesAndButtons) {
  PLMUIHeadless ui;
  struct Case {
    const char* identifier;
    const char* shown;
    double buttonHeight;
    bool titleKeepsClear;
  };
  const std::string longTitle(80, 'w');
  for (const Case& c : {Case{kPLMTableViewSimpleHeaderViewReuseIdentifier, "DNS", 28, true},
                        Case{kPLMTableViewSimpleHeaderViewInsetGroupReuseIdentifier, "DNS", 28, false},
                        Case{kPLMTableViewSimpleHeaderViewFirstReuseIdentifier, "DNS", 44, true},
                        Case{kPLMTableViewSimpleHeaderViewSecondReuseIdentifier, "DNS", 44, true},
                        Case{kPLMTableViewSimpleHeaderViewCenterTitleViewReuseIdentifier, "dns", 28, true}}) {
    SCOPED_TRACE(c.identifier);
    auto header = showHeader<PLMTableViewSimpleHeaderView>(ui, c.identifier, PLMUITableViewStyle::Plain,
                                                           [](PLMTableViewSimpleHeaderView& h) {
                                                             h.setHeaderTitle("dns");
                                                             h.rightFirstButton()->setTitle("Edit");
                                                             h.rightFirstButton()->setHidden(false);
                                                           });
    ASSERT_TRUE(header);
    EXPECT_EQ(header->titleLabel()->text(), c.shown);
    for (const auto& b : {header->rightSecondButton(), header->titleButton(), header->secondButton(),
                          header->thirdButton(), header->fourthButton()})
      EXPECT_TRUE(b->isHidden());
    const PLMUIView& content = *header->contentView();
    PLMRect button = inContentOf(content, *header->rightFirstButton());
    PLMRect title = inContentOf(content, *header->titleLabel());
    EXPECT_EQ(button.height(), c.buttonHeight);
    EXPECT_EQ(content.bounds().width() - button.maxX(), 18);
    EXPECT_EQ(content.bounds().height() - title.maxY(), 8);
    EXPECT_EQ(button.midY(), title.midY());
    // A long title stops before the right buttons, except in the inset-group style.
    header->setHeaderTitle(longTitle);
    ui.settle();
    title = inContentOf(content, *header->titleLabel());
    if (c.titleKeepsClear)
      EXPECT_LE(title.maxX(), button.minX() - 10);
    else
      EXPECT_EQ(title.maxX(), content.bounds().width() - 18);
  }
}

// In an inset-grouped table the buttons and rows take the secondary grouped background.
TEST_F(TableChromeTest, InsetGroupedTablesRecolourButtonsAndRows) {
  for (auto style : {PLMUITableViewStyle::Plain, PLMUITableViewStyle::Grouped, PLMUITableViewStyle::InsetGrouped}) {
    SCOPED_TRACE(int(style));
    PLMUIHeadless ui;
    const bool inset = style == PLMUITableViewStyle::InsetGrouped;
    auto expected =
        rgbaOf(inset ? PLMColorPanel::secondaryGroupedBackgroundColor() : PLMColorPanel::textButtonBackgroundColor());
    auto header = showHeader<PLMTableViewHeaderView>(ui, kPLMTableViewHeaderViewWithoutImageReuseIdentifier, style);
    ASSERT_TRUE(header);
    EXPECT_EQ(rgbaOf(header->rightButton()->backgroundColor()), expected);
    auto simple = showHeader<PLMTableViewSimpleHeaderView>(ui, kPLMTableViewSimpleHeaderViewReuseIdentifier, style);
    ASSERT_TRUE(simple);
    for (const auto& b : {simple->rightFirstButton(), simple->rightSecondButton(), simple->titleButton(),
                          simple->secondButton(), simple->thirdButton(), simple->fourthButton()})
      EXPECT_EQ(rgbaOf(b->backgroundColor()), expected);

    auto sheet = std::make_shared<ChromeSheet>();
    sheet->style = style;
    sheet->cellIdentifier = kPLMMoreSettingsViewCellReuseIdentifier;
    sheet->registerClasses = [](PLMUITableView& t) {
      t.registerCellClass<PLMMoreSettingsViewCell>(kPLMMoreSettingsViewCellReuseIdentifier);
    };
    ui.setRoot(sheet);
    auto cells = sheet->table->visibleCells();
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(rgbaOf(cells[0]->backgroundColor()), rgbaOf(inset ? PLMColorPanel::secondaryGroupedBackgroundColor()
                                                                : PLMColorPanel::primaryBackgroundColor()));
  }
}

TEST_F(TableChromeTest, FooterCentresItsLineAndMark) {
  PLMUIHeadless ui;
  auto footer =
      showHeader<PLMTableViewFooterView>(ui, kPLMTableViewFooterViewReuseIdentifier, PLMUITableViewStyle::Plain,
                                         [](PLMTableViewFooterView& f) { f.centerLabel()->setText("1.0"); });
  ASSERT_TRUE(footer);
  const PLMUIView& content = *footer->contentView();
  PLMRect mark = inContentOf(content, *footer->centerButton());
  EXPECT_EQ(mark.width(), 60);
  EXPECT_EQ(mark.midX(), content.bounds().width() / 2);
  PLMRect line = inContentOf(content, *footer->centerLabel());
  EXPECT_EQ(line.maxY(), content.bounds().height());
  EXPECT_TRUE(footer->topSeparatorView()->isHidden());
  footer->setTopSeparatorHidden(false);
  EXPECT_FALSE(footer->topSeparatorView()->isHidden());
}

TEST_F(TableChromeTest, FieldRowStyles) {
  PLMUIHeadless ui;
  struct Case {
    const char* identifier;
    bool field, withSwitch;
  };
  for (const Case& c : {Case{kPLMStaticCellTextFieldCellReuseIdentifier, true, false},
                        Case{kPLMStaticCellSwitchCellReuseIdentifier, false, true}, Case{"other", false, false}}) {
    SCOPED_TRACE(c.identifier);
    auto sheet = std::make_shared<ChromeSheet>();
    sheet->cellIdentifier = c.identifier;
    sheet->rowHeight = 100;
    sheet->registerClasses = [&](PLMUITableView& t) { t.registerCellClass<PLMStaticCell>(c.identifier); };
    sheet->fillCell = [](PLMUITableViewCell& cell, int64_t) {
      if (auto label = static_cast<PLMStaticCell&>(cell).primaryLabel()) label->setText("Address");
    };
    ui.setRoot(sheet);
    auto cells = sheet->table->visibleCells();
    ASSERT_EQ(cells.size(), 1u);
    auto& cell = static_cast<PLMStaticCell&>(*cells[0]);
    EXPECT_EQ(bool(cell.rightButton()), c.field);
    EXPECT_EQ(bool(cell.switchButton()), c.withSwitch);
    // Both styles have the field under the label; a bare row has nothing but its background.
    EXPECT_EQ(bool(cell.textField()), c.field || c.withSwitch);
    EXPECT_EQ(rgbaOf(cell.backgroundColor()), rgbaOf(PLMColorPanel::primaryBackgroundColor()));
    if (!c.field && !c.withSwitch) {
      EXPECT_TRUE(cell.contentView()->subviews().empty());
      continue;
    }
    const PLMUIView& content = *cell.contentView();
    PLMRect label = inContentOf(content, *cell.primaryLabel());
    PLMRect field = inContentOf(content, *cell.textField());
    PLMRect line = inContentOf(content, *cell.separatorView());
    EXPECT_EQ(content.bounds().height() - label.maxY(), 40);
    EXPECT_EQ(content.bounds().height() - field.maxY(), 8);
    EXPECT_EQ(line.height(), 2);
    EXPECT_EQ(line.maxY(), content.bounds().height());
    PLMUIView& beside = c.field ? static_cast<PLMUIView&>(*cell.rightButton()) : *cell.switchButton();
    EXPECT_EQ(inContentOf(content, beside).midY(), label.midY());
    EXPECT_EQ(content.bounds().width() - inContentOf(content, beside).maxX(), 18);
    if (c.field) EXPECT_TRUE(cell.rightButton()->isHidden());
  }
}

TEST_F(TableChromeTest, SettingsRowKeepsRoomForTheMarkAndReenablesItsSwitch) {
  PLMUIHeadless ui;
  auto sheet = std::make_shared<ChromeSheet>();
  sheet->cellIdentifier = kPLMMoreSettingsViewCellReuseIdentifier;
  sheet->rows = 40;
  sheet->registerClasses = [](PLMUITableView& t) {
    t.registerCellClass<PLMMoreSettingsViewCell>(kPLMMoreSettingsViewCellReuseIdentifier);
  };
  sheet->fillCell = [](PLMUITableViewCell& cell, int64_t row) {
    auto& c = static_cast<PLMMoreSettingsViewCell&>(cell);
    c.primaryLabel()->setText(row == 0 ? std::string(120, 'x') : "Row " + std::to_string(row));
    if (row == 0) c.switchButton()->setEnabled(false);
  };
  ui.setRoot(sheet);
  auto cells = sheet->table->visibleCells();
  ASSERT_FALSE(cells.empty());
  auto& first = static_cast<PLMMoreSettingsViewCell&>(*cells[0]);
  const PLMUIView& content = *first.contentView();
  PLMRect title = inContentOf(content, *first.primaryLabel());
  PLMRect mark = inContentOf(content, *first.infoMark());
  PLMRect toggle = inContentOf(content, *first.switchButton());
  EXPECT_EQ(title.maxX(), toggle.minX() - (5 + 28 + 5));
  EXPECT_EQ(mark.minX(), title.maxX());
  EXPECT_LE(mark.maxX(), toggle.minX());
  EXPECT_FALSE(first.separatorView()->isHidden());
  EXPECT_TRUE(first.topSeparatorView()->isHidden());
  EXPECT_TRUE(first.bottomSeparatorView()->isHidden());
  EXPECT_EQ(first.separatorView()->frame().minX(), 18);
  EXPECT_FALSE(first.switchButton()->isEnabled());
  // Scrolled far enough, the first row's cell comes back for another row, enabled.
  PLMMoreSettingsViewCell* firstCell = &first;
  sheet->table->scrollToRow({0, 30}, PLMUITableViewScrollPosition::Top, false);
  ui.settle();
  bool reused = false;
  for (auto& cell : sheet->table->visibleCells())
    if (cell.get() == firstCell) {
      reused = true;
      EXPECT_TRUE(static_cast<PLMMoreSettingsViewCell&>(*cell).switchButton()->isEnabled());
    }
  EXPECT_TRUE(reused);
}

TEST_F(TableChromeTest, HeldTableKeepsItsOffsetUntilTheContentEndsBeforeIt) {
  PLMUIHeadless ui;
  auto sheet = std::make_shared<ChromeSheet>();
  sheet->rows = 60;
  ui.setRoot(sheet);
  auto& table = *sheet->table;
  table.setContentOffset({0, 1200});
  // Off and on again without a change: back to the same place.
  table.setOffsetChangeEnabled(false);
  EXPECT_EQ(table.cachedOffset().y, 1200);
  table.setOffsetChangeEnabled(true);
  ui.advance(0.5);
  EXPECT_EQ(table.contentOffset().y, 1200);

  // Folding rows while holding: the table stays where it was.
  table.setOffsetChangeEnabled(false);
  sheet->rows = 50;
  table.performBatchUpdates([] {}, {});
  EXPECT_EQ(table.contentOffset().y, 1200);
  // Shrunk past the held place: the table takes the end it asks for and keeps it.
  sheet->rows = 20;
  table.performBatchUpdates([] {}, {});
  const double end = 20 * 60 - table.bounds().height() + table.contentInset().bottom;
  EXPECT_EQ(table.contentOffset().y, end);
  EXPECT_EQ(table.cachedOffset().y, end);
  sheet->rows = 60;
  table.performBatchUpdates([] {}, {});
  EXPECT_EQ(table.contentOffset().y, end);
  table.setOffsetChangeEnabled(true);
  ui.advance(0.5);
  EXPECT_EQ(table.contentOffset().y, end);
}

TEST_F(TableChromeTest, OwnPanWaitsForSwipes) {
  auto table = std::make_shared<PLMDelayScrollTableView>(PLMRect{0, 0, 320, 480}, PLMUITableViewStyle::Plain);
  auto text = std::make_shared<PLMDelayScrollTextView>();
  auto swipe = std::make_shared<PLMUISwipeGestureRecognizer>();
  auto tap = std::make_shared<PLMUITapGestureRecognizer>();
  for (PLMUIScrollView* v : {static_cast<PLMUIScrollView*>(table.get()), static_cast<PLMUIScrollView*>(text.get())}) {
    auto& pan = *v->panGestureRecognizer();
    ASSERT_TRUE(pan.shouldRequireFailureOf);
    EXPECT_TRUE(pan.shouldRequireFailureOf(pan, *swipe));
    EXPECT_FALSE(pan.shouldRequireFailureOf(pan, *tap));
  }
  EXPECT_TRUE(table->offsetChangeEnabled());
  table->animateTableViewTransition();
  table->animateTableViewTransition();
  ASSERT_NE(table->layer().animationForKey("tableViewTransition"), nullptr);
  EXPECT_EQ(table->layer().animationKeys().size(), 1u);
  EXPECT_EQ(table->layer().animationForKey("tableViewTransition")->duration, 0.18);
}

}  // namespace
