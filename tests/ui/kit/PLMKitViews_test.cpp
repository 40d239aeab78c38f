// The generic cells, the table container, the search bar and the bar effect view as
// the headless face lays them out and drives them.
#include <gtest/gtest.h>

#include "PLMTestSupport.h"
#include "ui/kit/PLMBarEffectView.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMGenericCells.h"
#include "ui/kit/PLMSmallControls.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/platform/PLMUITextInput.h"

namespace {

// A sheet whose table shows one cell of the given identifier, of a given class.
class CellSheet : public PLMUIViewController, public PLMUITableViewDataSource, public PLMUITableViewDelegate {
 public:
  std::function<PLMUITableViewCellPtr(PLMUITableView&, const PLMIndexPath&)> make;
  PLMUITableViewStyle style = PLMUITableViewStyle::Grouped;
  bool search = false;
  std::shared_ptr<PLMTableViewContainerView> container;
  int64_t rows = 1;
  void loadView() override {
    container = std::make_shared<PLMTableViewContainerView>(true, search, style);
    setView(container);
  }
  void viewDidLoad() override {
    auto self = std::static_pointer_cast<CellSheet>(shared_from_this());
    container->tableView()->setDataSource(std::weak_ptr<PLMUITableViewDataSource>(self));
    container->tableView()->setTableDelegate(std::weak_ptr<PLMUITableViewDelegate>(self));
  }
  int64_t numberOfRowsInSection(PLMUITableView&, int64_t) override { return rows; }
  PLMUITableViewCellPtr cellForRowAtIndexPath(PLMUITableView& t, const PLMIndexPath& ip) override {
    return make(t, ip);
  }
};

template <class Cell>
std::shared_ptr<Cell> showCell(PLMUIHeadless& ui, const std::string& identifier,
                               PLMUITableViewStyle style = PLMUITableViewStyle::Grouped,
                               std::function<void(Cell&)> fill = {}) {
  auto sheet = std::make_shared<CellSheet>();
  sheet->style = style;
  sheet->make = [identifier, fill](PLMUITableView& t, const PLMIndexPath& ip) {
    auto cell = std::static_pointer_cast<Cell>(t.dequeueReusableCell(identifier, ip));
    if (fill) fill(*cell);
    return cell;
  };
  sheet->view();
  sheet->container->tableView()->registerCellClass<Cell>(identifier);
  ui.setRoot(sheet);
  auto cells = sheet->container->tableView()->visibleCells();
  return cells.empty() ? nullptr : std::static_pointer_cast<Cell>(cells.front());
}

PLMRect inContent(PLMUITableViewCell& cell, const PLMUIView& v) {
  return v.convertRectToView(v.bounds(), cell.contentView().get());
}

}  // namespace

class PLMKitViewsTest : public plm::test::HomeTest {};

TEST_F(PLMKitViewsTest, CheckMarkCellStylesFollowTheIdentifier) {
  PLMUIHeadless ui;
  for (bool appIcon : {true, false}) {
    auto cell = showCell<PLMCheckMarkTableViewCell>(
        ui, appIcon ? kPLMCheckMarkTableViewCell2ReuseIdentifier : "any", PLMUITableViewStyle::Grouped,
        [](PLMCheckMarkTableViewCell& c) { c.primaryLabel()->setText("Dark"); });
    ASSERT_TRUE(cell);
    PLMRect image = inContent(*cell, *cell->typeImageView());
    PLMRect title = inContent(*cell, *cell->primaryLabel());
    PLMRect separator = cell->separatorView()->frame();
    double side = appIcon ? 44 : 28;
    EXPECT_EQ(image.minX(), 18);
    EXPECT_EQ(image.width(), side);
    EXPECT_EQ(image.height(), side);
    EXPECT_EQ(title.minX(), 18 + side + (appIcon ? 18 : 10));
    EXPECT_EQ(separator.minX(), appIcon ? 80 : 56);
    EXPECT_EQ(separator.height(), 1);
    EXPECT_EQ(cell->typeImageView()->layer().cornerRadius(), appIcon ? 11 : 0);
    EXPECT_EQ(cell->typeImageView()->layer().borderWidth(), appIcon ? 0.5 : 0);
    PLMRect check = inContent(*cell, *cell->checkMarkImageView());
    EXPECT_EQ(check.maxX(), cell->contentView()->bounds().width() - 18);
  }
}

