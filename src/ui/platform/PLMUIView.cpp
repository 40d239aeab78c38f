#include "ui/platform/PLMUIView.h"

#include <algorithm>
#include <cmath>

#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/platform/PLMUIGestureRecognizer.h"
#include "ui/platform/PLMUILayoutEngine.h"
#include "ui/platform/PLMUIWindow.h"

namespace {
// The animation blocks in force, innermost last.
std::vector<std::optional<PLMUIAnimationSpec>>& animationStack() {
  static std::vector<std::optional<PLMUIAnimationSpec>> stack;
  return stack;
}
bool nearlyEqual(double a, double b) {
  return std::fabs(a - b) < 1e-6;
}
bool sameRect(const PLMRect& a, const PLMRect& b) {
  return nearlyEqual(a.origin.x, b.origin.x) && nearlyEqual(a.origin.y, b.origin.y) &&
         nearlyEqual(a.size.width, b.size.width) && nearlyEqual(a.size.height, b.size.height);
}
}  // namespace

PLMUIView::PLMUIView() : PLMUIView(PLMRect{}) {}

PLMUIView::PLMUIView(PLMRect frame) : alive_(std::make_shared<bool>(true)), layer_(std::make_shared<PLMUILayer>()) {
  layer_->view_ = this;
  bounds_ = {0, 0, frame.width(), frame.height()};
  center_ = {frame.midX(), frame.midY()};
}

PLMUIView::~PLMUIView() {
  alive_.reset();
  // Constraints this view keeps stop here; those elsewhere that name it are told by
  // the layout item's destructor.
  for (auto& c : constraints_) {
    c->active_ = false;
    c->holder_ = nullptr;
  }
  constraints_.clear();
  for (auto& sub : subviews_) sub->superview_ = nullptr;
  for (auto& r : recognizers_) r->view_ = nullptr;
  layer_->view_ = nullptr;
}

// ---- geometry

