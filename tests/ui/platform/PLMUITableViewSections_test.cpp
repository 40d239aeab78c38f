// Sections inserted into or deleted from a shown table: only they are laid out, the
// others keep their cells and headers under their new indices, the layout equals a
// table built afresh, and what the reader looks at stays where it was. With a fade the
// new sections' views come in from clear and the deleted ones' fade before they leave.
#include <gtest/gtest.h>

#include "ui/platform/PLMUIHeadless.h"
#include "ui/platform/PLMUITableView.h"

namespace {

class RowCell : public PLMUITableViewCell {
 public:
  using PLMUITableViewCell::PLMUITableViewCell;
  std::string shows;
};

// Sections named by a number; section n has n % 4 + 1 rows, each 40 + 10 * (n % 3) high,
// under a header 30 + 5 * (n % 2) high.
class SectionsScreen : public PLMUIViewController, public PLMUITableViewDataSource, public PLMUITableViewDelegate {
 public:
  explicit SectionsScreen(std::vector<int> names) : names(std::move(names)) {}
  std::vector<int> names;
  int cellsAsked = 0, headersAsked = 0;
  std::shared_ptr<PLMUITableView> table;

  void loadView() override {
    table = std::make_shared<PLMUITableView>(PLMRect{0, 0, 390, 844}, PLMUITableViewStyle::InsetGrouped);
    table->registerCell(
        "row", [](const std::string& id) { return std::make_shared<RowCell>(PLMUITableViewCellStyle::Default, id); });
    setView(table);
  }
  void viewDidLoad() override {
    auto self = std::static_pointer_cast<SectionsScreen>(shared_from_this());
    table->setDataSource(std::weak_ptr<PLMUITableViewDataSource>(self));
    table->setTableDelegate(std::weak_ptr<PLMUITableViewDelegate>(self));
  }
  int name(int64_t section) const { return names.at(size_t(section)); }
  int64_t numberOfSectionsInTableView(PLMUITableView&) override { return int64_t(names.size()); }
  int64_t numberOfRowsInSection(PLMUITableView&, int64_t section) override { return name(section) % 4 + 1; }
  PLMUITableViewCellPtr cellForRowAtIndexPath(PLMUITableView& t, const PLMIndexPath& ip) override {
    cellsAsked++;
    auto cell = std::static_pointer_cast<RowCell>(t.dequeueReusableCell("row", ip));
    cell->shows = std::to_string(name(ip.section)) + "." + std::to_string(ip.row);
    return cell;
  }
  double heightForRowAtIndexPath(PLMUITableView&, const PLMIndexPath& ip) override {
    return 40 + 10 * (name(ip.section) % 3);
  }
  double heightForHeaderInSection(PLMUITableView&, int64_t section) override { return 30 + 5 * (name(section) % 2); }
  PLMUIViewPtr viewForHeaderInSection(PLMUITableView& t, int64_t section) override {
    headersAsked++;
    auto header = t.dequeueReusableHeaderFooterView("header");
    header->textLabel()->setText("Section " + std::to_string(name(section)));
    return header;
  }
  std::shared_ptr<RowCell> cellShowing(const std::string& what) {
    for (auto& c : table->visibleCells())
      if (auto cell = std::static_pointer_cast<RowCell>(c); cell->shows == what) return cell;
    return nullptr;
  }
};

std::vector<int> without(std::vector<int> names, const std::set<int64_t>& gone) {
  for (auto it = gone.rbegin(); it != gone.rend(); ++it) names.erase(names.begin() + *it);
  return names;
}

// The layout of `table` is the one a table built afresh on the same sections has.
void expectLayoutOfFreshTable(PLMUITableView& table, const std::vector<int>& names) {
  PLMUIHeadless fresh;
  auto built = std::make_shared<SectionsScreen>(names);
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

}  // namespace

// Insert and delete, at the start, inside, at the end and in several places, with the
// reader at the top, scrolled past the sections that change, or above them: the layout
// equals a fresh table's, every cell in view shows its row, the cells of the sections
// that stay are the same cells, only the new sections' rows are asked for, and the rows
// the reader looked at stand where they stood.
TEST(PLMUITableViewSectionsTest, SectionsComeAndGoInPlace) {
  const std::vector<int> all{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  struct Case {
    const char* name;
    bool insert;
    std::set<int64_t> sections;
    double offset;
  } cases[] = {
      {"insert first, at the top", true, {0}, 0},
      {"insert inside, at the top", true, {4, 5}, 0},
      {"insert apart, at the top", true, {2, 6, 9}, 0},
      {"insert last, at the top", true, {15}, 0},
      {"insert above the reader", true, {1, 3}, 1000},
      {"insert below the reader", true, {12, 14}, 100},
      {"delete first, at the top", false, {0}, 0},
      {"delete apart, at the top", false, {2, 6, 9}, 0},
      {"delete above the reader", false, {1, 3}, 1000},
      {"delete below the reader", false, {12, 14}, 100},
      {"delete the end under the reader", false, {11, 12, 13, 14, 15}, 900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PLMUIHeadless ui;
    auto screen = std::make_shared<SectionsScreen>(c.insert ? without(all, c.sections) : all);
    ui.setRoot(screen);
    auto& table = *screen->table;
    ui.scrollTo(&table, {0, c.offset});
    ui.settle();
    // What the reader looks at now, and where.
    std::map<std::string, std::pair<std::shared_ptr<RowCell>, PLMRect>> before;
    for (auto& cell : table.visibleCells()) {
      auto row = std::static_pointer_cast<RowCell>(cell);
      before[row->shows] = {row, ui.frameInWindow(row.get())};
    }
    screen->cellsAsked = screen->headersAsked = 0;

    screen->names = c.insert ? all : without(all, c.sections);
    table.performBatchUpdates([&] {
      if (c.insert)
        table.insertSections(c.sections, PLMUITableViewRowAnimation::Fade);
      else
        table.deleteSections(c.sections, PLMUITableViewRowAnimation::Fade);
    });
    ui.advance(PLMUITableView::kSectionFadeDuration);

    expectLayoutOfFreshTable(table, screen->names);
    // Rows above the sections that changed stay put, and so does everything when they
    // changed above the reader (unless the content's end came up under the view).
    const bool clamped = table.contentOffset().y >= table.maximumContentOffset().y - 0.5;
    const bool above = c.name == std::string_view(c.insert ? "insert above the reader" : "delete above the reader");
    int newRowsShown = 0;
    for (const auto& ip : table.indexPathsForVisibleRows()) {
      auto cell = std::static_pointer_cast<RowCell>(table.cellForRowAtIndexPath(ip));
      const std::string shows = std::to_string(screen->name(ip.section)) + "." + std::to_string(ip.row);
      EXPECT_EQ(cell->shows, shows);
      EXPECT_EQ(cell->frame(), table.rectForRowAtIndexPath(ip));
      EXPECT_EQ(cell->alpha(), 1);
      if (auto it = before.find(shows); it != before.end()) {
        EXPECT_EQ(cell, it->second.first) << shows << " was made again";
        if (!clamped && (above || ip.section < *c.sections.begin()))
          EXPECT_EQ(ui.frameInWindow(cell.get()), it->second.second) << shows;
      } else {
        newRowsShown++;
      }
    }
    // Only the rows that came into view were asked for.
    EXPECT_EQ(screen->cellsAsked, newRowsShown);
    // Nothing the deleted sections showed is left in the table.
    for (auto* view : ui.findAll([](PLMUIView& v) { return dynamic_cast<RowCell*>(&v) != nullptr; }))
      EXPECT_TRUE(table.indexPathForCell(static_cast<RowCell*>(view)).has_value());
  }
}

// Inserted with a fade, the new sections' cells and headers come in from clear and the
// others do not; deleted with a fade, the sections' views fade out where they stood,
// take no touch, and leave the table once the fade is done.
TEST(PLMUITableViewSectionsTest, NewSectionsFadeInAndDeletedOnesFadeOut) {
  PLMUIHeadless ui;
  auto screen = std::make_shared<SectionsScreen>(std::vector<int>{0, 1, 3});
  ui.setRoot(screen);
  auto& table = *screen->table;
  auto fading = [](PLMUIView& view) {
    const PLMUIBasicAnimation* fade = nullptr;
    for (const auto& [key, a] : view.layer().animations())
      if (a.keyPath == "opacity") fade = &a;
    return fade && fade->fromValue == 0 && fade->toValue == 1;
  };
  const auto kept = screen->cellShowing("3.0");
  ASSERT_NE(kept, nullptr);

  screen->names = {0, 1, 2, 3};
  table.insertSections({2}, PLMUITableViewRowAnimation::Fade);
  ui.settle();
  auto added = screen->cellShowing("2.0");
  ASSERT_NE(added, nullptr);
  EXPECT_TRUE(fading(*added));
  EXPECT_TRUE(fading(*table.headerViewForSection(2)));
  EXPECT_FALSE(fading(*kept));
  EXPECT_FALSE(fading(*table.headerViewForSection(3)));
  EXPECT_EQ(table.cellForRowAtIndexPath({3, 0}), kept);
  ui.advance(PLMUITableView::kSectionFadeDuration);
  EXPECT_FALSE(fading(*added)) << "the fade is over";

  const auto header = table.headerViewForSection(2);
  screen->names = {0, 1, 3};
  table.deleteSections({2}, PLMUITableViewRowAnimation::Fade);
  ui.settle();
  EXPECT_EQ(added->alpha(), 0);
  EXPECT_EQ(header->alpha(), 0);
  EXPECT_EQ(added->superview(), &table) << "it fades where it stood";
  EXPECT_FALSE(added->isUserInteractionEnabled());
  EXPECT_FALSE(table.indexPathForCell(added.get()));
  EXPECT_EQ(table.cellForRowAtIndexPath({2, 0}), kept);
  EXPECT_EQ(kept->alpha(), 1);
  ui.advance(PLMUITableView::kSectionFadeDuration);
  EXPECT_EQ(added->superview(), nullptr);
  EXPECT_EQ(header->superview(), nullptr);
  EXPECT_EQ(added->alpha(), 1) << "ready for another row";
}

// An insert or delete the data source does not match (other counts, or rows changed
// elsewhere) is taken as a reload: the table shows what the data source says.
TEST(PLMUITableViewSectionsTest, AnEditTheDataSourceDoesNotMatchReloads) {
  struct Case {
    const char* name;
    bool insert;
    std::set<int64_t> named;
    std::vector<int> after;
  } cases[] = {
      {"two came, one named", true, {1}, {0, 5, 6, 1, 2}}, {"rows changed elsewhere", true, {1}, {0, 5, 3, 2}},
      {"past the end", true, {9}, {0, 1, 2, 5}},           {"one went, two named", false, {0, 1}, {1, 2}},
      {"the wrong one named", false, {0}, {1, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PLMUIHeadless ui;
    auto screen = std::make_shared<SectionsScreen>(std::vector<int>{0, 1, 2});
    ui.setRoot(screen);
    screen->names = c.after;
    if (c.insert)
      screen->table->insertSections(c.named);
    else
      screen->table->deleteSections(c.named);
    ui.settle();
    expectLayoutOfFreshTable(*screen->table, c.after);
    for (const auto& ip : screen->table->indexPathsForVisibleRows())
      EXPECT_EQ(std::static_pointer_cast<RowCell>(screen->table->cellForRowAtIndexPath(ip))->shows,
                std::to_string(screen->name(ip.section)) + "." + std::to_string(ip.row));
  }
}
