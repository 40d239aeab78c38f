#pragma once
// Layout constraints between views and layout guides, made from anchors:
//   label->leftAnchor().constraintEqualTo(container->leftAnchor(), 18)->setActive(true);
// A constraint reads: first.attribute (relation) multiplier * second.attribute + constant,
// at a priority from 1 to 1000 (1000 is required). An active constraint is kept by its
// first item's view; it goes when that view goes, and a view removed from its
// superview drops the active constraints that tie its subtree to the views outside.
// Constants, priorities and activation may change at any time; the next layout pass
// of the window solves again. Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class PLMUIView;
class PLMUILayoutConstraint;
using PLMUILayoutConstraintPtr = std::shared_ptr<PLMUILayoutConstraint>;

enum class PLMUILayoutAttribute : int {
  NotAnAttribute = 0,
  Left,
  Right,
  Top,
  Bottom,
  Leading,
  Trailing,
  Width,
  Height,
  CenterX,
  CenterY,
  FirstBaseline,
  LastBaseline
};
enum class PLMUILayoutRelation : int { LessThanOrEqual = -1, Equal = 0, GreaterThanOrEqual = 1 };

namespace PLMUILayoutPriority {
inline constexpr float Required = 1000;
inline constexpr float DefaultHigh = 750;
inline constexpr float DragThatCanResizeScene = 510;
inline constexpr float DefaultLow = 250;
inline constexpr float FittingSizeLevel = 50;
}  // namespace PLMUILayoutPriority

class PLMUILayoutItem;

class PLMUILayoutAnchor {
 public:
  PLMUILayoutAnchor(PLMUILayoutItem* item, PLMUILayoutAttribute attribute) : item_(item), attribute_(attribute) {}
  PLMUILayoutItem* item() const { return item_; }
  PLMUILayoutAttribute attribute() const { return attribute_; }

  PLMUILayoutConstraintPtr constraintEqualTo(const PLMUILayoutAnchor& other, double constant = 0) const;
  PLMUILayoutConstraintPtr constraintGreaterThanOrEqualTo(const PLMUILayoutAnchor& other, double constant = 0) const;
  PLMUILayoutConstraintPtr constraintLessThanOrEqualTo(const PLMUILayoutAnchor& other, double constant = 0) const;
  // Dimension anchors only.
  PLMUILayoutConstraintPtr constraintEqualToConstant(double constant) const;
  PLMUILayoutConstraintPtr constraintGreaterThanOrEqualToConstant(double constant) const;
  PLMUILayoutConstraintPtr constraintLessThanOrEqualToConstant(double constant) const;
  PLMUILayoutConstraintPtr constraintEqualTo(const PLMUILayoutAnchor& other, double multiplier, double constant) const;

 private:
  PLMUILayoutItem* item_;
  PLMUILayoutAttribute attribute_;
};

// A view or a layout guide: something with a frame that constraints can name.
class PLMUILayoutItem {
 public:
  PLMUILayoutItem();
  virtual ~PLMUILayoutItem();
  PLMUILayoutItem(const PLMUILayoutItem&) = delete;
  PLMUILayoutItem& operator=(const PLMUILayoutItem&) = delete;
  // The view the item belongs to (a view is its own).
  virtual PLMUIView* owningView() const = 0;
  uint64_t layoutItemIdentifier() const { return itemIdentifier_; }

  // A view adds its baselines.
  PLMUILayoutAnchor leftAnchor() { return {this, PLMUILayoutAttribute::Left}; }
  PLMUILayoutAnchor rightAnchor() { return {this, PLMUILayoutAttribute::Right}; }
  PLMUILayoutAnchor leadingAnchor() { return {this, PLMUILayoutAttribute::Leading}; }
  PLMUILayoutAnchor trailingAnchor() { return {this, PLMUILayoutAttribute::Trailing}; }
  PLMUILayoutAnchor topAnchor() { return {this, PLMUILayoutAttribute::Top}; }
  PLMUILayoutAnchor bottomAnchor() { return {this, PLMUILayoutAttribute::Bottom}; }
  PLMUILayoutAnchor widthAnchor() { return {this, PLMUILayoutAttribute::Width}; }
  PLMUILayoutAnchor heightAnchor() { return {this, PLMUILayoutAttribute::Height}; }
  PLMUILayoutAnchor centerXAnchor() { return {this, PLMUILayoutAttribute::CenterX}; }
  PLMUILayoutAnchor centerYAnchor() { return {this, PLMUILayoutAttribute::CenterY}; }

