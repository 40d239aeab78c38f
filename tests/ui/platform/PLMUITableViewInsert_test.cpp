// Rows inserted into a shown table: the layout moves by the new rows alone (nothing
// else is asked of the data source or measured again), the shown cells stay with their
// rows, and what the reader looks at stays in place unless they rest at the top.
#include <gtest/gtest.h>

#include "ui/platform/PLMUIHeadless.h"
#include "ui/platform/PLMUITableView.h"

namespace {

// A cell as tall as its record asks: 40, 50 or 60.
class RecordCell : public PLMUITableViewCell {
 public:
  using PLMUITableViewCell::PLMUITableViewCell;
  int64_t record = 0;
  double heightForWidth(double) const override { return 40 + double(record % 3) * 10; }
};

// A log shown newest first: row r shows record `count - r`, so new records come in at
// the top, as the activity list's do.
class LogScreen : public PLMUIViewController, public PLMUITableViewDataSource, public PLMUITableViewDelegate {
 public:
  explicit LogScreen(int64_t count) : count(count) {}
  int64_t count;
  int cellsAsked = 0, heightsAsked = 0;
  std::shared_ptr<PLMUITableView> table;

  void loadView() override {
    table = std::make_shared<PLMUITableView>(PLMRect{0, 0, 390, 844}, PLMUITableViewStyle::Plain);
    table->registerCell("row", [](const std::string& id) {
      return std::make_shared<RecordCell>(PLMUITableViewCellStyle::Default, id);
    });
    // Rows size themselves; those not yet in view count as 100 high.
    table->setRowHeight(PLMUITableView::kAutomaticDimension);
    table->setEstimatedRowHeight(100);
    setView(table);
  }
  void viewDidLoad() override {
    auto self = std::static_pointer_cast<LogScreen>(shared_from_this());
    table->setDataSource(std::weak_ptr<PLMUITableViewDataSource>(self));
    table->setTableDelegate(std::weak_ptr<PLMUITableViewDelegate>(self));
  }
  int64_t numberOfRowsInSection(PLMUITableView&, int64_t) override { return count; }
  PLMUITableViewCellPtr cellForRowAtIndexPath(PLMUITableView& t, const PLMIndexPath& ip) override {
    cellsAsked++;
    auto cell = std::static_pointer_cast<RecordCell>(t.dequeueReusableCell("row", ip));
    cell->record = count - ip.row;
    cell->textLabel()->setText("Record " + std::to_string(cell->record));
    return cell;
  }
  double heightForRowAtIndexPath(PLMUITableView&, const PLMIndexPath&) override {
    heightsAsked++;
    return PLMUITableView::kAutomaticDimension;
  }
  // Records `n` more, inserted at the top as one batch.
  void add(int64_t n) {
    count += n;
    std::vector<PLMIndexPath> rows;
    for (int64_t r = 0; r < n; r++) rows.push_back({0, r});
    table->performBatchUpdates([&] { table->insertRows(rows); });
  }
  std::shared_ptr<RecordCell> cellOfRecord(int64_t record) {
    for (auto& c : table->visibleCells())
      if (auto cell = std::static_pointer_cast<RecordCell>(c); cell->record == record) return cell;
    return nullptr;
  }
};

double heightOf(int64_t record) {
  return 40 + double(record % 3) * 10;
}

}  // namespace