PLMRect PLMUIView::frame() const {
  if (transform_.isIdentity())
    return {center_.x - bounds_.width() / 2, center_.y - bounds_.height() / 2, bounds_.width(), bounds_.height()};
  // The bounding box of the transformed bounds.
  PLMFloat hw = bounds_.width() / 2, hh = bounds_.height() / 2;
  PLMPoint corners[4] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (auto& c : corners) {
    PLMPoint p = transform_.apply(c);
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  return {center_.x + x0, center_.y + y0, x1 - x0, y1 - y0};
}

void PLMUIView::setFrame(PLMRect frame) {
  if (!transform_.isIdentity()) {
    // As the platform: with a transform the frame is not well defined; keep the
    // transform and place the centre.
    setCenter({frame.midX(), frame.midY()});
    return;
  }
  PLMRect old = this->frame();
  if (sameRect(old, frame)) return;
  setBounds({bounds_.origin.x, bounds_.origin.y, frame.width(), frame.height()});
  center_ = {frame.midX(), frame.midY()};
  if (translatesMask_) markLayoutDirty();
  setNeedsDisplay();
}

void PLMUIView::setLayoutFrameFromEngine(PLMRect frame) {
  PLMSize old = bounds_.size;
  bool sizeChanged = !nearlyEqual(old.width, frame.width()) || !nearlyEqual(old.height, frame.height());
  PLMPoint newCenter{frame.midX(), frame.midY()};
  if (!sizeChanged && nearlyEqual(center_.x, newCenter.x) && nearlyEqual(center_.y, newCenter.y)) return;
  if (sizeChanged) setBounds({bounds_.origin.x, bounds_.origin.y, frame.width(), frame.height()});
  center_ = newCenter;
  setNeedsDisplay();
}

void PLMUIView::setBounds(PLMRect bounds) {
  if (sameRect(bounds_, bounds)) return;
  bool sizeChanged = !nearlyEqual(bounds_.width(), bounds.width()) || !nearlyEqual(bounds_.height(), bounds.height());
  bool originChanged =
      !nearlyEqual(bounds_.origin.x, bounds.origin.x) || !nearlyEqual(bounds_.origin.y, bounds.origin.y);
  PLMSize oldSize = bounds_.size;
  bounds_ = bounds;
  if (sizeChanged) {
    setNeedsLayout();
    if (translatesMask_) markLayoutDirty();
    // Children with autoresizing masks follow their superview's size.
    double dw = bounds.width() - oldSize.width, dh = bounds.height() - oldSize.height;
    for (auto& sub : subviews_) {
      unsigned m = sub->autoresizingMask_;
      if (!sub->translatesMask_ || m == 0) continue;
      PLMRect f = sub->frame();
      if (m & PLMUIViewAutoresizing::FlexibleWidth) f.size.width += dw;
      if (m & PLMUIViewAutoresizing::FlexibleHeight) f.size.height += dh;
      // Both margins flexible: they share the change in proportion to their sizes, so
      // a centred view stays centred.
      auto share = [](double before, double after, double delta) {
        double sum = std::max(0.0, before) + std::max(0.0, after);
        return sum > 0 ? delta * std::max(0.0, before) / sum : delta / 2;
      };
      if ((m & PLMUIViewAutoresizing::FlexibleLeftMargin) && !(m & PLMUIViewAutoresizing::FlexibleWidth))
        f.origin.x +=
            (m & PLMUIViewAutoresizing::FlexibleRightMargin) ? share(f.minX(), oldSize.width - f.maxX(), dw) : dw;
      if ((m & PLMUIViewAutoresizing::FlexibleTopMargin) && !(m & PLMUIViewAutoresizing::FlexibleHeight))
        f.origin.y +=
            (m & PLMUIViewAutoresizing::FlexibleBottomMargin) ? share(f.minY(), oldSize.height - f.maxY(), dh) : dh;
      sub->setFrame(f);
    }
  }
  if (originChanged) setNeedsLayout();
  setNeedsDisplay();
}

void PLMUIView::setCenter(PLMPoint center) {
  if (nearlyEqual(center.x, center_.x) && nearlyEqual(center.y, center_.y)) return;
  center_ = center;
  if (translatesMask_) markLayoutDirty();
  setNeedsDisplay();
}

void PLMUIView::setTransform(const PLMAffineTransform& t) {
  if (t == transform_) return;
  transform_ = t;
  setNeedsDisplay();
}

void PLMUIView::setAlpha(double alpha) {
  alpha = std::clamp(alpha, 0.0, 1.0);
  if (alpha == alpha_) return;
  alpha_ = alpha;
  setNeedsDisplay();
}

void PLMUIView::setHidden(bool hidden) {
  if (hidden == hidden_) return;
  hidden_ = hidden;
  if (hidden && window() && window()->firstResponder() && window()->firstResponder()->isDescendantOfView(this))
    window()->firstResponder()->resignFirstResponder();
  setNeedsDisplay();
}

// ---- appearance

void PLMUIView::setBackgroundColor(PLMUIColorPtr color) {
  backgroundColor_ = std::move(color);
  setNeedsDisplay();
}

PLMUIColorPtr PLMUIView::tintColor() const {
  for (const PLMUIView* v = this; v; v = v->superview_)
    if (v->tintColor_) return v->tintColor_;
  return PLMUIColor::systemBlueColor();
}

void PLMUIView::setTintColor(PLMUIColorPtr color) {
  tintColor_ = std::move(color);
  std::function<void(PLMUIView*)> tell = [&](PLMUIView* v) {
    v->tintColorDidChange();
    v->setNeedsDisplay();
    for (auto& sub : v->subviews_)
      if (!sub->tintColor_) tell(sub.get());
  };
  tell(this);
}

void PLMUIView::setContentMode(PLMUIViewContentMode mode) {
  contentMode_ = mode;
  setNeedsDisplay();
}

void PLMUIView::setOverrideUserInterfaceStyle(PLMUIUserInterfaceStyle style) {
  if (style == overrideStyle_) return;
  PLMUITraitCollection previous = traitCollection();
  overrideStyle_ = style;
  if (!(traitCollection() == previous)) propagateTraitChange(previous);
}

PLMUITraitCollection PLMUIView::traitCollection() const {
  PLMUITraitCollection traits = PLMUIApplication::shared().screenTraits();
  for (const PLMUIView* v = this; v; v = v->superview_) {
    if (v->overrideStyle_ != PLMUIUserInterfaceStyle::Unspecified) {
      traits.userInterfaceStyle = v->overrideStyle_;
      break;
    }
  }
  return traits;
}

void PLMUIView::propagateTraitChange(const PLMUITraitCollection& previous) {
  // Each view hears the change with its own previous traits; a subtree that overrides
  // the style keeps it.
  std::function<void(PLMUIView*, PLMUITraitCollection)> tell = [&](PLMUIView* v, PLMUITraitCollection before) {
    PLMUITraitCollection now = v->traitCollection();
    if (now == before) return;
    PLMUITraitScope scope(now);
    v->traitCollectionDidChange(before);
    v->setNeedsDisplay();
    for (auto& sub : v->subviews_) {
      PLMUITraitCollection subBefore = before;
      if (sub->overrideStyle_ != PLMUIUserInterfaceStyle::Unspecified)
        subBefore.userInterfaceStyle = sub->overrideStyle_;
      tell(sub.get(), subBefore);
    }
  };
  tell(this, previous);
}

void PLMUIView::setUserInteractionEnabled(bool enabled) {
  if (enabled == userInteractionEnabled_) return;
  userInteractionEnabled_ = enabled;
  setNeedsDisplay();
}

// ---- hierarchy

PLMUIWindow* PLMUIView::window() const {
  const PLMUIView* v = this;
  while (v->superview_) v = v->superview_;
  return v == this ? nullptr : v->window();
}

void PLMUIView::addSubview(const PLMUIViewPtr& view) {
  insertSubviewAtIndex(view, subviews_.size());
}

void PLMUIView::insertSubviewAtIndex(const PLMUIViewPtr& view, size_t index) {
  if (!view || view.get() == this || isDescendantOfView(view.get())) return;
  PLMUIViewPtr keep = view;
  PLMUIWindow* oldWindow = view->window();
  if (view->superview_ == this) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    size_t at = static_cast<size_t>(it - subviews_.begin());
    subviews_.erase(it);
    if (index > at) index--;
    subviews_.insert(subviews_.begin() + static_cast<long>(std::min(index, subviews_.size())), keep);
    setNeedsDisplay();
    return;
  }
  if (view->superview_) view->removeFromSuperview();
  PLMUIWindow* newWindow = window();
  view->willMoveToSuperview(this);
  if (newWindow != oldWindow) view->willMoveToWindow(newWindow);
  PLMUITraitCollection before = view->traitCollection();
  subviews_.insert(subviews_.begin() + static_cast<long>(std::min(index, subviews_.size())), keep);
  view->superview_ = this;
  view->moveToWindow(oldWindow, newWindow);
  didAddSubview(view.get());
  view->didMoveToSuperview();
  if (newWindow != oldWindow) view->didMoveToWindow();
  if (!(view->traitCollection() == before)) view->propagateTraitChange(before);
  setNeedsLayout();
  view->setNeedsLayout();
  markLayoutDirty();
  setNeedsDisplay();
}