TEST_F(PLMKitViewsTest, RightDetailCellStyles) {
  PLMUIHeadless ui;
  std::string longValue = "a value far too long to fit beside its title in one row of the sheet";
  auto info = showCell<PLMRightDetailCell>(ui, kPLMRightDetailCellInfoCellReuseIdentifier, PLMUITableViewStyle::Grouped,
                                           [&](PLMRightDetailCell& c) {
                                             c.primaryLabel()->setText("Resource parser");
                                             c.descriptionLabel()->setText(longValue);
                                           });
  PLMRect arrow = inContent(*info, *info->disclosureIndicator());
  PLMRect value = inContent(*info, *info->descriptionLabel());
  PLMRect title = inContent(*info, *info->primaryLabel());
  EXPECT_EQ(value.maxX(), arrow.minX());
  EXPECT_NEAR(title.width(), info->primaryLabel()->intrinsicContentSize().width, 0.51);  // never compressed
  EXPECT_GE(value.minX(), title.maxX() + 2 - 0.5);
  EXPECT_EQ(arrow.maxX(), info->contentView()->bounds().width() - 8);

  auto plain = showCell<PLMRightDetailCell>(ui, "other", PLMUITableViewStyle::Grouped, [](PLMRightDetailCell& c) {
    c.primaryLabel()->setText("Mode");
    c.descriptionLabel()->setText("Filter");
  });
  EXPECT_EQ(inContent(*plain, *plain->descriptionLabel()).maxX(), plain->contentView()->bounds().width() - 18);
  EXPECT_FALSE(plain->disclosureIndicator()->isHidden());
  // A plain or grouped table keeps the primary background.
  EXPECT_EQ(plain->backgroundColor()->resolved({}), PLMColorPanel::primaryBackgroundColor()->resolved({}));

  auto pop =
      showCell<PLMRightDetailCell>(ui, kPLMRightDetailCellPopStyleReuseIdentifier, PLMUITableViewStyle::InsetGrouped,
                                   [](PLMRightDetailCell& c) { c.primaryLabel()->setText("Reset"); });
  EXPECT_TRUE(pop->disclosureIndicator()->isHidden());
  EXPECT_EQ(pop->backgroundColor()->resolved({}), PLMColorPanel::secondaryGroupedBackgroundColor()->resolved({}));
  pop->setHighlighted(true, false);
  EXPECT_FALSE(pop->isHighlighted());
  EXPECT_TRUE(pop->primaryLabel()->isHighlighted());
  pop->setHighlighted(false, false);
  pop->prepareForReuse();
  EXPECT_EQ(pop->primaryLabel()->textColor()->resolved({}), PLMColorPanel::textButtonColor()->resolved({}));
}

TEST_F(PLMKitViewsTest, FootersKeepTheirMarginsAndSubtitleCellsMarkSelection) {
  for (bool inset : {true, false}) {
    auto footer = std::make_shared<PLMTableViewSimpleFooterView>(
        inset ? kPLMTableViewSimpleFooterViewInsetGroupReuseIdentifier : kPLMTableViewSimpleFooterViewReuseIdentifier);
    footer->descriptionLabel()->setText("The gallery lists icons from the addresses you add.");
    footer->setFrame({0, 0, 390, 10});
    PLMSize size = footer->contentView()->systemLayoutSizeFittingSize({390, 0}, PLMUILayoutPriority::Required,
                                                                      PLMUILayoutPriority::FittingSizeLevel);
    double text = footer->descriptionLabel()->sizeThatFits({354, 0}).height;
    EXPECT_NEAR(size.height, 8 + text + (inset ? 8 : 25), 0.51);
    EXPECT_EQ(footer->backgroundView()->backgroundColor()->resolved({}).a, inset ? 0 : 1);
  }
  auto other = std::make_shared<PLMTableViewSubtitleCell>(PLMUITableViewCellStyle::Default, "other");
  EXPECT_FALSE(other->markable());
  EXPECT_EQ(other->longPressGestureRecognizer(), nullptr);
  other->setSelected(true, false);
  EXPECT_EQ(other->primaryLabel()->textColor()->resolved({}), PLMColorPanel::textColor()->resolved({}));
  other->setMarkable(true);
  other->setLongPressEnabled(true);
  other->setSelected(true, false);
  EXPECT_EQ(other->primaryLabel()->textColor()->resolved({}), PLMColorPanel::secondaryTintColor()->resolved({}));
  EXPECT_EQ(other->longPressGestureRecognizer(), nullptr);
  auto pressing = std::make_shared<PLMTableViewSubtitleCell>(PLMUITableViewCellStyle::Default,
                                                             kPLMTableViewSubtitleLongPressCellReuseIdentifier);
  ASSERT_NE(pressing->longPressGestureRecognizer(), nullptr);
  EXPECT_DOUBLE_EQ(pressing->longPressGestureRecognizer()->minimumPressDuration(), 0.6);
}

