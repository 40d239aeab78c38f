// The loading overlay and the small activity arc: what they cover, when touches come
// back, and the arc's start and stop.
#include <gtest/gtest.h>

#include "PLMTestSupport.h"
#include "ui/kit/PLMActivityIndicator.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/platform/PLMUIWindow.h"

namespace {

class PLMLoadingIndicatorsTest : public plm::test::HomeTest {};

// Every form but the embedded one covers the whole key window; the embedded one covers
// only its view. Touches are refused while one shows and come back only once its
// removal has finished.
TEST_F(PLMLoadingIndicatorsTest, TheOverlayCoversItsPlaceAndHoldsTouchesUntilItHasGone) {
  PLMUIHeadless ui;
  auto root = std::make_shared<PLMUIViewController>();
  ui.setRoot(root);
  auto box = std::make_shared<PLMUIView>(PLMRect{20, 40, 100, 80});
  root->view()->addSubview(box);
  struct Case {
    const char* name;
    std::shared_ptr<PLMLoadingIndicatorView> (*make)(PLMUIView* container);
    bool embedded;
  };
  const Case cases[] = {
      {"top", [](PLMUIView*) { return PLMLoadingIndicatorView::initWithTop(); }, false},
      {"container", PLMLoadingIndicatorView::initWithContainerView, false},
      {"embedded", PLMLoadingIndicatorView::initEmbeddedInContainerView, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto hud = c.make(box.get());
    hud->showHud();
    ui.advance(0.05);
    EXPECT_TRUE(PLMUIApplication::shared().isIgnoringInteractionEvents());
    EXPECT_EQ(hud->superview(), c.embedded ? box.get() : static_cast<PLMUIView*>(&ui.window()));
    EXPECT_EQ(hud->frame(), c.embedded ? box->bounds() : ui.window().bounds());
    ui.advance(0.2);
    EXPECT_EQ(ui.frameInWindow(hud->indicatorPanel().get()).size, (PLMSize{100, 100}));
    hud->removeHud();
    ui.advance(0.05);
    EXPECT_TRUE(PLMUIApplication::shared().isIgnoringInteractionEvents()) << "still leaving";
    EXPECT_EQ(hud->indicatorPanel()->transform(), PLMAffineTransform::scale(0.8, 0.8));
    ui.advance(0.2);
    EXPECT_FALSE(PLMUIApplication::shared().isIgnoringInteractionEvents());
    EXPECT_EQ(hud->superview(), nullptr);
  }
}

// The arc turns while animating; stopped, it hides, or stays a still full circle when
// told to; a new period applies at the next start.
TEST_F(PLMLoadingIndicatorsTest, TheArcTurnsWhileAnimatingAndRestsWhenStopped) {
  PLMActivityIndicator arc;
  EXPECT_EQ(arc.frame().size, (PLMSize{16, 16}));
  EXPECT_TRUE(arc.shapeLayer()->isHidden());
  arc.startAnimating();
  const auto* turn = arc.shapeLayer()->animationForKey("rotation");
  ASSERT_TRUE(turn);
  EXPECT_DOUBLE_EQ(turn->duration, 1.2);
  EXPECT_FALSE(arc.shapeLayer()->isHidden());
  arc.setDuration(2);
  arc.startAnimating();
  EXPECT_DOUBLE_EQ(arc.shapeLayer()->animationForKey("rotation")->duration, 1.2) << "not while it runs";
  arc.stopAnimating();
  EXPECT_TRUE(arc.shapeLayer()->animationKeys().empty());
  EXPECT_TRUE(arc.shapeLayer()->isHidden());
  arc.startAnimating();
  EXPECT_DOUBLE_EQ(arc.shapeLayer()->animationForKey("rotation")->duration, 3.0);
  arc.setHidesWhenStopped(false);
  arc.stopAnimating();
  EXPECT_FALSE(arc.isAnimating());
  EXPECT_FALSE(arc.shapeLayer()->isHidden());
  EXPECT_EQ(arc.shapeLayer()->strokeEnd(), 1);
  EXPECT_EQ(arc.shapeLayer()->strokeStart(), 0);
}

}  // namespace
