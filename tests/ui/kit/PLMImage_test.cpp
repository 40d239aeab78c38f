// The kit's generated images and the measurement of an image's plain margin.
#include "ui/kit/PLMImage.h"

#include <gtest/gtest.h>

#include "ui/kit/PLMWireframePanel.h"

namespace {

using RGBA = std::array<uint8_t, 4>;

// A w x h bitmap of `outer` with an inner rectangle of `inner` inset by the margins
// (top, right, bottom, left) in pixels.
PLMUIImagePtr framedBitmap(int w, int h, double scale, RGBA outer, RGBA inner, std::array<int, 4> margin) {
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const bool in = y >= margin[0] && x < w - margin[1] && y < h - margin[2] && x >= margin[3];
      const RGBA& c = in ? inner : outer;
      std::copy(c.begin(), c.end(), px.begin() + (size_t(y) * size_t(w) + size_t(x)) * 4);
    }
  return PLMUIImage::bitmap(w, h, scale, std::move(px));
}

RGBA pixelAt(const PLMUIImagePtr& image, int x, int y) {
  const uint8_t* p = &image->pixels()[(size_t(y) * size_t(image->pixelWidth()) + size_t(x)) * 4];
  return {p[0], p[1], p[2], p[3]};
}

constexpr RGBA kWhite{255, 255, 255, 255}, kRed{200, 0, 0, 255}, kClear{0, 0, 0, 0};

}  // namespace

