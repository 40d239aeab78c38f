#pragma once
// Layers: what a view draws besides its content (corners, borders, shadows, masks),
// and standalone shape and gradient layers placed in a view's layer tree. Layer
// colours are fixed values. Changes mark the hosting view for the next commit.
// Main thread only, like views.
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/platform/PLMUIBezierPath.h"
#include "ui/platform/PLMUIColor.h"
#include "ui/platform/PLMUIGeometry.h"

class PLMUIView;
class PLMUILayer;
using PLMUILayerPtr = std::shared_ptr<PLMUILayer>;

enum class PLMUICornerCurve : int { Circular = 0, Continuous = 1 };

// A property animation of a layer: a key path ("transform.rotation.z", "opacity",
// "position.y", "strokeEnd" ...) from one value to another.
struct PLMUIBasicAnimation {
  std::string keyPath;
  double fromValue = 0, toValue = 0;
  double duration = 0.25;
  double beginTime = 0;    // 0: when added
  double repeatCount = 0;  // infinity for ever
  bool autoreverses = false;
  bool removedOnCompletion = true;
  std::string timingFunction = "linear";  // linear, easeIn, easeOut, easeInEaseOut
  static constexpr double kForever = std::numeric_limits<double>::infinity();
};

class PLMUILayer : public std::enable_shared_from_this<PLMUILayer> {
 public:
  enum class Kind { Plain, Shape, Gradient, Emitter };
  PLMUILayer();
  virtual ~PLMUILayer();
  PLMUILayer(const PLMUILayer&) = delete;
  PLMUILayer& operator=(const PLMUILayer&) = delete;

  virtual Kind kind() const { return Kind::Plain; }
  uint64_t identifier() const { return identifier_; }
  // The view this layer backs, or nullptr for a standalone layer.
  PLMUIView* backingView() const { return view_; }

  // Geometry of standalone layers (a view's layer follows its view).
  PLMRect frame() const;
  void setFrame(PLMRect frame);
  PLMRect bounds() const;
  const PLMAffineTransform& affineTransform() const { return transform_; }
  void setAffineTransform(const PLMAffineTransform& t);
  double opacity() const { return opacity_; }
  void setOpacity(double v);
  bool isHidden() const { return hidden_; }
  void setHidden(bool v);
  const std::optional<PLMRGBA>& backgroundColor() const { return background_; }
  void setBackgroundColor(std::optional<PLMRGBA> c);

  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double r);
  PLMUICornerCurve cornerCurve() const { return cornerCurve_; }
  void setCornerCurve(PLMUICornerCurve c);
  // Corners the radius applies to (PLMUIBezierPath::Corner bits).
  unsigned maskedCorners() const { return maskedCorners_; }
  void setMaskedCorners(unsigned corners);
  bool masksToBounds() const { return masksToBounds_; }
  void setMasksToBounds(bool v);
  double borderWidth() const { return borderWidth_; }
  void setBorderWidth(double w);
  const std::optional<PLMRGBA>& borderColor() const { return borderColor_; }
  void setBorderColor(std::optional<PLMRGBA> c);
  const std::optional<PLMRGBA>& shadowColor() const { return shadowColor_; }
  void setShadowColor(std::optional<PLMRGBA> c);
  double shadowOpacity() const { return shadowOpacity_; }
  void setShadowOpacity(double v);
  PLMSize shadowOffset() const { return shadowOffset_; }
  void setShadowOffset(PLMSize v);
  double shadowRadius() const { return shadowRadius_; }
  void setShadowRadius(double v);
  const std::optional<PLMUIBezierPath>& shadowPath() const { return shadowPath_; }
  void setShadowPath(std::optional<PLMUIBezierPath> p);

  // A mask layer (usually a shape layer); nullptr for none.
  const PLMUILayerPtr& mask() const { return mask_; }
  void setMask(PLMUILayerPtr mask);

  const std::vector<PLMUILayerPtr>& sublayers() const { return sublayers_; }
  void addSublayer(PLMUILayerPtr layer);
  void insertSublayer(PLMUILayerPtr layer, size_t index);
  void removeFromSuperlayer();
  PLMUILayer* superlayer() const { return superlayer_; }

  // Timing: a layer's local time runs at `speed` from `beginTime`, offset by
  // `timeOffset` (pausing sets speed 0 and the offset to the current local time).
  double speed() const { return speed_; }
  void setSpeed(double v);
  double timeOffset() const { return timeOffset_; }
  void setTimeOffset(double v);
  double beginTime() const { return beginTime_; }
  void setBeginTime(double v);
  // The layer's local time for a time of the UI clock.
  double convertTime(double clockTime) const;

  void addAnimation(const PLMUIBasicAnimation& animation, const std::string& key);
  void removeAnimation(const std::string& key);
  void removeAllAnimations();
  const PLMUIBasicAnimation* animationForKey(const std::string& key) const;
  std::vector<std::string> animationKeys() const;
  const std::map<std::string, PLMUIBasicAnimation>& animations() const { return animations_; }

  // The view whose node draws this layer (the backing view, or the view up the
  // superlayer chain).
  PLMUIView* hostView() const;
  // Marks the host view changed.
  void changed();

 protected:
  friend class PLMUIView;
  uint64_t identifier_;
  PLMUIView* view_ = nullptr;
  PLMUILayer* superlayer_ = nullptr;
  PLMRect frame_;
  PLMAffineTransform transform_;
  double opacity_ = 1;
  bool hidden_ = false;
  std::optional<PLMRGBA> background_;
  double cornerRadius_ = 0;
  PLMUICornerCurve cornerCurve_ = PLMUICornerCurve::Circular;
  unsigned maskedCorners_ = 15;
  bool masksToBounds_ = false;
  double borderWidth_ = 0;
  std::optional<PLMRGBA> borderColor_;
  std::optional<PLMRGBA> shadowColor_;
  double shadowOpacity_ = 0;
  PLMSize shadowOffset_{0, -3};
  double shadowRadius_ = 3;
  std::optional<PLMUIBezierPath> shadowPath_;
  PLMUILayerPtr mask_;
  std::vector<PLMUILayerPtr> sublayers_;
  double speed_ = 1, timeOffset_ = 0, beginTime_ = 0;
  std::map<std::string, PLMUIBasicAnimation> animations_;
};

