#include "ui/platform/PLMUINodeEncoding.h"

#include <algorithm>

#include "ui/platform/PLMUIClock.h"
#include "ui/platform/PLMUIGestureRecognizer.h"
#include "ui/platform/PLMUIView.h"

PLMValue PLMUIEncodeRGBA(const std::optional<PLMRGBA>& color) {
  if (!color) return PLMValue();
  return color->css();
}

PLMValue PLMUIEncodeColor(const PLMUIColorPtr& color) {
  if (!color) return PLMValue();
  PLMUITraitCollection traits = PLMUITraitCollection::current();
  if (color->kind() == PLMUIColor::Kind::Dynamic) {
    PLMUIColorPtr resolved = color->resolvedColor(traits);
    return resolved ? PLMUIEncodeColor(resolved) : PLMValue();
  }
  if (color->kind() == PLMUIColor::Kind::Pattern) {
    PLMDictionary d;
    d["pattern"] = PLMUIEncodeImage(color->patternImage());
    return d;
  }
  return color->resolved(traits).css();
}

PLMValue PLMUIEncodeImage(const PLMUIImagePtr& image) {
  if (!image) return PLMValue();
  PLMDictionary d;
  switch (image->kind()) {
    case PLMUIImage::Kind::Named:
      d["k"] = std::string("named");
      break;
    case PLMUIImage::Kind::Symbol:
      d["k"] = std::string("symbol");
      break;
    case PLMUIImage::Kind::Bitmap:
      d["k"] = std::string("bitmap");
      break;
    case PLMUIImage::Kind::Gradient:
      d["k"] = std::string("gradient");
      break;
    case PLMUIImage::Kind::Empty:
      d["k"] = std::string("empty");
      break;
  }
  if (!image->name().empty()) d["name"] = image->name();
  d["w"] = image->size().width;
  d["h"] = image->size().height;
  if (image->isTemplate()) d["tpl"] = true;
  if (image->kind() == PLMUIImage::Kind::Symbol) {
    const auto& c = image->symbolConfiguration();
    d["pt"] = c.pointSize > 0 ? c.pointSize : 17.0;
    d["weight"] = static_cast<int64_t>(c.weight);
  }
  if (image->kind() == PLMUIImage::Kind::Bitmap || image->kind() == PLMUIImage::Kind::Gradient) {
    PLMUIImage::remember(image);
    d["id"] = static_cast<int64_t>(image->identifier());
  }
  if (const auto& cap = image->capInsets()) {
    d["cap"] = PLMArray{cap->top, cap->left, cap->bottom, cap->right};
    d["tile"] = image->resizingMode() == PLMUIImage::ResizingMode::Tile;
  }
  return d;
}

PLMValue PLMUIEncodeFont(const PLMUIFontPtr& font) {
  if (!font) return PLMValue();
  PLMDictionary d;
  d["family"] = font->cssFamily();
  d["size"] = font->pointSize();
  d["weight"] = static_cast<int64_t>(font->weight());
  if (font->isItalic()) d["italic"] = true;
  if (font->design() == PLMUIFontDesign::MonospacedDigit) d["tnum"] = true;
  if (font->tracking() != 0) d["ls"] = font->tracking();
  d["lh"] = font->lineHeight();
  d["asc"] = font->ascender();
  return d;
}