TEST_F(PLMKitViewsTest, TableContainerBarsAndBlurFollowTheTable) {
  PLMUIHeadless ui;
  auto plainSheet = std::make_shared<PLMUIViewController>();
  auto bare = std::make_shared<PLMTableViewContainerView>();
  plainSheet->setView(bare);
  ui.setRoot(plainSheet);
  EXPECT_EQ(bare->rightButton(), nullptr);
  EXPECT_EQ(bare->extraButton(), nullptr);
  EXPECT_EQ(bare->searchBar(), nullptr);
  EXPECT_EQ(bare->tableView()->style(), PLMUITableViewStyle::Grouped);
  bare->setSearchBarCompactDisplay(false);  // nothing happens without a search bar
  ASSERT_NE(bare->dismissButton(), nullptr);
  EXPECT_EQ(bare->dismissButton()->currentImage()->name(), "left-arrow");  // a phone drags to dismiss

  auto sheet = std::make_shared<CellSheet>();
  sheet->search = true;
  sheet->rows = 40;
  sheet->make = [](PLMUITableView& t, const PLMIndexPath& ip) {
    auto cell = t.dequeueReusableCell("row", ip);
    cell->textLabel()->setText("Row " + std::to_string(ip.row));
    return cell;
  };
  ui.setRoot(sheet);
  auto& c = *sheet->container;
  ASSERT_NE(c.rightButton(), nullptr);
  EXPECT_FALSE(c.rightButton()->isHidden());
  EXPECT_TRUE(c.extraButton()->isHidden());
  EXPECT_TRUE(c.alternateButton()->isHidden());
  EXPECT_EQ(c.titleBar()->frame().height(), PLMWireframePanel::titleBarHeight());
  // The round search button starts as a 56-point circle at the bottom right.
  PLMRect search = c.searchBarContainerView()->frame();
  EXPECT_EQ(search.width(), 56);
  EXPECT_EQ(search.maxX(), 390 - 18);
  EXPECT_NEAR(search.midY(), 844 - PLMWireframePanel::circleButtonCenterBottomConstant(), 0.51);
  // Blur follows the scroll: 10 points past the top inset is half strength.
  double top = c.tableView()->contentInset().top;
  ui.scrollTo(c.tableView().get(), {0, 10 - top});
  EXPECT_DOUBLE_EQ(c.titleBar()->topEdgeEffectBlurEffectView()->alpha(), 0.5);
  ui.scrollTo(c.tableView().get(), {0, -top});
  EXPECT_DOUBLE_EQ(c.titleBar()->topEdgeEffectBlurEffectView()->alpha(), 0);
  // Expanded while editing, it spans the margins; a keyboard covering 300 points
  // lifts it by 300 - 25 + 8 = 283.
  c.setSearchBarCompactDisplay(false);
  ui.settle();
  EXPECT_EQ(c.searchBarContainerView()->frame().minX(), 18);
  EXPECT_TRUE(c.searchBarContainerView()->cancelButtonIsShown());
  ASSERT_TRUE(c.searchBar()->becomeFirstResponder());
  // With a home indicator (a bottom safe area) the keyboard adjustment is 8.
  PLMUIApplication::shared().setScreenSafeAreaInsets({0, 0, 34, 0});
  ui.postKeyboard(kPLMUIKeyboardWillShowNotification, {0, 844 - 300, 390, 300});
  EXPECT_EQ(c.searchBarContainerView()->transform().ty, 25 - 8 - 300);
  PLMUIApplication::shared().setScreenSafeAreaInsets({});
  ui.postKeyboard(kPLMUIKeyboardDidShowNotification, {0, 844 - 300, 390, 300});
  EXPECT_EQ(c.tableView()->contentInset().bottom, 300 + 25);
  ui.postKeyboard(kPLMUIKeyboardWillHideNotification, {0, 844, 390, 300});
  EXPECT_TRUE(c.searchBarContainerView()->transform().isIdentity());
  // While another field edits, a keyboard moves nothing.
  c.searchBar()->resignFirstResponder();
  ui.postKeyboard(kPLMUIKeyboardWillShowNotification, {0, 844 - 300, 390, 300});
  EXPECT_TRUE(c.searchBarContainerView()->transform().isIdentity());
  c.setSearchBarCompactDisplay(true);
  ui.settle();
  EXPECT_EQ(c.searchBarContainerView()->frame().width(), 56);
  EXPECT_FALSE(c.searchBarContainerView()->cancelButtonIsShown());
}

