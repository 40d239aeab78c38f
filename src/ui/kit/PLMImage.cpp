#include "ui/kit/PLMImage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMWireframePanel.h"

namespace {

// Premultiplied RGBA in 0..1, row by row; drawn into and read out as a bitmap.
struct Canvas {
  int w = 0, h = 0;
  double scale = 1;
  std::vector<float> px;
  Canvas(int width, int height, double s) : w(std::max(width, 0)), h(std::max(height, 0)), scale(s) {
    px.assign(size_t(w) * size_t(h) * 4, 0.f);
  }
  static Canvas points(PLMSize size, double s) {
    return Canvas(int(std::lround(size.width * s)), int(std::lround(size.height * s)), s);
  }
  float* at(int x, int y) { return &px[(size_t(y) * size_t(w) + size_t(x)) * 4]; }
  void fill(const PLMRGBA& c) {
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) set(x, y, c);
  }
  void set(int x, int y, const PLMRGBA& c) {
    float* p = at(x, y);
    p[0] = float(c.r * c.a), p[1] = float(c.g * c.a), p[2] = float(c.b * c.a), p[3] = float(c.a);
  }
  // Source over, premultiplied.
  void blend(int x, int y, const float* s) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    float* d = at(x, y);
    const float k = 1 - s[3];
    for (int i = 0; i < 4; i++) d[i] = s[i] + d[i] * k;
  }
  PLMUIImagePtr image() const {
    std::vector<uint8_t> rgba(px.size());
    for (size_t i = 0; i < px.size(); i += 4) {
      const float a = px[i + 3];
      for (int c = 0; c < 3; c++)
        rgba[i + c] = uint8_t(std::lround(std::clamp(a > 0 ? px[i + c] / a : 0.f, 0.f, 1.f) * 255));
      rgba[i + 3] = uint8_t(std::lround(std::clamp(a, 0.f, 1.f) * 255));
    }
    return PLMUIImage::bitmap(w, h, scale, std::move(rgba));
  }
};

bool isBitmap(const PLMUIImagePtr& image) {
  return image && image->kind() == PLMUIImage::Kind::Bitmap && image->pixelWidth() > 0 && image->pixelHeight() > 0;
}

// The image's pixel (x, y), premultiplied; transparent outside.
std::array<float, 4> pixel(const PLMUIImage& image, int x, int y) {
  if (x < 0 || y < 0 || x >= image.pixelWidth() || y >= image.pixelHeight()) return {0, 0, 0, 0};
  const uint8_t* p = &image.pixels()[(size_t(y) * size_t(image.pixelWidth()) + size_t(x)) * 4];
  const float a = p[3] / 255.f;
  return {p[0] / 255.f * a, p[1] / 255.f * a, p[2] / 255.f * a, a};
}

// Draws the image with its top-left corner at (ox, oy) canvas pixels, through an
// affine map of canvas pixels back to image pixels (nearest sample).
void draw(Canvas& c, const PLMUIImage& image, double ox, double oy, const PLMAffineTransform& inverse = {}) {
  const double k = image.scale() > 0 ? c.scale / image.scale() : 1;
  for (int y = 0; y < c.h; y++)
    for (int x = 0; x < c.w; x++) {
      const double cx = x + 0.5, cy = y + 0.5;
      const double tx = inverse.a * cx + inverse.c * cy + inverse.tx, ty = inverse.b * cx + inverse.d * cy + inverse.ty;
      const auto s = pixel(image, int(std::floor((tx - ox) / k)), int(std::floor((ty - oy) / k)));
      if (s[3] > 0) c.blend(x, y, s.data());
    }
}

