#pragma once
// PLMUIView: a node of the view tree, the base of every control, container and screen
// view. It has a frame in its superview's coordinates, bounds (whose origin is the
// scroll offset of its content), a transform about its centre, alpha, hidden,
// clipping, a layer (corners, border, shadow, mask, sublayers), a background colour,
// a tint colour inherited down the tree, constraints and gesture recognisers.
//
// Contract
// * Main thread only (the thread running PLMMainLoop).
// * Ownership: a view owns its subviews (shared_ptr); the superview link is a plain
//   pointer cleared when the child leaves. Views may be made on the stack of a
//   factory and handed around as shared_ptr; build them with std::make_shared.
//   Actions that capture the view itself take `weakSelf()` (valid from the
//   constructor on) instead of `this`.
// * Changes are recorded, not drawn: setters mark the view for the next commit (one
//   per main-loop turn), which lays out every window that needs it and hands the
//   changed nodes to the faces (the page gets a patch; the headless face reads the tree).
// * Layout: setNeedsLayout/layoutIfNeeded; a layout pass solves the window's
//   constraints (PLMUILayoutEngine), sets the frames of views with
//   translatesAutoresizingMaskIntoConstraints() false, then calls layoutSubviews()
//   top-down, and repeats while either changed something.
// * Inside PLMUIView::animate blocks, property changes carry the animation to the
//   page; the model values change at once and the completion runs on the UI clock.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMValue.h"
#include "ui/platform/PLMUIColor.h"
#include "ui/platform/PLMUIGeometry.h"
#include "ui/platform/PLMUILayer.h"
#include "ui/platform/PLMUILayoutConstraint.h"

class PLMUIView;
class PLMUIWindow;
class PLMUIGestureRecognizer;
class PLMUIInteraction;
class PLMUIViewController;
using PLMUIViewPtr = std::shared_ptr<PLMUIView>;
using PLMUIGestureRecognizerPtr = std::shared_ptr<PLMUIGestureRecognizer>;

enum class PLMUIViewContentMode : int {
  ScaleToFill = 0,
  ScaleAspectFit,
  ScaleAspectFill,
  Redraw,
  Center,
  Top,
  Bottom,
  Left,
  Right,
  TopLeft,
  TopRight,
  BottomLeft,
  BottomRight
};

enum class PLMUILayoutAxis : int { Horizontal = 0, Vertical = 1 };

namespace PLMUIViewAutoresizing {
inline constexpr unsigned None = 0, FlexibleLeftMargin = 1, FlexibleWidth = 2, FlexibleRightMargin = 4,
                          FlexibleTopMargin = 8, FlexibleHeight = 16, FlexibleBottomMargin = 32;
}

enum class PLMUISemanticContentAttribute : int { Unspecified = 0, ForceLeftToRight = 3, ForceRightToLeft = 4 };

// An animation's timing as the page replays it.
struct PLMUIAnimationSpec {
  double duration = 0.25;
  double delay = 0;
  std::string curve = "easeInOut";   // linear, easeIn, easeOut, easeInOut, spring
  double damping = 1, velocity = 0;  // springs
  bool operator==(const PLMUIAnimationSpec&) const = default;
};

namespace PLMUIViewAnimationOptions {
inline constexpr unsigned AllowUserInteraction = 1u << 1, BeginFromCurrentState = 1u << 2, CurveEaseInOut = 0,
                          CurveEaseIn = 1u << 16, CurveEaseOut = 2u << 16, CurveLinear = 3u << 16;
}

class PLMUIView : public PLMUILayoutItem, public std::enable_shared_from_this<PLMUIView> {
 public:
  PLMUIView();
  explicit PLMUIView(PLMRect frame);
  ~PLMUIView() override;

  PLMUIView* owningView() const override { return const_cast<PLMUIView*>(this); }
  // A number naming this view in the tree the faces see.
  uint64_t nodeIdentifier() const { return layer_->identifier(); }
  // Valid from the constructor on; expires when the view goes.
  std::weak_ptr<void> lifetimeToken() const { return alive_; }
  // A callable that runs `f(self)` only while this view is alive.
  template <class T>
  std::function<void()> guarded(T* self, std::function<void(T*)> f) const {
    std::weak_ptr<void> token = alive_;
    return [token, self, f] {
      if (token.lock()) f(self);
    };
  }

