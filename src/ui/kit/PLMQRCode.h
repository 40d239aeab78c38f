#pragma once
// A QR code of a text as an image to share: the text's UTF-8 bytes at error correction
// level M, dark modules black on white, each module `scale` pixels square, inside the
// four-module quiet zone readers need.
#include <string>

#include "ui/platform/PLMUIImage.h"

struct PLMQRCode {
  // The scales the share links use: a resource link is long, a server link short.
  static constexpr int kResourceLinkScale = 8;
  static constexpr int kServerLinkScale = 20;
  static constexpr int kQuietZone = 4;

  // None when the text does not fit in a QR code or the scale is not positive.
  static PLMUIImagePtr imageOf(const std::string& text, int scale);
};
