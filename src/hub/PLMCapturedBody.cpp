#include "hub/PLMCapturedBody.h"

#include <gif_lib.h>
#include <lz4frame.h>
#include <lzma.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace PLMCapturedBody {
namespace {

// As the icon decoder: a larger canvas is refused before its pixels are allocated.
constexpr int kMaximumSide = 4096;
constexpr uint64_t kLZMAMemoryLimit = uint64_t(256) << 20;

struct GIFReader {
  const uint8_t* data;
  size_t size;
  size_t position = 0;
};

int readGIF(GifFileType* gif, GifByteType* into, int length) {
  auto* reader = static_cast<GIFReader*>(gif->UserData);
  const size_t n = std::min(size_t(std::max(length, 0)), reader->size - reader->position);
  std::memcpy(into, reader->data + reader->position, n);
  reader->position += n;
  return int(n);
}

struct GIFClose {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

std::optional<PLMData> pngBytes(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) return std::nullopt;
  PLMData out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) return std::nullopt;
  out.resize(size);
  return out;
}

}  // namespace

std::optional<PLMData> lz4Decoded(PLMBytes data, size_t limit) {
  LZ4F_dctx* context = nullptr;
  if (LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION))) return std::nullopt;
  std::unique_ptr<LZ4F_dctx, decltype(&LZ4F_freeDecompressionContext)> owner(context, LZ4F_freeDecompressionContext);
  PLMData out;
  std::vector<uint8_t> chunk(64 * 1024);
  size_t position = 0;
  size_t expected = 1;  // what the decoder still wants; 0 once a frame has ended
  while (position < data.size()) {
    size_t produced = chunk.size();
    size_t consumed = data.size() - position;
    expected = LZ4F_decompress(context, chunk.data(), &produced, data.data() + position, &consumed, nullptr);
    if (LZ4F_isError(expected)) return std::nullopt;
    if (produced > limit - std::min(limit, out.size())) return std::nullopt;
    out.insert(out.end(), chunk.begin(), chunk.begin() + long(produced));
    position += consumed;
    if (consumed == 0 && produced == 0) return std::nullopt;
  }
  // Output the decoder still holds once all input is in.
  while (expected != 0) {
    size_t produced = chunk.size();
    size_t consumed = 0;
    expected = LZ4F_decompress(context, chunk.data(), &produced, nullptr, &consumed, nullptr);
    if (LZ4F_isError(expected) || produced == 0) break;
    if (produced > limit - std::min(limit, out.size())) return std::nullopt;
    out.insert(out.end(), chunk.begin(), chunk.begin() + long(produced));
  }
  if (expected != 0) return std::nullopt;  // cut short inside a frame
  return out;
}

std::optional<PLMData> lzmaDecoded(PLMBytes data, size_t limit) {
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_auto_decoder(&stream, kLZMAMemoryLimit, LZMA_CONCATENATED) != LZMA_OK) return std::nullopt;
  std::unique_ptr<lzma_stream, decltype(&lzma_end)> owner(&stream, lzma_end);
  PLMData out;
  std::vector<uint8_t> chunk(64 * 1024);
  stream.next_in = data.data();
  stream.avail_in = data.size();
  for (;;) {
    stream.next_out = chunk.data();
    stream.avail_out = chunk.size();
    const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
    const size_t produced = chunk.size() - stream.avail_out;
    if (produced > limit - std::min(limit, out.size())) return std::nullopt;
    out.insert(out.end(), chunk.begin(), chunk.begin() + long(produced));
    if (result == LZMA_STREAM_END) return out;
    if (result != LZMA_OK) return std::nullopt;
  }
}

std::optional<PLMIconImage> gifMiddleFrame(const PLMData& bytes) {
  if (bytes.size() < 6 || std::memcmp(bytes.data(), "GIF8", 4) != 0) return std::nullopt;
  GIFReader reader{bytes.data(), bytes.size()};
  int error = 0;
  std::unique_ptr<GifFileType, GIFClose> gif(DGifOpen(&reader, readGIF, &error));
  if (!gif) return std::nullopt;
  const int width = gif->SWidth, height = gif->SHeight;
  if (width <= 0 || height <= 0 || width > kMaximumSide || height > kMaximumSide) return std::nullopt;
  if (DGifSlurp(gif.get()) != GIF_OK || gif->ImageCount <= 0) return std::nullopt;
  const int target = gif->ImageCount / 2;

  std::vector<uint8_t> canvas(size_t(width) * size_t(height) * 4, 0);
  std::vector<uint8_t> kept;
  // A frame's rectangle clipped to the canvas, and a walk over its pixels.
  auto eachPixel = [&](const GifImageDesc& d, auto&& visit) {
    for (int y = std::max(0, -d.Top); y < d.Height && d.Top + y < height; y++)
      for (int x = std::max(0, -d.Left); x < d.Width && d.Left + x < width; x++)
        visit(size_t(y) * size_t(d.Width) + size_t(x), (size_t(d.Top + y) * size_t(width) + size_t(d.Left + x)) * 4);
  };
  for (int i = 0; i <= target; i++) {
    const SavedImage& frame = gif->SavedImages[i];
    const GifImageDesc& desc = frame.ImageDesc;
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    DGifSavedExtensionToGCB(gif.get(), i, &control);
    const ColorMapObject* colors = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!colors || !frame.RasterBits) return std::nullopt;
    if (i < target && control.DisposalMode == DISPOSE_PREVIOUS) kept = canvas;
    eachPixel(desc, [&](size_t from, size_t to) {
      const int index = frame.RasterBits[from];
      if (index == control.TransparentColor || index >= colors->ColorCount) return;
      const GifColorType& c = colors->Colors[index];
      canvas[to] = c.Red;
      canvas[to + 1] = c.Green;
      canvas[to + 2] = c.Blue;
      canvas[to + 3] = 255;
    });
    if (i == target) break;
    // What the frame leaves for the next one: the background (transparent, as browsers
    // draw it) or the canvas as it was before the frame.
    if (control.DisposalMode == DISPOSE_BACKGROUND)
      eachPixel(desc, [&](size_t, size_t to) { std::memset(&canvas[to], 0, 4); });
    else if (control.DisposalMode == DISPOSE_PREVIOUS)
      canvas = kept;
  }
  auto png = pngBytes(uint32_t(width), uint32_t(height), canvas);
  if (!png) return std::nullopt;
  return PLMIconImage::decode(*png);
}

std::optional<PLMIconImage> image(const PLMData& bytes) {
  if (auto decoded = PLMIconImage::decode(bytes)) return decoded;
  return gifMiddleFrame(bytes);
}

}  // namespace PLMCapturedBody
