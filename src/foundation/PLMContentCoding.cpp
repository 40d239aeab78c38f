#include "foundation/PLMContentCoding.h"

#include <zlib.h>

#include "platform/PLMStrings.h"

namespace {

// windowBits 31: gzip members one after the other; 15: a zlib stream; -15: raw deflate.
std::optional<PLMData> inflated(PLMBytes input, int windowBits, size_t limit) {
  z_stream stream{};
  if (inflateInit2(&stream, windowBits) != Z_OK) return std::nullopt;
  stream.next_in = const_cast<Bytef*>(input.data());
  stream.avail_in = uInt(input.size());
  PLMData out;
  uint8_t buffer[16384];
  bool whole = false;
  for (;;) {
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    const int result = inflate(&stream, Z_NO_FLUSH);
    out.insert(out.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
    if (out.size() > limit) break;
    if (result == Z_STREAM_END) {
      if (windowBits == 31 && stream.avail_in > 0 && inflateReset(&stream) == Z_OK) continue;
      whole = true;
      break;
    }
    if (result != Z_OK) break;
  }
  inflateEnd(&stream);
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace

std::optional<PLMData> plm_decodeContentCoding(std::string_view coding, PLMBytes data, size_t limit) {
  const std::string name = plm_lowercase(plm_trimSpacesAndTabs(coding));
  if (name.empty() || name == "identity") {
    if (data.size() > limit) return std::nullopt;
    return PLMData(data.begin(), data.end());
  }
  if (name == "gzip" || name == "x-gzip") {
    if (data.size() < 2 || data[0] != 0x1f || data[1] != 0x8b) return PLMData(data.begin(), data.end());
    return inflated(data, 31, limit);
  }
  if (name == "deflate") {
    // A zlib header: compression method 8 and a check value that divides the pair by 31.
    const bool zlib = data.size() >= 2 && (data[0] & 0x0f) == 8 && ((data[0] << 8) | data[1]) % 31 == 0;
    return inflated(data, zlib ? 15 : -15, limit);
  }
  if (name == "br") return PLMEncoding::brotliDecompressed(data, limit);
  if (name == "zstd") return PLMEncoding::zstdDecompressed(data, limit);
  return std::nullopt;
}