void PLMUIView::insertSubviewBelow(const PLMUIViewPtr& view, const PLMUIView* sibling) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const PLMUIViewPtr& v) { return v.get() == sibling; });
  insertSubviewAtIndex(view, it == subviews_.end() ? subviews_.size() : static_cast<size_t>(it - subviews_.begin()));
}

void PLMUIView::insertSubviewAbove(const PLMUIViewPtr& view, const PLMUIView* sibling) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const PLMUIViewPtr& v) { return v.get() == sibling; });
  insertSubviewAtIndex(view,
                       it == subviews_.end() ? subviews_.size() : static_cast<size_t>(it - subviews_.begin()) + 1);
}

void PLMUIView::removeFromSuperview() {
  PLMUIView* parent = superview_;
  if (!parent) return;
  PLMUIViewPtr keep = shared_from_this();
  PLMUIWindow* oldWindow = window();
  if (oldWindow && oldWindow->firstResponder() && oldWindow->firstResponder()->isDescendantOfView(this))
    oldWindow->firstResponder()->resignFirstResponder();
  parent->willRemoveSubview(this);
  willMoveToSuperview(nullptr);
  if (oldWindow) willMoveToWindow(nullptr);
  dropConstraintsCrossing(this);
  PLMUITraitCollection before = traitCollection();
  auto& list = parent->subviews_;
  list.erase(std::remove(list.begin(), list.end(), keep), list.end());
  superview_ = nullptr;
  moveToWindow(oldWindow, nullptr);
  didMoveToSuperview();
  if (oldWindow) didMoveToWindow();
  if (!(traitCollection() == before)) propagateTraitChange(before);
  parent->setNeedsLayout();
  parent->markLayoutDirty();
  parent->setNeedsDisplay();
}

