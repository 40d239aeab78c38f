// The vertical modal transition: presenting and dismissing on the UI clock, and an
// interactive dismissal driven by a drag's progress to a cancel or a finish.
#include <gtest/gtest.h>

#include <cmath>

#include "PLMTestSupport.h"
#include "ui/kit/PLMViewControllerTopToBottomAnimatedTransitioning.h"
#include "ui/platform/PLMUIHeadless.h"

namespace {

using Animator = PLMViewControllerTopToBottomAnimatedTransitioning;

class Sheet : public PLMUIViewController, public PLMUIViewControllerTransitioningDelegate {
 public:
  std::shared_ptr<Animator> animator = std::make_shared<Animator>();
  bool interactive = false;
  std::shared_ptr<PLMUIViewControllerAnimatedTransitioning> animationControllerForPresented(
      PLMUIViewController*, PLMUIViewController*) override {
    return animator;
  }
  std::shared_ptr<PLMUIViewControllerAnimatedTransitioning> animationControllerForDismissed(
      PLMUIViewController*) override {
    return animator;
  }
  std::shared_ptr<PLMUIViewControllerInteractiveTransitioning> interactionControllerForDismissal(
      const std::shared_ptr<PLMUIViewControllerAnimatedTransitioning>&) override {
    return interactive ? animator : nullptr;
  }
};

struct TransitionScene {
  PLMUIHeadless ui;
  std::shared_ptr<PLMUIViewController> root = std::make_shared<PLMUIViewController>();
  std::shared_ptr<Sheet> sheet = std::make_shared<Sheet>();
  explicit TransitionScene(PLMEdgeInsets safeArea = {}) {
    PLMUIApplication::shared().setScreenSafeAreaInsets(safeArea);
    ui.setRoot(root);
    sheet->setTransitioningDelegate(std::weak_ptr<PLMUIViewControllerTransitioningDelegate>(sheet));
    root->presentViewController(sheet, true);
    ui.advance(1);
  }
  ~TransitionScene() { PLMUIApplication::shared().setScreenSafeAreaInsets({}); }
};

}  // namespace

class PLMTopToBottomTransitionTest : public plm::test::HomeTest {};

TEST_F(PLMTopToBottomTransitionTest, CornerRadiusFollowsTheBottomInset) {
  PLMUIHeadless ui;
  ui.setRoot(std::make_shared<PLMUIViewController>());
  EXPECT_EQ(Animator::animationCornerRadius(), 8);
  PLMUIApplication::shared().setScreenSafeAreaInsets({47, 0, 34, 0});
  EXPECT_EQ(Animator::animationCornerRadius(), 18);
  PLMUIApplication::shared().setScreenSafeAreaInsets({});
}

TEST_F(PLMTopToBottomTransitionTest, PresentingSlidesUpAndDismissingSlidesDown) {
  TransitionScene s;
  EXPECT_EQ(s.root->presentedViewController(), s.sheet);
  EXPECT_TRUE(s.sheet->view()->transform().isIdentity());
  EXPECT_EQ(s.sheet->view()->layer().cornerRadius(), 0);
  // The helper views are gone once the spring ended.
  EXPECT_EQ(s.sheet->view()->superview()->subviews().size(), 1u);
  s.sheet->dismissViewControllerAnimated(true);
  s.ui.advance(1);
  EXPECT_FALSE(s.root->presentedViewController());
  EXPECT_TRUE(s.root->view()->transform().isIdentity());
  EXPECT_EQ(s.root->view()->layer().cornerRadius(), 0);
}

TEST_F(PLMTopToBottomTransitionTest, ADragFollowsItsProgressThenCancelsOrFinishes) {
  TransitionScene s({47, 0, 34, 0});
  auto& a = *s.sheet->animator;
  const double h = s.ui.window().bounds().height();
  // Without a transition in progress nothing happens.
  a.updateInteractiveTransition(0.1);
  a.finishInteractiveTransition();
  a.cancelInteractiveTransition();
  EXPECT_EQ(s.root->presentedViewController(), s.sheet);

  s.sheet->interactive = true;
  a.setGestureRecognizerState(1);
  s.sheet->dismissViewControllerAnimated(true);
  auto context = a.transitionContext();
  ASSERT_TRUE(context);
  EXPECT_EQ(a.transitionDuration(context), 0.5);
  a.updateInteractiveTransition(0.1);
  EXPECT_NEAR(context->percentComplete(), 0.14, 1e-12);
  EXPECT_NEAR(s.sheet->view()->transform().ty, 0.14 * h, 1e-9);
  EXPECT_NEAR(a.dimView()->alpha(), 0.86, 1e-12);
  // The corners are full from q = 1/28 on.
  EXPECT_EQ(s.sheet->view()->layer().cornerRadius(), 18);
  a.updateInteractiveTransition(std::sqrt(0.75 / 14) + 0.2);
  EXPECT_NEAR(s.sheet->view()->transform().ty, 0.75 * h, 1e-9);
  a.updateInteractiveTransition(0.01);
  EXPECT_NEAR(s.sheet->view()->layer().cornerRadius(), 18 * 28 * 14 * 0.0001, 1e-9);

  a.cancelInteractiveTransition();
  EXPECT_FALSE(a.transitionContext());
  s.ui.advance(1);
  EXPECT_EQ(s.root->presentedViewController(), s.sheet);
  EXPECT_TRUE(s.root->view()->transform().isIdentity());
  EXPECT_FALSE(a.dimView());

  // A drag that ended before the transition began goes straight back to idle.
  a.setGestureRecognizerState(3);
  s.sheet->dismissViewControllerAnimated(true);
  EXPECT_FALSE(a.transitionContext());
  s.ui.settle();
  EXPECT_EQ(s.root->presentedViewController(), s.sheet);

  a.setGestureRecognizerState(1);
  s.sheet->dismissViewControllerAnimated(true);
  a.updateInteractiveTransition(0.2);
  a.finishInteractiveTransition();
  s.ui.advance(1);
  EXPECT_FALSE(s.root->presentedViewController());
  EXPECT_TRUE(s.root->view()->transform().isIdentity());
}

TEST_F(PLMTopToBottomTransitionTest, DurationsByDirection) {
  TransitionScene s;
  s.sheet->dismissViewControllerAnimated(true);
  // A dismissal that is not interactive reports the dismissing duration.
  class Probe : public PLMUIViewControllerContextTransitioning {
   public:
    PLMUIViewController *from, *to;
    bool interactive;
    PLMUIView* containerView() const override { return nullptr; }
    PLMUIViewController* viewControllerForKey(Key k) const override { return k == Key::From ? from : to; }
    PLMUIViewPtr viewForKey(Key) const override { return nullptr; }
    PLMRect finalFrameForViewController(const PLMUIViewController*) const override { return {}; }
    bool isAnimated() const override { return true; }
    bool isInteractive() const override { return interactive; }
    bool transitionWasCancelled() const override { return false; }
    void updateInteractiveTransition(double) override {}
    void finishInteractiveTransition() override {}
    void cancelInteractiveTransition() override {}
    void completeTransition(bool) override {}
    double percentComplete() const override { return 0; }
  };
  auto probe = std::make_shared<Probe>();
  probe->from = s.sheet.get();
  probe->to = s.root.get();
  probe->interactive = false;
  EXPECT_EQ(s.sheet->animator->transitionDuration(probe), 0.6);
  probe->interactive = true;
  EXPECT_EQ(s.sheet->animator->transitionDuration(probe), 0.5);
  s.ui.advance(1);
}
