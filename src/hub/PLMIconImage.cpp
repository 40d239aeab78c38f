#include "hub/PLMIconImage.h"

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kMaximumSide = 4096;

bool startsWith(const PLMData& d, std::initializer_list<uint8_t> prefix) {
  return d.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), d.begin());
}

bool isWebP(const PLMData& d) {
  return d.size() >= 12 && std::memcmp(d.data(), "RIFF", 4) == 0 && std::memcmp(d.data() + 8, "WEBP", 4) == 0;
}

struct JPEGError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void jpegFailed(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JPEGError*>(info->err)->jump, 1);
}

// Decodes a JPEG; `pixels` (RGBA) only when asked for. No object with a destructor
// lives across the jump.
bool decodeJPEG(const PLMData& bytes, uint32_t* width, uint32_t* height, std::vector<uint8_t>* pixels) {
  jpeg_decompress_struct info;
  JPEGError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegFailed;
  std::vector<uint8_t> row;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  *width = info.image_width;
  *height = info.image_height;
  if (pixels && *width <= kMaximumSide && *height <= kMaximumSide) {
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    row.resize(size_t(info.output_width) * 3);
    pixels->assign(size_t(*width) * *height * 4, 0);
    while (info.output_scanline < info.output_height) {
      const uint32_t y = info.output_scanline;
      JSAMPROW rows[1] = {row.data()};
      jpeg_read_scanlines(&info, rows, 1);
      for (uint32_t x = 0; x < *width; x++) {
        uint8_t* p = pixels->data() + (size_t(y) * *width + x) * 4;
        std::memcpy(p, row.data() + size_t(x) * 3, 3);
        p[3] = 255;
      }
    }
    jpeg_finish_decompress(&info);
  }
  jpeg_destroy_decompress(&info);
  return true;
}

bool decodePNG(const PLMData& bytes, uint32_t* width, uint32_t* height, std::vector<uint8_t>* pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
  *width = image.width;
  *height = image.height;
  if (!pixels || image.width > kMaximumSide || image.height > kMaximumSide) {
    png_image_free(&image);
    return true;
  }
  image.format = PNG_FORMAT_RGBA;
  pixels->assign(PNG_IMAGE_SIZE(image), 0);
  const bool ok = png_image_finish_read(&image, nullptr, pixels->data(), 0, nullptr);
  png_image_free(&image);
  return ok;
}

bool decodeWebP(const PLMData& bytes, uint32_t* width, uint32_t* height, std::vector<uint8_t>* pixels) {
  int w = 0, h = 0;
  if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h)) return false;
  *width = uint32_t(w);
  *height = uint32_t(h);
  if (!pixels || *width > kMaximumSide || *height > kMaximumSide) return true;
  uint8_t* rgba = WebPDecodeRGBA(bytes.data(), bytes.size(), &w, &h);
  if (!rgba) return false;
  pixels->assign(rgba, rgba + size_t(w) * size_t(h) * 4);
  WebPFree(rgba);
  return true;
}

bool decodeAny(const PLMData& bytes, std::string* format, uint32_t* width, uint32_t* height,
               std::vector<uint8_t>* pixels) {
  if (startsWith(bytes, {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a}))
    return *format = "png", decodePNG(bytes, width, height, pixels);
  if (startsWith(bytes, {0xff, 0xd8, 0xff})) return *format = "jpeg", decodeJPEG(bytes, width, height, pixels);
  if (isWebP(bytes)) return *format = "webp", decodeWebP(bytes, width, height, pixels);
  return false;
}

}  // namespace

std::optional<PLMIconImage> PLMIconImage::decode(const PLMData& bytes) {
  PLMIconImage image;
  if (!decodeAny(bytes, &image.format, &image.width, &image.height, nullptr) || !image.width || !image.height)
    return std::nullopt;
  image.bytes = bytes;
  return image;
}

std::vector<uint8_t> PLMIconImage::rgbaPixels() const {
  std::string decodedFormat;
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> pixels;
  if (!decodeAny(bytes, &decodedFormat, &w, &h, &pixels) || pixels.size() < size_t(w) * h * 4) return {};
  return pixels;
}

uint32_t PLMIconImage::existingBorder(const PLMIconImage& image) {
  std::string format;
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> pixels;
  if (!decodeAny(image.bytes, &format, &w, &h, &pixels) || pixels.size() < size_t(w) * h * 4 || !w || !h) return 0;
  auto at = [&](uint32_t x, uint32_t y) { return pixels.data() + (size_t(y) * w + x) * 4; };
  const uint8_t* corner = at(0, 0);
  auto same = [&](uint32_t x, uint32_t y) { return std::memcmp(at(x, y), corner, 4) == 0; };
  uint32_t rings = 0;
  for (; rings < std::min(w, h) / 2; rings++) {
    const uint32_t k = rings, right = w - 1 - k, bottom = h - 1 - k;
    bool uniform = true;
    for (uint32_t x = k; uniform && x <= right; x++) uniform = same(x, k) && same(x, bottom);
    for (uint32_t y = k; uniform && y <= bottom; y++) uniform = same(k, y) && same(right, y);
    if (!uniform) break;
  }
  return rings;
}

PLMIconImage PLMIconImage::withAutomaticBorder(PLMIconImage image, double factor) {
  const uint32_t existing = existingBorder(image);
  const double inner = double(image.width) - 2.0 * existing;
  const auto wanted = int64_t(factor * inner);
  if (wanted > int64_t(existing)) image.border = double(wanted - int64_t(existing));
  return image;
}
