// The horizontal modal transition and the image viewer that uses it: presenting and
// dismissing on the UI clock, a drag's fraction followed to a cancel or a finish, the
// screen's edge pan and drag fed as touches, and the large screen's default look.
#include <gtest/gtest.h>

#include <cmath>

#include "PLMTestSupport.h"
#include "ui/kit/PLMImageViewController.h"
#include "ui/kit/PLMViewControllerLeftToRightAnimatedTransitioning.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIActivityViewController.h"
#include "ui/platform/PLMUIHeadless.h"

namespace {

using LTRAnimator = PLMViewControllerLeftToRightAnimatedTransitioning;

PLMUIImagePtr tinyBitmap() {
  std::vector<uint8_t> rgba(4 * 4 * 4, 0xff);
  return PLMUIImage::bitmap(4, 4, 1, std::move(rgba));
}

std::string buttonImageName(const std::shared_ptr<PLMUIButton>& button) {
  auto image = button ? button->imageForState(PLMUIControlState::Normal) : nullptr;
  return image ? image->name() : "";
}

struct ViewerScene {
  PLMUIHeadless ui;
  std::shared_ptr<PLMUIViewController> root = std::make_shared<PLMUIViewController>();
  std::shared_ptr<PLMImageViewController> viewer;
  explicit ViewerScene(PLMEdgeInsets safeArea = {}, PLMUIImagePtr image = tinyBitmap()) {
    PLMUIApplication::shared().setScreenSafeAreaInsets(safeArea);
    ui.setRoot(root);
    viewer = std::make_shared<PLMImageViewController>(std::move(image));
    root->presentViewController(viewer, true);
    ui.advance(1);
  }
  ~ViewerScene() { PLMUIApplication::shared().setScreenSafeAreaInsets({}); }
  LTRAnimator& animator() { return *viewer->animatedTransitioning(); }
  double width() { return ui.window().bounds().width(); }
  bool presented() { return root->presentedViewController() == viewer; }
};

// The idiom for one test; back to the phone after it.
struct LargeScreenIdiom {
  LargeScreenIdiom() { PLMUIApplication::shared().setIdiom(PLMUIUserInterfaceIdiom::Pad); }
  ~LargeScreenIdiom() { PLMUIApplication::shared().setIdiom(PLMUIUserInterfaceIdiom::Phone); }
};

}  // namespace

class PLMLeftToRightTransitionTest : public plm::test::HomeTest {};

TEST_F(PLMLeftToRightTransitionTest, CornerRadiusFollowsTheBottomInset) {
  PLMUIHeadless ui;
  ui.setRoot(std::make_shared<PLMUIViewController>());
  EXPECT_EQ(LTRAnimator::animationCornerRadius(), 8);
  PLMUIApplication::shared().setScreenSafeAreaInsets({47, 0, 34, 0});
  EXPECT_EQ(LTRAnimator::animationCornerRadius(), 48);
  PLMUIApplication::shared().setScreenSafeAreaInsets({});
  EXPECT_EQ(LTRAnimator::backAnimationCornerRadius(), 0);
}

TEST_F(PLMLeftToRightTransitionTest, PresentingSlidesInFromTheRightAndDismissingGoesBack) {
  PLMUIHeadless ui;
  auto root = std::make_shared<PLMUIViewController>();
  ui.setRoot(root);
  auto viewer = std::make_shared<PLMImageViewController>(tinyBitmap());
  root->presentViewController(viewer, true);
  auto& a = *viewer->animatedTransitioning();
  // The back button grows from nothing while the screen slides in.
  ASSERT_TRUE(a.backButton());
  EXPECT_EQ(a.backButton(), viewer->imageView().dismissButton());
  ui.advance(1);
  EXPECT_EQ(root->presentedViewController(), viewer);
  EXPECT_TRUE(viewer->view()->transform().isIdentity());
  EXPECT_EQ(viewer->view()->layer().cornerRadius(), 0);
  EXPECT_EQ(a.backButton()->alpha(), 1);
  EXPECT_TRUE(a.backButton()->transform().isIdentity());
  // Backdrop, snapshot, dim and shadow are gone once the spring ended.
  EXPECT_EQ(viewer->view()->superview()->subviews().size(), 1u);
  // Over the current context: the covered screen stays in the window.
  EXPECT_TRUE(root->view()->window());

  ASSERT_TRUE(ui.tap(viewer->imageView().dismissButton().get()));
  ui.advance(1);
  EXPECT_FALSE(root->presentedViewController());
  EXPECT_TRUE(root->view()->transform().isIdentity());
  EXPECT_EQ(root->view()->layer().cornerRadius(), 0);
}

