#include "hub/PLMLZFSE.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr uint32_t kEndOfStream = 0x24787662;     // "bvx$"
constexpr uint32_t kUncompressed = 0x2d787662;    // "bvx-"
constexpr uint32_t kCompressedV1 = 0x31787662;    // "bvx1"
constexpr uint32_t kCompressedV2 = 0x32787662;    // "bvx2"
constexpr uint32_t kCompressedLZVN = 0x6e787662;  // "bvxn"
// Blocks of at most this size keep a block's size field far from its limit.
constexpr size_t kBlock = size_t(1) << 24;

uint32_t readLE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void appendLE32(PLMData& out, uint32_t v) {
  out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

bool fail(PLMError* error, const std::string& why) {
  plm_setError(error, kPLMPOSIXErrorDomain, EINVAL, "LZFSE stream: " + why);
  return false;
}

}  // namespace

namespace PLMLZFSE {

PLMData encode(const PLMData& raw) {
  PLMData out;
  out.reserve(raw.size() + raw.size() / kBlock * 8 + 12);
  for (size_t at = 0; at < raw.size(); at += kBlock) {
    const size_t n = std::min(kBlock, raw.size() - at);
    appendLE32(out, kUncompressed);
    appendLE32(out, uint32_t(n));
    out.insert(out.end(), raw.begin() + long(at), raw.begin() + long(at + n));
  }
  appendLE32(out, kEndOfStream);
  return out;
}

std::optional<PLMData> decode(const PLMData& stream, PLMError* error, size_t limit) {
  PLMData out;
  size_t at = 0;
  for (;;) {
    if (stream.size() - at < 4) return fail(error, "it ends without its end mark"), std::nullopt;
    const uint32_t magic = readLE32(stream.data() + at);
    at += 4;
    if (magic == kEndOfStream) return out;
    if (magic == kUncompressed) {
      if (stream.size() - at < 4) return fail(error, "a block is cut"), std::nullopt;
      const size_t n = readLE32(stream.data() + at);
      at += 4;
      if (stream.size() - at < n) return fail(error, "a block is cut"), std::nullopt;
      if (out.size() + n > limit) return fail(error, "it decodes to more than the limit"), std::nullopt;
      out.insert(out.end(), stream.begin() + long(at), stream.begin() + long(at + n));
      at += n;
      continue;
    }
    if (magic == kCompressedV1 || magic == kCompressedV2 || magic == kCompressedLZVN)
      return fail(error, "compressed blocks are not supported"), std::nullopt;
    return fail(error, "an unknown block"), std::nullopt;
  }
}

}  // namespace PLMLZFSE
