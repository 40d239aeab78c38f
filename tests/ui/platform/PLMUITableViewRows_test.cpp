// Rows deleted from or inserted into one section of a shown table (a section folding
// or unfolding): only those rows are laid out or let go, the rest of the table keeps its
// cells and headers, the layout equals a table built afresh, and with a fade the new
// rows come in from clear while the deleted ones fade where they stood.
#include <gtest/gtest.h>

#include "ui/platform/PLMUIHeadless.h"
#include "ui/platform/PLMUITableView.h"

namespace {

class FoldRowCell : public PLMUITableViewCell {
 public:
  using PLMUITableViewCell::PLMUITableViewCell;
  std::string shows;
};

// Each section lists the names of its rows; a row is 40 + 10 * (its name's length % 3)
// high, every header 30.
class FoldScreen : public PLMUIViewController, public PLMUITableViewDataSource, public PLMUITableViewDelegate {
 public:
  explicit FoldScreen(std::vector<std::vector<std::string>> rows) : rows(std::move(rows)) {}
  std::vector<std::vector<std::string>> rows;
  int cellsAsked = 0;
  std::shared_ptr<PLMUITableView> table;

  void loadView() override {
    table = std::make_shared<PLMUITableView>(PLMRect{0, 0, 390, 844}, PLMUITableViewStyle::InsetGrouped);
    table->registerCell("row", [](const std::string& id) {
      return std::make_shared<FoldRowCell>(PLMUITableViewCellStyle::Default, id);
    });
    setView(table);
  }
  void viewDidLoad() override {
    auto self = std::static_pointer_cast<FoldScreen>(shared_from_this());
    table->setDataSource(std::weak_ptr<PLMUITableViewDataSource>(self));
    table->setTableDelegate(std::weak_ptr<PLMUITableViewDelegate>(self));
  }
  int64_t numberOfSectionsInTableView(PLMUITableView&) override { return int64_t(rows.size()); }
  int64_t numberOfRowsInSection(PLMUITableView&, int64_t section) override {
    return int64_t(rows.at(size_t(section)).size());
  }
  const std::string& nameOf(const PLMIndexPath& ip) const { return rows.at(size_t(ip.section)).at(size_t(ip.row)); }
  PLMUITableViewCellPtr cellForRowAtIndexPath(PLMUITableView& t, const PLMIndexPath& ip) override {
    cellsAsked++;
    auto cell = std::static_pointer_cast<FoldRowCell>(t.dequeueReusableCell("row", ip));
    cell->shows = nameOf(ip);
    return cell;
  }
  double heightForRowAtIndexPath(PLMUITableView&, const PLMIndexPath& ip) override {
    return 40 + 10 * double(nameOf(ip).size() % 3);
  }
  double heightForHeaderInSection(PLMUITableView&, int64_t) override { return 30; }
  PLMUIViewPtr viewForHeaderInSection(PLMUITableView& t, int64_t section) override {
    auto header = t.dequeueReusableHeaderFooterView("header");
    header->textLabel()->setText("Section " + std::to_string(section));
    return header;
  }
};

// Ten sections of 6 rows each, named "s.r"; section 2's rows have longer names.
std::vector<std::vector<std::string>> sixSections() {
  std::vector<std::vector<std::string>> out(10);
  for (size_t s = 0; s < out.size(); s++)
    for (size_t r = 0; r < 6; r++) out[s].push_back(std::to_string(s) + "." + std::to_string(r) + (s == 2 ? "x" : ""));
  return out;
}

void expectRowsLayoutOfFreshTable(PLMUITableView& table, const std::vector<std::vector<std::string>>& rows) {
  PLMUIHeadless fresh;
  auto built = std::make_shared<FoldScreen>(rows);
  fresh.setRoot(built);
  ASSERT_EQ(table.numberOfSections(), built->table->numberOfSections());
  EXPECT_EQ(table.contentSize(), built->table->contentSize());
  for (int64_t s = 0; s < table.numberOfSections(); s++) {
    EXPECT_EQ(table.rectForHeaderInSection(s), built->table->rectForHeaderInSection(s)) << s;
    ASSERT_EQ(table.numberOfRowsInSection(s), built->table->numberOfRowsInSection(s)) << s;
    for (int64_t r = 0; r < table.numberOfRowsInSection(s); r++)
      EXPECT_EQ(table.rectForRowAtIndexPath({s, r}), built->table->rectForRowAtIndexPath({s, r})) << s << "." << r;
  }
}

bool fadesIn(PLMUIView& view) {
  for (const auto& [key, a] : view.layer().animations())
    if (a.keyPath == "opacity" && a.fromValue == 0 && a.toValue == 1) return true;
  return false;
}

}  // namespace