void PLMUIView::dropConstraintsCrossing(PLMUIView* subtreeRoot) {
  // Constraints between the leaving subtree and the views that stay are removed, as
  // the platform does; those inside the subtree stay with it.
  std::vector<PLMUILayoutConstraintPtr> drop;
  std::function<void(PLMUIView*)> visit = [&](PLMUIView* v) {
    auto check = [&](const std::vector<std::weak_ptr<PLMUILayoutConstraint>>& refs) {
      for (const auto& weak : refs) {
        auto c = weak.lock();
        if (!c || !c->isActive()) continue;
        auto inside = [&](PLMUILayoutItem* item) {
          return !item || item->owningView() == subtreeRoot || item->owningView()->isDescendantOfView(subtreeRoot);
        };
        if (!inside(c->firstItem()) || !inside(c->secondItem())) drop.push_back(c);
      }
    };
    check(v->referencing_);
    for (auto& g : v->guides_) check(g->referencing_);
    for (auto& sub : v->subviews_) visit(sub.get());
  };
  visit(subtreeRoot);
  for (auto& c : drop) c->setActive(false);
}

void PLMUIView::moveToWindow(PLMUIWindow* oldWindow, PLMUIWindow* newWindow) {
  if (oldWindow == newWindow) return;
  if (oldWindow) oldWindow->setNeedsConstraintUpdate();
  if (newWindow) newWindow->setNeedsConstraintUpdate();
  std::function<void(PLMUIView*)> mark = [&](PLMUIView* v) {
    v->needsLayout_ = true;
    v->setNeedsDisplay();
    for (auto& sub : v->subviews_) mark(sub.get());
  };
  mark(this);
}

void PLMUIView::bringSubviewToFront(const PLMUIView* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const PLMUIViewPtr& v) { return v.get() == view; });
  if (it == subviews_.end()) return;
  PLMUIViewPtr keep = *it;
  subviews_.erase(it);
  subviews_.push_back(keep);
  setNeedsDisplay();
}

void PLMUIView::sendSubviewToBack(const PLMUIView* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const PLMUIViewPtr& v) { return v.get() == view; });
  if (it == subviews_.end()) return;
  PLMUIViewPtr keep = *it;
  subviews_.erase(it);
  subviews_.insert(subviews_.begin(), keep);
  setNeedsDisplay();
}

bool PLMUIView::isDescendantOfView(const PLMUIView* view) const {
  for (const PLMUIView* v = this; v; v = v->superview_)
    if (v == view) return true;
  return false;
}

PLMUIView* PLMUIView::viewWithTag(int64_t tag) {
  if (tag_ == tag) return this;
  for (auto& sub : subviews_)
    if (PLMUIView* v = sub->viewWithTag(tag)) return v;
  return nullptr;
}