  // ---- geometry
  PLMRect frame() const;
  virtual void setFrame(PLMRect frame);
  const PLMRect& bounds() const { return bounds_; }
  virtual void setBounds(PLMRect bounds);
  PLMPoint center() const { return center_; }
  void setCenter(PLMPoint center);
  const PLMAffineTransform& transform() const { return transform_; }
  void setTransform(const PLMAffineTransform& t);
  double alpha() const { return alpha_; }
  void setAlpha(double alpha);
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);
  bool clipsToBounds() const { return layer_->masksToBounds(); }
  void setClipsToBounds(bool clips) { layer_->setMasksToBounds(clips); }
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool v) { opaque_ = v; }

  // ---- appearance
  const PLMUIColorPtr& backgroundColor() const { return backgroundColor_; }
  virtual void setBackgroundColor(PLMUIColorPtr color);
  // The nearest tint colour set on this view or an ancestor; the system blue at the top.
  PLMUIColorPtr tintColor() const;
  void setTintColor(PLMUIColorPtr color);
  virtual void tintColorDidChange() {}
  PLMUIViewContentMode contentMode() const { return contentMode_; }
  void setContentMode(PLMUIViewContentMode mode);
  // The layer that draws this view's corners and border (subclasses may answer an
  // inner view's layer).
  virtual PLMUILayer& layer() { return *layer_; }
  PLMUILayer& ownLayer() const { return *layer_; }
  PLMUIUserInterfaceStyle overrideUserInterfaceStyle() const { return overrideStyle_; }
  void setOverrideUserInterfaceStyle(PLMUIUserInterfaceStyle style);
  // Traits of this view: the window's, with the nearest override of the style.
  PLMUITraitCollection traitCollection() const;
  // Called down the tree when the traits change (appearance, idiom).
  virtual void traitCollectionDidChange(const PLMUITraitCollection& previous) {}
  PLMUISemanticContentAttribute semanticContentAttribute() const { return semantic_; }
  void setSemanticContentAttribute(PLMUISemanticContentAttribute a) { semantic_ = a; }

  // ---- identity and interaction
  int64_t tag() const { return tag_; }
  void setTag(int64_t tag) { tag_ = tag; }
  const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
  void setAccessibilityIdentifier(std::string id) { accessibilityIdentifier_ = std::move(id); }
  // The name the page gives the view for assistive technology and the keyboard; a
  // control without one is named by what it shows (its title, its image's name).
  virtual std::string accessibilityLabel() const { return accessibilityLabel_; }
  void setAccessibilityLabel(std::string label);
  // What the Escape key does to a view that closes like a sheet (a menu drawn over a
  // dimmed screen): the handler closes it as its dismiss gesture would and answers
  // whether it did.
  void setAccessibilityEscapeHandler(std::function<bool()> handler) { escapeHandler_ = std::move(handler); }
  bool accessibilityPerformEscape() { return escapeHandler_ && escapeHandler_(); }
  // A view that keeps the keyboard while it is shown (an alert): the page moves the focus
  // into it and leaves nothing beneath it reachable until it goes.
  bool accessibilityViewIsModal() const { return accessibilityModal_; }
  void setAccessibilityViewIsModal(bool modal) { accessibilityModal_ = modal; }
  bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
  void setUserInteractionEnabled(bool enabled);
  bool isMultipleTouchEnabled() const { return multipleTouch_; }
  void setMultipleTouchEnabled(bool v) { multipleTouch_ = v; }
  // A readable class name for debugging and the page ("PLMUILabel").
  virtual std::string className() const { return "PLMUIView"; }

  // ---- hierarchy
  PLMUIView* superview() const { return superview_; }
  const std::vector<PLMUIViewPtr>& subviews() const { return subviews_; }
  void addSubview(const PLMUIViewPtr& view);
  void insertSubviewAtIndex(const PLMUIViewPtr& view, size_t index);
  void insertSubviewBelow(const PLMUIViewPtr& view, const PLMUIView* sibling);
  void insertSubviewAbove(const PLMUIViewPtr& view, const PLMUIView* sibling);
  void removeFromSuperview();
  void bringSubviewToFront(const PLMUIView* view);
  void sendSubviewToBack(const PLMUIView* view);
  bool isDescendantOfView(const PLMUIView* view) const;
  // Whether the window's first responder is this view or lies inside it.
  bool containsFirstResponder() const;
  PLMUIView* viewWithTag(int64_t tag);
  virtual PLMUIWindow* window() const;
  virtual void willMoveToSuperview(PLMUIView* newSuperview) {}
  virtual void didMoveToSuperview() {}
  virtual void willMoveToWindow(PLMUIWindow* window) {}
  virtual void didMoveToWindow() {}
  virtual void didAddSubview(PLMUIView* subview) {}
  virtual void willRemoveSubview(PLMUIView* subview) {}
  // The controller whose root view this is, if any.
  PLMUIViewController* viewController() const { return controller_; }

  // ---- coordinates
  PLMPoint convertPointToView(PLMPoint p, const PLMUIView* view) const;
  PLMPoint convertPointFromView(PLMPoint p, const PLMUIView* view) const;
  PLMRect convertRectToView(PLMRect r, const PLMUIView* view) const;
  PLMRect convertRectFromView(PLMRect r, const PLMUIView* view) const;
  virtual bool pointInside(PLMPoint p) const;
  // The deepest visible, interactive view containing the point (own coordinates).
  virtual PLMUIView* hitTest(PLMPoint p);

  // ---- layout
  void setNeedsLayout();
  bool needsLayout() const { return needsLayout_; }
  void layoutIfNeeded();
  virtual void layoutSubviews() {}
  bool translatesAutoresizingMaskIntoConstraints() const { return translatesMask_; }
  void setTranslatesAutoresizingMaskIntoConstraints(bool v);
  unsigned autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }
  static constexpr double kNoIntrinsicMetric = -1;
  // The natural size of the content; kNoIntrinsicMetric where there is none.
  virtual PLMSize intrinsicContentSize() const { return {kNoIntrinsicMetric, kNoIntrinsicMetric}; }
  void invalidateIntrinsicContentSize();
  virtual PLMSize sizeThatFits(PLMSize size) const;
  void sizeToFit();
  float contentHuggingPriority(PLMUILayoutAxis axis) const;
  void setContentHuggingPriority(float priority, PLMUILayoutAxis axis);
  float contentCompressionResistancePriority(PLMUILayoutAxis axis) const;
  void setContentCompressionResistancePriority(float priority, PLMUILayoutAxis axis);
  // The smallest size that satisfies the constraints of this view's subtree for the
  // target, each axis held at its priority (FittingSizeLevel lets it shrink to fit).
  PLMSize systemLayoutSizeFittingSize(PLMSize target, float horizontalPriority = PLMUILayoutPriority::FittingSizeLevel,
                                      float verticalPriority = PLMUILayoutPriority::FittingSizeLevel);
  static constexpr PLMSize kLayoutFittingCompressedSize{0, 0};
  // Active constraints held by this view.
  std::vector<PLMUILayoutConstraintPtr> constraints() const { return constraints_; }
  // The constraints that name this view (active or not).
  std::vector<PLMUILayoutConstraintPtr> constraintsAffectingLayout() const;

  const PLMEdgeInsets& layoutMargins() const { return layoutMargins_; }
  void setLayoutMargins(const PLMEdgeInsets& margins);
  bool insetsLayoutMarginsFromSafeArea() const { return insetsMarginsFromSafeArea_; }
  void setInsetsLayoutMarginsFromSafeArea(bool v);
  bool preservesSuperviewLayoutMargins() const { return preservesSuperviewMargins_; }
  void setPreservesSuperviewLayoutMargins(bool v) { preservesSuperviewMargins_ = v; }
  // The window's safe area intersected with this view.
  PLMEdgeInsets safeAreaInsets() const;
  virtual void safeAreaInsetsDidChange() {}
  virtual void layoutMarginsDidChange() {}

  PLMUILayoutAnchor firstBaselineAnchor() { return {this, PLMUILayoutAttribute::FirstBaseline}; }
  PLMUILayoutAnchor lastBaselineAnchor() { return {this, PLMUILayoutAttribute::LastBaseline}; }
  PLMUILayoutGuide& safeAreaLayoutGuide();
  PLMUILayoutGuide& layoutMarginsGuide();
  PLMUILayoutGuide& readableContentGuide();
  PLMUILayoutGuide& addLayoutGuide();
  const std::vector<std::unique_ptr<PLMUILayoutGuide>>& layoutGuides() const { return guides_; }
  // Offset of the first baseline from the top (labels answer their font's).
  virtual double firstBaselineOffsetFromTop() const { return bounds_.height(); }
  virtual double lastBaselineOffsetFromBottom() const { return 0; }

  // ---- gestures and interactions
  void addGestureRecognizer(const PLMUIGestureRecognizerPtr& recognizer);
  void removeGestureRecognizer(const PLMUIGestureRecognizer* recognizer);
  const std::vector<PLMUIGestureRecognizerPtr>& gestureRecognizers() const { return recognizers_; }
  void addInteraction(const std::shared_ptr<PLMUIInteraction>& interaction);
  void removeInteraction(const PLMUIInteraction* interaction);
  const std::vector<std::shared_ptr<PLMUIInteraction>>& interactions() const { return interactions_; }

  // Touch handling for views that track touches themselves (controls, tables): a
  // touch that no recogniser claimed, in this view's coordinates. By default a view
  // hands it to its superview, as the responder chain does.
  virtual void touchesBegan(PLMPoint p);
  virtual void touchesMoved(PLMPoint p);
  virtual void touchesEnded(PLMPoint p);
  virtual void touchesCancelled();

  // First responder (text input).
  virtual bool canBecomeFirstResponder() const { return false; }
  virtual bool becomeFirstResponder();
  virtual bool resignFirstResponder();
  bool isFirstResponder() const;
  // Ends editing of the first responder in this subtree.
  bool endEditing(bool force);

  // ---- animation
  static void animate(double duration, const std::function<void()>& animations,
                      std::function<void(bool)> completion = {});
  static void animate(double duration, double delay, unsigned options, const std::function<void()>& animations,
                      std::function<void(bool)> completion = {});
  static void animateSpring(double duration, double delay, double damping, double velocity, unsigned options,
                            const std::function<void()>& animations, std::function<void(bool)> completion = {});
  // Changes made in the block are not animated, even inside an animation.
  static void performWithoutAnimation(const std::function<void()>& actions);
  static void transition(PLMUIView* view, double duration, const std::function<void()>& animations,
                         std::function<void(bool)> completion = {});
  // The animation in force for changes made right now, if any.
  static const PLMUIAnimationSpec* currentAnimation();
  // A copy of this view's look at this moment (a plain view the page draws from the
  // original's last state).
  PLMUIViewPtr snapshotViewAfterScreenUpdates(bool afterUpdates);

  // ---- faces
  // The node the faces draw: geometry, look and the kind's content. Subclasses add
  // their content to the dictionary after calling the base.
  virtual void encodeNode(PLMDictionary& node) const;
  // Marks the node changed for the next commit.
  void setNeedsDisplay();
  // The animation that the next commit sends with this node's changes.
  const std::optional<PLMUIAnimationSpec>& pendingAnimation() const { return pendingAnimation_; }
  void clearPendingAnimation() { pendingAnimation_.reset(); }
  // Layout-pass bookkeeping of the engine.
  void setLayoutFrameFromEngine(PLMRect frame);

 protected:
  // For subclasses that keep their content in an inner view.
  void setViewController(PLMUIViewController* c) { controller_ = c; }
  friend class PLMUIViewController;
  friend class PLMUILayoutConstraint;
  friend class PLMUILayoutEngine;
  friend class PLMUIWindow;

 private:
  void moveToWindow(PLMUIWindow* oldWindow, PLMUIWindow* newWindow);
  void dropConstraintsCrossing(PLMUIView* subtreeRoot);
  void propagateTraitChange(const PLMUITraitCollection& previous);
  void markLayoutDirty();

  std::shared_ptr<bool> alive_;
  std::shared_ptr<PLMUILayer> layer_;
  PLMUIView* superview_ = nullptr;
  std::vector<PLMUIViewPtr> subviews_;
  PLMUIViewController* controller_ = nullptr;
  PLMRect bounds_;
  PLMPoint center_;
  PLMAffineTransform transform_;
  double alpha_ = 1;
  bool hidden_ = false;
  bool opaque_ = true;
  PLMUIColorPtr backgroundColor_;
  PLMUIColorPtr tintColor_;
  PLMUIViewContentMode contentMode_ = PLMUIViewContentMode::ScaleToFill;
  PLMUIUserInterfaceStyle overrideStyle_ = PLMUIUserInterfaceStyle::Unspecified;
  PLMUISemanticContentAttribute semantic_ = PLMUISemanticContentAttribute::Unspecified;
  int64_t tag_ = 0;
  std::string accessibilityIdentifier_;
  std::string accessibilityLabel_;
  std::function<bool()> escapeHandler_;
  bool accessibilityModal_ = false;
  bool userInteractionEnabled_ = true;
  bool multipleTouch_ = false;
  bool needsLayout_ = true;
  bool translatesMask_ = true;
  unsigned autoresizingMask_ = 0;
  float hugging_[2] = {250, 250};
  float compression_[2] = {750, 750};
  PLMEdgeInsets layoutMargins_{8, 8, 8, 8};
  bool insetsMarginsFromSafeArea_ = true;
  bool preservesSuperviewMargins_ = false;
  std::vector<PLMUILayoutConstraintPtr> constraints_;
  std::vector<std::unique_ptr<PLMUILayoutGuide>> guides_;
  PLMUILayoutGuide* safeAreaGuide_ = nullptr;
  PLMUILayoutGuide* marginsGuide_ = nullptr;
  PLMUILayoutGuide* readableGuide_ = nullptr;
  std::vector<PLMUIGestureRecognizerPtr> recognizers_;
  std::vector<std::shared_ptr<PLMUIInteraction>> interactions_;
  std::optional<PLMUIAnimationSpec> pendingAnimation_;
};

// Something attached to a view that adds behaviour (the context-menu interaction).
class PLMUIInteraction {
 public:
  virtual ~PLMUIInteraction() = default;
  PLMUIView* view() const { return view_; }
  virtual void willMoveToView(PLMUIView* view) {}
  virtual void didMoveToView(PLMUIView* view) { view_ = view; }

 private:
  PLMUIView* view_ = nullptr;
};
