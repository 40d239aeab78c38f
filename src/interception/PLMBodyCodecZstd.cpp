// Zstandard bodies through the foundation's streaming decoder and encoder.
#include "foundation/PLMEncoding.h"
#include "interception/PLMBodyCodec.h"

namespace {

class ZstdCodec final : public PLMBodyCodec {
 public:
  bool decode(Bytes input, PLMSpillableDataSink& sink) const override {
    if (input.empty()) return false;
    return PLMEncoding::zstdDecode(input, [&sink](const uint8_t* bytes, size_t n) {
             return sink.appendBytes(bytes, n);
           }) == PLMEncoding::DecodeEnd::Complete;
  }
  std::optional<PLMData> encode(Bytes input) const override {
    if (input.empty()) return PLMData();
    return PLMEncoding::zstdCompressedAtLevel(input, 3);
  }
};

}  // namespace

const PLMBodyCodec& plm_zstdBodyCodec() {
  static const ZstdCodec& codec = *new ZstdCodec();
  return codec;
}