// A box blur run three times: close to a Gaussian of standard deviation radius / 2.
// Running sums keep it linear in the pixels whatever the radius.
void blurAlpha(std::vector<float>& a, int w, int h, double radius) {
  const int r = std::max(0, int(std::lround(radius / 2 * std::sqrt(3.0))));
  if (r == 0) return;
  auto pass = [r](float* data, int count, int stride, std::vector<float>& line) {
    line.assign(size_t(count), 0);
    double sum = 0;
    for (int i = -r; i <= r; i++) sum += (i >= 0 && i < count) ? data[size_t(i) * size_t(stride)] : 0;
    for (int i = 0; i < count; i++) {
      line[size_t(i)] = float(sum / (2 * r + 1));
      const int out = i - r, in = i + r + 1;
      if (out >= 0) sum -= data[size_t(out) * size_t(stride)];
      if (in < count) sum += data[size_t(in) * size_t(stride)];
    }
    for (int i = 0; i < count; i++) data[size_t(i) * size_t(stride)] = line[size_t(i)];
  };
  std::vector<float> line;
  for (int round = 0; round < 3; round++) {
    for (int y = 0; y < h; y++) pass(&a[size_t(y) * size_t(w)], w, 1, line);
    for (int x = 0; x < w; x++) pass(&a[size_t(x)], h, w, line);
  }
}

// The shadow of the image's shape, drawn with its top-left at (ox, oy) points moved by
// the offset, blurred by the radius.
void drawShadow(Canvas& c, const PLMUIImage& image, double ox, double oy, const PLMRGBA& color, double radius,
                double opacity) {
  Canvas shape(c.w, c.h, c.scale);
  draw(shape, image, ox * c.scale, oy * c.scale);
  std::vector<float> alpha(size_t(c.w) * size_t(c.h));
  for (size_t i = 0; i < alpha.size(); i++) alpha[i] = shape.px[i * 4 + 3];
  blurAlpha(alpha, c.w, c.h, radius * c.scale);
  for (int y = 0; y < c.h; y++)
    for (int x = 0; x < c.w; x++) {
      const float a = alpha[size_t(y) * size_t(c.w) + size_t(x)] * float(color.a * opacity);
      const float s[4] = {float(color.r) * a, float(color.g) * a, float(color.b) * a, a};
      if (a > 0) c.blend(x, y, s);
    }
}

PLMRGBA tileColor(int r, int g, int b, double a = 1) {
  // Components as single-precision fractions, as the tiles' colours are given.
  return {float(r / 255.f), float(g / 255.f), float(b / 255.f), a};
}

struct Tile {
  PLMRGBA first, second;
  bool shadow;
};

const std::map<std::string, Tile>& tiles() {
  static const auto& table = *new std::map<std::string, Tile>{
      {"gradient-diagonal-blue", {tileColor(94, 219, 218), tileColor(0, 156, 195), true}},
      {"gradient-diagonal-orange", {tileColor(241, 122, 80), tileColor(216, 37, 0), true}},
      {"gradient-diagonal-red", {tileColor(247, 58, 85), tileColor(192, 0, 31), true}},
      {"gradient-diagonal-purple", {tileColor(177, 71, 215), tileColor(129, 6, 171), true}},
      {"gradient-diagonal-violet", {tileColor(130, 94, 238), tileColor(76, 34, 184), true}},
      {"gradient-diagonal-yellow", {tileColor(240, 183, 0), tileColor(229, 137, 18), true}},
      {"gradient-diagonal-pink2", {tileColor(246, 111, 176), tileColor(255, 40, 130), true}},
      {"gradient-diagonal-green", {tileColor(97, 202, 64), tileColor(63, 158, 25), true}},
      {"gradient-diagonal-gray", {tileColor(124, 127, 132), tileColor(79, 81, 84), true}},
      {"gradient-diagonal-dark-black", {tileColor(53, 59, 80), tileColor(53, 59, 80), true}},
      {"gradient-diagonal-white-background", {tileColor(255, 255, 255), tileColor(255, 255, 255), true}},
      {"gradient-diagonal-highlighted-background", {{0, 0, 0, 0.1}, {0, 0, 0, 0}, false}},
  };
  return table;
}