// ---- coordinates

namespace {
// Maps a point from a view's own coordinates to its superview's.
PLMPoint toSuperview(const PLMUIView* v, PLMPoint p) {
  const PLMRect& b = v->bounds();
  PLMPoint local{p.x - b.origin.x - b.width() / 2, p.y - b.origin.y - b.height() / 2};
  PLMPoint t = v->transform().apply(local);
  return {t.x + v->center().x, t.y + v->center().y};
}
PLMPoint fromSuperview(const PLMUIView* v, PLMPoint p) {
  const PLMRect& b = v->bounds();
  PLMPoint local{p.x - v->center().x, p.y - v->center().y};
  PLMPoint t = v->transform().inverted().apply(local);
  return {t.x + b.origin.x + b.width() / 2, t.y + b.origin.y + b.height() / 2};
}
// To the coordinates of the topmost ancestor.
PLMPoint toRoot(const PLMUIView* v, PLMPoint p) {
  for (; v->superview(); v = v->superview()) p = toSuperview(v, p);
  return p;
}
PLMPoint fromRoot(const PLMUIView* v, PLMPoint p) {
  std::vector<const PLMUIView*> chain;
  for (const PLMUIView* x = v; x->superview(); x = x->superview()) chain.push_back(x);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = fromSuperview(*it, p);
  return p;
}
}  // namespace

PLMPoint PLMUIView::convertPointToView(PLMPoint p, const PLMUIView* view) const {
  PLMPoint r = toRoot(this, p);
  return view ? fromRoot(view, r) : r;
}

PLMPoint PLMUIView::convertPointFromView(PLMPoint p, const PLMUIView* view) const {
  PLMPoint r = view ? toRoot(view, p) : p;
  return fromRoot(this, r);
}

PLMRect PLMUIView::convertRectToView(PLMRect r, const PLMUIView* view) const {
  PLMPoint a = convertPointToView(r.origin, view), b = convertPointToView({r.maxX(), r.maxY()}, view);
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y)};
}

PLMRect PLMUIView::convertRectFromView(PLMRect r, const PLMUIView* view) const {
  PLMPoint a = convertPointFromView(r.origin, view), b = convertPointFromView({r.maxX(), r.maxY()}, view);
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y)};
}

bool PLMUIView::pointInside(PLMPoint p) const {
  return bounds_.contains(p);
}

PLMUIView* PLMUIView::hitTest(PLMPoint p) {
  if (hidden_ || !userInteractionEnabled_ || alpha_ < 0.01) return nullptr;
  if (!pointInside(p)) return nullptr;
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    PLMUIView* sub = it->get();
    if (PLMUIView* hit = sub->hitTest(fromSuperview(sub, p))) return hit;
  }
  return this;
}

// ---- layout

void PLMUIView::setNeedsLayout() {
  if (!needsLayout_) {
    needsLayout_ = true;
  }
  if (PLMUIWindow* w = window()) PLMUIApplication::shared().noteNeedsLayout(w);
}

void PLMUIView::markLayoutDirty() {
  if (PLMUIWindow* w = window()) w->setNeedsConstraintUpdate();
}

void PLMUIView::layoutIfNeeded() {
  if (PLMUIWindow* w = window()) {
    w->layoutPass();
    return;
  }
  // A tree outside every window lays itself out from its topmost view.
  PLMUIView* top = this;
  while (top->superview_) top = top->superview_;
  PLMUILayoutEngine engine(top);
  for (int pass = 0; pass < 8; pass++) {
    engine.sync();
    engine.apply();
    bool any = false;
    std::function<void(PLMUIView*)> visit = [&](PLMUIView* v) {
      if (v->needsLayout_) {
        v->needsLayout_ = false;
        v->layoutSubviews();
        any = true;
      }
      for (size_t i = 0; i < v->subviews_.size(); i++) visit(v->subviews_[i].get());
    };
    visit(top);
    if (!any) break;
  }
}

