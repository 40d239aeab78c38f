#include "ui/platform/PLMUIBezierPath.h"

#include <cmath>
#include <limits>

#include "fmt/format.h"

PLMUIBezierPath PLMUIBezierPath::rect(PLMRect r) {
  PLMUIBezierPath p;
  p.moveTo(r.origin);
  p.lineTo({r.maxX(), r.minY()});
  p.lineTo({r.maxX(), r.maxY()});
  p.lineTo({r.minX(), r.maxY()});
  p.close();
  return p;
}

PLMUIBezierPath PLMUIBezierPath::roundedRect(PLMRect r, double radius) {
  return roundedRect(r, AllCorners, {radius, radius});
}

PLMUIBezierPath PLMUIBezierPath::roundedRect(PLMRect r, unsigned corners, PLMSize radii) {
  double rx = std::min(radii.width, r.width() / 2), ry = std::min(radii.height, r.height() / 2);
  auto radiusX = [&](Corner c) { return (corners & c) ? rx : 0.0; };
  auto radiusY = [&](Corner c) { return (corners & c) ? ry : 0.0; };
  // Quarter ellipses as cubic curves (the usual 0.5523 handle factor).
  const double k = 0.5522847498;
  PLMUIBezierPath p;
  p.moveTo({r.minX() + radiusX(TopLeft), r.minY()});
  p.lineTo({r.maxX() - radiusX(TopRight), r.minY()});
  if (corners & TopRight)
    p.curveTo({r.maxX(), r.minY() + ry}, {r.maxX() - rx + rx * k, r.minY()}, {r.maxX(), r.minY() + ry - ry * k});
  p.lineTo({r.maxX(), r.maxY() - radiusY(BottomRight)});
  if (corners & BottomRight)
    p.curveTo({r.maxX() - rx, r.maxY()}, {r.maxX(), r.maxY() - ry + ry * k}, {r.maxX() - rx + rx * k, r.maxY()});
  p.lineTo({r.minX() + radiusX(BottomLeft), r.maxY()});
  if (corners & BottomLeft)
    p.curveTo({r.minX(), r.maxY() - ry}, {r.minX() + rx - rx * k, r.maxY()}, {r.minX(), r.maxY() - ry + ry * k});
  p.lineTo({r.minX(), r.minY() + radiusY(TopLeft)});
  if (corners & TopLeft)
    p.curveTo({r.minX() + rx, r.minY()}, {r.minX(), r.minY() + ry - ry * k}, {r.minX() + rx - rx * k, r.minY()});
  p.close();
  return p;
}

PLMUIBezierPath PLMUIBezierPath::oval(PLMRect r) {
  return roundedRect(r, AllCorners, {r.width() / 2, r.height() / 2});
}

void PLMUIBezierPath::moveTo(PLMPoint p) {
  elements_.push_back({Op::Move, {p, {}, {}}});
  current_ = p;
}

void PLMUIBezierPath::lineTo(PLMPoint p) {
  elements_.push_back({Op::Line, {p, {}, {}}});
  current_ = p;
}

void PLMUIBezierPath::curveTo(PLMPoint end, PLMPoint c1, PLMPoint c2) {
  elements_.push_back({Op::Curve, {end, c1, c2}});
  current_ = end;
}

void PLMUIBezierPath::addArc(PLMPoint center, double radius, double start, double end, bool clockwise) {
  const double twoPi = 2 * M_PI;
  double sweep = end - start;
  if (clockwise) {
    while (sweep < 0) sweep += twoPi;
  } else {
    while (sweep > 0) sweep -= twoPi;
  }
  PLMPoint first{center.x + radius * std::cos(start), center.y + radius * std::sin(start)};
  if (elements_.empty())
    moveTo(first);
  else
    lineTo(first);
  int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (M_PI / 2))));
  double step = sweep / pieces;
  for (int i = 0; i < pieces; i++) {
    double a0 = start + step * i, a1 = a0 + step;
    double h = 4.0 / 3.0 * std::tan((a1 - a0) / 4) * radius;
    PLMPoint p0{center.x + radius * std::cos(a0), center.y + radius * std::sin(a0)};
    PLMPoint p1{center.x + radius * std::cos(a1), center.y + radius * std::sin(a1)};
    curveTo(p1, {p0.x - h * std::sin(a0), p0.y + h * std::cos(a0)}, {p1.x + h * std::sin(a1), p1.y - h * std::cos(a1)});
  }
}

void PLMUIBezierPath::close() {
  elements_.push_back({Op::Close, {}});
}

void PLMUIBezierPath::applyTransform(const PLMAffineTransform& t) {
  for (auto& e : elements_)
    for (auto& p : e.points) p = t.apply(p);
  current_ = t.apply(current_);
}

PLMRect PLMUIBezierPath::bounds() const {
  double x0 = std::numeric_limits<double>::max(), y0 = x0, x1 = -x0, y1 = -x0;
  for (const auto& e : elements_) {
    int n = e.op == Op::Curve ? 3 : (e.op == Op::Close ? 0 : 1);
    for (int i = 0; i < n; i++) {
      x0 = std::min(x0, e.points[i].x);
      y0 = std::min(y0, e.points[i].y);
      x1 = std::max(x1, e.points[i].x);
      y1 = std::max(y1, e.points[i].y);
    }
  }
  if (x1 < x0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

std::string PLMUIBezierPath::svg() const {
  std::string out;
  auto num = [](double v) { return fmt::format("{}", std::round(v * 1000) / 1000 + 0.0); };
  for (const auto& e : elements_) {
    switch (e.op) {
      case Op::Move:
        out += "M" + num(e.points[0].x) + " " + num(e.points[0].y);
        break;
      case Op::Line:
        out += "L" + num(e.points[0].x) + " " + num(e.points[0].y);
        break;
      case Op::Curve:
        out += "C" + num(e.points[1].x) + " " + num(e.points[1].y) + " " + num(e.points[2].x) + " " +
               num(e.points[2].y) + " " + num(e.points[0].x) + " " + num(e.points[0].y);
        break;
      case Op::Close:
        out += "Z";
        break;
    }
  }
  return out;
}