namespace {

// Frame, opacity, transform and background: the view's own layer has them on the view.
void encodeLayerGeometry(const PLMUILayer& layer, PLMDictionary& d) {
  PLMRect f = layer.frame();
  d["x"] = f.minX();
  d["y"] = f.minY();
  d["w"] = f.width();
  d["h"] = f.height();
  if (layer.opacity() != 1) d["alpha"] = layer.opacity();
  if (layer.isHidden()) d["hidden"] = true;
  if (!layer.affineTransform().isIdentity()) {
    const auto& t = layer.affineTransform();
    d["tf"] = PLMArray{t.a, t.b, t.c, t.d, t.tx, t.ty};
  }
  if (layer.backgroundColor()) d["bg"] = PLMUIEncodeRGBA(layer.backgroundColor());
}

// Corners, clipping, border and shadow.
void encodeLayerDecoration(const PLMUILayer& layer, PLMDictionary& d) {
  if (layer.cornerRadius() > 0) {
    d["radius"] = layer.cornerRadius();
    if (layer.cornerCurve() == PLMUICornerCurve::Continuous) d["smooth"] = true;
    if (layer.maskedCorners() != 15) d["corners"] = static_cast<int64_t>(layer.maskedCorners());
  }
  if (layer.masksToBounds()) d["clip"] = true;
  if (layer.borderWidth() > 0 && layer.borderColor()) {
    d["bw"] = layer.borderWidth();
    d["bc"] = PLMUIEncodeRGBA(layer.borderColor());
  }
  if (layer.shadowOpacity() > 0 && layer.shadowColor()) {
    PLMDictionary s;
    PLMRGBA c = *layer.shadowColor();
    c.a *= layer.shadowOpacity();
    s["color"] = c.css();
    s["dx"] = layer.shadowOffset().width;
    s["dy"] = layer.shadowOffset().height;
    s["r"] = layer.shadowRadius();
    if (layer.shadowPath()) s["path"] = layer.shadowPath()->svg();
    d["shadow"] = s;
  }
}

// The cells with the cells their particles emit, as the page's particle painter reads them.
PLMArray encodeEmitterCells(const std::vector<PLMUIEmitterCell>& list) {
  PLMArray cells;
  for (const auto& c : list) {
    PLMDictionary cell;
    cell["name"] = c.name;
    cell["color"] = c.color.css();
    cell["rate"] = c.birthRate;
    cell["life"] = c.lifetime;
    cell["v"] = c.velocity;
    cell["vr"] = c.velocityRange;
    cell["lon"] = c.emissionLongitude;
    cell["range"] = c.emissionRange;
    cell["scale"] = c.scale;
    cell["alphaSpeed"] = c.alphaSpeed;
    cell["spin"] = c.spin;
    cell["spinr"] = c.spinRange;
    cell["ay"] = c.yAcceleration;
    if (c.duration > 0) cell["dur"] = c.duration;
    if (c.contents) cell["img"] = PLMUIEncodeImage(c.contents);
    if (!c.emitterCells.empty()) cell["cells"] = encodeEmitterCells(c.emitterCells);
    cells.push_back(cell);
  }
  return cells;
}

// What the shape, gradient and emitter layers draw.
void encodeLayerKind(const PLMUILayer& layer, PLMDictionary& d) {
  switch (layer.kind()) {
    case PLMUILayer::Kind::Shape: {
      const auto& s = static_cast<const PLMUIShapeLayer&>(layer);
      d["k"] = std::string("shape");
      d["path"] = s.path().svg();
      d["fill"] = PLMUIEncodeRGBA(s.fillColor());
      d["stroke"] = PLMUIEncodeRGBA(s.strokeColor());
      d["lw"] = s.lineWidth();
      d["cap"] = s.lineCap();
      if (s.strokeStart() != 0 || s.strokeEnd() != 1) d["se"] = PLMArray{s.strokeStart(), s.strokeEnd()};
      break;
    }
    case PLMUILayer::Kind::Gradient: {
      const auto& g = static_cast<const PLMUIGradientLayer&>(layer);
      d["k"] = std::string("gradient");
      PLMArray colors, locations;
      for (const auto& c : g.colors()) colors.push_back(c.css());
      for (double l : g.locations()) locations.push_back(l);
      d["colors"] = colors;
      if (!locations.empty()) d["loc"] = locations;
      d["from"] = PLMArray{g.startPoint().x, g.startPoint().y};
      d["to"] = PLMArray{g.endPoint().x, g.endPoint().y};
      break;
    }
    case PLMUILayer::Kind::Emitter: {
      const auto& e = static_cast<const PLMUIEmitterLayer&>(layer);
      d["k"] = std::string("emitter");
      d["pos"] = PLMArray{e.emitterPosition().x, e.emitterPosition().y};
      d["rate"] = e.birthRate();
      // The page keeps one painter per emitter across patches.
      d["lid"] = static_cast<int64_t>(e.identifier());
      d["cells"] = encodeEmitterCells(e.emitterCells());
      break;
    }
    case PLMUILayer::Kind::Plain:
      break;
  }
}

void encodeLayerAnimations(const PLMUILayer& layer, PLMDictionary& d) {
  PLMArray animations;
  double now = PLMUIClock::shared().now();
  for (const auto& [key, a] : layer.animations()) {
    PLMDictionary ad;
    ad["key"] = key;
    ad["path"] = a.keyPath;
    ad["from"] = a.fromValue;
    ad["to"] = a.toValue;
    ad["dur"] = a.duration;
    ad["repeat"] = a.repeatCount == PLMUIBasicAnimation::kForever ? -1.0 : a.repeatCount;
    ad["rev"] = a.autoreverses;
    ad["curve"] = a.timingFunction;
    // Where the animation stands now in its own time, so the page starts in phase.
    ad["elapsed"] = layer.convertTime(now) - a.beginTime;
    animations.push_back(ad);
  }
  d["anims"] = animations;
  d["speed"] = layer.speed();
}

}  // namespace