void PLMUIView::setTranslatesAutoresizingMaskIntoConstraints(bool v) {
  if (v == translatesMask_) return;
  translatesMask_ = v;
  markLayoutDirty();
  setNeedsLayout();
}

void PLMUIView::invalidateIntrinsicContentSize() {
  markLayoutDirty();
  if (superview_) superview_->setNeedsLayout();
  setNeedsLayout();
}

PLMSize PLMUIView::sizeThatFits(PLMSize size) const {
  PLMSize intrinsic = intrinsicContentSize();
  return {intrinsic.width >= 0 ? intrinsic.width : bounds_.width(),
          intrinsic.height >= 0 ? intrinsic.height : bounds_.height()};
}

void PLMUIView::sizeToFit() {
  PLMSize s = sizeThatFits({0, 0});
  PLMRect f = frame();
  setFrame({f.origin.x, f.origin.y, s.width, s.height});
}

float PLMUIView::contentHuggingPriority(PLMUILayoutAxis axis) const {
  return hugging_[static_cast<int>(axis)];
}
void PLMUIView::setContentHuggingPriority(float priority, PLMUILayoutAxis axis) {
  hugging_[static_cast<int>(axis)] = priority;
  markLayoutDirty();
}
float PLMUIView::contentCompressionResistancePriority(PLMUILayoutAxis axis) const {
  return compression_[static_cast<int>(axis)];
}
void PLMUIView::setContentCompressionResistancePriority(float priority, PLMUILayoutAxis axis) {
  compression_[static_cast<int>(axis)] = priority;
  markLayoutDirty();
}

PLMSize PLMUIView::systemLayoutSizeFittingSize(PLMSize target, float horizontalPriority, float verticalPriority) {
  PLMUILayoutEngine engine(this);
  engine.setFittingTarget(target, horizontalPriority, verticalPriority);
  engine.solveStandalone();
  return engine.rootSize();
}

std::vector<PLMUILayoutConstraintPtr> PLMUIView::constraintsAffectingLayout() const {
  std::vector<PLMUILayoutConstraintPtr> out;
  for (const auto& weak : referencing_)
    if (auto c = weak.lock()) out.push_back(c);
  return out;
}

void PLMUIView::setLayoutMargins(const PLMEdgeInsets& margins) {
  if (margins == layoutMargins_) return;
  layoutMargins_ = margins;
  markLayoutDirty();
  setNeedsLayout();
  layoutMarginsDidChange();
}

void PLMUIView::setInsetsLayoutMarginsFromSafeArea(bool v) {
  insetsMarginsFromSafeArea_ = v;
  markLayoutDirty();
}

PLMEdgeInsets PLMUIView::safeAreaInsets() const {
  PLMUIWindow* w = window();
  const PLMEdgeInsets& screen = PLMUIApplication::shared().screenSafeAreaInsets();
  if (!w) return {};
  if (w == this) return screen;
  // The parts of this view that lie in the window's unsafe edges.
  PLMRect inWindow = convertRectToView(bounds_, w);
  PLMRect wb = w->bounds();
  PLMEdgeInsets insets;
  insets.top = std::clamp(screen.top - inWindow.minY(), 0.0, bounds_.height());
  insets.left = std::clamp(screen.left - inWindow.minX(), 0.0, bounds_.width());
  insets.bottom = std::clamp(inWindow.maxY() - (wb.height() - screen.bottom), 0.0, bounds_.height());
  insets.right = std::clamp(inWindow.maxX() - (wb.width() - screen.right), 0.0, bounds_.width());
  return insets;
}

PLMUILayoutGuide& PLMUIView::safeAreaLayoutGuide() {
  if (!safeAreaGuide_) {
    guides_.push_back(std::make_unique<PLMUILayoutGuide>(this, PLMUILayoutGuide::Kind::SafeArea));
    safeAreaGuide_ = guides_.back().get();
  }
  return *safeAreaGuide_;
}

