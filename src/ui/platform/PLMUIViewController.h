#pragma once
// View controllers: a screen's root view with its life cycle, child controllers, and
// modal presentation with transitions.
//
// Contract
// * Main thread only. The view is made on first use (loadView, then viewDidLoad).
// * Presentation: `presentViewController` puts the presented controller's view in a
//   container over the window and runs an animator: the transitioning delegate's
//   (any style, when it answers one) or the layer's own (a slide from the bottom, or a fade for
//   over-full-screen styles). The animator adds the presented view to the container
//   and calls completeTransition; appearance calls go out around it. A dismissal
//   runs the dismissal animator, or, when the delegate answers an interaction
//   controller, an interactive dismissal the owner's gesture drives to a finish or a
//   cancel. A cancelled dismissal leaves the screen presented. The controller holds
//   the transition context until the animator completes it.
// * The window keeps presented controllers; a presenting controller holds its
//   presented one. A child controller presents through its outermost parent, which
//   becomes the presented screen's presenting controller.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/platform/PLMUIView.h"

class PLMUIViewController;
using PLMUIViewControllerPtr = std::shared_ptr<PLMUIViewController>;
class PLMUIViewControllerTransitioningDelegate;

enum class PLMUIModalPresentationStyle : int {
  FullScreen = 0,
  PageSheet = 1,
  FormSheet = 2,
  CurrentContext = 3,
  Custom = 4,
  OverFullScreen = 5,
  OverCurrentContext = 6,
  Automatic = -2
};

class PLMUIViewControllerContextTransitioning {
 public:
  enum class Key { From, To };
  virtual ~PLMUIViewControllerContextTransitioning() = default;
  virtual PLMUIView* containerView() const = 0;
  virtual PLMUIViewController* viewControllerForKey(Key key) const = 0;
  virtual PLMUIViewPtr viewForKey(Key key) const = 0;
  virtual PLMRect finalFrameForViewController(const PLMUIViewController* vc) const = 0;
  virtual bool isAnimated() const = 0;
  virtual bool isInteractive() const = 0;
  virtual bool transitionWasCancelled() const = 0;
  virtual void updateInteractiveTransition(double percentComplete) = 0;
  virtual void finishInteractiveTransition() = 0;
  virtual void cancelInteractiveTransition() = 0;
  virtual void completeTransition(bool didComplete) = 0;
  virtual double percentComplete() const = 0;
};
using PLMUITransitionContextPtr = std::shared_ptr<PLMUIViewControllerContextTransitioning>;

class PLMUIViewControllerAnimatedTransitioning {
 public:
  virtual ~PLMUIViewControllerAnimatedTransitioning() = default;
  virtual double transitionDuration(const PLMUITransitionContextPtr& context) = 0;
  virtual void animateTransition(const PLMUITransitionContextPtr& context) = 0;
  virtual void animationEnded(bool completed) {}
};

class PLMUIViewControllerInteractiveTransitioning {
 public:
  virtual ~PLMUIViewControllerInteractiveTransitioning() = default;
  virtual void startInteractiveTransition(const PLMUITransitionContextPtr& context) = 0;
};

class PLMUIViewControllerTransitioningDelegate {
 public:
  virtual ~PLMUIViewControllerTransitioningDelegate() = default;
  virtual std::shared_ptr<PLMUIViewControllerAnimatedTransitioning> animationControllerForPresented(
      PLMUIViewController* presented, PLMUIViewController* presenting) {
    return nullptr;
  }
  virtual std::shared_ptr<PLMUIViewControllerAnimatedTransitioning> animationControllerForDismissed(
      PLMUIViewController* dismissed) {
    return nullptr;
  }
  virtual std::shared_ptr<PLMUIViewControllerInteractiveTransitioning> interactionControllerForDismissal(
      const std::shared_ptr<PLMUIViewControllerAnimatedTransitioning>& animator) {
    return nullptr;
  }
};

