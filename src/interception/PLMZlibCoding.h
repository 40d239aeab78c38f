#pragma once
// zlib's three framings as the body codecs use them. Internal to the inspection
// library (the gzip and deflate codecs and the coding facade share it).
#include <cstdint>
#include <optional>
#include <span>

#include "interception/PLMSpillableDataSink.h"
#include "platform/PLMValue.h"

namespace PLMZlibCoding {

enum class Framing { GzipOrZlib, Gzip, Zlib, Raw };

// At least two bytes, 0x1F 0x8B.
bool isGzipped(std::span<const uint8_t> input);
// Inflates with sync flushes until zlib answers anything but "OK"; every step's output
// goes to the sink. True when the sink took everything and the stream ended cleanly;
// the last code is reported (stream end, or a data or buffer error for damaged and
// cut input, which callers judge).
bool inflate(std::span<const uint8_t> input, Framing framing, PLMSpillableDataSink& sink, int* lastCode);
// One deflate with finish into a buffer of the library's bound; memory level 8.
std::optional<PLMData> deflate(std::span<const uint8_t> input, Framing framing, int level);
// zlib's level for a fraction 0..1 (negative: the library's default).
int levelFromFraction(double level);

}  // namespace PLMZlibCoding