// At rest at the top of 100,000 rows, new records show at the top: only they are asked
// for and measured, the rows below keep their measured heights and cells and move down
// by the new rows' heights, and the rows pushed out of view are let go.
TEST(PLMUITableViewInsertTest, NewRowsAtTheTopAreTheOnlyOnesAskedForAndMeasured) {
  PLMUIHeadless ui;
  auto screen = std::make_shared<LogScreen>(100000);
  ui.setRoot(screen);
  auto& table = *screen->table;
  const auto firstTop = screen->cellOfRecord(100000);
  ASSERT_NE(firstTop, nullptr);
  const PLMRect oldFirst = table.rectForRowAtIndexPath({0, 0}), oldFifth = table.rectForRowAtIndexPath({0, 4});
  EXPECT_EQ(oldFirst.height(), heightOf(100000));
  const double oldEnd = table.contentSize().height;
  screen->cellsAsked = screen->heightsAsked = 0;

  screen->add(2);
  ui.settle();
  // The two new rows were asked their heights, measured (a cell each) and shown (a
  // cell each); none of the 100,000 others.
  EXPECT_EQ(screen->heightsAsked, 2);
  EXPECT_EQ(screen->cellsAsked, 4);
  const double added = heightOf(100001) + heightOf(100002);
  EXPECT_EQ(table.numberOfRowsInSection(0), 100002);
  EXPECT_EQ(table.contentOffset().y, 0);
  EXPECT_EQ(table.rectForRowAtIndexPath({0, 0}), (PLMRect{0, 0, 390, heightOf(100002)}));
  EXPECT_EQ(table.rectForRowAtIndexPath({0, 2}), oldFirst.offsetBy(0, added));
  EXPECT_EQ(table.rectForRowAtIndexPath({0, 6}), oldFifth.offsetBy(0, added));
  // The estimated rows far below moved by the same amount, and the content grew by it.
  EXPECT_EQ(table.contentSize().height, oldEnd + added);
  EXPECT_EQ(table.cellForRowAtIndexPath({0, 2}), firstTop);
  EXPECT_EQ(table.indexPathForCell(firstTop.get()), (PLMIndexPath{0, 2}));
  EXPECT_EQ(firstTop->frame(), table.rectForRowAtIndexPath({0, 2}));
  EXPECT_NE(ui.findText("Record 100002"), nullptr);
  // What is shown is exactly the rows in view, each under its row.
  for (const auto& ip : table.indexPathsForVisibleRows()) {
    auto cell = std::static_pointer_cast<RecordCell>(table.cellForRowAtIndexPath(ip));
    EXPECT_EQ(cell->record, 100002 - ip.row);
    EXPECT_EQ(cell->frame(), table.rectForRowAtIndexPath(ip));
    EXPECT_LT(cell->frame().minY(), 844);
  }
  EXPECT_EQ(table.indexPathForRowAtPoint({10, 1}), (PLMIndexPath{0, 0}));
  EXPECT_EQ(table.indexPathForRowAtPoint({10, added + 1}), (PLMIndexPath{0, 2}));
}

// Scrolled into the list, rows written above keep what the reader looks at where it
// was, and the selected row stays selected under its new index path; a tap lands on
// the row under the finger.
TEST(PLMUITableViewInsertTest, ScrolledIntoTheListTheRowsInViewStayPutAndKeepTheSelection) {
  PLMUIHeadless ui;
  auto screen = std::make_shared<LogScreen>(1000);
  ui.setRoot(screen);
  auto& table = *screen->table;
  ui.scrollTo(&table, {0, 3000});
  ui.settle();
  const auto rows = table.indexPathsForVisibleRows();
  ASSERT_FALSE(rows.empty());
  const PLMIndexPath picked = rows[rows.size() / 2];
  ASSERT_TRUE(table.tapRow(picked));
  const int64_t record = 1000 - picked.row;
  auto cell = screen->cellOfRecord(record);
  ASSERT_NE(cell, nullptr);
  ASSERT_TRUE(cell->isSelected());
  const PLMRect onScreen = ui.frameInWindow(cell.get());
  const double offset = table.contentOffset().y;

  screen->add(3);
  ui.settle();
  // Rows out of view stand at their estimate until they come into view.
  const double added = 3 * 100.0;
  EXPECT_EQ(table.contentOffset().y, offset + added);
  EXPECT_EQ(screen->cellOfRecord(record), cell);
  EXPECT_EQ(ui.frameInWindow(cell.get()), onScreen);
  EXPECT_EQ(table.indexPathForSelectedRow(), (PLMIndexPath{0, picked.row + 3}));
  EXPECT_TRUE(cell->isSelected());
  // The new rows are above the view: none of them was made a cell.
  EXPECT_EQ(screen->cellOfRecord(1003), nullptr);
  EXPECT_EQ(table.indexPathForRowAtPoint({10, onScreen.midY() + table.contentOffset().y}),
            (PLMIndexPath{0, picked.row + 3}));
}

// An insert the data source does not match (it counts other rows than the ones named)
// is taken as a reload: the table shows what the data source says.
TEST(PLMUITableViewInsertTest, AnInsertTheDataSourceDoesNotMatchReloads) {
  struct Case {
    int64_t added;
    std::vector<PLMIndexPath> named;
  };
  for (const Case& c : {Case{2, {{0, 0}}}, Case{1, {{0, 0}, {0, 2}}}, Case{1, {{1, 0}}}, Case{1, {{0, 7}}}}) {
    PLMUIHeadless ui;
    auto screen = std::make_shared<LogScreen>(5);
    ui.setRoot(screen);
    screen->count += c.added;
    screen->table->insertRows(c.named);
    ui.settle();
    auto& table = *screen->table;
    ASSERT_EQ(table.numberOfRowsInSection(0), 5 + c.added) << c.added << " " << c.named.size();
    for (int64_t r = 0; r < 5 + c.added; r++) {
      auto cell = std::static_pointer_cast<RecordCell>(table.cellForRowAtIndexPath({0, r}));
      ASSERT_NE(cell, nullptr);
      EXPECT_EQ(cell->record, 5 + c.added - r);
    }
  }
}
