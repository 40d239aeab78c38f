#include "ui/platform/PLMUILayer.h"

#include <algorithm>
#include <atomic>

#include "ui/platform/PLMUIClock.h"
#include "ui/platform/PLMUIView.h"

namespace {
std::atomic<uint64_t> gNextLayer{1};
}

PLMUILayer::PLMUILayer() : identifier_(gNextLayer++) {}

PLMUILayer::~PLMUILayer() {
  for (auto& l : sublayers_) l->superlayer_ = nullptr;
}

PLMUIView* PLMUILayer::hostView() const {
  for (const PLMUILayer* l = this; l; l = l->superlayer_)
    if (l->view_) return l->view_;
  return nullptr;
}

void PLMUILayer::changed() {
  if (PLMUIView* v = hostView()) v->setNeedsDisplay();
}

PLMRect PLMUILayer::frame() const {
  if (view_) return view_->frame();
  return frame_;
}

void PLMUILayer::setFrame(PLMRect frame) {
  if (view_) {
    view_->setFrame(frame);
    return;
  }
  frame_ = frame;
  changed();
}

PLMRect PLMUILayer::bounds() const {
  if (view_) return view_->bounds();
  return {0, 0, frame_.width(), frame_.height()};
}

#define PLM_LAYER_SETTER(method, member, type) \
  void PLMUILayer::method(type v) {            \
    member = std::move(v);                     \
    changed();                                 \
  }

PLM_LAYER_SETTER(setAffineTransform, transform_, const PLMAffineTransform&)
PLM_LAYER_SETTER(setOpacity, opacity_, double)
PLM_LAYER_SETTER(setHidden, hidden_, bool)
PLM_LAYER_SETTER(setBackgroundColor, background_, std::optional<PLMRGBA>)
PLM_LAYER_SETTER(setCornerRadius, cornerRadius_, double)
PLM_LAYER_SETTER(setCornerCurve, cornerCurve_, PLMUICornerCurve)
PLM_LAYER_SETTER(setMaskedCorners, maskedCorners_, unsigned)
PLM_LAYER_SETTER(setMasksToBounds, masksToBounds_, bool)
PLM_LAYER_SETTER(setBorderWidth, borderWidth_, double)
PLM_LAYER_SETTER(setBorderColor, borderColor_, std::optional<PLMRGBA>)
PLM_LAYER_SETTER(setShadowColor, shadowColor_, std::optional<PLMRGBA>)
PLM_LAYER_SETTER(setShadowOpacity, shadowOpacity_, double)
PLM_LAYER_SETTER(setShadowOffset, shadowOffset_, PLMSize)
PLM_LAYER_SETTER(setShadowRadius, shadowRadius_, double)
PLM_LAYER_SETTER(setShadowPath, shadowPath_, std::optional<PLMUIBezierPath>)
PLM_LAYER_SETTER(setSpeed, speed_, double)
PLM_LAYER_SETTER(setTimeOffset, timeOffset_, double)
PLM_LAYER_SETTER(setBeginTime, beginTime_, double)

void PLMUILayer::setMask(PLMUILayerPtr mask) {
  if (mask_) mask_->superlayer_ = nullptr;
  mask_ = std::move(mask);
  if (mask_) mask_->superlayer_ = this;
  changed();
}

void PLMUILayer::addSublayer(PLMUILayerPtr layer) {
  insertSublayer(std::move(layer), sublayers_.size());
}

void PLMUILayer::insertSublayer(PLMUILayerPtr layer, size_t index) {
  if (!layer || layer.get() == this) return;
  layer->removeFromSuperlayer();
  sublayers_.insert(sublayers_.begin() + static_cast<long>(std::min(index, sublayers_.size())), layer);
  layer->superlayer_ = this;
  changed();
}

void PLMUILayer::removeFromSuperlayer() {
  PLMUILayer* parent = superlayer_;
  if (!parent) return;
  auto keep = shared_from_this();
  if (parent->mask_.get() == this) {
    parent->mask_.reset();
  } else {
    auto& list = parent->sublayers_;
    list.erase(std::remove(list.begin(), list.end(), keep), list.end());
  }
  superlayer_ = nullptr;
  parent->changed();
}

double PLMUILayer::convertTime(double clockTime) const {
  // Local time of this layer and its ancestors, as the platform's media timing.
  double t = clockTime;
  std::vector<const PLMUILayer*> chain;
  for (const PLMUILayer* l = this; l;
       l = l->superlayer_ ? l->superlayer_
                          : (l->view_ && l->view_->superview() ? &l->view_->superview()->ownLayer() : nullptr))
    chain.push_back(l);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    t = ((*it)->speed_ * (t - (*it)->beginTime_)) + (*it)->timeOffset_;
  return t;
}

void PLMUILayer::addAnimation(const PLMUIBasicAnimation& animation, const std::string& key) {
  PLMUIBasicAnimation a = animation;
  if (a.beginTime == 0) a.beginTime = convertTime(PLMUIClock::shared().now());
  animations_[key] = a;
  changed();
}

void PLMUILayer::removeAnimation(const std::string& key) {
  if (animations_.erase(key)) changed();
}

void PLMUILayer::removeAllAnimations() {
  if (animations_.empty()) return;
  animations_.clear();
  changed();
}

const PLMUIBasicAnimation* PLMUILayer::animationForKey(const std::string& key) const {
  auto it = animations_.find(key);
  return it == animations_.end() ? nullptr : &it->second;
}

std::vector<std::string> PLMUILayer::animationKeys() const {
  std::vector<std::string> keys;
  for (const auto& [k, a] : animations_) keys.push_back(k);
  return keys;
}

void PLMUIShapeLayer::setPath(PLMUIBezierPath path) {
  path_ = std::move(path);
  changed();
}
void PLMUIShapeLayer::setFillColor(std::optional<PLMRGBA> c) {
  fill_ = c;
  changed();
}
void PLMUIShapeLayer::setStrokeColor(std::optional<PLMRGBA> c) {
  stroke_ = c;
  changed();
}
void PLMUIShapeLayer::setLineWidth(double w) {
  lineWidth_ = w;
  changed();
}
void PLMUIShapeLayer::setLineCap(std::string cap) {
  lineCap_ = std::move(cap);
  changed();
}
void PLMUIShapeLayer::setStrokeEnd(double v) {
  strokeEnd_ = std::clamp(v, 0.0, 1.0);
  changed();
}
void PLMUIShapeLayer::setStrokeStart(double v) {
  strokeStart_ = std::clamp(v, 0.0, 1.0);
  changed();
}

void PLMUIGradientLayer::setColors(std::vector<PLMRGBA> colors) {
  colors_ = std::move(colors);
  changed();
}
void PLMUIGradientLayer::setLocations(std::vector<double> locations) {
  locations_ = std::move(locations);
  changed();
}
void PLMUIGradientLayer::setStartPoint(PLMPoint p) {
  start_ = p;
  changed();
}
void PLMUIGradientLayer::setEndPoint(PLMPoint p) {
  end_ = p;
  changed();
}

void PLMUIEmitterLayer::setEmitterPosition(PLMPoint p) {
  position_ = p;
  changed();
}
void PLMUIEmitterLayer::setEmitterCells(std::vector<PLMUIEmitterCell> cells) {
  cells_ = std::move(cells);
  changed();
}
void PLMUIEmitterLayer::setBirthRate(double v) {
  birthRate_ = v;
  changed();
}