TEST_F(PLMLeftToRightTransitionTest, ADragFractionMovesTheScreensThenCancelsOrFinishes) {
  ViewerScene s({47, 0, 34, 0});
  auto& a = s.animator();
  const double w = s.width();
  // Without a transition in progress update and cancel do nothing.
  a.updateInteractiveTransition(0.1);
  a.cancelInteractiveTransition();
  EXPECT_TRUE(s.presented());

  s.viewer->setUsingInteractiveTransitioning(true);
  a.setGestureRecognizerState(1);
  s.viewer->dismissViewControllerAnimated(true);
  auto context = a.transitionContext();
  ASSERT_TRUE(context);
  EXPECT_EQ(a.transitionDuration(context), 0.4);
  ASSERT_TRUE(a.dimView() && a.shadowView() && a.rawBackgroundView());
  EXPECT_NEAR(s.root->view()->transform().tx, -0.3 * w, 1e-9);
  EXPECT_EQ(a.shadowView()->layer().shadowOpacity(), 0.18);
  EXPECT_EQ(a.shadowView()->layer().shadowRadius(), 38);

  struct Step {
    double p, q;
  };
  // q = 16 p^2 capped at 0.75; the corners are full from q = 1/28 on.
  for (Step step : {Step{0.1, 0.16}, Step{0.0125, 0.0025}, Step{0.24, 0.75}}) {
    SCOPED_TRACE(step.p);
    a.updateInteractiveTransition(step.p);
    EXPECT_NEAR(context->percentComplete(), step.q, 1e-12);
    EXPECT_NEAR(s.viewer->view()->transform().tx, step.q * w, 1e-9);
    EXPECT_NEAR(a.shadowView()->transform().tx, step.q * w, 1e-9);
    EXPECT_NEAR(s.root->view()->transform().tx, -0.3 * w * (1 - step.q), 1e-9);
    EXPECT_NEAR(a.dimView()->alpha(), 1 - step.q, 1e-12);
    EXPECT_NEAR(a.backButton()->alpha(), 1 - step.q, 1e-12);
    EXPECT_NEAR(a.backButton()->transform().a, 1 - 0.99 * step.q, 1e-12);
    EXPECT_NEAR(s.viewer->view()->layer().cornerRadius(), 48 * std::min(28 * step.q, 1.0), 1e-9);
  }

  a.cancelInteractiveTransition();
  EXPECT_FALSE(a.transitionContext());
  s.ui.advance(1);
  EXPECT_TRUE(s.presented());
  EXPECT_TRUE(s.root->view()->transform().isIdentity());
  EXPECT_TRUE(s.viewer->view()->transform().isIdentity());
  EXPECT_EQ(a.backButton()->alpha(), 1);
  EXPECT_FALSE(a.dimView());
  EXPECT_FALSE(a.shadowView());

  a.setGestureRecognizerState(1);
  s.viewer->dismissViewControllerAnimated(true);
  a.updateInteractiveTransition(0.1);
  a.finishInteractiveTransition();
  s.ui.advance(1);
  EXPECT_FALSE(s.root->presentedViewController());
  EXPECT_TRUE(s.root->view()->transform().isIdentity());
}

// The platform may begin the transition after the gesture already decided.
TEST_F(PLMLeftToRightTransitionTest, AGestureDecidedBeforeTheStartCancelsOrFinishesAtOnce) {
  {
    ViewerScene s;
    s.viewer->setUsingInteractiveTransitioning(true);
    s.animator().setGestureRecognizerState(3);
    s.viewer->dismissViewControllerAnimated(true);
    EXPECT_FALSE(s.animator().transitionContext());
    s.ui.settle();
    EXPECT_TRUE(s.presented());
  }
  {
    ViewerScene s;
    s.animator().setGestureRecognizerState(1);
    s.animator().finishInteractiveTransition();  // committed, no context yet
    EXPECT_TRUE(s.animator().finishInteractiveTransitionHasBeenCalled());
    EXPECT_TRUE(s.presented());
    s.viewer->setUsingInteractiveTransitioning(true);
    s.animator().setGestureRecognizerState(3);
    s.viewer->dismissViewControllerAnimated(true);
    s.ui.advance(1);
    EXPECT_FALSE(s.root->presentedViewController());
  }
}