class PLMUIShapeLayer : public PLMUILayer {
 public:
  Kind kind() const override { return Kind::Shape; }
  const PLMUIBezierPath& path() const { return path_; }
  void setPath(PLMUIBezierPath path);
  const std::optional<PLMRGBA>& fillColor() const { return fill_; }
  void setFillColor(std::optional<PLMRGBA> c);
  const std::optional<PLMRGBA>& strokeColor() const { return stroke_; }
  void setStrokeColor(std::optional<PLMRGBA> c);
  double lineWidth() const { return lineWidth_; }
  void setLineWidth(double w);
  std::string lineCap() const { return lineCap_; }
  void setLineCap(std::string cap);
  double strokeStart() const { return strokeStart_; }
  double strokeEnd() const { return strokeEnd_; }
  void setStrokeEnd(double v);
  void setStrokeStart(double v);

 private:
  PLMUIBezierPath path_;
  std::optional<PLMRGBA> fill_ = PLMRGBA{0, 0, 0, 1};
  std::optional<PLMRGBA> stroke_;
  double lineWidth_ = 1;
  std::string lineCap_ = "butt";
  double strokeStart_ = 0, strokeEnd_ = 1;
};

class PLMUIGradientLayer : public PLMUILayer {
 public:
  Kind kind() const override { return Kind::Gradient; }
  const std::vector<PLMRGBA>& colors() const { return colors_; }
  void setColors(std::vector<PLMRGBA> colors);
  const std::vector<double>& locations() const { return locations_; }
  void setLocations(std::vector<double> locations);
  // Unit coordinates of the layer's bounds.
  PLMPoint startPoint() const { return start_; }
  PLMPoint endPoint() const { return end_; }
  void setStartPoint(PLMPoint p);
  void setEndPoint(PLMPoint p);

 private:
  std::vector<PLMRGBA> colors_;
  std::vector<double> locations_;
  PLMPoint start_{0.5, 0}, end_{0.5, 1};
};

// Particles: cells emitted from a point in bursts; the page animates them. Only what
// the application's animations use.
struct PLMUIEmitterCell {
  std::string name;
  std::shared_ptr<const class PLMUIImage> contents;
  PLMRGBA color{1, 1, 1, 1};
  double birthRate = 0, lifetime = 1, velocity = 0, velocityRange = 0, emissionRange = 0, emissionLongitude = 0;
  double scale = 1, scaleRange = 0, scaleSpeed = 0, alphaSpeed = 0, spin = 0, spinRange = 0, yAcceleration = 0;
  // How long a particle emits its own cells after its birth (0: its whole lifetime).
  double duration = 0;
  // Cells each particle of this cell emits.
  std::vector<PLMUIEmitterCell> emitterCells;
};

class PLMUIEmitterLayer : public PLMUILayer {
 public:
  Kind kind() const override { return Kind::Emitter; }
  PLMPoint emitterPosition() const { return position_; }
  void setEmitterPosition(PLMPoint p);
  const std::vector<PLMUIEmitterCell>& emitterCells() const { return cells_; }
  void setEmitterCells(std::vector<PLMUIEmitterCell> cells);
  double birthRate() const { return birthRate_; }
  void setBirthRate(double v);

 private:
  PLMPoint position_;
  std::vector<PLMUIEmitterCell> cells_;
  double birthRate_ = 1;
};
