#pragma once
// An icon as the state hub hands it to the screens: the image bytes as they came (PNG,
// JPEG or WebP), their size in points (one pixel a point), and the transparent border
// the screen draws around them; or a system symbol by name. Screens render it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMValue.h"

struct PLMIconImage {
  PLMData bytes;
  std::string format;  // "png", "jpeg", "webp"; empty for a symbol
  uint32_t width = 0, height = 0;
  double border = 0;       // transparent border in points, on every side
  std::string symbolName;  // a system symbol (path "name.system"), drawn white at 24 points

  // The image the bytes hold, when they decode as PNG, JPEG or WebP; nullopt otherwise.
  static std::optional<PLMIconImage> decode(const PLMData& bytes);
  // The width of the uniform edge the image already has: how many outer rings share
  // the top-left pixel's colour exactly. Needs the pixels: 0 when they do not decode.
  static uint32_t existingBorder(const PLMIconImage& image);
  // The border after automaticAddBorderToImage: factor x (width - 2 x existing border),
  // truncated; the image unchanged when that is not larger than the existing border.
  static PLMIconImage withAutomaticBorder(PLMIconImage image, double factor);
  // The decoded pixels as RGBA rows (width x height x 4 bytes); empty when the bytes do
  // not decode (a symbol has none).
  std::vector<uint8_t> rgbaPixels() const;
  // Icons of servers, policies and tasks are 108 or 144 points square.
  bool hasIconSize() const { return width == height && (width == 108 || width == 144); }
};
