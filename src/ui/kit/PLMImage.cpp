#include "ui/kit/PLMImage.h"

#include <cmath>

PLMUIImagePtr PLMImage::resizableImageWithCenterPixelStretch(const PLMUIImagePtr& image) {
  if (!image) return nullptr;
  PLMSize s = image->size();
  double top = std::floor(s.height / 2), left = std::floor(s.width / 2);
  return image->resizableImage({top, left, s.height - top - 1, s.width - left - 1}, PLMUIImage::ResizingMode::Stretch);
}