PLMUILayoutGuide& PLMUIView::layoutMarginsGuide() {
  if (!marginsGuide_) {
    guides_.push_back(std::make_unique<PLMUILayoutGuide>(this, PLMUILayoutGuide::Kind::LayoutMargins));
    marginsGuide_ = guides_.back().get();
  }
  return *marginsGuide_;
}

PLMUILayoutGuide& PLMUIView::readableContentGuide() {
  if (!readableGuide_) {
    guides_.push_back(std::make_unique<PLMUILayoutGuide>(this, PLMUILayoutGuide::Kind::ReadableContent));
    readableGuide_ = guides_.back().get();
  }
  return *readableGuide_;
}

PLMUILayoutGuide& PLMUIView::addLayoutGuide() {
  guides_.push_back(std::make_unique<PLMUILayoutGuide>(this, PLMUILayoutGuide::Kind::Custom));
  return *guides_.back();
}

// ---- gestures

void PLMUIView::addGestureRecognizer(const PLMUIGestureRecognizerPtr& recognizer) {
  if (!recognizer) return;
  if (recognizer->view_ && recognizer->view_ != this) recognizer->view_->removeGestureRecognizer(recognizer.get());
  if (std::find(recognizers_.begin(), recognizers_.end(), recognizer) != recognizers_.end()) return;
  recognizers_.push_back(recognizer);
  recognizer->view_ = this;
  // A tap makes the view a control on the page.
  setNeedsDisplay();
}

void PLMUIView::setAccessibilityLabel(std::string label) {
  if (label == accessibilityLabel_) return;
  accessibilityLabel_ = std::move(label);
  setNeedsDisplay();
}

void PLMUIView::removeGestureRecognizer(const PLMUIGestureRecognizer* recognizer) {
  auto it = std::find_if(recognizers_.begin(), recognizers_.end(),
                         [&](const PLMUIGestureRecognizerPtr& r) { return r.get() == recognizer; });
  if (it == recognizers_.end()) return;
  (*it)->view_ = nullptr;
  recognizers_.erase(it);
}

void PLMUIView::addInteraction(const std::shared_ptr<PLMUIInteraction>& interaction) {
  if (!interaction) return;
  interaction->willMoveToView(this);
  interactions_.push_back(interaction);
  interaction->didMoveToView(this);
}

void PLMUIView::removeInteraction(const PLMUIInteraction* interaction) {
  auto it = std::find_if(interactions_.begin(), interactions_.end(),
                         [&](const std::shared_ptr<PLMUIInteraction>& i) { return i.get() == interaction; });
  if (it == interactions_.end()) return;
  auto keep = *it;
  keep->willMoveToView(nullptr);
  interactions_.erase(it);
  keep->didMoveToView(nullptr);
}

// ---- responders

void PLMUIView::touchesBegan(PLMPoint p) {
  if (superview_) superview_->touchesBegan(convertPointToView(p, superview_));
}
void PLMUIView::touchesMoved(PLMPoint p) {
  if (superview_) superview_->touchesMoved(convertPointToView(p, superview_));
}
void PLMUIView::touchesEnded(PLMPoint p) {
  if (superview_) superview_->touchesEnded(convertPointToView(p, superview_));
}
void PLMUIView::touchesCancelled() {
  if (superview_) superview_->touchesCancelled();
}

bool PLMUIView::becomeFirstResponder() {
  PLMUIWindow* w = window();
  if (!w || !canBecomeFirstResponder()) return false;
  if (w->firstResponder() == this) return true;
  if (w->firstResponder() && !w->firstResponder()->resignFirstResponder()) return false;
  w->setFirstResponder(this);
  setNeedsDisplay();
  return true;
}

bool PLMUIView::resignFirstResponder() {
  PLMUIWindow* w = window();
  if (w && w->firstResponder() == this) {
    w->setFirstResponder(nullptr);
    setNeedsDisplay();
  }
  return true;
}

bool PLMUIView::isFirstResponder() const {
  PLMUIWindow* w = window();
  return w && w->firstResponder() == this;
}

