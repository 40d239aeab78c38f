#include "ui/platform/PLMUILayoutConstraint.h"

#include <algorithm>
#include <atomic>

#include "ui/platform/PLMUIView.h"
#include "ui/platform/PLMUIWindow.h"

namespace {
std::atomic<uint64_t> gNextItem{1};

bool isDimension(PLMUILayoutAttribute a) {
  return a == PLMUILayoutAttribute::Width || a == PLMUILayoutAttribute::Height;
}
}  // namespace

PLMUILayoutItem::PLMUILayoutItem() : itemIdentifier_(gNextItem++) {}

PLMUILayoutItem::~PLMUILayoutItem() {
  // Constraints naming this item cannot hold any more.
  auto referencing = std::move(referencing_);
  for (auto& weak : referencing)
    if (auto c = weak.lock()) c->itemWentAway();
}

PLMUILayoutConstraintPtr PLMUILayoutAnchor::constraintEqualTo(const PLMUILayoutAnchor& other, double constant) const {
  return PLMUILayoutConstraint::make(item_, attribute_, PLMUILayoutRelation::Equal, other.item_, other.attribute_, 1,
                                     constant);
}
PLMUILayoutConstraintPtr PLMUILayoutAnchor::constraintGreaterThanOrEqualTo(const PLMUILayoutAnchor& other,
                                                                           double constant) const {
  return PLMUILayoutConstraint::make(item_, attribute_, PLMUILayoutRelation::GreaterThanOrEqual, other.item_,
                                     other.attribute_, 1, constant);
}
PLMUILayoutConstraintPtr PLMUILayoutAnchor::constraintLessThanOrEqualTo(const PLMUILayoutAnchor& other,
                                                                        double constant) const {
  return PLMUILayoutConstraint::make(item_, attribute_, PLMUILayoutRelation::LessThanOrEqual, other.item_,
                                     other.attribute_, 1, constant);
}
PLMUILayoutConstraintPtr PLMUILayoutAnchor::constraintEqualToConstant(double constant) const {
  return PLMUILayoutConstraint::make(item_, attribute_, PLMUILayoutRelation::Equal, nullptr,
                                     PLMUILayoutAttribute::NotAnAttribute, 1, constant);
}
PLMUILayoutConstraintPtr PLMUILayoutAnchor::constraintGreaterThanOrEqualToConstant(double constant) const {
  return PLMUILayoutConstraint::make(item_, attribute_, PLMUILayoutRelation::GreaterThanOrEqual, nullptr,
                                     PLMUILayoutAttribute::NotAnAttribute, 1, constant);
}
PLMUILayoutConstraintPtr PLMUILayoutAnchor::constraintLessThanOrEqualToConstant(double constant) const {
  return PLMUILayoutConstraint::make(item_, attribute_, PLMUILayoutRelation::LessThanOrEqual, nullptr,
                                     PLMUILayoutAttribute::NotAnAttribute, 1, constant);
}
PLMUILayoutConstraintPtr PLMUILayoutAnchor::constraintEqualTo(const PLMUILayoutAnchor& other, double multiplier,
                                                              double constant) const {
  return PLMUILayoutConstraint::make(item_, attribute_, PLMUILayoutRelation::Equal, other.item_, other.attribute_,
                                     multiplier, constant);
}

PLMUILayoutConstraintPtr PLMUILayoutConstraint::make(PLMUILayoutItem* first, PLMUILayoutAttribute firstAttribute,
                                                     PLMUILayoutRelation relation, PLMUILayoutItem* second,
                                                     PLMUILayoutAttribute secondAttribute, double multiplier,
                                                     double constant) {
  auto c = std::make_shared<PLMUILayoutConstraint>();
  c->first_ = first;
  c->second_ = second;
  c->firstAttribute_ = firstAttribute;
  c->secondAttribute_ = second ? secondAttribute : PLMUILayoutAttribute::NotAnAttribute;
  c->relation_ = relation;
  c->multiplier_ = multiplier;
  c->constant_ = constant;
  // A position tied to a constant (no second item) is meaningless; keep it inert.
  if (!second && !isDimension(firstAttribute)) c->first_ = nullptr;
  if (c->first_) c->first_->referencing_.push_back(c);
  if (c->second_) c->second_->referencing_.push_back(c);
  return c;
}

PLMUILayoutConstraint::~PLMUILayoutConstraint() = default;

void PLMUILayoutConstraint::changed() {
  if (!active_ || !holder_) return;
  if (PLMUIWindow* w = holder_->window()) w->setNeedsConstraintUpdate();
  holder_->setNeedsLayout();
}

void PLMUILayoutConstraint::setConstant(double constant) {
  if (constant_ == constant) return;
  constant_ = constant;
  changed();
}

void PLMUILayoutConstraint::setPriority(float priority) {
  priority = std::clamp(priority, 1.0f, 1000.0f);
  if (priority_ == priority) return;
  priority_ = priority;
  changed();
}

void PLMUILayoutConstraint::setActive(bool active) {
  if (active == active_) return;
  if (active && !first_) return;
  auto self = shared_from_this();
  if (active) {
    active_ = true;
    holder_ = first_->owningView();
    holder_->constraints_.push_back(self);
    changed();
  } else {
    changed();
    active_ = false;
    if (holder_) {
      auto& list = holder_->constraints_;
      list.erase(std::remove(list.begin(), list.end(), self), list.end());
      holder_ = nullptr;
    }
  }
}

void PLMUILayoutConstraint::activate(const std::vector<PLMUILayoutConstraintPtr>& constraints) {
  for (const auto& c : constraints)
    if (c) c->setActive(true);
}

void PLMUILayoutConstraint::deactivate(const std::vector<PLMUILayoutConstraintPtr>& constraints) {
  for (const auto& c : constraints)
    if (c) c->setActive(false);
}

void PLMUILayoutConstraint::itemWentAway() {
  // Called while an item is being destroyed: only the holder (never the dying item)
  // is told.
  auto self = shared_from_this();
  if (active_) {
    changed();
    active_ = false;
    if (holder_) {
      auto& list = holder_->constraints_;
      list.erase(std::remove(list.begin(), list.end(), self), list.end());
    }
    holder_ = nullptr;
  }
  first_ = nullptr;
  second_ = nullptr;
}
