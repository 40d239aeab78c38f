#include "ui/platform/PLMUIViewController.h"

#include <algorithm>
#include <cmath>

#include "platform/PLMLog.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/platform/PLMUIWindow.h"

namespace {

// The layer's own animators: a slide up from the bottom (full-screen and sheet
// styles) and a fade (over-full-screen styles, alerts).
class DefaultAnimator : public PLMUIViewControllerAnimatedTransitioning {
 public:
  DefaultAnimator(bool presenting, bool fade) : presenting_(presenting), fade_(fade) {}
  double transitionDuration(const PLMUITransitionContextPtr& context) override { return fade_ ? 0.2 : 0.35; }
  void animateTransition(const PLMUITransitionContextPtr& context) override {
    using Key = PLMUIViewControllerContextTransitioning::Key;
    PLMUIView* container = context->containerView();
    double h = container->bounds().height();
    double duration = context->isAnimated() ? transitionDuration(context) : 0;
    if (presenting_) {
      PLMUIViewPtr to = context->viewForKey(Key::To);
      to->setFrame(context->finalFrameForViewController(context->viewControllerForKey(Key::To)));
      container->addSubview(to);
      if (duration <= 0) {
        context->completeTransition(true);
        return;
      }
      PLMUIView::performWithoutAnimation([&] {
        if (fade_)
          to->setAlpha(0);
        else
          to->setTransform(PLMAffineTransform::translation(0, h));
      });
      to->setNeedsDisplay();
      PLMUIView::animate(
          duration, 0, PLMUIViewAnimationOptions::CurveEaseOut,
          [&] {
            to->setAlpha(1);
            to->setTransform(PLMAffineTransform::identity());
          },
          [context](bool) { context->completeTransition(!context->transitionWasCancelled()); });
    } else {
      PLMUIViewPtr from = context->viewForKey(Key::From);
      if (duration <= 0 || !from) {
        context->completeTransition(true);
        return;
      }
      PLMUIView::animate(
          duration, 0, PLMUIViewAnimationOptions::CurveEaseIn,
          [&] {
            if (fade_)
              from->setAlpha(0);
            else
              from->setTransform(PLMAffineTransform::translation(0, h));
          },
          [context](bool) { context->completeTransition(!context->transitionWasCancelled()); });
    }
  }

 private:
  bool presenting_;
  bool fade_;
};

bool overStyle(PLMUIModalPresentationStyle s) {
  return s == PLMUIModalPresentationStyle::OverFullScreen || s == PLMUIModalPresentationStyle::OverCurrentContext ||
         s == PLMUIModalPresentationStyle::Custom;
}

// On a large screen the sheet styles float as a card over the dimmed screen beneath,
// which stays in place; on a phone they cover it.
bool floatsAsCard(PLMUIModalPresentationStyle s) {
  return PLMUIApplication::shared().idiom() == PLMUIUserInterfaceIdiom::Pad &&
         (s == PLMUIModalPresentationStyle::PageSheet || s == PLMUIModalPresentationStyle::FormSheet ||
          s == PLMUIModalPresentationStyle::Automatic);
}

PLMRect cardFrame(PLMUIModalPresentationStyle s, PLMRect bounds) {
  constexpr double kEdge = 20;
  bool form = s == PLMUIModalPresentationStyle::FormSheet;
  double w = std::max(0.0, std::min(form ? 540.0 : 704.0, bounds.width() - 2 * kEdge));
  double h = std::max(0.0, form ? std::min(620.0, bounds.height() - 2 * kEdge) : bounds.height() - 2 * 24.0);
  return {std::round((bounds.width() - w) / 2), std::round((bounds.height() - h) / 2), w, h};
}

}  // namespace

