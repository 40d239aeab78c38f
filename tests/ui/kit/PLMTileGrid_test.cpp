// Grids of tiles in a list sheet: where the tiles stand at a phone's and a desktop's
// width (two menu tiles a row on a phone, fixed tiles left-aligned on a desktop, three
// gallery tiles a row), a row as high as its grid, taps reaching only enabled tiles,
// the pressed look, and the gallery tile's badges.
#include "ui/kit/PLMTileGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "PLMTestSupport.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIHeadless.h"

namespace {

class GridSheet : public PLMListSheetViewController {
 public:
  GridSheet() : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped}) {}
  std::function<std::vector<PLMListSection>()> build;

 protected:
  std::vector<PLMListSection> sections() override { return build(); }
};

PLMListTileGrid gridOf(PLMListTileStyle style, size_t count) {
  PLMListTileGrid grid{.style = style};
  for (size_t i = 0; i < count; i++) grid.tiles.push_back({.text = PLMText::verbatim("T" + std::to_string(i))});
  return grid;
}

class PLMTileGridTest : public plm::test::HomeTest {
 protected:
  void TearDown() override {
    PLMUIApplication::shared().setIdiom(PLMUIUserInterfaceIdiom::Phone);
    plm::test::HomeTest::TearDown();
  }
  // A sheet of one section: a title row, then the grid.
  void open(PLMListTileGrid grid, PLMSize screen, bool desktop) {
    PLMUIApplication::shared().setIdiom(desktop ? PLMUIUserInterfaceIdiom::Pad : PLMUIUserInterfaceIdiom::Phone);
    ui_ = std::make_unique<PLMUIHeadless>(screen);
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    sheet_ = std::make_shared<GridSheet>();
    sheet_->build = [grid = std::move(grid)] {
      return std::vector<PLMListSection>{{.rows = {{.text = PLMText::verbatim("Title row")}, {.grid = grid}}}};
    };
    ui_->present(sheet_);
    ui_->advance(1);
  }
  PLMTileGridView* grid() { return ui_->findKind<PLMTileGridView>(); }
  std::unique_ptr<PLMUIHeadless> ui_;
  std::shared_ptr<GridSheet> sheet_;
};

// The tiles' places at both widths, and a row exactly as high as the grid it holds.
TEST_F(PLMTileGridTest, TilesStandWhereEachWidthPutsThem) {
  const struct {
    const char* name;
    PLMListTileStyle style;
    bool desktop;
    size_t tiles;
    PLMSize tile;
    size_t columns;
    double secondX;  // the second tile's left edge
  } cases[] = {
      // Two menu tiles share a phone's row, whatever their number.
      {"menu phone", PLMListTileStyle::kMenu, false, 7, {171, 68}, 2, 201},
      {"menu phone, one tile", PLMListTileStyle::kMenu, false, 1, {171, 68}, 2, -1},
      // On a desktop the tiles keep their size and stand left-aligned, not spread.
      {"menu desktop, two tiles", PLMListTileStyle::kMenu, true, 2, {132, 88}, 2, 168},
      {"menu desktop, seven tiles", PLMListTileStyle::kMenu, true, 7, {132, 88}, 0, 168},
      {"gallery phone", PLMListTileStyle::kGallery, false, 5, {109.89, 92}, 3, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(gridOf(c.style, c.tiles), c.desktop ? PLMSize{1280, 800} : PLMSize{390, 844}, c.desktop);
    PLMTileGridView* view = grid();
    ASSERT_NE(view, nullptr);
    PLMUICollectionView& collection = *view->collectionView();
    const double width = collection.bounds().width();
    const PLMTileGridLayout layout = PLMTileGridLayout::of(c.style, width, c.tiles);
    std::set<double> rows, columns;
    for (size_t i = 0; i < c.tiles; i++) {
      const PLMRect frame = collection.frameForItemAtIndexPath({0, int64_t(i)});
      EXPECT_NEAR(frame.width(), c.tile.width, 0.01) << i;
      EXPECT_NEAR(frame.height(), c.tile.height, 0.01) << i;
      EXPECT_LE(frame.maxX(), width - 18 + 0.01) << "tile " << i << " runs past the margin";
      rows.insert(frame.minY());
      columns.insert(frame.minX());
      if (i == 0) EXPECT_DOUBLE_EQ(frame.minX(), 18);
      if (i == 1 && c.secondX >= 0) EXPECT_NEAR(frame.minX(), c.secondX, 0.01);
    }
    // On a desktop, as many columns as fit beside each other at 132 + 18 points.
    const size_t expectedColumns =
        c.columns ? std::min(c.columns, c.tiles) : std::min(c.tiles, size_t((width - 36 + 18) / 150));
    EXPECT_EQ(columns.size(), expectedColumns) << "width " << width;
    EXPECT_EQ(rows.size(), (c.tiles + expectedColumns - 1) / expectedColumns);
    // The row holds the whole grid: nothing cut, nothing left over.
    const PLMRect row = sheet_->tableView().rectForRowAtIndexPath({0, 1});
    EXPECT_DOUBLE_EQ(row.height(), collection.collectionViewContentSize().height);
    EXPECT_DOUBLE_EQ(row.height(), layout.height(width, c.tiles));
    EXPECT_EQ(collection.visibleCells().size(), c.tiles);
  }
}

// A menu tile's title takes the width beside its icon, also when the grid is made
// again for cells that were sized before (the sheet shown again, the rows rebuilt).
TEST_F(PLMTileGridTest, MenuTitlesKeepTheWidthBesideTheIcon) {
  open(gridOf(PLMListTileStyle::kMenu, 4), {390, 844}, false);
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    auto cells = grid()->collectionView()->visibleCells();
    ASSERT_EQ(cells.size(), 4u);
    for (const auto& cell : cells) {
      auto& tile = static_cast<PLMMenuViewCollectionViewCell&>(*cell);
      const PLMRect label = tile.textLabel()->frame();
      // Icon centred 32 points in, 28 wide, then 10 points to the title, 10 at the right.
      EXPECT_NEAR(label.minX(), 32 + 14 + 10, 0.5);
      EXPECT_NEAR(label.maxX(), tile.bounds().width() - 10, 0.5);
    }
    sheet_->reload();
    ui_->setScreenSize(round == 0 ? PLMSize{375, 812} : PLMSize{390, 844});
    ui_->advance(1);
  }
}

