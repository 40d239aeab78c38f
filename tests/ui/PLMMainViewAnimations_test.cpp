// The main view's moving parts: the start logo's two exits, the top bar following a
// panel's bounce, and the bottom tool bar folding into a round shape and back.
#include <gtest/gtest.h>

#include "PLMTestSupport.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/shell/PLMMainView.h"

namespace {

class MainViewHolder : public PLMUIViewController {
 public:
  explicit MainViewHolder(bool logo) : logo_(logo) {}
  void loadView() override { setView(std::make_shared<PLMMainView>(logo_)); }
  PLMMainView& mainView() { return static_cast<PLMMainView&>(*view()); }

 private:
  bool logo_;
};

class MainViewAnimationsTest : public plm::test::HomeTest {};

TEST_F(MainViewAnimationsTest, BounceMovesTheTopBarByATenthUpToItsCap) {
  PLMUIHeadless ui;
  auto holder = std::make_shared<MainViewHolder>(false);
  ui.setRoot(holder);
  auto& v = holder->mainView();
  struct Case {
    double distance, expected;
  };
  for (const Case& c : {Case{100, 10}, Case{-20, 0}, Case{0.9, 0}, Case{55.7, 5.5}, Case{360, 36}, Case{5000, 36}}) {
    SCOPED_TRACE(c.distance);
    v.translateVerticalDistance(c.distance);
    const PLMAffineTransform& t = v.topBarContainerView()->transform();
    EXPECT_NEAR(t.ty, c.expected, 1e-9);
    EXPECT_EQ(t.tx, 0);
    EXPECT_EQ(t.isIdentity(), c.expected == 0);
  }
}

TEST_F(MainViewAnimationsTest, ToolBarFoldsBesideTheCircleButtonAndComesBack) {
  PLMUIHeadless ui;
  auto holder = std::make_shared<MainViewHolder>(false);
  ui.setRoot(holder);
  auto& v = holder->mainView();
  auto bar = v.toolBarVisualEffectView();
  PLMUIView* slot = bar->superview();
  const PLMRect full = bar->frame();
  ASSERT_EQ(full.height(), 72);
  EXPECT_EQ(full.width(), slot->bounds().width());
  PLMRect circle = ui.frameInWindow(v.circleButton().get());
  PLMRect fullInWindow = ui.frameInWindow(bar.get());
  // The circle button sits in the pill's right end, 8 points from its edges.
  EXPECT_EQ(fullInWindow.maxX() - circle.maxX(), 8);
  EXPECT_EQ(circle.midY(), fullInWindow.midY());

  v.pinToBottom(true);
  ui.advance(1);
  PLMRect folded = bar->frame();
  EXPECT_EQ(folded.width(), 56);
  EXPECT_EQ(folded.height(), 56);
  EXPECT_EQ(slot->bounds().width() - folded.maxX(), 88);
  EXPECT_EQ(folded.midY(), slot->bounds().height() / 2);
  EXPECT_EQ(bar->layer().cornerRadius(), 28);
  EXPECT_EQ(v.legacyToolBar()->alpha(), 0);
  // The round shape does not reach under the circle button.
  EXPECT_LT(ui.frameInWindow(bar.get()).maxX(), ui.frameInWindow(v.circleButton().get()).minX());

  v.pinToBottom(false);
  ui.advance(1);
  EXPECT_EQ(bar->frame(), full);
  EXPECT_EQ(bar->layer().cornerRadius(), 36);
  EXPECT_EQ(v.legacyToolBar()->alpha(), 1);
}

// A logo high on the screen fades after a pause; a lower one lifts and scales first.
TEST_F(MainViewAnimationsTest, LogoTakesTheShortOrTheLongExit) {
  struct Case {
    double screenHeight;
    bool longExit;
  };
  for (const Case& c : {Case{844, true}, Case{300, false}}) {
    SCOPED_TRACE(c.screenHeight);
    PLMUIHeadless ui({390, c.screenHeight});
    auto holder = std::make_shared<MainViewHolder>(true);
    ui.setRoot(holder);
    auto& v = holder->mainView();
    ASSERT_TRUE(v.logoView());
    auto image = v.logoImageView();
    auto background = v.logoBackgroundImageView();
    ASSERT_TRUE(image && background && v.logoLabel());
    EXPECT_EQ(v.subviews().back(), v.logoView());  // in front of everything
    const double d = image->frame().origin.y - 120;
    ASSERT_EQ(d > 0, c.longExit) << d;
    int calls = 0;
    v.dismissLogoViewCompletion([&](bool finished) {
      EXPECT_TRUE(finished);
      calls++;
    });
    ASSERT_FALSE(image->layer().animationKeys().empty());
    if (c.longExit) {
      EXPECT_EQ(background->transform(), (PLMAffineTransform{0.3, 0, 0, 0.3, 0, -d}));
      ui.advance(0.4);
      EXPECT_EQ(image->transform(), (PLMAffineTransform{0.66, 0, 0, 0.66, 0, -d}));
      EXPECT_EQ(background->layer().animationKeys().size(), 1u);
    } else {
      EXPECT_EQ(background->alpha(), 0.4);
      ui.advance(0.4);  // the fade waits half a second
    }
    EXPECT_TRUE(v.logoView());
    EXPECT_EQ(calls, 0);
    ui.advance(1);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(v.logoView());
    EXPECT_EQ(image->window(), nullptr);  // gone with the logo view
    EXPECT_TRUE(image->layer().animationKeys().empty());
    if (c.longExit) {
      EXPECT_EQ(background->transform(), (PLMAffineTransform{2, 0, 0, 2, 0, -d}));
      EXPECT_TRUE(background->layer().animationKeys().empty());
    }
    // Without a logo the completion runs at once.
    v.dismissLogoViewCompletion([&](bool finished) { calls += finished ? 10 : 100; });
    EXPECT_EQ(calls, 11);
  }
}

}  // namespace