bool PLMUIView::containsFirstResponder() const {
  PLMUIWindow* w = window();
  return w && w->firstResponder() && w->firstResponder()->isDescendantOfView(this);
}

bool PLMUIView::endEditing(bool force) {
  PLMUIWindow* w = window();
  if (!w || !w->firstResponder() || !w->firstResponder()->isDescendantOfView(this)) return true;
  return w->firstResponder()->resignFirstResponder() || force;
}

// ---- animation

namespace {
std::string curveName(unsigned options) {
  switch (options & (3u << 16)) {
    case PLMUIViewAnimationOptions::CurveEaseIn:
      return "easeIn";
    case PLMUIViewAnimationOptions::CurveEaseOut:
      return "easeOut";
    case PLMUIViewAnimationOptions::CurveLinear:
      return "linear";
    default:
      return "easeInOut";
  }
}

void runAnimation(const PLMUIAnimationSpec& def, const std::function<void()>& animations,
                  std::function<void(bool)> completion) {
  animationStack().push_back(def.duration + def.delay > 0 ? std::optional<PLMUIAnimationSpec>(def) : std::nullopt);
  if (animations) animations();
  animationStack().pop_back();
  if (!completion) return;
  PLMUIClock::shared().after(def.duration + def.delay, [completion = std::move(completion)] { completion(true); });
}
}  // namespace

void PLMUIView::animate(double duration, const std::function<void()>& animations,
                        std::function<void(bool)> completion) {
  animate(duration, 0, 0, animations, std::move(completion));
}

void PLMUIView::animate(double duration, double delay, unsigned options, const std::function<void()>& animations,
                        std::function<void(bool)> completion) {
  PLMUIAnimationSpec def;
  def.duration = std::max(0.0, duration);
  def.delay = std::max(0.0, delay);
  def.curve = curveName(options);
  runAnimation(def, animations, std::move(completion));
}

void PLMUIView::animateSpring(double duration, double delay, double damping, double velocity, unsigned options,
                              const std::function<void()>& animations, std::function<void(bool)> completion) {
  PLMUIAnimationSpec def;
  def.duration = std::max(0.0, duration);
  def.delay = std::max(0.0, delay);
  def.curve = "spring";
  def.damping = damping;
  def.velocity = velocity;
  runAnimation(def, animations, std::move(completion));
}

void PLMUIView::performWithoutAnimation(const std::function<void()>& actions) {
  animationStack().push_back(std::nullopt);
  if (actions) actions();
  animationStack().pop_back();
}

void PLMUIView::transition(PLMUIView* view, double duration, const std::function<void()>& animations,
                           std::function<void(bool)> completion) {
  animate(duration, animations, std::move(completion));
}

const PLMUIAnimationSpec* PLMUIView::currentAnimation() {
  auto& stack = animationStack();
  if (stack.empty() || !stack.back()) return nullptr;
  return &*stack.back();
}

PLMUIViewPtr PLMUIView::snapshotViewAfterScreenUpdates(bool afterUpdates) {
  // The page draws the original's subtree into the snapshot (a "snapshot" node names
  // its source); the headless face sees a plain view of the same size.
  class Snapshot : public PLMUIView {
   public:
    Snapshot(PLMRect f, uint64_t source) : PLMUIView(f), source_(source) {}
    std::string className() const override { return "PLMUISnapshotView"; }
    void encodeNode(PLMDictionary& node) const override {
      PLMUIView::encodeNode(node);
      node["kind"] = std::string("snapshot");
      node["source"] = static_cast<int64_t>(source_);
    }

   private:
    uint64_t source_;
  };
  return std::make_shared<Snapshot>(PLMRect{0, 0, bounds_.width(), bounds_.height()}, nodeIdentifier());
}

// ---- faces

void PLMUIView::setNeedsDisplay() {
  if (const PLMUIAnimationSpec* def = currentAnimation()) pendingAnimation_ = *def;
  PLMUIApplication::shared().noteChanged(this);
}
