#pragma once
// The kit's generated artwork and image transforms: the diagonal-gradient tiles of the
// menu grid and the top-bar shadow strip by name (each made once), pure-colour and
// gradient images, corner masks, shadows, circle crops, transparent margins, and the
// measurement of the plain-colour band around an image. Drawing works on bitmaps
// (RGBA pixels); an image without pixels (bundle artwork, symbols) measures as
// nothing and is passed through unchanged where a transform needs its pixels.
// Main thread only: the named slots are not guarded.
#include <string>
#include <vector>

#include "ui/platform/PLMUIColor.h"
#include "ui/platform/PLMUIImage.h"

// The plain-colour band on each side of an image, in points; all zero when the image
// cannot be measured.
struct PLMImageBorderInfo {
  double top = 0, bottom = 0, left = 0, right = 0;
  double width = 0;  // the smallest of the four
  bool uniform = false;
};

class PLMImage {
 public:
  // The scale generated images are drawn at.
  static constexpr double kScreenScale = 2;

  // "gradient-diagonal-<colour>", "gradient-diagonal-highlighted-background" and
  // "top-bar-shadow" made here; any other name is the bundle's artwork
  // (PLMUIImage::named), nullptr when there is none.
  static PLMUIImagePtr imageNamed(const std::string& name);
  static PLMUIImagePtr createPureColorImageFromColor(const PLMRGBA& color, PLMSize size);
  // A linear gradient through the colours from the top-left to the bottom-right corner.
  static PLMUIImagePtr createGradientDiagonalImageWithFrame(PLMRect frame, const std::vector<PLMRGBA>& colors);
  // Black with the corner image drawn into all four corners, mirrored into place.
  static PLMUIImagePtr smoothCornerMaskTopLeft(const PLMUIImagePtr& corner, PLMSize size);
  // The image where the mask is black, cut away where it is white.
  static PLMUIImagePtr maskImage(const PLMUIImagePtr& image, const PLMUIImagePtr& mask);
  static PLMUIImagePtr createShadowImage(const PLMUIImagePtr& image, const PLMRGBA& shadowColor, float shadowRadius,
                                         PLMSize shadowOffset, double shadowOpacity);
  // Only the shadow the image casts below (positive offset) or above it.
  static PLMUIImagePtr createVerticalShadowWithoutOriginalImage(const PLMUIImagePtr& image, const PLMRGBA& shadowColor,
                                                                float shadowRadius, float shadowOffsetY,
                                                                double shadowOpacity);
  static PLMUIImagePtr circleImageWithImage(const PLMUIImagePtr& image);
  static PLMUIImagePtr addBorderToImage(const PLMUIImagePtr& image, double borderWidth);
  // Tops the image's plain margin up to factor x its inner width, in whole points.
  static PLMUIImagePtr automaticAddBorderToImage(const PLMUIImagePtr& image, double factor);
  static bool hasAlpha(const PLMUIImagePtr& image);
  // The image made resizable so that only its centre row and column of pixels stretch.
  static PLMUIImagePtr resizableImageWithCenterPixelStretch(const PLMUIImagePtr& image);
  // The corner shape the tiles are cut with: white outside the rounded corner.
  static PLMUIImagePtr smoothCornerMaskTopLeftImage();

  // `tolerance` 0 compares exactly; otherwise each channel may differ by tolerance x 255.
  static PLMImageBorderInfo calculateBorderInfo(const PLMUIImagePtr& image, double tolerance = 0);
  static double calculateBorderWidth(const PLMUIImagePtr& image) { return calculateBorderInfo(image, 0).width; }
};