class PLMUITransitionContext : public PLMUIViewControllerContextTransitioning,
                               public std::enable_shared_from_this<PLMUITransitionContext> {
 public:
  PLMUITransitionContext(PLMUIViewControllerPtr from, PLMUIViewControllerPtr to, PLMUIView* container, bool animated,
                         bool presenting, std::function<void(bool)> done)
      : from_(std::move(from)),
        to_(std::move(to)),
        container_(container),
        animated_(animated),
        presenting_(presenting),
        done_(std::move(done)) {}

  PLMUIView* containerView() const override { return container_; }
  PLMUIViewController* viewControllerForKey(Key key) const override {
    return key == Key::From ? from_.get() : to_.get();
  }
  PLMUIViewPtr viewForKey(Key key) const override {
    // As the platform: the presenting side's view is not handed out for styles that
    // keep it in place.
    PLMUIViewController* vc = viewControllerForKey(key);
    if (!vc) return nullptr;
    PLMUIViewController* presented = presenting_ ? to_.get() : from_.get();
    if (vc != presented && overStyle(presented->modalPresentationStyle())) return nullptr;
    return vc->view();
  }
  PLMRect finalFrameForViewController(const PLMUIViewController* vc) const override {
    if (!container_) return {};
    PLMUIViewController* presented = presenting_ ? to_.get() : from_.get();
    if (vc == presented && presented->floatsAsCard_)
      return cardFrame(presented->modalPresentationStyle(), container_->bounds());
    return container_->bounds();
  }
  bool isAnimated() const override { return animated_; }
  bool isInteractive() const override { return interactive_; }
  bool transitionWasCancelled() const override { return cancelled_; }
  void updateInteractiveTransition(double p) override { percent_ = std::clamp(p, 0.0, 1.0); }
  void finishInteractiveTransition() override { cancelled_ = false; }
  void cancelInteractiveTransition() override { cancelled_ = true; }
  void completeTransition(bool didComplete) override {
    if (completed_) return;
    completed_ = true;
    auto keep = shared_from_this();
    if (done_) done_(didComplete && !cancelled_);
  }
  double percentComplete() const override { return percent_; }
  void setInteractive(bool v) { interactive_ = v; }

 private:
  PLMUIViewControllerPtr from_, to_;
  PLMUIView* container_;
  bool animated_;
  bool presenting_;
  bool interactive_ = false;
  bool cancelled_ = false;
  bool completed_ = false;
  double percent_ = 0;
  std::function<void(bool)> done_;
};

PLMUIViewController::PLMUIViewController() = default;

PLMUIViewController::~PLMUIViewController() {
  if (view_ && view_->controller_ == this) view_->controller_ = nullptr;
  for (auto& c : children_) c->parent_ = nullptr;
  if (presented_) presented_->presenting_ = nullptr;
}

const PLMUIViewPtr& PLMUIViewController::view() {
  if (!view_) {
    loadView();
    if (!view_) setView(std::make_shared<PLMUIView>(PLMRect{{0, 0}, PLMUIApplication::shared().screenSize()}));
    viewDidLoad();
  }
  return view_;
}

void PLMUIViewController::setView(PLMUIViewPtr view) {
  if (view_ && view_->controller_ == this) view_->controller_ = nullptr;
  view_ = std::move(view);
  if (view_) view_->controller_ = this;
}

void PLMUIViewController::loadView() {
  auto v = std::make_shared<PLMUIView>(PLMRect{{0, 0}, PLMUIApplication::shared().screenSize()});
  // A root view keeps its content inside the system's side margins.
  bool wide = PLMUIApplication::shared().idiom() == PLMUIUserInterfaceIdiom::Pad;
  v->setLayoutMargins({0, wide ? 20.0 : 16.0, 0, wide ? 20.0 : 16.0});
  setView(v);
}

PLMUITraitCollection PLMUIViewController::traitCollection() const {
  return view_ ? view_->traitCollection() : PLMUIApplication::shared().screenTraits();
}

PLMUIWindow* PLMUIViewController::window() const {
  return view_ ? view_->window() : nullptr;
}

