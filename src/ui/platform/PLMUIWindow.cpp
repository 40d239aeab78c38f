#include "ui/platform/PLMUIWindow.h"

#include <functional>
#include <vector>

#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUILayoutEngine.h"
#include "ui/platform/PLMUIViewController.h"

PLMUIWindow::PLMUIWindow() : PLMUIView(PLMRect{{0, 0}, PLMUIApplication::shared().screenSize()}) {
  // The page's background around and under the screens follows the appearance.
  setBackgroundColor(PLMUIColor::systemBackgroundColor());
  PLMUIApplication::shared().windowCreated(this);
}

PLMUIWindow::~PLMUIWindow() {
  PLMUIApplication::shared().windowDestroyed(this);
}

void PLMUIWindow::setRootViewController(std::shared_ptr<PLMUIViewController> controller) {
  // A root that goes takes what it presents with it: a sheet left open would stay over
  // the new root and act on the old one.
  if (root_ && root_->presentedViewController()) root_->dismissViewControllerAnimated(false);
  if (root_ && root_->isViewLoaded()) root_->view()->removeFromSuperview();
  // The old root's constraints are the most of the solver's: it starts afresh on the tree
  // that stays, as at the launch, instead of taking them out one by one and solving the
  // new root among them first.
  if (root_ && !inPass_) engine_.reset();
  root_ = std::move(controller);
  if (!root_) return;
  const PLMUIViewPtr& v = root_->view();
  v->setFrame(bounds());
  v->setAutoresizingMask(PLMUIViewAutoresizing::FlexibleWidth | PLMUIViewAutoresizing::FlexibleHeight);
  root_->viewWillAppear(false);
  insertSubviewAtIndex(v, 0);
  root_->viewDidAppear(false);
}

uint64_t PLMUIWindow::rebuildRootOnIdiomChange(std::function<std::shared_ptr<PLMUIViewController>()> make) {
  std::weak_ptr<PLMUIView> weak = weak_from_this();
  return PLMUIApplication::shared().addIdiomObserver([weak, make = std::move(make)](PLMUIUserInterfaceIdiom) {
    auto window = std::static_pointer_cast<PLMUIWindow>(weak.lock());
    if (!window) return;
    // An alert open on top goes with the screens under it, and comes back over the new
    // root as it stood (its typed texts too); those screens stay until it is answered,
    // so its actions still run.
    std::vector<std::shared_ptr<PLMUIViewController>> shown;
    for (auto c = window->rootViewController(); c; c = c->presentedViewController()) shown.push_back(c);
    auto alert = shown.empty() ? nullptr : std::dynamic_pointer_cast<PLMUIAlertController>(shown.back());
    if (alert && alert->isBeingDismissed()) alert = nullptr;
    if (alert) shown.pop_back();
    window->setRootViewController(make());
    auto& root = window->rootViewController();
    if (!root) return;
    root->viewWillTransitionToSize(PLMUIApplication::shared().screenSize());
    if (!alert) return;
    alert->keepUntilChosen(std::move(shown));
    root->presentViewController(alert, false);
  });
}

void PLMUIWindow::makeKeyAndVisible() {
  setHidden(false);
  PLMUIApplication::shared().setKeyWindow(this);
}

bool PLMUIWindow::isKeyWindow() const {
  return PLMUIApplication::shared().keyWindow() == this;
}

void PLMUIWindow::setWindowLevel(double level) {
  level_ = level;
  PLMUIApplication::shared().windowVisibilityChanged();
}

void PLMUIWindow::setFirstResponder(PLMUIView* view) {
  firstResponder_ = view;
}

PLMUILayoutEngine& PLMUIWindow::layoutEngine() {
  if (!engine_) engine_ = std::make_unique<PLMUILayoutEngine>(this);
  return *engine_;
}

void PLMUIWindow::setNeedsConstraintUpdate() {
  needsLayout_ = true;
  PLMUIApplication::shared().noteNeedsLayout(this);
}

void PLMUIWindow::setBounds(PLMRect bounds) {
  PLMUIView::setBounds(bounds);
  setNeedsConstraintUpdate();
}

void PLMUIWindow::layoutPass() {
  if (inPass_) return;
  inPass_ = true;
  PLMUILayoutEngine& engine = layoutEngine();
  for (int pass = 0; pass < 10; pass++) {
    engine.sync();
    bool framesChanged = engine.apply();
    bool laidOut = false;
    std::function<void(PLMUIView*)> visit = [&](PLMUIView* v) {
      if (v->needsLayout_) {
        v->needsLayout_ = false;
        PLMUIViewController* c = v->viewController();
        if (c) c->viewWillLayoutSubviews();
        v->layoutSubviews();
        if (c) c->viewDidLayoutSubviews();
        laidOut = true;
      }
      // Subviews may be added or removed while laying out: walk a copy.
      std::vector<PLMUIViewPtr> subs = v->subviews_;
      for (auto& sub : subs)
        if (sub->superview() == v) visit(sub.get());
    };
    visit(this);
    if (!framesChanged && !laidOut) break;
  }
  inPass_ = false;
}

void PLMUIWindow::encodeNode(PLMDictionary& node) const {
  PLMUIView::encodeNode(node);
  node["kind"] = std::string("window");
  node["level"] = level_;
}