TEST_F(PLMKitViewsTest, BarEffectViewShadowsAndSeparators) {
  EXPECT_STREQ(PLMBarEffectView::shadowImageNameForRadius(28), "rounded-bar-shadow");
  EXPECT_STREQ(PLMBarEffectView::shadowImageNameForRadius(27.9), "rounded-bar-shadow-small");
  EXPECT_STREQ(PLMBarEffectView::shadowImageNameForRadius(23), "rounded-bar-shadow-tiny2");
  EXPECT_STREQ(PLMBarEffectView::shadowImageNameForRadius(36), "rounded-bar-shadow-large");
  for (int position : {0, 1, 2, 3}) {
    auto bar = std::make_shared<PLMBarEffectView>(PLMRect{0, 0, 200, 56}, position, PLMUIVisualEffect::blur(10));
    bar->layoutIfNeeded();
    EXPECT_EQ(bar->separatorView()->isHidden(), position == 0);
    PLMRect s = bar->separatorView()->frame();
    EXPECT_EQ(s.height(), 0.5);
    EXPECT_EQ(position == 1 ? s.minY() : s.maxY(), position == 1 ? 0 : 56) << position;
    EXPECT_EQ(bar->effectShadowImageContainerView()->alpha(), 0);
  }
  auto bar = std::make_shared<PLMBarEffectView>(PLMRect{0, 0, 200, 56}, 0, PLMUIVisualEffect::blur(10));
  bar->layer().setCornerRadius(12);
  // The bar's layer is the clipping container's: the shadow is not rounded.
  EXPECT_EQ(bar->effectContainerView()->ownLayer().cornerRadius(), 12);
  EXPECT_EQ(bar->ownLayer().cornerRadius(), 0);
  bar->setSeparatorHidden(false);
  EXPECT_FALSE(bar->separatorView()->isHidden());
}

// The condensed label draws its letters half a point closer, and is measured so: the page
// gets the spacing with the font, the frame shrinks by it, and a cut line keeps it.
TEST_F(PLMKitViewsTest, CondensedLabelSpacesItsLettersAsThePageDrawsThem) {
  auto font = PLMUIFont::systemFont(13, PLMUIFontWeight::Semibold);
  PLMUILabel plain;
  plain.setFont(font);
  plain.setText("DNS cache");
  PLMCondensedLabel condensed;
  condensed.setFont(font);
  condensed.setCondensedText("DNS cache");
  EXPECT_EQ(condensed.text(), "DNS cache");
  const double letters = 9;
  EXPECT_NEAR(plain.intrinsicContentSize().width - condensed.intrinsicContentSize().width,
              -PLMFontPanel::tightenFactor() * letters, 0.5);
  PLMDictionary node;
  condensed.encodeNode(node);
  EXPECT_DOUBLE_EQ(plm_value(node, "font")["ls"].doubleValue(), PLMFontPanel::tightenFactor());
  // A second text keeps the spacing once; an empty one and none clear the label.
  condensed.setCondensedText("");
  EXPECT_EQ(condensed.text(), "");
  EXPECT_DOUBLE_EQ(condensed.font()->tracking(), PLMFontPanel::tightenFactor());
  condensed.setCondensedText(std::nullopt);
  EXPECT_EQ(condensed.text(), "");
  EXPECT_EQ(condensed.intrinsicContentSize().width, 0);
  // Cut to a width, the line ends where the spaced letters do.
  condensed.setCondensedText("A very long resource name that cannot fit");
  condensed.setFrame({0, 0, 120, 20});
  auto lines = condensed.displayedLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LE(lines[0].width, 120);
  EXPECT_GT(lines[0].width, 110);
}