PLMUIImagePtr makeNamed(const std::string& name) {
  if (name == "top-bar-shadow") {
    auto bar = PLMImage::createPureColorImageFromColor({0, 0, 0, 1}, {PLMWireframePanel::topBarShadowImageWidth(), 8});
    return PLMImage::createVerticalShadowWithoutOriginalImage(bar, {0, 0, 0, 1}, 3, 2,
                                                              PLMColorPanel::dropShadowOpacity());
  }
  auto it = tiles().find(name);
  // Anything else is the bundle's artwork (or the symbol standing in for it).
  if (it == tiles().end()) return PLMUIImage::named(name);
  const PLMSize m = PLMWireframePanel::menuItemSize();
  const PLMSize size{std::floor(m.width), std::floor(m.height)};
  auto gradient = PLMImage::createGradientDiagonalImageWithFrame({{0, 0}, size}, {it->second.first, it->second.second});
  auto tile =
      PLMImage::maskImage(gradient, PLMImage::smoothCornerMaskTopLeft(PLMImage::smoothCornerMaskTopLeftImage(), size));
  if (!it->second.shadow) return tile;
  return PLMImage::createShadowImage(tile, {0, 0, 0, 1}, float(PLMWireframePanel::menuShadowRadius()), {0, 0}, 0.13f);
}

}  // namespace

PLMUIImagePtr PLMImage::imageNamed(const std::string& name) {
  static auto& slots = *new std::map<std::string, PLMUIImagePtr>();
  auto it = slots.find(name);
  if (it != slots.end()) return it->second;
  auto image = makeNamed(name);
  if (image) slots[name] = image;
  return image;
}

PLMUIImagePtr PLMImage::createPureColorImageFromColor(const PLMRGBA& color, PLMSize size) {
  Canvas c = Canvas::points(size, kScreenScale);
  c.fill(color);
  return c.image();
}

PLMUIImagePtr PLMImage::createGradientDiagonalImageWithFrame(PLMRect frame, const std::vector<PLMRGBA>& colors) {
  Canvas c = Canvas::points(frame.size, kScreenScale);
  if (colors.empty()) return c.image();
  const double W = c.w, H = c.h, norm = W * W + H * H;
  for (int y = 0; y < c.h; y++)
    for (int x = 0; x < c.w; x++) {
      const double t = norm > 0 ? std::clamp(((x + 0.5) * W + (y + 0.5) * H) / norm, 0.0, 1.0) : 0;
      const double f = t * double(colors.size() - 1);
      const size_t i = std::min(size_t(f), colors.size() - 1), j = std::min(i + 1, colors.size() - 1);
      const double u = f - double(i);
      const PLMRGBA& a = colors[i];
      const PLMRGBA& b = colors[j];
      // Interpolated premultiplied, as a gradient is drawn.
      const double alpha = a.a + (b.a - a.a) * u;
      auto mix = [&](double p, double q) { return alpha > 0 ? (p * a.a + (q * b.a - p * a.a) * u) / alpha : 0; };
      c.set(x, y, {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), alpha});
    }
  return c.image();
}

PLMUIImagePtr PLMImage::smoothCornerMaskTopLeft(const PLMUIImagePtr& corner, PLMSize size) {
  Canvas c = Canvas::points(size, kScreenScale);
  c.fill({0, 0, 0, 1});
  if (!isBitmap(corner)) return c.image();
  // The four placements, each a mirror of canvas pixels back onto the top-left.
  const double W = c.w, H = c.h;
  const PLMAffineTransform maps[] = {
      {1, 0, 0, 1, 0, 0}, {1, 0, 0, -1, 0, H}, {-1, 0, 0, -1, W, H}, {-1, 0, 0, 1, W, 0}};
  for (const auto& m : maps) draw(c, *corner, 0, 0, m);
  return c.image();
}

