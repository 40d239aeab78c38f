// Images from outside: policy and server icons downloaded from the user's URLs, the
// images a user hands the QR scanner, and the pictures captured bodies hold. The bytes go
// through the icon decoder (PNG, JPEG, WebP), its pixels, the border measure, the QR
// reader, and the captured body's picture (a GIF's middle frame).
//
// Invariants: an image that decodes has a size and a format; its pixels are none or
// exactly width x height x 4 bytes (none past 4096 on a side); the border measure stays
// within half the shorter side; the QR reader calls the bytes an image exactly when
// they decode with pixels; a captured body's picture is the icon decoder's image, or a
// GIF's frame as a PNG of the GIF's size.
#include <cstddef>
#include <cstdint>

#include "hub/PLMCapturedBody.h"
#include "hub/PLMCodeScan.h"
#include "hub/PLMIconImage.h"

namespace fuzz_images {

void check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace fuzz_images

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fuzz_images::check;
  const PLMData bytes(data, data + size);
  const auto picture = PLMCapturedBody::image(bytes);
  const auto image = PLMIconImage::decode(bytes);
  if (picture && !image) {
    check(picture->format == "png" && picture->width > 0 && picture->height > 0);
    const auto frame = PLMIconImage::decode(picture->bytes);
    check(frame && frame->width == picture->width && frame->height == picture->height);
  }
  bool isImage = true;
  const auto text = PLMCodeScan::decodeImage(bytes, &isImage);
  if (!image) {
    check(!isImage && !text);
    return 0;
  }
  check(image->width > 0 && image->height > 0);
  check(image->format == "png" || image->format == "jpeg" || image->format == "webp");
  const auto pixels = image->rgbaPixels();
  check(pixels.empty() || pixels.size() == size_t(image->width) * image->height * 4);
  if (!pixels.empty()) check(image->width <= 4096 && image->height <= 4096);
  check(isImage == !pixels.empty());
  const uint32_t border = PLMIconImage::existingBorder(*image);
  check(border <= std::min(image->width, image->height) / 2);
  const auto bordered = PLMIconImage::withAutomaticBorder(*image, 0.1);
  check(bordered.border >= 0 && bordered.width == image->width && bordered.height == image->height);
  return 0;
}
