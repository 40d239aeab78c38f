#include "ui/kit/PLMWireframePanel.h"

#include <cmath>
#include <optional>

#include "foundation/PLMSystemInfo.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIWindow.h"

namespace {
double gCircleButtonCenterBottom = static_cast<double>(54.33f);
double gCompactPanelWidth = 0;
std::optional<PLMUIBezierPath> gCachedPolygon;

PLMEdgeInsets keyWindowSafeArea() {
  PLMUIWindow* w = PLMUIApplication::shared().keyWindow();
  return w ? w->safeAreaInsets() : PLMUIApplication::shared().screenSafeAreaInsets();
}
bool big() {
  return PLMSystemInfo::hasBigScreen();
}
PLMSize screen() {
  return PLMUIApplication::shared().screenSize();
}
}  // namespace

double PLMWireframePanel::safeAreaInsetTop() {
  return keyWindowSafeArea().top;
}
double PLMWireframePanel::safeAreaInsetBottom() {
  return keyWindowSafeArea().bottom;
}
double PLMWireframePanel::keyboardAdjustmentBottom() {
  return safeAreaInsetBottom() > 0 ? 8 : 20;
}
double PLMWireframePanel::topBlurAdjustmentHeight() {
  return PLMSystemInfo::isCustomizedDragDismissEnabled() ? safeAreaInsetTop() : 0;
}
double PLMWireframePanel::titleBarHeight() {
  if (big()) return 82;
  return safeAreaInsetBottom() == 0 ? 58 : 44;
}
double PLMWireframePanel::toolBarHeight() {
  return big() || PLMSystemInfo::isSmallDevice() ? 44 : 49;
}
double PLMWireframePanel::toolBarWidth() {
  return big() || PLMSystemInfo::isSmallDevice() ? 148 : 162;
}
double PLMWireframePanel::menuItemSpacing() {
  return big() ? 18 : 12;
}
double PLMWireframePanel::alertViewWidth() {
  return big() || PLMSystemInfo::isSmallDevice() ? 270 : 320;
}
double PLMWireframePanel::topBarShadowImageWidth() {
  PLMSize s = screen();
  return big() ? std::max(s.width, s.height) : s.width;
}
double PLMWireframePanel::circleButtonCenterBottomConstant() {
  return gCircleButtonCenterBottom;
}
void PLMWireframePanel::updateCircleButtonCenterBottomConstant(double value) {
  if (value != gCircleButtonCenterBottom) gCircleButtonCenterBottom = value;
}
double PLMWireframePanel::compactPanelWidth() {
  return gCompactPanelWidth;
}
void PLMWireframePanel::setCompactPanelWidth(double width) {
  gCompactPanelWidth = width;
}

namespace {
double panelBasis() {
  if (PLMSystemInfo::hasBigScreen()) return gCompactPanelWidth == 0 ? 375 : gCompactPanelWidth;
  PLMSize s = PLMUIApplication::shared().screenSize();
  return std::min(s.width, s.height);
}
}  // namespace

PLMSize PLMWireframePanel::menuItemSize() {
  if (big()) return {132, 88};
  PLMEdgeInsets i = menuViewCollectionViewSectionInsets();
  return {(screen().width - i.left - i.right - menuItemSpacing()) * 0.5, 68};
}
PLMSize PLMWireframePanel::dataPanelItemHalfSize() {
  return {(panelBasis() - (2 * marginLeft() + 32)) / 5, 46};
}
PLMSize PLMWireframePanel::dataPanelItemSingleLineSize() {
  if (big()) return {64, 24};
  PLMSize s = screen();
  return {(std::min(s.width, s.height) - (2 * marginLeft() + 32)) / 5, 24};
}
PLMSize PLMWireframePanel::dataPanelItemMultiLineSize() {
  return {(panelBasis() - (2 * marginLeft() + 3 * safeDistanceX())) / 4, 24};
}
PLMSize PLMWireframePanel::dataPanelItemMultiHalfSize() {
  return {dataPanelItemMultiLineSize().width, 46};
}
PLMSize PLMWireframePanel::galleryItemSizeForCollectionViewWidth(double w) {
  PLMEdgeInsets i = galleryViewCollectionViewSectionInsets();
  double c = w - i.left - i.right, s = galleryItemSpacing();
  if (big()) {
    if (w >= 375) {
      double n = std::floor((s + c) / (s + 108));
      if (n < 1) n = 1;
      return {(c - s * (n - 1)) / n, 92};
    }
    return {(c - s) * 0.5, 92};
  }
  if (screen().width < 375) return {(c - s) * 0.5, 92};
  return {(c - 2 * s) * static_cast<double>(0.333f), 92};
}

PLMUIBezierPath PLMWireframePanel::bezierPathWithSquare(PLMRect square, unsigned n, double r, bool preferCache) {
  if (preferCache && gCachedPolygon) return *gCachedPolygon;
  PLMUIBezierPath path;
  if (n < 3) {
    path = PLMUIBezierPath::rect(square);
  } else {
    double theta = 2 * M_PI / n, t = std::tan(theta / 2), k = r * t;
    double W = square.width();
    double L = W - 1;  // a new path's line width
    if (n % 4 != 0) L *= std::cos(theta / 2);
    double a = t * L;
    PLMPoint p{square.minX() + W / 2 + a / 2 - k, square.minY() + W - (W - L) / 2};
    path.moveTo(p);
    double e = a - 2 * k, phi = M_PI;
    for (unsigned i = 0; i < n; i++) {
      p = {p.x + e * std::cos(phi), p.y + e * std::sin(phi)};
      path.lineTo(p);
      PLMPoint c{p.x + r * std::cos(phi + M_PI / 2), p.y + r * std::sin(phi + M_PI / 2)};
      path.addArc(c, r, phi - M_PI / 2, phi + theta - M_PI / 2, true);
      phi += theta;
      p = {c.x + r * std::cos(phi - M_PI / 2), c.y + r * std::sin(phi - M_PI / 2)};
    }
    path.close();
    PLMRect b = path.bounds();
    PLMAffineTransform rotate = PLMAffineTransform::translation(-b.midX(), -b.midY())
                                    .concat(PLMAffineTransform::rotation(0.5235987912027583))
                                    .concat(PLMAffineTransform::translation(b.midX(), b.midY()));
    path.applyTransform(rotate);
  }
  if (preferCache) gCachedPolygon = path;
  return path;
}