PLMUIImagePtr PLMImage::maskImage(const PLMUIImagePtr& image, const PLMUIImagePtr& mask) {
  if (!isBitmap(image) || !isBitmap(mask)) return image;
  Canvas c = Canvas::points(image->size(), kScreenScale);
  draw(c, *image, 0, 0);
  const double k = mask->scale() > 0 ? c.scale / mask->scale() : 1;
  for (int y = 0; y < c.h; y++)
    for (int x = 0; x < c.w; x++) {
      const auto m = pixel(*mask, int(std::floor((x + 0.5) / k)), int(std::floor((y + 0.5) / k)));
      // Light cuts away; an uncovered mask pixel keeps the image.
      const float light = m[3] > 0 ? (m[0] + m[1] + m[2]) / 3 / m[3] : 0;
      float* p = c.at(x, y);
      for (int i = 0; i < 4; i++) p[i] *= 1 - light;
    }
  return c.image();
}

PLMUIImagePtr PLMImage::createShadowImage(const PLMUIImagePtr& image, const PLMRGBA& shadowColor, float shadowRadius,
                                          PLMSize shadowOffset, double shadowOpacity) {
  if (!isBitmap(image)) return image;
  const float m =
      2 * (shadowRadius + std::max(std::fabs(float(shadowOffset.width)), std::fabs(float(shadowOffset.height))));
  const PLMSize s = image->size();
  Canvas c = Canvas::points({s.width + 2 * m, s.height + 2 * m}, kScreenScale);
  drawShadow(c, *image, m + shadowOffset.width, m + shadowOffset.height, shadowColor, shadowRadius, shadowOpacity);
  draw(c, *image, m * c.scale, m * c.scale);
  return c.image();
}

PLMUIImagePtr PLMImage::createVerticalShadowWithoutOriginalImage(const PLMUIImagePtr& image, const PLMRGBA& shadowColor,
                                                                 float shadowRadius, float shadowOffsetY,
                                                                 double shadowOpacity) {
  if (!isBitmap(image)) return image;
  const PLMSize s = image->size();
  const double H = 2 * (std::fabs(shadowOffsetY) + shadowRadius);
  Canvas c = Canvas::points({s.width, H}, kScreenScale);
  // The image itself lies outside the canvas: above it for a downward shadow.
  const double y = shadowOffsetY > 0 ? -s.height : H;
  drawShadow(c, *image, 0, y + shadowOffsetY, shadowColor, shadowRadius, shadowOpacity);
  return c.image();
}

PLMUIImagePtr PLMImage::circleImageWithImage(const PLMUIImagePtr& image) {
  if (!isBitmap(image)) return image;
  Canvas c(image->pixelWidth(), image->pixelHeight(), image->scale());
  draw(c, *image, 0, 0);
  const double r = std::min(c.w, c.h) / 2.0;
  // Rounded rectangle with radius half the shorter side: a circle, or a capsule.
  for (int y = 0; y < c.h; y++)
    for (int x = 0; x < c.w; x++) {
      const double px = std::clamp(x + 0.5, r, c.w - r), py = std::clamp(y + 0.5, r, c.h - r);
      const double d = std::hypot(x + 0.5 - px, y + 0.5 - py);
      const float keep = float(std::clamp(r - d + 0.5, 0.0, 1.0));
      float* p = c.at(x, y);
      for (int i = 0; i < 4; i++) p[i] *= keep;
    }
  return c.image();
}

PLMUIImagePtr PLMImage::addBorderToImage(const PLMUIImagePtr& image, double borderWidth) {
  if (!isBitmap(image)) return image;
  const PLMSize s = image->size();
  Canvas c = Canvas::points({s.width + 2 * borderWidth, s.height + 2 * borderWidth}, image->scale());
  draw(c, *image, borderWidth * c.scale, borderWidth * c.scale);
  return c.image();
}