// A section folds (all its rows go), unfolds (they come back), or loses a run inside,
// with the reader at the top or scrolled past the section: the layout is a fresh
// table's, every cell in view shows its row, the cells that stay are the same cells,
// only the new rows are asked for, the new ones fade in and no other does, and the rows
// the reader looked at above the change stand where they stood.
TEST(PLMUITableViewRowsTest, OneSectionsRowsComeAndGoInPlace) {
  const auto all = sixSections();
  auto folded = all;
  folded[2].clear();
  auto inner = all;
  inner[2].erase(inner[2].begin() + 1, inner[2].begin() + 4);
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> before, after;
    bool insert;
    std::vector<PLMIndexPath> rows;
    double offset;
  } cases[] = {
      {"fold, at the top", all, folded, false, {{2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}}, 0},
      {"unfold, at the top", folded, all, true, {{2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}}, 0},
      {"a run inside goes", all, inner, false, {{2, 1}, {2, 2}, {2, 3}}, 0},
      {"a run inside comes", inner, all, true, {{2, 1}, {2, 2}, {2, 3}}, 0},
      {"fold above the reader", all, folded, false, {{2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}}, 950},
      {"unfold above the reader", folded, all, true, {{2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}}, 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PLMUIHeadless ui;
    auto screen = std::make_shared<FoldScreen>(c.before);
    ui.setRoot(screen);
    auto& table = *screen->table;
    ui.scrollTo(&table, {0, c.offset});
    ui.settle();
    std::map<std::string, std::pair<std::shared_ptr<FoldRowCell>, PLMRect>> before;
    for (auto& cell : table.visibleCells()) {
      auto row = std::static_pointer_cast<FoldRowCell>(cell);
      before[row->shows] = {row, ui.frameInWindow(row.get())};
    }
    const auto header = table.headerViewForSection(3);
    screen->cellsAsked = 0;

    screen->rows = c.after;
    table.performBatchUpdates([&] {
      if (c.insert)
        table.insertRows(c.rows, PLMUITableViewRowAnimation::Fade);
      else
        table.deleteRows(c.rows, PLMUITableViewRowAnimation::Fade);
    });
    ui.settle();

    const bool above = c.offset > 0;
    int newRowsShown = 0;
    for (const auto& ip : table.indexPathsForVisibleRows()) {
      auto cell = std::static_pointer_cast<FoldRowCell>(table.cellForRowAtIndexPath(ip));
      EXPECT_EQ(cell->shows, screen->nameOf(ip));
      auto it = before.find(cell->shows);
      if (it == before.end()) {
        newRowsShown++;
        EXPECT_EQ(fadesIn(*cell), c.insert && ip.section == 2) << cell->shows;
        continue;
      }
      EXPECT_EQ(cell, it->second.first) << cell->shows << " was made again";
      EXPECT_FALSE(fadesIn(*cell)) << cell->shows;
    }
    EXPECT_EQ(screen->cellsAsked, newRowsShown);
    if (header && table.headerViewForSection(3)) EXPECT_EQ(table.headerViewForSection(3), header);
    ui.advance(PLMUITableView::kSectionFadeDuration);
    expectRowsLayoutOfFreshTable(table, screen->rows);
    for (const auto& ip : table.indexPathsForVisibleRows()) {
      auto cell = std::static_pointer_cast<FoldRowCell>(table.cellForRowAtIndexPath(ip));
      auto it = before.find(cell->shows);
      if (it != before.end() && (above || ip.section < 2 || (ip.section == 2 && ip.row < c.rows.front().row)))
        EXPECT_EQ(ui.frameInWindow(cell.get()), it->second.second) << cell->shows;
    }
    // Nothing the deleted rows showed is left in the table.
    for (auto* view : ui.findAll([](PLMUIView& v) { return dynamic_cast<FoldRowCell*>(&v) != nullptr; }))
      EXPECT_TRUE(table.indexPathForCell(static_cast<FoldRowCell*>(view)).has_value());
  }
}

// Deleted with a fade, the rows' cells fade where they stood and take no touch until
// they leave; a delete the data source does not match (rows of two sections, not one
// run, other counts) is a reload: the table shows what the data source says.
TEST(PLMUITableViewRowsTest, DeletedRowsFadeOutAndADeleteTheDataSourceDoesNotMatchReloads) {
  {
    PLMUIHeadless ui;
    auto screen = std::make_shared<FoldScreen>(sixSections());
    ui.setRoot(screen);
    auto& table = *screen->table;
    auto going = std::static_pointer_cast<FoldRowCell>(table.cellForRowAtIndexPath({1, 0}));
    auto staying = std::static_pointer_cast<FoldRowCell>(table.cellForRowAtIndexPath({1, 1}));
    screen->rows[1].erase(screen->rows[1].begin());
    table.deleteRows({{1, 0}}, PLMUITableViewRowAnimation::Fade);
    ui.settle();
    EXPECT_EQ(going->alpha(), 0);
    EXPECT_EQ(going->superview(), &table) << "it fades where it stood";
    EXPECT_FALSE(going->isUserInteractionEnabled());
    EXPECT_EQ(table.cellForRowAtIndexPath({1, 0}), staying);
    ui.advance(PLMUITableView::kSectionFadeDuration);
    EXPECT_EQ(going->superview(), nullptr);
    EXPECT_EQ(going->alpha(), 1) << "ready for another row";
  }
  struct Case {
    const char* name;
    std::vector<PLMIndexPath> named;
    std::vector<size_t> goFrom;  // the sections whose first row the data source drops
  } cases[] = {
      {"two sections", {{1, 0}, {2, 0}}, {1, 2}},
      {"not one run", {{1, 0}, {1, 2}}, {1, 1}},
      {"one named, two gone", {{1, 0}}, {1, 1}},
      {"past the end", {{1, 6}}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PLMUIHeadless ui;
    auto screen = std::make_shared<FoldScreen>(sixSections());
    ui.setRoot(screen);
    auto& table = *screen->table;
    for (size_t s : c.goFrom) screen->rows[s].erase(screen->rows[s].begin());
    table.deleteRows(c.named);
    ui.settle();
    expectRowsLayoutOfFreshTable(table, screen->rows);
    for (const auto& ip : table.indexPathsForVisibleRows())
      EXPECT_EQ(std::static_pointer_cast<FoldRowCell>(table.cellForRowAtIndexPath(ip))->shows, screen->nameOf(ip));
  }
}