class PLMUIViewController : public std::enable_shared_from_this<PLMUIViewController> {
 public:
  PLMUIViewController();
  virtual ~PLMUIViewController();
  PLMUIViewController(const PLMUIViewController&) = delete;
  PLMUIViewController& operator=(const PLMUIViewController&) = delete;
  virtual std::string className() const { return "PLMUIViewController"; }

  const PLMUIViewPtr& view();
  bool isViewLoaded() const { return view_ != nullptr; }
  void setView(PLMUIViewPtr view);
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool animated) {}
  virtual void viewDidAppear(bool animated) {}
  virtual void viewWillDisappear(bool animated) {}
  virtual void viewDidDisappear(bool animated) {}
  virtual void viewWillLayoutSubviews() {}
  virtual void viewDidLayoutSubviews() {}
  virtual void traitCollectionDidChange(const PLMUITraitCollection& previous) {}
  // The screen takes a new size (the page's viewport); told to the windows' roots before
  // their frames change.
  virtual void viewWillTransitionToSize(PLMSize size) {}
  PLMUITraitCollection traitCollection() const;

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }

  // ---- presentation
  void presentViewController(const PLMUIViewControllerPtr& controller, bool animated,
                             std::function<void()> completion = {});
  // Virtual: a presented controller that dismisses itself goes through its presenter's
  // override, which may act once the dismissal completes.
  virtual void dismissViewControllerAnimated(bool animated, std::function<void()> completion = {});
  PLMUIViewController* presentingViewController() const { return presenting_; }
  const PLMUIViewControllerPtr& presentedViewController() const { return presented_; }
  // Presented, the screen holds the page's keyboard until it goes (Tab goes round its
  // own controls): all but a banner that only tells something and leaves by itself.
  virtual bool holdsKeyboardWhilePresented() const { return true; }
  PLMUIModalPresentationStyle modalPresentationStyle() const { return style_; }
  void setModalPresentationStyle(PLMUIModalPresentationStyle style) { style_ = style; }
  // Held weakly, as the platform does.
  std::shared_ptr<PLMUIViewControllerTransitioningDelegate> transitioningDelegate() const {
    return transitioningDelegate_.lock();
  }
  void setTransitioningDelegate(std::weak_ptr<PLMUIViewControllerTransitioningDelegate> d) {
    transitioningDelegate_ = std::move(d);
  }
  bool isBeingPresented() const { return beingPresented_; }
  bool isBeingDismissed() const { return beingDismissed_; }
  bool isModalInPresentation() const { return modalInPresentation_; }
  void setModalInPresentation(bool v) { modalInPresentation_ = v; }

  // ---- children
  void addChildViewController(const PLMUIViewControllerPtr& child);
  void removeFromParentViewController();
  const std::vector<PLMUIViewControllerPtr>& childViewControllers() const { return children_; }
  PLMUIViewController* parentViewController() const { return parent_; }
  virtual void willMoveToParentViewController(PLMUIViewController* parent) {}
  virtual void didMoveToParentViewController(PLMUIViewController* parent) {}

  // The window the controller's view is in.
  PLMUIWindow* window() const;

 private:
  friend class PLMUITransitionContext;
  friend class PLMUIWindow;
  std::string title_;
  PLMUIViewPtr view_;
  PLMUIViewController* presenting_ = nullptr;
  PLMUIViewControllerPtr presented_;
  std::shared_ptr<PLMUIView> container_;  // the transition container while presented
  PLMUITransitionContextPtr transition_;  // the transition in progress
  PLMUIModalPresentationStyle style_ = PLMUIModalPresentationStyle::Automatic;
  std::weak_ptr<PLMUIViewControllerTransitioningDelegate> transitioningDelegate_;
  bool beingPresented_ = false;
  bool beingDismissed_ = false;
  bool modalInPresentation_ = false;
  bool floatsAsCard_ = false;  // a sheet style on a large screen
  std::vector<PLMUIViewControllerPtr> children_;
  PLMUIViewController* parent_ = nullptr;
};
