#pragma once
// Points, sizes, rectangles, insets and affine transforms of the view layer, in points
// (one point is one CSS pixel in the browser face). Plain values, any thread.
#include <algorithm>
#include <cmath>

using PLMFloat = double;

struct PLMPoint {
  PLMFloat x = 0, y = 0;
  bool operator==(const PLMPoint&) const = default;
};

struct PLMSize {
  PLMFloat width = 0, height = 0;
  bool operator==(const PLMSize&) const = default;
};

struct PLMEdgeInsets {
  PLMFloat top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const PLMEdgeInsets&) const = default;
};

struct PLMRect {
  PLMPoint origin;
  PLMSize size;
  PLMRect() = default;
  PLMRect(PLMFloat x, PLMFloat y, PLMFloat w, PLMFloat h) : origin{x, y}, size{w, h} {}
  PLMRect(PLMPoint o, PLMSize s) : origin(o), size(s) {}
  bool operator==(const PLMRect&) const = default;

  PLMFloat minX() const { return origin.x; }
  PLMFloat minY() const { return origin.y; }
  PLMFloat maxX() const { return origin.x + size.width; }
  PLMFloat maxY() const { return origin.y + size.height; }
  PLMFloat midX() const { return origin.x + size.width / 2; }
  PLMFloat midY() const { return origin.y + size.height / 2; }
  PLMFloat width() const { return size.width; }
  PLMFloat height() const { return size.height; }
  bool isEmpty() const { return size.width <= 0 || size.height <= 0; }
  bool contains(PLMPoint p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
  PLMRect offsetBy(PLMFloat dx, PLMFloat dy) const { return {origin.x + dx, origin.y + dy, size.width, size.height}; }
  PLMRect insetBy(const PLMEdgeInsets& i) const {
    return {origin.x + i.left, origin.y + i.top, std::max<PLMFloat>(0, size.width - i.left - i.right),
            std::max<PLMFloat>(0, size.height - i.top - i.bottom)};
  }
  PLMRect intersection(const PLMRect& o) const {
    PLMFloat x0 = std::max(minX(), o.minX()), y0 = std::max(minY(), o.minY());
    PLMFloat x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
  }
  bool intersects(const PLMRect& o) const { return !intersection(o).isEmpty(); }
};

// [a b 0; c d 0; tx ty 1], applied as (x, y) -> (a x + c y + tx, b x + d y + ty).
struct PLMAffineTransform {
  PLMFloat a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool operator==(const PLMAffineTransform&) const = default;

  static PLMAffineTransform identity() { return {}; }
  static PLMAffineTransform translation(PLMFloat x, PLMFloat y) { return {1, 0, 0, 1, x, y}; }
  static PLMAffineTransform scale(PLMFloat sx, PLMFloat sy) { return {sx, 0, 0, sy, 0, 0}; }
  static PLMAffineTransform rotation(PLMFloat radians) {
    PLMFloat c = std::cos(radians), s = std::sin(radians);
    return {c, s, -s, c, 0, 0};
  }
  bool isIdentity() const { return *this == PLMAffineTransform{}; }
  // this, then t.
  PLMAffineTransform concat(const PLMAffineTransform& t) const {
    return {a * t.a + b * t.c, a * t.b + b * t.d,          c * t.a + d * t.c,
            c * t.b + d * t.d, tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
  }
  PLMAffineTransform translatedBy(PLMFloat x, PLMFloat y) const { return translation(x, y).concat(*this); }
  PLMAffineTransform scaledBy(PLMFloat sx, PLMFloat sy) const { return scale(sx, sy).concat(*this); }
  PLMAffineTransform rotatedBy(PLMFloat r) const { return rotation(r).concat(*this); }
  PLMPoint apply(PLMPoint p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  PLMAffineTransform inverted() const {
    PLMFloat det = a * d - b * c;
    if (std::fabs(det) < 1e-12) return *this;
    PLMFloat ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    return {ia, ib, ic, id, -(tx * ia + ty * ic), -(tx * ib + ty * id)};
  }
};
