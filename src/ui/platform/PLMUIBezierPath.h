#pragma once
// Paths for shape layers and masks: moves, lines, cubic curves, arcs and closes, in
// the coordinates of the layer that holds them. The page draws them as SVG paths.
#include <string>
#include <vector>

#include "ui/platform/PLMUIGeometry.h"

class PLMUIBezierPath {
 public:
  enum class Op { Move, Line, Curve, Close };
  struct Element {
    Op op;
    PLMPoint points[3];
  };

  static PLMUIBezierPath rect(PLMRect r);
  static PLMUIBezierPath roundedRect(PLMRect r, double radius);
  enum Corner : unsigned { TopLeft = 1, TopRight = 2, BottomLeft = 4, BottomRight = 8, AllCorners = 15 };
  static PLMUIBezierPath roundedRect(PLMRect r, unsigned corners, PLMSize radii);
  static PLMUIBezierPath oval(PLMRect r);

  void moveTo(PLMPoint p);
  void lineTo(PLMPoint p);
  void curveTo(PLMPoint end, PLMPoint c1, PLMPoint c2);
  // An arc around `center` from `start` to `end` (radians, clockwise in screen terms
  // when `clockwise`), joined to the current point by a line.
  void addArc(PLMPoint center, double radius, double start, double end, bool clockwise);
  void close();
  void applyTransform(const PLMAffineTransform& t);

  const std::vector<Element>& elements() const { return elements_; }
  bool isEmpty() const { return elements_.empty(); }
  PLMRect bounds() const;
  // SVG path data ("M1 2L3 4Z").
  std::string svg() const;
  bool operator==(const PLMUIBezierPath& o) const { return svg() == o.svg(); }

 private:
  std::vector<Element> elements_;
  PLMPoint current_;
};