PLMValue PLMUIEncodeLayer(const PLMUILayer& layer, bool own) {
  PLMDictionary d;
  if (!own) encodeLayerGeometry(layer, d);
  encodeLayerDecoration(layer, d);
  if (layer.mask()) d["mask"] = PLMUIEncodeLayer(*layer.mask(), false);
  encodeLayerKind(layer, d);
  if (!layer.animations().empty()) encodeLayerAnimations(layer, d);
  if (!layer.sublayers().empty()) {
    PLMArray subs;
    for (const auto& s : layer.sublayers()) subs.push_back(PLMUIEncodeLayer(*s, false));
    d["layers"] = subs;
  }
  return d;
}

void PLMUIView::encodeNode(PLMDictionary& node) const {
  node["kind"] = std::string("view");
  node["cls"] = className();
  if (controller_) node["vc"] = controller_->className();
  node["x"] = center_.x - bounds_.width() / 2;
  node["y"] = center_.y - bounds_.height() / 2;
  node["w"] = bounds_.width();
  node["h"] = bounds_.height();
  if (bounds_.origin.x != 0 || bounds_.origin.y != 0) node["b"] = PLMArray{bounds_.origin.x, bounds_.origin.y};
  if (!transform_.isIdentity())
    node["tf"] = PLMArray{transform_.a, transform_.b, transform_.c, transform_.d, transform_.tx, transform_.ty};
  if (alpha_ != 1) node["alpha"] = alpha_;
  if (hidden_) node["hidden"] = true;
  if (backgroundColor_) node["bg"] = PLMUIEncodeColor(backgroundColor_);
  if (!userInteractionEnabled_) node["inert"] = true;
  if (!accessibilityIdentifier_.empty()) node["aid"] = accessibilityIdentifier_;
  if (const std::string name = accessibilityLabel(); !name.empty()) node["al"] = name;
  if (accessibilityModal_) node["modal"] = true;
  // A view a tap acts on takes the keyboard on the page, as controls and cells do.
  if (std::any_of(recognizers_.begin(), recognizers_.end(), [](const PLMUIGestureRecognizerPtr& r) {
        return r->isEnabled() && dynamic_cast<const PLMUITapGestureRecognizer*>(r.get());
      }))
    node["tap"] = true;
  PLMValue layer = PLMUIEncodeLayer(*layer_, true);
  if (layer.dictionary() && !layer.dictionary()->empty()) node["layer"] = layer;
  PLMArray children;
  for (const auto& sub : subviews_) children.push_back(static_cast<int64_t>(sub->nodeIdentifier()));
  node["children"] = children;
  if (pendingAnimation_) {
    PLMDictionary a;
    a["dur"] = pendingAnimation_->duration;
    a["delay"] = pendingAnimation_->delay;
    a["curve"] = pendingAnimation_->curve;
    a["damping"] = pendingAnimation_->damping;
    node["anim"] = a;
  }
}