PLMUIImagePtr PLMImage::automaticAddBorderToImage(const PLMUIImagePtr& image, double factor) {
  if (!image) return image;
  const double b = calculateBorderWidth(image), W = image->size().width;
  const double target = std::trunc(factor * (W - 2 * b));
  const double add = std::trunc(target - b);
  if (b >= target || add <= 0) return image;
  return addBorderToImage(image, add);
}

bool PLMImage::hasAlpha(const PLMUIImagePtr& image) {
  // Bitmaps here are RGBA with the alpha last, not premultiplied.
  return isBitmap(image);
}

PLMUIImagePtr PLMImage::resizableImageWithCenterPixelStretch(const PLMUIImagePtr& image) {
  if (!image) return nullptr;
  PLMSize s = image->size();
  double top = std::floor(s.height / 2), left = std::floor(s.width / 2);
  return image->resizableImage({top, left, s.height - top - 1, s.width - left - 1}, PLMUIImage::ResizingMode::Stretch);
}

PLMUIImagePtr PLMImage::smoothCornerMaskTopLeftImage() {
  // A 16-point corner of a squircle (exponent 5), white outside the curve.
  static const PLMUIImagePtr image = [] {
    constexpr int kSide = 32;  // pixels at scale 2
    std::vector<uint8_t> rgba(kSide * kSide * 4);
    for (int y = 0; y < kSide; y++)
      for (int x = 0; x < kSide; x++) {
        const double u = 1 - (x + 0.5) / kSide, v = 1 - (y + 0.5) / kSide;
        const bool outside = std::pow(u, 5) + std::pow(v, 5) > 1;
        uint8_t* p = &rgba[size_t(y * kSide + x) * 4];
        p[0] = p[1] = p[2] = outside ? 255 : 0;
        p[3] = 255;
      }
    return PLMUIImage::bitmap(kSide, kSide, 2, std::move(rgba));
  }();
  return image;
}

PLMImageBorderInfo PLMImage::calculateBorderInfo(const PLMUIImagePtr& image, double tolerance) {
  PLMImageBorderInfo info;
  if (!isBitmap(image)) return info;
  const int w = image->pixelWidth(), h = image->pixelHeight();
  if (w < 2 || h < 2) return info;
  const std::vector<uint8_t>& px = image->pixels();
  auto read = [&](int x, int y) {
    const uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  const double limit = tolerance * 255;
  auto same = [&](const std::array<int, 4>& a, const std::array<int, 4>& b) {
    for (int i = 0; i < 4; i++)
      if (tolerance == 0 ? a[i] != b[i] : std::abs(a[i] - b[i]) > limit) return false;
    return true;
  };
  const auto reference = read(0, 0);
  if (!same(read(w - 1, 0), reference) || !same(read(0, h - 1), reference) || !same(read(w - 1, h - 1), reference))
    return info;
  auto rowPlain = [&](int y) {
    for (int x = 0; x < w; x++)
      if (!same(read(x, y), reference)) return false;
    return true;
  };
  auto columnPlain = [&](int x) {
    for (int y = 0; y < h; y++)
      if (!same(read(x, y), reference)) return false;
    return true;
  };
  int top = 0, bottom = 0, left = 0, right = 0;
  while (top < h / 2 && rowPlain(top)) top++;
  for (int y = h - 1; y >= h / 2 && rowPlain(y); y--) bottom++;
  while (left < w / 2 && columnPlain(left)) left++;
  for (int x = w - 1; x >= w / 2 && columnPlain(x); x--) right++;
  const double s = image->scale() > 0 ? image->scale() : 1;
  info.top = top / s, info.bottom = bottom / s, info.left = left / s, info.right = right / s;
  info.width = std::min({info.top, info.bottom, info.left, info.right});
  const double pixelPoint = 1 / s;
  info.uniform = std::fabs(info.top - info.bottom) <= pixelPoint && std::fabs(info.left - info.right) <= pixelPoint &&
                 std::fabs(info.top - info.left) <= pixelPoint;
  return info;
}