 private:
  friend class PLMUILayoutConstraint;
  friend class PLMUIView;
  uint64_t itemIdentifier_;
  std::vector<std::weak_ptr<PLMUILayoutConstraint>> referencing_;
};

class PLMUILayoutConstraint : public std::enable_shared_from_this<PLMUILayoutConstraint> {
 public:
  static PLMUILayoutConstraintPtr make(PLMUILayoutItem* first, PLMUILayoutAttribute firstAttribute,
                                       PLMUILayoutRelation relation, PLMUILayoutItem* second,
                                       PLMUILayoutAttribute secondAttribute, double multiplier, double constant);
  ~PLMUILayoutConstraint();

  // Items are null once they are gone.
  PLMUILayoutItem* firstItem() const { return first_; }
  PLMUILayoutItem* secondItem() const { return second_; }
  PLMUILayoutAttribute firstAttribute() const { return firstAttribute_; }
  PLMUILayoutAttribute secondAttribute() const { return secondAttribute_; }
  PLMUILayoutRelation relation() const { return relation_; }
  double multiplier() const { return multiplier_; }
  double constant() const { return constant_; }
  void setConstant(double constant);
  float priority() const { return priority_; }
  void setPriority(float priority);
  bool isActive() const { return active_; }
  void setActive(bool active);
  const std::string& identifier() const { return identifier_; }
  void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
  // The constraint itself, for building it in one expression.
  PLMUILayoutConstraintPtr withPriority(float priority) {
    setPriority(priority);
    return shared_from_this();
  }

  static void activate(const std::vector<PLMUILayoutConstraintPtr>& constraints);
  static void deactivate(const std::vector<PLMUILayoutConstraintPtr>& constraints);

  PLMUILayoutConstraint() = default;

 private:
  friend class PLMUILayoutItem;
  friend class PLMUIView;
  void itemWentAway();
  void changed();
  PLMUILayoutItem* first_ = nullptr;
  PLMUILayoutItem* second_ = nullptr;
  PLMUILayoutAttribute firstAttribute_ = PLMUILayoutAttribute::NotAnAttribute;
  PLMUILayoutAttribute secondAttribute_ = PLMUILayoutAttribute::NotAnAttribute;
  PLMUILayoutRelation relation_ = PLMUILayoutRelation::Equal;
  double multiplier_ = 1;
  double constant_ = 0;
  float priority_ = PLMUILayoutPriority::Required;
  bool active_ = false;
  std::string identifier_;
  PLMUIView* holder_ = nullptr;  // the view keeping it while active
};

// A rectangle constraints can name, owned by a view: the safe area, the layout
// margins, the readable content area, or one a view adds for its own layout.
class PLMUILayoutGuide : public PLMUILayoutItem {
 public:
  enum class Kind { Custom, SafeArea, LayoutMargins, ReadableContent };
  PLMUILayoutGuide(PLMUIView* owner, Kind kind) : owner_(owner), kind_(kind) {}
  PLMUIView* owningView() const override { return owner_; }
  Kind kind() const { return kind_; }
  // The frame in the owning view's coordinates after the last layout pass.
  struct Frame {
    double x = 0, y = 0, width = 0, height = 0;
  };
  const Frame& layoutFrame() const { return frame_; }

 private:
  friend class PLMUILayoutEngine;
  PLMUIView* owner_;
  Kind kind_;
  Frame frame_;
};
