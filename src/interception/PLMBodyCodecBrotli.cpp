// Brotli bodies ("br") through the foundation's streaming decoder and encoder.
#include "foundation/PLMEncoding.h"
#include "interception/PLMBodyCodec.h"

namespace {

class BrotliCodec final : public PLMBodyCodec {
 public:
  bool decode(Bytes input, PLMSpillableDataSink& sink) const override {
    // Only a stream the decoder finishes counts: a cut one is no body.
    return PLMEncoding::brotliDecode(input, [&sink](const uint8_t* bytes, size_t n) {
             return sink.appendBytes(bytes, n);
           }) == PLMEncoding::DecodeEnd::Complete;
  }
  std::optional<PLMData> encode(Bytes input) const override {
    if (input.empty()) return PLMData();
    return PLMEncoding::brotliCompressedWithQuality(input, 0);
  }
};

}  // namespace

const PLMBodyCodec& plm_brotliBodyCodec() {
  static const BrotliCodec& codec = *new BrotliCodec();
  return codec;
}