// Touches: a pan from the left edge or a rightward drag anywhere follows the finger;
// a slow short release springs back, a long or fast one dismisses, a leftward drag is
// refused and the list scrolls instead.
TEST_F(PLMLeftToRightTransitionTest, EdgePanAndDragDismissTheScreenAsTouches) {
  struct Case {
    const char* name;
    PLMPoint from, to;
    double seconds;
    bool dismissed;
  };
  const Case cases[] = {
      {"edge pan, slow and short: springs back", {5, 400}, {45, 400}, 2.0, false},
      {"edge pan, slow past 0.11: finishes", {5, 400}, {125, 400}, 3.0, true},
      {"edge pan, fast: finishes", {5, 400}, {70, 400}, 0.1, true},
      {"drag anywhere past 0.168 while moving: finishes", {100, 500}, {330, 500}, 4.0, true},
      {"drag anywhere, slow and short: springs back", {100, 500}, {140, 500}, 2.0, false},
      {"drag to the left: refused", {300, 500}, {100, 500}, 0.3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewerScene s;
    s.ui.drag(c.from, c.to, 10, c.seconds);
    s.ui.advance(1);
    EXPECT_EQ(!s.presented(), c.dismissed);
    if (!c.dismissed) {
      // Back to rest: the screen takes touches and its list scrolls again.
      EXPECT_FALSE(s.viewer->usingInteractiveTransitioning());
      EXPECT_FALSE(s.viewer->finishedInteractiveTransitioning());
      EXPECT_TRUE(s.viewer->view()->isUserInteractionEnabled());
      EXPECT_TRUE(s.viewer->imageView().tableView()->panGestureRecognizer()->isEnabled());
      EXPECT_TRUE(s.viewer->view()->transform().isIdentity());
      EXPECT_TRUE(s.root->view()->transform().isIdentity());
    } else {
      EXPECT_TRUE(s.viewer->finishedInteractiveTransitioning());
      EXPECT_TRUE(s.root->view()->transform().isIdentity());
    }
  }
}

TEST_F(PLMLeftToRightTransitionTest, DragFractionStaysBelowAQuarter) {
  using C = PLMLeftToRightTransitioningController;
  EXPECT_EQ(C::dragFraction(-40, 390), 0);
  EXPECT_EQ(C::dragFraction(0, 390), 0);
  EXPECT_NEAR(C::dragFraction(100, 390), 100.0 / 790, 1e-12);
  EXPECT_LT(C::dragFraction(1e9, 390), 0.25);
  // The drag commits at 0.168: about 51 % of the view's width.
  EXPECT_LT(C::dragFraction(0.50 * 390, 390), PLMWireframePanel::dragDismissDistancePercentX());
  EXPECT_GT(C::dragFraction(0.52 * 390, 390), PLMWireframePanel::dragDismissDistancePercentX());
}

// A phone 375 points wide: a drag finishes while held past 192 points; released moving
// right it finishes past 73; a flick faster than 230 points a second finishes even where
// it started or left of it, one of 230 there springs back.
TEST_F(PLMLeftToRightTransitionTest, WhereAGestureFinishesOnAPhone375Wide) {
  using C = PLMLeftToRightTransitioningController;
  using O = C::Outcome;
  struct Case {
    double dx;
    std::optional<double> velocity;  // none: still held
    O outcome;
  } cases[] = {
      {193, std::nullopt, O::kFinish},
      {192, std::nullopt, O::kFollow},
      {74, 1, O::kFinish},
      {73, 1, O::kCancel},
      {74, -1, O::kCancel},
      {0, 231, O::kFinish},
      {-40, 231, O::kFinish},
      {0, 230, O::kCancel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "dx " << c.dx << " velocity " << c.velocity.value_or(-0.0));
    EXPECT_EQ(C::outcome(c.dx, 375, c.velocity), c.outcome);
  }
}

TEST_F(PLMLeftToRightTransitionTest, ImageViewerShowsOneRowAndSharesWithoutSavingToPhotos) {
  ViewerScene s;
  PLMTableViewContainerView& v = s.viewer->imageView();
  EXPECT_EQ(buttonImageName(v.dismissButton()), "left-arrow");
  EXPECT_EQ(buttonImageName(v.rightButton()), "export-button");
  EXPECT_TRUE(v.screenEdgePanGestureRecognizer());
  EXPECT_TRUE(v.dragDismissPanGestureRecognizer());
  auto& table = *v.tableView();
  EXPECT_EQ(table.rowHeight(), s.ui.window().bounds().height() - 230);
  auto cell = std::dynamic_pointer_cast<PLMImageViewCell>(table.cellForRowAtIndexPath({0, 0}));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->largeImageView()->image(), s.viewer->image());
  EXPECT_FALSE(s.viewer->shouldHighlightRowAtIndexPath(table, {0, 0}));
  // The bar's blur follows the scroll.
  const double top = -(table.contentInset().top + PLMWireframePanel::topBlurAdjustmentHeight());
  struct Scroll {
    double y, alpha;
  };
  for (Scroll step : {Scroll{top + 10, 0.5}, Scroll{200, 1}, Scroll{top, 0}}) {
    table.setContentOffset({0, step.y});
    s.ui.settle();
    EXPECT_NEAR(v.titleBar()->topEdgeEffectBlurEffectView()->alpha(), step.alpha, 1e-9);
  }

  // Export while a drag is under way clears the interactive flag first.
  s.viewer->setUsingInteractiveTransitioning(true);
  ASSERT_TRUE(s.ui.tap(v.rightButton().get()));
  s.ui.advance(1);
  EXPECT_FALSE(s.viewer->usingInteractiveTransitioning());
  auto sheet = std::dynamic_pointer_cast<PLMUIActivityViewController>(s.viewer->presentedViewController());
  ASSERT_TRUE(sheet);
  ASSERT_EQ(sheet->activityItems().size(), 1u);
  EXPECT_EQ(std::get<PLMUIImagePtr>(sheet->activityItems()[0]), s.viewer->image());
  EXPECT_EQ(sheet->popoverSourceView(), v.rightButton().get());
  auto offered = sheet->availableActivityTypes();
  EXPECT_EQ(std::count(offered.begin(), offered.end(), kPLMUIActivityTypeSaveToCameraRoll), 0);
  EXPECT_FALSE(s.ui.findText(PLMUIActivityViewController::titleForActivityType(kPLMUIActivityTypeSaveToCameraRoll)));
  EXPECT_TRUE(s.ui.findText(PLMUIActivityViewController::titleForActivityType(kPLMUIActivityTypeSaveToFiles)));
  EXPECT_TRUE(s.ui.answerAlert("Cancel"));
  s.ui.advance(1);
  EXPECT_TRUE(s.presented());
}

