// The panel strip's tiles on the application's main screen, headless: what a tile shows
// at each size of the strip, how long and how still a press must be to open the panel's
// screen, and how a touched tile is drawn.
#include <gtest/gtest.h>

#include <cmath>

#include "UIHubTest.h"
#include "hub/PLMDashboardLook.h"
#include "hub/PLMDashboardManager.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/shell/PLMDataPanel.h"
#include "ui/shell/PLMMainView.h"
#include "ui/shell/PLMMainViewController.h"
#include "ui/shell/PLMPanelStrip.h"

namespace plm::test {
namespace {

class PanelTilesTest : public UIHubTest {
 protected:
  void SetUp() override {
    UIHubTest::SetUp();
    useConfiguration(
        "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
        "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n");
    main_ = std::make_shared<PLMMainViewController>(hub_);
    ui_->setRoot(main_);
    ui_->advance(2);
  }
  std::shared_ptr<PLMDataPanelCollectionViewCell> tile(PLMPanelKind kind) {
    return std::dynamic_pointer_cast<PLMDataPanelCollectionViewCell>(
        main_->mainView().dataPanelCollectionView()->cellForItemAtIndexPath({0, main_->strip().positionOfKind(kind)}));
  }
  void touch(PLMUITouchPhase phase, PLMPoint at) { PLMUIApplication::shared().sendTouch(phase, at); }
  std::shared_ptr<PLMMainViewController> main_;
};

PLMRGBA rgba(const PLMUIColorPtr& color) {
  return color ? color->cgColor() : PLMRGBA{};
}

// At each size of the strip a tile carries what that size has room for, on its kind's
// colour: the full tile its image, title and long-press mark, the half one its image and
// the small mark, the single line a 10-point bar and nothing else. The lock mark stays
// hidden everywhere.
TEST_F(PanelTilesTest, EachStripSizeShowsWhatItsTilesHoldInTheKindsColour) {
  const struct {
    PLMInterfaceSize size;
    bool half, line, image, title, mark;
    const char* markImage;
  } sizes[] = {
      {PLMInterfaceSize::Full, false, false, true, true, true, "long-press"},
      {PLMInterfaceSize::Tiny, true, false, true, false, true, "long-press-small"},
      {PLMInterfaceSize::SingleLine, true, true, false, false, false, "long-press-small"},
  };
  const std::pair<PLMPanelKind, PLMUIColorPtr> kinds[] = {
      {PLMPanelKind::Server, PLMColorPanel::serverColor()},   {PLMPanelKind::Filter, PLMColorPanel::filterColor()},
      {PLMPanelKind::Rewrite, PLMColorPanel::rewriteColor()}, {PLMPanelKind::Activity, PLMColorPanel::activityColor()},
      {PLMPanelKind::Log, PLMColorPanel::evaluateLogColor()},
  };
  for (const auto& s : sizes) {
    SCOPED_TRACE(int(s.size));
    hub_->look()->toggleInterfaceSize(s.size);
    ui_->advance(2);
    const PLMPanelKind shown = *main_->strip().kindAtPosition(main_->strip().selectedIndexPath().row);
    for (const auto& [kind, colour] : kinds) {
      SCOPED_TRACE(int(kind));
      // The strip is scrolled to the end that holds the tile (the last one lies beyond a
      // phone's width).
      auto strip = main_->mainView().dataPanelCollectionView();
      ui_->scrollTo(strip.get(),
                    kind == PLMPanelKind::Log ? strip->maximumContentOffset() : strip->minimumContentOffset());
      auto cell = tile(kind);
      ASSERT_TRUE(cell);
      EXPECT_EQ(cell->inHalfSizeState(), s.half);
      EXPECT_EQ(cell->inLineSizeState(), s.line);
      EXPECT_EQ(ui_->isVisible(cell->panelCellImageView().get()), s.image);
      EXPECT_EQ(ui_->isVisible(cell->panelCellTitleLabel().get()), s.title);
      EXPECT_EQ(ui_->isVisible(cell->longPressGestureMarkView().get()), s.mark);
      EXPECT_EQ(cell->longPressGestureMarkView()->image()->name(), s.markImage);
      EXPECT_FALSE(ui_->isVisible(cell->lockMarkView().get()));
      // The shown panel's tile has its indicator, the others none.
      EXPECT_EQ(ui_->isVisible(cell->bottomIndicator().get()), kind == shown);
      EXPECT_EQ(rgba(cell->backgroundImageView()->backgroundColor()), rgba(colour));
      const PLMRect bar = ui_->frameInWindow(cell->backgroundImageView().get());
      const PLMRect whole = ui_->frameInWindow(cell.get());
      if (s.line) {
        EXPECT_DOUBLE_EQ(bar.height(), PLMDataPanelCollectionViewCell::layoutLineBackgroundImageHeight());
        EXPECT_DOUBLE_EQ(whole.maxY() - bar.maxY(), 6.5);
      } else {
        EXPECT_NEAR(bar.width(), whole.width(), 1);
        EXPECT_NEAR(bar.height(), whole.height(), 1);
      }
    }
  }
}

// A long press opens the panel's screen once held for the press time without moving
// further than the allowed distance; the tile answers the press with a heavy haptic.
TEST_F(PanelTilesTest, ALongPressOpensThePanelsScreenOnlyWhenHeldStillLongEnough) {
  const struct {
    const char* name;
    double hold, move;
    bool opens;
  } presses[] = {
      {"short", 0.1, 0, false},
      {"held", 0.3, 0, true},
      {"held, moving a little", 0.3, 6, true},
      {"held, moving away", 0.3, 30, false},
  };
  for (const auto& p : presses) {
    SCOPED_TRACE(p.name);
    auto cell = tile(PLMPanelKind::Filter);
    ASSERT_TRUE(cell);
    const PLMRect r = ui_->frameInWindow(cell.get());
    const PLMPoint at{r.midX(), r.midY()};
    const size_t haptics = ui_->haptics().size();
    touch(PLMUITouchPhase::Began, at);
    if (p.move > 0) {
      ui_->advance(0.05);
      touch(PLMUITouchPhase::Moved, {at.x, at.y + p.move});
    }
    ui_->advance(p.hold);
    touch(PLMUITouchPhase::Ended, {at.x, at.y + p.move});
    ui_->advance(1);
    const auto& opened = main_->presentedViewController();
    EXPECT_EQ(opened != nullptr, p.opens);
    if (opened) EXPECT_EQ(opened->className(), "PLMRemoteResourceSelectionViewController");
    const bool buzzed = ui_->haptics().size() > haptics && ui_->haptics().back() == "impact.heavy";
    EXPECT_EQ(buzzed, p.opens);
    if (opened) main_->dismissViewControllerAnimated(false);
    ui_->advance(1);
  }
}

// A touched tile shrinks, lays its overlay over itself and turns its mark; let go, it is
// drawn as before.
TEST_F(PanelTilesTest, ATouchedTileShrinksDarkensAndTurnsItsMark) {
  auto cell = tile(PLMPanelKind::Rewrite);
  ASSERT_TRUE(cell);
  const PLMRect r = ui_->frameInWindow(cell.get());
  touch(PLMUITouchPhase::Began, {r.midX(), r.midY()});
  ui_->advance(0.1);
  EXPECT_TRUE(cell->isHighlighted());
  EXPECT_DOUBLE_EQ(cell->transform().a, 0.92);
  EXPECT_DOUBLE_EQ(cell->transform().d, 0.92);
  EXPECT_DOUBLE_EQ(cell->backgroundHighlightedImageView()->alpha(), 1);
  const PLMAffineTransform turned = cell->longPressGestureMarkView()->transform();
  EXPECT_NEAR(std::atan2(turned.b, turned.a), M_PI / 4, 1e-9);
  touch(PLMUITouchPhase::Ended, {r.midX(), r.midY()});
  ui_->advance(1);
  EXPECT_TRUE(cell->transform().isIdentity());
  EXPECT_TRUE(cell->longPressGestureMarkView()->transform().isIdentity());
  EXPECT_DOUBLE_EQ(cell->backgroundHighlightedImageView()->alpha(), 0);
}

}  // namespace
}  // namespace plm::test