void PLMUIViewController::presentViewController(const PLMUIViewControllerPtr& controller, bool animated,
                                                std::function<void()> completion) {
  if (!controller) return;
  // A child presents through the screen that holds it, as the platform does: the
  // presented screen outlives a child that is replaced while it is shown (a panel swapped
  // under its editor).
  if (parent_) {
    PLMUIViewController* holder = parent_;
    while (holder->parent_) holder = holder->parent_;
    return holder->presentViewController(controller, animated, std::move(completion));
  }
  if (presented_) {
    PLMLogWarning("[PLMUIViewController] {} already presents {}; {} is not presented", className(),
                  presented_->className(), controller->className());
    return;
  }
  PLMUIWindow* w = window();
  if (!w) {
    PLMLogWarning("[PLMUIViewController] {} is not in a window; {} is not presented", className(),
                  controller->className());
    return;
  }
  auto self = shared_from_this();
  presented_ = controller;
  controller->presenting_ = this;
  controller->beingPresented_ = true;
  auto container = std::make_shared<PLMUIView>(w->bounds());
  container->setAutoresizingMask(PLMUIViewAutoresizing::FlexibleWidth | PLMUIViewAutoresizing::FlexibleHeight);
  container->setAccessibilityViewIsModal(controller->holdsKeyboardWhilePresented());
  controller->container_ = container;
  w->addSubview(container);
  controller->floatsAsCard_ = floatsAsCard(controller->modalPresentationStyle());
  if (controller->floatsAsCard_) {
    auto dimming = std::make_shared<PLMUIView>(container->bounds());
    dimming->setAutoresizingMask(PLMUIViewAutoresizing::FlexibleWidth | PLMUIViewAutoresizing::FlexibleHeight);
    dimming->setBackgroundColor(PLMUIColor::blackColor()->withAlphaComponent(0.4));
    container->addSubview(dimming);
    PLMUIView& card = *controller->view();
    // The card stays centred when the page changes size; a page sheet keeps its
    // distance from the top and bottom.
    bool form = controller->modalPresentationStyle() == PLMUIModalPresentationStyle::FormSheet;
    card.setAutoresizingMask(
        PLMUIViewAutoresizing::FlexibleLeftMargin | PLMUIViewAutoresizing::FlexibleRightMargin |
        (form ? PLMUIViewAutoresizing::FlexibleTopMargin | PLMUIViewAutoresizing::FlexibleBottomMargin
              : PLMUIViewAutoresizing::FlexibleHeight));
    card.layer().setCornerRadius(10);
    card.layer().setCornerCurve(PLMUICornerCurve::Continuous);
    card.setClipsToBounds(true);
  } else {
    // A sheet that covers the page follows the page's size (a browser window resized).
    controller->view()->setAutoresizingMask(PLMUIViewAutoresizing::FlexibleWidth |
                                            PLMUIViewAutoresizing::FlexibleHeight);
  }
  controller->view();
  controller->viewWillAppear(animated);
  bool covers = !overStyle(controller->modalPresentationStyle()) && !controller->floatsAsCard_;
  if (covers) viewWillDisappear(animated);

  // A transitioning delegate's animator serves every style, as on the platform.
  std::shared_ptr<PLMUIViewControllerAnimatedTransitioning> animator;
  if (auto d = controller->transitioningDelegate())
    animator = d->animationControllerForPresented(controller.get(), this);
  if (!animator)
    animator = std::make_shared<DefaultAnimator>(
        true, controller->modalPresentationStyle() == PLMUIModalPresentationStyle::OverFullScreen ||
                  controller->modalPresentationStyle() == PLMUIModalPresentationStyle::OverCurrentContext);
  PLMUIApplication::shared().beginIgnoringInteractionEvents();
  auto context = std::make_shared<PLMUITransitionContext>(
      self, controller, container.get(), animated, true,
      [self, controller, animator, animated, covers, completion = std::move(completion)](bool) {
        controller->transition_.reset();
        PLMUIApplication::shared().endIgnoringInteractionEvents();
        controller->beingPresented_ = false;
        animator->animationEnded(true);
        controller->viewDidAppear(animated);
        if (covers) self->viewDidDisappear(animated);
        if (completion) completion();
      });
  // The platform holds the context until the transition completes (animators keep it
  // weakly).
  controller->transition_ = context;
  animator->animateTransition(context);
}

void PLMUIViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
  // The presenting side dismisses what it presents; a presented controller without
  // one of its own asks its presenter; a child asks the screen that holds it.
  if (!presented_) {
    if (PLMUIViewController* up = presenting_ ? presenting_ : parent_)
      up->dismissViewControllerAnimated(animated, std::move(completion));
    return;
  }
  PLMUIViewControllerPtr dismissed = presented_;
  if (dismissed->beingDismissed_) {
    // Asked to go at once while its animated dismissal runs (a closing menu whose
    // screen closes): it finishes now. Its transition holds both sides until it
    // completes, and one whose clock stops (the face goes) would keep them for good.
    if (!animated && dismissed->transition_) dismissed->transition_->completeTransition(true);
    return;
  }
  if (dismissed->presented_) {
    // Everything above goes at once, without animation.
    dismissed->dismissViewControllerAnimated(false);
  }
  auto self = shared_from_this();
  dismissed->beingDismissed_ = true;
  dismissed->viewWillDisappear(animated);
  bool covers = !overStyle(dismissed->modalPresentationStyle()) && !dismissed->floatsAsCard_;
  if (covers) viewWillAppear(animated);

  std::shared_ptr<PLMUIViewControllerAnimatedTransitioning> animator;
  std::shared_ptr<PLMUIViewControllerInteractiveTransitioning> interaction;
  if (auto d = dismissed->transitioningDelegate()) {
    animator = d->animationControllerForDismissed(dismissed.get());
    if (animator) interaction = d->interactionControllerForDismissal(animator);
  }
  if (!animator)
    animator = std::make_shared<DefaultAnimator>(
        false, dismissed->modalPresentationStyle() == PLMUIModalPresentationStyle::OverFullScreen ||
                   dismissed->modalPresentationStyle() == PLMUIModalPresentationStyle::OverCurrentContext);
  PLMUIView* container = dismissed->container_.get();
  if (!interaction) PLMUIApplication::shared().beginIgnoringInteractionEvents();
  bool interactive = interaction != nullptr;
  auto context = std::make_shared<PLMUITransitionContext>(
      dismissed, self, container, animated, false,
      [self, dismissed, animator, animated, covers, interactive, completion = std::move(completion)](bool finished) {
        dismissed->transition_.reset();
        if (!interactive) PLMUIApplication::shared().endIgnoringInteractionEvents();
        dismissed->beingDismissed_ = false;
        animator->animationEnded(finished);
        if (!finished) {
          // Cancelled: the screen stays.
          dismissed->viewWillAppear(false);
          dismissed->viewDidAppear(false);
          if (covers) self->viewDidDisappear(false);
          return;
        }
        if (dismissed->container_) dismissed->container_->removeFromSuperview();
        dismissed->container_.reset();
        if (dismissed->view_) dismissed->view_->removeFromSuperview();
        dismissed->viewDidDisappear(animated);
        if (covers) self->viewDidAppear(animated);
        dismissed->presenting_ = nullptr;
        if (self->presented_ == dismissed) self->presented_.reset();
        if (completion) completion();
      });
  context->setInteractive(interactive);
  dismissed->transition_ = context;
  if (interaction)
    interaction->startInteractiveTransition(context);
  else
    animator->animateTransition(context);
}

void PLMUIViewController::addChildViewController(const PLMUIViewControllerPtr& child) {
  if (!child || child.get() == this) return;
  if (child->parent_) child->removeFromParentViewController();
  child->willMoveToParentViewController(this);
  children_.push_back(child);
  child->parent_ = this;
}

void PLMUIViewController::removeFromParentViewController() {
  PLMUIViewController* parent = parent_;
  if (!parent) return;
  auto keep = shared_from_this();
  auto& list = parent->children_;
  list.erase(std::remove(list.begin(), list.end(), keep), list.end());
  parent_ = nullptr;
  didMoveToParentViewController(nullptr);
}