TEST(PLMImageTest, BorderMeasurement) {
  struct Case {
    const char* name;
    PLMUIImagePtr image;
    double tolerance;
    PLMImageBorderInfo expected;
  };
  // A plain image: the bands meet in the middle, the far side one row wider when odd.
  auto plain = [](int w, int h, double scale) { return framedBitmap(w, h, scale, kWhite, kWhite, {0, 0, 0, 0}); };
  std::vector<uint8_t> corner(4 * 4 * 4, 255);
  corner[3 * 4 * 4 + 3 * 4 + 1] = 0;  // the bottom-right corner differs
  const Case cases[] = {
      {"plain 6x4", plain(6, 4, 1), 0, {2, 2, 3, 3, 2, true}},
      {"plain 5x5, odd", plain(5, 5, 1), 0, {2, 3, 2, 3, 2, true}},
      {"plain 10x4: bands too different", plain(10, 4, 1), 0, {2, 2, 5, 5, 2, false}},
      {"plain 8x8 at scale 2", plain(8, 8, 2), 0, {2, 2, 2, 2, 2, true}},
      {"margins 1,2,3,4", framedBitmap(20, 20, 1, kWhite, kRed, {1, 2, 3, 4}), 0, {1, 3, 4, 2, 1, false}},
      {"corners differ", PLMUIImage::bitmap(4, 4, 1, corner), 0, {}},
      {"one pixel wide", plain(1, 9, 1), 0, {}},
      {"near colour within tolerance",
       framedBitmap(10, 10, 1, kWhite, {250, 250, 250, 255}, {2, 2, 2, 2}),
       0.05,
       {5, 5, 5, 5, 5, true}},
      {"near colour, exact",
       framedBitmap(10, 10, 1, kWhite, {250, 250, 250, 255}, {2, 2, 2, 2}),
       0,
       {2, 2, 2, 2, 2, true}},
      {"no bitmap", PLMUIImage::named("check-mark"), 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PLMImageBorderInfo info = PLMImage::calculateBorderInfo(c.image, c.tolerance);
    EXPECT_EQ(info.top, c.expected.top);
    EXPECT_EQ(info.bottom, c.expected.bottom);
    EXPECT_EQ(info.left, c.expected.left);
    EXPECT_EQ(info.right, c.expected.right);
    EXPECT_EQ(info.width, c.expected.width);
    EXPECT_EQ(info.uniform, c.expected.uniform);
  }
}

TEST(PLMImageTest, AutomaticMarginTopsUpThePlainBand) {
  struct Case {
    const char* name;
    PLMUIImagePtr image;
    double expectedSide;  // points; 0: the same image back
  };
  std::vector<uint8_t> mixed(40 * 40 * 4, 255);
  mixed[3] = 0;  // the top-left corner differs from the others
  const Case cases[] = {
      {"no margin: the full quarter", PLMUIImage::bitmap(40, 40, 1, mixed), 60},
      {"4-point margin topped up to 8", framedBitmap(40, 40, 1, kClear, kRed, {4, 4, 4, 4}), 48},
      {"a margin wider than the target", framedBitmap(40, 40, 1, kClear, kRed, {15, 15, 15, 15}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = PLMImage::automaticAddBorderToImage(c.image, 0.25);
    if (c.expectedSide == 0) {
      EXPECT_EQ(out, c.image);
      continue;
    }
    EXPECT_EQ(out->size().width, c.expectedSide);
    EXPECT_EQ(out->size().height, c.expectedSide);
    const int added = int(c.expectedSide - 40) / 2;
    EXPECT_EQ(pixelAt(out, 0, 0)[3], 0);
    EXPECT_EQ(pixelAt(out, added + 20, added + 20), pixelAt(c.image, 20, 20));
  }
}

TEST(PLMImageTest, NamedImagesAreMadeOnceAndUnknownNamesGiveNothing) {
  EXPECT_EQ(PLMImage::imageNamed("gradient-diagonal-cyan"), nullptr);
  const PLMSize m = PLMWireframePanel::menuItemSize();
  const double side = std::floor(m.width), tall = std::floor(m.height),
               shadow = 2 * PLMWireframePanel::menuShadowRadius();
  auto dark = PLMImage::imageNamed("gradient-diagonal-dark-black");
  ASSERT_TRUE(dark);
  EXPECT_EQ(dark, PLMImage::imageNamed("gradient-diagonal-dark-black"));
  EXPECT_EQ(dark->size().width, side + 2 * shadow);
  EXPECT_EQ(dark->size().height, tall + 2 * shadow);
  // One plain colour inside the tile, with its shadow outside and clear corners.
  const int cx = dark->pixelWidth() / 2, cy = dark->pixelHeight() / 2;
  EXPECT_EQ(pixelAt(dark, cx, cy), (RGBA{53, 59, 80, 255}));
  EXPECT_EQ(pixelAt(dark, cx + 30, cy + 10), (RGBA{53, 59, 80, 255}));
  const int inset = int(shadow * PLMImage::kScreenScale);
  EXPECT_LT(pixelAt(dark, inset, inset)[3], 255);  // the cut corner
  EXPECT_GT(pixelAt(dark, cx, inset - 6)[3], 0);   // shadow above the tile
  EXPECT_EQ(pixelAt(dark, 0, 0)[3], 0);

  auto blue = PLMImage::imageNamed("gradient-diagonal-blue");
  ASSERT_TRUE(blue);
  // From the light top-left to the dark bottom-right.
  const RGBA early = pixelAt(blue, inset + 20, inset + 20);
  const RGBA late = pixelAt(blue, blue->pixelWidth() - inset - 20, blue->pixelHeight() - inset - 20);
  EXPECT_GT(early[1], late[1]);

  auto highlighted = PLMImage::imageNamed("gradient-diagonal-highlighted-background");
  ASSERT_TRUE(highlighted);
  EXPECT_EQ(highlighted->size().width, side);  // no shadow

  auto strip = PLMImage::imageNamed("top-bar-shadow");
  ASSERT_TRUE(strip);
  EXPECT_EQ(strip->size().width, PLMWireframePanel::topBarShadowImageWidth());
  EXPECT_EQ(strip->size().height, 10);
  // The soft shadow hangs below a bar above the strip: dark at the top, fading down.
  const int x = strip->pixelWidth() / 2;
  EXPECT_GT(pixelAt(strip, x, 0)[3], pixelAt(strip, x, strip->pixelHeight() - 1)[3]);
  EXPECT_LE(pixelAt(strip, x, 0)[3], uint8_t(std::lround(0.36 * 255)));
}

TEST(PLMImageTest, TransformsOfBitmaps) {
  auto red = framedBitmap(10, 10, 1, kRed, kRed, {0, 0, 0, 0});
  // A 1 x 1 point image stretches nothing.
  auto dot = PLMImage::resizableImageWithCenterPixelStretch(framedBitmap(1, 1, 1, kRed, kRed, {0, 0, 0, 0}));
  ASSERT_TRUE(dot && dot->capInsets());
  EXPECT_EQ(*dot->capInsets(), (PLMEdgeInsets{0, 0, 0, 0}));
  EXPECT_EQ(PLMImage::resizableImageWithCenterPixelStretch(nullptr), nullptr);

  auto bordered = PLMImage::addBorderToImage(red, 3);
  EXPECT_EQ(bordered->size(), (PLMSize{16, 16}));
  EXPECT_EQ(pixelAt(bordered, 1, 1)[3], 0);
  EXPECT_EQ(pixelAt(bordered, 8, 8), kRed);

  auto circle = PLMImage::circleImageWithImage(red);
  EXPECT_EQ(pixelAt(circle, 0, 0)[3], 0);
  EXPECT_EQ(pixelAt(circle, 5, 5), kRed);
  EXPECT_GT(pixelAt(circle, 0, 5)[3], 200);  // the edge, at its middle

  // Black keeps, white cuts.
  auto mask = framedBitmap(10, 10, 1, kWhite, {0, 0, 0, 255}, {0, 5, 0, 0});
  auto masked = PLMImage::maskImage(red, mask);
  EXPECT_EQ(pixelAt(masked, 2 * 2, 2 * 2), kRed);
  EXPECT_EQ(pixelAt(masked, 2 * 8, 2 * 8)[3], 0);

  auto shadowed = PLMImage::createShadowImage(red, {0, 0, 0, 1}, 3, {0, 2}, 0.5);
  EXPECT_EQ(shadowed->size(), (PLMSize{30, 30}));  // 2 (3 + 2) on every side
  EXPECT_EQ(pixelAt(shadowed, 2 * 15, 2 * 15), kRed);
  EXPECT_GT(pixelAt(shadowed, 2 * 15, 2 * 21)[3], pixelAt(shadowed, 2 * 15, 2 * 8)[3]);  // cast downward

  auto above = PLMImage::createVerticalShadowWithoutOriginalImage(red, {0, 0, 0, 1}, 3, -2, 1);
  EXPECT_EQ(above->size(), (PLMSize{10, 10}));
  EXPECT_GT(pixelAt(above, 10, above->pixelHeight() - 1)[3], pixelAt(above, 10, 0)[3]);

  EXPECT_TRUE(PLMImage::hasAlpha(red));
  EXPECT_FALSE(PLMImage::hasAlpha(PLMUIImage::named("check-mark")));
}
