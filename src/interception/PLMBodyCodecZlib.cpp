// gzip and deflate bodies through zlib.
#include <zlib.h>

#include <cmath>
#include <memory>

#include "foundation/PLMMEMHelper.h"
#include "interception/PLMBodyCodec.h"
#include "interception/PLMZlibCoding.h"

namespace {

constexpr size_t kInflateStep = 32768;

struct PoolBlock {
  explicit PoolBlock(size_t size) : bytes(static_cast<uint8_t*>(plm_mem_malloc(size))), size(size) {}
  ~PoolBlock() { plm_mem_free(bytes); }
  uint8_t* bytes;
  size_t size;
};

int windowBitsOf(PLMZlibCoding::Framing framing) {
  switch (framing) {
    case PLMZlibCoding::Framing::GzipOrZlib:
      return 15 + 32;  // header detected automatically
    case PLMZlibCoding::Framing::Zlib:
      return 15;
    case PLMZlibCoding::Framing::Raw:
      return -15;
    case PLMZlibCoding::Framing::Gzip:
      return 15 + 16;
  }
  return 15;
}

class GzipCodec final : public PLMBodyCodec {
 public:
  bool decode(Bytes input, PLMSpillableDataSink& sink) const override {
    if (!PLMZlibCoding::isGzipped(input)) return false;
    // A damaged end keeps the bytes before it: whatever the last code, the output
    // stands once the stream ends cleanly.
    return PLMZlibCoding::inflate(input, PLMZlibCoding::Framing::GzipOrZlib, sink, nullptr);
  }
  std::optional<PLMData> encode(Bytes input) const override {
    return PLMZlibCoding::deflate(input, PLMZlibCoding::Framing::Gzip, Z_DEFAULT_COMPRESSION);
  }
};

class DeflateCodec final : public PLMBodyCodec {
 public:
  bool decode(Bytes input, PLMSpillableDataSink& sink) const override {
    if (input.empty()) return false;
    // As for gzip, a cut stream keeps what came before the cut: zlib ends it with
    // Z_BUF_ERROR, and only a data error refuses the stream.
    int last = Z_OK;
    if (PLMZlibCoding::inflate(input, PLMZlibCoding::Framing::Zlib, sink, &last) && last != Z_DATA_ERROR) return true;
    if (sink.exceededLimit()) return false;
    // Many servers send raw deflate under "deflate": try the bare stream.
    sink.reset();
    return PLMZlibCoding::inflate(input, PLMZlibCoding::Framing::Raw, sink, &last) && last != Z_DATA_ERROR;
  }
  std::optional<PLMData> encode(Bytes input) const override {
    if (input.empty()) return PLMData();
    return PLMZlibCoding::deflate(input, PLMZlibCoding::Framing::Zlib, Z_DEFAULT_COMPRESSION);
  }
};

}  // namespace

bool PLMZlibCoding::isGzipped(std::span<const uint8_t> input) {
  return input.size() >= 2 && input[0] == 0x1F && input[1] == 0x8B;
}

bool PLMZlibCoding::inflate(std::span<const uint8_t> input, Framing framing, PLMSpillableDataSink& sink,
                            int* lastCode) {
  z_stream stream{};
  if (inflateInit2(&stream, windowBitsOf(framing)) != Z_OK) return false;
  PoolBlock block(kInflateStep);
  if (!block.bytes) {
    inflateEnd(&stream);
    return false;
  }
  // zlib takes at most 4 GiB per call: feed larger inputs in turns.
  size_t offset = 0;
  int code = Z_OK;
  bool stored = true;
  for (;;) {
    if (stream.avail_in == 0 && offset < input.size()) {
      const size_t n = std::min<size_t>(input.size() - offset, UINT32_MAX);
      stream.next_in = const_cast<Bytef*>(input.data() + offset);
      stream.avail_in = static_cast<uInt>(n);
      offset += n;
    }
    stream.next_out = block.bytes;
    stream.avail_out = static_cast<uInt>(block.size);
    code = ::inflate(&stream, Z_SYNC_FLUSH);
    const size_t produced = block.size - stream.avail_out;
    if (produced > 0 && !sink.appendBytes(block.bytes, produced)) {
      stored = false;
      break;
    }
    if (code != Z_OK) break;
  }
  const bool ended = inflateEnd(&stream) == Z_OK;
  if (lastCode) *lastCode = code;
  return stored && ended;
}

std::optional<PLMData> PLMZlibCoding::deflate(std::span<const uint8_t> input, Framing framing, int level) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, windowBitsOf(framing), 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::nullopt;
  PLMData out(deflateBound(&stream, static_cast<uLong>(input.size())));
  stream.next_in = const_cast<Bytef*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int code = ::deflate(&stream, Z_FINISH);
  out.resize(out.size() - stream.avail_out);
  deflateEnd(&stream);
  if (code != Z_STREAM_END) return std::nullopt;
  return out;
}

int PLMZlibCoding::levelFromFraction(double level) {
  if (level < 0) return Z_DEFAULT_COMPRESSION;
  return static_cast<int>(std::lround(std::min(level, 1.0) * 9));
}

const PLMBodyCodec& plm_gzipBodyCodec() {
  static const GzipCodec& codec = *new GzipCodec();
  return codec;
}

const PLMBodyCodec& plm_deflateBodyCodec() {
  static const DeflateCodec& codec = *new DeflateCodec();
  return codec;
}