TEST_F(PLMLeftToRightTransitionTest, ANullImageShowsAnEmptyRowAndSharesNothing) {
  ViewerScene s({}, nullptr);
  auto cell =
      std::dynamic_pointer_cast<PLMImageViewCell>(s.viewer->imageView().tableView()->cellForRowAtIndexPath({0, 0}));
  ASSERT_TRUE(cell);
  EXPECT_FALSE(cell->largeImageView()->image());
  s.viewer->exportButtonClicked(nullptr);
  s.ui.advance(1);
  auto sheet = std::dynamic_pointer_cast<PLMUIActivityViewController>(s.viewer->presentedViewController());
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->activityItems().empty());
  EXPECT_TRUE(sheet->availableActivityTypes().empty());
  EXPECT_TRUE(s.ui.answerAlert("Cancel"));
  s.ui.advance(1);
}

TEST_F(PLMLeftToRightTransitionTest, LargeScreenKeepsTheDefaultPresentation) {
  LargeScreenIdiom large;
  PLMUIHeadless ui({1024, 1366});
  auto root = std::make_shared<PLMUIViewController>();
  ui.setRoot(root);
  auto viewer = std::make_shared<PLMImageViewController>(tinyBitmap());
  EXPECT_FALSE(viewer->animatedTransitioning());
  EXPECT_NE(viewer->modalPresentationStyle(), PLMUIModalPresentationStyle::OverCurrentContext);
  root->presentViewController(viewer, true);
  ui.advance(1);
  PLMTableViewContainerView& v = viewer->imageView();
  EXPECT_EQ(buttonImageName(v.dismissButton()), "down-arrow");
  EXPECT_FALSE(v.screenEdgePanGestureRecognizer());
  EXPECT_FALSE(v.dragDismissPanGestureRecognizer());
  EXPECT_FALSE(viewer->animationControllerForPresented(viewer.get(), root.get()));
  EXPECT_FALSE(viewer->animationControllerForDismissed(viewer.get()));
  ASSERT_TRUE(ui.tap(v.dismissButton().get()));
  ui.advance(1);
  EXPECT_FALSE(root->presentedViewController());
}

// A dismissal without animation (as at teardown) finishes at once and leaves the
// screen taking touches.
TEST_F(PLMLeftToRightTransitionTest, ADismissalWithoutAnimationCompletesAtOnce) {
  ViewerScene s;
  s.root->dismissViewControllerAnimated(false);
  EXPECT_FALSE(s.root->presentedViewController());
  EXPECT_FALSE(PLMUIApplication::shared().isIgnoringInteractionEvents());
  EXPECT_TRUE(s.root->view()->transform().isIdentity());
}
