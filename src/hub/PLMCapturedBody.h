#pragma once
// What the capture screens need beyond HTTP's own content codings to show a captured
// body: the LZ4 and LZMA decompressions a "Content-Encoding" list may name, and the
// picture a body holds, an animated GIF included. Stateless; any thread.
#include <cstddef>
#include <optional>

#include "foundation/PLMEncoding.h"
#include "hub/PLMIconImage.h"
#include "platform/PLMValue.h"

namespace PLMCapturedBody {

// LZ4 frames (what the lz4 tool writes; several frames decode as one body). nullopt for
// bytes that are not LZ4 frames, are cut short, or decode past `limit`.
std::optional<PLMData> lz4Decoded(PLMBytes data, size_t limit = PLMEncoding::kDefaultDecompressedSizeLimit);

// An .xz stream or a legacy .lzma file; nullopt as for LZ4.
std::optional<PLMData> lzmaDecoded(PLMBytes data, size_t limit = PLMEncoding::kDefaultDecompressedSizeLimit);

// The frame an animation is shown by: of a GIF with n frames, frame n / 2 (fraction
// dropped), drawn over the frames before it as their disposal leaves the canvas, as
// PNG bytes of the GIF's screen size. nullopt for bytes that are not a whole GIF.
std::optional<PLMIconImage> gifMiddleFrame(const PLMData& bytes);

// The picture a body holds: PNG, JPEG or WebP as they are, else a GIF's middle frame.
std::optional<PLMIconImage> image(const PLMData& bytes);

}  // namespace PLMCapturedBody
