#pragma once
// Images of the view layer: bundle images by name (vector artwork in the resources'
// images folder), symbol images by name and configuration, bitmaps held as RGBA pixels
// (decoded or drawn here) and painted gradients. The browser face draws each kind; the
// headless face reads sizes and pixels. Immutable and shared; any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/platform/PLMUIColor.h"
#include "ui/platform/PLMUIGeometry.h"

class PLMUIImage;
using PLMUIImagePtr = std::shared_ptr<const PLMUIImage>;

struct PLMUIImageSymbolConfiguration {
  enum class Weight : int { UltraLight = 1, Thin, Light, Regular, Medium, Semibold, Bold, Heavy, Black };
  double pointSize = 0;  // 0: the default (17)
  Weight weight = Weight::Regular;
  bool operator==(const PLMUIImageSymbolConfiguration&) const = default;
};

// One linear gradient painted into an image: stops evenly spread from `start` to
// `end` (image points); without extension nothing is painted beyond either end.
struct PLMUIGradientPaint {
  PLMPoint start, end;
  std::vector<PLMRGBA> colors;
  std::vector<double> locations;  // empty: evenly spread
  bool extendBefore = false, extendAfter = false;
};

class PLMUIImage {
 public:
  enum class Kind { Named, Symbol, Bitmap, Gradient, Empty };
  enum class RenderingMode { Automatic, AlwaysOriginal, AlwaysTemplate };
  enum class ResizingMode { Tile, Stretch };

  // A bundle image, or nullptr when the resources have none by that name.
  static PLMUIImagePtr named(const std::string& name);
  // A symbol image; nullptr for an empty name.
  static PLMUIImagePtr systemImage(const std::string& name, PLMUIImageSymbolConfiguration configuration = {});
  // Premultiplied-free RGBA rows, pixelWidth * pixelHeight * 4 bytes.
  static PLMUIImagePtr bitmap(int pixelWidth, int pixelHeight, double scale, std::vector<uint8_t> rgba);
  static PLMUIImagePtr gradient(PLMSize size, double scale, std::vector<PLMUIGradientPaint> paints);
  // An image without content or size.
  static PLMUIImagePtr empty();

  Kind kind() const { return kind_; }
  const std::string& name() const { return name_; }  // Named and Symbol
  PLMSize size() const;
  double scale() const { return scale_; }
  const PLMUIImageSymbolConfiguration& symbolConfiguration() const { return symbol_; }
  bool isSymbolImage() const { return kind_ == Kind::Symbol; }
  RenderingMode renderingMode() const { return rendering_; }
  // Templates are drawn in their view's tint colour (symbols are templates by default).
  bool isTemplate() const;
  const std::optional<PLMEdgeInsets>& capInsets() const { return capInsets_; }
  ResizingMode resizingMode() const { return resizing_; }
  int pixelWidth() const { return pixelWidth_; }
  int pixelHeight() const { return pixelHeight_; }
  const std::vector<uint8_t>& pixels() const { return pixels_; }
  const std::vector<PLMUIGradientPaint>& gradientPaints() const { return paints_; }
  // A number that names this image object for the page.
  uint64_t identifier() const { return identifier_; }

  PLMUIImagePtr resizableImage(PLMEdgeInsets capInsets, ResizingMode mode) const;
  PLMUIImagePtr withRenderingMode(RenderingMode mode) const;
  PLMUIImagePtr withConfiguration(PLMUIImageSymbolConfiguration configuration) const;
  // Bitmap and gradient images as PNG bytes (gradients are painted here); empty otherwise.
  std::vector<uint8_t> pngData() const;
  // The bundle artwork (SVG text) of a named image.
  std::optional<std::string> artwork() const;

  // Images the page fetches by number (bitmaps, gradients) are remembered while alive.
  static void remember(const PLMUIImagePtr& image);
  static PLMUIImagePtr lookup(uint64_t identifier);

  explicit PLMUIImage(Kind kind);
  PLMUIImage(const PLMUIImage& other);

 private:
  Kind kind_;
  uint64_t identifier_;
  std::string name_;
  PLMSize size_;
  double scale_ = 1;
  PLMUIImageSymbolConfiguration symbol_;
  RenderingMode rendering_ = RenderingMode::Automatic;
  std::optional<PLMEdgeInsets> capInsets_;
  ResizingMode resizing_ = ResizingMode::Tile;
  int pixelWidth_ = 0, pixelHeight_ = 0;
  std::vector<uint8_t> pixels_;
  std::vector<PLMUIGradientPaint> paints_;
};

// The folder of the bundle images.
std::string PLMUIImageResourceDirectory();