TEST_F(PLMTileGridTest, ATapRunsOnlyAnEnabledTile) {
  std::vector<std::string> tapped;
  PLMListTileGrid grid{.style = PLMListTileStyle::kMenu};
  for (const char* name : {"Open", "Later"})
    grid.tiles.push_back({.text = PLMText::verbatim(name),
                          .enabled = std::string(name) == "Open",
                          .onSelect = [&tapped, name] { tapped.push_back(name); }});
  open(grid, {390, 844}, false);
  EXPECT_TRUE(ui_->tapText("Open"));
  ui_->tapText("Later");
  ui_->tapText("Title row");
  EXPECT_EQ(tapped, std::vector<std::string>{"Open"});
}

// A pressed tile shrinks (a menu tile also darkens) and comes back when let go.
TEST_F(PLMTileGridTest, APressedTileShrinksUntilLetGo) {
  for (const auto& [style, scale] : {std::pair{PLMListTileStyle::kMenu, 0.97}, {PLMListTileStyle::kGallery, 0.95}}) {
    open(gridOf(style, 1), {390, 844}, false);
    auto cells = grid()->collectionView()->visibleCells();
    ASSERT_EQ(cells.size(), 1u);
    PLMUICollectionViewCell& cell = *cells[0];
    cell.setHighlighted(true);
    ui_->advance(1);
    EXPECT_EQ(cell.transform(), PLMAffineTransform::scale(scale, scale));
    if (auto* menu = dynamic_cast<PLMMenuViewCollectionViewCell*>(&cell))
      EXPECT_EQ(menu->highlightedBackgroundImageView()->alpha(), 1);
    cell.setHighlighted(false);
    ui_->advance(1);
    EXPECT_TRUE(cell.transform().isIdentity());
    if (auto* menu = dynamic_cast<PLMMenuViewCollectionViewCell*>(&cell))
      EXPECT_EQ(menu->highlightedBackgroundImageView()->alpha(), 0);
  }
}

// Which badge a gallery tile shows: in use, or picked while several are being picked.
TEST_F(PLMTileGridTest, AGalleryTileShowsItsBadge) {
  const struct {
    bool picking, used, picked;
    bool stateShown, pickShown;
    const char* symbol;  // of the badge shown
  } cases[] = {
      {false, false, false, true, false, "plus.circle"},
      {false, true, false, true, false, "checkmark.circle.fill"},
      {true, false, false, false, true, "circle"},
      {true, false, true, false, true, "checkmark.circle"},
      {true, true, false, true, false, "checkmark.circle.fill"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.picking << c.used << c.picked);
    PLMListTileGrid gallery{.style = PLMListTileStyle::kGallery, .picking = c.picking};
    gallery.tiles.push_back({.text = PLMText::verbatim("Task"), .used = c.used, .picked = c.picked});
    open(gallery, {390, 844}, false);
    auto* cell = ui_->findKind<PLMGalleryCollectionViewCell>();
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(!cell->stateImageView()->isHidden(), c.stateShown);
    EXPECT_EQ(!cell->multipleSelectionImageView()->isHidden(), c.pickShown);
    const auto& shown = c.pickShown ? cell->multipleSelectionImageView() : cell->stateImageView();
    EXPECT_EQ(shown->image()->name(), c.symbol);
  }
  // The in-use mark given after the picking state changes the picture, not the badge shown.
  PLMGalleryCollectionViewCell cell("id");
  cell.setInTheStateOfMultipleSelection(true);
  cell.setHasUsedGallery(true);
  EXPECT_TRUE(cell.stateImageView()->isHidden());
  EXPECT_EQ(cell.stateImageView()->image()->name(), "checkmark.circle.fill");
}

// A gallery card stands off the gallery in both appearances: by its shadow in light, by
// a lighter grey in dark, where a shadow does not show on the black page; its name reads
// on it and its picture's frame shows on it.
TEST_F(PLMTileGridTest, AGalleryCardStandsOffTheGallery) {
  PLMGalleryCollectionViewCell cell("id");
  const auto light = [](const PLMRGBA& c) { return (c.r + c.g + c.b) / 3; };
  for (auto style : {PLMUIUserInterfaceStyle::Light, PLMUIUserInterfaceStyle::Dark}) {
    const bool dark = style == PLMUIUserInterfaceStyle::Dark;
    SCOPED_TRACE(dark ? "dark" : "light");
    PLMUITraitCollection traits;
    traits.userInterfaceStyle = style;
    const double page = light(PLMColorPanel::galleryBackgroundColor()->resolved(traits));
    const double card = light(cell.backgroundView()->backgroundColor()->resolved(traits));
    const double frame = light(cell.imageContainer()->backgroundColor()->resolved(traits));
    const double name = light(cell.textLabel()->textColor()->resolved(traits));
    EXPECT_GT(std::abs(name - card), 0.5);
    if (dark) {
      EXPECT_GT(card - page, 0.05);
      EXPECT_GT(frame - card, 0.03);
    } else {
      EXPECT_GT(cell.backgroundView()->layer().shadowOpacity(), 0);
    }
  }
}

}  // namespace
