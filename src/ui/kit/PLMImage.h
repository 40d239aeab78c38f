#pragma once
// Image helpers of the kit.
#include "ui/platform/PLMUIImage.h"

class PLMImage {
 public:
  // The image made resizable so that only its centre row and column of pixels stretch.
  static PLMUIImagePtr resizableImageWithCenterPixelStretch(const PLMUIImagePtr& image);
};
